// Tests of the VIC-II's picture: every display mode and the idle state drawn into the frame buffer against
// a plain per-pixel model, mid-line changes, sprites (position, expansion, multicolour, priority,
// collisions), and frames drawn with the line cache on and off for a program that changes modes mid-line.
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

constexpr int kGfxX = 32;      // first graphics pixel with normal PAL borders
constexpr unsigned kTop = 51;  // first text line with vertical scroll 3
constexpr std::uint8_t kBorder = 14;
constexpr std::uint8_t kBg0 = 6;
constexpr std::uint8_t kBg1 = 2;
constexpr std::uint8_t kBg2 = 5;
constexpr std::uint8_t kBg3 = 9;

std::uint8_t *ram = vic_fake_machine::ram;

// Screen, colour and bitmap contents no two cells share by accident.
void fill_memory()
{
    std::uint32_t lcg_state = 12345;
    const auto next = [&lcg_state]() {
        lcg_state = lcg_state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(lcg_state >> 16);
    };
    for (int i = 0; i < 1000; ++i) {
        ram[0x0400 + i] = next();
        vic_fake_machine::color_ram[i] = next() & 0x0F;
    }
    for (int i = 0; i < 8000; ++i) {
        ram[0x2000 + i] = next();
    }
}

// What cell (col, row) shows at pixel px of its line prow in display mode m.
std::uint8_t model_pixel(int mode, int col, int row, int prow, int px)
{
    const int cell = row * 40 + col;
    const unsigned code = ram[0x0400 + cell];
    const unsigned color = vic_fake_machine::color_ram[cell] & 15;
    const unsigned bitmap = ram[0x2000 + cell * 8 + prow];
    const auto bit = [px](unsigned pattern) { return (pattern >> (7 - px)) & 1; };
    const auto pair = [px](unsigned pattern) { return (pattern >> (6 - (px & 6))) & 3; };
    switch (mode) {
    case 0:
        return static_cast<std::uint8_t>(bit(test::fake_char_row(code, prow)) ? color : kBg0);
    case 1: {
        const unsigned p = test::fake_char_row(code, prow);
        if (color < 8) {
            return static_cast<std::uint8_t>(bit(p) ? color : kBg0);
        }
        const std::uint8_t c[4] = {kBg0, kBg1, kBg2, static_cast<std::uint8_t>(color & 7)};
        return c[pair(p)];
    }
    case 2:
        return static_cast<std::uint8_t>(bit(bitmap) ? code >> 4 : code & 15);
    case 3: {
        const std::uint8_t c[4] = {kBg0, static_cast<std::uint8_t>(code >> 4), static_cast<std::uint8_t>(code & 15),
                                   static_cast<std::uint8_t>(color)};
        return c[pair(bitmap)];
    }
    case 4: {
        const std::uint8_t bg[4] = {kBg0, kBg1, kBg2, kBg3};
        return static_cast<std::uint8_t>(bit(test::fake_char_row(code & 0x3F, prow)) ? color : bg[code >> 6]);
    }
    default:
        return 0;
    }
}

void set_colors()
{
    vic_store(0xD020, kBorder);
    vic_store(0xD021, kBg0);
    vic_store(0xD022, kBg1);
    vic_store(0xD023, kBg2);
    vic_store(0xD024, kBg3);
}

// Registers of mode m: matrix $0400, characters from the ROM ($1000) or the bitmap at $2000.
void select_mode(int mode)
{
    const bool ecm = (mode & 4) != 0;
    const bool bmm = (mode & 2) != 0;
    const bool mcm = (mode & 1) != 0;
    vic_store(0xD011, static_cast<std::uint8_t>(0x1B | (ecm ? 0x40 : 0) | (bmm ? 0x20 : 0)));
    vic_store(0xD016, static_cast<std::uint8_t>(0x08 | (mcm ? 0x10 : 0)));
    vic_store(0xD018, bmm ? 0x18 : 0x14);
}

class ViciiDraw : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        test::vic_harness_reset();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(resource_assign_int("VICIIVideoCache", GetParam() ? 1 : 0), 0);
        fill_memory();
        set_colors();
    }

    // Runs frame 0 and frame 1 (and `extra` more); the buffer then holds the last complete frame.
    static void run_frames(unsigned count)
    {
        vic_run_to(vic_clock_of(count, 0, 1));
    }

    static void expect_border(unsigned line)
    {
        for (int x = 0; x < 384; x += 7) {
            ASSERT_EQ(vic_pixel(line, x), kBorder) << "line " << line << " x " << x;
        }
    }
};

