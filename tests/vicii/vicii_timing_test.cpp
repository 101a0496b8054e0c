// Tests of the VIC-II's timing and memory side: geometry per standard and border mode, the line alarm and
// frame end, cycles stolen by bad lines and sprite fetch groups (with the processor's write cycles), bad
// lines started by $D011, raster compare interrupts, register reads, the light pen and the bus value.
#include <gtest/gtest.h>

#include "core/resources.h"
#include "tests/vicii/vicii_harness.h"

namespace ktr {
namespace {

using test::vic_clock_of;
using test::vic_fake_machine;
using test::vic_run_to;
using test::vic_store;
using test::vic_store_at;

class ViciiTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::vic_harness_reset();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        // Back to PAL with normal borders for the next test.
        resource_assign_int("VICIIBorderMode", 0);
        resource_assign_int("MachineVideoStandard", -1);
    }

    // The cycles the chip takes when its alarms run at clock t (the processor arrives `late` cycles after
    // the alarm's time, with `opcode` the instruction it just finished).
    static int stolen_at(CLOCK t, CLOCK late = 0, unsigned opcode = 0xEA)
    {
        vic_run_to(t - 1);
        maincpu_clock = t + late;
        last_opcode_word = opcode;
        const CLOCK before = maincpu_clock;
        alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
        return static_cast<int>(maincpu_clock - before);
    }
};

TEST_F(ViciiTiming, GeometryPerStandardAndBorderMode)
{
    struct row {
        int standard;
        int border;
        unsigned width;
        unsigned height;
        unsigned lines;
        unsigned cycles;
    };
    const row rows[] = {
        {-1, 0, 384, 272, 312, 63}, {-1, 1, 404, 293, 312, 63}, {-1, 2, 504, 312, 312, 63},
        {-2, 0, 384, 227, 263, 65}, {-2, 1, 420, 242, 263, 65}, {-2, 2, 520, 263, 263, 65},
        {-3, 0, 384, 227, 262, 64}, {-3, 2, 512, 262, 262, 64},
    };
    for (const row &r : rows) {
        ASSERT_EQ(resource_assign_int("MachineVideoStandard", r.standard), 0);
        ASSERT_EQ(resource_assign_int("VICIIBorderMode", r.border), 0);
        const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
        EXPECT_EQ(pb.canvas_width, r.width) << r.standard << "/" << r.border;
        EXPECT_EQ(pb.canvas_height, r.height) << r.standard << "/" << r.border;
        EXPECT_EQ(vicii.lines_per_frame, r.lines);
        EXPECT_EQ(vicii.cycles_per_line, r.cycles);
        // The frame buffer line is the whole raster line: 8 pixels per cycle.
        EXPECT_EQ(raster_frame_width(&vicii.raster), static_cast<int>(8 * r.cycles));
    }
}

TEST_F(ViciiTiming, BorderOptionKeepsTheStandard)
{
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
    EXPECT_EQ(vicii_border_mode_option("full", nullptr), 0);
    EXPECT_EQ(vic_fake_machine::video_standard, -2);
    EXPECT_EQ(vicii.left_border_width + 320 + vicii.right_border_width, 56 + 320 + 44);
    EXPECT_EQ(vicii.last_displayed_line - vicii.first_displayed_line + 1, 242u);
}

TEST_F(ViciiTiming, FrameEndsWhenLineZeroBeginsAndWrapsForNtscFullBorders)
{
    vic_run_to(vic_clock_of(1, 0, 0) - 1);
    EXPECT_EQ(vic_fake_machine::frames, 0);
    vic_run_to(vic_clock_of(1, 0, 0));
    EXPECT_EQ(vic_fake_machine::frames, 1);

    ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 1), 0);
    test::vic_harness_reset();
    // Lines 0-8 of the next frame are the bottom of the picture: the frame ends when line 9 begins.
    vic_run_to(vic_clock_of(1, 0, 0));
    EXPECT_EQ(vic_fake_machine::frames, 1);
    vic_run_to(vic_clock_of(1, 9, 0) - 1);
    EXPECT_EQ(vic_fake_machine::frames, 1);
    vic_run_to(vic_clock_of(1, 9, 0));
    EXPECT_EQ(vic_fake_machine::frames, 2);
}

