// Language switching of the user interface: message and dialog-string tables in eight languages,
// translated menus, ISO code-page conversion and what follows a change of "Language".
// Each table holds the English wording; the other languages find their texts by it (core/translate_*.cpp),
// and a language without a text of its own for an entry shows the English one.
#include "win/uilang.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/translate.h"
#include "host/winhost.h"
#include "win/statusbar.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// A message or dialog string by its id; the languages other than English find its text by this
// wording (core/translate_*.cpp).
struct text_row {
    // Ids may have gaps. Message ids are looked up in a map, while dialog ids index the string
    // table directly and so have to stay below LANG_UI_STRING_COUNT.
    int id;
    const char *english;
};

// Ids have to be unique: the loader assigns rows into a map, so a second row with the same id
// would replace the first. Rows with % places serve as format strings, so a change to their number
// or order must be matched by the callers that fill them in.
constexpr text_row message_rows[] = {
    {5, "ZELK Error!"},
    {13, "ZELK Information"},
    {21, "ZELK question"},
    {45, "Cannot save settings."},
    {53, "Cannot load settings."},
    {61, "Default settings restored."},
    {69, "Cannot attach specified file"},
    {77, "%s\n\nStart monitor? (No will reset, cancel will continue"},
    {85, "ZELK CPU JAM"},
    {93, "Extend image to 40-track format?"},
    {101, "Detached device %s"},
    {109, "Attached %s to device#%s"},
    {117, "Detached tape"},
    {125, "History recorded with unknown release"},
    {133, "History recorded with ZELK-%s"},
    {141, "paused"},
    {149, "frame #"},
    {157, "resumed"},
    {165, "Do you really want to exit?\n\nAll the data present in the emulated RAM will be lost."},
    {173, "Cannot autostart specified file."},
    {181, "Attached tape %s"},
    {189, "Settings saved successfully."},
    {197, "Settings loaded successfully."},
    {205, "Attach disk image"},
    {213, "Attach tape image"},
    {221, "Autostart disk/tape image"},
    {237, "Bad cartridge config in UI!"},
    {245, "Invalid cartridge image"},
    {253, "Logging console output image"},
    {261, "ZELK console logging files (*.dbg)"},
    {269, "Cannot write log file `%s'."},
    {277, "Load flip list file"},
    {285, "Cannot read flip list file"},
    {293, "Save flip list file"},
    {301, "Cannot write flip list file"},
    {309, "Select keymap file"},
    {317, "Save keymap file"},
    {325, "Cannot write keymap file"},
    {333, "Mapping"},
    {341, "Keyboard settings"},
    {349, "&Attach"},
    {357, "Please enter a filename."},
    {365, "Overwrite existing image?"},
    {373, "Cannot create image"},
    {381, "Command line options"},
    {389, "Which command line options are available?"},
    {397, "No driver selected or selected driver not supported"},
    {405, "Cannot write screenshot file `%s'."},
    {413, "Autostart disk image"},
    {421, "Select file system directory"},
    {429, "Printer Userport"},
    {437, "Printer 4"},
    {445, "Printer 5"},
    {453, "Drive 8"},
    {461, "Drive 9"},
    {469, "Drive 10"},
    {477, "Drive 11"},
    {485, "Peripheral Settings"},
    {493, "Can't write snapshot file."},
    {501, "Cannot read snapshot image"},
    {509, "Load %s ROM image"},
    {517, "Select romset archive"},
    {525, "Cannot load romset archive!"},
    {533, "Cannot save romset archive!"},
    {541, "Cannot load romset file!"},
    {549, "Cannot save romset file!"},
    {557, "Select romset file"},
    {565, "Romset"},
    {573, "Computer"},
    {581, "Drive"},
    {589, "ROM settings"},
    {597, "Save snapshot image"},
    {605, "Cannot write snapshot file `%s'."},
    {613, "Load snapshot image"},
    {621, "Could not load palette file."},
    {629, "Load ZELK palette file"},
    {637, "Fullscreen"},
    {645, "Colors"},
    {653, "New PAL emulation"},
    {661, "Video settings"},
    {821, "Drive Settings"},
    {829, "Select start snapshot for event history"},
    {837, "Select end snapshot for event history"},
    {845, "Version %s rev %s"},
    {861, "ZELKplus contributors"},
    {869, "Who made what?"},
    {877, "License"},
    {885, "No warranty!"},
    {893, "ZELK is distributed WITHOUT ANY WARRANTY!"},
    {973, "Numpad + RCtrl"},
    {981, "Keyset A"},
    {989, "Keyset B"},
    {997, "All buttons used as fire"},
    {1005, "numeric (see above)"},
    {1013, "No button - Autofire disabled"},
    {1037, "ZELK snapshot files (*.zsf)"},
    {1141, "Sound driver: SDL audio"},
    {1149, "Sound driver: SDL audio, paced by the sound card"},
    {1157, "Media files (*.bmp;*.gif;*.iff;*.jpg;*.pcx;*.png;*.ppm;*.wav;*.mp3;*.avi;*.mpg)"},
    {1173, "Configure Keyset A"},
    {1181, "Configure Keyset B"},
    {1189, "Save media image"},
    {1197, "%s at %d%% speed, %d fps%s"},
    {1205, "Tape:"},
    {1213, "Joystick:"},
    {1221, "Recording\n%02d:%02d"},
    {1229, "Playback\n%02d:%02d (%02d:%02d)"},
    {1237, "Unknown"},
    {1269, "Save settings (resources) on exit"},
    {1277, "Never save settings (resources) on exit"},
    {1285, "Confirm quiting ZELK"},
    {1293, "Never confirm quiting ZELK"},
    {1301, "Use all CPU on SMP systems"},
    {1309, "Use only first CPU on SMP systems"},
    {1341, "Idle"},
    {1349, "Server listening"},
    {1357, "Connected server"},
    {1365, "Connected Client"},
    {1373, "Invalid port number"},
    {1381, "An error occured starting the server."},
    {1389, "An error occured connecting the client."},
    {1397, "Sound Recording started..."},
    {1405, "Sound Recording stopped..."},
};

