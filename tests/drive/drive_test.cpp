// The drive's parts on their own: disk rotation and SYNC, the mechanics VIA's stepper and mode bits, the
// serial-port VIA's lines and jumpers, the machine-to-drive cycle conversion, and the idle patch of the ROM copy.
#include "drive/drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chips/via.h"
#include "core/maincpu.h"
#include "drive/drivecpu.h"
#include "drive/driveimage.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "drive/rotation.h"
#include "media/gcr.h"

namespace {

using namespace ktr;

// Runs drive 0's disk, VIAs and memory map without its processor: a test sets fields or VIA
// registers, moves the drive clock with advance and then calls the routine that brings the disk or
// the report up to that clock. The contexts are global and allocated once for the suite, while
// SetUp puts the head, track, lines and rotation back before each test, and inside loops that need
// a fresh start. What SetUp does not reset, such as the clock rate or the bus configuration, a
// test that changes it has to put back itself.
class Drive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_alloc_contexts();
        drivecpu_timing_init_all();
        for (drive_context *ctx : drive_contexts) {
            // A repeated run keeps the contexts, and their disks with them.
            if (!ctx->record.gcr) {
                ctx->record.gcr = gcr_track_image_new();
            }
            drive_set_layout_single_sided(&ctx->record);
        }
    }
    void SetUp() override
    {
        ctx = drive_contexts[0];
        rec = &ctx->record;
        rec->type = DRIVE_TYPE_1541;
        drivemem_build_tables(ctx);
        drive_clocks[0] = 1000;
        rec->track_size = 0;
        drive_set_half_track(36, rec);
        // $55 never has two ones side by side, so the default track holds no SYNC and bytes arrive
        // steadily.
        std::memset(rec->gcr->data, 0x55, sizeof rec->gcr->data);
        rec->head_position = 0;
        rec->read_mode = 0x20;
        rec->mechanics_bits = 6;
        rec->attach_clock = rec->detach_clock = rec->reattach_clock = 0;
        rec->byte_ready_line = rec->byte_ready_overflow = 0;
        gcr_rotation_reset(0, 0);
        gcr_rotation_init(rec);
        iecbus_reset_lines();
    }
    void advance(CLOCK cycles) { drive_clocks[0] += cycles; }

    drive_context *ctx = nullptr;
    drive_record *rec = nullptr;
};

TEST_F(Drive, ZoneThreeLatchesTheNextByteAfterTwentySevenCycles)
{
    // Zone 3 brings about 0.307692 bits a cycle: 26 cycles give 7.99999, still 7 whole bits, and
    // the 27th completes the eighth.
    gcr_select_speed_zone(3, 0);
    rec->track_data[1] = 0xA5;
    advance(26);
    gcr_rotate(rec);
    EXPECT_EQ(rec->head_position, 0u) << "26 cycles bring 7 bits";
    EXPECT_EQ(rec->byte_ready_overflow, 0);
    advance(1);
    gcr_rotate(rec);
    EXPECT_EQ(rec->head_position, 1u);
    // The latch holds the byte at the new head position, index 1, not the one the head stood on at
    // the start.
    EXPECT_EQ(rec->read_latch, 0xA5);
    EXPECT_EQ(rec->byte_ready_overflow, 1);
}

TEST_F(Drive, HeadPositionDoesNotDependOnHowOftenTheDiskIsPolled)
{
    unsigned positions[2] = {};
    // Both steps divide 30000 exactly, so 10000 short polls and 300 long ones end on the same
    // clock. A fraction of a bit lost at each poll would show up as a lag in the first run.
    const CLOCK steps[2] = {3, 100};
    for (int i = 0; i < 2; ++i) {
        SetUp();
        gcr_select_speed_zone(2, 0);
        for (CLOCK t = 0; t < 30000; t += steps[i]) {
            advance(steps[i]);
            gcr_rotate(rec);
        }
        positions[i] = rec->head_position;
    }
    EXPECT_EQ(positions[0], positions[1]);
    // 8571 bits are 1071 whole bytes, less than a track, so no wrap enters the sum. The product is
    // about 8.6 thousand million, which needs the 64-bit constant.
    EXPECT_EQ(positions[0], 30000ull * 285714u / 1000000u / 8u) << "8571 bits in zone 2";
}

