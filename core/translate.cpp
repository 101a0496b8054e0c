// Translated texts: the message table in eight languages, the current language and its setting.
#include "core/translate.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/translate_texts.h"

namespace ktr {

namespace {

constexpr const char *language_codes[LANG_COUNT] = {"en", "de", "fr", "hu", "it", "nl", "pl", "sv"};

int current_language = LANG_EN;
// The value of `Language`: the current code as spelled in the list.
char *current_code = nullptr;
void (*change_hook)() = nullptr;
const char *(*ui_text_source)(int id) = nullptr;

// Messages by English id, and by English wording for tables that name a text by its wording.
struct lang_index {
    std::unordered_map<int, const lang_message *> by_id;
    std::unordered_map<std::string_view, const lang_message *> by_text;
    bool built = false;
};

lang_index &index()
{
    static lang_index idx;
    if (!idx.built) {
        for (const lang_message &m : lang_messages()) {
            idx.by_id.emplace(m.id, &m);
            idx.by_text.emplace(m.english, &m);
        }
        idx.built = true;
    }
    return idx;
}

// Each language's texts by English wording, made the first time the language is asked.
using language_map = std::unordered_map<std::string_view, const char *>;

const language_map &language_texts(int language)
{
    static std::array<language_map, LANG_COUNT> maps;
    static std::array<bool, LANG_COUNT> built{};
    const auto l = static_cast<std::size_t>(language);
    if (!built[l]) {
        for (const lang_pair &p : lang_language_texts(language)) {
            if (p.text != nullptr && *p.text != '\0') {
                maps[l].emplace(p.english, p.text);
            }
        }
        built[l] = true;
    }
    return maps[l];
}

const char *message_text(const lang_message &m)
{
    return lang_translate(m.english);
}

const resource_string_decl string_settings[] = {
    {"Language", "en", RES_EVENT_NO, nullptr, &current_code, lang_select, nullptr},
    {},
};

const option_row options[] = {
    {"-lang", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Language", 0, "<iso language code>",
     "Specify the iso code of the language"},
    {},
};

} // namespace

const char *lang_text(int id)
{
    if (id == 0) {
        return nullptr;
    }
    if (id < 0x10000) {
        if (ui_text_source != nullptr) {
            return ui_text_source(id);
        }
        return lang_ui_string(id, current_language);
    }
    auto it = index().by_id.find(id);
    return it == index().by_id.end() ? "" : message_text(*it->second);
}

const char *lang_text_of(lang_text_ref ref)
{
    if (ref.id != 0) {
        return lang_text(ref.id);
    }
    if (ref.english == nullptr) {
        return nullptr;
    }
    auto it = index().by_text.find(ref.english);
    // Texts that are no message (status and error texts of the modules) are translated by wording too.
    return it == index().by_text.end() ? lang_translate(ref.english) : message_text(*it->second);
}

const char *lang_translate_in(const char *english, int language)
{
    if (english == nullptr || language <= LANG_EN || language >= LANG_COUNT) {
        return english;
    }
    const language_map &texts = language_texts(language);
    auto it = texts.find(english);
    return it == texts.end() ? english : it->second;
}

const char *lang_translate(const char *english)
{
    return lang_translate_in(english, current_language);
}

std::string lang_format(const char *english, ...)
{
    const char *format = lang_translate(english);
    std::va_list args;
    va_start(args, english);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        va_start(args, english);
        std::vsnprintf(out.data(), out.size() + 1, format, args);
        va_end(args);
    }
    return out;
}

int lang_ui_resource_id(int english_id)
{
    if (current_language == LANG_EN || !lang_ui_resource_known(english_id)) {
        return english_id;
    }
    return english_id + current_language;
}

int lang_select(const char *code, void *)
{
    int chosen = -1;
    if (code != nullptr && std::strlen(code) == 2) {
        for (int i = 0; i < LANG_COUNT; ++i) {
            if (strcasecmp(code, language_codes[i]) == 0) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen < 0) {
        // A mistyped code must not take the user's language away: the current one stays.
        log_write_warning(LOG_DEFAULT, lang_translate("Unknown language code `%s'; the language stays %s."),
                          code != nullptr ? code : "", language_codes[current_language]);
        if (current_code == nullptr) {
            util_replace_string(&current_code, language_codes[current_language]);
        }
        return -1;
    }
    current_language = chosen;
    util_replace_string(&current_code, language_codes[current_language]);
    if (change_hook != nullptr) {
        change_hook();
    }
    return 0;
}

void lang_set_change_hook(void (*hook)())
{
    change_hook = hook;
}

void lang_set_ui_text_source(const char *(*source)(int id))
{
    ui_text_source = source;
}

int lang_select_system_default()
{
    // The host's default language.
    return lang_select("en");
}

int lang_current_index()
{
    return current_language;
}

const char *lang_current_code()
{
    return language_codes[current_language];
}

const char *lang_code_of(int language)
{
    return language >= 0 && language < LANG_COUNT ? language_codes[language] : language_codes[LANG_EN];
}

int lang_register_resources()
{
    // The texts of every language are kept in the host's own encoding (UTF-8), so they are shown as
    // they are: no conversion from ISO 8859-1 or 8859-2 is needed on this host.
    index();
    return resource_declare_strings(string_settings);
}

int lang_register_options()
{
    return option_add_table(options);
}

void lang_free_tables()
{
    heap_release(current_code);
    current_code = nullptr;
    current_language = LANG_EN;
}

} // namespace ktr
