// Language switching of the user interface: message and dialog-string tables in eight languages,
// translated menus, ISO code-page conversion and what follows a change of "Language".
// A language without its own text for an entry shows the English one, so a translation is added by
// filling in its column.
#include "win/uilang.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/translate.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Columns: en, de, fr, hu, it, nl, pl, sv.
struct text_row {
    int id;
    const char *text[LANG_COUNT];
};

constexpr text_row message_rows[] = {
    {5, {"ZELK Error!", "ZELK Fehler!", "Erreur ZELK!", "ZELK hiba!", "Errore ZELK!", "ZELK fout!", "B\u0142\u0105d ZELK!",
         "ZELK-fel!"}},
    {13, {"ZELK Information"}},
    {21, {"ZELK question"}},
    {45, {"Cannot save settings."}},
    {53, {"Cannot load settings."}},
    {61, {"Default settings restored."}},
    {69, {"Cannot attach specified file"}},
    {77, {"%s\n\nStart monitor? (No will reset, cancel will continue"}},
    {85, {"ZELK CPU JAM"}},
    {93, {"Extend image to 40-track format?"}},
    {101, {"Detached device %s"}},
    {109, {"Attached %s to device#%s"}},
    {117, {"Detached tape", "Band entfernt", "Cassette d\u00e9tach\u00e9e", "Szalag lev\u00e1lasztva", "Nastro rimosso",
           "Band ontkoppeld", "Ta\u015bma od\u0142\u0105czona", "Band fr\u00e5nkopplat"}},
    {125, {"History recorded with unknown release"}},
    {133, {"History recorded with ZELK-%s"}},
    {141, {"paused", "angehalten", "en pause", "sz\u00fcnet", "in pausa", "gepauzeerd", "wstrzymany", "pausad"}},
    {149, {"frame #"}},
    {157, {"resumed", "fortgesetzt", "repris", "folytatva", "ripreso", "hervat", "wznowiony", "\u00e5terupptagen"}},
    {165, {"Do you really want to exit?\n\nAll the data present in the emulated RAM will be lost."}},
    {173, {"Cannot autostart specified file."}},
    {181, {"Attached tape %s"}},
    {189, {"Settings saved successfully."}},
    {197, {"Settings loaded successfully."}},
    {253, {"Logging console output image"}},
    {261, {"ZELK console logging files (*.dbg)"}},
    {269, {"Cannot write log file `%s'."}},
    {877, {"License", "Lizenz", "Licence", "Licensz", "Licenza", "Licentie", "Licencja", "Licens"}},
    {1197, {"%s at %d%% speed, %d fps%s", "%s mit %d%% Geschwindigkeit, %d fps%s", "%s \u00e0 %d%% de vitesse, %d fps%s",
            "%s %d%% sebess\u00e9gen, %d fps%s", "%s al %d%% della velocit\u00e0, %d fps%s", "%s met %d%% snelheid, %d fps%s",
            "%s z pr\u0119dko\u015bci\u0105 %d%%, %d fps%s", "%s med %d%% hastighet, %d fps%s"}},
    {1205, {"Tape:", "Band:", "Cassette:", "Szalag:", "Nastro:", "Band:", "Ta\u015bma:", "Band:"}},
    {1213, {"Joystick:"}},
    {1221, {"Recording\n%02d:%02d", "Aufnahme\n%02d:%02d", "Enregistrement\n%02d:%02d", "Felv\u00e9tel\n%02d:%02d",
            "Registrazione\n%02d:%02d", "Opnemen\n%02d:%02d", "Nagrywanie\n%02d:%02d", "Spelar in\n%02d:%02d"}},
    {1229, {"Playback\n%02d:%02d (%02d:%02d)", "Wiedergabe\n%02d:%02d (%02d:%02d)", "Lecture\n%02d:%02d (%02d:%02d)",
            "Lej\u00e1tsz\u00e1s\n%02d:%02d (%02d:%02d)", "Riproduzione\n%02d:%02d (%02d:%02d)",
            "Afspelen\n%02d:%02d (%02d:%02d)", "Odtwarzanie\n%02d:%02d (%02d:%02d)", "Uppspelning\n%02d:%02d (%02d:%02d)"}},
    {1237, {"Unknown", "Unbekannt", "Inconnu", "Ismeretlen", "Sconosciuto", "Onbekend", "Nieznany", "Ok\u00e4nd"}},
    {1269, {"Save settings (resources) on exit"}},
    {1277, {"Never save settings (resources) on exit"}},
    {1285, {"Confirm quiting ZELK"}},
    {1293, {"Never confirm quiting ZELK"}},
    {1301, {"Use all CPU on SMP systems"}},
    {1309, {"Use only first CPU on SMP systems"}},
};