TEST_F(Drive, SyncMarksAndTheirAbsence)
{
    struct {
        std::uint8_t fill;
        std::uint8_t sync; // gcr_sync_state: 0 in a SYNC mark
        int byte_ready;
    } cases[] = {
        {0xFF, 0x00, 0}, // all ones: SYNC everywhere, no byte-ready
        {0x00, 0x80, 1}, // a track of zeros (error 21) never shows SYNC
        {0x55, 0x80, 1},
    };
    for (const auto &c : cases) {
        SetUp();
        std::memset(rec->track_data, c.fill, rec->track_size);
        // Even at the slowest rate, 4 cycles a bit, this is 100 bits: enough for the ten ones of a
        // SYNC and for several whole bytes.
        advance(400);
        gcr_rotate(rec);
        EXPECT_EQ(gcr_sync_state(rec), c.sync) << int(c.fill);
        EXPECT_EQ(rec->byte_ready_overflow, c.byte_ready) << int(c.fill);
    }
}

// A wait for SYNC whose passes run at once must end where running them one by one would: the same number of passes
// before the one that sees SYNC, and the same rotation, head, latch and byte-ready lines. Tracks of bytes rich in runs
// of ones (SYNC starting and ending at every bit), both waits' pass shapes, every zone, random starting phases.
TEST_F(Drive, AWaitForSyncRunAtOnceEndsWhereItsPassesWould)
{
    struct disk_state {
        gcr_rotation_copy rotation{};
        std::uint32_t head = 0;
        unsigned latch = 0;
        int line = 0, overflow = 0;
        CLOCK clock = 0;
        // The clock is kept for put but not compared. The one-by-one loop leaves it at the last
        // read, not at the end of a pass: after three passes of 7 cycles read at 3, it stands at
        // start + 17, not start + 21.
        bool operator==(const disk_state &o) const
        {
            return std::memcmp(&rotation, &o.rotation, sizeof rotation) == 0 && head == o.head && latch == o.latch &&
                   line == o.line && overflow == o.overflow;
        }
    };
    const auto take = [&] {
        disk_state d;
        gcr_rotation_take(0, &d.rotation);
        d.head = rec->head_position;
        d.latch = rec->read_latch;
        d.line = rec->byte_ready_line;
        d.overflow = rec->byte_ready_overflow;
        d.clock = drive_clocks[0];
        return d;
    };
    // Restores all that take records. The track bytes are not part of it, as the disk stays in
    // read mode and both runs read the same track.
    const auto put = [&](const disk_state &d) {
        gcr_rotation_put(0, d.rotation);
        rec->head_position = d.head;
        rec->read_latch = d.latch;
        rec->byte_ready_line = d.line;
        rec->byte_ready_overflow = d.overflow;
        drive_clocks[0] = d.clock;
    };
    // Period, read offset, rotate offsets and how many of these count. In the second shape, pass 2
    // starts at start + 26, rotates at 26 and 32 and reads at 35.
    const gcr_sync_poll polls[] = {{7, 3, {0, 0}, 1}, {13, 9, {0, 6}, 2}};
    // Runs sit at the ends of many bytes so that neighbours join them: $1F then $F8 gives exactly
    // ten ones. $FF is listed twice to make long runs likelier.
    const std::uint8_t bytes[] = {0xFF, 0xFF, 0xFE, 0x7F, 0xFC, 0x3F, 0xF8, 0x1F, 0xF0, 0x0F, 0xE0,
                                  0x07, 0xC0, 0x03, 0x80, 0x01, 0x55, 0x52, 0xBF, 0xFD, 0xEF, 0x00};
    // The fixed seed makes the trials repeat, so a trial number in a failure message leads back to
    // the same case.
    std::uint32_t lcg = 99;
    const auto next = [&](std::uint32_t n) {
        lcg = lcg * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after very few
        // steps.
        return (lcg >> 16) % n;
    };
    unsigned found = 0, ran = 0;
    for (int trial = 0; trial < 600; ++trial) {
        SetUp();
        const int zone = static_cast<int>(next(4));
        const gcr_sync_poll &poll = polls[next(2)];
        gcr_select_speed_zone(zone, 0);
        for (std::uint32_t i = 0; i < rec->track_size; ++i) {
            rec->track_data[i] = bytes[next(sizeof bytes)];
        }
        // One to six uneven turns leave the bit counter and shift register at an arbitrary phase.
        for (int k = static_cast<int>(next(6)); k >= 0; --k) {
            advance(1 + next(40));
            gcr_rotate(rec);
        }
        // Up to 12 cycles stay unrotated, so the wait may begin with time the disk has yet to
        // catch up on.
        advance(next(13));
        const disk_state start = take();
        const auto most = 1 + next(300);
        // One pass at a time, as the drive's instructions bring the disk up and read the port.
        unsigned passes = 0;
        for (; passes < most; ++passes) {
            const disk_state before = take();
            const CLOCK c = start.clock + passes * poll.period;
            for (unsigned i = 0; i < poll.rotates; ++i) {
                drive_clocks[0] = c + poll.rotate[i];
                gcr_rotate(rec);
                // Cleared after the rotates only. An overflow raised by the read's own rotation
                // lasts into the next pass, or into the final state if this was the last one.
                rec->byte_ready_overflow = 0;
            }
            drive_clocks[0] = c + poll.read;
            gcr_rotate(rec);
            const bool sync = gcr_sync_state(rec) == 0;
            rec->byte_ready_line = 0;
            // The pass that sees SYNC is neither counted nor kept: its rotation is undone, so the
            // state is the one before that pass.
            if (sync) {
                put(before);
                break;
            }
        }
        const disk_state one_by_one = take();
        put(start);
        const unsigned at_once = gcr_sync_wait_passes(rec, start.clock, poll, most);
        const disk_state after = take();
        SCOPED_TRACE("trial " + std::to_string(trial) + ", zone " + std::to_string(zone) + ", passes of " +
                     std::to_string(poll.period) + " cycles, at most " + std::to_string(most));
        ASSERT_EQ(passes, at_once);
        ASSERT_TRUE(one_by_one == after) << "head " << one_by_one.head << " / " << after.head << ", bits "
                                         << one_by_one.rotation.pending_bits << " / " << after.rotation.pending_bits;
        // A wait that runs out ends with passes equal to most, so fewer means SYNC ended it.
        found += passes < most ? 1 : 0;
        ran += passes;
    }
    // These floors keep the comparison from passing on trials that hardly run or never meet SYNC.
    EXPECT_GT(found, 100u) << "waits that SYNC ended";
    EXPECT_GT(ran, 10000u) << "passes run";
}

