// Language switching of the user interface: its messages by number and the strings of its dialogs
// in eight languages (English where a language has no text of its own), translated menus, the
// conversion of ISO 8859-1 and 8859-2 texts to the host's encoding, and the switch itself.
#pragma once

#include <string>

#include "host/hostui.h"

namespace ktr {

inline constexpr int LANG_UI_STRING_COUNT = 1715;
inline constexpr int LANG_UI_STRING_BLOCK = 16;

// Loads the message table for all languages (start-up; switching then needs no loading) and
// empties the dialog-string cache. Installs the messages as the user interface's texts of the
// translation layer and the switch hook.
void lang_load_messages();
// A message by its English id in the current language; English when the language has none; the
// empty text for an id that is no message.
const char *lang_ui_message(int id);
// A dialog string (0..1714) in the current language, English when missing; its block of 16 is
// loaded for all languages on first use. Empty for ids out of range or without text.
const char *lang_ui_string(int id);
// Whether the block of dialog strings (id / 16) was loaded.
bool lang_ui_string_block_loaded(int block);
// A copy of an ISO 8859-2 (code page 28592) or ISO 8859-1 (any other) text in the host's encoding;
// empty for none or an empty text.
std::string lang_to_ansi(const char *text, int code_page);
// The code page of a language's compiled-in texts.
int lang_code_page(int language);
void lang_free_messages();
const char *lang_host_default();
// After the language changed: the speed title format and every canvas window's menus follow.
void lang_after_switch();

// The menu tree of the current language for an English menu (the same pointer in English); the
// copies live until lang_free_messages.
const hostui_menu_item *lang_menu(const hostui_menu_item *english);

// The names under which the core's start-up and translation layer know these services.
inline const char *uires_string(int id) { return lang_ui_message(id); }
inline void uires_load_strings() { lang_load_messages(); }
inline std::string uires_convert_text(const char *text, int code_page) { return lang_to_ansi(text, code_page); }
inline void uires_free_strings() { lang_free_messages(); }
inline const char *uires_default_language() { return lang_host_default(); }
inline void uiwin_language_changed() { lang_after_switch(); }

} // namespace ktr
