// An idle 1541 running the original DOS sets down a timer wake it has seen before from an equal state instead of
// running it. Whatever reaches the drive meanwhile (an ATN edge in the middle of a wake, a disk put in, the monitor
// or autostart writing its RAM, a job put in its queue, the error LED blinking), it must stand exactly where running
// every wake leaves it: each case runs twice, once as the drive does and once with the keeping of wakes switched
// off, and the two drives are compared field by field along the way, in and between wakes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chips/via.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/driveidle.h"
#include "drive/driveimage.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/diskimage.h"
#include "drive/rotation.h"
#include "media/gcr.h"
#include "tests/drive/drive_unit_support.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;

// Everything of the drive a later instruction or a snapshot could see, read without touching the chips.
struct drive_fields {
    std::vector<std::uint64_t> values;
    std::vector<std::uint8_t> ram;
    bool operator==(const drive_fields &) const = default;
};

void add_via(std::vector<std::uint64_t> &v, const via_context *c)
{
    for (std::uint8_t r : c->registers) {
        v.push_back(r);
    }
    for (std::uint64_t x : {std::uint64_t(c->ifr), std::uint64_t(c->ier), std::uint64_t(c->t1_latch),
                            std::uint64_t(c->t2_latch), std::uint64_t(c->t1_reference), std::uint64_t(c->t2_reference),
                            std::uint64_t(c->t1_alarm_clock), std::uint64_t(c->t2_alarm_clock),
                            std::uint64_t(c->pb7_toggle), std::uint64_t(c->pb7_at_underflow),
                            std::uint64_t(c->pb7_oneshot_high), std::uint64_t(c->pb7_at_reload),
                            std::uint64_t(c->pb7_mode_change_mark), std::uint64_t(c->old_port_a),
                            std::uint64_t(c->old_port_b), std::uint64_t(c->last_port_a_input),
                            std::uint64_t(c->last_port_b_input), std::uint64_t(c->ca2_state),
                            std::uint64_t(c->cb2_state), std::uint64_t(c->read_clock), std::uint64_t(c->read_offset),
                            std::uint64_t(c->last_read)}) {
        v.push_back(x);
    }
}

drive_fields fields_of(const drive_context *c)
{
    drive_fields f;
    const drivecpu_context &cpu = c->cpu;
    const interrupt_status *cs = cpu.interrupts;
    const drive_record &rec = c->record;
    f.values = {*c->clock, cpu.registers.pc, cpu.registers.a, cpu.registers.x, cpu.registers.y, cpu.registers.sp,
                cpu.registers.p, cpu.registers.n, cpu.registers.z, cpu.last_opcode_info,
                static_cast<std::uint64_t>(cpu.wake_request), cs->global_pending_int,
                static_cast<std::uint64_t>(cs->nirq), cs->irq_clk, cs->nmi_clk, alarm_queue_next_clock(cpu.alarms),
                static_cast<std::uint64_t>(rec.led_status), rec.led_on_since, rec.led_on_cycles,
                static_cast<std::uint64_t>(rec.byte_ready_line), static_cast<std::uint64_t>(rec.byte_ready_overflow),
                rec.read_latch, rec.write_latch, static_cast<std::uint64_t>(rec.read_mode),
                static_cast<std::uint64_t>(rec.mechanics_bits), static_cast<std::uint64_t>(rec.current_half_track),
                rec.head_position, rec.attach_clock, rec.detach_clock, rec.reattach_clock,
                static_cast<std::uint64_t>(gcr_speed_zone(0)), iecbus_lines()->unit_port[DRIVE_FIRST_UNIT]};
    for (std::uint32_t p : cs->pending_int) {
        f.values.push_back(p);
    }
    add_via(f.values, c->via1);
    add_via(f.values, c->via2);
    f.ram.assign(c->cpu_data.ram, c->cpu_data.ram + 0x800);
    return f;
}

std::string describe(const drive_fields &f)
{
    char text[96];
    std::snprintf(text, sizeof text, "clock %llu PC $%04llX", static_cast<unsigned long long>(f.values[0]),
                  static_cast<unsigned long long>(f.values[1]));
    return text;
}