TEST_F(Drive, MotorOffKeepsTheHeadWhereItIs)
{
    rec->mechanics_bits = 4;
    // Half a turn at 300 rpm and 1 MHz, so a turning disk could not have come back round to
    // position 0.
    advance(100000);
    gcr_read_latch_update(rec);
    EXPECT_EQ(rec->head_position, 0u);
}

TEST_F(Drive, StepperPhasesMoveTheHeadHalfTracks)
{
    via_chip_reset(ctx->via2);
    // The low two bits are the stepper phase, and the difference modulo 4 gives the step: 3 to 0
    // is +1, while 0 to 2 is two phases away and pulls neither way.
    struct {
        std::uint8_t from, to;
        int half_track_change;
    } cases[] = {
        {0x04, 0x05, +1}, {0x05, 0x04, -1}, {0x04, 0x06, 0}, {0x00, 0x01, 0} /* motor off */, {0x07, 0x04, +1},
    };
    for (const auto &c : cases) {
        via_register_write(ctx->via2, VIA_DDRB, 0xFF);
        via_register_write(ctx->via2, VIA_PRB, c.from);
        // Set after the first write, which may itself step the head, so that only the second
        // write's move is measured.
        drive_set_half_track(36, rec);
        via_register_write(ctx->via2, VIA_PRB, c.to);
        EXPECT_EQ(rec->current_half_track, 36 + c.half_track_change) << int(c.from) << "->" << int(c.to);
    }
}