// Strings of the dialogs, by id below LANG_UI_STRING_COUNT.
constexpr text_row dialog_rows[] = {
    {275, {"&Append log to existing file", "&An bestehende Datei anh\u00e4ngen", "&Ajouter au fichier existant",
           "&Hozz\u00e1f\u0171z\u00e9s a megl\u00e9v\u0151 f\u00e1jlhoz", "&Aggiungi al file esistente",
           "&Toevoegen aan bestaand bestand", "&Dopisz do istniej\u0105cego pliku", "&L\u00e4gg till i befintlig fil"}},
    {1424, {"Volume"}},
    {1426, {"Console", "Konsole", "Console", "Konzol", "Console", "Console", "Konsola", "Konsol"}},
};

// Menu texts by their English wording.
constexpr text_row menu_rows[] = {
    {0, {"&File", "&Datei", "&Fichier", "&F\u00e1jl", "&File", "&Bestand", "&Plik", "&Arkiv"}},
    {0, {"Sna&pshot", "&Momentaufnahme", "&Instantan\u00e9", "&Pillanatk\u00e9p", "&Snapshot", "Moment&opname", "&Zrzut",
         "\u00d6&gonblicksbild"}},
    {0, {"&Options", "&Optionen", "&Options", "&Opci\u00f3k", "&Opzioni", "&Opties", "&Opcje", "&Alternativ"}},
    {0, {"S&ettings", "&Einstellungen", "&R\u00e9glages", "&Be\u00e1ll\u00edt\u00e1sok", "&Impostazioni", "&Instellingen",
         "&Ustawienia", "&Inst\u00e4llningar"}},
    {0, {"&Help", "&Hilfe", "&Aide", "&S\u00fag\u00f3", "&Aiuto", "&Help", "Pomo&c", "&Hj\u00e4lp"}},
    {0, {"E&xit\tAlt+X", "&Beenden\tAlt+X", "&Quitter\tAlt+X", "&Kil\u00e9p\u00e9s\tAlt+X", "&Esci\tAlt+X",
         "&Afsluiten\tAlt+X", "&Wyj\u015bcie\tAlt+X", "&Avsluta\tAlt+X"}},
    {0, {"&About...", "\u00dc&ber...", "\u00c0 &propos...", "&N\u00e9vjegy...", "&Informazioni...", "&Over...",
         "&O programie...", "&Om..."}},
    {0, {"&License", "&Lizenz", "&Licence", "&Licensz", "&Licenza", "&Licentie", "&Licencja", "&Licens"}},
};

constexpr int code_pages[LANG_COUNT] = {28591, 28591, 28591, 28592, 28591, 28591, 28592, 28591};