// Strings of the dialogs, by id below LANG_UI_STRING_COUNT.
constexpr text_row dialog_rows[] = {
    {275, "&Append log to existing file"},
    {1424, "Volume"},
    {1426, "Console"},
    {1496, "IDE64 Settings"},
    {1503, "Total size: %iKB"},
    {1504, "Select HD image file"},
    {1595, "General"},
    {1596, "SID settings"},
    {1675, "VIC-II Settings"},
    {1684, "Ethernet Settings"},
    {1687, "RS232 Userport Settings"},
};

// Indexed by language number, so the order has to follow the LANG_ constants. Indices 3 and 6
// carry 28592. If LANG_COUNT grows without a new entry here, the added language gets 0, which
// lang_to_ansi treats like 28591.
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

// All state of the language services, held once by tables(). Texts and menus handed out to callers
// can point into it, so emptying a member ends the life of those pointers.
struct lang_tables {
    bool loaded = false;
    // The messages of every language: their rows, which live as long as the program.
    std::map<int, const text_row *> messages;
    // The dialog strings by id, made at the first block asked for (LANG_UI_STRING_COUNT entries).
    std::vector<std::array<std::string, LANG_COUNT>> strings;
    // Rounded up so that the last, partly used block has a flag too: (1715 + 15) / 16 gives 108
    // flags, and block 107 covers ids 1712 to 1714.
    std::vector<bool> block_loaded =
        std::vector<bool>((LANG_UI_STRING_COUNT + LANG_UI_STRING_BLOCK - 1) / LANG_UI_STRING_BLOCK, false);
    // Translated menu copies by language and English tree.
    struct menu_copy {
        // Deques, because adding at the end leaves the elements already there in place. Menu rows
        // hold raw pointers into both; in a growing vector, short strings would move together with
        // their characters and leave item.text dangling.
        std::deque<std::vector<hostui_menu_item>> tables;
        std::deque<std::string> texts;
        // First row of the outermost table, inside one of the tables above; add_language_menu sets
        // it again after its insertion.
        const hostui_menu_item *root = nullptr;
    };
    // The key is the address of the English tree, not its content: an English table changed in
    // place would still get its old copy.
    std::map<std::pair<int, const hostui_menu_item *>, std::unique_ptr<menu_copy>> menus;
};