TEST_F(ViciiTiming, BadLineStealsFortyThreeCyclesLessTheWritesStillDue)
{
    test::vic_text_screen(14, 6);
    // Row 0 of the text starts with the bad line 51 (vertical scroll 3).
    EXPECT_EQ(stolen_at(vic_clock_of(1, 51, 11)), 43);
    EXPECT_EQ(vicii.bad_line, 1);
    EXPECT_EQ(stolen_at(vic_clock_of(1, 52, 11)), 0);
    // An INC ending two cycles after the fetch: both of its writes still complete.
    EXPECT_EQ(stolen_at(vic_clock_of(1, 59, 11), 2, 0xEE), 41);
    // A store: one write.
    EXPECT_EQ(stolen_at(vic_clock_of(1, 67, 11), 1, 0x8D), 42);
    // A load that ran past the fetch gives no write overlap.
    EXPECT_EQ(stolen_at(vic_clock_of(1, 75, 11), 2, 0xAD), 43);
    // BRK writes in cycles 2-4 of its 7: ending 4 cycles late, two of its writes lie at or after the fetch.
    EXPECT_EQ(stolen_at(vic_clock_of(1, 83, 11), 4, 0x00), 41);
    // No bad lines while the display is switched off at line 48.
    vic_store_at(2, 40, 20, 0xD011, 0x0B);
    EXPECT_EQ(stolen_at(vic_clock_of(2, 51, 11)), 0);
}

TEST_F(ViciiTiming, BadLineFromD011)
{
    test::vic_text_screen(14, 6);
    for (int i = 0; i < 1000; ++i) {
        vic_fake_machine::ram[0x0400 + i] = static_cast<std::uint8_t>(i);
        vic_fake_machine::color_ram[i] = static_cast<std::uint8_t>(i & 15);
    }
    // Line 52 (display state, not bad with scroll 3) becomes bad at cycle 20: columns 6-39, the first three
    // $FF, 34 cycles.
    vic_run_to(vic_clock_of(1, 52, 20) - 1);
    maincpu_clock = vic_clock_of(1, 52, 20);
    vicii_register_write(0xD011, 0x1C);
    EXPECT_EQ(maincpu_clock - vic_clock_of(1, 52, 20), 34u);
    EXPECT_EQ(vicii.matrix_buffer[6], 0xFF);
    EXPECT_EQ(vicii.matrix_buffer[8], 0xFF);
    EXPECT_EQ(vicii.matrix_buffer[9], static_cast<std::uint8_t>(vicii.vc_base + 9));
    EXPECT_EQ(vicii.matrix_buffer[39], static_cast<std::uint8_t>(vicii.vc_base + 39));
    EXPECT_EQ(vicii.color_buffer[39], (vicii.vc_base + 39) & 15);

    // At cycle 11 the whole fetch happens with no $FF byte, 43 cycles; the fetch alarm adds nothing.
    vic_run_to(vic_clock_of(1, 61, 11) - 1);
    maincpu_clock = vic_clock_of(1, 61, 11);
    vicii_register_write(0xD011, 0x1D);
    EXPECT_EQ(maincpu_clock - vic_clock_of(1, 61, 11), 43u);
    EXPECT_EQ(vicii.matrix_buffer[0], static_cast<std::uint8_t>(vicii.vc_base));
    const CLOCK after = maincpu_clock;
    alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    EXPECT_EQ(maincpu_clock, after);

    // At cycle 56: display state without a fetch; at cycle 58 only from the next line.
    vic_run_to(vic_clock_of(1, 70, 56) - 1);
    maincpu_clock = vic_clock_of(1, 70, 56);
    vicii_register_write(0xD011, 0x1E);
    EXPECT_EQ(maincpu_clock, vic_clock_of(1, 70, 56));
    EXPECT_EQ(vicii.bad_line, 1);
    EXPECT_EQ(vicii.display_forced, 0);
    vic_run_to(vic_clock_of(1, 79, 58) - 1);
    maincpu_clock = vic_clock_of(1, 79, 58);
    vicii_register_write(0xD011, 0x1F);
    EXPECT_EQ(vicii.display_forced, 1);
}

