// Tests of the display canvas: view fitting, refresh rectangles, palettes and the host surface behind it.
#include "video/video_canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/video_surface.h"
#include "video/ddvideo.h"
#include "video/video_render.h"

namespace ktr {
namespace {

struct Presented {
    int x, y, w, h;
};

void record(video_surface *, int x, int y, int w, int h, void *user)
{
    static_cast<std::vector<Presented> *>(user)->push_back({x, y, w, h});
}

class Canvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas = video_canvas_alloc();
        canvas->initialized = 1;
    }
    void TearDown() override
    {
        palette_release(canvas->palette);
        canvas->palette = nullptr;
        ddvideo_canvas_destroy(canvas);
    }
    void geometry(unsigned sw, unsigned sh, unsigned gx, unsigned gy, unsigned gw, unsigned gh, unsigned first,
                  unsigned last, unsigned moves = 0)
    {
        canvas_geometry &g = *canvas->geometry;
        g.screen_width = sw;
        g.screen_height = sh;
        g.gfx_x = gx;
        g.gfx_y = gy;
        g.gfx_width = gw;
        g.gfx_height = gh;
        g.first_displayed_line = first;
        g.last_displayed_line = last;
        g.gfx_moves = moves;
    }
    void fit(unsigned w, unsigned h)
    {
        canvas->pixels->canvas_width = w;
        canvas->pixels->canvas_height = h;
        video_canvas_fit_viewport(canvas);
    }
    display_canvas *canvas = nullptr;
};

TEST_F(Canvas, FitViewportCentresTheScreenOrTheGraphics)
{
    const canvas_view &v = *canvas->view;
    // The whole screen moves: it is centred as a whole.
    geometry(400, 300, 40, 50, 320, 200, 0, 299, 1);
    fit(320, 200);
    EXPECT_EQ(v.first_x, 40u);
    EXPECT_EQ(v.x_offset, 0u);
    EXPECT_EQ(v.first_line, 50u);
    EXPECT_EQ(v.last_line, 249u);

    // The graphics area is centred; a canvas taller than the graphics starts at line 0 when the graphics
    // top is closer to the screen top than the difference of heights.
    geometry(400, 312, 40, 40, 320, 200, 0, 311);
    fit(360, 250);
    EXPECT_EQ(v.first_x, 20u);
    EXPECT_EQ(v.first_line, 0u);
    EXPECT_EQ(v.last_line, 249u);
    geometry(400, 312, 40, 51, 320, 200, 0, 311);
    fit(360, 250);
    EXPECT_EQ(v.first_line, 26u);

    // A canvas larger than the screen shows the screen centred.
    geometry(300, 200, 20, 20, 256, 160, 0, 199);
    fit(320, 240);
    EXPECT_EQ(v.first_x, 0u);
    EXPECT_EQ(v.x_offset, 10u);
    EXPECT_EQ(v.first_line, 0u);
    EXPECT_EQ(v.y_offset, 20u);
    EXPECT_EQ(v.last_line, 199u);

    // The view is moved onto the displayed lines when it lies wholly above them.
    geometry(384, 312, 32, 10, 320, 200, 16, 287);
    fit(384, 272);
    EXPECT_EQ(v.first_line, 16u);
    EXPECT_EQ(v.last_line, 287u);
}

TEST_F(Canvas, RefreshNeverExceedsTheCanvas)
{
    geometry(400, 300, 40, 50, 320, 200, 0, 299, 1);
    canvas->pixels->canvas_width = 320;
    canvas->pixels->canvas_height = 200;
    ASSERT_EQ(ddvideo_canvas_create(canvas, 320, 200), canvas);
    std::vector<Presented> shown;
    video_surface_set_backend(ddvideo_canvas_surface(canvas), {nullptr, record, nullptr, &shown});
    canvas_view &v = *canvas->view;
    v.first_x = 0;
    v.first_line = 0;
    v.last_line = 299;  // more lines than the canvas has
    video_canvas_refresh(canvas);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].w, 320);
    EXPECT_EQ(shown[0].h, 200);
    v.first_x = 200;  // only 200 columns of the screen are left right of it
    video_canvas_refresh(canvas);
    EXPECT_EQ(shown.back().w, 200);
}

