// A 1541 reading its disk (waiting for each byte with BVC on itself, the rotation brought up to the clock at every
// pass; waiting for SYNC with BIT on the port, with and without a timer's timeout) must end where it would however
// the computer slices its catch-up and whether the catch-up's shortcuts are allowed, since the computer's reads may
// leave it behind and catch it up later in one piece, and a wait's passes may be run at once: a ROM of our own
// (tests/drive/asm/drivebytewait.s) reads bytes with interrupts off, with the BVC at the end of a page, with a VIA
// timer interrupting, waits for SYNC, and waits with the motor off; each run goes twice, every shortcut off and
// allowed, caught up in slices of several lengths, and the two drives are compared field by field along the way, and
// the bus the computer reads at every slice's end (the drive turns CLK over after each wait for SYNC).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/driveimage.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "drive/rotation.h"
#include "media/diskimage.h"
#include "tests/drive/drive_state.h"
#include "tests/drive/drive_unit_support.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;

// The compared drive state with the disk's side of it: where the head is, the latch and byte-ready, and the
// rotation's own state (whole, so that a catch-up that leaves it otherwise shows).
struct wait_state {
    test::drive_state cpu;
    gcr_rotation_copy rotation{};
    std::uint32_t head_position = 0;
    unsigned read_latch = 0;
    int byte_ready_overflow = 0;
    int byte_ready_line = 0;
    // What the VIAs keep of their reads: the last byte and port B's pins, the read clock.
    std::array<unsigned, 8> via_reads{};
    bool operator==(const wait_state &o) const
    {
        return cpu == o.cpu && std::memcmp(&rotation, &o.rotation, sizeof rotation) == 0 &&
               head_position == o.head_position && read_latch == o.read_latch &&
               byte_ready_overflow == o.byte_ready_overflow && byte_ready_line == o.byte_ready_line &&
               via_reads == o.via_reads;
    }
};

wait_state state_of(drive_context *c)
{
    // Before the VIAs' registers are peeked: a peek of a port reads it.
    wait_state s;
    gcr_rotation_take(0, &s.rotation);
    s.head_position = c->record.head_position;
    s.read_latch = c->record.read_latch;
    s.byte_ready_overflow = c->record.byte_ready_overflow;
    s.byte_ready_line = c->record.byte_ready_line;
    std::size_t i = 0;
    for (const via_context *v : {c->via1, c->via2}) {
        for (unsigned x : {unsigned{v->last_read}, unsigned{v->last_port_b_input}, unsigned{v->read_clock},
                           static_cast<unsigned>(v->read_offset)}) {
            s.via_reads[i++] = x;
        }
    }
    s.cpu = test::drive_state_of(c);
    return s;
}

std::string describe(const wait_state &s)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "; head %u latch $%02X byte-ready %d/%d; rotation: zone %d bits %u fraction %u into byte %u "
                  "finish %d mode %d at %u",
                  static_cast<unsigned>(s.head_position), s.read_latch, s.byte_ready_line, s.byte_ready_overflow,
                  static_cast<int>(s.rotation.zone), static_cast<unsigned>(s.rotation.pending_bits),
                  static_cast<unsigned>(s.rotation.bit_fraction), static_cast<unsigned>(s.rotation.bits_into_byte),
                  static_cast<int>(s.rotation.finish_byte), static_cast<int>(s.rotation.last_mode),
                  static_cast<unsigned>(s.rotation.last_rotation_clock));
    std::string reads = "; VIA reads (last, pins, clock, offset):";
    for (unsigned x : s.via_reads) {
        reads += " " + std::to_string(x);
    }
    return test::describe(s.cpu) + text + reads;
}

// The first RAM or VIA byte where two drives part, when their registers agree.
std::string first_byte_apart(const wait_state &a, const wait_state &b)
{
    for (std::size_t i = 0; i < a.cpu.ram.size() && i < b.cpu.ram.size(); ++i) {
        if (a.cpu.ram[i] != b.cpu.ram[i]) {
            return "RAM $" + std::to_string(i) + " (decimal): " + std::to_string(a.cpu.ram[i]) + " against " +
                   std::to_string(b.cpu.ram[i]);
        }
    }
    for (std::size_t i = 0; i < a.cpu.via.size() && i < b.cpu.via.size(); ++i) {
        if (a.cpu.via[i] != b.cpu.via[i]) {
            return "VIA " + std::to_string(i / 16 + 1) + " register " + std::to_string(i % 16) + ": " +
                   std::to_string(a.cpu.via[i]) + " against " + std::to_string(b.cpu.via[i]);
        }
    }
    return "no RAM or VIA byte";
}