TEST_F(ViciiTiming, SpriteFetchGroupsFollowTheTable)
{
    struct row {
        int mask;
        std::vector<vicii_sprite_fetch> groups;
    };
    const row rows[] = {
        {0x00, {}},
        {0x01, {{0, 5, 0, 0}}},
        {0x03, {{0, 7, 0, 1}}},
        {0x55, {{0, 17, 0, 6}}},
        {0x81, {{0, 5, 0, 0}, {14, 5, 7, 7}}},
        {0x49, {{0, 5, 0, 0}, {6, 5, 3, 3}, {12, 5, 6, 6}}},
        {0x2D, {{0, 15, 0, 5}}},
        {0x09, {{0, 5, 0, 0}, {6, 5, 3, 3}}},
        {0x92, {{2, 5, 1, 1}, {8, 5, 4, 4}, {14, 5, 7, 7}}},
        {0xFF, {{0, 19, 0, 7}}},
    };
    for (const row &r : rows) {
        const vicii_sprite_fetch *g = vicii_sprite_fetch_group(r.mask);
        size_t i = 0;
        for (; g[i].cycle >= 0; ++i) {
            ASSERT_LT(i, r.groups.size()) << std::hex << r.mask;
            EXPECT_EQ(g[i].cycle, r.groups[i].cycle) << std::hex << r.mask;
            EXPECT_EQ(g[i].steal, r.groups[i].steal) << std::hex << r.mask;
            EXPECT_EQ(g[i].first, r.groups[i].first) << std::hex << r.mask;
            EXPECT_EQ(g[i].last, r.groups[i].last) << std::hex << r.mask;
        }
        EXPECT_EQ(i, r.groups.size()) << std::hex << r.mask;
    }
}

TEST_F(ViciiTiming, SpriteDmaStealsPerFetchGroup)
{
    test::vic_text_screen(14, 6);
    struct row {
        int mask;
        std::vector<std::pair<int, int>> steals;  // cycle after the DMA check's line start, cycles
    };
    const row rows[] = {
        {0x01, {{54, 5}}},
        {0x55, {{54, 17}}},
        {0x81, {{54, 5}, {68, 5}}},
        {0xFF, {{54, 19}}},
    };
    unsigned frame = 1;
    for (const row &r : rows) {
        for (int n = 0; n < 8; ++n) {
            vic_store(static_cast<std::uint16_t>(0xD001 + 2 * n), 100);
        }
        vic_store(0xD015, static_cast<std::uint8_t>(r.mask));
        // Line 100 is no bad line (scroll 3): only the sprites take cycles.
        for (const auto &[cycle, count] : r.steals) {
            EXPECT_EQ(stolen_at(vic_clock_of(frame, 100, static_cast<unsigned>(cycle))), count)
                << std::hex << r.mask << " at " << std::dec << cycle;
        }
        // The next line fetches again (DMA keeps running for 21 lines).
        EXPECT_EQ(stolen_at(vic_clock_of(frame, 101, 54)), r.steals[0].second);
        vic_store(0xD015, 0);
        frame += 1;
        vic_run_to(vic_clock_of(frame, 0, 0));
    }
}

// The fetch alarm passes over DMA checks while no sprite can start: a write to a register the check reads
// wakes it in time, on the lines where a check follows a check (the top and bottom borders) as on the
// lines with a matrix fetch between them, and a store remembered for the checks does too.
TEST_F(ViciiTiming, SpriteDmaStartsWhereTheRegistersSayAfterChecksWerePassedOver)
{
    test::vic_text_screen(14, 6);
    struct row {
        const char *what;
        unsigned write_line;
        unsigned write_cycle;
        std::uint16_t addr;
        std::uint8_t value;
        unsigned start_line;  // the first line whose check starts sprite 0 or 1
    };
    const row rows[] = {
        {"Y moved earlier in the top border", 5, 30, 0xD001, 20, 20},
        {"Y moved to the very next line", 19, 60, 0xD001, 20, 20},
        {"Y moved to this line before its check", 20, 40, 0xD001, 20, 20},
        {"sprite 1 enabled in the top border", 5, 30, 0xD015, 0x03, 20},
        {"Y moved into the display", 90, 20, 0xD001, 90, 90},
        {"sprite 1 enabled on its line before the check", 90, 20, 0xD015, 0x03, 90},
        {"Y moved earlier in the bottom border", 260, 10, 0xD001, 270 & 0xFF, 270},
        {"Y expansion changes nothing", 5, 30, 0xD017, 0x01, 200},
    };
    unsigned frame = 1;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Sprite 0 far down, sprite 1 (off) on the line the row wants.
        vic_store(0xD001, 200);
        vic_store(0xD003, static_cast<std::uint8_t>(r.start_line & 0xFF));
        vic_store(0xD017, 0);
        vic_store(0xD015, 0x01);
        vic_run_to(vic_clock_of(frame, 2, 0));
        vic_store_at(frame, r.write_line, r.write_cycle, r.addr, r.value);
        // Sprite 1 fetches two cycles after sprite 0's slot.
        const unsigned slot = r.addr == 0xD015 ? 56 : 54;
        if (r.start_line > r.write_line + 1) {
            EXPECT_EQ(stolen_at(vic_clock_of(frame, r.start_line - 1, slot)), 0);
        }
        EXPECT_EQ(stolen_at(vic_clock_of(frame, r.start_line, slot)), 5);
        vic_store(0xD015, 0);
        frame += 1;
        vic_run_to(vic_clock_of(frame, 0, 0));
    }
}

