// Tests of the translated texts: language choice, id and wording lookup.
#include "core/translate.h"

#include <string>

#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/resources.h"

namespace {

using namespace ktr;

class TranslateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_setup("C64");
        option_registry_open();
        ASSERT_EQ(lang_register_resources(), 0);
        ASSERT_EQ(lang_register_options(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }
    void TearDown() override
    {
        option_registry_free();
        resource_teardown();
        lang_free_tables();
    }
    std::string language()
    {
        const char *v = nullptr;
        resource_fetch_string("Language", &v);
        return v != nullptr ? v : "<null>";
    }
};

TEST_F(TranslateTest, LanguageSettingSelectsKnownCodesOnly)
{
    // An unknown code is refused and the language before it stays.
    struct { const char *code; int result; const char *current; int index; } cases[] = {
        {"DE", 0, "de", LANG_DE}, {"sv", 0, "sv", LANG_SV}, {"xx", -1, "sv", LANG_SV},
        {"deu", -1, "sv", LANG_SV}, {"", -1, "sv", LANG_SV}, {"Pl", 0, "pl", LANG_PL},
        {"en", 0, "en", LANG_EN}, {"e", -1, "en", LANG_EN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resource_assign_string("Language", c.code), c.result) << c.code;
        EXPECT_EQ(language(), c.current) << c.code;
        EXPECT_EQ(lang_current_index(), c.index) << c.code;
    }
    char arg0[] = "ktr", arg1[] = "-lang", arg2[] = "fr";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    EXPECT_EQ(option_parse(&argc, argv), 0);
    EXPECT_EQ(language(), "fr");
    char bad[] = "xx";
    char *bad_argv[] = {arg0, arg1, bad, nullptr};
    argc = 3;
    EXPECT_LT(option_parse(&argc, bad_argv), 0) << "a mistyped code is an error on the command line";
    EXPECT_EQ(language(), "fr");
}

TEST_F(TranslateTest, TextsByIdAndWordingFallBackToEnglish)
{
    EXPECT_EQ(lang_text(0), nullptr);
    EXPECT_STREQ(lang_text(IDCLS_SPECIFY_LOG_FILE_NAME), "Specify log file name");
    EXPECT_STREQ(lang_text(0x101E1), "<name>");
    EXPECT_STREQ(lang_text(0x10002), "");       // a German id, not an English one
    EXPECT_STREQ(lang_text(0x7FFF), "");        // unknown interface string
    resource_assign_string("Language", "de");
    EXPECT_STREQ(lang_text(IDCLS_SPECIFY_LOG_FILE_NAME), "Name der Protokolldatei angeben");
    EXPECT_STREQ(lang_text(0x10C22), "") << "only English ids are asked for";
    EXPECT_STREQ(lang_text_of("Specify log file name"), "Name der Protokolldatei angeben");
    EXPECT_STREQ(lang_text_of(IDCLS_SPECIFY_LOG_FILE_NAME), "Name der Protokolldatei angeben");
    EXPECT_STREQ(lang_text_of("Not a message"), "Not a message");
    EXPECT_STREQ(lang_translate_in("Specify log file name", LANG_EN), "Specify log file name");
    EXPECT_STREQ(lang_text_of(IDCLS_P_NAME), "<Name>");
    EXPECT_EQ(lang_text_of(lang_text_ref()), nullptr);
    EXPECT_EQ(lang_ui_resource_id(684), 684);
}

} // namespace
