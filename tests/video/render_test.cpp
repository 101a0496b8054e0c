// Tests of the plain renderers at every depth, Scale2x, and the render dispatch.
#include "video/render_plain.h"
#include "video/video_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video/video_color.h"

namespace ktr {
namespace {

// A small frame buffer with a border of guard pixels around it, and a target surface of any depth.
struct Picture {
    static constexpr int W = 8;
    static constexpr int H = 6;
    static constexpr int pitch = W + 2;
    std::vector<uint8_t> storage = std::vector<uint8_t>(pitch * (H + 2), 0);
    uint8_t *pixels() { return storage.data() + pitch + 1; }
    void set(int x, int y, uint8_t c) { pixels()[y * pitch + x] = c; }
};

struct Target {
    Target(int w, int h, int depth) : width(w), height(h), bytes((depth + 7) / 8), pitch(w * bytes + 4),
                                      memory(static_cast<size_t>(pitch) * h, 0xEE) {}
    uint32_t get(int x, int y) const
    {
        uint32_t v = 0;
        std::memcpy(&v, memory.data() + y * pitch + x * bytes, static_cast<size_t>(bytes));
        return v;
    }
    int width;
    int height;
    int bytes;
    int pitch;
    std::vector<uint8_t> memory;
};

// Physical colours: index i is 0x10101 x (i + 1), stored as a host of the depth would store it.
render_tables make_tables(int depth)
{
    render_settings r;
    for (unsigned i = 0; i < 256; ++i) {
        video_render_set_physical_color(&r, i, 0x010101u * (i + 1), depth);
    }
    return r.tables;
}

uint32_t value_of(int index, int depth)
{
    const uint32_t v = 0x010101u * static_cast<uint32_t>(index + 1);
    switch (depth) {
    case 8: return v & 0xFF;
    case 16: return v & 0xFFFF;
    case 24: return v & 0xFFFFFF;
    default: return v;
    }
}

class PlainRenderers : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        for (int y = 0; y < Picture::H; ++y) {
            for (int x = 0; x < Picture::W; ++x) {
                pic.set(x, y, static_cast<uint8_t>(y * 16 + x));
            }
        }
    }
    Picture pic;
};

TEST_P(PlainRenderers, SingleSizeCopiesTheRectangle)
{
    const int depth = GetParam();
    const render_tables t = make_tables(depth);
    Target target(6, 4, depth);
    render_1x1_for_depth(depth)(&t, pic.pixels(), target.memory.data(), 3, 2, 2, 1, 1, 1, Picture::pitch,
                                target.pitch);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            if (inside) {
                EXPECT_EQ(target.get(x, y), value_of((y - 1 + 1) * 16 + (x - 1 + 2), depth)) << x << "," << y;
            } else {
                EXPECT_EQ(target.get(x, y), value_of(0xED, depth) | (depth == 32 ? 0xEE000000u : 0u))
                    << "outside " << x << "," << y;
            }
        }
    }
}

TEST_P(PlainRenderers, DoubleSizeWithAndWithoutScanLines)
{
    const int depth = GetParam();
    const render_tables t = make_tables(depth);
    Target target(4, 4, depth);
    // Double scan 0 from an even target line: lines 0 and 2 are gaps in colour 0.
    render_2x2_for_depth(depth)(&t, pic.pixels(), target.memory.data(), 4, 4, 0, 0, 0, 0, Picture::pitch,
                                target.pitch, 0);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(target.get(x, 0), value_of(0, depth));
        EXPECT_EQ(target.get(x, 1), value_of(x / 2, depth));
        EXPECT_EQ(target.get(x, 2), value_of(0, depth));
        EXPECT_EQ(target.get(x, 3), value_of(16 + x / 2, depth));
    }
    // Double scan 1: both lines of each pair.
    render_2x2_for_depth(depth)(&t, pic.pixels(), target.memory.data(), 4, 4, 0, 0, 0, 0, Picture::pitch,
                                target.pitch, 1);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(target.get(x, 0), value_of(x / 2, depth));
        EXPECT_EQ(target.get(x, 1), value_of(x / 2, depth));
        EXPECT_EQ(target.get(x, 2), value_of(16 + x / 2, depth));
    }
}

TEST_P(PlainRenderers, DoubleSizeHalvesAtOddTargetPositions)
{
    const int depth = GetParam();
    const render_tables t = make_tables(depth);
    Target target(4, 4, depth);
    const uint32_t untouched = target.get(0, 0);
    // Target x odd, width 1: only the right half of source pixel 5 is stored.
    render_2x2_for_depth(depth)(&t, pic.pixels(), target.memory.data(), 1, 1, 5, 2, 1, 1, Picture::pitch,
                                target.pitch, 1);
    EXPECT_EQ(target.get(1, 1), value_of(2 * 16 + 5, depth));
    EXPECT_EQ(target.get(0, 1), untouched);
    EXPECT_EQ(target.get(2, 1), untouched);
    // Target y odd, height 1, double scan 0: the lower line of the pair still shows the picture.
    render_2x2_for_depth(depth)(&t, pic.pixels(), target.memory.data(), 3, 1, 1, 3, 0, 3, Picture::pitch,
                                target.pitch, 0);
    EXPECT_EQ(target.get(0, 3), value_of(3 * 16 + 1, depth));
    EXPECT_EQ(target.get(1, 3), value_of(3 * 16 + 1, depth));
    EXPECT_EQ(target.get(2, 3), value_of(3 * 16 + 2, depth));  // tail: left half of the next pair
    EXPECT_EQ(target.get(3, 3), untouched);
}