// The fetch alarm sleeps over the matrix-fetch tests of lines that cannot be bad with $D011 as it stands:
// a $D011 write that makes one bad wakes it for that line's fetch at cycle 11, with no sprite, while a
// sprite takes DMA and while a sprite fetch group is still to come.
TEST_F(ViciiTiming, BadLineMadeByD011WhereTheFetchAlarmSleeps)
{
    test::vic_text_screen(14, 6);
    struct row {
        const char *what;
        std::uint8_t sprites;  // enabled, all at Y 100
        std::uint8_t ctrl_before;
        unsigned write_line;
        unsigned write_cycle;
        std::uint8_t ctrl;
        unsigned quiet_line;  // 0: none; else a line whose cycle 11 takes nothing
        unsigned bad_line;
        int stolen;  // from cycle 11 of the bad line: its fetch, and the sprite DMA the processor runs into
    };
    const row rows[] = {
        {"scroll moved onto this line before its test", 0, 0x1B, 54, 5, 0x1E, 0, 54, 43},
        {"scroll moved onto the next line late in a line", 0, 0x1B, 53, 60, 0x1E, 0, 54, 43},
        {"scroll moved onto a later line", 0, 0x1B, 52, 30, 0x1F, 54, 55, 43},
        {"scroll moved past the next bad line", 0, 0x1B, 56, 30, 0x1C, 59, 60, 43},
        {"display switched on at the first line that can be bad", 0, 0x0B, 48, 20, 0x1B, 0, 51, 43},
        {"scroll moved onto the next line during sprite DMA", 0x01, 0x1B, 101, 60, 0x1E, 0, 102, 48},
        {"scroll moved with a sprite fetch group still to come", 0x81, 0x1B, 101, 62, 0x1E, 0, 102, 48},
        {"scroll moved onto a line two below during sprite DMA", 0x01, 0x1B, 101, 60, 0x1F, 102, 103, 48},
    };
    unsigned frame = 1;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int n = 0; n < 8; ++n) {
            vic_store(static_cast<std::uint16_t>(0xD001 + 2 * n), 100);
        }
        vic_store(0xD015, r.sprites);
        vic_store_at(frame, 2, 0, 0xD011, r.ctrl_before);
        vic_store_at(frame, r.write_line, r.write_cycle, 0xD011, r.ctrl);
        if (r.quiet_line != 0) {
            EXPECT_EQ(stolen_at(vic_clock_of(frame, r.quiet_line, 11)), 0);
        }
        EXPECT_EQ(stolen_at(vic_clock_of(frame, r.bad_line, 11)), r.stolen);
        EXPECT_EQ(vicii.bad_line, 1);
        vic_store(0xD015, 0);
        vic_store(0xD011, 0x1B);
        frame += 1;
        vic_run_to(vic_clock_of(frame, 0, 0));
    }
}

// With no sprite enabled the fetch alarm sleeps from one line that can be bad to the next: enabling the
// first sprite wakes it for the DMA check of the line the write lies in, or of the next line after the
// check's cycle.
TEST_F(ViciiTiming, FirstSpriteEnabledWhereTheFetchAlarmSleeps)
{
    test::vic_text_screen(14, 6);
    struct row {
        const char *what;
        unsigned write_line;
        unsigned write_cycle;
        unsigned y;
        unsigned start_line;
    };
    const row rows[] = {
        {"in a display line before its matrix-fetch test", 54, 5, 54, 54},
        {"in a display line before its check", 54, 30, 54, 54},
        {"in a display line after its check", 54, 60, 55, 55},
        {"on a bad line before its fetch", 59, 5, 60, 60},
        {"in the top border", 5, 30, 5, 5},
        {"in the bottom border", 270, 30, 271 & 0xFF, 271},
    };
    unsigned frame = 1;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        vic_store(0xD001, static_cast<std::uint8_t>(r.y));
        vic_run_to(vic_clock_of(frame, 2, 0));
        vic_store_at(frame, r.write_line, r.write_cycle, 0xD015, 0x01);
        if (r.start_line > r.write_line) {
            EXPECT_EQ(stolen_at(vic_clock_of(frame, r.start_line - 1, 54)), 0);
        }
        EXPECT_EQ(stolen_at(vic_clock_of(frame, r.start_line, 54)), 5);
        vic_store(0xD015, 0);
        frame += 1;
        vic_run_to(vic_clock_of(frame, 0, 0));
    }
}

