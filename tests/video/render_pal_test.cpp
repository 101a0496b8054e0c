// Tests of the PAL emulation renderers on small frames with hand-computed results: luminance blur, the delay
// line, scan-line shade, the odd-line phase, the fast look-up; reads at the frame buffer's edges; the
// dispatcher's choice of renderer.
#include "video/render_pal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "video/video_color.h"
#include "video/video_render.h"

namespace ktr {
namespace {

// Channel tables that turn a level straight into its 8-bit value (gamma 1, contrast 1, brightness 0) as
// 0x00RRGGBB, the shade tables at half the level.
void linear_channels(int shade)
{
    video_color_settings = video_color_values{};
    video_color_settings.gamma = 1000;
    video_color_settings.pal_scanline_shade = shade;
    for (unsigned i = 0; i < 256; ++i) {
        video_color_set_channel_bits(i, i << 16, i << 8, i);
    }
    video_color_build_gamma_tables();
}

uint32_t grey(uint32_t v)
{
    return (v << 16) | (v << 8) | v;
}

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r << 16) | (g << 8) | b;
}

// Colour c with luminance y (0..256), chroma u and v (already scaled), and the odd-line chroma.
struct pal_color {
    int y;
    int u;
    int v;
    int u_odd;
    int v_odd;
};

std::unique_ptr<render_tables> tables_with(std::initializer_list<pal_color> colors, int side)
{
    auto t = std::make_unique<render_tables>();
    int c = 0;
    for (const pal_color &p : colors) {
        t->pal_tables[PAL_Y256][c] = p.y * 256;
        t->pal_tables[PAL_Y_SIDE][c] = p.y * 256 * side;
        t->pal_tables[PAL_Y_CENTRE][c] = p.y * 256 * (256 - 2 * side);
        t->pal_tables[PAL_U][c] = p.u;
        t->pal_tables[PAL_V][c] = p.v;
        t->pal_tables[PAL_U_ODD][c] = p.u_odd;
        t->pal_tables[PAL_V_ODD][c] = p.v_odd;
        ++c;
    }
    for (unsigned i = 0; i < 256; ++i) {
        t->physical[i] = 0xF0000000u | i;  // the fast look-up's result names its index
    }
    return t;
}

// A frame buffer exactly as large as its pixels: any read beyond it is a fault the sanitizer reports.
struct frame {
    int width;
    int height;
    std::vector<uint8_t> px;
    frame(int w, int h, uint8_t fill = 0) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
    void set(int x, int y, uint8_t c) { px[static_cast<size_t>(y) * width + x] = c; }
};

struct surface {
    static constexpr uint32_t untouched = 0xDEADBEEF;
    int width;
    int height;
    std::vector<uint32_t> px;
    surface(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h, untouched) {}
    uint8_t *data() { return reinterpret_cast<uint8_t *>(px.data()); }
    int pitch() const { return width * 4; }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
    std::vector<uint32_t> row(int y) const
    {
        return {px.begin() + static_cast<std::ptrdiff_t>(y) * width,
                px.begin() + static_cast<std::ptrdiff_t>(y + 1) * width};
    }
};

class PalRenderers : public ::testing::Test {
protected:
    void SetUp() override { linear_channels(500); }
    void TearDown() override { video_color_settings = video_color_values{}; }
};

TEST_F(PalRenderers, LuminanceIsBlurredOverThreePixels)
{
    // PALBlur 500: side weights 32, centre 192 of 256. One pixel of luminance 200 on black.
    auto t = tables_with({{0, 0, 0, 0, 0}, {200, 0, 0, 0, 0}}, 32);
    frame f(8, 1);
    f.set(3, 0, 1);
    surface s(8, 1);
    render_pal_full_1x1_32(t.get(), f.px.data(), s.data(), 8, 1, 0, 0, 0, 0, f.width, s.pitch());
    // 200 x 32 / 256 = 25 on either side, 200 x 192 / 256 = 150 in the middle.
    EXPECT_EQ(s.row(0), (std::vector<uint32_t>{0, 0, grey(25), grey(150), grey(25), 0, 0, 0}));

    // PALBlur 0 keeps the luminance sharp.
    t = tables_with({{0, 0, 0, 0, 0}, {200, 0, 0, 0, 0}}, 0);
    render_pal_full_1x1_32(t.get(), f.px.data(), s.data(), 8, 1, 0, 0, 0, 0, f.width, s.pitch());
    EXPECT_EQ(s.row(0), (std::vector<uint32_t>{0, 0, 0, grey(200), 0, 0, 0, 0}));
}