TEST_P(PlainRenderers, Scale2xKeepsUniformAreasAndRoundsDiagonals)
{
    const int depth = GetParam();
    render_tables t = make_tables(depth);
    Picture p;
    // A diagonal edge: colour 1 on and below the anti-diagonal of a 3x3 block, 2 elsewhere.
    //   2 2 1
    //   2 1 1
    //   1 1 1
    for (int y = -1; y <= Picture::H; ++y) {
        for (int x = -1; x <= Picture::W; ++x) {
            p.pixels()[y * Picture::pitch + x] = (x + y >= 2) ? 1 : 2;
        }
    }
    Target target(6, 6, depth);
    render_scale2x_for_depth(depth)(&t, p.pixels(), target.memory.data(), 6, 6, 0, 0, 0, 0, Picture::pitch,
                                    target.pitch);
    const uint32_t one = value_of(1, depth);
    const uint32_t two = value_of(2, depth);
    // The centre pixel (1,1) is colour 1 with 2 above and left: its upper-left sub-pixel takes 2.
    EXPECT_EQ(target.get(2, 2), two);
    EXPECT_EQ(target.get(3, 2), one);
    EXPECT_EQ(target.get(2, 3), one);
    EXPECT_EQ(target.get(3, 3), one);
    // Pixel (0,0) is inside the uniform colour-2 area: unchanged.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(target.get(x, y), two);
        }
    }
    // Two indices with the same host colour count as one colour: no corner appears.
    t.physical[2] = t.physical[1];
    render_scale2x_for_depth(depth)(&t, p.pixels(), target.memory.data(), 6, 6, 0, 0, 0, 0, Picture::pitch,
                                    target.pitch);
    EXPECT_EQ(target.get(2, 2), one);
}

INSTANTIATE_TEST_SUITE_P(Depths, PlainRenderers, ::testing::Values(8, 16, 24, 32));

TEST(PhysicalColor, ReplicatedForTheDepth)
{
    render_settings r;
    video_render_set_physical_color(&r, 1, 0x12, 8);
    EXPECT_EQ(r.tables.physical[1], 0x1212u);
    video_render_set_physical_color(&r, 2, 0xABCD1234, 16);
    EXPECT_EQ(r.tables.physical[2], 0x12341234u);
    video_render_set_physical_color(&r, 3, 0xABCDEF12, 24);
    EXPECT_EQ(r.tables.physical[3], 0x00CDEF12u);
    video_render_set_physical_color(&r, 4, 0xABCDEF12, 32);
    EXPECT_EQ(r.tables.physical[4], 0xABCDEF12u);
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        video_render_install_2x2();
        video_render_install_pal();
        video_color_settings = video_color_values{};
        for (unsigned i = 0; i < 256; ++i) {
            video_render_set_physical_color(&render, i, 0x010101u * (i + 1), 32);
        }
        for (int y = 0; y < Picture::H; ++y) {
            for (int x = 0; x < Picture::W; ++x) {
                pic.set(x, y, 5);
            }
        }
    }
    void TearDown() override { video_color_settings = video_color_values{}; }
    void draw(Target &t, int width, int height, int depth = 32)
    {
        video_render_by_type(&render, pic.pixels(), t.memory.data(), width, height, 0, 0, 0, 0, Picture::pitch,
                             t.pitch, depth);
    }
    render_settings render;
    Picture pic;
};

TEST_F(Dispatch, NothingForEmptyRectanglesUnknownTypesAndDepths)
{
    Target t(4, 4, 32);
    const uint32_t untouched = t.get(0, 0);
    for (int type : {RENDER_PAL_1X1, RENDER_PAL_2X2, RENDER_1X1, RENDER_2X2}) {
        render.render_type = type;
        draw(t, 0, 4);
        draw(t, -3, 4);
        draw(t, 4, 0);
    }
    render.render_type = RENDER_1X1;
    draw(t, 4, 4, 15);
    render.render_type = RENDER_1X2;  // no renderer is installed for 1x2
    draw(t, 4, 4);
    render.render_type = 6;
    draw(t, 4, 4);
    EXPECT_EQ(t.get(0, 0), untouched);
    render.render_type = RENDER_1X1;
    draw(t, 4, 4);
    EXPECT_EQ(t.get(0, 0), 0x060606u);
}

TEST_F(Dispatch, ScanLineShadeZeroForcesGapsOnlyForThePalTypes)
{
    video_color_settings.pal_scanline_shade = 0;
    render.double_scan = 1;
    Target t(4, 2, 32);
    render.render_type = RENDER_PAL_2X2;
    draw(t, 4, 2);
    EXPECT_EQ(t.get(0, 0), 0x010101u);  // gap: palette index 0
    EXPECT_EQ(t.get(0, 1), 0x060606u);
    render.render_type = RENDER_2X2;
    draw(t, 4, 2);
    EXPECT_EQ(t.get(0, 0), 0x060606u);
}

TEST_F(Dispatch, Scale2xOnlyWithoutPalEmulation)
{
    // A single pixel of colour 7 at (1,1) among 5s: Scale2x keeps it, a diagonal neighbour decides corners.
    pic.set(1, 0, 7);
    pic.set(0, 1, 7);
    Target t(4, 4, 32);
    render.render_type = RENDER_PAL_2X2;
    render.double_scan = 1;
    render.scale2x = 1;
    draw(t, 4, 4);
    EXPECT_EQ(t.get(2, 2), 0x080808u);  // corner of pixel (1,1) rounded towards 7
    video_color_settings.pal_emulation = 1;
    video_color_settings.pal_mode = 3;
    draw(t, 4, 4);
    EXPECT_EQ(t.get(2, 2), 0x565656u);  // the fast PAL look-up of 5 under 5, no Scale2x
}

}  // namespace
}  // namespace ktr
