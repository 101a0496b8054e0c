// Tests of the VIC-II's sprite collisions as the pixels come out: $D01E and $D01F read within a sprite
// line see exactly the hits of the pixels already output, one cycle later for every 8 pixels further
// right, for hires, multicolour and x-expanded sprites at the left, middle and right of the screen; the
// collision interrupt comes in the cycle of the first colliding pixel; the line cache on and off agree.
#include <gtest/gtest.h>

#include <string>

#include "core/resources.h"
#include "tests/vicii/vicii_harness.h"

namespace ktr {
namespace {

using test::vic_clock_of;
using test::vic_fake_machine;
using test::vic_run_to;
using test::vic_store;

// The cycle of a line in which a pixel at sprite X coordinate x is first seen by a read: the beam
// reaches X coordinate 8 c - 112 at the start of cycle c (X 24, the display's left edge, at cycle
// 17), and a pixel counts from the cycle after the one it comes out in, plus the chip's pixel lag.
int seen_from_cycle(int x)
{
    return (x + 112 + VICII_COLLISION_PIXEL_OFFSET) / 8 + 1;
}

constexpr unsigned SPRITE_Y = 100;
constexpr unsigned FRAME = 2;

struct sprite_setup {
    int x;
    std::uint8_t data; // every byte of the sprite
    bool expanded;
    bool multicolor;
};

struct collision_case {
    const char *name;
    int first_sprite;        // the two sprites are this one and the next
    sprite_setup sprites[2]; // (x < 0: off)
    int background_column;   // first text column of solid characters on the sprites' first line, -1: none
    int background_cells;
    int ss_x;                // X coordinate of the first sprite-sprite pixel, -1: none
    int sb_x;                // of the first sprite-background pixel, -1: none
    std::uint8_t ss_bits;
    std::uint8_t sb_bits;
};

constexpr collision_case CASES[] = {
    {"left", 0, {{24, 0xFF, false, false}, {24, 0xFF, false, false}}, -1, 0, 24, -1, 0x03, 0},
    {"middle", 0, {{172, 0xFF, false, false}, {172, 0xFF, false, false}}, -1, 0, 172, -1, 0x03, 0},
    {"middle eight further", 0, {{180, 0xFF, false, false}, {180, 0xFF, false, false}}, -1, 0, 180, -1, 0x03, 0},
    {"right", 0, {{296, 0xFF, false, false}, {296, 0xFF, false, false}}, -1, 0, 296, -1, 0x03, 0},
    // Sprites 6 and 7 take their DMA in the next line: the processor can read after the DMA check.
    {"right, after the DMA check", 6, {{330, 0xFF, false, false}, {330, 0xFF, false, false}}, -1, 0, 330, -1, 0xC0, 0},
    {"overlap begins inside", 0, {{100, 0xFF, false, false}, {116, 0xFF, false, false}}, -1, 0, 116, -1, 0x03, 0},
    // $55: hires shows every second pixel from the second on, multicolour pairs from the first.
    {"hires second pixel", 0, {{167, 0x55, false, false}, {167, 0x55, false, false}}, -1, 0, 168, -1, 0x03, 0},
    {"multicolour first pixel", 0, {{167, 0x55, false, true}, {167, 0x55, false, true}}, -1, 0, 167, -1, 0x03, 0},
    {"x-expanded hires", 0, {{166, 0x55, true, false}, {166, 0x55, true, false}}, -1, 0, 168, -1, 0x03, 0},
    {"x-expanded multicolour", 0, {{165, 0x55, true, true}, {165, 0x55, true, true}}, -1, 0, 165, -1, 0x03, 0},
    {"background", 0, {{100, 0xFF, false, false}, {-1, 0, false, false}}, 12, 1, -1, 120, 0, 0x01},
    {"x-expanded over the background", 0, {{200, 0xFF, true, false}, {-1, 0, false, false}}, 24, 1, -1, 216, 0, 0x01},
    // Two cells under the sprite: its background hits go on after the first cycle's.
    {"background over two cycles", 0, {{116, 0xFF, false, false}, {-1, 0, false, false}}, 12, 2, -1, 120, 0, 0x01},
    {"sprites first, then background", 0, {{100, 0xFF, false, false}, {100, 0xFF, false, false}}, 12, 1, 100, 120, 0x03,
     0x03},
};

class ViciiCollision : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        test::vic_harness_reset();
        ASSERT_FALSE(HasFatalFailure());
        resource_assign_int("VICIIVideoCache", GetParam());
    }
    void TearDown() override { resource_assign_int("VICIIVideoCache", 1); }