TEST_P(ViciiDraw, EveryModeDrawsItsPixels)
{
    for (int mode = 0; mode < 8; ++mode) {
        select_mode(mode);
        // Two frames: the second is drawn from the cache when it is on.
        for (unsigned f = 0; f < 2; ++f) {
            run_frames(3 * static_cast<unsigned>(mode) + 2 + f);
            for (int row = 0; row < 25; ++row) {
                for (int prow = 0; prow < 8; ++prow) {
                    const unsigned line = kTop + 8 * static_cast<unsigned>(row) + static_cast<unsigned>(prow);
                    for (int col = 0; col < 40; ++col) {
                        for (int px = 0; px < 8; ++px) {
                            ASSERT_EQ(vic_pixel(line, kGfxX + 8 * col + px), model_pixel(mode, col, row, prow, px))
                                << "mode " << mode << " frame " << f << " cell " << col << "," << row << " line "
                                << prow << " pixel " << px;
                        }
                    }
                }
            }
            expect_border(kTop - 1);
            expect_border(kTop + 200);
            for (unsigned line = kTop; line < kTop + 200; line += 13) {
                EXPECT_EQ(vic_pixel(line, kGfxX - 1), kBorder);
                EXPECT_EQ(vic_pixel(line, kGfxX + 320), kBorder);
            }
        }
        vic_run_to(vic_clock_of(3 * static_cast<unsigned>(mode) + 4, 0, 1));
    }
}

TEST_P(ViciiDraw, ModeSwitchBecomesVisibleMidLine)
{
    select_mode(0);
    // Bitmap mode from cycle 30 of line 100 to cycle 45 of the same line.
    const unsigned line = 100;
    vic_store_at(1, line, 30, 0xD011, 0x3B);
    vic_store_at(1, line, 45, 0xD011, 0x1B);
    vic_store_at(1, line, 50, 0xD018, 0x14);
    run_frames(2);
    const int row = static_cast<int>(line - kTop) / 8;
    const int prow = static_cast<int>(line - kTop) % 8;
    // Cells before the switch are text; cells well after it (until the switch back) show the bitmap
    // read through the character pointer's base ($1000: the character ROM's bitmap half).
    for (int col = 0; col < 10; ++col) {
        for (int px = 0; px < 8; ++px) {
            EXPECT_EQ(vic_pixel(line, kGfxX + 8 * col + px), model_pixel(0, col, row, prow, px)) << col;
        }
    }
    for (int col = 31; col < 40; ++col) {
        for (int px = 0; px < 8; ++px) {
            EXPECT_EQ(vic_pixel(line, kGfxX + 8 * col + px), model_pixel(0, col, row, prow, px)) << col;
        }
    }
    bool any_different = false;
    for (int col = 16; col < 28; ++col) {
        for (int px = 0; px < 8; ++px) {
            any_different |= vic_pixel(line, kGfxX + 8 * col + px) != model_pixel(0, col, row, prow, px);
        }
    }
    EXPECT_TRUE(any_different);
}

TEST_P(ViciiDraw, BorderColourChangesAtTheBeamsPixel)
{
    select_mode(0);
    // Line 30 is border only; the change at cycle 20 lands at pixel 32 - 136 + 160 = 56.
    vic_store_at(1, 30, 20, 0xD020, 3);
    // Line 100: a change at cycle 13 lands at pixel 0 and takes the whole line; one at cycle 14 at pixel 8.
    vic_store_at(1, 100, 13, 0xD020, 7);
    vic_store_at(1, 101, 14, 0xD020, 8);
    run_frames(2);
    EXPECT_EQ(vic_pixel(30, 55), kBorder);
    EXPECT_EQ(vic_pixel(30, 56), 3);
    EXPECT_EQ(vic_pixel(30, 383), 3);
    EXPECT_EQ(vic_pixel(99, 383), 3);
    EXPECT_EQ(vic_pixel(100, 0), 7);
    EXPECT_EQ(vic_pixel(100, 380), 7);
    EXPECT_EQ(vic_pixel(101, 7), 7);
    EXPECT_EQ(vic_pixel(101, 8), 8);
    EXPECT_EQ(vic_pixel(101, 380), 8);
}