TEST_F(Drive, PeripheralControlSelectsReadWriteAndByteReady)
{
    // Bits 5 to 7 set CB2 and bits 1 to 3 CA2, where 111 drives high and 110 low. $CE thus pulls
    // only CB2 low, for writing; in $0C CB2 is an input, which counts as high and selects reading.
    struct {
        std::uint8_t pcr;
        int read_mode;
        int byte_ready_enabled;
    } cases[] = {{0xEE, 0x20, 2}, {0xCE, 0, 2}, {0xCC, 0, 0}, {0x0C, 0x20, 0}};
    for (const auto &c : cases) {
        via_chip_reset(ctx->via2);
        via_register_write(ctx->via2, VIA_PCR, c.pcr);
        EXPECT_EQ(rec->read_mode, c.read_mode) << int(c.pcr);
        EXPECT_EQ(rec->mechanics_bits & 2, c.byte_ready_enabled) << int(c.pcr);
    }
}

TEST_F(Drive, SerialPortLinesFollowTheAtnAcknowledge)
{
    via_chip_reset(ctx->via1);
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, 1);
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, 8, 1);
    // Bits 1, 3 and 4 become outputs: DATA out, CLK out and the ATN acknowledge.
    via_register_write(ctx->via1, VIA_DDRB, 0x1A);
    via_register_write(ctx->via1, VIA_PRB, 0x00); // nothing pulled, acknowledge clear
    iecbus_store_cpu_byte(static_cast<std::uint8_t>(~0x08)); // the computer pulls ATN
    EXPECT_EQ(iecbus_lines()->combined & 0x80, 0x00) << "the drive answers ATN on DATA";
    EXPECT_EQ(via_register_read(ctx->via1, VIA_PRB) & 0x80, 0x80) << "ATN IN reads 1 while ATN is low";
    // DATA is pulled while ATN and the acknowledge disagree, so setting bit 4 releases it. The
    // next store keeps that bit, and CLK alone changes.
    via_register_write(ctx->via1, VIA_PRB, 0x10); // acknowledge
    EXPECT_EQ(iecbus_lines()->combined & 0x80, 0x80);
    via_register_write(ctx->via1, VIA_PRB, 0x18); // and CLK out
    EXPECT_EQ(iecbus_lines()->combined & 0x40, 0x00);

    drive_context *nine = drive_contexts[1];
    via_chip_reset(nine->via1);
    // Bits 5 and 6 carry the unit number less 8, so unit 9 reads $20. After the reset the port is
    // all inputs and shows the pins.
    EXPECT_EQ(via_register_read(nine->via1, VIA_PRB) & 0x60, 0x20) << "unit 9's jumpers";
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, 8, 0);
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, 0);
}

