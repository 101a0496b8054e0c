// Tests of language switching: messages, menus and error boxes in each of the eight languages, an unknown
// code keeping the language, the setting in the settings file, the programs' option help, dialog strings
// loaded by block, and the ISO code-page conversion.
#include "core/resources.h"
#include "core/resources_file.h"
#include "core/translate.h"
#include "core/translate_texts.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "win/statusbar.h"
#include "win/uilang.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "win/uisettings.h"
#include "win/uiwin_menu.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace ktr {
namespace {

// Drives the language code through the "Language" resource and reads the results back from the
// places a user would see them. The fixture builds a resource table, a scripted host backend and
// one window, so a language switch can be checked in the live menu, the status bar and the
// recorded error boxes. The current language is shared by the whole process, so teardown puts
// English back before the resource is gone. The plain TEST cases need no window: they walk the
// static menu tables, run the built programs as child processes, or call the conversion functions
// directly.
class Language : public ::testing::Test {
protected:
    // The order matters: the resource table must exist before uires_register and the factory
    // values, and the backend must be in place before the window is created. The leading teardown
    // and resets drop whatever an earlier test in the same process left behind.
    void SetUp() override
    {
        resource_teardown();
        ASSERT_EQ(resource_setup("C64"), 0);
        ASSERT_EQ(uires_register(), 0);
        resource_apply_factory_all();
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>();
        // The raw pointer is taken before the move, which empties the local unique_ptr. The host
        // layer then owns the backend, so script must not be deleted here and is good only while
        // that backend stays installed.
        script = backend.get();
        hostui_set_backend(std::move(backend));
        statusbar_reset();
        ASSERT_EQ(uiwin_early_setup(), 0);
        window = uiwin_create_canvas_window("C64", 320, 200, 0);
        ASSERT_NE(window, 0);
    }
    // English is assigned first because the assignment needs the resource table, which the last
    // call removes. Without it the next test in this process could start in the language this one
    // ended with.
    void TearDown() override
    {
        resource_assign_string("Language", "en");
        uiwin_release();
        statusbar_reset();
        uires_shutdown();
        resource_teardown();
    }
    // Looks the window up and reads its menu afresh on each call, so the result follows a language
    // switch. The index counts top-level entries from 0, and the returned string is a copy that
    // survives the next switch.
    std::string menu_text(int index) { return hostui_find_window(window)->menu[index].text; }
    int window = 0;
    hostui_script_backend *script = nullptr;
};

TEST_F(Language, EachLanguageSwitchesTranslatedTextsAndKeepsEnglishElsewhere)
{
    struct row {
        const char *code;
        const char *file_menu;
        const char *paused;
        const char *tape;
    };
    const row rows[] = {
        {"en", "&File", "paused", "Tape:"},
        {"de", "&Datei", "angehalten", "Band:"},
        {"fr", "&Fichier", "en pause", "K7 :"},
        {"hu", "&F\u00e1jl", "sz\u00fcnet", "Szalag:"},
        {"it", "&File", "in pausa", "Nastro:"},
        {"nl", "&Bestand", "gepauzeerd", "Band:"},
        {"pl", "&Plik", "wstrzymany", "Ta\u015bma:"},
        {"SV", "&Arkiv", "pausad", "Band:"},  // codes are found ignoring case
    };
    // The tape has to be present for part 1 to begin with the tape label, which the loop reads as
    // part1[0].
    uiwin_set_tape_present(1);
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        // The window is not recreated between rows, so each assignment has to update the existing
        // menu and status bar in place.
        ASSERT_EQ(resource_assign_string("Language", r.code), 0);
        EXPECT_EQ(menu_text(0), r.file_menu);
        EXPECT_STREQ(lang_ui_message(141), r.paused);
        EXPECT_STREQ(lang_text(141), r.paused) << "the translation layer reads the same table";
        EXPECT_STREQ(uiwin_text(141, "paused"), r.paused);
        // A wording no table has stays as it is; the translated menu keeps the English one's commands.
        EXPECT_STREQ(uiwin_text(0, "No text of the program"), "No text of the program");
        const hostui_menu_item *file = hostui_find_window(window)->menu[0].sub;
        // The ids are compared with those of the machine's own menu table, whose texts are
        // English: a translated copy may change the wording but must still send the same command.
        EXPECT_EQ(file[0].id, uiwin_machine_menu(machine_menu_set::c64)[0].sub[0].id);
        auto part1 = statusbar_draw_item(window, 1);
        ASSERT_FALSE(part1.empty());
        EXPECT_EQ(part1[0].text, r.tape);
    }
    // The speed title follows.
    ASSERT_EQ(resource_assign_string("Language", "de"), 0);
    // As a printf-style format this takes a string, two integers and a string, in that order, and
    // %% prints one percent sign. A translation that reordered the conversions would mismatch the
    // caller's arguments.
    EXPECT_EQ(uiwin_speed_title_format(), "%s mit %d%% Geschwindigkeit, %d fps%s");
}

