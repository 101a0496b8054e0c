// Hummer converter: a conversion read out bit by bit after command 4 for each joystick position;
// the commands that idle, park or answer their own bit 0; the value registers the commands fill;
// the settings that exclude each other and the port setting's fallback.
#include "dtv/hummeradc.h"

#include <gtest/gtest.h>

#include <vector>

#include "c64/joystick.h"
#include "core/resources.h"

namespace ktr {
namespace {

constexpr std::uint8_t SELECT = 0x04;
constexpr std::uint8_t CLK = 0x02;

// The computer's side of the serial lines: each bit goes out on a falling clock edge and is
// followed by a rising one.
struct adc_wire {
    adc_wire()
    {
        hummeradc_reset();
        hummer_userport_joy_port = 2;
        // Select (clock low), release select, and the rising edge that starts the command.
        hummeradc_store(SELECT);
        hummeradc_store(0x00);
        hummeradc_store(CLK);
    }
    void bit(int d)
    {
        hummeradc_store(static_cast<std::uint8_t>(d & 1));
        hummeradc_store(static_cast<std::uint8_t>(CLK | (d & 1)));
    }
    void bits(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            bit(static_cast<int>((value >> i) & 1));
        }
    }
    // Bit 0 of port B after each further pulse.
    std::vector<int> read_bits(int count)
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(hummeradc_read() & 1);
            hummeradc_store(0x00);
            hummeradc_store(CLK);
        }
        return out;
    }
};

TEST(HummerAdc, AConversionReadsOutMostSignificantBitFirst)
{
    struct row {
        std::uint8_t joystick;
        std::vector<int> expected;
    };
    const row rows[] = {
        {JOYSTICK_RIGHT, {1, 1, 1, 1, 1, 1, 1, 1}},
        {JOYSTICK_LEFT, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, {1, 0, 0, 0, 0, 0, 0, 0}},
        {JOYSTICK_LEFT | JOYSTICK_RIGHT, {1, 0, 0, 0, 0, 0, 0, 0}},
        {JOYSTICK_RIGHT | JOYSTICK_FIRE | JOYSTICK_UP, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const row &r : rows) {
        adc_wire w;
        joystick_latched.value[2] = r.joystick;
        joystick_latched.value[1] = JOYSTICK_LEFT;  // the other port is not converted
        w.bits(4, 3);
        w.bits(5, 3);  // the settings
        w.bit(0);
        w.bit(0);      // this falling edge takes the conversion
        EXPECT_EQ(w.read_bits(8), r.expected) << "joystick " << int(r.joystick);
        // The command's bits are not cleared: they move on through the settings' shifts.
        EXPECT_EQ(hummeradc.reg_b, 0x15);
    }
    joystick_latched = joystick_latch{};
}

TEST(HummerAdc, TheConversionFollowsTheChosenPort)
{
    adc_wire w;
    hummer_userport_joy_port = 1;
    joystick_latched.value[1] = JOYSTICK_RIGHT;
    joystick_latched.value[2] = JOYSTICK_LEFT;
    w.bits(4, 3);
    w.bits(0, 3);
    w.bit(0);
    w.bit(0);
    EXPECT_EQ(w.read_bits(8), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
    joystick_latched = joystick_latch{};
}

TEST(HummerAdc, CommandsIdleParkOrAnswerTheirBitZero)
{
    struct row {
        unsigned command;
        int state;
        int answer;  // bit 0 of every read, -1: the lines as written (clock high, data 0)
    };
    const row rows[] = {{6, 0, -1}, {5, 31, -1}, {0, 32, 0}, {7, 32, 1}};
    for (const row &r : rows) {
        adc_wire w;
        w.bits(r.command, 3);
        EXPECT_EQ(hummeradc.command, static_cast<int>(r.command));
        EXPECT_EQ(hummeradc.state, r.state) << "command " << r.command;
        for (int i = 0; i < 4; ++i) {
            w.bit(1);
        }
        EXPECT_EQ(hummeradc.state, r.state) << "further pulses leave command " << r.command << " where it is";
        if (r.answer >= 0) {
            EXPECT_EQ(hummeradc_read(), CLK | r.answer);
        } else {
            EXPECT_EQ(hummeradc_read(), CLK | 1) << "the last byte written";
        }
    }
}

TEST(HummerAdc, ValueCommandsFillTheirRegisters)
{
    struct row {
        unsigned command;
        std::uint8_t hummeradc_state::*reg;
    };
    const row rows[] = {{1, &hummeradc_state::reg_c}, {2, &hummeradc_state::reg_d}, {3, &hummeradc_state::reg_a}};
    for (const row &r : rows) {
        adc_wire w;
        w.bits(r.command, 3);
        // Command 3 takes four value bits, commands 1 and 2 eight.
        const int length = r.command == 3 ? 4 : 8;
        w.bits(r.command == 3 ? 0x9u : 0xA5u, length);
        const std::uint8_t value = hummeradc.*r.reg;
        EXPECT_EQ(value & ((1u << length) - 1), r.command == 3 ? 0x9u : 0xA5u) << "command " << r.command;
        EXPECT_EQ(hummeradc.state, 0) << "back to idle";
    }
}

class HummerSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool declared = false;
        if (!declared) {
            resource_setup("C64DTV");
            hummeradc_resources_init();
            hummeradc_userport_joy_resources_init();
            declared = true;
        }
    }
    void SetUp() override { resource_apply_factory_all(); }
};

TEST_F(HummerSettings, TheTwoDevicesExcludeEachOther)
{
    ASSERT_EQ(resource_assign_int("HummerUserportJoy", 1), 0);
    ASSERT_EQ(resource_assign_int("hummeradc", 1), 0);
    EXPECT_EQ(hummeradc_enabled, 1);
    EXPECT_EQ(hummer_userport_joy_enabled, 0);
    ASSERT_EQ(resource_assign_int("HummerUserportJoy", 1), 0);
    EXPECT_EQ(hummeradc_enabled, 0);
    EXPECT_EQ(hummer_userport_joy_enabled, 1);
}

TEST_F(HummerSettings, APortOtherThanOneOrTwoIsTwo)
{
    for (int v : {1, 2, 3, 0, -1}) {
        ASSERT_EQ(resource_assign_int("HummerUserportJoyPort", v), 0);
        EXPECT_EQ(hummer_userport_joy_port, v == 1 ? 1 : 2) << v;
    }
}

TEST(HummerAdc, ASnapshotKeepsSixBytesButNotStateOrCommand)
{
    adc_wire w;
    w.bits(4, 3);
    w.bits(3, 3);
    std::uint8_t saved[6];
    hummeradc_snapshot_bytes(saved);
    const hummeradc_state mid = hummeradc;
    hummeradc_reset();
    hummeradc.state = 2;
    hummeradc_snapshot_restore(saved);
    EXPECT_EQ(hummeradc.shift, mid.shift);
    EXPECT_EQ(hummeradc.reg_b, mid.reg_b);
    EXPECT_EQ(hummeradc.last_lines, mid.last_lines);
    EXPECT_EQ(hummeradc.state, 2);
    EXPECT_EQ(hummeradc.command, 8);
}

} // namespace
} // namespace ktr
