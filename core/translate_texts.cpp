// The message table of the translated texts and the user-interface strings, as data.
// A message lists its English text first; a language without its own text shows the English one,
// so a translation is added by filling in its column.
#include "core/translate_texts.h"

#include <algorithm>
#include <iterator>

namespace ktr {

namespace {

constexpr lang_message messages[] = {
    {lang_message_id(0), {"Show a list of the available options and exit normally"}},
    {lang_message_id(1), {"Console mode (for music playback)"}},
    {lang_message_id(2), {"Allow production of core dumps"}},
    {lang_message_id(3), {"Do not produce core dumps"}},
    {lang_message_id(4), {"Restore default (factory) settings"}},
    {lang_message_id(5), {"Attach and autostart tape/disk image <name>"}},
    {lang_message_id(6), {"Attach and autoload tape/disk image <name>"}},
    {lang_message_id(7), {"Attach <name> as a tape image"}},
    {lang_message_id(8), {"Attach <name> as a disk image in drive #8"}},
    {lang_message_id(9), {"Attach <name> as a disk image in drive #9"}},
    {lang_message_id(10), {"Attach <name> as a disk image in drive #10"}},
    {lang_message_id(11), {"Attach <name> as a disk image in drive #11"}},
    {lang_message_id(12), {"<path>"}},
    {lang_message_id(13), {"Define search path to locate system files"}},
    {lang_message_id(14), {"<iso language code>"}},
    {lang_message_id(15), {"Specify the iso code of the language"}},
    {lang_message_id(16), {"<value>"}},
    {lang_message_id(17), {"Set the value for the very first RAM address after powerup"}},
    {lang_message_id(18), {"<num of bytes>"}},
    {lang_message_id(19), {"Length of memory block initialized with the same value"}},
    {lang_message_id(20), {"Length of memory block initialized with the same pattern"}},
    {lang_message_id(21), {"Enable general mechanisms for fast disk/tape emulation"}},
    {lang_message_id(22), {"Disable general mechanisms for fast disk/tape emulation"}},
    {IDCLS_P_NAME, {"<name>"}},
    {IDCLS_SPECIFY_LOG_FILE_NAME, {"Specify log file name"}},
};

// User-interface strings (ids below 0x10000): id and text per language.
struct ui_string {
    int id;
    const char *text[LANG_COUNT];
};

constexpr ui_string ui_strings[] = {
    {77, {"%s\n\nStart monitor? (No will reset, cancel will continue"}},
    {85, {"ZELK CPU JAM"}},
};

// Dialog and menu resources that exist once per language: English id r, language l at r + l.
constexpr int ui_resources[] = {0};

} // namespace

std::span<const lang_message> lang_messages()
{
    return messages;
}

const char *lang_ui_string(int id, int language)
{
    for (const ui_string &s : ui_strings) {
        if (s.id == id) {
            const char *t = language >= 0 && language < LANG_COUNT ? s.text[language] : nullptr;
            return t != nullptr && *t != '\0' ? t : s.text[LANG_EN];
        }
    }
    return "";
}

bool lang_ui_resource_known(int english_id)
{
    return english_id != 0 && std::find(std::begin(ui_resources), std::end(ui_resources), english_id) !=
                                  std::end(ui_resources);
}

} // namespace ktr
