// Tests of the VIC-II's snapshot module: its byte layout, what a read restores, the older 1.0 layout, refused versions, a
// beam position that does not match, and fields that would point the chip outside the machine's memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/snapshot.h"
#include "tests/support/test_support.h"
#include "tests/vicii/vicii_harness.h"

namespace ktr {
namespace {

using test::vic_clock_of;
using test::vic_run_to;
using test::vic_store;

constexpr long kModule = SNAPSHOT_FIRST_MODULE_OFFSET;     // the only module of the file
constexpr long kBody = kModule + SNAPSHOT_MODULE_HEADER_SIZE;

class ViciiSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::vic_harness_reset();
        ASSERT_FALSE(HasFatalFailure());
        test::vic_text_screen(14, 6);
        vic_store(0xD015, 0x05);
        vic_store(0xD001, 100);
        vic_store(0xD005, 100);
        vic_store(0xD01A, 0x01);
        vic_store(0xD012, 200);
        vic_run_to(vic_clock_of(1, 110, 30));
        saved_clock = maincpu_clock;
        path = tmp.file("vicii.zsf");
        snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(vicii_snapshot_write(f), 0);
        ASSERT_EQ(snapshot_file_close(f), 0);
        file = test::read_file_bytes(path);
    }

    int load(const std::vector<unsigned char> &bytes, CLOCK at)
    {
        const std::string p = tmp.file("load.zsf");
        std::FILE *out = std::fopen(p.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        snapshot_file *f = snapshot_file_open(p.c_str(), &major, &minor, "C64");
        EXPECT_NE(f, nullptr);
        vicii_snapshot_prepare();
        maincpu_clock = at;
        const int result = vicii_snapshot_read(f);
        snapshot_file_close(f);
        return result;
    }

    test::TempDir tmp;
    std::string path;
    std::vector<unsigned char> file;
    CLOCK saved_clock = 0;
};

TEST_F(ViciiSnapshot, ReadRestoresRegistersCountersAndTheAlarms)
{
    ASSERT_EQ(file.size(), static_cast<size_t>(kBody + 1229));
    const int vc_base = vicii.vc_base;
    const CLOCK fetch = vicii.fetch_clock;
    const CLOCK draw = vicii.draw_clock;
    const CLOCK irq = vicii.raster_irq_clock;
    const int regs_11 = vicii.regs[0x11];
    // Changes made after the snapshot are undone by reading it back at the same beam position.
    vic_store(0xD020, 2);
    vic_store(0xD015, 0x00);
    vicii.vc_base = 0;
    ASSERT_EQ(load(file, saved_clock), 0);
    EXPECT_EQ(vicii.regs[0x20], 14);
    EXPECT_EQ(vicii.regs[0x15], 0x05);
    EXPECT_EQ(vicii.raster.sprite_status->enabled_mask, 0x05);
    EXPECT_EQ(vicii.regs[0x11], regs_11);
    EXPECT_EQ(vicii.vc_base, vc_base);
    EXPECT_EQ(vicii.fetch_clock, fetch);
    EXPECT_EQ(vicii.draw_clock, draw);
    EXPECT_EQ(vicii.raster_irq_clock, irq);
    EXPECT_EQ(vicii.raster.border_color, 14);
    EXPECT_TRUE(vicii.raster.redraw_all);
    // And the chip runs on: the compare of line 200 still fires.
    vic_run_to(vic_clock_of(1, 200, 0));
    EXPECT_EQ(vicii.irq_flags & 0x81, 0x81);
}

TEST_F(ViciiSnapshot, VersionOnePointZeroUsesTheFirstPhaseForBoth)
{
    std::vector<unsigned char> old(file.begin(), file.end() - 6);
    old[kModule + 17] = 0;  // minor version
    const std::uint32_t size = SNAPSHOT_MODULE_HEADER_SIZE + 1223;
    std::memcpy(old.data() + kModule + 18, &size, 4);
    ASSERT_EQ(load(old, saved_clock), 0);
    EXPECT_EQ(vicii.ram_base_phi2, vicii.ram_base_phi1);
    EXPECT_EQ(vicii.bank_phi2, vicii.bank_phi1);
}

TEST_F(ViciiSnapshot, NewerVersionsAndAnotherBeamPositionAreRefused)
{
    for (const auto &[major, minor] : {std::pair{1, 2}, std::pair{2, 0}}) {
        std::vector<unsigned char> newer = file;
        newer[kModule + 16] = static_cast<unsigned char>(major);
        newer[kModule + 17] = static_cast<unsigned char>(minor);
        EXPECT_EQ(load(newer, saved_clock), -1) << major << "." << minor;
    }
    EXPECT_EQ(load(file, saved_clock + 1), -1);
    EXPECT_EQ(load(file, saved_clock + vicii.cycles_per_line), -1);
    EXPECT_EQ(load(file, saved_clock), 0);
}

TEST_F(ViciiSnapshot, FieldsPointingOutsideTheMachineAreRefusedAndPositionsMasked)
{
    struct patch {
        long offset;
        std::vector<unsigned char> bytes;
    };
    const patch refused[] = {
        {1112, {0x01, 0x00, 0x00, 0x00}},  // RAM base one byte in: the window would pass the RAM's end
        {1223, {0x00, 0x00, 0x01, 0x00}},
        {1186, {0x00, 0x10}},  // no bank starts at $1000
        {1227, {0xFF, 0xFF}},
        {1222, {0x03}},
        {1218, {0x00, 0x00, 0x00, 0x10}},  // a fetch a long way off
    };
    for (const patch &p : refused) {
        std::vector<unsigned char> bad = file;
        std::memcpy(bad.data() + kBody + p.offset, p.bytes.data(), p.bytes.size());
        EXPECT_EQ(load(bad, saved_clock), -1) << p.offset;
        EXPECT_EQ(vicii.ram_base_phi1, test::vic_fake_machine::ram) << p.offset;
    }
    std::vector<unsigned char> odd = file;
    odd[kBody + 1194 + 3] = 0x7F;  // sprite 1's data position
    ASSERT_EQ(load(odd, saved_clock), 0);
    EXPECT_EQ(vicii.raster.sprite_status->sprites[1].sprite_data_pos, 0x3F);
}

// Every saved field set to a value of its own, so that a field written in the wrong place or width
// shows in the bytes.
void fill_distinct_state()
{
    raster_state &r = vicii.raster;
    raster_sprite_status &s = *r.sprite_status;
    vicii.bad_lines_armed = 0x21;
    vicii.bad_line = 0x22;
    r.vborder_on = 0x23;
    for (int i = 0; i < 40; ++i) {
        vicii.color_buffer[i] = static_cast<std::uint8_t>(0x40 + i);
        vicii.matrix_buffer[i] = static_cast<std::uint8_t>(0x80 + i);
    }
    for (int i = 0; i < 1024; ++i) {
        test::vic_fake_machine::color_ram[i] = static_cast<std::uint8_t>(i * 7);
    }
    vicii.idle_state = 0x24;
    vicii.light_pen_triggered = 0x25;
    vicii.light_pen_x = 0x126;  // wider than the field: only the low byte is saved
    vicii.light_pen_y = 0x27;
    s.next_fetch_mask = 0x5A;
    vicii.ram_base_phi1 = test::vic_fake_machine::ram + 0x1234;
    for (int i = 0; i < VICII_NUM_REGS; ++i) {
        vicii.regs[i] = 0xC0 ^ i;
    }
    vicii.sb_collision_bits = 0x31;
    s.fetch_mask = 0x32;
    vicii.ss_collision_bits = 0x33;
    vicii.bank_phi1 = 0x4000;
    vicii.vc = 0x155;
    vicii.vc_increment = 0x28;
    vicii.vc_base = 0x1A3;
    vicii.irq_flags = 0x8F;
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        s.sprites[i].sprite_data_pos = 3 * i + 1;
        s.sprites[i].sprite_data_step = -(i + 1);
        s.sprites[i].y_expand_phase = 0x70 + i;
    }
    vicii.fetch_clock = maincpu_clock + 0x12345;
    vicii.fetch_phase = 2;
    vicii.ram_base_phi2 = test::vic_fake_machine::ram + 0x2345;
    vicii.bank_phi2 = 0x8000;
}

