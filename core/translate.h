// Translated texts: messages looked up by numeric id (or by their English wording) in the current language.
#pragma once

#include <string>

namespace ktr {

// Languages by index.
enum : int {
    LANG_EN = 0, LANG_DE, LANG_FR, LANG_HU, LANG_IT, LANG_NL, LANG_PL, LANG_SV,
    LANG_COUNT
};

// Message ids: message i has the English id LANG_MESSAGE_BASE + 8 * i; language l adds l.
constexpr int LANG_MESSAGE_BASE = 0x10001;
constexpr int LANG_MESSAGE_COUNT = 464;
constexpr int lang_message_id(int index) { return LANG_MESSAGE_BASE + 8 * index; }

// Messages that other code names by id.
constexpr int IDCLS_P_NAME = lang_message_id(60);                   // "<name>"
constexpr int IDCLS_SPECIFY_LOG_FILE_NAME = lang_message_id(388);   // "Specify log file name"

// A translated text as a table names it: a message id, or the English wording, which is translated by
// finding the message with that wording. 0 / null is "no text".
struct lang_text_ref {
    int id = 0;
    const char *english = nullptr;

    constexpr lang_text_ref() = default;
    constexpr lang_text_ref(int i) : id(i) {}
    constexpr lang_text_ref(const char *text) : english(text) {}
    constexpr bool empty() const { return id == 0 && english == nullptr; }
};

// Id 0: null. Ids 1..0xFFFF: user-interface strings. Ids from 0x10000: messages (English ids only).
const char *lang_text(int id);
// The text of a reference in the current language; an English wording that is no message stays as it is.
const char *lang_text_of(lang_text_ref ref);

// A text of the program in the current language, found by its English wording; the wording itself when
// the language has no text of its own for it (and for English).
const char *lang_translate(const char *english);
// The same in a given language.
const char *lang_translate_in(const char *english, int language);
// A text built from an English printf format in the current language (the translations keep the
// format's conversions in their order).
std::string lang_format(const char *english, ...) __attribute__((format(printf, 1, 2)));

// Dialog and menu resource id of the current language.
int lang_ui_resource_id(int english_id);

// Setter of `Language`: an unknown code keeps the current language, says so in the log and is refused.
int lang_select(const char *code, void *param = nullptr);
// Called after a language was chosen, so the user interface can switch its texts and menus.
void lang_set_change_hook(void (*hook)());
// The user interface's own texts for ids below 0x10000 (null: the built-in few).
void lang_set_ui_text_source(const char *(*source)(int id));
int lang_select_system_default();
// Current language.
int lang_current_index();
const char *lang_current_code();
// The code of a language index ("en" for one out of range).
const char *lang_code_of(int language);

int lang_register_resources();
int lang_register_options();
void lang_free_tables();

} // namespace ktr