// Where two drives part: the first field or RAM byte that differs.
std::string first_difference(const drive_fields &a, const drive_fields &b)
{
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) {
        if (a.values[i] != b.values[i]) {
            return "field " + std::to_string(i) + ": " + std::to_string(a.values[i]) + " against " +
                   std::to_string(b.values[i]);
        }
    }
    for (std::size_t i = 0; i < a.ram.size() && i < b.ram.size(); ++i) {
        if (a.ram[i] != b.ram[i]) {
            char text[64];
            std::snprintf(text, sizeof text, "RAM $%04zX: $%02X against $%02X", i, a.ram[i], b.ram[i]);
            return text;
        }
    }
    return "none";
}

class DriveIdleWakes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
    }
    void SetUp() override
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
        take_out_disk();
        driveidle_set_keeping(true);
        drive_contexts[0]->record.enabled = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    // Unit 8 as a 1541 with the DOS idling by the factory method, powered on at computer clock 0.
    drive_context *power_on()
    {
        drive_context *c = drive_contexts[0];
        drive_record &rec = c->record;
        take_out_disk();
        std::memcpy(rec.rom, rom.data(), rom.size());
        std::memcpy(rec.rom + 0x4000, rom.data(), rom.size());
        rec.idle_method = DRIVE_IDLE_TRAP_IDLE;
        rec.idle_patch_valid = 0;
        drive_apply_idle_patch(&rec);
        rec.type = DRIVE_TYPE_1541;
        rec.clock_mhz = 1;
        rec.enabled = 1;
        drivecpu_build_sync_tables(c);
        drivemem_build_tables(c);
        drive_set_half_track(36, &rec);
        // What a run before this one left turning.
        rec.head_position = 0;
        rec.mechanics_bits = 0;
        rec.attach_clock = rec.detach_clock = rec.reattach_clock = 0;
        rec.led_on_cycles = 0;
        rec.led_on_since = rec.led_reported_at = 0;
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        serial_bus_cpu_write(RELEASED, 0);
        drivecpu_reset(c);
        gcr_rotation_init(&rec);
        c->cpu.sync_fraction = 0;
        c->cpu.shortcuts_off = 0;
        return c;
    }

    // The computer's clock moves to TO, the drive caught up every STEP cycles on the way.
    static void advance(drive_context *c, CLOCK to, CLOCK step)
    {
        while (host_clock < to) {
            host_clock = host_clock + step < to ? host_clock + step : to;
            drivecpu_run_until(c, host_clock);
        }
    }

    // The computer's bus byte (bit 3 ATN, 4 CLK, 5 DATA; 1 = released) stored at TO, the drive caught up first.
    static constexpr std::uint8_t RELEASED = 0x38, ATN = 0x08;
    static void bus_store(drive_context *c, CLOCK to, CLOCK step, std::uint8_t pulled)
    {
        advance(c, to, step);
        serial_bus_cpu_write(static_cast<std::uint8_t>(RELEASED & ~pulled), host_clock);
    }

    // The computer clock a little after the next underflow of the DOS's job timer: inside the wake it brings.
    static CLOCK inside_next_wake(const drive_context *c)
    {
        const CLOCK ahead = c->via2->t1_alarm_clock - *c->clock;
        return host_clock + static_cast<CLOCK>(std::uint64_t{ahead} * 985248u / 1000000u) + 150;
    }

    void take_out_disk()
    {
        test::unit_8_take_out_disk(disk);
    }

    // A blank disk image in the test's folder, put in unit 8.
    void put_in_disk()
    {
        const std::string path = (dir.path() / "blank.d64").string();
        ASSERT_EQ(0, diskimage_create(path.c_str(), DISK_IMAGE_TYPE_D64));
        disk = test::unit_8_put_in_disk(path);
        ASSERT_NE(nullptr, disk);
    }

    // The DOS starts up and idles; at 2.5 million cycles the event comes, then the drive idles on. The drive's
    // fields at each checkpoint.
    std::vector<drive_fields> run(const std::function<void(drive_context *, CLOCK step)> &event, CLOCK step,
                                  bool keep_wakes)
    {
        driveidle_set_keeping(keep_wakes);
        drive_context *c = power_on();
        std::vector<drive_fields> at;
        advance(c, 2'500'000, step);
        at.push_back(fields_of(c));
        event(c, step);
        // Fixed checkpoints, each followed by one in the middle of the next wake.
        for (CLOCK checkpoint : {2'600'000u, 3'100'000u, 4'400'000u, 6'000'000u}) {
            advance(c, checkpoint, step);
            at.push_back(fields_of(c));
            advance(c, inside_next_wake(c), step);
            at.push_back(fields_of(c));
        }
        take_out_disk();
        driveidle_set_keeping(true);
        return at;
    }

    std::vector<unsigned char> rom;
    test::TempDir dir;
    disk_image_handle *disk = nullptr;
};