// A store to $3FFF of the bank while a sprite is enabled is remembered for the next DMA check's line and
// forgotten one check later, also where the fetch alarm had been passing over the checks.
TEST_F(ViciiTiming, StoreTheChecksRememberIsPassedOnByTheNextChecks)
{
    test::vic_text_screen(14, 6);
    vic_store(0xD001, 200);
    vic_store(0xD015, 0x01);
    for (const unsigned line : {5u, 100u, 270u}) {
        SCOPED_TRACE(line);
        vic_run_to(vic_clock_of(1, line, 29));
        maincpu_clock = vic_clock_of(1, line, 30);
        vicii_ram_store_watched_idle(0x3FFF, 0x5A);
        vic_run_to(vic_clock_of(1, line, 60));
        EXPECT_EQ(vicii.store_history_count, 0);
        ASSERT_EQ(vicii.previous_store_history_count, 1);
        EXPECT_EQ(vicii.previous_store_history[0].value, 0x5A);
        vic_run_to(vic_clock_of(1, line + 1, 60));
        EXPECT_EQ(vicii.previous_store_history_count, 0);
    }
}

// The machine's reset mid-frame: $D011 becomes 0, so the display is off (no bad lines until the Kernal
// switches it on), and the line-0 compare that the reset arms at clock 1 is the time the chip keeps, so
// that the next frame's compare and a snapshot's re-armed alarm agree with it.
TEST_F(ViciiTiming, ResetSwitchesTheDisplayOffAndKeepsTheCompareTime)
{
    test::vic_text_screen(14, 6);
    vic_run_to(vic_clock_of(0, 100, 5));
    maincpu_clock = 0;
    vicii_reset_chip();
    EXPECT_EQ(vicii.raster.display_blanked, 1);
    EXPECT_EQ(vicii.raster_irq_clock, 1u);
    vic_run_to(1);
    EXPECT_EQ(vicii_register_read(0xD019) & 1, 1);
    EXPECT_EQ(vicii.raster_irq_clock, vic_clock_of(1, 0, 1));
    for (unsigned line = 48; line < 56; ++line) {
        EXPECT_EQ(stolen_at(vic_clock_of(0, line, 11)), 0) << "line " << line;
    }
}

TEST_F(ViciiTiming, RasterCompareRaisesTheLineAtItsCycle)
{
    test::vic_text_screen(14, 6);
    vic_run_to(vic_clock_of(1, 20, 0));
    vic_store(0xD019, 0x0F);  // the line-0 compare of the reset has set its flag
    vic_store(0xD01A, 0x01);
    vic_store(0xD012, 100);
    vic_run_to(vic_clock_of(1, 100, 0) - 1);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    vic_run_to(vic_clock_of(1, 100, 0));
    EXPECT_EQ(maincpu_interrupts->nirq, 1);
    EXPECT_EQ(maincpu_interrupts->irq_clk, vic_clock_of(1, 100, 0));
    EXPECT_EQ(vicii_register_read(0xD019), 0xF1);
    vic_store(0xD019, 0x01);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    EXPECT_EQ(vicii_register_read(0xD019), 0x70);

    // Line 0 compares one cycle late.
    vic_store(0xD012, 0);
    vic_run_to(vic_clock_of(2, 0, 0));
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    vic_run_to(vic_clock_of(2, 0, 1));
    EXPECT_EQ(maincpu_interrupts->irq_clk, vic_clock_of(2, 0, 1));
    vic_store(0xD019, 0x0F);

    // The line the beam is on raises the interrupt at once; a passed line waits for the next frame.
    vic_run_to(vic_clock_of(2, 150, 30));
    vic_store(0xD012, 150);
    EXPECT_EQ(maincpu_interrupts->nirq, 1);
    EXPECT_EQ(maincpu_interrupts->irq_clk, vic_clock_of(2, 150, 30));
    vic_store(0xD019, 0x0F);
    vic_store(0xD012, 149);
    vic_run_to(vic_clock_of(3, 149, 0) - 1);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    vic_run_to(vic_clock_of(3, 149, 0));
    EXPECT_EQ(maincpu_interrupts->nirq, 1);
    vic_store(0xD019, 0x0F);

    // 312 and above never match on PAL.
    vic_store(0xD011, 0x9B);
    vic_store(0xD012, 0x38);
    vic_run_to(vic_clock_of(5, 0, 0));
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    EXPECT_EQ(vicii_register_read(0xD019) & 1, 0);
}

