// The message table of the translated texts and the user-interface strings, as data.
#pragma once

#include <span>

#include "core/translate.h"

namespace ktr {

// One message: its English id and its text per language (null or empty: use the English text).
struct lang_message {
    int id;
    const char *text[LANG_COUNT];
};

std::span<const lang_message> lang_messages();

// User-interface string of an id below 0x10000 in a language (English when that language lacks it,
// empty for an unknown id).
const char *lang_ui_string(int id, int language);
// Whether a dialog or menu resource id has a copy per language.
bool lang_ui_resource_known(int english_id);

} // namespace ktr
