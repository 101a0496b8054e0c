// Tests of language switching: messages and menus in each of the eight languages with English where a
// language has no text, the fallback for an unknown code, dialog strings loaded by block, and the
// ISO code-page conversion.
#include "core/resources.h"
#include "core/translate.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "win/statusbar.h"
#include "win/uilang.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "win/uiwin_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace ktr {
namespace {

class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_teardown();
        ASSERT_EQ(resource_setup("C64"), 0);
        ASSERT_EQ(uires_register(), 0);
        resource_apply_factory_all();
        hostui_reset();
        hostui_set_backend(std::make_unique<hostui_script_backend>());
        statusbar_reset();
        ASSERT_EQ(uiwin_early_setup(), 0);
        window = uiwin_create_canvas_window("C64", 320, 200, 0);
        ASSERT_NE(window, 0);
    }
    void TearDown() override
    {
        resource_assign_string("Language", "en");
        uiwin_release();
        statusbar_reset();
        uires_shutdown();
        resource_teardown();
    }
    std::string menu_text(int index) { return hostui_find_window(window)->menu[index].text; }
    int window = 0;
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
    uiwin_set_tape_present(1);
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        ASSERT_EQ(resource_assign_string("Language", r.code), 0);
        EXPECT_EQ(menu_text(0), r.file_menu);
        EXPECT_STREQ(lang_ui_message(141), r.paused);
        EXPECT_STREQ(lang_text(141), r.paused) << "the translation layer reads the same table";
        EXPECT_STREQ(uiwin_text(141, "paused"), r.paused);
        // A wording no table has stays as it is; the translated menu keeps the English one's commands.
        EXPECT_STREQ(uiwin_text(0, "No text of the program"), "No text of the program");
        const hostui_menu_item *file = hostui_find_window(window)->menu[0].sub;
        EXPECT_EQ(file[0].id, uiwin_machine_menu(1)[0].sub[0].id);
        auto part1 = statusbar_draw_item(window, 1);
        ASSERT_FALSE(part1.empty());
        EXPECT_EQ(part1[0].text, r.tape);
    }
    // The speed title follows.
    ASSERT_EQ(resource_assign_string("Language", "de"), 0);
    EXPECT_EQ(uiwin_speed_title_format(), "%s mit %d%% Geschwindigkeit, %d fps%s");
}

TEST_F(Language, UnknownCodeKeepsTheCurrentLanguage)
{
    ASSERT_EQ(resource_assign_string("Language", "de"), 0);
    ASSERT_EQ(menu_text(0), "&Datei");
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
    EXPECT_STREQ(lang_ui_string(1426), "Konsola");
    EXPECT_STREQ(lang_ui_string(1424), lang_translate("Volume"));
    EXPECT_STREQ(lang_ui_string(1715), "");
    EXPECT_STREQ(lang_ui_string(-1), "");
}

TEST(LanguageCodePages, IsoTextsBecomeTheHostEncoding)
{
    EXPECT_EQ(lang_to_ansi("\xA1", 28592), "\u0104");
    EXPECT_EQ(lang_to_ansi("\xA1", 28591), "\u00A1");
    EXPECT_EQ(lang_to_ansi("L\xB3\xF3" "d\xBC", 28592), "L\u0142\u00f3d\u017a");
    EXPECT_EQ(lang_to_ansi("\xFF", 28592), "\u02D9");
    EXPECT_EQ(lang_to_ansi("plain", 1252), "plain");
    EXPECT_EQ(lang_to_ansi(nullptr, 28591), "");
    EXPECT_EQ(lang_to_ansi("", 28591), "");
    EXPECT_EQ(lang_code_page(3), 28592);
    EXPECT_EQ(lang_code_page(6), 28592);
    EXPECT_EQ(lang_code_page(7), 28591);
    EXPECT_STREQ(lang_host_default(), "en");
}

} // namespace
} // namespace ktr