    // The scene of a case; returns the first line the sprites are drawn on.
    unsigned scene(const collision_case &c)
    {
        test::vic_text_screen(14, 6);
        std::memset(vic_fake_machine::chargen, 0, sizeof vic_fake_machine::chargen);
        for (unsigned r = 0; r < 8; ++r) {
            vic_fake_machine::chargen[8 + r] = 0xFF; // screen code 1: a solid cell
        }
        int enable = 0;
        int msb = 0;
        int expand = 0;
        int mc = 0;
        for (int i = 0; i < 2; ++i) {
            const sprite_setup &s = c.sprites[i];
            const int n = c.first_sprite + i;
            if (s.x < 0) {
                continue;
            }
            vic_fake_machine::ram[0x07F8 + n] = static_cast<std::uint8_t>(0x80 + n);
            std::memset(vic_fake_machine::ram + 0x2000 + 64 * n, s.data, 63);
            vic_store(static_cast<std::uint16_t>(0xD000 + 2 * n), static_cast<std::uint8_t>(s.x & 0xFF));
            vic_store(static_cast<std::uint16_t>(0xD001 + 2 * n), SPRITE_Y);
            enable |= 1 << n;
            msb |= (s.x > 255 ? 1 : 0) << n;
            expand |= (s.expanded ? 1 : 0) << n;
            mc |= (s.multicolor ? 1 : 0) << n;
        }
        vic_store(0xD010, static_cast<std::uint8_t>(msb));
        vic_store(0xD01D, static_cast<std::uint8_t>(expand));
        vic_store(0xD01C, static_cast<std::uint8_t>(mc));
        vic_store(0xD015, static_cast<std::uint8_t>(enable));
        // The first line with sprite pixels, from the latches of frame 0 (with the background character
        // in its column on every row until then).
        if (c.background_column >= 0) {
            for (unsigned row = 0; row < 25; ++row) {
                for (int i = 0; i < c.background_cells; ++i) {
                    vic_fake_machine::ram[0x0400 + 40 * row + static_cast<unsigned>(c.background_column + i)] = 1;
                }
            }
        }
        unsigned first = 0;
        for (unsigned line = SPRITE_Y - 2; line < SPRITE_Y + 4 && first == 0; ++line) {
            vic_run_to(vic_clock_of(0, line + 1, 1));
            if ((vicii.ss_collision_bits | vicii.sb_collision_bits) != 0) {
                first = line;
            }
        }
        EXPECT_NE(first, 0u) << "no collision found near the sprites' line";
        if (c.background_column >= 0) {
            // Then on the sprites' first line only.
            for (unsigned r = 0; r < 8; ++r) {
                vic_fake_machine::chargen[8 + r] = r == (first - 51) % 8 ? 0xFF : 0x00;
            }
        }
        return first;
    }

    // A processor read at a cycle of a line of the measured frame.
    static std::uint8_t read_at(unsigned line, unsigned cycle, std::uint16_t addr)
    {
        vic_run_to(vic_clock_of(FRAME, line, cycle) - 1);
        maincpu_clock = vic_clock_of(FRAME, line, cycle);
        return vicii_register_read(addr);
    }

    // Empties both latches and the flags a few lines before the measured line.
    static void clear_before(unsigned line)
    {
        read_at(line - 3, 10, 0xD01E);
        read_at(line - 3, 14, 0xD01F);
        vic_store(0xD019, 0x0F);
    }
};

