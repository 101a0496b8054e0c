// DTV video chip modes and colours: the mode chosen from $D011, $D016 and $D03C, the 256-colour palette
// and its luminance setting, the colours handed to the raster through the colour table, the cycle
// stealing controls and the colour fetch that $D03C bit 4 stops.
#include "core/alarm.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvmem.h"
#include "dtv/video/c64dtvvicii.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/dtv/video/dtv_video_chip.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"
#include "video/video_canvas.h"
#include "video/video_color.h"
#include "video/video_settings.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

namespace ktr {
namespace {

// The tests write the chip's registers and then compare what the globals vicii, dtv_vicii and
// c64dtvmem_ram or the canvas palette hold. SetUp brings the chip up, turns the extension on and
// clears $D03C, so each test starts with neither 8-bit colour nor stopped stealing. Register
// writes go through w(), which lets the chip work out its mode, colours and fetch addresses. Some
// tests set internal fields directly and call the fetch functions themselves, without running a
// frame. Only the sprite test runs whole frames.
class DtvViciiModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::dtv_video_chip_up());
        // The extension comes first: while it is off, a write to $D03C leaves the register
        // unchanged.
        w(0xD03F, DTV_ENABLE_EXTENSION);
        w(0xD03C, 0x00);
    }
    void TearDown() override
    {
        // The luminance setting is a global that the palette test switches to 0, so both the
        // setting and the palette built from it are put back for the next test.
        vicii_settings.new_luminances = 1;
        vicii_apply_palette(vicii.raster.canvas);
    }

    static void w(std::uint16_t addr, std::uint8_t v) { dtv_vicii_register_write(addr, v); }
    // The reference points into the live palette. A value needed after a palette change must be
    // copied first.
    static const color_palette_entry &colour(int index)
    {
        return vicii.raster.canvas->palette->entries[static_cast<size_t>(index)];
    }
};

TEST_F(DtvViciiModes, ModeComesFromTheControlRegistersAndD03C)
{
    struct mode_case {
        std::uint8_t d011;
        std::uint8_t d016;
        std::uint8_t d03c;
        int mode;
    };
    // $D011 bit 6 counts 4, $D011 bit 5 counts 2 and $D016 bit 4 counts 1; $D03C bit 0 or bit 2
    // adds 8. So $7B, $08, $01 give 4 + 2 + 8 = 14. Two combinations leave this rule: 7 with only
    // bit 0 gives 16 instead of 15, and 5 gives 17 with bit 2 or 18 with bit 0 alone, unless $D03C
    // bit 4 is set, which brings back 13.
    const mode_case cases[] = {
        {0x1B, 0x08, 0x00, 0},  {0x1B, 0x18, 0x00, 1},  {0x3B, 0x08, 0x00, 2},  {0x3B, 0x18, 0x00, 3},
        {0x5B, 0x08, 0x00, 4},  {0x1B, 0x08, 0x01, 8},  {0x1B, 0x18, 0x04, 9},  {0x3B, 0x08, 0x04, 10},
        {0x5B, 0x08, 0x01, 12}, {0x7B, 0x18, 0x00, 7},  {0x7B, 0x18, 0x04, 15}, {0x7B, 0x18, 0x01, 16},
        {0x7B, 0x08, 0x01, 14}, {0x5B, 0x18, 0x10, 5},  {0x5B, 0x18, 0x11, 13}, {0x5B, 0x18, 0x04, 17},
        {0x5B, 0x18, 0x01, 18}, {0x5B, 0x18, 0x05, 17}, {0x5B, 0x18, 0x15, 13},
    };
    for (const mode_case &c : cases) {
        // Every row writes all three registers, so its result does not depend on the row before
        // it.
        w(0xD011, c.d011);
        w(0xD016, c.d016);
        w(0xD03C, c.d03c);
        EXPECT_EQ(vicii.applied_mode, c.mode) << std::hex << "$D011 " << int(c.d011) << " $D016 " << int(c.d016)
                                              << " $D03C " << int(c.d03c);
    }
}

