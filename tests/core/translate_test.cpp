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
    struct { const char *code; const char *current; int index; } cases[] = {
        {"DE", "de", LANG_DE}, {"sv", "sv", LANG_SV}, {"xx", "en", LANG_EN},
        {"deu", "en", LANG_EN}, {"", "en", LANG_EN}, {"Pl", "pl", LANG_PL},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resource_assign_string("Language", c.code), 0) << c.code;
        EXPECT_EQ(language(), c.current) << c.code;
        EXPECT_EQ(lang_current_index(), c.index) << c.code;
    }
    char arg0[] = "ktr", arg1[] = "-lang", arg2[] = "fr";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    EXPECT_EQ(option_parse(&argc, argv), 0);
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
    EXPECT_STREQ(lang_text(IDCLS_SPECIFY_LOG_FILE_NAME), "Specify log file name");
    EXPECT_STREQ(lang_text(85), "ZELK CPU JAM");
    EXPECT_STREQ(lang_text_of("Specify log file name"), "Specify log file name");
    EXPECT_STREQ(lang_text_of("Not a message"), "Not a message");
    EXPECT_STREQ(lang_text_of(IDCLS_P_NAME), "<name>");
    EXPECT_EQ(lang_text_of(lang_text_ref()), nullptr);
    EXPECT_EQ(lang_ui_resource_id(684), 684);
}

} // namespace
