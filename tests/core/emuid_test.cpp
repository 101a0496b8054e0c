// Tests of the emulator identification block.
#include "core/emuid.h"

#include <cctype>

#include <gtest/gtest.h>

namespace {

using namespace ktr;

TEST(Emuid, MarkerBytesTextAndTogglingLastByte)
{
    emuid_power_on_state(); // an earlier repeat left the toggling byte where it stopped
    EXPECT_EQ(emuid_read(0xDFFE), 0x56);
    EXPECT_EQ(emuid_read(0xDFFF), 0xAA);
    EXPECT_EQ(emuid_read(0xDFFF), 0x55);
    EXPECT_EQ(emuid_read(0xDFFF), 0xAA);
    EXPECT_EQ(emuid_read(0xDFFC), 0x01);
    EXPECT_EQ(emuid_read(0xDFFD), 0x01);
    for (uint16_t a = 0xDFF9; a <= 0xDFFB; ++a) {
        EXPECT_EQ(emuid_read(a), 0x00);
    }
    for (uint16_t a = 0xDFA0; a <= 0xDFF8; ++a) {
        uint8_t c = emuid_read(a);
        EXPECT_TRUE(c >= 0x20 && c < 0x7F && !std::islower(c)) << std::hex << a;
    }
    EXPECT_EQ(emuid_read(0xDFA0), 'K');
    EXPECT_EQ(emuid_read(0xDE00), emuid_read(0xDE00 + 96)); // the block repeats through the page
}

} // namespace