// ISO 8859-2 from 0xA0 up; below that both sets are the identity.
constexpr char16_t latin2_high[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD,
    0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9,
    0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A,
    0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

struct lang_tables {
    bool loaded = false;
    // The messages of every language: their rows, which live as long as the program.
    std::map<int, const text_row *> messages;
    // The dialog strings by id, made at the first block asked for (LANG_UI_STRING_COUNT entries).
    std::vector<std::array<std::string, LANG_COUNT>> strings;
    std::vector<bool> block_loaded =
        std::vector<bool>((LANG_UI_STRING_COUNT + LANG_UI_STRING_BLOCK - 1) / LANG_UI_STRING_BLOCK, false);
    // Translated menu copies by language and English tree.
    struct menu_copy {
        std::deque<std::vector<hostui_menu_item>> tables;
        std::deque<std::string> texts;
        const hostui_menu_item *root = nullptr;
    };
    std::map<std::pair<int, const hostui_menu_item *>, std::unique_ptr<menu_copy>> menus;
};

lang_tables &tables()
{
    static lang_tables t;
    return t;
}

// The current language's text of a row, else the English one.
const char *pick(const text_row &row)
{
    const int l = lang_current_index();
    const char *t = l >= 0 && l < LANG_COUNT ? row.text[l] : nullptr;
    if (t == nullptr || t[0] == '\0') {
        t = row.text[LANG_EN];
    }
    return t != nullptr ? t : "";
}

const char *pick(const std::array<std::string, LANG_COUNT> &texts)
{
    const int l = lang_current_index();
    const std::string &t = l >= 0 && l < LANG_COUNT && !texts[static_cast<std::size_t>(l)].empty()
                               ? texts[static_cast<std::size_t>(l)]
                               : texts[LANG_EN];
    return t.c_str();
}

const char *ui_text_source(int id)
{
    return lang_ui_message(id);
}

void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

const char *menu_text(const char *english, int language)
{
    if (english == nullptr) {
        return nullptr;
    }
    for (const text_row &row : menu_rows) {
        if (std::string(row.text[LANG_EN]) == english) {
            const char *t = row.text[language];
            return t != nullptr && *t != '\0' ? t : english;
        }
    }
    return english;
}

const hostui_menu_item *copy_menu(lang_tables::menu_copy &copy, const hostui_menu_item *english, int language)
{
    std::vector<hostui_menu_item> items;
    for (const hostui_menu_item *m = english;; ++m) {
        hostui_menu_item item = *m;
        if (m->kind == hostui_menu_kind::end) {
            items.push_back(item);
            break;
        }
        if (m->text != nullptr) {
            copy.texts.emplace_back(menu_text(m->text, language));
            item.text = copy.texts.back().c_str();
        }
        if (m->kind == hostui_menu_kind::popup && m->sub != nullptr) {
            item.sub = copy_menu(copy, m->sub, language);
        }
        items.push_back(item);
    }
    copy.tables.push_back(std::move(items));
    return copy.tables.back().data();
}

// The translated menus carry one menu more, before Help, to choose the language by its own name
// (the English menu has none: -lang and the settings file choose it there).
constexpr hostui_menu_item language_items[] = {
    {hostui_menu_kind::item, 290, "English", nullptr},    {hostui_menu_kind::item, 291, "Deutsch", nullptr},
    {hostui_menu_kind::item, 292, "Fran\u00e7ais", nullptr}, {hostui_menu_kind::item, 293, "Magyar", nullptr},
    {hostui_menu_kind::item, 294, "Italiano", nullptr},   {hostui_menu_kind::item, 295, "Nederlands", nullptr},
    {hostui_menu_kind::item, 296, "Polski", nullptr},     {hostui_menu_kind::item, 297, "Svenska", nullptr},
    {hostui_menu_kind::end, 0, nullptr, nullptr},
};
constexpr const char *language_menu_titles[LANG_COUNT] = {
    "&Language", "&Sprache", "&Langue", "&Nyelv", "&Lingua", "&Taal", "J\u0119&zyk", "&Spr\u00e5k",
};

bool has_item(const hostui_menu_item *items, int id)
{
    for (const hostui_menu_item *m = items; m != nullptr && m->kind != hostui_menu_kind::end; ++m) {
        if ((m->kind == hostui_menu_kind::item && m->id == id) ||
            (m->kind == hostui_menu_kind::popup && has_item(m->sub, id))) {
            return true;
        }
    }
    return false;
}

void add_language_menu(lang_tables::menu_copy &copy, int language)
{
    std::vector<hostui_menu_item> &root = copy.tables.back();
    if (has_item(root.data(), language_items[0].id)) {
        return;  // a machine whose menu has its own
    }
    auto help = root.end() - 1;  // the end row
    for (auto it = root.begin(); it != root.end() - 1; ++it) {
        if (it->kind == hostui_menu_kind::popup) {
            help = it;
        }
    }
    root.insert(help, {hostui_menu_kind::popup, 0, language_menu_titles[language], language_items});
    copy.root = root.data();
}

} // namespace

