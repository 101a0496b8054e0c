// The message table of the translated texts, and the texts of each language keyed by their English wording.
#pragma once

#include <span>

#include "core/translate.h"

namespace ktr {

// One message: its English id and its English text (the other languages find it by that wording).
struct lang_message {
    int id;
    const char *english;
};

std::span<const lang_message> lang_messages();

// A text of one language: the English wording it stands for, and its own.
struct lang_pair {
    const char *english;
    const char *text;
};

// The texts of a language other than English (empty for English and for an index out of range).
std::span<const lang_pair> lang_language_texts(int language);

// User-interface string of an id below 0x10000 in a language (English when that language lacks it,
// empty for an unknown id).
const char *lang_ui_string(int id, int language);
// Whether a dialog or menu resource id has a copy per language.
bool lang_ui_resource_known(int english_id);

// One table per language, each in its own file.
std::span<const lang_pair> lang_texts_de();
std::span<const lang_pair> lang_texts_fr();
std::span<const lang_pair> lang_texts_hu();
std::span<const lang_pair> lang_texts_it();
std::span<const lang_pair> lang_texts_nl();
std::span<const lang_pair> lang_texts_pl();
std::span<const lang_pair> lang_texts_sv();

} // namespace ktr
