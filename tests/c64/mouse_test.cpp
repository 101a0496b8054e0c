// Mice: the 1351's pots and buttons, the NEOS nibble protocol clocked through the port, the Amiga
// quadrature lines, and the settings' ranges.
#include "tests/c64/c64_fixture.h"

#include "c64/joystick.h"
#include "c64/mouse.h"
#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/resources.h"

namespace ktr::test {
namespace {

std::uint8_t host_x = 0;
std::uint8_t host_y = 0;
std::uint8_t pot_x() { return host_x; }
std::uint8_t pot_y() { return host_y; }

class Mouse : public C64Machine {
protected:
    void SetUp() override
    {
        C64Machine::SetUp();
        ASSERT_EQ(resource_setup("C64"), 0);
        ASSERT_EQ(mouse_register_resources(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        mouse_host h;
        h.pot_x = pot_x;
        h.pot_y = pot_y;
        mouse_set_host(h);
        host_x = host_y = 0;
        mouse_module_init();
        joystick_module_init();
        joystick_pending = joystick_latch{{0, 0, 0}};
    }

    void TearDown() override
    {
        mouse_set_host(mouse_host{});
        resource_teardown();
        C64Machine::TearDown();
    }
};

TEST_F(Mouse, SettingsRefuseOtherPortsAndTypes)
{
    EXPECT_LT(resource_assign_int("Mouseport", 3), 0);
    EXPECT_LT(resource_assign_int("Mousetype", 3), 0);
    EXPECT_EQ(resource_assign_int("Mouseport", 2), 0);
    EXPECT_EQ(mouse_port, 2);
}

TEST_F(Mouse, The1351ReportsThePositionAndButtonsAsFireAndUp)
{
    host_x = 0x42;
    host_y = 0x24;
    EXPECT_EQ(mouse_pot_x(), 0x42);
    EXPECT_EQ(mouse_pot_y(), 0x24);
    mouse_left_button(1);
    mouse_right_button(1);
    EXPECT_EQ(joystick_pending.value[1], JOYSTICK_FIRE | JOYSTICK_UP);
    mouse_left_button(0);
    mouse_right_button(0);
    EXPECT_EQ(joystick_pending.value[1], 0);
}

TEST_F(Mouse, TheNeosMouseDeliversFourNibblesOnFourEdges)
{
    ASSERT_EQ(resource_assign_int("Mousetype", MOUSE_TYPE_NEOS), 0);
    EXPECT_EQ(mouse_neos_read(), 0xFF) << "no edges: the port reads unchanged";
    host_x = 0x10; // the readouts moved by 16 and 8 steps
    host_y = 0x08;
    mouse_neos_strobe(0xFF);
    mouse_neos_strobe(0xEF); // edge to 0: state 1, movement taken
    std::uint8_t x_high = mouse_neos_read();
    mouse_neos_strobe(0xFF);
    std::uint8_t x_low = mouse_neos_read();
    mouse_neos_strobe(0xEF);
    std::uint8_t y_high = mouse_neos_read();
    mouse_neos_strobe(0xFF);
    std::uint8_t y_low = mouse_neos_read();
    auto x = static_cast<std::uint8_t>(((x_high & 0x0F) << 4) | (x_low & 0x0F));
    auto y = static_cast<std::uint8_t>(((y_high & 0x0F) << 4) | (y_low & 0x0F));
    EXPECT_EQ(static_cast<std::int8_t>(x), -8) << "X is negated and halved";
    EXPECT_EQ(static_cast<std::int8_t>(y), 4) << "Y is halved";
    EXPECT_EQ(x_high & 0xF0, 0xF0);
    // A pause of 100 cycles after the fourth edge starts the protocol again.
    maincpu_clock += 101;
    alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    EXPECT_EQ(mouse_neos_read(), 0xFF);
}

TEST_F(Mouse, TheAmigaMouseStepsOneQuadraturePositionPerRead)
{
    ASSERT_EQ(resource_assign_int("Mousetype", MOUSE_TYPE_AMIGA), 0);
    host_y = 0xFF; // negated: 0, no vertical movement
    std::uint8_t first = mouse_amiga_read();
    host_x = 6;    // a fast movement of six steps
    std::vector<std::uint8_t> seen;
    for (int i = 0; i < 8; ++i) {
        seen.push_back(mouse_amiga_read() & 0x0A);
    }
    EXPECT_EQ(first & 0x0A, 0x00);
    // X drives lines 1 and 3 in Gray-code order: 0, 2, 10, 8, 0, 2, then it stays.
    std::vector<std::uint8_t> want = {0x02, 0x0A, 0x08, 0x00, 0x02, 0x0A, 0x0A, 0x0A};
    EXPECT_EQ(seen, want);
}

} // namespace
} // namespace ktr::test