TEST_F(ViciiTiming, MaskedFlagsStayInD019WithoutTheLine)
{
    vic_store(0xD012, 10);
    vic_run_to(vic_clock_of(1, 10, 5));
    EXPECT_EQ(vicii_register_read(0xD019), 0x71);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    // Enabling the mask raises the line for the flag already set.
    vic_store(0xD01A, 0x01);
    EXPECT_EQ(maincpu_interrupts->nirq, 1);
    EXPECT_EQ(vicii_register_read(0xD019), 0xF1);
}

TEST_F(ViciiTiming, ReadMasksAndTheLineCounter)
{
    vic_run_to(vic_clock_of(1, 0, 0));
    // At cycle 0 of line 0 the counter still shows the frame's last line.
    EXPECT_EQ(vicii_register_read(0xD012), 0x37);
    EXPECT_EQ(vicii_register_read(0xD011) & 0x80, 0x80);
    vic_run_to(vic_clock_of(1, 0, 1));
    EXPECT_EQ(vicii_register_read(0xD012), 0x00);
    EXPECT_EQ(vicii_register_read(0xD011) & 0x80, 0x00);
    vic_run_to(vic_clock_of(1, 300, 1));
    EXPECT_EQ(vicii_register_read(0xD012), 300 & 0xFF);
    EXPECT_EQ(vicii_register_read(0xD011) & 0x80, 0x80);

    struct row {
        std::uint16_t addr;
        std::uint8_t stored;
        std::uint8_t read;
    };
    const row rows[] = {
        {0xD016, 0x00, 0xC0}, {0xD018, 0x00, 0x01}, {0xD01A, 0x00, 0xF0}, {0xD020, 0x05, 0xF5},
        {0xD02E, 0x0F, 0xFF}, {0xD02F, 0x00, 0xFF}, {0xD030, 0x01, 0xFF}, {0xD03F, 0x12, 0xFF},
        {0xD015, 0xA5, 0xA5}, {0xD040 + 0x15, 0x5A, 0x5A},
    };
    for (const row &r : rows) {
        vic_store(r.addr, r.stored);
        EXPECT_EQ(vicii_register_read(r.addr), r.read) << std::hex << r.addr;
        EXPECT_EQ(vicii_register_peek(r.addr), r.read) << std::hex << r.addr;
    }
    EXPECT_EQ(vicii.fast_mode, 0);
}

TEST_F(ViciiTiming, LightPenLatchesOncePerFrame)
{
    vic_run_to(vic_clock_of(1, 100, 13));
    vicii_latch_pen_position(maincpu_clock);
    EXPECT_EQ(vicii_register_read(0xD013), 2);
    EXPECT_EQ(vicii_register_read(0xD014), 100);
    EXPECT_EQ(vicii.irq_flags & VICII_IRQ_LIGHTPEN, VICII_IRQ_LIGHTPEN);
    vicii_latch_pen_position(vic_clock_of(1, 120, 20));
    EXPECT_EQ(vicii_register_read(0xD014), 100);
    vic_run_to(vic_clock_of(2, 50, 0));
    vicii_latch_pen_position(maincpu_clock);
    EXPECT_EQ(vicii_register_read(0xD013), (504 - 104) / 2 + 2);
    EXPECT_EQ(vicii_register_read(0xD014), 50);
}

