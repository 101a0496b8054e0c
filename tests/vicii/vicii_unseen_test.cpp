// Tests of frames nobody sees: while the frame end says the window skips them they are not painted, yet the
// first frame painted after them, and the collision registers and their interrupts throughout, are the same
// as when every frame is painted, with the line cache on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/resources.h"
#include "tests/vicii/vicii_harness.h"

namespace ktr {
namespace {

using test::vic_clock_of;
using test::vic_fake_machine;
using test::vic_pixel;
using test::vic_run_to;
using test::vic_store;
using test::vic_store_at;

std::uint8_t *ram = vic_fake_machine::ram;
constexpr unsigned kFrames = 9;
constexpr std::uint16_t kSpriteData = 0x0340;  // pointer 13

void fill_screen()
{
    for (int i = 0; i < 1000; ++i) {
        ram[0x0400 + i] = static_cast<std::uint8_t>(i * 7);
        vic_fake_machine::color_ram[i] = static_cast<std::uint8_t>((i / 3) & 15);
    }
    for (int i = 0; i < 63; ++i) {
        ram[kSpriteData + i] = static_cast<std::uint8_t>(i % 3 == 1 ? 0x3C : 0xF0 ^ i);
    }
    for (int n = 0; n < 8; ++n) {
        ram[0x07F8 + n] = 13;
    }
}

void sprite_at(unsigned frame, unsigned line, int n, int x, int y)
{
    vic_store_at(frame, line, 2, static_cast<std::uint16_t>(0xD000 + 2 * n), static_cast<std::uint8_t>(x));
    vic_store_at(frame, line, 3, static_cast<std::uint16_t>(0xD001 + 2 * n), static_cast<std::uint8_t>(y));
}

// What a program sees of the collisions at a point of the frame: the two registers (reading clears them)
// and the interrupt flags they raised, which are then acknowledged.
void read_collisions(unsigned frame, unsigned line, std::vector<int> &log)
{
    vic_run_to(vic_clock_of(frame, line, 20));
    log.push_back(vicii.irq_flags & (VICII_IRQ_SS_COLL | VICII_IRQ_SB_COLL));
    log.push_back(vicii_register_read(0xD01E));
    log.push_back(vicii_register_read(0xD01F));
    vic_store_at(frame, line, 22, 0xD019, 0x0F);
}

// Screen and colour data and the scroll change between frames; no sprites.
void text_scene(unsigned f, std::vector<int> &)
{
    for (unsigned i = 0; i < 40; ++i) {
        ram[0x0400 + (f * 97 + i * 13) % 1000] = static_cast<std::uint8_t>(f * 11 + i);
        vic_fake_machine::color_ram[(f * 31 + i * 7) % 1000] = static_cast<std::uint8_t>(f + i);
    }
    vic_store_at(f, 5, 10, 0xD016, static_cast<std::uint8_t>(0x08 | (f & 7)));
    vic_store_at(f, 6, 10, 0xD021, static_cast<std::uint8_t>(f & 15));
    vic_store_at(f, 7, 10, 0xD011, static_cast<std::uint8_t>(0x18 | ((f + 3) & 7)));
}

// Three sprites move over the text and over each other, one behind the graphics, their data changing.
void sprite_scene_moves(unsigned f)
{
    ram[kSpriteData + (f * 5) % 63] ^= 0xFF;
    ram[0x0400 + 40 * 6 + f] = static_cast<std::uint8_t>(0xA0 + f);
    sprite_at(f, 4, 0, 100 + 3 * static_cast<int>(f), 90 + static_cast<int>(f));
    sprite_at(f, 4, 1, 110 - 2 * static_cast<int>(f), 95);
    sprite_at(f, 4, 2, 60 + 5 * static_cast<int>(f), 180 - 4 * static_cast<int>(f));
    vic_store_at(f, 5, 10, 0xD01B, 0x02);
    vic_store_at(f, 5, 12, 0xD01D, static_cast<std::uint8_t>((f & 1) != 0 ? 0x04 : 0x00));
    vic_store_at(f, 5, 14, 0xD015, 0x07);
}

void sprite_scene(unsigned f, std::vector<int> &log)
{
    sprite_scene_moves(f);
    read_collisions(f, 120, log);
    read_collisions(f, 200, log);
    read_collisions(f, 300, log);
}

// Border, background and mode change in the middle of lines, a sprite crossing them, sprites switched off
// in some frames while the text changes.
void midline_scene(unsigned f, std::vector<int> &log)
{
    vic_store_at(f, 5, 10, 0xD015, static_cast<std::uint8_t>(f % 3 == 0 ? 0x00 : 0x01));
    sprite_at(f, 6, 0, 40 + 7 * static_cast<int>(f), 130);
    ram[0x0400 + 40 * 12 + 2 * f] = static_cast<std::uint8_t>(f * 29);
    vic_store_at(f, 100, 30, 0xD020, static_cast<std::uint8_t>(f & 15));
    vic_store_at(f, 101, 10, 0xD020, 14);
    vic_store_at(f, 140, 40, 0xD021, static_cast<std::uint8_t>((f + 5) & 15));
    vic_store_at(f, 141, 40, 0xD021, 6);
    vic_store_at(f, 180, 25, 0xD011, static_cast<std::uint8_t>((f & 1) != 0 ? 0x5B : 0x3B));
    vic_store_at(f, 181, 25, 0xD011, 0x1B);
    read_collisions(f, 160, log);
    read_collisions(f, 300, log);
}

// The sprite scene with the collision registers read only every third frame, at different lines: full
// registers let unseen lines pass their sprites by, and a read that empties them must make the lines after
// it collide again.
void sparse_read_scene(unsigned f, std::vector<int> &log)
{
    sprite_scene_moves(f);
    if (f % 3 == 2) {
        read_collisions(f, 60 + 40 * (f % 4), log);
    }
}

struct unseen_case {
    const char *name;
    void (*scene)(unsigned frame, std::vector<int> &log);
};

const unseen_case kCases[] = {
    {"text", text_scene},
    {"sprites", sprite_scene},
    {"mid-line changes", midline_scene},
    {"sprites, registers read now and then", sparse_read_scene},
};

struct run_result {
    std::vector<std::uint8_t> picture;  // the displayed part of the last frame
    std::vector<int> collisions;
};

std::vector<std::uint8_t> displayed_picture()
{
    const canvas_geometry &g = *vicii.raster.geometry;
    std::vector<std::uint8_t> out;
    for (unsigned line = g.first_displayed_line; line <= g.last_displayed_line; ++line) {
        for (unsigned x = 0; x < g.screen_width; ++x) {
            out.push_back(vic_pixel(line, static_cast<int>(x)));
        }
    }
    return out;
}

class ViciiUnseen : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        raster_skip_unseen_frames(1);
        ASSERT_NO_FATAL_FAILURE(reset());
    }
    void TearDown() override { raster_skip_unseen_frames(0); }