TEST_P(ViciiCollision, ReadsInTheLineSeeThePixelsAlreadyOut)
{
    for (const collision_case &c : CASES) {
        for (const bool ss : {true, false}) {
            const int x = ss ? c.ss_x : c.sb_x;
            if (x < 0) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (ss ? ", $D01E" : ", $D01F"));
            SetUp();
            const unsigned line = scene(c);
            const std::uint16_t reg = ss ? 0xD01E : 0xD01F;
            const std::uint8_t bits = ss ? c.ss_bits : c.sb_bits;
            const unsigned cycle = static_cast<unsigned>(seen_from_cycle(x));
            clear_before(line);
            EXPECT_EQ(read_at(line, cycle - 1, reg), 0) << "one cycle before the first pixel is seen";
            EXPECT_EQ(read_at(line, cycle, reg), bits) << "in its cycle";
            // The drawn line adds the hits of the pixels after the read: overlapping sprites go on
            // colliding, a character's 8 pixels all came out in the cycle before the read.
            const bool go_on = ss || c.background_cells > 1;
            EXPECT_EQ(read_at(line + 1, 14, reg), go_on ? bits : 0) << "after the line";
        }
    }
}

TEST_P(ViciiCollision, SpriteSpriteBitsComeBeforeSpriteBackgroundBitsWhereTheirPixelsDo)
{
    const collision_case &c = CASES[std::size(CASES) - 1];
    const unsigned line = scene(c);
    clear_before(line);
    const unsigned ss_cycle = static_cast<unsigned>(seen_from_cycle(c.ss_x));
    const unsigned sb_cycle = static_cast<unsigned>(seen_from_cycle(c.sb_x));
    ASSERT_LT(ss_cycle + 1, sb_cycle);
    // Between the two first pixels only the sprite-sprite bits are there; each read takes what came out
    // since the last read of its register.
    EXPECT_EQ(read_at(line, ss_cycle, 0xD01F), 0x00);
    EXPECT_EQ(read_at(line, ss_cycle + 1, 0xD01E), 0x03);
    EXPECT_EQ(read_at(line, sb_cycle - 1, 0xD01F), 0x00);
    EXPECT_EQ(read_at(line, sb_cycle, 0xD01F), 0x03);
}

TEST_P(ViciiCollision, TheInterruptComesInTheCycleOfTheFirstCollidingPixel)
{
    for (const collision_case &c : CASES) {
        for (const bool ss : {true, false}) {
            const int x = ss ? c.ss_x : c.sb_x;
            if (x < 0) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (ss ? ", sprite-sprite" : ", sprite-background"));
            SetUp();
            const unsigned line = scene(c);
            const int flag = ss ? VICII_IRQ_SS_COLL : VICII_IRQ_SB_COLL;
            clear_before(line);
            vic_store(0xD01A, static_cast<std::uint8_t>(flag));
            const CLOCK at = vic_clock_of(FRAME, line, static_cast<unsigned>(seen_from_cycle(x)));
            vic_run_to(at - 1);
            EXPECT_EQ(vicii.irq_flags & flag, 0);
            EXPECT_EQ(maincpu_interrupts->nirq, 0);
            vic_run_to(at);
            EXPECT_EQ(vicii.irq_flags & flag, flag);
            ASSERT_EQ(maincpu_interrupts->nirq, 1);
            EXPECT_EQ(maincpu_interrupts->irq_clk, at);
            // Acknowledged in the line, it does not come again with the line's later pixels.
            vic_store(0xD019, 0x0F);
            vic_run_to(vic_clock_of(FRAME, line + 2, 0));
            EXPECT_EQ(vicii.irq_flags & flag, 0);
            EXPECT_EQ(maincpu_interrupts->nirq, 0);
            vic_store(0xD01A, 0x00);
        }
    }
}

TEST_P(ViciiCollision, MaskedTheFlagStillShowsInD019FromThatCycle)
{
    const collision_case &c = CASES[1];
    const unsigned line = scene(c);
    clear_before(line);
    const unsigned cycle = static_cast<unsigned>(seen_from_cycle(c.ss_x));
    EXPECT_EQ(read_at(line, cycle - 1, 0xD019) & VICII_IRQ_SS_COLL, 0);
    EXPECT_EQ(read_at(line, cycle, 0xD019) & VICII_IRQ_SS_COLL, VICII_IRQ_SS_COLL);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
}

INSTANTIATE_TEST_SUITE_P(LineCache, ViciiCollision, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int> &p) { return p.param != 0 ? "On" : "Off"; });

} // namespace
} // namespace ktr