TEST_F(DtvViciiModes, PaletteHasAllChromasAndLuminancesAndFollowsTheLuminanceSetting)
{
    ASSERT_EQ(vicii.raster.canvas->palette->count, 256u);
    // Chroma 0 is grey, darkest to brightest.
    for (int i = 0; i < 16; ++i) {
        const color_palette_entry &e = colour(i);
        EXPECT_EQ(e.red, e.green) << i;
        EXPECT_EQ(e.green, e.blue) << i;
        if (i > 0) {
            EXPECT_GT(e.red, colour(i - 1).red) << i;
        }
    }
    EXPECT_EQ(colour(0x00).red, 0);
    // Other chromas carry colour: not every channel equal.
    for (int chroma = 1; chroma < 16; ++chroma) {
        // The high nibble of an index is the chroma and the low nibble the luminance, so chroma 8
        // is looked at through $87.
        const color_palette_entry &e = colour(chroma * 16 + 7);
        EXPECT_FALSE(e.red == e.green && e.green == e.blue) << chroma;
    }
    // The old luminances: index 7 is dark, index 8 bright; the whole palette is rebuilt at once.
    const std::uint8_t new_7 = colour(0x07).red;
    const std::uint8_t new_87 = colour(0x87).green;
    vicii_set_new_luminances(0, nullptr);
    EXPECT_LT(colour(0x07).red, new_7);
    EXPECT_NE(colour(0x87).green, new_87);
    // Indices 7 and 8 are neighbours on the grey scale, so a gap of more than 60 shows the step
    // between the dark and the bright half.
    EXPECT_GT(colour(0x08).red, colour(0x07).red + 60);
}

TEST_F(DtvViciiModes, AnExternalPaletteFileGivesAll256Colours)
{
    test::TempDir dir;
    auto colour_of = [](int i) {
        // The four channels differ in how they follow the index, so swapped channels or shifted
        // lines show up. Index $80 gives red 128, green 127, blue $DA and dither 0.
        return std::array<int, 4>{i, 255 - i, i ^ 0x5A, i & 15};
    };
    const std::string full = dir.file("dtv.vpl"), short_one = dir.file("short.vpl");
    {
        // The inner block closes both streams, so the files are complete on disk before the chip's
        // canvas loads them.
        std::ofstream f(full);
        f << "# a test palette: one line per palette index\n";
        for (int i = 0; i < 256; ++i) {
            const auto c = colour_of(i);
            f << std::hex << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << '\n';
        }
        std::ofstream g(short_one);
        for (int i = 0; i < 16; ++i) {
            g << "00 00 00 0\n";
        }
    }
    display_canvas *canvas = vicii.raster.canvas;
    // The colour settings are shared by the whole program, so the old value is kept and put back
    // at the end.
    const int pal_emulation = video_color_settings.pal_emulation;
    video_color_settings.pal_emulation = 0;
    ASSERT_EQ(video_set_palette_file(full.c_str(), canvas), 0);
    ASSERT_EQ(video_set_external_palette(1, canvas), 0);
    ASSERT_EQ(canvas->palette->count, 256u);
    for (int i = 0; i < 256; ++i) {
        const auto c = colour_of(i);
        const color_palette_entry &e = colour(i);
        ASSERT_EQ((std::array<int, 4>{e.red, e.green, e.blue, e.dither}), c) << i;
    }
    // A file for the 16 colours of a VIC-II is refused; the colours stay.
    EXPECT_LT(video_set_palette_file(short_one.c_str(), canvas), 0);
    EXPECT_EQ(colour(0x80).green, 255 - 0x80);
    video_set_external_palette(0, canvas);
    video_set_palette_file("default", canvas);
    video_color_settings.pal_emulation = pal_emulation;
    EXPECT_NE(colour(0x80).green, 255 - 0x80) << "the built-in colours are back";
}

