// Tests of colour generation: the transfer function, chip colours to YUV and RGB, palettes with and without
// PAL emulation, external palettes, the PAL tables and the channel tables.
#include "video/video_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"
#include "video/video_canvas.h"

namespace ktr {
namespace {

// The C64's colours with the newer luminances.
const chip_color_entry vic_colors[16] = {
    {0, -45, 0, "Black"},         {256, 157.5f, 0, "White"},      {74, 112.5f, 1, "Red"},
    {163, 112.5f, -1, "Cyan"},    {92, -135, -1, "Purple"},       {128, -135, 1, "Green"},
    {56, 0, 1, "Blue"},           {199, 0, -1, "Yellow"},         {92, -45, -1, "Orange"},
    {56, 157.5f, 1, "Brown"},     {128, 112.5f, 1, "Light Red"},  {74, 112.5f, 0, "Dark Grey"},
    {117, -135, 0, "Medium Grey"}, {199, -135, 1, "Light Green"}, {117, 0, 1, "Light Blue"},
    {163, 0, 0, "Light Grey"},
};
const chip_color_table vic_table = {16, vic_colors, 48.0f, -4.5f};

// Gives each test a fresh canvas with the sixteen chip colours and default settings. A test that
// changes a setting calls video_color_rebuild_palette itself to make it count.
class Colors : public ::testing::Test {
protected:
    void SetUp() override
    {
        video_color_settings = video_color_values{};
        canvas = video_canvas_alloc();
        video_color_set_chip_colors(canvas, &vic_table);
    }
    void TearDown() override
    {
        palette_release(canvas->palette);
        canvas->palette = nullptr;
        video_canvas_release(canvas);
        // The settings are global, so a value such as contrast 0 would otherwise carry over into
        // tests outside this fixture.
        video_color_settings = video_color_values{};
    }
    display_canvas *canvas = nullptr;
};

// Level v maps to 255^(1 - p) * v^p, the formula the grey test below spells out, so at v = 255 the
// result is 255 for whatever power p.
TEST(ColorGamma, FullLevelStaysAtEveryPower)
{
    for (float power : {0.5f, 0.88f, 1.0f, 1.7f}) {
        EXPECT_NEAR(video_color_gamma(255.0f, power, 0.0f, 1.0f), 255.0f, 0.01f) << power;
    }
    EXPECT_EQ(video_color_gamma(100.0f, 0.88f, 0.0f, 0.0f), 0.0f);  // contrast 0
    // A negative base with a fractional exponent would make std::pow return NaN, so levels below
    // zero must come out as 0.
    EXPECT_EQ(video_color_gamma(-10.0f, 0.88f, 0.0f, 1.0f), 0.0f);
}

// U is saturation * cos(angle) / 0.493111 and V is saturation * sin(angle) / 0.877283. Blue at 0
// degrees therefore has U = 97.34 and V = 0.
TEST(ColorYuv, AngleSaturationAndDirection)
{
    const chip_color_entry blue{56, 0, 1, "Blue"};
    const yuv_color c = video_color_yuv_from_chip(blue, 48.0f, 0.0f);
    EXPECT_FLOAT_EQ(c.y, 56.0f);
    EXPECT_NEAR(c.u, 48.0 / 0.493111, 1e-3);
    EXPECT_NEAR(c.v, 0.0, 1e-4);

    const chip_color_entry flipped{56, 90, -1, "x"};
    const yuv_color f = video_color_yuv_from_chip(flipped, 48.0f, 0.0f);
    // At 90 degrees the cosine is zero, so this case shows the effect of direction -1 on V alone:
    // -54.71 instead of 54.71.
    EXPECT_NEAR(f.u, 0.0, 1e-4);
    EXPECT_NEAR(f.v, -48.0 / 0.877283, 1e-3);

    const chip_color_entry grey{128, 77, 0, "Grey"};
    const yuv_color g = video_color_yuv_from_chip(grey, 48.0f, -4.5f);
    // Direction 0 means no chroma whatever the angle, so the 77 degrees are ignored and the zeros
    // are exact.
    EXPECT_EQ(g.u, 0.0f);
    EXPECT_EQ(g.v, 0.0f);
}

TEST(ColorRgb, FactoryGreyFollowsTheTransferFunction)
{
    const color_palette_entry e = video_color_rgb_from_yuv({128.0f, 0.0f, 0.0f}, 1.0f, 0.0f, 1.0f, 0.88f, 0.0f);
    // 255^0.12 * 128^0.88 is about 139.04, which the cast cuts to 139; a slightly lower result
    // would give 138.
    const int expected = static_cast<int>(std::pow(255.0, 0.12) * std::pow(128.0, 0.88));
    EXPECT_EQ(e.red, expected);
    EXPECT_EQ(e.green, expected);
    EXPECT_EQ(e.blue, expected);
    EXPECT_EQ(e.dither, 0);
    // Out-of-range channels are clamped.
    const color_palette_entry hot = video_color_rgb_from_yuv({250.0f, 100.0f, 100.0f}, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(hot.red, 255);
    EXPECT_EQ(hot.blue, 255);
}

TEST_F(Colors, InternalPaletteHasSixteenColoursWithoutPal)
{
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    ASSERT_NE(canvas->palette, nullptr);
    ASSERT_EQ(canvas->palette->count, 16u);
    const color_palette_entry &black = canvas->palette->entries[0];
    const color_palette_entry &white = canvas->palette->entries[1];
    EXPECT_EQ(black.red + black.green + black.blue, 0);
    EXPECT_EQ(white.red, 255);
    EXPECT_EQ(white.green, 255);
    EXPECT_EQ(white.blue, 255);
    // Blue is blue, red is red.
    const color_palette_entry &blue = canvas->palette->entries[6];
    EXPECT_GT(blue.blue, blue.red);
    const color_palette_entry &red = canvas->palette->entries[2];
    EXPECT_GT(red.red, red.blue);
    EXPECT_GT(red.red, red.green);
}

TEST_F(Colors, PalEmulationMakesTheBlendedPalette)
{
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    // Copied by value, because the next rebuild gives the canvas a 256-entry palette and the
    // comparison still needs these sixteen colours.
    const color_palette plain = *canvas->palette;
    video_color_settings.pal_emulation = 1;
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    ASSERT_EQ(canvas->palette->count, 256u);
    for (unsigned j = 0; j < 16; ++j) {
        // A colour under itself is the colour itself.
        const color_palette_entry &e = canvas->palette->entries[(j << 4) | j];
        EXPECT_EQ(e.red, plain.entries[j].red) << j;
        EXPECT_EQ(e.green, plain.entries[j].green) << j;
        EXPECT_EQ(e.blue, plain.entries[j].blue) << j;
    }
    // White under blue keeps white's luminance with half of blue's chroma: bluish, not pure white.
    const color_palette_entry &mixed = canvas->palette->entries[(6 << 4) | 1];
    // The index is 97, with blue in the high nibble and white in the low one. Swapped nibbles
    // would give 22, a different blend.
    EXPECT_LT(mixed.red, 255);
}

TEST_F(Colors, ContrastZeroMakesEverythingBlack)
{
    video_color_settings.contrast = 0;
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    for (const color_palette_entry &e : canvas->palette->entries) {
        EXPECT_EQ(e.red + e.green + e.blue, 0);
    }
}

TEST_F(Colors, PalTablesAtFactorySettings)
{
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    // A reference into the canvas's own tables, so the checks after the second rebuild read the
    // new values.
    const auto &t = canvas->render->tables.pal_tables;
    // White: luminance 256; blur 500 gives side 32 and centre 192.
    EXPECT_EQ(t[PAL_Y256][1], 65536);
    EXPECT_EQ(t[PAL_Y_SIDE][1], 65536 * 32);
    // The weights 32 + 192 + 32 add up to 256, so blurring a flat area keeps its luminance. With
    // blur 0 the sides drop to 0 and the centre takes all 256.
    EXPECT_EQ(t[PAL_Y_CENTRE][1], 65536 * 192);
    // Greys have no chroma; black packs as Y 0, U and V at the middle.
    EXPECT_EQ(t[PAL_U][15], 0);
    EXPECT_EQ(t[PAL_V][15], 0);
    EXPECT_EQ(t[PAL_PACKED][0], 0x008080);
    // Blue's chroma is scaled by saturation x 0.256.
    const yuv_color blue = video_color_yuv_from_chip(vic_colors[6], 48.0f, -4.5f);
    EXPECT_EQ(t[PAL_U][6], static_cast<int>(blue.u * 256.0f));
    EXPECT_EQ(t[PAL_V][6], static_cast<int>(blue.v * 256.0f));
    // Odd lines see the hue turned by 135 + 1250 / 22.222221 degrees.
    const yuv_color odd = video_color_yuv_from_chip(vic_colors[6], 48.0f, -4.5f + 1250.0f / 22.222221f + 135.0f);
    // 1250 / 22.222221 is 56.25, so the phase is -4.5 + 56.25 + 135 = 186.75 degrees. Blue sits at
    // angle 0, so this is about half a turn and its odd-line U has the opposite sign to PAL_U.
    EXPECT_EQ(t[PAL_U_ODD][6], static_cast<int>(odd.u * 256.0f));
    EXPECT_EQ(t[PAL_V_ODD][6], static_cast<int>(odd.v * 256.0f));

    video_color_settings.pal_blur = 0;
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    EXPECT_EQ(t[PAL_Y_SIDE][1], 0);
    EXPECT_EQ(t[PAL_Y_CENTRE][1], 65536 * 256);
}

TEST_F(Colors, ExternalPaletteIsShownAsTheFileGivesIt)
{
    test::TempDir dir;
    const std::string path = dir.file("ext.zpl");
    {
        // The inner block closes the stream, so the rows are flushed before the rebuild opens the
        // file.
        std::ofstream out(path);
        for (int i = 0; i < 16; ++i) {
            // Levels are written in hexadecimal: row 10 is "a0 f5 a 0". Row 0 is pure green, so
            // the luminance check below involves only green's weight: 0.5866 * 255 * 256 is 38293
            // after truncation.
            out << std::hex << i * 16 << " " << 255 - i << " " << i << " 0\n";
        }
    }
    canvas->render->palette_file = strdup(path.c_str());
    canvas->render->external_palette = 1;
    ASSERT_EQ(video_color_rebuild_palette(canvas), 0);
    ASSERT_EQ(canvas->palette->count, 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(canvas->palette->entries[i].red, i * 16);
        EXPECT_EQ(canvas->palette->entries[i].green, 255 - i);
        EXPECT_EQ(canvas->palette->entries[i].blue, i);
    }
    // The PAL tables come from the file's colours.
    EXPECT_EQ(canvas->render->tables.pal_tables[PAL_Y256][0], static_cast<int>(0.5866f * 255.0f * 256.0f));

    // A missing file fails and keeps the palette on screen.
    const color_palette *shown = canvas->palette;
    free(canvas->render->palette_file);
    canvas->render->palette_file = strdup(dir.file("missing.zpl").c_str());
    EXPECT_EQ(video_color_rebuild_palette(canvas), -1);
    EXPECT_EQ(canvas->palette, shown);
    free(canvas->render->palette_file);
    // Cleared after the free, so the canvas released in TearDown holds no pointer to the freed
    // name.
    canvas->render->palette_file = nullptr;
}

// A rebuild with nothing to work on counts as success, so settings can be applied before a canvas
// or chip colours exist.
TEST(ColorRebuild, WithoutCanvasOrChipColoursDoesNothing)
{
    EXPECT_EQ(video_color_rebuild_palette(nullptr), 0);
    display_canvas *c = video_canvas_alloc();
    EXPECT_EQ(video_color_rebuild_palette(c), 0);
    EXPECT_EQ(c->palette, nullptr);
    video_canvas_release(c);
}

TEST(ColorChannels, TablesFollowTheHostBitsAndClampLevels)
{
    video_color_settings = video_color_values{};
    video_color_settings.gamma = 1000;
    video_color_settings.pal_scanline_shade = 500;
    // Gives every level its host bits: red shifted by 16, green by 8, blue by 0. The refresh comes
    // afterwards because it fills the channel tables from these bits.
    for (unsigned i = 0; i < 256; ++i) {
        video_color_set_channel_bits(i, i << 16, i << 8, i);
    }
    video_color_refresh_gamma_tables();
    const channel_tables &t = video_color_channel_tables();
    EXPECT_EQ(t.red[256 + 0], 0u);          // level 0
    // Index 256 stands for level 0, which leaves room in front for negative levels: -100 is at
    // index 156.
    EXPECT_EQ(t.red[256 - 100], 0u);        // negative levels are black
    EXPECT_EQ(t.green[256 + 200], 200u << 8);
    EXPECT_EQ(t.blue[256 + 511 - 256], 255u);  // levels above 255 clamp
    // A shade of 500 out of 1000 halves the level before its host bits are taken: 200 becomes 100,
    // then 100 << 16.
    EXPECT_EQ(t.red_shade[256 + 200], 100u << 16);
    video_color_settings = video_color_values{};
}

}  // namespace
}  // namespace ktr