TEST_F(PalRenderers, ChromaIsSmearedAlongTheLineAndMixedWithTheLineAbove)
{
    // A uniform area keeps its colour: red = (Y + v) >> 8, blue = (Y + u) >> 8,
    // green = (256 Y - 50 u - 130 v) >> 16.
    auto t = tables_with({{100, 2560, -2560, 0, 0}, {100, 0, 0, 0, 0}, {100, 800, 0, 0, 0}}, 32);
    frame uniform(6, 2);
    surface s(6, 2);
    render_pal_full_1x1_32(t.get(), uniform.px.data(), s.data(), 6, 2, 0, 0, 0, 0, uniform.width, s.pitch());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(s.at(x, y), rgb(90, 103, 110)) << x << "," << y;
        }
    }

    // Colour 2 above colour 1: the lower line gets half the chroma of the upper line (delay line); the first
    // line is its own line above. Along the line the chroma of colour 2 fades in over four pixels.
    frame f(6, 2, 1);
    for (int x = 2; x < 6; ++x) {
        f.set(x, 0, 2);
    }
    render_pal_full_1x1_32(t.get(), f.px.data(), s.data(), 6, 2, 0, 0, 0, 0, f.width, s.pitch());
    // Line 0, pixel x: U sums colour 2's 800 over pixels x-2..x+1 (both lines are line 0): u = 2 x 800 n / 8.
    EXPECT_EQ(s.row(0), (std::vector<uint32_t>{rgb(100, 100, 100), rgb(100, 99, 100), rgb(100, 99, 101),
                                               rgb(100, 99, 102), rgb(100, 99, 103), rgb(100, 99, 103)}));
    // Line 1 is colour 1 everywhere: only the line above brings chroma, half of it.
    EXPECT_EQ(s.row(1), (std::vector<uint32_t>{rgb(100, 100, 100), rgb(100, 99, 100), rgb(100, 99, 100),
                                               rgb(100, 99, 101), rgb(100, 99, 101), rgb(100, 99, 101)}));
}

