// Monitor window layout text: the printable encoding of bytes, the header's length and check, and
// the reader's refusal of damaged texts and its clamp of stored places onto the screen.
#include "win/uimon_layout.h"

#include <gtest/gtest.h>

#include <climits>

namespace ktr {
namespace {

std::string chars(std::initializer_list<int> codes)
{
    std::string s;
    for (int c : codes) {
        s += static_cast<char>(c);
    }
    return s;
}

TEST(MonitorLayout, BytesEncodeAsGroupsOfFourPrintableCharacters)
{
    // The header of FF 80 41 is length $80FF... so look at the payload groups alone.
    const std::string a = uimon_encode_bytes({0xFF, 0x80, 0x41});
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a.substr(4), chars({0x7E, 0x3F, 0x40, 0x5A}));
    const std::string b = uimon_encode_bytes({0x2C});
    EXPECT_EQ(b.substr(4), chars({0x6B, 0x3F, 0x3F, 0x3F}));
    // Header: length 1, 0, check 1 ^ 0 ^ $2C.
    EXPECT_EQ(b.substr(0, 4), chars({0x3F + 1, 0x3F, 0x3F + (0x2D & 0x3F), 0x3F}));
    for (const std::vector<std::uint8_t> &payload :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{1, 2},
          std::vector<std::uint8_t>(300, 0xC3)}) {
        const std::string text = uimon_encode_bytes(payload);
        EXPECT_EQ(text.size(), 4 + 4 * ((payload.size() + 2) / 3));
        for (char c : text) {
            EXPECT_TRUE(c >= '?' && c <= '~');
        }
        EXPECT_EQ(uimon_decode_bytes(text), payload);
    }
}

TEST(MonitorLayout, DamagedTextsAreRefused)
{
    const std::string good = uimon_encode_bytes({1, 2, 3, 4, 5, 6, 7});
    std::string space = good;
    space[6] = ' ';
    std::string check = good;
    check[2] = static_cast<char>(check[2] + 1);
    std::string payload = good;
    payload[9] = static_cast<char>(payload[9] ^ 1);
    const std::string cases[] = {"", "???", space, check, payload, good.substr(0, good.size() - 1),
                                 good.substr(0, 8)};
    for (const std::string &text : cases) {
        EXPECT_FALSE(uimon_decode_bytes(text)) << text;
        EXPECT_FALSE(uimon_read_layout(text, 1024, 768)) << text;
    }
    ASSERT_TRUE(uimon_decode_bytes(good));
    // A sound text whose payload is shorter than the frame's place is no layout either.
    EXPECT_FALSE(uimon_read_layout(good, 1024, 768));
}

TEST(MonitorLayout, ALayoutReadsBackInOrderAndIsLengthChecked)
{
    uimon_layout layout;
    layout.frame = {HOSTUI_SHOW_NORMAL, 10, 20, 472, 354};
    layout.windows = {{UIMON_KIND_DISASSEMBLY, {HOSTUI_SHOW_NORMAL, 0, 0, 300, 300}},
                      {UIMON_KIND_REGISTERS, {HOSTUI_SHOW_NORMAL, 30, 100, 272, 32}},
                      {UIMON_KIND_DISASSEMBLY, {HOSTUI_SHOW_MAXIMIZED, 40, 50, 200, 100}}};
    const std::string text = uimon_layout_text(layout);
    EXPECT_EQ(text.size(), 244u);
    const auto back = uimon_read_layout(text, 1024, 768);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame.x, 10);
    EXPECT_EQ(back->frame.height, 354);
    ASSERT_EQ(back->windows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->windows[i].kind, layout.windows[i].kind);
        EXPECT_EQ(back->windows[i].placement.x, layout.windows[i].placement.x);
        EXPECT_EQ(back->windows[i].placement.width, layout.windows[i].placement.width);
        EXPECT_EQ(back->windows[i].placement.show, layout.windows[i].placement.show);
    }

    // A placement whose length field is not 44 is refused, even with a correct check.
    auto bytes = *uimon_decode_bytes(text);
    bytes[45] = 40;
    EXPECT_FALSE(uimon_read_layout(uimon_encode_bytes(bytes), 1024, 768));
    // Unknown kinds are skipped, kind 0 ends the list, a short last record is dropped.
    bytes = *uimon_decode_bytes(text);
    bytes[44] = 9;
    auto skipped = uimon_read_layout(uimon_encode_bytes(bytes), 1024, 768);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->windows.size(), 2u);
    bytes[44 + 45] = 0;
    skipped = uimon_read_layout(uimon_encode_bytes(bytes), 1024, 768);
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->windows.empty());
    bytes = *uimon_decode_bytes(text);
    bytes.resize(bytes.size() - 1);
    skipped = uimon_read_layout(uimon_encode_bytes(bytes), 1024, 768);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->windows.size(), 2u);

    // More windows than the payload holds: the first ones are kept.
    layout.windows.assign(30, {UIMON_KIND_REGISTERS, {HOSTUI_SHOW_NORMAL, 1, 1, 50, 50}});
    const std::string many = uimon_layout_text(layout);
    EXPECT_LE(many.size(), 4u + 4u * ((UIMON_LAYOUT_MAX_BYTES + 2) / 3));
    EXPECT_EQ(uimon_read_layout(many, 1024, 768)->windows.size(), static_cast<std::size_t>(UIMON_LAYOUT_MAX_WINDOWS));
}

TEST(MonitorLayout, StoredPlacesAreClampedOntoTheScreen)
{
    struct clamp_case {
        hostui_placement stored;
        hostui_placement expected;
    };
    const clamp_case cases[] = {
        {{1, 100, 100, 300, 200}, {1, 100, 100, 300, 200}},     // on the screen: kept
        {{1, 900, 700, 300, 200}, {1, 724, 568, 300, 200}},     // runs off the right and bottom
        {{1, -50, -60, 300, 200}, {1, 0, 0, 300, 200}},         // above and left of the screen
        {{1, 10, 10, 5000, 9000}, {1, 0, 0, 1024, 768}},        // larger than the screen
        {{1, 10, 10, 0, -5}, {1, 10, 10, 16, 16}},              // empty or negative size
        {{1, INT_MIN, INT_MAX, INT_MAX, INT_MIN}, {1, 0, 752, 1024, 16}},
    };
    for (const clamp_case &c : cases) {
        const hostui_placement r = uimon_clamp_placement(c.stored, 1024, 768);
        EXPECT_EQ(r.x, c.expected.x) << c.stored.x;
        EXPECT_EQ(r.y, c.expected.y) << c.stored.y;
        EXPECT_EQ(r.width, c.expected.width) << c.stored.width;
        EXPECT_EQ(r.height, c.expected.height) << c.stored.height;
    }
    // Corners far apart in the stored record cannot overflow on the way to the clamp.
    uimon_layout layout;
    layout.frame = {HOSTUI_SHOW_NORMAL, 0, 0, 100, 100};
    auto bytes = *uimon_decode_bytes(uimon_layout_text(layout));
    const auto put = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put(28, 0x80000000u);  // left INT_MIN
    put(36, 0x7FFFFFFFu);  // right INT_MAX
    put(8, 77);            // unknown show command
    const auto back = uimon_read_layout(uimon_encode_bytes(bytes), 1024, 768);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame.x, 0);
    EXPECT_EQ(back->frame.width, 1024);
    EXPECT_EQ(back->frame.show, HOSTUI_SHOW_NORMAL);
}

} // namespace
} // namespace ktr