// The module body as the chip has always written it from fill_distinct_state at line 110, cycle 30.
std::vector<unsigned char> golden_body()
{
    std::vector<unsigned char> b = {0x21, 0x22, 0x23};
    for (int i = 0; i < 40; ++i) {
        b.push_back(static_cast<unsigned char>(0x40 + i));
    }
    for (int i = 0; i < 1024; ++i) {
        b.push_back(static_cast<unsigned char>(i * 7));
    }
    b.insert(b.end(), {0x24, 0x25, 0x26, 0x27});
    for (int i = 0; i < 40; ++i) {
        b.push_back(static_cast<unsigned char>(0x80 + i));
    }
    b.insert(b.end(), {0x5A, 0x34, 0x12, 0x00, 0x00, 30, 110, 0x00});
    for (int i = 0; i < VICII_NUM_REGS; ++i) {
        b.push_back(static_cast<unsigned char>(0xC0 ^ i));
    }
    b.insert(b.end(), {0x31, 0x32, 0x33, 0x00, 0x40, 0x55, 0x01, 0x28, 0xA3, 0x01, 0x8F});
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        b.insert(b.end(), {static_cast<unsigned char>(3 * i + 1), static_cast<unsigned char>(-(i + 1)),
                           static_cast<unsigned char>(0x70 + i)});
    }
    b.insert(b.end(), {0x45, 0x23, 0x01, 0x00, 0x02, 0x45, 0x23, 0x00, 0x00, 0x00, 0x80});
    return b;
}