TEST_F(DtvViciiModes, ColoursReachTheRasterThroughTheTable)
{
    raster_state &r = vicii.raster;
    w(0xD020, 0x03);
    // Colours below 16 are looked up in the palette registers and larger ones pass unchanged, so
    // $03 becomes entry 3 while $57 stays $57.
    EXPECT_EQ(r.border_color, DTV_VICII_RESET_PALETTE[3]);
    w(0xD020, 0x57);
    EXPECT_EQ(r.border_color, 0x57) << "the border takes all 8 bits";
    w(0xD021, 0x37);
    EXPECT_EQ(r.background_color, DTV_VICII_RESET_PALETTE[7]) << "without 8-bit colour the low nibble";
    // Bit 2 of $D03C turns 8-bit colour on, and the same $37 now reaches the background whole
    // instead of as entry 7.
    w(0xD03C, 0x04);
    w(0xD021, 0x37);
    EXPECT_EQ(r.background_color, 0x37);
    // Sprite colours keep a nibble; the change waits for the beam.
    w(0xD027, 0x12);
    int queued = -1;
    // The search runs through the whole queue and keeps the last match, which is the newest colour
    // queued for sprite 0.
    for (unsigned i = 0; i < r.changes.sprites.count; ++i) {
        const raster_change &c = r.changes.sprites.entries[i];
        if (c.field == raster_field::sprite_color && c.index == 0) {
            queued = c.value;
        }
    }
    EXPECT_EQ(queued, DTV_VICII_RESET_PALETTE[2]);
    // A palette register rewrites the colours that use it.
    w(0xD020, 0x05);
    // The border already holds colour 5, so it must change without another write to $D020.
    dtv_vicii_palette_store(5, 0xE4);
    EXPECT_EQ(r.border_color, 0xE4);
    w(0xD03C, 0x00);
    w(0xD021, 0x05);
    EXPECT_EQ(r.background_color, 0xE4);
}

