// A 1541 on its own processor, caught up by the computer in slices of many sizes: what the drive does must not
// depend on how the catch-up is sliced, nor on the shortcuts of the catch-up (the test switch turns them off). The
// original DOS idles: it sleeps at its idle trap across slices until an alarm, an interrupt or an outside event
// wakes it, and an ATN edge reaches it mid-sleep. A ROM of our own (tests/drive/asm/pollwait.s) polls the bus in
// loops whose passes are skipped, with a timer interrupt and ATN edges landing mid-wait; the computer measures when
// the drive answers, to the cycle.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chips/via.h"
#include "core/interrupt.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/gcr.h"
#include "tests/drive/drive_state.h"
#include "tests/drive/drive_unit_support.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;

using test::describe;
using test::drive_state;

class DriveSlicing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
    }
    // The original DOS, for the tests that run it.
    void need_dos()
    {
        const auto dos = test::dos1541_rom();
        if (!dos) {
            GTEST_SKIP() << test::DOS1541_MISSING;
        }
        rom = *dos;
        ASSERT_EQ(0x4000u, rom.size());
    }
    void TearDown() override
    {
        drive_contexts[0]->cpu.shortcuts_off = 0;
        drive_contexts[0]->record.enabled = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    // Unit 8 as a 1541 with the DOS (idling by the factory method) or a 32 KB ROM of our own, powered on at computer
    // clock 0.
    drive_context *power_on(bool shortcuts_off, const std::vector<unsigned char> *own_rom = nullptr)
    {
        drive_context *c = drive_contexts[0];
        drive_record &rec = c->record;
        if (own_rom) {
            std::memcpy(rec.rom, own_rom->data() + 2, DRIVE_ROM_SIZE);
            rec.idle_method = DRIVE_IDLE_NO_IDLE;
        } else {
            std::memcpy(rec.rom, rom.data(), rom.size());
            std::memcpy(rec.rom + 0x4000, rom.data(), rom.size());
            rec.idle_method = DRIVE_IDLE_TRAP_IDLE;
            rec.idle_patch_valid = 0;
            drive_apply_idle_patch(&rec);
        }
        rec.type = DRIVE_TYPE_1541;
        rec.clock_mhz = 1;
        rec.enabled = 1; // the bus's reads catch it up
        drivecpu_build_sync_tables(c);
        drivemem_build_tables(c);
        drive_set_half_track(36, &rec);
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        serial_bus_cpu_write(RELEASED, 0);
        drivecpu_reset(c);
        c->cpu.sync_fraction = 0;
        c->cpu.shortcuts_off = shortcuts_off ? 1 : 0;
        return c;
    }

    // The computer's clock moves to TO, the drive caught up every STEP cycles on the way (0: once, at TO).
    static void advance(drive_context *c, CLOCK to, CLOCK step)
    {
        while (step && host_clock + step < to) {
            host_clock += step;
            drivecpu_run_until(c, host_clock);
        }
        host_clock = to;
        drivecpu_run_until(c, host_clock);
    }

    // The computer's clock moves on by STEP without catching the drive up, but for the catch-up at each frame's end.
    static void tick(drive_context *c, CLOCK step)
    {
        constexpr CLOCK FRAME = 19656;
        const CLOCK before = host_clock;
        host_clock += step;
        if (before / FRAME != host_clock / FRAME) {
            drivecpu_run_until(c, host_clock);
        }
    }

    // The computer's bus byte (bit 3 ATN, 4 CLK, 5 DATA; 1 = released) stored at TO, the drive caught up first.
    static constexpr std::uint8_t RELEASED = 0x38, ATN = 0x08, CLK_LINE = 0x10;
    static void bus_store(drive_context *c, CLOCK to, CLOCK step, std::uint8_t pulled)
    {
        advance(c, to, step);
        serial_bus_cpu_write(static_cast<std::uint8_t>(RELEASED & ~pulled), host_clock);
    }

    static drive_state state_of(drive_context *c)
    {
        return test::drive_state_of(c);
    }

    // The DOS starts up and idles; the computer pulls ATN mid-sleep, then CLK, and releases both again; at each
    // checkpoint the drive's state is taken.
    std::vector<drive_state> scenario(CLOCK step, bool shortcuts_off)
    {
        drive_context *c = power_on(shortcuts_off);
        std::vector<drive_state> at;
        advance(c, 2'500'000, step);
        at.push_back(state_of(c));
        bus_store(c, 2'512'345, step, ATN);
        bus_store(c, 2'512'400, step, ATN | CLK_LINE); // the computer talks
        advance(c, 2'530'000, step);
        at.push_back(state_of(c));
        bus_store(c, 2'540'001, step, 0);
        advance(c, 3'000'000, step);
        at.push_back(state_of(c));
        advance(c, 3'601'234, step);
        at.push_back(state_of(c));
        return at;
    }

    // The computer talks to the poll ROM: it pulls CLK at clocks of its own, reads the bus every STEP cycles (the
    // reads catch the drive up, as do the frames' ends) until the drive answers with DATA, lets CLK go and waits for
    // DATA's release, with ATN pulled and let go on the way, and watches DATA in between. The clocks at which it saw
    // DATA change, then the drive's state at the end.
    std::pair<std::vector<CLOCK>, drive_state> talk(const std::vector<unsigned char> &own, CLOCK step,
                                                    bool shortcuts_off)
    {
        drive_context *c = power_on(shortcuts_off, &own);
        std::vector<CLOCK> seen;
        CLOCK at = 20'000;
        const CLOCK gaps[] = {100, 3, 5000, 37, 1236, 20'000, 9, 777, 4096, 61, 1500, 2500};
        for (int round = 0; round < 40; ++round) {
            if (round == 13 || round == 27) {
                // ATN pulled while the drive waits for CLK (the drive's acknowledge holds DATA meanwhile).
                bus_store(c, at, step, ATN);
                bus_store(c, at + 150, step, 0);
                at += 301;
            }
            bus_store(c, at, step, CLK_LINE);
            while ((serial_bus_cpu_read(host_clock) & 0x80) != 0 && host_clock < at + 100'000) {
                tick(c, step);
            }
            seen.push_back(host_clock);
            at = host_clock + 23;
            if (round == 20 || round == 34) {
                // An ATN pulse while the drive waits for CLK's release.
                bus_store(c, at - 17, step, ATN | CLK_LINE);
                bus_store(c, at - 5, step, CLK_LINE);
            }
            bus_store(c, at, step, 0);
            while ((serial_bus_cpu_read(host_clock) & 0x80) == 0 && host_clock < at + 100'000) {
                tick(c, step);
            }
            seen.push_back(host_clock);
            // Meanwhile every change of DATA is seen too.
            at = host_clock + gaps[round % 12];
            std::uint8_t data = serial_bus_cpu_read(host_clock) & 0x80;
            while (host_clock + step < at) {
                tick(c, step);
                if ((serial_bus_cpu_read(host_clock) & 0x80) != data) {
                    data ^= 0x80;
                    seen.push_back(host_clock);
                }
            }
        }
        advance(c, at + 50'000, step);
        return {seen, state_of(c)};
    }

    std::vector<unsigned char> rom;
};

TEST_F(DriveSlicing, PollsOfTheBusEndWhereTheyWouldWithTheirPassesSkipped)
{
    const std::vector<unsigned char> own = test::read_file_bytes(test::asm_fixture("pollwait"));
    ASSERT_EQ(2u + DRIVE_ROM_SIZE, own.size());
    const auto [plain_seen, plain] = talk(own, 7, true);
    ASSERT_GT(plain_seen.size(), 80u) << "the timer interrupt pulled DATA meanwhile";
    ASSERT_NE(0u, plain.ram[0x10]) << "the waits ended and were stamped";
    ASSERT_GT(plain.ram[0x11], 40u) << "the timer and the ATN edges interrupted: " << describe(plain);
    // A computer polling every 7 cycles (BIT $DD00; BMI), and coarser ones.
    for (CLOCK step : {7u, 1u, 20u, 250u, 5000u}) {
        const auto [plain_seen_at, plain_at] = talk(own, step, true);
        const auto [seen_at, at] = talk(own, step, false);
        EXPECT_EQ(plain_seen_at, seen_at) << "polled every " << step << " cycles";
        EXPECT_EQ(plain_at, at) << "polled every " << step << " cycles";
    }
}

TEST_F(DriveSlicing, AnIdleDriveStandsWhereItWouldHowEverTheComputerSlicesItsCatchUp)
{
    need_dos();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::vector<drive_state> whole = scenario(0, false);
    ASSERT_EQ(0xEBFFu, whole.back().registers[0]) << "the DOS idles at its trap: " << describe(whole.back());
    for (CLOCK step : {1u, 7u, 97u, 1000u, 4095u, 4097u, 19656u, 65537u}) {
        const std::vector<drive_state> sliced = scenario(step, false);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(whole[i], sliced[i]) << "slices of " << step << " cycles, checkpoint " << i << ": "
                                           << describe(sliced[i]) << ", in one piece " << describe(whole[i]);
        }
    }
    // The check sees what it guards: with the sleep ended at every slice, a fine slicing moves the drive.
    EXPECT_NE(scenario(0, true), scenario(97, true));
}

} // namespace
} // namespace ktr