TEST_F(ViciiSnapshot, EveryFieldIsSavedAtItsPlaceAndWidth)
{
    fill_distinct_state();
    const std::string p = tmp.file("distinct.zsf");
    snapshot_file *f = snapshot_file_new(p.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(vicii_snapshot_write(f), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);
    const std::vector<unsigned char> bytes = test::read_file_bytes(p);
    ASSERT_GE(bytes.size(), static_cast<size_t>(kBody));
    const std::vector<unsigned char> body(bytes.begin() + kBody, bytes.end());
    EXPECT_EQ(body, golden_body());
    // Put the chip back on its own memory before the next test runs it.
    vicii.ram_base_phi1 = test::vic_fake_machine::ram;
    vicii.ram_base_phi2 = test::vic_fake_machine::ram;
}

// A snapshot taken while the fetch alarm sleeps (between lines that can be bad, over sprite DMA lines, in
// the bottom border) brings back a chip that runs on exactly as the one saved: the same cycles taken, the
// same frame, also where a later $D011 write makes a line bad that the sleeping alarm had passed over.
TEST_F(ViciiSnapshot, TakenWhileTheFetchAlarmSleepsRunsOnExactly)
{
    struct outcome {
        CLOCK clock;
        CLOCK fetch_clock;
        int vc_base;
        std::vector<std::uint8_t> frame;
    };
    struct write {
        unsigned line;
        unsigned cycle;
        std::uint8_t value;
    };
    const write writes[] = {{54, 5, 0x1E}, {103, 60, 0x1D}, {130, 5, 0x1B}};
    // The frame-2 $D011 writes after `from`, then frame 3 whole (the line a snapshot is read back in is
    // drawn from the state of the reading).
    const auto run_on = [&](CLOCK from) {
        for (const write &w : writes) {
            if (vic_clock_of(2, w.line, w.cycle) > from) {
                test::vic_store_at(2, w.line, w.cycle, 0xD011, w.value);
            }
        }
        vic_run_to(vic_clock_of(3, 10, 0));
        test::vic_store(0xD011, 0x1E);
        vic_run_to(vic_clock_of(4, 0, 0));
        return outcome{maincpu_clock, vicii.fetch_clock, vicii.vc_base, test::vic_frame_buffer()};
    };
    const unsigned points[][3] = {{1, 53, 30}, {1, 110, 30}, {1, 250, 5}, {2, 56, 20}, {2, 104, 12}};
    for (const auto &[frame, line, cycle] : points) {
        SCOPED_TRACE(testing::Message() << "frame " << frame << " line " << line << " cycle " << cycle);
        test::vic_harness_reset();
        test::vic_text_screen(14, 6);
        vic_store(0xD015, 0x05);
        vic_store(0xD001, 100);
        vic_store(0xD005, 100);
        const CLOCK at = vic_clock_of(frame, line, cycle);
        vic_run_to(at);
        ASSERT_EQ(maincpu_clock, at);
        const std::string p = tmp.file("sleeping.zsf");
        snapshot_file *f = snapshot_file_new(p.c_str(), 1, 0, "C64");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(vicii_snapshot_write(f), 0);
        ASSERT_EQ(snapshot_file_close(f), 0);
        const outcome first = run_on(at);
        ASSERT_EQ(load(test::read_file_bytes(p), at), 0);
        const outcome again = run_on(at);
        EXPECT_EQ(again.clock, first.clock);
        EXPECT_EQ(again.fetch_clock, first.fetch_clock);
        EXPECT_EQ(again.vc_base, first.vc_base);
        EXPECT_TRUE(again.frame == first.frame);
    }
}

}  // namespace
}  // namespace ktr