TEST_F(Canvas, PalettesOnAHostSurface)
{
    EXPECT_EQ(video_canvas_set_palette(canvas, nullptr), 0);
    EXPECT_EQ(canvas->palette, nullptr);
    color_palette *first = palette_alloc(2, nullptr);
    palette_set_entry(first, 1, 0x12, 0x34, 0x56, 0);
    ASSERT_EQ(video_canvas_set_palette(canvas, first), 0);
    EXPECT_EQ(canvas->palette, first);

    // Once the surface exists the colours follow its pixel format.
    for (int depth : {16, 32, 8}) {
        video_surface_set_preferred_depth(depth);
        display_canvas *c = video_canvas_alloc();
        color_palette *p = palette_alloc(2, nullptr);
        palette_set_entry(p, 1, 0xFF, 0x80, 0x08, 0);
        video_canvas_set_palette(c, p);
        ASSERT_EQ(ddvideo_canvas_create(c, 8, 8), c);
        video_canvas_mark_created(c);
        const uint32_t want = depth == 32 ? 0xFF8008u : depth == 16 ? 0xFC01u * 0x10001u : 0x0101u;
        EXPECT_EQ(c->render->tables.physical[1], want) << depth;
        // A new palette reaches the surface's colours at once.
        color_palette *q = palette_alloc(2, nullptr);
        ASSERT_EQ(video_canvas_set_palette(c, q), 0);
        EXPECT_EQ(c->palette, q);
        EXPECT_EQ(c->render->tables.physical[1], depth == 8 ? 0x0101u : 0u);
        palette_release(c->palette);
        c->palette = nullptr;
        ddvideo_canvas_destroy(c);
    }
    video_surface_set_preferred_depth(32);
    EXPECT_EQ(video_surface_set_preferred_depth(15), -1);
}

TEST(CanvasRelease, NullIsAccepted)
{
    EXPECT_EQ(video_canvas_release(nullptr), 0);
}

// A doubled canvas shows each frame-buffer pixel as a 2x2 block on its surface.
TEST(CanvasSurface, RedrawAreaRendersIntoTheSurface)
{
    video_render_install_pal();
    display_canvas *c = video_canvas_alloc();
    c->initialized = 1;
    c->render->render_type = RENDER_PAL_2X2;
    c->render->double_x = 1;
    c->render->double_y = 1;
    c->render->double_scan = 1;
    canvas_pixel_buffer &pb = *c->pixels;
    pb.storage.assign(8 * 6, 0);
    pb.buffer = pb.storage.data() + 8;
    pb.buffer_width = 8;
    pb.buffer_height = 4;
    pb.buffer[1 * 8 + 2] = 1;
    color_palette *p = palette_alloc(2, nullptr);
    palette_set_entry(p, 1, 0xFF, 0xFF, 0xFF, 0);
    video_canvas_set_palette(c, p);
    ASSERT_EQ(ddvideo_canvas_create(c, 8, 4), c);
    video_surface *s = ddvideo_canvas_surface(c);
    ASSERT_EQ(s->width, 16u);
    ASSERT_EQ(s->height, 8u);
    ddvideo_canvas_redraw_area(c, 0, 0, 0, 0, 8, 4);
    auto pixel = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, s->pixels + y * s->pitch + 4 * x, 4);
        return v;
    };
    EXPECT_EQ(pixel(4, 2), 0xFFFFFFu);
    EXPECT_EQ(pixel(5, 3), 0xFFFFFFu);
    EXPECT_EQ(pixel(6, 2), 0u);
    EXPECT_EQ(pixel(3, 3), 0u);
    EXPECT_EQ(s->presented, 1u);
    palette_release(c->palette);
    c->palette = nullptr;
    ddvideo_canvas_destroy(c);
}

}  // namespace
}  // namespace ktr