TEST_F(Drive, MachineCyclesBecomeDriveCyclesWithTheFractionCarried)
{
    drivecpu_set_sync_factor(985248);
    // The ratio is 66517 / 65536 drive cycles per machine cycle. 4096 x 66517 / 65536 = 4157.3125:
    // 4157 whole cycles, and 0.3125 x 65536 = 20480 to carry.
    EXPECT_EQ(ctx->cpu_data.sync_whole[4096], 4157u);
    EXPECT_EQ(ctx->cpu_data.sync_fraction_step[4096], 20480u);
    rec->clock_mhz = 2;
    drivecpu_build_sync_tables(ctx);
    EXPECT_EQ(ctx->cpu_data.sync_whole[4096], 8314u) << "a 2 MHz drive runs twice the cycles (4096 x 133034 / 65536)";
    // SetUp leaves the rate alone, and the context is shared with later tests.
    rec->clock_mhz = 1;
    drivecpu_build_sync_tables(ctx);
}

TEST_F(Drive, IdlePatchIsUndoneExactlyWhicheverWayItIsSwitched)
{
    // The pattern puts $40 at $EC9B and $3F at $EAE4, so neither patched value can pass for the
    // original.
    for (unsigned i = 0; i < DRIVE_ROM_SIZE; ++i) {
        rec->rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    std::uint8_t original[DRIVE_ROM_SIZE];
    std::memcpy(original, rec->rom, sizeof original);
    rec->idle_patch_valid = 0;
    // Covers patching twice in a row, where the second call must not save patched bytes as the
    // original, leaving the patch for either other method, and a switch between two methods that
    // do not patch.
    for (int method : {2, 2, 0, 2, 1, 0}) {
        rec->idle_method = method;
        drive_apply_idle_patch(rec);
        EXPECT_EQ(rec->rom[0xEC9B & 0x7FFF], method == 2 ? 0x00 : original[0xEC9B & 0x7FFF]) << method;
        EXPECT_EQ(rec->rom[0xEAE4 & 0x7FFF], method == 2 ? 0xEA : original[0xEAE4 & 0x7FFF]) << method;
    }
    EXPECT_EQ(0, std::memcmp(original, rec->rom, sizeof original)) << "the real ROM is back";
}

TEST_F(Drive, UnmappedPagesReadTheirHighByte)
{
    // The tables are indexed by the address's high byte, and the handler gets the full address
    // too.
    EXPECT_EQ(ctx->cpu_data.read_table[0x30](ctx, 0x3012), 0x30);
    ctx->cpu_data.store_table[0x00](ctx, 0x0012, 0x77);
    EXPECT_EQ(ctx->cpu_data.read_table[0x20](ctx, 0x2012), 0x77) << "RAM mirrors at $2000";
}

TEST_F(Drive, LedAndTrackReachTheUserInterfaceThroughItsHooks)
{
    // Static, so that the lambdas reach them without a capture. Calls for other units leave the
    // values as they were.
    static int led = -1, track = -1;
    drive_ui_hooks hooks;
    hooks.show_led = [](int unit, int per_mille, int) { led = unit == 0 ? per_mille : led; };
    hooks.show_track = [](int unit, int, int half_track) { track = unit == 0 ? half_track : track; };
    drive_set_ui_hooks(hooks);
    rec->enabled = 1;
    // No real position or brightness is -1, so the first report differs from what was last shown.
    rec->shown_half_track = -1;
    rec->shown_led_per_mille = -1;
    // The measured span starts now: 1000 lit cycles out of 1000 make 1000 per mille.
    rec->led_reported_at = rec->led_on_since = drive_clocks[0];
    rec->led_on_cycles = 0;
    rec->led_status = 1;
    advance(1000);
    drive_report_ui_status();
    EXPECT_EQ(led, 1000) << "lit the whole time";
    EXPECT_EQ(track, 36);
    rec->led_status = 0;
    advance(1000);
    drive_move_head(+2, rec);
    drive_report_ui_status();
    EXPECT_EQ(led, 0);
    EXPECT_EQ(track, 38);
    rec->enabled = 0;
    // The hooks are global, so they are taken out before another test can report through them.
    drive_set_ui_hooks(drive_ui_hooks{});
}

} // namespace