void lang_load_messages()
{
    lang_tables &t = tables();
    t.strings.clear();
    t.block_loaded.assign(t.block_loaded.size(), false);
    t.messages.clear();
    for (const text_row &row : message_rows) {
        t.messages[row.id] = &row;
    }
    t.loaded = true;
    lang_set_ui_text_source(ui_text_source);
    lang_set_change_hook(lang_after_switch);
}

const char *lang_ui_message(int id)
{
    lang_tables &t = tables();
    if (!t.loaded) {
        lang_load_messages();
    }
    auto it = t.messages.find(id);
    return it == t.messages.end() ? "" : pick(*it->second);
}

const char *lang_ui_string(int id)
{
    if (id < 0 || id >= LANG_UI_STRING_COUNT) {
        return "";
    }
    lang_tables &t = tables();
    const int block = id / LANG_UI_STRING_BLOCK;
    if (t.strings.empty()) {
        t.strings.resize(LANG_UI_STRING_COUNT);
    }
    if (!t.block_loaded[static_cast<std::size_t>(block)]) {
        // The whole block, for every language at once.
        for (const text_row &row : dialog_rows) {
            if (row.id / LANG_UI_STRING_BLOCK == block) {
                for (int l = 0; l < LANG_COUNT; ++l) {
                    std::string text = row.text[l] != nullptr ? row.text[l] : "";
                    if (text.size() > 4096) {
                        text.resize(4096);
                    }
                    t.strings[static_cast<std::size_t>(row.id)][static_cast<std::size_t>(l)] = std::move(text);
                }
            }
        }
        t.block_loaded[static_cast<std::size_t>(block)] = true;
    }
    return pick(t.strings[static_cast<std::size_t>(id)]);
}

bool lang_ui_string_block_loaded(int block)
{
    const lang_tables &t = tables();
    return block >= 0 && block < static_cast<int>(t.block_loaded.size()) && t.block_loaded[static_cast<std::size_t>(block)];
}

std::string lang_to_ansi(const char *text, int code_page)
{
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        char32_t c = b;
        if (code_page == 28592 && b >= 0xA0) {
            c = latin2_high[b - 0xA0];
        }
        append_utf8(out, c);
    }
    return out;
}

int lang_code_page(int language)
{
    return language >= 0 && language < LANG_COUNT ? code_pages[language] : 28591;
}

void lang_free_messages()
{
    lang_tables &t = tables();
    t.messages.clear();
    t.strings.clear();
    t.block_loaded.assign(t.block_loaded.size(), false);
    t.menus.clear();
    t.loaded = false;
    lang_set_ui_text_source(nullptr);
}

const char *lang_host_default()
{
    return "en";
}

void lang_after_switch()
{
    uiwin_reload_menus();
}

const hostui_menu_item *lang_menu(const hostui_menu_item *english)
{
    const int language = lang_current_index();
    if (english == nullptr || language == LANG_EN) {
        return english;
    }
    auto &slot = tables().menus[{language, english}];
    if (!slot) {
        slot = std::make_unique<lang_tables::menu_copy>();
        slot->root = copy_menu(*slot, english, language);
        add_language_menu(*slot, language);
    }
    return slot->root;
}

} // namespace ktr