// How the computer catches the drive up: every STEP cycles, or (STEP 0) in irregular slices of 1 to 700.
struct slicer {
    CLOCK step;
    std::uint32_t lcg = 12345;
    CLOCK next()
    {
        if (step) {
            return step;
        }
        lcg = lcg * 1103515245u + 12345u;
        return 1 + (lcg >> 16) % 700;
    }
};

constexpr CLOCK CHECK_EVERY = 3001;
// A disk put back in is read only after the drive's reattach delay (1.2 million drive cycles).
constexpr CLOCK DISK_OUT = 500'000, DISK_IN = 800'000;

class DriveByteWait : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
    }
    void SetUp() override
    {
        rom = test::read_file_bytes(test::asm_fixture("drivebytewait"));
        ASSERT_EQ(2u + DRIVE_ROM_SIZE, rom.size());
        image = (dir.path() / "blank.d64").string();
        ASSERT_EQ(0, diskimage_create(image.c_str(), DISK_IMAGE_TYPE_D64));
    }
    void TearDown() override
    {
        take_out_disk();
        drive_context *c = drive_contexts[0];
        c->cpu.shortcuts_off = 0;
        c->record.enabled = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    void take_out_disk()
    {
        test::unit_8_take_out_disk(disk);
    }

    void put_in_disk()
    {
        disk = test::unit_8_put_in_disk(image);
        ASSERT_NE(nullptr, disk);
    }

    // Unit 8 as a 1541 with the ROM, the head on track 18, powered on at computer clock 0 with the blank disk in.
    drive_context *power_on(int shortcuts_off)
    {
        take_out_disk();
        drive_context *c = test::unit_8_running_rom(rom);
        drive_record &rec = c->record;
        drive_set_half_track(36, &rec);
        // What a run before this one left turning.
        rec.head_position = 0;
        rec.mechanics_bits = 0;
        rec.attach_clock = rec.detach_clock = rec.reattach_clock = 0;
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        serial_bus_cpu_write(0x38, 0); // the computer lets every line go
        // A reset leaves the registers as they were (P's unused bit too): a run before this one must not show.
        c->cpu.registers = cpu_registers{};
        drivecpu_reset(c);
        // Nor what the VIAs keep of their last reads.
        for (via_context *v : {c->via1, c->via2}) {
            v->last_read = v->last_port_b_input = 0;
            v->read_clock = 0;
            v->read_offset = 0;
        }
        gcr_rotation_init(&rec);
        c->cpu.sync_fraction = 0;
        c->cpu.shortcuts_off = shortcuts_off;
        put_in_disk();
        // A disk put in wakes a drive asleep in the DOS's idle loop, which this ROM has not: nothing else clears it.
        c->cpu.wake_request = 0;
        return c;
    }

    // The drive state every CHECK_EVERY cycles of the computer up to END; the disk taken out and put back in on the
    // way when SWAP.
    std::vector<wait_state> run(int shortcuts_off, CLOCK step, bool swap, CLOCK end)
    {
        drive_context *c = power_on(shortcuts_off);
        bus_seen.clear();
        slicer slices{step};
        std::vector<wait_state> at;
        CLOCK checkpoint = CHECK_EVERY;
        bool out = false, back = false;
        while (host_clock < end) {
            CLOCK to = host_clock + slices.next();
            to = to < checkpoint ? to : checkpoint;
            if (swap && !out && to >= DISK_OUT) {
                to = DISK_OUT;
            } else if (swap && out && !back && to >= DISK_IN) {
                to = DISK_IN;
            }
            host_clock = to;
            // The computer reads the bus at each slice's end: a catch-up it may skip while the drive cannot change
            // the lines.
            bus_seen.push_back(serial_bus_cpu_read(host_clock));
            if (host_clock == checkpoint) {
                drivecpu_run_until(c, host_clock);
                at.push_back(state_of(c));
                checkpoint += CHECK_EVERY;
            }
            // A disk changes between frames, with the drive caught up to the computer.
            if (swap && !out && host_clock == DISK_OUT) {
                drivecpu_run_until(c, host_clock);
                take_out_disk();
                out = true;
            } else if (swap && out && !back && host_clock == DISK_IN) {
                drivecpu_run_until(c, host_clock);
                put_in_disk();
                back = true;
            }
        }
        return at;
    }

    std::vector<unsigned char> rom;
    std::vector<std::uint8_t> bus_seen;
    test::TempDir dir;
    std::string image;
    disk_image_handle *disk = nullptr;
};

