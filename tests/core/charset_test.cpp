// Tests of the PETSCII and screen-code conversions.
#include "core/charset.h"

#include "core/lib.h"
#include "host/winhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ktr {
namespace {

// Host 0x41-0x5A gains 0x80 and 0x61-0x7A loses 0x20, so upper and lower case land in separate
// PETSCII ranges. 0x7F and 0xC1 pass through unchanged.
TEST(Petscii, FromHostTable)
{
    // Range edges of each rule.
    const std::pair<int, int> rows[] = {{0x40, 0x40}, {0x41, 0xC1}, {0x5A, 0xDA}, {0x5B, 0x7B}, {0x61, 0x41},
                                        {0x7A, 0x5A}, {0x7E, 0x5E}, {0x7F, 0x7F}, {0x20, 0x20}, {0x0D, 0x0D},
                                        {0xC1, 0xC1}};
    for (auto [in, out] : rows) {
        EXPECT_EQ(petscii_from_host_char(static_cast<std::uint8_t>(in)), out) << std::hex << in;
    }
    char hello[] = "Hello";
    petscii_convert_string(hello, PETSCII_FROM_HOST);
    // Compared as unsigned char because 0xC8, the converted 'H', is negative where plain char is
    // signed.
    EXPECT_EQ(std::vector<unsigned char>(hello, hello + 5), (std::vector<unsigned char>{0xC8, 0x45, 0x4C, 0x4C, 0x4F}));
}

TEST(Petscii, ToHostTable)
{
    // One input with its result for both values of the second argument of petscii_to_ascii_char():
    // 0 in plain, 1 in controls.
    struct Row {
        int in;
        int plain;
        int controls;
    };
    // With controls on, a code such as 0x05 becomes the letter 0x40 above it, here 'E', and 0x0D
    // becomes 'M' instead of a line feed. 0x00 and 0x80-0x9F stay dots either way.
    const Row rows[] = {
        {0x40, 0x40, 0x40}, {0x60, 0x60, 0x60}, {0x0A, 0x0A, 'J'}, {0x0D, 0x0A, 'M'},  {0xA0, ' ', ' '},
        {0xE0, ' ', ' '},   {0x41, 'a', 'a'},   {0x5A, 'z', 'z'},  {0x7F, 0x5F, 0x5F}, {0xC1, 'A', 'A'},
        {0xDF, 0x5F, 0x5F}, {0x05, '.', 'E'},   {0x1F, '.', '_'},  {0x00, '.', '.'},   {0x20, ' ', ' '},
        {0x3F, '?', '?'},   {0x80, '.', '.'},   {0x9F, '.', '.'},  {0xFF, '.', '.'},   {0xE1, '.', '.'},
    };
    for (const Row &row : rows) {
        auto c = static_cast<std::uint8_t>(row.in);
        EXPECT_EQ(petscii_to_ascii_char(c, 0), row.plain) << std::hex << row.in;
        EXPECT_EQ(petscii_to_ascii_char(c, 1), row.controls) << std::hex << row.in;
    }
    char text[] = {static_cast<char>(0xC1), 0x41, 0x0D, 0x05, 0};
    char copy[sizeof text];
    // The conversion overwrites its input, so the second rule needs a copy taken before the first
    // one runs.
    std::memcpy(copy, text, sizeof text);
    EXPECT_EQ(std::string(petscii_convert_string(text, PETSCII_TO_HOST)), "Aa\n.");
    EXPECT_EQ(std::string(petscii_convert_string(copy, PETSCII_TO_HOST_CONTROLS)), "AaME");
}

void capture(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

TEST(Petscii, UnknownRuleLeavesTextAndLogs)
{
    std::vector<std::string> lines;
    winhost_set_debug_sink(capture, &lines);
    char text[] = "Hello";
    petscii_convert_string(text, 3);
    // The sink holds the address of a local vector. It is removed before the assertions, as a
    // failing ASSERT leaves the function at once.
    winhost_set_debug_sink(nullptr, nullptr);
    EXPECT_STREQ(text, "Hello");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "***  Unkown conversion rule.\n");
}

TEST(ScreenCode, Tables)
{
    // Pairs mark the ends of each range: 0x40-0x5F loses 0x40, 0x60-0x7F loses 0x20, 0xA0-0xBF
    // loses 0x40 and 0xC0-0xFE loses 0x80. 0xFF is a case of its own: it gives 0x5E, not 0x7F.
    const std::pair<int, int> to_screen[] = {{0x00, 0x00}, {0x3F, 0x3F}, {0x40, 0x00}, {0x5F, 0x1F}, {0x60, 0x40},
                                             {0x7F, 0x5F}, {0x80, 0x80}, {0x9F, 0x9F}, {0xA0, 0x60}, {0xBF, 0x7F},
                                             {0xC0, 0x40}, {0xFE, 0x7E}, {0xFF, 0x5E}};
    for (auto [in, out] : to_screen) {
        EXPECT_EQ(petscii_to_screencode(static_cast<std::uint8_t>(in)), out) << std::hex << in;
    }
    // 0x00-0x1F gains 0x40 and 0x40-0x5F gains 0x20; the other codes listed stay as they are.
    const std::pair<int, int> from_screen[] = {{0x00, 0x40}, {0x01, 0x41}, {0x1F, 0x5F}, {0x20, 0x20},
                                               {0x3F, 0x3F}, {0x40, 0x60}, {0x5F, 0x7F}, {0x60, 0x60},
                                               {0x80, 0x80}, {0xFF, 0xFF}};
    for (auto [in, out] : from_screen) {
        EXPECT_EQ(petscii_from_screencode(static_cast<std::uint8_t>(in)), out) << std::hex << in;
    }
    // The unshifted screen codes come back unchanged through PETSCII.
    for (int sc = 0; sc < 0x60; sc++) {
        // The loop stops before 0x60 because that code stays 0x60 in PETSCII, which converts back
        // to 0x40.
        EXPECT_EQ(petscii_to_screencode(petscii_from_screencode(static_cast<std::uint8_t>(sc))), sc) << sc;
    }
}

TEST(ScreenCode, StringToScreenCodes)
{
    std::uint8_t *codes = nullptr;
    std::size_t length = 99;
    const char text[] = {0x48, 0x49, 0x20, static_cast<char>(0xFF), 0};
    // The function allocates the code buffer and the caller releases it. The length leaves out the
    // terminating zero.
    petscii_string_to_screencodes(text, &codes, &length);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(codes, codes + 4), (std::vector<std::uint8_t>{0x08, 0x09, 0x20, 0x5E}));
    // Must come before the next call, which overwrites the only pointer to this buffer.
    heap_release(codes);
    petscii_string_to_screencodes("", &codes, &length);
    EXPECT_EQ(length, 0u);
    heap_release(codes);
}

} // namespace
} // namespace ktr