TEST_P(ViciiDraw, IdleStateDrawsTheIdleByte)
{
    ram[0x3FFF] = 0xA5;
    select_mode(0);
    // Display switched off over line 48 of frame 1: no bad lines, yet the border opens at line 51 when it
    // is switched on again: the whole frame shows the idle pattern in black on the background.
    vic_store_at(1, 40, 10, 0xD011, 0x0B);
    vic_store_at(1, 49, 10, 0xD011, 0x1B);
    run_frames(2);
    for (unsigned line = kTop; line < kTop + 200; line += 11) {
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t expected = ((0xA5 >> (7 - (x & 7))) & 1) != 0 ? 0 : kBg0;
            ASSERT_EQ(vic_pixel(line, kGfxX + x), expected) << line << " " << x;
        }
    }
}

TEST_P(ViciiDraw, ExtendedColourCodeC1ShowsCode01OnTheFourthBackground)
{
    select_mode(4);
    ram[0x0400] = 0xC1;
    vic_fake_machine::color_ram[0] = 1;
    run_frames(2);
    for (int prow = 0; prow < 8; ++prow) {
        const unsigned p = test::fake_char_row(0x01, static_cast<unsigned>(prow));
        for (int px = 0; px < 8; ++px) {
            EXPECT_EQ(vic_pixel(kTop + static_cast<unsigned>(prow), kGfxX + px), ((p >> (7 - px)) & 1) ? 1 : kBg3);
        }
    }
}

TEST_P(ViciiDraw, HorizontalScrollMovesTheGraphicsAndFillsTheGap)
{
    select_mode(0);
    vic_store(0xD016, 0x0B);  // scroll 3, 40 columns
    run_frames(2);
    const unsigned line = kTop + 17;
    const int row = 2;
    const int prow = 1;
    EXPECT_EQ(vic_pixel(line, kGfxX), kBg0);
    EXPECT_EQ(vic_pixel(line, kGfxX + 2), kBg0);
    for (int col = 0; col < 39; ++col) {
        for (int px = 0; px < 8; ++px) {
            ASSERT_EQ(vic_pixel(line, kGfxX + 3 + 8 * col + px), model_pixel(0, col, row, prow, px));
        }
    }
    // 38 columns: seven pixels more of border on the left, eight on the right.
    vic_store(0xD016, 0x03);
    run_frames(4);
    EXPECT_EQ(vic_pixel(line, kGfxX + 6), kBorder);
    EXPECT_EQ(vic_pixel(line, kGfxX + 311), kBorder);
    EXPECT_EQ(vic_pixel(line, kGfxX + 310), model_pixel(0, 38, row, prow, 3));
}

// ---- Sprites ---------------------------------------------------------------------------------------------

constexpr std::uint16_t kSpriteData = 0x0340;  // pointer 13

void sprite_setup(int n, int x, int y, std::uint8_t color)
{
    ram[0x07F8 + n] = 13;
    vic_store(static_cast<std::uint16_t>(0xD000 + 2 * n), static_cast<std::uint8_t>(x & 0xFF));
    std::uint8_t msb = static_cast<std::uint8_t>(vicii.regs[0x10]);
    msb = static_cast<std::uint8_t>((msb & ~(1 << n)) | ((x >> 8) << n));
    vic_store(0xD010, msb);
    vic_store(static_cast<std::uint16_t>(0xD001 + 2 * n), static_cast<std::uint8_t>(y));
    vic_store(static_cast<std::uint16_t>(0xD027 + n), color);
}

void sprite_pattern()
{
    for (int r = 0; r < 21; ++r) {
        ram[kSpriteData + 3 * r] = static_cast<std::uint8_t>(0xC3 ^ r);
        ram[kSpriteData + 3 * r + 1] = static_cast<std::uint8_t>(0x5A + r);
        ram[kSpriteData + 3 * r + 2] = static_cast<std::uint8_t>(0x81 | (r << 1));
    }
}