TEST_F(PalRenderers, DoubledLinesInterpolateAndShadeTheLowerLine)
{
    // No blur, no chroma: E(k) is the luminance of source pixel k; right halves are midpoints.
    auto t = tables_with({{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, {200, 0, 0, 0, 0}}, 0);
    t->physical[0] = 0x00123456;
    frame f(4, 2);
    const uint8_t line[4] = {1, 1, 2, 2};
    for (int x = 0; x < 4; ++x) {
        f.set(x, 0, line[x]);
        f.set(x, 1, 2);
    }
    surface s(8, 4);
    render_pal_full_2x2_32(t.get(), f.px.data(), s.data(), 8, 4, 0, 0, 0, 0, f.width, s.pitch(), 1);
    const std::vector<uint32_t> upper = {grey(100), grey(100), grey(100), grey(150),
                                         grey(200), grey(200), grey(200), grey(200)};
    EXPECT_EQ(s.row(0), upper);
    // The lower line through the shade tables: half of each level.
    EXPECT_EQ(s.row(1), (std::vector<uint32_t>{grey(50), grey(50), grey(50), grey(75), grey(100), grey(100),
                                               grey(100), grey(100)}));
    EXPECT_EQ(s.row(2), std::vector<uint32_t>(8, grey(200)));
    EXPECT_EQ(s.row(3), std::vector<uint32_t>(8, grey(100)));

    // Without double scan the lower lines are palette index 0.
    render_pal_full_2x2_32(t.get(), f.px.data(), s.data(), 8, 4, 0, 0, 0, 0, f.width, s.pitch(), 0);
    EXPECT_EQ(s.row(0), upper);
    EXPECT_EQ(s.row(1), std::vector<uint32_t>(8, 0x00123456u));

    // A rectangle starting on a lower line and on a right half: target (1,1) is the right half of source
    // pixel 0 on the lower line of source line 0.
    surface part(8, 4);
    render_pal_full_2x2_32(t.get(), f.px.data(), part.data(), 3, 1, 0, 0, 1, 1, f.width, part.pitch(), 1);
    EXPECT_EQ(part.row(1), (std::vector<uint32_t>{surface::untouched, grey(50), grey(50), grey(75),
                                                  surface::untouched, surface::untouched, surface::untouched,
                                                  surface::untouched}));
    EXPECT_EQ(part.row(0), std::vector<uint32_t>(8, surface::untouched));

    // PALScanLineShade 1000: both lines of a pair are the same.
    linear_channels(1000);
    render_pal_full_2x2_32(t.get(), f.px.data(), s.data(), 8, 4, 0, 0, 0, 0, f.width, s.pitch(), 1);
    EXPECT_EQ(s.row(1), s.row(0));
}

TEST_F(PalRenderers, OddLinesCarryThePhaseErrorAndTheShadePassFillsTheGaps)
{
    // Colour 1: chroma u 800 on even lines, the inverted -800 on odd lines. PALOddLineOffset 750: f = 0.8125.
    auto t = tables_with({{0, 0, 0, 0, 0}, {100, 800, 0, -800, 0}}, 0);
    frame f(2, 2, 1);
    surface s(4, 4);
    render_pal_phase_2x2_32(t.get(), f.px.data(), s.data(), 4, 4, 0, 0, 0, 0, f.width, s.pitch());
    // Even line 0 (its own line above, read with the odd tables): u = (3200 + 3200) >> 3 = 800.
    EXPECT_EQ(s.row(0), std::vector<uint32_t>(4, rgb(100, 99, 103)));
    // Odd line 1: u = trunc(((3200 - -3200) >> 3) x 0.8125) = 650.
    EXPECT_EQ(s.row(2), std::vector<uint32_t>(4, rgb(100, 99, 102)));
    EXPECT_EQ(s.row(1), std::vector<uint32_t>(4, surface::untouched));
    EXPECT_EQ(s.row(3), std::vector<uint32_t>(4, surface::untouched));

    // A larger offset makes the odd lines' chroma stronger: 2000 x 0.00075 + 0.25 = 1.75, u = 1400.
    video_color_settings.pal_odd_line_offset = 2000;
    render_pal_phase_2x2_32(t.get(), f.px.data(), s.data(), 4, 4, 0, 0, 0, 0, f.width, s.pitch());
    EXPECT_EQ(s.row(2), std::vector<uint32_t>(4, rgb(100, 98, 105)));

    // The second pass: each lower line a copy of the line above at PALScanLineShade / 1000 of each byte.
    video_color_settings.pal_scanline_shade = 500;
    s.px[0] = 0xAAFF8040;  // red 255, green 128, blue 64 and a fourth byte
    render_pal_shade_lines_32(t.get(), f.px.data(), s.data(), 4, 4, 0, 0, 0, 0, f.width, s.pitch(), 1);
    EXPECT_EQ(s.at(0, 1), rgb(127, 64, 32));
    EXPECT_EQ(s.at(1, 1), rgb(50, 49, 51));
    EXPECT_EQ(s.at(1, 3), rgb(50, 49, 52));
    EXPECT_EQ(s.at(0, 0), 0xAAFF8040u);  // upper lines stay as drawn

    t->physical[0] = 0x00808080;
    render_pal_shade_lines_32(t.get(), f.px.data(), s.data(), 4, 4, 0, 0, 0, 0, f.width, s.pitch(), 0);
    EXPECT_EQ(s.row(1), std::vector<uint32_t>(4, 0x00808080u));
    // A rectangle that starts on a lower line has no line above it to copy: palette index 0, shaded.
    surface lone(4, 2);
    render_pal_shade_lines_32(t.get(), f.px.data(), lone.data(), 4, 1, 0, 0, 0, 1, f.width, lone.pitch(), 1);
    EXPECT_EQ(lone.row(1), std::vector<uint32_t>(4, grey(64)));
}

TEST_F(PalRenderers, OddLinePassStartingOnALowerLineDrawsTheNextPair)
{
    auto t = tables_with({{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, {200, 0, 0, 0, 0}}, 0);
    frame f(2, 3, 1);
    f.set(0, 1, 2);
    f.set(1, 1, 2);
    surface s(4, 4);
    // Target line 1 is the lower line of source line 0; the first upper line it holds is 2, source line 1.
    render_pal_phase_2x2_32(t.get(), f.px.data(), s.data(), 4, 3, 0, 0, 0, 1, f.width, s.pitch());
    EXPECT_EQ(s.row(1), std::vector<uint32_t>(4, surface::untouched));
    EXPECT_EQ(s.row(2), std::vector<uint32_t>(4, grey(200)));
    EXPECT_EQ(s.row(3), std::vector<uint32_t>(4, surface::untouched));
}

TEST_F(PalRenderers, FastLookUpPairsEachPixelWithTheOneAboveLeft)
{
    auto t = tables_with({{0, 0, 0, 0, 0}}, 0);
    frame f(3, 2);
    const uint8_t pixels[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            f.set(x, y, pixels[y][x]);
        }
    }
    surface s(3, 2);
    render_pal_fast_1x1_32(t.get(), f.px.data(), s.data(), 3, 2, 0, 0, 0, 0, f.width, s.pitch());
    // Line 0 is its own line above; column 0 has nothing to its left but itself.
    EXPECT_EQ(s.row(0), (std::vector<uint32_t>{0xF0000011u, 0xF0000012u, 0xF0000023u}));
    EXPECT_EQ(s.row(1), (std::vector<uint32_t>{0xF0000014u, 0xF0000015u, 0xF0000026u}));

    // Doubled without double scan: the upper line of each pair is palette index 0.
    surface d(6, 4);
    render_pal_fast_2x2_32(t.get(), f.px.data(), d.data(), 6, 4, 0, 0, 0, 0, f.width, d.pitch(), 0);
    EXPECT_EQ(d.row(0), std::vector<uint32_t>(6, 0xF0000000u));
    EXPECT_EQ(d.row(1), (std::vector<uint32_t>{0xF0000011u, 0xF0000011u, 0xF0000012u, 0xF0000012u, 0xF0000023u,
                                               0xF0000023u}));
    EXPECT_EQ(d.row(3), (std::vector<uint32_t>{0xF0000014u, 0xF0000014u, 0xF0000015u, 0xF0000015u, 0xF0000026u,
                                               0xF0000026u}));
    render_pal_fast_2x2_32(t.get(), f.px.data(), d.data(), 6, 4, 0, 0, 0, 0, f.width, d.pitch(), 1);
    EXPECT_EQ(d.row(0), d.row(1));
}

// Every renderer over a whole frame, from its corner, with any start parity: no read leaves the frame
// buffer (the sanitizer build checks), and a read beyond a line's end takes the line's edge pixel.
TEST_F(PalRenderers, EdgesAreReadAsTheBuffersOwnEdgePixels)
{
    auto t = tables_with({{0, 0, 0, 0, 0}, {40, 300, -200, -300, 100}, {120, -500, 400, 500, -400},
                          {220, 100, 100, -100, -100}},
                         32);
    constexpr int W = 5;
    constexpr int H = 3;
    frame f(W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            f.set(x, y, static_cast<uint8_t>((x * 3 + y) % 4));
        }
    }
    // The same picture inside a buffer whose margins repeat the edge pixels.
    constexpr int M = 4;
    frame padded(W + 2 * M, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W + 2 * M; ++x) {
            padded.set(x, y, f.px[static_cast<size_t>(y) * W + std::clamp(x - M, 0, W - 1)]);
        }
    }
    using one = std::function<void(const uint8_t *, int pitch, int sx, uint8_t *, int w, int h, int tx, int ty)>;
    const std::vector<std::pair<const char *, one>> single = {
        {"full 1x1", [&](const uint8_t *src, int p, int sx, uint8_t *dst, int w, int h, int tx, int ty) {
             render_pal_full_1x1_32(t.get(), src, dst, w, h, sx, 0, tx, ty, p, 4 * 16);
         }},
        {"fast 1x1", [&](const uint8_t *src, int p, int sx, uint8_t *dst, int w, int h, int tx, int ty) {
             render_pal_fast_1x1_32(t.get(), src, dst, w, h, sx, 0, tx, ty, p, 4 * 16);
         }},
    };
    for (const auto &[name, draw] : single) {
        surface a(16, 8);
        surface b(16, 8);
        draw(f.px.data(), W, 0, a.data(), W, H, 0, 0);
        draw(padded.px.data(), W + 2 * M, M, b.data(), W, H, 0, 0);
        EXPECT_EQ(a.px, b.px) << name;
    }
    const std::vector<std::pair<const char *, one>> doubled = {
        {"full 2x2", [&](const uint8_t *src, int p, int sx, uint8_t *dst, int w, int h, int tx, int ty) {
             render_pal_full_2x2_32(t.get(), src, dst, w, h, sx, 0, tx, ty, p, 4 * 16, 1);
         }},
        {"phase 2x2", [&](const uint8_t *src, int p, int sx, uint8_t *dst, int w, int h, int tx, int ty) {
             render_pal_phase_2x2_32(t.get(), src, dst, w, h, sx, 0, tx, ty, p, 4 * 16);
         }},
    };
    for (const auto &[name, draw] : doubled) {
        for (int tx : {0, 1}) {
            for (int ty : {0, 1}) {
                surface a(16, 8);
                surface b(16, 8);
                const int w = 2 * W - tx;
                const int h = 2 * H - ty;
                draw(f.px.data(), W, 0, a.data(), w, h, tx, ty);
                draw(padded.px.data(), W + 2 * M, M, b.data(), w, h, tx, ty);
                EXPECT_EQ(a.px, b.px) << name << " from " << tx << "," << ty;
            }
        }
    }
    // The 8-, 16- and 24-bit members over the whole exact-size frame.
    std::vector<uint8_t> target(16 * 3 * 8, 0);
    render_pal_fast_1x1_8(t.get(), f.px.data(), target.data(), W, H, 0, 0, 0, 0, W, 48);
    render_pal_fast_2x2_16(t.get(), f.px.data(), target.data(), 2 * W, 2 * H, 0, 0, 0, 0, W, 48, 1);
    render_pal_full_2x2_16(t.get(), f.px.data(), target.data(), 2 * W - 1, 2 * H - 1, 0, 0, 1, 1, W, 48, 1);
    render_pal_full_1x1_16(t.get(), f.px.data(), target.data(), W, H, 0, 0, 0, 0, W, 48);
    render_pal_phase_2x2_24(t.get(), f.px.data(), target.data(), 2 * W, 2 * H, 0, 0, 0, 0, W, 48);
    render_pal_shade_lines_24(t.get(), f.px.data(), target.data(), 2 * W, 2 * H, 0, 0, 0, 0, W, 48, 1);
    render_pal_fast_2x2_24(t.get(), f.px.data(), target.data(), 2 * W - 1, 2 * H, 0, 0, 1, 0, W, 48, 0);
}