TEST_F(ViciiTiming, BusValueOfTheFirstPhase)
{
    vic_fake_machine::ram[0x3FFD] = 0x5C;
    vic_fake_machine::ram[0x3FFF] = 0xA7;
    vic_fake_machine::ram[0x07F8 + 3] = 0x31;
    vic_store(0xD018, 0x14);
    vic_run_to(vic_clock_of(1, 0, 12));
    // DRAM refresh 2 of line 0 reads $3F00 + (NOT 2 AND $FF).
    EXPECT_EQ(vicii_bus_value_now(), 0x5C);
    vic_run_to(vic_clock_of(1, 1, 0));
    EXPECT_EQ(vicii_bus_value_now(), 0x31);  // sprite 3's pointer
    vic_run_to(vic_clock_of(1, 1, 1));
    EXPECT_EQ(vicii_bus_value_now(), 0xA7);
    // Display off: idle graphics reads $3FFF.
    vic_run_to(vic_clock_of(1, 1, 30));
    EXPECT_EQ(vicii_phi1_bus_value(), 0xA7);

    ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
    test::vic_harness_reset();
    vic_run_to(vic_clock_of(1, 10, 63));
    EXPECT_EQ(vicii_bus_value_now(), 0x40);
}

TEST_F(ViciiTiming, WatchedStoreInTheFetchCycleIsSeenByTheFetch)
{
    test::vic_text_screen(14, 6);
    vic_run_to(vic_clock_of(1, 59, 11) - 2);
    // A store whose write cycle is the fetch's cycle: the clock counts the write, so it is one later.
    maincpu_clock = vic_clock_of(1, 59, 11) + 1;
    const std::uint16_t addr = static_cast<std::uint16_t>(0x0400 + vicii.vc_base);
    vicii_ram_store_watched(addr, 0x42);
    EXPECT_EQ(vicii.matrix_buffer[0], 0x42);
}

// A store into the chip's bank by its write cycle against the next matrix fetch (bad line 59, cycle 11) and
// against the drawing of line 60 (at cycle 0 of line 61): before and in the fetch's cycle the fetch sees the
// new byte (after it the processor has no bus until the fetch ends); before the drawing the line shows it,
// in the drawing's cycle and after it not. With and without a read-modify-write's dummy write (one cycle
// earlier than the clock says).
TEST_F(ViciiTiming, WatchedStoreAgainstTheFetchAndDrawClocks)
{
    struct row {
        bool against_fetch;
        int write_cycle;  // relative to the fetch's or the drawing's clock
        bool seen;
    };
    const row rows[] = {
        {true, -3, true}, {true, -1, true}, {true, 0, true},
        {false, -9, true}, {false, -1, true}, {false, 0, false}, {false, 1, false},
    };
    for (const int rmw : {0, 1}) {
        for (const row &r : rows) {
            SCOPED_TRACE(testing::Message() << (r.against_fetch ? "fetch" : "draw") << " " << r.write_cycle
                                            << " rmw " << rmw);
            test::vic_harness_reset();
            test::vic_text_screen(14, 6);
            // Characters from RAM at $2000: line 60 shows row 1 of the second text row (cell 40, code 0,
            // colour 1), empty until the store.
            vic_store(0xD018, 0x18);
            vic_fake_machine::color_ram[40] = 1;
            vic_run_to(vic_clock_of(1, 55, 0));
            const CLOCK target = r.against_fetch ? vic_clock_of(1, 59, 11) : vic_clock_of(1, 61, 0);
            const CLOCK write = target + static_cast<CLOCK>(r.write_cycle);
            vic_run_to(write - 1);
            // The processor's clock counts the write cycle, and the dummy write of a read-modify-write one more.
            maincpu_clock = write + 1 + static_cast<CLOCK>(rmw);
            maincpu_rmw_active = rmw;
            const std::uint16_t addr = r.against_fetch ? std::uint16_t{0x0400 + 40} : std::uint16_t{0x2001};
            vicii_ram_store_watched(addr, r.against_fetch ? 0x42 : 0xFF);
            maincpu_rmw_active = 0;
            EXPECT_EQ(vic_fake_machine::ram[addr], r.against_fetch ? 0x42 : 0xFF);
            if (r.against_fetch) {
                vic_run_to(vic_clock_of(1, 59, 60));
                EXPECT_EQ(vicii.matrix_buffer[0] == 0x42, r.seen);
            } else {
                vic_run_to(vic_clock_of(2, 0, 1));
                EXPECT_EQ(test::vic_pixel(60, 32) != 6, r.seen);
            }
        }
    }
}

}  // namespace
}  // namespace ktr