TEST_F(DtvViciiModes, ControlBitsStopTheStealingAndTheColourFetch)
{
    struct steal_case {
        std::uint8_t d03c;
        int badline_off;
        int sprite_off;
    };
    // Bit 4 stops the stealing on bad lines only; bit 5 stops it for bad lines and sprites alike.
    for (const steal_case &c : {steal_case{0x00, 0, 0}, steal_case{0x10, 1, 0}, steal_case{0x20, 1, 1},
                                steal_case{0x30, 1, 1}}) {
        w(0xD03C, c.d03c);
        EXPECT_EQ(vicii.badline_steal_off, c.badline_off) << std::hex << int(c.d03c);
        EXPECT_EQ(vicii.sprite_steal_off, c.sprite_off) << std::hex << int(c.d03c);
    }
    // The colour bytes come from the colour-RAM pointer's 1 KB, all 8 bits; with bit 4 they stay.
    w(0xD036, 0x80);
    w(0xD037, 0x01);
    // $D036 counts in steps of 1 KB and $D037 in steps of 256 KB: $20000 + $40000 = $60000.
    const std::uint32_t base = (0x80u << 10) + (1u << 18);
    for (int i = 0; i < 40; ++i) {
        c64dtvmem_ram[base + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    }
    w(0xD03C, 0x00);
    vicii.vc = 0;
    vicii_matrix_fetch(0, 40, 0);
    EXPECT_EQ(vicii.color_buffer[0], 0xA0);
    EXPECT_EQ(vicii.color_buffer[39], 0xA0 + 39);
    w(0xD03C, 0x10);
    // The RAM now holds $11 everywhere in the row, so an $A0 in the buffer can only be left from
    // the fetch before.
    std::memset(c64dtvmem_ram + base, 0x11, 40);
    vicii_matrix_fetch(0, 40, 0);
    EXPECT_EQ(vicii.color_buffer[0], 0xA0) << "colour fetch off keeps the last row";
}

// The screen codes and colour bytes of a bad line come from a 1 KB matrix whose index wraps, in RAM (whose 2 MB
// wrap too) or in the character ROM: a line that reaches past either end reads on from the start.
TEST_F(DtvViciiModes, TheMatrixFetchWrapsItsIndexAndTheRam)
{
    static std::array<std::uint8_t, 0x400> rom;
    for (std::size_t i = 0; i < rom.size(); ++i) {
        rom[i] = static_cast<std::uint8_t>(0x80 ^ i);
    }
    // The index is vc plus the column, modulo $400. From $3F0, column 15 reads $3FF and column 16
    // reads 0, also when the fetch starts at column 8. From $3F8 the wrap comes at column 8. With
    // the offset $1FFFF0 it is the RAM address that wraps at column 16.
    const struct {
        const char *what;
        std::uint32_t offset;
        const std::uint8_t *matrix_rom;
        int vc, first, count;
    } cases[] = {
        {"RAM, in a row", 0x10000, nullptr, 0x28, 0, 40},
        {"RAM, the index past $3FF", 0x10000, nullptr, 0x3F0, 0, 40},
        {"RAM, the index past $3FF from column 8", 0x10000, nullptr, 0x3F0, 8, 32},
        {"RAM, the matrix at the end of the 2 MB", 0x1FFFF0, nullptr, 0, 0, 40},
        {"character ROM, the index past $3FF", 0, rom.data(), 0x3F8, 0, 40},
    };
    const std::uint32_t colour_base = (0x80u << 10) + (1u << 18);
    // Every 1 KB block gets its number and every 16-byte step a mark, both cut to 8 bits. This
    // must run before the next loop, which overwrites the four blocks the cases read.
    for (std::uint32_t i = 0; i < C64DTV_RAM_SIZE; i += 0x400) {
        for (std::uint32_t k = 0; k < 0x400; k += 0x10) {
            c64dtvmem_ram[i + k] = static_cast<std::uint8_t>(i >> 10);
            c64dtvmem_ram[i + k + 1] = static_cast<std::uint8_t>(k >> 4);
        }
    }
    // Each block follows its own pattern, so reading on in the wrong place shows. In the case at
    // the end of the RAM, column 15 reads $3F from $1FFFFF and column 16 reads $C0 from address 0.
    for (std::uint32_t i = 0; i < 0x400; ++i) {
        c64dtvmem_ram[colour_base + i] = static_cast<std::uint8_t>(i * 7);
        c64dtvmem_ram[0x10000 + i] = static_cast<std::uint8_t>(i * 3);
        c64dtvmem_ram[0x1FFC00 + i] = static_cast<std::uint8_t>(0x40 + i);
        c64dtvmem_ram[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    w(0xD036, 0x80);
    w(0xD037, 0x01);
    w(0xD03C, 0x00);
    for (const auto &c : cases) {
        // Cleared buffers keep the bytes of the case before from passing as a result of this one.
        std::memset(vicii.matrix_buffer, 0, sizeof vicii.matrix_buffer);
        std::memset(vicii.color_buffer, 0, sizeof vicii.color_buffer);
        dtv_vicii.matrix_offset = c.offset;
        dtv_vicii.matrix_rom = c.matrix_rom;
        vicii.vc = c.vc;
        vicii_matrix_fetch(c.first, c.count, 0);
        for (int col = c.first; col < c.first + c.count; ++col) {
            const auto index = static_cast<std::uint32_t>(c.vc + col) & 0x3FF;
            const std::uint8_t code =
                c.matrix_rom ? c.matrix_rom[index] : c64dtvmem_ram[(c.offset + index) & C64DTV_PHYSICAL_MASK];
            EXPECT_EQ(vicii.matrix_buffer[col], code) << c.what << ", column " << col;
            EXPECT_EQ(vicii.color_buffer[col], c64dtvmem_ram[colour_base + index]) << c.what << ", column " << col;
        }
    }
    // The chip state outlives the test, so it is taken off the test's own ROM table again.
    dtv_vicii.matrix_offset = 0;
    dtv_vicii.matrix_rom = nullptr;
}

TEST_F(DtvViciiModes, ABadLineStartedAtCycleTwentyFetchesFromColumnFive)
{
    // Line 60, not idle, screen at $0400 of bank 0: $D011's scroll now matches the line.
    const unsigned line = 60;
    maincpu_clock = line * 63 + 20;
    vicii.bad_lines_armed = 1;
    vicii.idle_state = 0;
    vicii.vc_base = 0;
    for (int i = 0; i < 40; ++i) {
        c64dtvmem_ram[0x0400 + i] = static_cast<std::uint8_t>(0x40 + i);
    }
    std::memset(vicii.matrix_buffer, 0, 40);
    vicii.regs[VICII_MEMPTR] = 0x14;
    // The memory pointer was set without a register write, so the fetch addresses have to be
    // worked out here.
    vicii_recompute_fetch_bases(20);
    const CLOCK before = maincpu_clock;
    // 60 & 7 is 4, so the value written is $1C and its scroll matches the line.
    vicii_badline_on_d011(static_cast<std::uint8_t>(0x18 | (line & 7)), 20, line, 0);
    // Columns 5 to 39 take one cycle each, which makes 35.
    EXPECT_EQ(maincpu_clock - before, 35u) << "cycles stolen";
    EXPECT_EQ(vicii.matrix_buffer[4], 0x00) << "columns before 5 untouched";
    for (int c = 5; c < 8; ++c) {
        // The processor still holds the bus for the first three cycles after a late bad line, so
        // these columns read $FF instead of screen codes.
        EXPECT_EQ(vicii.matrix_buffer[c], 0xFF) << c;
    }
    for (int c = 8; c < 40; ++c) {
        EXPECT_EQ(vicii.matrix_buffer[c], 0x40 + c) << c;
    }
}

TEST_F(DtvViciiModes, SpritePointersAndDataComeFromTheSpriteBank)
{
    // Sprite 0 in white over a black text screen; its pointer and data exist only in the 64 KB bank 1.
    test::dtv_video_chip_start_beam();
    // This clears banks 0 and 1 and with them the colour RAM at $1D800, so the text is black on
    // black and adds no white pixels.
    std::memset(c64dtvmem_ram, 0, 0x20000);
    // The sprite pointers follow the 1000 screen codes, at $07F8 for a screen at $0400. $80 times
    // 64 puts the data at $2000 in the bank, 21 rows of 3 bytes.
    c64dtvmem_ram[0x10000 + 0x07F8] = 0x80;
    std::memset(c64dtvmem_ram + 0x10000 + 0x80 * 64, 0xFF, 63);
    w(0xD020, 0);
    w(0xD021, 0);
    w(0xD011, 0x1B);
    w(0xD018, 0x14);
    w(0xD000, 100);
    w(0xD001, 100);
    w(0xD027, 1);
    w(0xD015, 1);
    const auto white_pixels = [] {
        const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
        std::size_t n = 0;
        for (std::size_t i = 0; i < static_cast<size_t>(pb.buffer_width) * pb.buffer_height; ++i) {
            n += pb.buffer[i] == DTV_VICII_RESET_PALETTE[1] ? 1 : 0;
        }
        return n;
    };
    test::dtv_video_run_frames(2);
    EXPECT_EQ(white_pixels(), 0u) << "bank 0 holds no sprite";
    w(0xD04D, 0x01);
    test::dtv_video_run_frames(2);
    // All 63 bytes are $FF, so every one of the 24 by 21 pixels is set: 504 in all.
    EXPECT_EQ(white_pixels(), 24u * 21u);
    w(0xD015, 0);
    w(0xD04D, 0x00);
}

} // namespace
} // namespace ktr