    void reset()
    {
        test::vic_harness_reset();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(resource_assign_int("VICIIVideoCache", GetParam() ? 1 : 0), 0);
        fill_screen();
        test::vic_text_screen(14, 6);
    }

    // Runs the scene; with `skipping` every frame but the last (asked for as a dump asks) goes unseen.
    run_result run(const unseen_case &c, bool skipping)
    {
        reset();
        vic_fake_machine::skip_frames = skipping ? 1 : 0;
        run_result r;
        for (unsigned f = 0; f < kFrames; ++f) {
            c.scene(f, r.collisions);
            if (f + 2 == kFrames) {
                vic_run_to(vic_clock_of(f, 250, 0));
                raster_want_next_frame();
            }
        }
        vic_run_to(vic_clock_of(kFrames, 0, 1));
        r.picture = displayed_picture();
        vic_fake_machine::skip_frames = 0;
        return r;
    }
};

TEST_P(ViciiUnseen, SkippedFramesEndInTheSamePictureAndCollisions)
{
    for (const unseen_case &c : kCases) {
        const run_result painted = run(c, false);
        const run_result skipped = run(c, true);
        EXPECT_EQ(skipped.collisions, painted.collisions) << c.name;
        ASSERT_EQ(skipped.picture.size(), painted.picture.size()) << c.name;
        size_t differ = 0;
        for (size_t i = 0; i < painted.picture.size(); ++i) {
            differ += skipped.picture[i] != painted.picture[i] ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u) << c.name << ": pixels that differ from the fully painted frame";
    }
    // The sprite scene does collide: the comparison above is not between two empty logs.
    const run_result painted = run(kCases[1], false);
    int hits = 0;
    for (int v : painted.collisions) {
        hits |= v;
    }
    EXPECT_NE(hits, 0);
}

TEST_P(ViciiUnseen, AnUnseenFrameLeavesTheFrameBufferAndTheNextWantedFrameIsWhole)
{
    constexpr unsigned line = 51 + 8 * 5 + 2;  // in text row 5
    // The skip is decided at a frame end: frame 1 (the first with the whole display) is painted, frame 2 is
    // not.
    vic_run_to(vic_clock_of(1, 200, 0));
    vic_fake_machine::skip_frames = 1;
    vic_run_to(vic_clock_of(2, 0, 1));
    const std::vector<std::uint8_t> before = displayed_picture();
    const std::uint8_t shown = vic_pixel(line, 32 + 8 * 10);
    ASSERT_NE(shown, 1);

    // The cell's character becomes a full block of colour 1 in the frame nobody sees.
    for (unsigned r = 0; r < 8; ++r) {
        vic_fake_machine::chargen[0xFF * 8 + r] = 0xFF;
    }
    ram[0x0400 + 40 * 5 + 10] = 0xFF;
    vic_fake_machine::color_ram[40 * 5 + 10] = 1;
    vic_store(0xD020, 2);
    vic_run_to(vic_clock_of(2, 250, 0));
    EXPECT_EQ(vic_pixel(line, 32 + 8 * 10), shown);
    EXPECT_EQ(vic_pixel(10 + vicii.raster.geometry->first_displayed_line, 5), 14);

    // A frame that is wanted is painted whole, though the window still skips it.
    raster_want_next_frame();
    vic_run_to(vic_clock_of(3, 0, 1));
    EXPECT_EQ(vic_pixel(line, 32 + 8 * 10), shown);  // frame 2 went unseen to its end
    vic_run_to(vic_clock_of(4, 0, 1));
    EXPECT_NE(displayed_picture(), before);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(vic_pixel(line, 32 + 8 * 10 + x), 1) << x;
    }
    EXPECT_EQ(vic_pixel(10 + vicii.raster.geometry->first_displayed_line, 5), 2);
    vic_fake_machine::skip_frames = 0;
}

INSTANTIATE_TEST_SUITE_P(Cache, ViciiUnseen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

}  // namespace
}  // namespace ktr
