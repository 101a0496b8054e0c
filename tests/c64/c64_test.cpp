// Machine glue: video standards and border modes, the timing setting's rules, the light pen on the
// keyboard lines, and the machine's initialisation with real ROMs.
#include "tests/c64/c64_fixture.h"

#include "c64/c64resources.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "core/bringup.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/sysfile.h"
#include "core/traps.h"
#include "sound/sound.h"

namespace ktr::test {
namespace {

// Splits packed setting values into a standard and a border mode, then looks up the timing figures
// of single standards, with no machine set up.
TEST(MachineTiming, TimingValuesCarryStandardAndBorderMode)
{
    struct split_case {
        int value, standard, border;
    };
    // The border mode is a flipped bit on top of the signed standard: -2 ^ 4096 is -4098 and
    // splits into -2 with border 1, and -1 ^ 8192 is -8193, giving -1 with border 2. A plain 5
    // passes through with border 0.
    const split_case cases[] = {
        {-1, -1, 0}, {-2, -2, 0}, {-3, -3, 0}, {-2 ^ 4096, -2, 1}, {-1 ^ 8192, -1, 2}, {-3 ^ 8192, -3, 2}, {5, 5, 0},
    };
    for (const split_case &c : cases) {
        // Both start at values that no case expects, so an output left unwritten fails the check.
        int standard = 0, border = -1;
        c64_split_timing_value(c.value, &standard, &border);
        EXPECT_EQ(standard, c.standard) << c.value;
        EXPECT_EQ(border, c.border) << c.value;
    }
    machine_timing_values t;
    ASSERT_TRUE(c64_timing_for_standard(-2, &t));
    // The figures must agree with each other: 65 cycles times 263 lines is the 17095 cycles of a
    // frame.
    EXPECT_EQ(t.cycles_per_line, 65u);
    EXPECT_EQ(t.cycles_per_frame, 17095u);
    EXPECT_EQ(t.cycles_per_second, 1022730u);
    EXPECT_EQ(t.lines_per_frame, 263u);
    ASSERT_TRUE(c64_timing_for_standard(-3, &t));
    EXPECT_EQ(t.cycles_per_frame, 16768u);
    EXPECT_FALSE(c64_timing_for_standard(0, &t));
}

class MachineSettings : public C64Machine {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the settings act on its chips and clock guard. A
        // failed ASSERT here skips the test body, but TearDown still runs.
        C64Machine::SetUp();
        ASSERT_EQ(resource_setup("C64"), 0);
        ASSERT_EQ(option_registry_open(), 0);
        ASSERT_EQ(sysfile_register_resources(), 0);
        ASSERT_EQ(c64_register_all_resources(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        // Starts each test without a pending reset, so a request seen later comes from the test's
        // own steps.
        clear_reset_request();
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: the settings go before the base fixture frees the chips.
        c64_free_all_resources();
        option_registry_free();
        resource_teardown();
        C64Machine::TearDown();
    }

    // Clears the reset bit alone; other pending interrupt bits stay as they are.
    static void clear_reset_request() { maincpu_interrupts->global_pending_int &= ~INT_REQ_RESET; }
    static bool reset_requested() { return (maincpu_interrupts->global_pending_int & INT_REQ_RESET) != 0; }
};

TEST_F(MachineSettings, ChangingTheStandardRetimesTheMachineAndRequestsAReset)
{
    EXPECT_EQ(machine_timing.cycles_per_line, 63u);
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
    EXPECT_EQ(machine_timing.cycles_per_second, 1022730u);
    EXPECT_EQ(vicii.cycles_per_line, 65u);
    EXPECT_EQ(vicii.lines_per_frame, 263u);
    // The clock guard's step follows the new frame length, 65 * 263 = 17095.
    EXPECT_EQ(maincpu_clock_guard->step, 17095u);
    EXPECT_TRUE(reset_requested());

    clear_reset_request();
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
    EXPECT_FALSE(reset_requested()) << "the same standard again changes nothing";
    EXPECT_LT(resource_assign_int("MachineVideoStandard", 0), 0);
    EXPECT_LT(resource_assign_int("MachineVideoStandard", -4), 0);
    // The refused values 0 and -4 must leave the timing of -2 in force.
    EXPECT_EQ(machine_timing.cycles_per_line, 65u);

    // A border mode keeps the standard.
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 1), 0);
    EXPECT_EQ(machine_timing.cycles_per_line, 65u);
    EXPECT_TRUE(reset_requested());
}

TEST_F(MachineSettings, AnUnknownTimingKeepsThePreviousOneAndStillResets)
{
    log_capture log;
    // 7 names no known standard, so the 63-cycle timing from the factory settings stays, while the
    // message is logged and the reset is still requested.
    c64_change_timing(7);
    EXPECT_TRUE(log.contains("Unknown machine timing."));
    EXPECT_EQ(machine_timing.cycles_per_line, 63u);
    EXPECT_TRUE(reset_requested());
}

TEST_F(MachineSettings, AKeyOnColumnFourTriggersTheLightPen)
{
    // The keyboard hooks as the machine installs them, with the pen line released.
    keyboard_clear_all();
    c64_keyboard_hooks_init();
    vicii.light_pen_triggered = 0;
    maincpu_clock = 63 * 100 + 20; // line 100, cycle 20
    keyboard_set_key(2, 4, 1);
    // The pressed key reaches the light pen hook through this latch, so the clock has to be set
    // before it.
    keyboard_latch_matrix();
    EXPECT_EQ(vicii.light_pen_triggered, 1);
    EXPECT_EQ(vicii.light_pen_y, 100);
    // Cycle 20 gives (160 - 104) / 2 + 2 = 30.
    EXPECT_EQ(vicii.light_pen_x, (20 * 8 - 104) / 2 + 2);
    EXPECT_TRUE(vicii.irq_flags & VICII_IRQ_LIGHTPEN);
    // The hook is removed before the keys are cleared, so the clean-up cannot call into the
    // VIC-II.
    keyboard_set_change_callback(nullptr);
    keyboard_clear_all();
}

// The machine as the program brings it up: contexts, settings, then the machine's own init.
class MachineStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        bringup_processor(&c64_machine_ops);
        maincpu_alloc_monitor_binding();
        maincpu_clock = 0;
        ASSERT_EQ(bringup_settings("C64"), 0);
        ASSERT_EQ(option_registry_open(), 0);
        ASSERT_EQ(sysfile_register_resources(), 0);
        ASSERT_EQ(c64_register_all_resources(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }

    void TearDown() override
    {
        // Runs after a skipped test too, when c64_machine_init was never called, so each of these
        // calls has to cope with a machine that was not initialised.
        sound_close_devices();
        trap_free_list();
        c64_machine_shutdown();
        c64_free_all_resources();
        option_registry_free();
        resource_teardown();
        bringup_release_processor();
    }
};

TEST_F(MachineStart, RealRomsBootTheTablesAndTheKeyboardBufferWaitsOneSecond)
{
    auto kernal = shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    // The directory, the dummy sound device and console mode must be set before c64_machine_init,
    // which runs with them.
    ASSERT_EQ(resource_assign_string("Directory", kernal->parent_path().string().c_str()), 0);
    ASSERT_EQ(resource_assign_string("SoundDeviceName", "dummy"), 0);
    c64_console_mode = 1;
    ASSERT_EQ(c64_machine_init(), 0);
    // Offset $1F80 in the ROM image is address $FF80, as the Kernal starts at $E000.
    EXPECT_EQ(c64mem_kernal_rom[0x1F80], 3) << "the shared Kernal is revision 3";
    EXPECT_EQ(c64mem_kernal_trap_rom[0x1F80], 3);
    // The serial-bus traps sit in the execution copy; data reads keep seeing the Kernal.
    EXPECT_EQ(c64mem_kernal_trap_rom[0xED24 - 0xE000], 0x00);
    EXPECT_EQ(c64mem_kernal_rom[0xED24 - 0xE000], 0x20);
    EXPECT_EQ(c64mem_read_byte(0xED24), 0x20);
    c64mem_ram[0xC6] = 0;
    // One cycle short of a second at 985248 cycles per second: the pushed text is accepted but
    // must not reach RAM yet.
    maincpu_clock = 985247;
    ASSERT_EQ(keybuf_push_text("RUN\r"), 0);
    EXPECT_EQ(c64mem_ram[0xC6], 0);
    maincpu_clock = 985248;
    // At exactly 985248 the wait is over: the flush stores the four characters of "RUN\r" from
    // $0277 on and their count in $C6.
    keybuf_flush_to_machine();
    EXPECT_EQ(c64mem_ram[0xC6], 4);
    EXPECT_EQ(c64mem_ram[0x0277], 'R');
}

} // namespace
} // namespace ktr::test