// Built on the first call, so the order in which static objects of other sources are set up does
// not matter.
lang_tables &tables()
{
    static lang_tables t;
    return t;
}

// The current language's text of a row, else the English one.
const char *pick(const text_row &row)
{
    return lang_translate(row.english);
}

// A language index out of range or an empty text falls back to English. The pointer belongs to the
// array's string and lasts only until the dialog strings are cleared.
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

// Writes one, two or three bytes, enough for code points up to 0xFFFF. For example 0x0141 takes
// the second branch: 0xC0 | 5 gives 0xC5 and 0x80 | 1 gives 0x81. What lang_to_ansi passes in
// stays below 0x800.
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
    return lang_translate_in(english, language);
}

// Copies a tree depth first and leaves the English one untouched. A submenu's table is stored
// before its parent's, so when the outermost call returns, the root table is the last in
// copy.tables; add_language_menu relies on that. The English table has to close with an end row,
// the only thing that stops the loop.
const hostui_menu_item *copy_menu(lang_tables::menu_copy &copy, const hostui_menu_item *english, int language)
{
    std::vector<hostui_menu_item> items;
    for (const hostui_menu_item *m = english;; ++m) {
        hostui_menu_item item = *m;
        // The end row is copied as well, since readers of the copy such as has_item stop at it.
        if (m->kind == hostui_menu_kind::end) {
            items.push_back(item);
            break;
        }
        // Rows without a text keep their null pointer. For the others the text is stored in the
        // copy first, and the row then points at that stored string.
        if (m->text != nullptr) {
            copy.texts.emplace_back(menu_text(m->text, language));
            item.text = copy.texts.back().c_str();
        }
        if (m->kind == hostui_menu_kind::popup && m->sub != nullptr) {
            item.sub = copy_menu(copy, m->sub, language);
        }
        items.push_back(item);
    }
    // Moving the vector hands over its buffer. Parents keep pointers to the tables of their
    // submenus, so a submenu table must not grow after this point.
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

// Searches submenus too. A null table counts as empty, so a popup without a submenu needs no check
// of its own.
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

// Edits the root table that copy_menu stored last, so it has to run right after it and before the
// menu is handed out; the insertion would invalidate pointers to the root rows.
void add_language_menu(lang_tables::menu_copy &copy, int language)
{
    std::vector<hostui_menu_item> &root = copy.tables.back();
    // Only the first language id is looked for, standing for the whole set: a menu with 290
    // anywhere in its tree is left as it is.
    if (has_item(root.data(), language_items[0].id)) {
        return;  // a machine whose menu has its own
    }
    // Starts at the end row and moves to each popup met, so the last popup wins. With File,
    // Options, Help and the end row it stops at Help, and the new menu becomes the third; with no
    // popup at all, the new menu goes just before the end row.
    auto help = root.end() - 1;  // the end row
    for (auto it = root.begin(); it != root.end() - 1; ++it) {
        if (it->kind == hostui_menu_kind::popup) {
            help = it;
        }
    }
    // The popup points at the shared static table, which is not run through copy_menu, so the
    // language names read the same in all languages.
    root.insert(help, {hostui_menu_kind::popup, 0, lang_translate_in("&Language", language), language_items});
    // The insertion can move the rows to a new buffer, which would leave the root set by the
    // caller pointing at freed memory.
    copy.root = root.data();
}

} // namespace

// May be called again: it starts by emptying what an earlier call or use left. Dialog texts handed
// out before become invalid, while the translated menus are kept.
void lang_load_messages()
{
    lang_tables &t = tables();
    t.strings.clear();
    // The flags have to fall together with the strings. A flag left set over an emptied table
    // would make lang_ui_string skip loading and return empty texts for that block.
    t.block_loaded.assign(t.block_loaded.size(), false);
    t.messages.clear();
    for (const text_row &row : message_rows) {
        t.messages[row.id] = &row;
    }
    t.loaded = true;
    lang_set_ui_text_source(ui_text_source);
    lang_set_change_hook(lang_after_switch);
    winhost_set_text_translator(lang_translate);
}

// Loads the table by itself if needed, so it also works before start-up has loaded it or after
// lang_free_messages. An unknown id gives an empty text instead of null, so the result can go
// straight into a %s.
const char *lang_ui_message(int id)
{
    lang_tables &t = tables();
    if (!t.loaded) {
        lang_load_messages();
    }
    auto it = t.messages.find(id);
    return it == t.messages.end() ? "" : pick(*it->second);
}

