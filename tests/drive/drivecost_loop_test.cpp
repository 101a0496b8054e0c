// The drive's instruction loop runs instructions back to back until a limit: the end of the catch-up, the next alarm,
// or at once when a request is pending that the I flag does not hold off. A chip's handler may move that limit in
// the middle of an instruction (an alarm armed by a store, an IRQ raised by a read), and CLI, PLP and RTI may let in
// an IRQ the I flag held off; a catch-up also keeps the fetch window of the last one while nothing it was derived
// from has changed. A ROM of our own (tests/drive/asm/drivecost_loop.s) drives a probe device that logs the drive's
// clock at each of its accesses, its IRQ and its alarm: caught up one cycle at a time, every instruction ends at the
// loop's top, which is the reference for the coarser catch-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/alarm.h"
#include "core/interrupt.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/gcr.h"
#include "tests/drive/drive_unit_support.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;

// The probe device at $6000 and its log of (what, drive clock).
struct probe_device {
    drive_context *ctx = nullptr;
    alarm *timer = nullptr;
    unsigned irq_source = 0;
    std::vector<std::pair<char, CLOCK>> log;
} probe;

std::uint8_t probe_read(drive_context *ctx, std::uint16_t address)
{
    const bool raise = (address & 0xFF) == 0;
    interrupt_set_irq(ctx->cpu.interrupts, probe.irq_source, raise ? 1 : 0, *ctx->clock);
    probe.log.emplace_back(raise ? 'R' : 'A', *ctx->clock);
    return 0;
}

void probe_store(drive_context *ctx, std::uint16_t, std::uint8_t value)
{
    alarm_set(probe.timer, *ctx->clock + value);
    probe.log.emplace_back('S', *ctx->clock);
}

void probe_fired(CLOCK, void *)
{
    alarm_cancel(probe.timer);
    probe.log.emplace_back('F', *probe.ctx->clock);
}

// INY; JMP $D000 where the ROM has INX; JMP $D000: what page $D0 reads once the map says it is not plain ROM.
std::uint8_t other_page(drive_context *, std::uint16_t address)
{
    static constexpr std::uint8_t code[] = {0xC8, 0x4C, 0x00, 0xD0};
    return (address & 0xFF) < 4 ? code[address & 3] : 0xEA;
}

struct run_result {
    std::vector<std::pair<char, CLOCK>> log;
    cpu_registers registers;
    CLOCK clock = 0;
    bool operator==(const run_result &o) const
    {
        const cpu_registers &a = registers, &b = o.registers;
        return log == o.log && clock == o.clock && a.pc == b.pc && a.a == b.a && a.x == b.x && a.y == b.y &&
               a.sp == b.sp && a.p == b.p && a.n == b.n && a.z == b.z;
    }
};