int sprite_bit(int r, int i)
{
    const std::uint32_t word = (static_cast<std::uint32_t>(ram[kSpriteData + 3 * r]) << 16) |
                               (static_cast<std::uint32_t>(ram[kSpriteData + 3 * r + 1]) << 8) |
                               ram[kSpriteData + 3 * r + 2];
    return (word >> (23 - i)) & 1;
}

TEST_P(ViciiDraw, HiresSpriteLandsWhereItsRegistersSay)
{
    select_mode(0);
    sprite_pattern();
    sprite_setup(0, 100, 100, 1);
    vic_store(0xD015, 0x01);
    run_frames(2);
    // X 24 is the first graphics pixel; Y 100 shows from line 101 for 21 lines.
    const int x0 = kGfxX + 100 - 24;
    for (int r = 0; r < 21; ++r) {
        const unsigned line = 101 + static_cast<unsigned>(r);
        const int row = static_cast<int>(line - kTop) / 8;
        const int prow = static_cast<int>(line - kTop) % 8;
        for (int i = 0; i < 24; ++i) {
            const int x = x0 + i;
            const int col = (x - kGfxX) / 8;
            const std::uint8_t under = model_pixel(0, col, row, prow, (x - kGfxX) % 8);
            ASSERT_EQ(vic_pixel(line, x), sprite_bit(r, i) ? 1 : under) << "row " << r << " pixel " << i;
        }
    }
    EXPECT_EQ(vic_pixel(100, x0), model_pixel(0, (x0 - kGfxX) / 8, 6, 1, (x0 - kGfxX) % 8));

    // X-expanded: every data bit covers two pixels.
    vic_store(0xD01D, 0x01);
    run_frames(4);
    for (int i = 0; i < 48; ++i) {
        const int x = x0 + i;
        if (sprite_bit(5, i / 2)) {
            ASSERT_EQ(vic_pixel(106, x), 1) << i;
        }
    }
}

TEST_P(ViciiDraw, MulticolourSpritePairs)
{
    select_mode(0);
    sprite_pattern();
    sprite_setup(2, 150, 120, 4);
    vic_store(0xD025, 11);
    vic_store(0xD026, 12);
    vic_store(0xD01C, 0x04);
    vic_store(0xD015, 0x04);
    run_frames(2);
    const int x0 = kGfxX + 150 - 24;
    const std::uint8_t colors[4] = {0, 11, 4, 12};
    for (int r = 0; r < 21; ++r) {
        for (int i = 0; i < 24; i += 2) {
            const int v = sprite_bit(r, i) * 2 + sprite_bit(r, i + 1);
            if (v != 0) {
                ASSERT_EQ(vic_pixel(121 + static_cast<unsigned>(r), x0 + i), colors[v]);
                ASSERT_EQ(vic_pixel(121 + static_cast<unsigned>(r), x0 + i + 1), colors[v]);
            }
        }
    }
}

TEST_P(ViciiDraw, PriorityAndCollisions)
{
    select_mode(0);
    // Sprites 0 and 1 solid, overlapping; sprite 1 behind the graphics.
    for (int i = 0; i < 63; ++i) {
        ram[kSpriteData + i] = 0xFF;
    }
    sprite_setup(0, 100, 100, 1);
    sprite_setup(1, 110, 100, 2);
    sprite_setup(2, 200, 20, 3);  // entirely in the upper border
    vic_store(0xD01B, 0x02);
    vic_store(0xD015, 0x07);
    // The power-on frame has no vertical border yet: its collisions are read away first.
    run_frames(1);
    vicii_register_read(0xD01E);
    vicii_register_read(0xD01F);
    vic_store(0xD019, 0x0F);
    run_frames(2);
    const unsigned line = 105;
    const int row = static_cast<int>(line - kTop) / 8;
    const int prow = static_cast<int>(line - kTop) % 8;
    const int x1 = kGfxX + 110 - 24;
    // Where both lie, the lower-numbered sprite is shown.
    EXPECT_EQ(vic_pixel(line, x1), 1);
    // Where only sprite 1 lies, it is hidden by foreground pixels and shown over background ones.
    for (int x = kGfxX + 100; x < x1 + 24; ++x) {
        const int col = (x - kGfxX) / 8;
        const std::uint8_t g = model_pixel(0, col, row, prow, (x - kGfxX) % 8);
        const bool fg = ((test::fake_char_row(ram[0x0400 + row * 40 + col], static_cast<unsigned>(prow)) >>
                          (7 - (x - kGfxX) % 8)) & 1) != 0;
        ASSERT_EQ(vic_pixel(line, x), fg ? g : 2) << x;
    }
    // $D01E: sprites 0 and 1 hit each other (sprite 2 in the border hits nothing); $D01F: 0 and 1 hit text.
    EXPECT_EQ(vicii_register_read(0xD01E), 0x03);
    EXPECT_EQ(vicii_register_read(0xD01E), 0x00);
    EXPECT_EQ(vicii_register_read(0xD01F) & 0x07, 0x03);
    EXPECT_EQ(vicii.irq_flags & (VICII_IRQ_SS_COLL | VICII_IRQ_SB_COLL), 0);

    // The first collision after a read raises its flag.
    run_frames(3);
    EXPECT_EQ(vicii.irq_flags & VICII_IRQ_SS_COLL, VICII_IRQ_SS_COLL);
    ASSERT_EQ(resource_assign_int("VICIICheckSsColl", 0), 0);
    EXPECT_EQ(vicii_register_read(0xD01E), 0x00);
    EXPECT_EQ(vicii.ss_collision_bits, 0);
    ASSERT_EQ(resource_assign_int("VICIICheckSsColl", 1), 0);
}