// The status bar's tape and joystick labels in every language: each box holds its text at no smaller a
// size than the English label has in its box (the interface font gives every character 7 pixels), stays
// one line, and what follows it on its line starts after it; part 1 widens by what its labels need.
TEST_F(Language, StatusBarLabelsGetTheRoomTheirTextNeeds)
{
    const auto characters = [](const std::string &t) {
        return static_cast<int>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    // The scale is the share of its natural width that the English label gets: 32 / 35, about
    // 0.91, here and 46 / 63, about 0.73, for the joystick. The 32.0 keeps the division from being
    // done in integers.
    const double tape_scale = 32.0 / (5 * 7);      // "Tape:" in its 32 pixels
    const double joystick_scale = 46.0 / (9 * 7);  // "Joystick:" in its 46 pixels
    uiwin_set_tape_present(1);
    uiwin_set_tape_control(4);
    for (const char *code : {"en", "de", "fr", "hu", "it", "nl", "pl", "sv"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(resource_assign_string("Language", code), 0);
        // Read after the switch, since the part edges move with the language. Part 1 runs from
        // edges[0] to edges[1].
        const std::vector<int> edges = statusbar_find(window)->edges;
        ASSERT_GE(edges.size(), 3u);
        const int left = edges[0];
        // This local list must outlive the references and the iterator taken from it below. The
        // code relies on the drawing order: the tape label first, the motor mark second, and a
        // joystick mark directly after the joystick label.
        const auto prims = statusbar_draw_item(window, 1);
        ASSERT_GE(prims.size(), 6u);
        const statusbar_prim &tape = prims.front();
        const statusbar_prim &motor = prims[1];
        // The search starts past the tape label and takes the first text at least 20 pixels down,
        // which puts it on the second line.
        const auto joystick = std::find_if(prims.begin() + 1, prims.end(), [](const statusbar_prim &p) {
            return p.kind == statusbar_prim_kind::text && p.rect.top >= 20;
        });
        ASSERT_NE(joystick, prims.end());
        const statusbar_prim &first_mark = *(joystick + 1);
        // The two positions use different origins: next is a window coordinate, while english is
        // an offset from part 1's left edge. The growth sum below therefore subtracts left as
        // well.
        struct label {
            const statusbar_prim &text;
            double scale;
            int next;     // where the next mark on the line begins
            int english;  // and where it begins in English
        };
        // Starting at 0 means a label shorter than the English one cannot make part 1 narrower
        // than its 90 pixels.
        int widest_growth = 0;
        // The joystick line's first mark is port 1's up box, 5 pixels right of the cross's left end.
        for (const label &l : {label{tape, tape_scale, motor.rect.left, 36},
                               label{*joystick, joystick_scale, first_mark.rect.left - 5, 52}}) {
            const int width = l.text.rect.right - l.text.rect.left;
            const int text_width = characters(l.text.text) * 7;
            EXPECT_EQ(l.text.rect.left, left + 2);
            // The added 1 allows for rounding to whole pixels. "Szalag:" has 7 characters, 49
            // pixels, and 49 * 32 / 35 is 44.8, so a box of 44 passes and one of 43 fails.
            EXPECT_GE(width + 1, text_width * l.scale) << l.text.text;
            // At least two pixels must stay free between the label's box and the next mark.
            EXPECT_LE(l.text.rect.right + 2, l.next) << l.text.text;
            // A space would let squeezed text wrap onto a second line. "K7 :" needs 28 pixels, so
            // although the scale check would accept a box of 25, its space demands the full 28.
            if (text_width > width) {
                EXPECT_EQ(l.text.text.find(' '), std::string::npos) << "a label wider than its box is one line";
            }
            // The larger shift of the two lines decides the part's width. If the motor mark starts
            // at left + 45 instead of left + 36, the growth is 9 and part 1 must be exactly 99
            // wide.
            widest_growth = std::max(widest_growth, l.next - l.english - left);
        }
        EXPECT_EQ(edges[1] - edges[0], 90 + widest_growth) << "part 1's width";
        for (const statusbar_prim &p : prims) {
            // Texts are left out here because the checks above already hold both labels to the
            // left of a mark.
            if (p.kind == statusbar_prim_kind::fill || p.kind == statusbar_prim_kind::ellipse) {
                EXPECT_LE(p.rect.right, edges[1]) << "a mark inside part 1";
            }
        }
    }
    // English keeps its layout exactly.
    ASSERT_EQ(resource_assign_string("Language", "en"), 0);
    // Coming back from Swedish, the motor mark must return to offset 36, which shows that the room
    // added for other languages is given back.
    EXPECT_EQ(statusbar_draw_item(window, 1)[1].rect.left, statusbar_find(window)->edges[0] + 36);
}

// What a user reads in any language speaks of this host: no message or dialog string names another
// desktop's programming interfaces.
TEST_F(Language, NoTextNamesAnotherDesktopsInterfaces)
{
    // The search is case-sensitive, so both ".dll" and "DLL" are listed.
    const char *const foreign[] = {"LoadLibrary", "GetProcAddress", "FreeLibrary", "DirectX", "DirectDraw",
                                   "DirectSound", "DirectInput", "WinSock", "HWND", "WMM", ".dll", "DLL"};
    for (const char *code : {"en", "de", "fr", "hu", "it", "nl", "pl", "sv"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(resource_assign_string("Language", code), 0);
        std::vector<std::string> texts;
        // Sweeps a whole range of ids instead of a list of known ones, so newly added messages are
        // covered too. An id without a row gives an empty text, which matches none of the names.
        for (int id = 0; id < 4096; id++) {
            texts.emplace_back(lang_ui_message(id));
        }
        for (int id = 0; id < LANG_UI_STRING_COUNT; id++) {
            texts.emplace_back(lang_ui_string(id));
        }
        // These two wordings go through uiwin_text, which falls back to the English passed in when
        // it finds no translation.
        texts.emplace_back(uiwin_text(1141, "Sound driver: SDL audio"));
        texts.emplace_back(uiwin_text(1149, "Sound driver: SDL audio, paced by the sound card"));
        for (const std::string &text : texts) {
            for (const char *name : foreign) {
                EXPECT_EQ(text.find(name), std::string::npos) << text;
            }
        }
    }
    ASSERT_EQ(resource_assign_string("Language", "de"), 0);
    // Proves that the lookup really translates this wording; otherwise the loop could have scanned
    // the English fallback in every language.
    EXPECT_STREQ(uiwin_text(1141, "Sound driver: SDL audio"), "Soundtreiber: SDL-Audio");
}

TEST_F(Language, UnknownCodeKeepsTheCurrentLanguage)
{
    ASSERT_EQ(resource_assign_string("Language", "de"), 0);
    ASSERT_EQ(menu_text(0), "&Datei");
    // A refusal is a negative result. The checks after it cover each place the language shows: the
    // current code, the message table, the window's menu and the stored resource value.
    EXPECT_LT(resource_assign_string("Language", "xx"), 0);
    EXPECT_STREQ(lang_current_code(), "de");
    EXPECT_STREQ(lang_ui_message(141), "angehalten");
    EXPECT_EQ(menu_text(0), "&Datei");
    const char *value = nullptr;
    ASSERT_EQ(resource_fetch_string("Language", &value), 0);
    EXPECT_STREQ(value, "de");
}

TEST_F(Language, MessageRowsAndDialogStrings)
{
    ASSERT_EQ(resource_assign_string("Language", "hu"), 0);
    EXPECT_STREQ(lang_ui_message(877), "Licensz");
    ASSERT_EQ(resource_assign_string("Language", "it"), 0);
    EXPECT_STREQ(lang_ui_message(877), "Licenza");
    EXPECT_STREQ(lang_ui_message(1325), "") << "no row has this id";

    // A dialog string loads its whole block for every language at once.
    EXPECT_FALSE(lang_ui_string_block_loaded(1426 / 16));
    EXPECT_STREQ(lang_ui_string(1426), "Console");
    EXPECT_TRUE(lang_ui_string_block_loaded(89));
    ASSERT_EQ(resource_assign_string("Language", "pl"), 0);
    // The block was loaded while Italian was current, so a Polish text here shows that one load
    // served the other languages too.
    EXPECT_STREQ(lang_ui_string(1426), "Konsola");
    EXPECT_STREQ(lang_ui_string(1424), lang_translate("Volume"));
    // An id without a string and a negative id both give an empty text, not a null pointer, so
    // callers can use the result directly.
    EXPECT_STREQ(lang_ui_string(1715), "");
    EXPECT_STREQ(lang_ui_string(-1), "");
}

// A refused value is reported by an error box in the current language, and the refused language code
// leaves the language as it was.
TEST_F(Language, AnErrorBoxSpeaksTheCurrentLanguage)
{
    struct row {
        const char *code;
        const char *caption;
        const char *text;
    };
    const row rows[] = {
        {"en", "ZELK Error!", "The value \"xx\" of \"Language\" was refused."},
        {"de", "ZELK Fehler!", "Der Wert \"xx\" f\u00fcr \"Language\" wurde abgelehnt."},
        {"fr", "Erreur ZELK !", "La valeur \"xx\" de \"Language\" a \u00e9t\u00e9 refus\u00e9e."},
        {"hu", "ZELK hiba!", "A(z) \"xx\" \u00e9rt\u00e9k elutas\u00edtva enn\u00e9l: \"Language\"."},
        {"it", "Errore ZELK!", "Il valore \"xx\" di \"Language\" \u00e8 stato rifiutato."},
        {"nl", "ZELK fout!", "De waarde \"xx\" van \"Language\" is geweigerd."},
        {"pl", "B\u0142\u0105d ZELK!", "Warto\u015b\u0107 \"xx\" ustawienia \"Language\" zosta\u0142a odrzucona."},
        {"sv", "ZELK-fel!", "V\u00e4rdet \"xx\" f\u00f6r \"Language\" avvisades."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        ASSERT_EQ(resource_assign_string("Language", r.code), 0);
        // Boxes pile up in the backend from row to row, so the test compares counts to show that
        // each refusal adds exactly one.
        const std::size_t before = script->boxes().size();
        EXPECT_FALSE(uiset_store_string("Language", "xx"));
        ASSERT_EQ(script->boxes().size(), before + 1);
        EXPECT_EQ(script->boxes().back().caption, r.caption);
        EXPECT_EQ(script->boxes().back().text, r.text);
        EXPECT_STREQ(lang_current_code(), r.code);
    }
}

// True when two ASCII letters stand side by side, which picks out texts worth translating: "F1" or
// "&8" has none, "Drive 8" does. An empty string ends the loop before c[1] is read, but a null
// pointer must be kept out by the caller. The unsigned char casts are needed because isalpha is
// undefined for negative values.
bool has_words(const char *text)
{
    for (const char *c = text; c[0] != '\0' && c[1] != '\0'; ++c) {
        if (std::isalpha(static_cast<unsigned char>(c[0])) != 0 && std::isalpha(static_cast<unsigned char>(c[1])) != 0) {
            return true;
        }
    }
    return false;
}

// Walks a menu up to its end marker and calls itself for each popup, so nested items are checked
// at every depth. A null list counts as empty.
void expect_translated(const hostui_menu_item *items, int language)
{
    for (const hostui_menu_item *m = items; m != nullptr && m->kind != hostui_menu_kind::end; ++m) {
        if (m->text != nullptr && has_words(m->text)) {
            bool found = false;
            for (const lang_pair &p : lang_language_texts(language)) {
                // The English text is the lookup key and must match byte for byte, including any &
                // that marks a shortcut letter. Rewording a menu item therefore means changing its
                // key in each language's table.
                found = found || std::strcmp(p.english, m->text) == 0;
            }
            // EXPECT lets the walk go on after a miss, so one run names all the untranslated
            // items.
            EXPECT_TRUE(found) << m->text;
        }
        if (m->kind == hostui_menu_kind::popup) {
            expect_translated(m->sub, language);
        }
    }
}

TEST(LanguageMenus, EveryItemOfBothProgramsMenusHasItsText)
{
    // The loop starts at LANG_DE because English is the source text and needs no table of its own.
    for (int l = LANG_DE; l < LANG_COUNT; ++l) {
        SCOPED_TRACE(lang_code_of(l));
        expect_translated(uiwin_machine_menu(machine_menu_set::c64), l);
        expect_translated(uiwin_machine_menu(machine_menu_set::c64dtv), l);
    }
}

TEST_F(Language, TheSettingsFileKeepsTheLanguage)
{
    test::TempDir dir;
    const std::string file = dir.file("zelk.ini");
    ASSERT_EQ(resource_assign_string("Language", "hu"), 0);
    ASSERT_EQ(resource_save_config(file.c_str()), 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Language=\"hu\""), std::string::npos) << text.str();
    // Switching away first means the Hungarian seen after the load can have come only from the
    // file.
    ASSERT_EQ(resource_assign_string("Language", "en"), 0);
    ASSERT_EQ(menu_text(0), "&File");
    ASSERT_EQ(resource_load_config(file.c_str()), 0);
    EXPECT_STREQ(lang_current_code(), "hu");
    EXPECT_EQ(menu_text(0), "&F\u00e1jl") << "the menus follow the loaded setting";
}

// The programs themselves: -lang chooses the language of the option help, and a code that is no
// language is refused with a word in the log.
TEST(LanguageProgram, HelpSpeaksTheLanguageOfLang)
{
    struct row {
        const char *program;
        const char *code;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"ktr", "en", {"Available command-line options:", "-lang <iso language code>\n\tSpecify the iso code of the language",
                       "-warp\n\tEnable warp mode"}},
        {"ktr", "de", {"Verf\u00fcgbare Kommandozeilenoptionen:", "-lang <ISO-Sprachcode>\n\tISO-Code der Sprache angeben",
                       "-warp\n\tWarp-Modus aktivieren"}},
        {"ktr", "fr", {"Options de ligne de commande disponibles :",
                       "-lang <code de langue ISO>\n\tIndiquer le code ISO de la langue", "-warp\n\tActiver le mode turbo"}},
        {"ktr", "hu", {"El\u00e9rhet\u0151 parancssori opci\u00f3k:", "-lang <ISO nyelvk\u00f3d>\n\tA nyelv ISO k\u00f3dj\u00e1nak megad\u00e1sa",
                       "-warp\n\tWarp m\u00f3d bekapcsol\u00e1sa"}},
        {"ktr", "it", {"Opzioni disponibili dalla riga di comando:",
                       "-lang <codice ISO della lingua>\n\tSpecifica il codice ISO della lingua", "-warp\n\tAttiva la modalit\u00e0 turbo"}},
        {"ktr", "nl", {"Beschikbare opdrachtregelopties:", "-lang <ISO-taalcode>\n\tGeef de ISO-code van de taal op",
                       "-warp\n\tWarpmodus inschakelen"}},
        {"ktr", "pl", {"Dost\u0119pne opcje wiersza polece\u0144:", "-lang <kod j\u0119zyka ISO>\n\tPodaj kod ISO j\u0119zyka",
                       "-warp\n\tW\u0142\u0105cz tryb turbo"}},
        {"ktr", "sv", {"Tillg\u00e4ngliga kommandoradsflaggor:", "-lang <ISO-spr\u00e5kkod>\n\tAnge spr\u00e5kets ISO-kod",
                       "-warp\n\tAktivera warpl\u00e4ge"}},
        {"ktrdtv", "pl", {"-lang <kod j\u0119zyka ISO>\n\tPodaj kod ISO j\u0119zyka",
                          "-dtvrev <wersja>\n\tPodaj wersj\u0119 DTV (2: DTV2, 3: DTV3)"}},
        {"ktrdtv", "de", {"-lang <ISO-Sprachcode>\n\tISO-Code der Sprache angeben", "\tDTV-Revision angeben (2: DTV2, 3: DTV3)"}},
    };
    // Each row runs the real program in its own empty directory, so nothing left by one run can
    // affect the next.
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.code);
        const std::filesystem::path bin = test::bin_program(r.program);
        if (!std::filesystem::exists(bin)) {
            // GTEST_SKIP returns from the whole test body, so a program that is not built also
            // ends the remaining rows and the refusal check below.
            GTEST_SKIP() << r.program << " is not built";
        }
        test::TempDir dir;
        // Standard error is dropped here, so the help must arrive on standard output. The
        // refused-code run below merges both streams to catch the log message as well.
        const test::command_result out = test::run_command("cd '" + dir.path().string() + "' && '" + bin.string() +
                                                           "' -lang " + r.code + " -help 2>/dev/null");
        EXPECT_EQ(out.exit_code, 0);
        for (const std::string &line : r.lines) {
            EXPECT_NE(out.out.find(line), std::string::npos) << line << "\n" << out.out;
        }
    }
    const std::filesystem::path bin = test::bin_program("ktr");
    test::TempDir dir;
    const test::command_result bad =
        test::run_command("cd '" + dir.path().string() + "' && '" + bin.string() + "' -lang xx -help 2>&1");
    EXPECT_NE(bad.exit_code, 0);
    EXPECT_NE(bad.out.find("Unknown language code `xx'; the language stays en."), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("Available command-line options:"), std::string::npos) << "a refused option stops the start";
}

TEST(LanguageCodePages, IsoTextsBecomeTheHostEncoding)
{
    EXPECT_EQ(lang_to_ansi("\xA1", 28592), "\u0104");
    EXPECT_EQ(lang_to_ansi("\xA1", 28591), "\u00A1");
    // The literal is split because d is a hex digit: written together, \xF3d would be read as one
    // escape.
    EXPECT_EQ(lang_to_ansi("L\xB3\xF3" "d\xBC", 28592), "L\u0142\u00f3d\u017a");
    EXPECT_EQ(lang_to_ansi("\xFF", 28592), "\u02D9");
    EXPECT_EQ(lang_to_ansi("plain", 1252), "plain");
    // A null text is accepted and gives an empty string, just as an empty one does.
    EXPECT_EQ(lang_to_ansi(nullptr, 28591), "");
    EXPECT_EQ(lang_to_ansi("", 28591), "");
    EXPECT_EQ(lang_code_page(3), 28592);
    EXPECT_EQ(lang_code_page(6), 28592);
    EXPECT_EQ(lang_code_page(7), 28591);
    EXPECT_STREQ(lang_host_default(), "en");
}

} // namespace
} // namespace ktr