TEST_F(DriveIdleWakes, AWakeSetDownLeavesTheDriveWhereRunningItWould)
{
    struct event_case {
        const char *name;
        bool sleeps_at_end; // at the idle trap again (the blinking LED keeps the loop running)
        std::function<void(drive_context *, CLOCK)> event;
    };
    const std::vector<event_case> cases = {
        {"nothing", true, [](drive_context *, CLOCK) {}},
        {"ATN pulled and let go in the middle of wakes", true,
         [](drive_context *c, CLOCK step) {
             bus_store(c, inside_next_wake(c), step, ATN);
             advance(c, host_clock + 40'000, step);
             bus_store(c, inside_next_wake(c), step, 0);
         }},
        {"a disk put in", true, [this](drive_context *, CLOCK) { put_in_disk(); }},
        {"the monitor writes RAM the idle loop does not read", true,
         [](drive_context *c, CLOCK) {
             c->cpu_data.ram[0x0400] ^= 0x5A;
             drivecpu_wake(c);
         }},
        {"autostart hands over the disk's header", true,
         [](drive_context *, CLOCK) {
             static constexpr std::uint8_t id[2] = {'I', 'D'};
             drive_poke_disk_header(id, 18, 1, 0);
         }},
        {"a job in the queue", false,
         [](drive_context *c, CLOCK) {
             c->cpu_data.ram[0x06] = 18; // track and sector of buffer 0
             c->cpu_data.ram[0x07] = 0;
             c->cpu_data.ram[0x00] = 0xB0; // seek
         }},
        {"the error LED blinks", false,
         [](drive_context *c, CLOCK) {
             c->cpu_data.ram[0x26D] = 0x08; // the LED bit the blink toggles
             c->cpu_data.ram[0x26C] = 0x10;
         }},
    };
    for (const event_case &e : cases) {
        // Catch-ups of a frame's length and of a computer polling the bus.
        for (CLOCK step : {19656u, 1000u, 97u}) {
            SCOPED_TRACE(std::string(e.name) + ", caught up every " + std::to_string(step) + " cycles");
            const std::uint64_t before = driveidle_counts_of(drive_contexts[0]).set_down;
            const std::vector<drive_fields> kept = run(e.event, step, true);
            const std::uint64_t set_down = driveidle_counts_of(drive_contexts[0]).set_down - before;
            const std::vector<drive_fields> ran = run(e.event, step, false);
            EXPECT_EQ(before + set_down, driveidle_counts_of(drive_contexts[0]).set_down)
                << "a drive that keeps nothing sets nothing down";
            ASSERT_EQ(ran.size(), kept.size());
            if (e.sleeps_at_end) {
                const drive_fields &last = ran[ran.size() - 2]; // the last checkpoint outside a wake
                ASSERT_EQ(0xEBFFu, last.values[1]) << "the DOS idles at its trap: " << describe(last);
                ASSERT_NE(0xEBFFu, ran.back().values[1]) << "a wake runs: " << describe(ran.back());
            }
            for (std::size_t i = 0; i < ran.size(); ++i) {
                EXPECT_EQ(ran[i], kept[i]) << "checkpoint " << i << ", " << describe(kept[i]) << ": "
                                           << first_difference(kept[i], ran[i]);
            }
            // The comparison sees what it guards: wakes were set down (none can be in slices shorter than a wake).
            if (step == 19656u) {
                EXPECT_GT(set_down, 50u) << "wakes set down";
            } else if (step == 1000u) {
                EXPECT_GT(set_down, 20u) << "wakes set down";
            }
        }
    }
}

} // namespace
} // namespace ktr