TEST_P(ViciiDraw, SpriteBehindGraphicsInAnInvalidModeIsHiddenByInvisibleForeground)
{
    select_mode(6);
    for (int i = 0; i < 63; ++i) {
        ram[kSpriteData + i] = 0xFF;
    }
    sprite_setup(0, 100, 100, 1);
    vic_store(0xD01B, 0x01);
    vic_store(0xD015, 0x01);
    run_frames(2);
    const unsigned line = 105;
    const int x0 = kGfxX + 100 - 24;
    const int row = static_cast<int>(line - kTop) / 8;
    const int prow = static_cast<int>(line - kTop) % 8;
    for (int x = x0; x < x0 + 24; ++x) {
        const int col = (x - kGfxX) / 8;
        const unsigned offset = static_cast<unsigned>((row * 40 + col) * 8 + prow) & (0x1FFF & ~0x600u);
        const bool fg = ((ram[0x2000 + offset] >> (7 - (x - kGfxX) % 8)) & 1) != 0;
        ASSERT_EQ(vic_pixel(line, x), fg ? 0 : 1) << x;
    }
    EXPECT_NE(vicii_register_read(0xD01F) & 1, 0);
}

TEST_P(ViciiDraw, SpriteXPositionsNearTheLineEnd)
{
    select_mode(0);
    for (int i = 0; i < 63; ++i) {
        ram[kSpriteData + i] = 0xFF;
    }
    // PAL: X 504-511 hide the sprite; 392-503 place it at the left edge.
    sprite_setup(0, 505, 100, 1);
    sprite_setup(1, 500, 140, 2);
    vic_store(0xD015, 0x03);
    run_frames(2);
    for (int x = 0; x < 384; ++x) {
        ASSERT_NE(vic_pixel(110, x), 1) << x;
    }
    // X 500: nx - W = 500 + 32 - 24 - 504 = 4.
    EXPECT_EQ(vic_pixel(145, 3), kBorder);
    EXPECT_EQ(vic_pixel(145, 4), kBorder);  // the border covers the sprite
    EXPECT_NE(vicii_register_read(0xD01E), 0xFF);
}

TEST_P(ViciiDraw, XWritePastTheBeamMovesTheSpriteFromItsLatchOn)
{
    select_mode(0);
    for (int i = 0; i < 63; ++i) {
        ram[kSpriteData + i] = 0xFF;
    }
    sprite_setup(3, 60, 100, 1);
    vic_store(0xD015, 0x08);
    // Moving the sprite to the right while the beam (cycle 30: pixel 136) is between the old and the new
    // place: the old place stays for the rest of the line.
    vic_store_at(1, 110, 30, 0xD006, 200);
    run_frames(2);
    const int old_x = kGfxX + 60 - 24;
    const int new_x = kGfxX + 200 - 24;
    EXPECT_EQ(vic_pixel(110, old_x + 5), 1);
    EXPECT_EQ(vic_pixel(111, new_x + 5), 1);
    EXPECT_NE(vic_pixel(111, old_x + 5), 1);
}

