// Tests of the translated texts: language choice, id and wording lookup.
#include "core/translate.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/resources.h"
#include "core/translate_texts.h"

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

// The printf conversions of a text in order ("%%" counts as one: it must stay "%%").
std::vector<std::string> conversions(const char *text)
{
    std::vector<std::string> out;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        const char *start = p++;
        while (*p != '\0' && std::strchr("-+ #0123456789.*hlLzjt", *p) != nullptr) {
            ++p;
        }
        if (*p == '\0') {
            out.emplace_back(start);
            break;
        }
        out.emplace_back(start, static_cast<std::size_t>(p - start + 1));
    }
    return out;
}

int count_of(const char *text, char c)
{
    int n = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        n += *p == c ? 1 : 0;
    }
    return n;
}

// Mnemonic marks: "&" before a character, "&&" being a plain ampersand.
int mnemonics(const char *text)
{
    int n = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '&') {
            if (p[1] == '&') {
                ++p;
            } else {
                ++n;
            }
        }
    }
    return n;
}

bool valid_utf8(const char *text)
{
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0;) {
        int extra = *p < 0x80 ? 0 : (*p >> 5) == 0x6 ? 1 : (*p >> 4) == 0xE ? 2 : (*p >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            return false;
        }
        for (++p; extra > 0; --extra, ++p) {
            if ((*p & 0xC0) != 0x80) {
                return false;
            }
        }
    }
    return true;
}

// A translation is formatted with the arguments of the English text, so its conversions must be the same
// ones in the same order; its lines, mnemonic marks and shortcut text follow the English too.
TEST(TranslatedTexts, EveryTextKeepsTheConversionsLinesMnemonicAndShortcutOfItsEnglish)
{
    for (int l = LANG_DE; l < LANG_COUNT; ++l) {
        SCOPED_TRACE(lang_code_of(l));
        const auto texts = lang_language_texts(l);
        ASSERT_FALSE(texts.empty());
        for (const lang_pair &p : texts) {
            SCOPED_TRACE(p.english);
            ASSERT_NE(p.text, nullptr);
            EXPECT_EQ(conversions(p.text), conversions(p.english)) << p.text;
            EXPECT_EQ(count_of(p.text, '\n'), count_of(p.english, '\n')) << p.text;
            EXPECT_EQ(mnemonics(p.text), mnemonics(p.english)) << p.text;
            const char *tab = std::strchr(p.english, '\t');
            const char *own_tab = std::strchr(p.text, '\t');
            EXPECT_STREQ(own_tab != nullptr ? own_tab : "", tab != nullptr ? tab : "") << p.text;
            EXPECT_TRUE(valid_utf8(p.text)) << p.text;
        }
    }
}

TEST(TranslatedTexts, EveryMessageHasItsTextInEveryLanguageOnce)
{
    for (int l = LANG_DE; l < LANG_COUNT; ++l) {
        SCOPED_TRACE(lang_code_of(l));
        const auto texts = lang_language_texts(l);
        for (const lang_message &m : lang_messages()) {
            // A range such as "<0-2>" has no word to translate.
            bool words = false;
            for (const char *c = m.english; *c != '\0'; ++c) {
                words = words || std::isalpha(static_cast<unsigned char>(*c)) != 0;
            }
            if (!words) {
                continue;
            }
            int found = 0;
            for (const lang_pair &p : texts) {
                found += std::strcmp(p.english, m.english) == 0 ? 1 : 0;
            }
            EXPECT_EQ(found, 1) << m.english;
        }
    }
    // No message is listed twice and none is empty.
    for (std::size_t i = 0; i < lang_messages().size(); ++i) {
        const lang_message &m = lang_messages()[i];
        EXPECT_NE(*m.english, '\0') << m.id;
        EXPECT_EQ((m.id - LANG_MESSAGE_BASE) % 8, 0) << m.english;
        for (std::size_t j = i + 1; j < lang_messages().size(); ++j) {
            EXPECT_NE(m.id, lang_messages()[j].id) << m.english;
            EXPECT_STRNE(m.english, lang_messages()[j].english);
        }
    }
}

} // namespace
