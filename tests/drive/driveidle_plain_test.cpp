// A taken branch reads the next opcode's page once more to no use; the drive's loop leaves that read out while every
// page of its fetch window reads through the plain ROM or RAM handler, and must make it again as soon as a page of the
// window has another handler: a monitor watch wraps every page and reports each read. The drive spins on INX; BNE in
// its ROM window (the ROM of tests/drive/asm/drivecost_loop.s, patched), so every read the watch sees is a branch's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/maincpu.h"
#include "core/monitor_hooks.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/drivemon.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/gcr.h"
#include "tests/drive/drive_unit_support.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;
std::vector<std::uint16_t> loads;

void note_load(std::uint16_t address, int space)
{
    if (space == MON_SPACE_DISK8) {
        loads.push_back(address);
    }
}

class DriveBranchDummyRead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
        drivemon_register_all();
        mon_loop_hooks hooks;
        hooks.note_load = note_load;
        mon_install_loop_hooks(hooks);
    }
    static void TearDownTestSuite()
    {
        mon_install_loop_hooks(mon_loop_hooks{});
    }
    void SetUp() override
    {
        rom = test::read_file_bytes(test::asm_fixture("drivecost_loop"));
        ASSERT_EQ(2u + DRIVE_ROM_SIZE, rom.size());
    }
    void TearDown() override
    {
        watch(false);
        drive_contexts[0]->record.enabled = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    static void watch(bool on)
    {
        monitor_binding *b = mon_drive_binding(0);
        ASSERT_NE(nullptr, b);
        b->toggle_watchpoints(on ? 1 : 0, b->context);
    }

    // Unit 8 as a 1541 spinning on INX; BNE $D000; JMP $D000 at $D000, powered on at computer clock 0.
    drive_context *power_on()
    {
        drive_context *c = test::unit_8_running_rom(rom);
        drive_record &rec = c->record;
        static constexpr std::uint8_t spin[] = {0xE8, 0xD0, 0xFD, 0x4C, 0x00, 0xD0};
        std::memcpy(rec.rom + 0x5000, spin, sizeof spin);
        drive_set_half_track(36, &rec);
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        c->cpu_data.ram[0x200] = 4; // the program that jumps to $D000
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        drivecpu_reset(c);
        c->cpu.sync_fraction = 0;
        return c;
    }

    static void advance(drive_context *c, CLOCK to)
    {
        while (host_clock + 1000 < to) {
            host_clock += 1000;
            drivecpu_run_until(c, host_clock);
        }
        host_clock = to;
        drivecpu_run_until(c, host_clock);
    }

    std::vector<unsigned char> rom;
};

TEST_F(DriveBranchDummyRead, AWatchedWindowSeesEveryTakenBranchsDummyRead)
{
    struct watch_case {
        const char *what;
        void (*between)(drive_context *); // after the drive spins a while unwatched, before the watched run
    };
    const watch_case cases[] = {
        {"the watch goes on while the drive spins", [](drive_context *) { watch(true); }},
        {"the map is rebuilt under a watch",
         [](drive_context *c) {
             watch(true);
             drivemem_build_tables(c);
         }},
        {"the watch goes off and on again",
         [](drive_context *) {
             watch(true);
             watch(false);
             watch(true);
         }},
    };
    for (const watch_case &wc : cases) {
        drive_context *c = power_on();
        advance(c, 20'000);
        ASSERT_GE(c->cpu.registers.pc, 0xD000u) << wc.what << ": the drive spins at $D000";
        ASSERT_LT(c->cpu.registers.pc, 0xD006u) << wc.what;
        wc.between(c);
        loads.clear();
        const std::uint8_t x_before = c->cpu.registers.x;
        const CLOCK clock_before = *c->clock;
        advance(c, 60'000);
        const CLOCK cycles = *c->clock - clock_before;
        // A pass is INX and the taken BNE (5 cycles) but for the one in 256 where X wraps (INX, BNE, JMP: 7).
        ASSERT_GT(loads.size(), cycles / 7 * 255 / 256) << wc.what << ": the taken branches' dummy reads were left out";
        EXPECT_LE(loads.size(), cycles / 5 + 1) << wc.what;
        for (std::uint16_t a : loads) {
            ASSERT_EQ(0xD003u, a) << wc.what << ": the dummy read is of the byte after the branch";
        }
        EXPECT_NE(x_before, c->cpu.registers.x) << wc.what;
    }
}

} // namespace
} // namespace ktr