class DriveLoopLimit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
        probe.ctx = drive_contexts[0];
        probe.timer = alarm_create(probe.ctx->cpu.alarms, "Probe", probe_fired, nullptr);
        probe.irq_source = interrupt_register_source(probe.ctx->cpu.interrupts, "Probe");
    }
    void SetUp() override
    {
        rom = test::read_file_bytes(test::asm_fixture("drivecost_loop"));
        ASSERT_EQ(2u + DRIVE_ROM_SIZE, rom.size());
    }
    void TearDown() override
    {
        alarm_cancel(probe.timer);
        drive_contexts[0]->record.enabled = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    // Unit 8 as a 1541 with the ROM, the probe at $6000 and PROGRAM picked, powered on at computer clock 0.
    drive_context *power_on(unsigned program)
    {
        drive_context *c = test::unit_8_running_rom(rom);
        drive_record &rec = c->record;
        c->cpu_data.read_table[0x60] = probe_read;
        c->cpu_data.store_table[0x60] = probe_store;
        drive_set_half_track(36, &rec);
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        c->cpu_data.ram[0x200] = static_cast<std::uint8_t>(program);
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        drivecpu_reset(c);
        c->cpu.sync_fraction = 0;
        alarm_cancel(probe.timer);
        probe.log.clear();
        return c;
    }

    // The computer's clock moves to TO, the drive caught up every STEP cycles on the way.
    static void advance(drive_context *c, CLOCK to, CLOCK step)
    {
        while (host_clock + step < to) {
            host_clock += step;
            drivecpu_run_until(c, host_clock);
        }
        host_clock = to;
        drivecpu_run_until(c, host_clock);
    }

    run_result run(unsigned program, CLOCK step)
    {
        drive_context *c = power_on(program);
        advance(c, 150'000, step);
        return {probe.log, c->cpu.registers, *c->clock};
    }

    std::vector<unsigned char> rom;
};

TEST_F(DriveLoopLimit, HandlersAndTheIFlagEndARunOfInstructionsWhereTheTopOfTheLoopWould)
{
    struct program_case {
        unsigned program;
        const char *what;
        char event; // what must be in the log many times over
    };
    const program_case cases[] = {
        {0, "a store arms an alarm earlier than the catch-up's end", 'F'},
        {1, "a read raises an IRQ", 'A'},
        {2, "CLI and PLP let in an IRQ the I flag held off", 'A'},
        {3, "RTI returns into an IRQ still raised", 'A'},
    };
    for (const program_case &pc : cases) {
        const run_result reference = run(pc.program, 1);
        std::size_t events = 0;
        for (const auto &[what, clock] : reference.log) {
            events += what == pc.event;
        }
        ASSERT_GT(events, 1000u) << pc.what << ": the program runs";
        for (CLOCK step : {3u, 77u, 5000u, 150'000u}) {
            const run_result sliced = run(pc.program, step);
            ASSERT_EQ(reference.log.size(), sliced.log.size()) << pc.what << ", caught up every " << step;
            for (std::size_t i = 0; i < reference.log.size(); ++i) {
                ASSERT_EQ(reference.log[i], sliced.log[i])
                    << pc.what << ", caught up every " << step << " cycles: entry " << i << " ('" << sliced.log[i].first
                    << "' at " << sliced.log[i].second << ", one cycle at a time at " << reference.log[i].second << ")";
            }
            EXPECT_EQ(reference, sliced) << pc.what << ", caught up every " << step << " cycles";
        }
    }
}

// The drive runs INX at $D000 inside its ROM window; between two catch-ups its map changes so that page $D0 reads
// INY instead, or its PC is moved to RAM: the next catch-up must fetch through the new map.
TEST_F(DriveLoopLimit, AMapChangeBetweenTwoCatchUpsIsSeen)
{
    struct map_case {
        const char *what;
        void (*change)(drive_context *);
    };
    const map_case cases[] = {
        {"the ROM starts at $E000", [](drive_context *c) { c->record.rom_fetch_start = 0xE000; }},
        {"the drive is a 1001", [](drive_context *c) { c->record.type = DRIVE_TYPE_1001; }},
        {"the PC is moved to RAM",
         [](drive_context *c) {
             // INY; JMP $0300
             const std::uint8_t code[] = {0xC8, 0x4C, 0x00, 0x03};
             std::memcpy(c->cpu_data.ram + 0x300, code, sizeof code);
             c->cpu.registers.pc = 0x300;
         }},
    };
    for (const map_case &mc : cases) {
        drive_context *c = power_on(4);
        advance(c, 20'000, 20'000);
        const cpu_registers before = c->cpu.registers;
        ASSERT_EQ(0xC000, c->record.rom_fetch_start);
        ASSERT_GE(before.pc, 0xD000u) << "the drive spins at $D000";
        ASSERT_LT(before.pc, 0xD004u);
        ASSERT_EQ(0, before.y);
        c->cpu_data.read_table[0xD0] = other_page;
        mc.change(c);
        advance(c, 40'000, 20'000);
        EXPECT_EQ(before.x, c->cpu.registers.x) << mc.what << ": the old window ran on";
        EXPECT_GT(c->cpu.registers.y, 0) << mc.what;
    }
}

} // namespace
} // namespace ktr
