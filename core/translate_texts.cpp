// The message table of the translated texts and the user-interface strings.
#include "core/translate_texts.h"

namespace ktr {

namespace {

constexpr lang_message messages[] = {
    {lang_message_id(60), {"<name>"}},
    {lang_message_id(388), {"Specify log file name"}},
};

} // namespace

std::span<const lang_message> lang_messages()
{
    return messages;
}

const char *lang_ui_string(int id, int language)
{
    (void)id;
    (void)language;
    return "";
}

bool lang_ui_resource_known(int english_id)
{
    (void)english_id;
    return false;
}

} // namespace ktr
