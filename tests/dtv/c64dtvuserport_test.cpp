// The DTV's user port and joystick wiring in the running machine: the user-port joystick on CIA2
// port B leaves CIA1, the Hummer converter and the PS/2 mouse get every port B write and answer its
// reads.
#include <gtest/gtest.h>

#include "c64/joystick.h"
#include "core/machine.h"
#include "core/resources.h"
#include "dtv/c64dtvmem.h"
#include "dtv/hummeradc.h"
#include "dtv/ps2mouse.h"
#include "tests/dtv/dtv_machine.h"

namespace ktr {
namespace {

class DtvUserPort : public test::DtvMachine {
protected:
    void TearDown() override
    {
        resource_assign_int("hummeradc", 0);
        resource_assign_int("HummerUserportJoy", 0);
        resource_assign_int("HummerUserportJoyPort", 2);
        resource_assign_int("ps2mouse", 0);
        joystick_latched = joystick_latch{};
    }
};

TEST_F(DtvUserPort, TheUserPortJoystickLeavesCia1ForCia2PortB)
{
    struct row {
        int port;
        std::uint8_t switches;
    };
    const row rows[] = {{2, JOYSTICK_FIRE | JOYSTICK_UP}, {1, JOYSTICK_LEFT}, {2, JOYSTICK_RIGHT | JOYSTICK_DOWN}};
    for (const row &r : rows) {
        joystick_latched = joystick_latch{};
        ASSERT_EQ(resource_assign_int("HummerUserportJoy", 0), 0);
        EXPECT_EQ(c64dtvmem_read_byte(0xDD01), 0xFF) << "nothing on the user port";
        const std::uint16_t cia1_port = r.port == 2 ? 0xDC00 : 0xDC01;
        const std::uint8_t idle = c64dtvmem_read_byte(cia1_port);
        joystick_latched.value[r.port] = r.switches;
        EXPECT_EQ(c64dtvmem_read_byte(cia1_port), idle & ~r.switches) << "port " << r.port << " on CIA1";

        ASSERT_EQ(resource_assign_int("HummerUserportJoyPort", r.port), 0);
        ASSERT_EQ(resource_assign_int("HummerUserportJoy", 1), 0);
        EXPECT_EQ(c64dtvmem_read_byte(cia1_port), idle) << "port " << r.port << " no longer on CIA1";
        EXPECT_EQ(c64dtvmem_read_byte(0xDD01), 0xFF & ~r.switches) << "port " << r.port << " on the user port";
    }
}

TEST_F(DtvUserPort, TheHummerConverterTakesPortBWritesAndAnswersReads)
{
    ASSERT_EQ(resource_assign_int("hummeradc", 1), 0);
    joystick_latched.value[2] = JOYSTICK_RIGHT;
    c64dtvmem_write_byte(0xDD03, 0x07);  // data, clock and select are outputs
    for (std::uint8_t v : {0x04, 0x00, 0x02}) {
        c64dtvmem_write_byte(0xDD01, v);
    }
    EXPECT_EQ(hummeradc.state, 2) << "selected and clocked";
    c64dtvmem_write_byte(0xDD11, 0x00);
    EXPECT_EQ(hummeradc.last_lines, 0x02) << "the mirror reaches the CIA only";
    EXPECT_EQ(c64dtvmem_read_byte(0xDD01), 0xFA) << "the converter's lines with bits 3-7 high";
}

TEST_F(DtvUserPort, ThePs2MouseTakesPortBWritesAndDrivesBitsSixAndSeven)
{
    ASSERT_EQ(resource_assign_int("PS2Mouse", 1), 0);
    c64dtvmem_write_byte(0xDD03, 0xC0);
    c64dtvmem_write_byte(0xDD01, 0x80);
    c64dtvmem_write_byte(0xDD01, 0x00);
    c64dtvmem_write_byte(0xDD01, 0x40);
    EXPECT_EQ(ps2mouse.state, 1) << "a request to send starts a reception";
    EXPECT_EQ(c64dtvmem_read_byte(0xDD01), 0x7F) << "the device follows the computer: data low";
    test::run_frames(1);
    // It read eight zero bits as a command, refused it with $FC and is idle again.
    EXPECT_EQ(ps2mouse.state, 0);
    EXPECT_EQ(c64dtvmem_read_byte(0xDD01), 0xFF);
}

} // namespace
} // namespace ktr