// Loads by blocks: id 1503 lies in block 93 (ids 1488 to 1503), so asking for it also loads 1496,
// while 1504 waits for block 94. Since all languages are loaded together, a later switch only
// changes which one pick chooses.
const char *lang_ui_string(int id)
{
    if (id < 0 || id >= LANG_UI_STRING_COUNT) {
        return "";
    }
    lang_tables &t = tables();
    const int block = id / LANG_UI_STRING_BLOCK;
    // Sized once to the full count, so later loads fill entries in place and do not move the
    // strings of other blocks that callers may still point to.
    if (t.strings.empty()) {
        t.strings.resize(LANG_UI_STRING_COUNT);
    }
    if (!t.block_loaded[static_cast<std::size_t>(block)]) {
        // The whole block, for every language at once.
        for (const text_row &row : dialog_rows) {
            if (row.id / LANG_UI_STRING_BLOCK == block) {
                for (int l = 0; l < LANG_COUNT; ++l) {
                    std::string text = lang_translate_in(row.english, l);
                    if (text.size() > 4096) {
                        text.resize(4096);
                    }
                    t.strings[static_cast<std::size_t>(row.id)][static_cast<std::size_t>(l)] = std::move(text);
                }
            }
        }
        // Set even when no row fell into the block, so an id without a text costs only one search
        // of the rows.
        t.block_loaded[static_cast<std::size_t>(block)] = true;
    }
    return pick(t.strings[static_cast<std::size_t>(id)]);
}

// Only looks and loads nothing; a block number outside the table gives false.
bool lang_ui_string_block_loaded(int block)
{
    const lang_tables &t = tables();
    return block >= 0 && block < static_cast<int>(t.block_loaded.size()) && t.block_loaded[static_cast<std::size_t>(block)];
}

// The result is UTF-8, with one code point per input byte. Byte 0xA3 becomes 0x0141 (C5 81) under
// 28592, but stays 0xA3 (C2 A3) under any other page.
std::string lang_to_ansi(const char *text, int code_page)
{
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        // Where char is signed, a byte from 0x80 up would be negative, fail the test against 0xA0
        // and give a wrong code point.
        const auto b = static_cast<unsigned char>(*p);
        char32_t c = b;
        if (code_page == 28592 && b >= 0xA0) {
            c = latin2_high[b - 0xA0];
        }
        append_utf8(out, c);
    }
    return out;
}

// A number outside the languages gives 28591, so the table is not read out of bounds.
int lang_code_page(int language)
{
    return language >= 0 && language < LANG_COUNT ? code_pages[language] : 28591;
}

// Ends the life of the menu copies and dialog strings, so nothing may still use pointers got from
// lang_menu or lang_ui_string. With loaded cleared, the next lang_ui_message loads the messages
// and installs the text source and translator again.
void lang_free_messages()
{
    lang_tables &t = tables();
    t.messages.clear();
    t.strings.clear();
    t.block_loaded.assign(t.block_loaded.size(), false);
    t.menus.clear();
    t.loaded = false;
    lang_set_ui_text_source(nullptr);
    winhost_set_text_translator(nullptr);
}

// Fixed; the host's own language setting is not consulted.
const char *lang_host_default()
{
    return "en";
}

// lang_load_messages installs this as the change hook, so a switch reaches it without a direct
// call.
void lang_after_switch()
{
    uiwin_reload_menus();
    statusbar_language_changed();
}

// A copy is made on the first request for a language and tree, then reused, so switching away and
// back gives the same pointer again. English and null pass through without a copy.
const hostui_menu_item *lang_menu(const hostui_menu_item *english)
{
    const int language = lang_current_index();
    if (english == nullptr || language == LANG_EN) {
        return english;
    }
    // The lookup creates an empty slot when there is none, so the null test below tells whether
    // the copy still has to be built.
    auto &slot = tables().menus[{language, english}];
    if (!slot) {
        slot = std::make_unique<lang_tables::menu_copy>();
        slot->root = copy_menu(*slot, english, language);
        add_language_menu(*slot, language);
    }
    return slot->root;
}

} // namespace ktr