INSTANTIATE_TEST_SUITE_P(Cache, ViciiDraw, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "On" : "Off"; });

// ---- Line cache on and off -------------------------------------------------------------------------------

// A program that changes modes, colours, pointers, scroll and sprites in the middle of lines, and the
// screen contents from time to time.
void scripted_frame(unsigned f)
{
    if (f % 40 == 0) {
        for (int i = 0; i < 1000; i += 7) {
            ram[0x0400 + i] = static_cast<std::uint8_t>(ram[0x0400 + i] + f);
        }
        for (int i = 0; i < 8000; i += 13) {
            ram[0x2000 + i] = static_cast<std::uint8_t>(ram[0x2000 + i] ^ f);
        }
    }
    vic_store_at(f, 20, 30, 0xD020, static_cast<std::uint8_t>(f & 15));
    vic_store_at(f, 60, 30, 0xD011, 0x3B);
    vic_store_at(f, 60, 45, 0xD011, 0x1B);
    vic_store_at(f, 62, 20, 0xD018, 0x18);
    vic_store_at(f, 63, 40, 0xD018, 0x14);
    vic_store_at(f, 80, 25, 0xD016, 0x18);
    vic_store_at(f, 80, 50, 0xD016, 0x08);
    vic_store_at(f, 100, 20, 0xD021, static_cast<std::uint8_t>((f / 3) & 15));
    vic_store_at(f, 100, 40, 0xD021, kBg0);
    vic_store_at(f, 120, 30, 0xD016, 0x0F);
    vic_store_at(f, 121, 30, 0xD016, 0x08);
    vic_store_at(f, 140, 22, 0xD011, 0x5B);
    vic_store_at(f, 148, 50, 0xD011, 0x1B);
    vic_store_at(f, 160, 14, 0xD016, 0x18);
    vic_store_at(f, 170, 14, 0xD011, 0x3B);
    vic_store_at(f, 200, 14, 0xD016, 0x08);
    vic_store_at(f, 200, 60, 0xD011, 0x1B);
    vic_store_at(f, 210, 30, 0xD000, static_cast<std::uint8_t>(40 + (f * 3) % 200));
    vic_store_at(f, 215, 35, 0xD01C, (f & 16) != 0 ? 0x01 : 0x00);
    vic_store_at(f, 230, 40, 0xD01D, (f & 32) != 0 ? 0x03 : 0x00);
    vic_store_at(f, 240, 10, 0xD002, static_cast<std::uint8_t>(250 - (f * 5) % 200));
    vic_run_to(vic_clock_of(f + 1, 0, 1));
}

std::vector<std::vector<std::uint8_t>> run_script(int cache, unsigned frames)
{
    test::vic_harness_reset();
    EXPECT_EQ(resource_assign_int("VICIIVideoCache", cache), 0);
    fill_memory();
    set_colors();
    select_mode(0);
    sprite_pattern();
    sprite_setup(0, 80, 205, 1);
    sprite_setup(1, 150, 190, 7);
    vic_store(0xD015, 0x03);
    std::vector<std::vector<std::uint8_t>> out;
    for (unsigned f = 0; f < frames; ++f) {
        scripted_frame(f);
        out.push_back(test::vic_frame_buffer());
    }
    return out;
}

TEST(ViciiCache, FramesWithAndWithoutTheCacheAreIdentical)
{
    constexpr unsigned frames = 300;
    const auto plain = run_script(0, frames);
    const auto cached = run_script(1, frames);
    ASSERT_EQ(plain.size(), cached.size());
    for (unsigned f = 0; f < frames; ++f) {
        ASSERT_EQ(plain[f].size(), cached[f].size());
        if (plain[f] != cached[f]) {
            const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
            size_t i = 0;
            while (plain[f][i] == cached[f][i]) {
                ++i;
            }
            FAIL() << "frame " << f << " differs first at line " << i / pb.buffer_width << " column "
                   << static_cast<int>(i % pb.buffer_width) - static_cast<int>(vicii.raster.geometry->extra_left);
        }
    }
}

}  // namespace
}  // namespace ktr
