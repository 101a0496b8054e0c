// Tests of the IEEE-488 bus lines: the bus byte as the AND of the participants' bytes, and line
// owner bytes that stay low while any participant holds them.
#include "drive/ieee488.h"

#include <gtest/gtest.h>

namespace ktr {
namespace {

TEST(Ieee488Bus, DataIsTheAndOfAllDrivers)
{
    drv0_set_bus(0x0f);
    cpu_set_bus(0xf3);
    EXPECT_EQ(ieee488_bus_lines.bus, 0x03);
    drv0_set_bus(0xff);
    EXPECT_EQ(ieee488_bus_lines.bus, 0xf3);
    cpu_set_bus(0xff);
    EXPECT_EQ(ieee488_bus_lines.bus, 0xff);
}

TEST(Ieee488Bus, LineLowWhileAnyOwnerHoldsIt)
{
    set_ndac(IEEE488_OWNER_DRIVE0);
    set_ndac(IEEE488_OWNER_CPU);
    EXPECT_EQ(ieee488_bus_lines.ndac, IEEE488_OWNER_DRIVE0 | IEEE488_OWNER_CPU);
    clr_ndac(0xfb);
    EXPECT_EQ(ieee488_bus_lines.ndac, IEEE488_OWNER_CPU) << "still low";
    clr_ndac(0xfd);
    EXPECT_EQ(ieee488_bus_lines.ndac, 0);
    // The quiet ATN operations change only the owner byte.
    set_atn_mask(IEEE488_OWNER_CPU);
    EXPECT_EQ(ieee488_bus_lines.atn, IEEE488_OWNER_CPU);
    set_atn(IEEE488_OWNER_DRIVE1);
    clr_atn_mask(0xfd);
    EXPECT_EQ(ieee488_bus_lines.atn, IEEE488_OWNER_DRIVE1);
    clr_atn(0xf7);
    EXPECT_EQ(ieee488_bus_lines.atn, 0);
}

TEST(Ieee488Bus, ComputerAtnOutput)
{
    ieee488_cpu_write_atn(8);
    EXPECT_EQ(ieee488_bus_lines.atn, IEEE488_OWNER_CPU);
    ieee488_cpu_write_atn(0);
    EXPECT_EQ(ieee488_bus_lines.atn, 0);
}

} // namespace
} // namespace ktr
