// Tests of the RAM power-up pattern and its preview.
#include "core/ram.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/resources.h"

namespace {

using namespace ktr;

// Each test starts from a fresh store that holds the RAM settings at factory values, so what one
// test assigns cannot reach the next.
class RamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_setup("C64");
        ASSERT_EQ(ram_init_register_resources(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }
    void TearDown() override { resource_teardown(); }
};

TEST_F(RamTest, FactoryPatternAlternatesEvery64Bytes)
{
    // The filler 0x11 is neither 0x00 nor 0xFF, so a byte the fill skips fails the check.
    std::vector<uint8_t> mem(256, 0x11);
    ram_fill_pattern(mem.data(), mem.size());
    for (std::size_t i = 0; i < mem.size(); ++i) {
        // For example, i = 63 gives block 0 and 0x00, 64 gives block 1 and 0xFF, 128 gives block 2
        // and 0x00 again.
        ASSERT_EQ(mem[i], (i / 64) % 2 == 0 ? 0x00 : 0xFF) << i;
    }
    EXPECT_STREQ(ram_pattern_text(), "0000  00 00 00 00 00 00 00 00\n...\n0040  ff ff ff ff ff ff ff ff\n...\n");
}

TEST_F(RamTest, StartValueIsClampedAndInversionsCombine)
{
    int v = 0;
    resource_assign_int("RAMInitStartValue", 300);
    resource_fetch_int("RAMInitStartValue", &v);
    EXPECT_EQ(v, 255);
    resource_assign_int("RAMInitStartValue", -5);
    resource_fetch_int("RAMInitStartValue", &v);
    EXPECT_EQ(v, 0);

    resource_assign_int("RAMInitStartValue", 0x5A);
    resource_assign_int("RAMInitValueInvert", 4);
    // With both lengths at 4, bytes 4 to 7 are inverted twice and come out as 0x5A again.
    resource_assign_int("RAMInitPatternInvert", 4);
    std::vector<uint8_t> mem(64);
    ram_fill_pattern(mem.data(), mem.size());
    for (uint8_t b : mem) {
        ASSERT_EQ(b, 0x5A);
    }

    resource_assign_int("RAMInitValueInvert", 2);
    resource_assign_int("RAMInitPatternInvert", 0);
    // A pattern length of 0 switches that inversion off, leaving pairs of 0x5A and its complement
    // 0xA5.
    ram_fill_pattern(mem.data(), 6);
    EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 6),
              (std::vector<uint8_t>{0x5A, 0x5A, 0xA5, 0xA5, 0x5A, 0x5A}));

    resource_assign_int("RAMInitValueInvert", -1);
    // Had the length 2 stayed in force, byte 63 would lie in odd block 31 and read 0xA5.
    ram_fill_pattern(mem.data(), mem.size());
    EXPECT_EQ(mem[63], 0x5A);
}

TEST_F(RamTest, PreviewShowsTheRowsWhereThePatternChanges)
{
    resource_assign_int("RAMInitValueInvert", 16);
    resource_assign_int("RAMInitPatternInvert", 64);
    // Rows at 0, 16, 64 and 80 are shown; the others collapse to "...".
    std::string text = ram_pattern_text();
    // At 0x40 only the 64-byte inversion is on (64 / 16 = 4, even); at 0x50 both are on and cancel
    // to 00.
    EXPECT_EQ(text, "0000  00 00 00 00 00 00 00 00\n...\n"
                    "0010  ff ff ff ff ff ff ff ff\n...\n"
                    "0040  ff ff ff ff ff ff ff ff\n...\n"
                    "0050  00 00 00 00 00 00 00 00\n...\n");

    // An invert length that is not a multiple of 8 gets no row of its own.
    resource_assign_int("RAMInitValueInvert", 12);
    resource_assign_int("RAMInitPatternInvert", 0);
    EXPECT_EQ(std::string(ram_pattern_text()), "0000  00 00 00 00 00 00 00 00\n...\n");
}

} // namespace