TEST_F(PalRenderers, SixteenAndTwentyFourBitPixelsAreStoredLikeThePlainRenderers)
{
    auto t = tables_with({{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}}, 0);
    frame f(2, 1, 1);
    std::vector<uint8_t> out(8, 0xEE);
    // 16 bits: the low half of the channel bits (here blue and green of the linear tables).
    render_pal_full_1x1_16(t.get(), f.px.data(), out.data(), 2, 1, 0, 0, 0, 0, 2, 8);
    EXPECT_EQ(out, (std::vector<uint8_t>{100, 100, 100, 100, 0xEE, 0xEE, 0xEE, 0xEE}));
    std::fill(out.begin(), out.end(), 0xEE);
    t->physical[0x11] = 0x00332211;
    render_pal_fast_1x1_24(t.get(), f.px.data(), out.data(), 2, 1, 0, 0, 0, 0, 2, 8);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0xEE, 0xEE}));
}

// The dispatcher picks the renderer by render type, PALEmulation, PALMode and depth.
TEST_F(PalRenderers, DispatchFollowsTheModeTable)
{
    video_render_install_pal();
    render_settings render;
    auto base = tables_with({{0, 0, 0, 0, 0}, {80, 900, -300, -900, 300}, {160, -200, 700, 200, -700}}, 32);
    render.tables = *base;
    render.double_scan = 1;
    frame f(6, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            f.set(x, y, static_cast<uint8_t>((x + 2 * y) % 3));
        }
    }
    using direct = std::function<void(render_tables *, uint8_t *, int depth)>;
    const int tp = 12 * 4;
    auto fast1 = [&](render_tables *tb, uint8_t *o, int d) { render_pal_fast_1x1_for_depth(d)(tb, f.px.data(), o, 6, 3, 0, 0, 0, 0, 6, tp); };
    auto full1 = [&](render_tables *tb, uint8_t *o, int d) { render_pal_full_1x1_for_depth(d)(tb, f.px.data(), o, 6, 3, 0, 0, 0, 0, 6, tp); };
    auto fast2 = [&](render_tables *tb, uint8_t *o, int d) { render_pal_fast_2x2_for_depth(d)(tb, f.px.data(), o, 12, 6, 0, 0, 0, 0, 6, tp, 1); };
    auto full2 = [&](render_tables *tb, uint8_t *o, int d) { render_pal_full_2x2_for_depth(d)(tb, f.px.data(), o, 12, 6, 0, 0, 0, 0, 6, tp, 1); };
    auto phase2 = [&](render_tables *tb, uint8_t *o, int d) {
        render_pal_phase_2x2_for_depth(d)(tb, f.px.data(), o, 12, 6, 0, 0, 0, 0, 6, tp);
        render_pal_shade_lines_for_depth(d)(tb, f.px.data(), o, 12, 6, 0, 0, 0, 0, 6, tp, 1);
    };
    struct row {
        int type;
        int mode;
        int depth;
        direct expected;
    };
    const std::vector<row> rows = {
        {RENDER_PAL_1X1, 1, 8, fast1},  {RENDER_PAL_1X1, 1, 16, full1}, {RENDER_PAL_1X1, 2, 24, fast1},
        {RENDER_PAL_1X1, 2, 32, full1}, {RENDER_PAL_1X1, 3, 32, fast1}, {RENDER_PAL_2X2, 1, 8, fast2},
        {RENDER_PAL_2X2, 1, 16, full2}, {RENDER_PAL_2X2, 1, 24, fast2}, {RENDER_PAL_2X2, 1, 32, full2},
        {RENDER_PAL_2X2, 2, 8, fast2},  {RENDER_PAL_2X2, 2, 16, full2}, {RENDER_PAL_2X2, 2, 24, phase2},
        {RENDER_PAL_2X2, 2, 32, phase2}, {RENDER_PAL_2X2, 3, 32, fast2}, {RENDER_PAL_2X2, 0, 16, fast2},
    };
    for (const row &r : rows) {
        video_color_settings.pal_emulation = 1;
        video_color_settings.pal_mode = r.mode;
        render.render_type = r.type;
        const int w = r.type == RENDER_PAL_1X1 ? 6 : 12;
        const int h = r.type == RENDER_PAL_1X1 ? 3 : 6;
        std::vector<uint8_t> got(static_cast<size_t>(tp) * 6, 0x55);
        std::vector<uint8_t> want(got);
        video_render_by_type(&render, f.px.data(), got.data(), w, h, 0, 0, 0, 0, 6, tp, r.depth);
        render_tables copy = *base;
        r.expected(&copy, want.data(), r.depth);
        EXPECT_EQ(got, want) << "type " << r.type << " mode " << r.mode << " depth " << r.depth;
    }
}

}  // namespace
}  // namespace ktr