// Bytes that came off the disk: a page of them, not all one value.
bool holds_disk_bytes(const std::vector<std::uint8_t> &ram, unsigned page)
{
    for (unsigned i = 1; i < 0x100; ++i) {
        if (ram[page * 0x100 + i] != ram[page * 0x100]) {
            return true;
        }
    }
    return false;
}

TEST_F(DriveByteWait, AReadingDriveEndsTheSameHoweverItsCatchUpIsSliced)
{
    struct case_ {
        const char *what;
        bool swap;
        CLOCK end;
    };
    const case_ cases[] = {
        {"the disk in all along", false, 1'500'000},
        {"the disk taken out and put back in", true, 3'000'000},
    };
    for (const case_ &k : cases) {
        for (CLOCK step : {1u, 7u, 100u, 5000u, 0u}) {
            SCOPED_TRACE(std::string(k.what) + ", caught up " +
                         (step ? "every " + std::to_string(step) + " cycles" : std::string("in irregular slices")));
            const std::vector<wait_state> ran = run(1, step, k.swap, k.end);
            const std::vector<std::uint8_t> ran_bus = bus_seen;
            const std::vector<wait_state> quick = run(0, step, k.swap, k.end);
            ASSERT_EQ(ran_bus.size(), bus_seen.size());
            std::size_t changes = 0;
            for (std::size_t i = 0; i < ran_bus.size(); ++i) {
                ASSERT_EQ(ran_bus[i], bus_seen[i]) << "the bus at the computer's read " << i;
                changes += i && ran_bus[i] != ran_bus[i - 1];
            }
            if (step < 5000) {
                EXPECT_GT(changes, 40u) << "the drive turns CLK over after each wait for SYNC";
            }
            ASSERT_EQ(ran.size(), quick.size());
            ASSERT_FALSE(ran.empty());
            // The waits the comparison guards happened: rounds were read, real disk bytes in each page, interrupts.
            const std::vector<std::uint8_t> &ram = ran.back().cpu.ram;
            // Each round ends with a wait only the timer interrupt ends.
            EXPECT_GT(ram[0x601], 10) << "rounds of reading";
            EXPECT_GT(ram[0x602], 10) << "waits for SYNC that SYNC ended";
            EXPECT_GT(ram[0x603], 10) << "waits for SYNC that the timeout ended";
            if (k.swap) {
                const std::size_t put_in = DISK_IN / CHECK_EVERY - 1;
                ASSERT_LT(put_in, ran.size());
                EXPECT_EQ(ran[DISK_OUT / CHECK_EVERY + 20].cpu.ram[0x601], ran[put_in].cpu.ram[0x601])
                    << "no rounds without the disk";
                EXPECT_GT(ram[0x601], ran[put_in].cpu.ram[0x601] + 10) << "rounds again with the disk back";
            }
            for (unsigned page : {3u, 4u, 5u}) {
                EXPECT_TRUE(holds_disk_bytes(ram, page)) << "page $0" << page << "00 holds bytes from the disk";
            }
            for (std::size_t i = 0; i < ran.size(); ++i) {
                ASSERT_EQ(ran[i], quick[i]) << "checkpoint " << i << " at computer clock " << (i + 1) * CHECK_EVERY
                                              << "\nno shortcut: " << describe(ran[i])
                                              << "\nshortcuts:   " << describe(quick[i]) << "\n"
                                              << first_byte_apart(ran[i], quick[i]);
            }
        }
    }
}

} // namespace
} // namespace ktr
