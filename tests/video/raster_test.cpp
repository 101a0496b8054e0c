// Tests of the raster engine with a small fake video chip: geometry and frame buffer, mid-line changes,
// border lines, the line cache (hits, misses, identical output), dirty areas and the frame-end copy, sprites.
#include "video/raster.h"
#include "video/raster_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/resources.h"
#include "host/video_surface.h"
#include "video/ddvideo.h"
#include "video/video_color.h"
#include "video/video_render.h"

namespace ktr {
namespace {

// Geometry of the fake chip: 48 pixels per line (8 border, 4 cells of 8 pixels, 8 border), 20 lines, lines
// 2-17 shown, 8 extra columns on each side.
constexpr unsigned kWidth = 48;
constexpr unsigned kLines = 20;
constexpr unsigned kFirst = 2;
constexpr unsigned kLast = 17;
constexpr unsigned kGfxX = 8;
constexpr unsigned kGfxY = 4;
constexpr unsigned kCells = 4;
// Added on both sides, this makes a buffer row 48 + 2 * 8 = 64 bytes wide.
constexpr unsigned kExtra = 8;

// What the fake chip shows: one colour per character cell and line; every cell has the pattern 11110000
// (mode 0) or 00001111 (mode 1) in that colour over the background.
struct Scene {
    // Indexed by raster line and not by graphics row, so the first graphics line shows cells[4].
    uint8_t cells[kLines][kCells] = {};
    int paint_line_calls = 0;
    int paint_cached_calls = 0;
    int replays = 0;
};
// Shared by every FakeRaster, since the drawing callbacks are plain functions without a context of
// their own. The fixture resets it before each test.
Scene scene;

uint8_t pattern_of_mode(int mode)
{
    return mode == 1 ? 0x0F : 0xF0;
}

// Draws one cell, with bit 7 of the pattern as its leftmost pixel, and records the pattern in the
// mask that sprite collisions are tested against. With scroll_x 2, cell 3 starts at pixel 8 + 2 +
// 24 = 34. Without with_bg the pixels of clear bits keep what is already on the line.
void draw_cell(raster_state *r, int cell, uint8_t pattern, int color, int bg, bool with_bg, uint8_t *mask)
{
    uint8_t *p = r->line_start + kGfxX + r->scroll_x + 8 * cell;
    for (int k = 0; k < 8; ++k) {
        if ((pattern >> (7 - k)) & 1) {
            p[k] = static_cast<uint8_t>(color);
        } else if (with_bg) {
            p[k] = static_cast<uint8_t>(bg);
        }
    }
    mask[cell] = pattern;
}

// Compares the scene with what the cache entry holds, brings the entry up to date and returns 1 if
// cells must be redrawn. The range from first to last is inclusive and counted in cells. In this
// chip's data, byte 0 is the background colour and the cell colours start at byte 256.
template <int Mode>
int fake_refresh(raster_state *r, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    const uint8_t *now = scene.cells[r->current_line];
    uint8_t *kept = e->chip_data + 256;
    // The background shows in every cell, so a new background colour invalidates the whole line
    // just as a forced rebuild does.
    if (rebuild != 0 || e->chip_data[0] != r->background_color) {
        e->chip_data[0] = static_cast<uint8_t>(r->background_color);
        std::memcpy(kept, now, kCells);
        *first = 0;
        *last = kCells - 1;
        return 1;
    }
    int lo = -1;
    int hi = -1;
    for (int c = 0; c < static_cast<int>(kCells); ++c) {
        if (kept[c] != now[c]) {
            lo = lo < 0 ? c : lo;
            hi = c;
        }
    }
    // Nothing differs, and the caller's range is left as it was.
    if (lo < 0) {
        return 0;
    }
    // Cells before lo are equal already and those after hi are copied onto equal values, so
    // copying to the end is enough. If cells 1 and 3 differ, lo is 1, hi is 3 and three bytes are
    // copied. The range is then only widened, which keeps cells the caller had already asked for.
    std::memcpy(kept + lo, now + lo, kCells - lo);
    *first = std::min(*first, lo);
    *last = std::max(*last, hi);
    return 1;
}

// Draws from the cache entry and never from the scene, so the refresh must have stored the current
// colours first. The patterns go into the entry's own mask, which stays with the cached line.
template <int Mode>
void fake_paint_cached(raster_state *r, raster_line_cache_entry *e, int first, int last)
{
    ++scene.paint_cached_calls;
    for (int c = first; c <= last; ++c) {
        draw_cell(r, c, pattern_of_mode(Mode), e->chip_data[256 + c], e->chip_data[0], true, e->mask);
    }
}

// The uncached way: colours come straight from the scene and the patterns go into the raster's
// working mask. Its result must match a refresh followed by the cached painter.
template <int Mode>
void fake_paint_line(raster_state *r)
{
    ++scene.paint_line_calls;
    for (int c = 0; c < static_cast<int>(kCells); ++c) {
        draw_cell(r, c, pattern_of_mode(Mode), scene.cells[r->current_line][c], r->background_color, true,
                  r->gfx_mask);
    }
}

// Takes an inclusive range of pixels. Pixels beside the scrolled cell area get the fill colour:
// with scroll_x 2 the cells cover pixels 10 to 41, so pixels 8 and 9 are fill.
void fake_paint_background(raster_state *r, int first, int last)
{
    const int gfx_start = static_cast<int>(kGfxX) + r->scroll_x;
    for (int x = first; x <= last; ++x) {
        const bool inside = x >= gfx_start && x < gfx_start + static_cast<int>(8 * kCells);
        r->line_start[x] = static_cast<uint8_t>(inside ? r->background_color : r->scroll_fill_color);
    }
}

// Takes a range of cells where the background painter takes pixels. Only set bits are drawn, so
// the background has to be on the line before this runs; the colour 0 passed for it is never used.
template <int Mode>
void fake_paint_foreground(raster_state *r, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        draw_cell(r, c, pattern_of_mode(Mode), scene.cells[r->current_line][c], 0, false, r->gfx_mask);
    }
}

// Sprites: 24 pixels (48 expanded) of the sprite's data bits in its colour; a set graphics mask bit under a
// sprite pixel is a sprite-background hit, two sprites on one pixel a sprite-sprite hit.
void fake_sprites_range(raster_state *r, uint8_t *line, const uint8_t *mask, int first, int last)
{
    raster_sprite_status *s = raster_sprites_of(r);
    // Holds, for each pixel, the bit of the sprite that claimed it first. The index is shifted by
    // kExtra, so x from -8 to 55 maps to 0 to 63.
    uint8_t owner[kWidth + 2 * kExtra] = {};
    for (unsigned n = 0; n < s->count; ++n) {
        if ((s->fetch_mask & (1u << n)) == 0) {
            continue;
        }
        const raster_sprite_record &sp = s->sprites[n];
        const int w = sp.x_expanded ? 48 : 24;
        for (int i = 0; i < w; ++i) {
            const int x = sp.x + i;
            // Clips to the requested range and also to the extra columns; without the second test
            // a sprite far outside would index beyond owner and the line.
            if (x < first || x > last || x < -static_cast<int>(kExtra) || x >= static_cast<int>(kWidth + kExtra)) {
                continue;
            }
            // Bit 23 is the leftmost pixel. An expanded sprite uses each bit twice, so i = 46 and
            // i = 47 both read bit 0.
            const int bit = (s->sprite_data()[n] >> (23 - (sp.x_expanded ? i / 2 : i))) & 1;
            if (bit == 0) {
                continue;
            }
            // Pixels outside the cells can never count as graphics. For x = 13 without scrolling,
            // rel is 5 and bit 2 of mask[0] is tested, which is clear in the pattern 11110000.
            const int rel = x - static_cast<int>(kGfxX) - r->scroll_x;
            const bool fg = rel >= 0 && rel < static_cast<int>(8 * kCells) && ((mask[rel / 8] >> (7 - rel % 8)) & 1);
            if (fg) {
                s->sprite_background_hits |= static_cast<uint8_t>(1u << n);
            }
            uint8_t &o = owner[x + kExtra];
            // Both sprites are recorded as hit, and the pixel stays with the lower-numbered one,
            // which was handled first.
            if (o != 0) {
                s->sprite_sprite_hits |= static_cast<uint8_t>(o | (1u << n));
                continue;
            }
            o = static_cast<uint8_t>(1u << n);
            // A sprite behind the graphics claims its pixel even where it is hidden, so a later
            // sprite does not show through at that place.
            if (!(fg && sp.behind_graphics)) {
                line[x] = static_cast<uint8_t>(sp.color);
            }
        }
    }
}

// The whole line reaches from the left extra columns to the right ones, pixels -8 to 55.
void fake_sprites_line(raster_state *r, uint8_t *line, const uint8_t *mask)
{
    fake_sprites_range(r, line, mask, -static_cast<int>(kExtra), static_cast<int>(kWidth + kExtra) - 1);
}

// Only counts the calls. It sets no hit bits, so hits seen on a cached line do not come from here.
void fake_replay(raster_state *, const raster_line_cache_entry *)
{
    ++scene.replays;
}

// A raster set up the way a chip sets up its own.
struct FakeRaster {
    // A last line beyond kLines - 1 gives a display that runs into the next frame, and extra = 0
    // gives a buffer without spare columns. The number of shown lines follows from last: 17 - 2 +
    // 1 = 16 by default.
    explicit FakeRaster(bool cache, unsigned last = kLast, unsigned extra = kExtra)
    {
        raster_sprites_create_status(&raster, 2);
        raster_sprites_set_draw(raster_sprites_of(&raster), fake_sprites_line);
        raster_sprites_set_partial_draw(raster_sprites_of(&raster), fake_sprites_range);
        raster_sprites_set_cache_replay(raster_sprites_of(&raster), fake_replay);
        raster_install_sprite_cache_hooks(&raster);
        raster_setup(&raster, 2);
        raster_modes_define(&raster.modes, 0, fake_refresh<0>, fake_paint_cached<0>, fake_paint_line<0>,
                            fake_paint_background, fake_paint_foreground<0>);
        raster_modes_define(&raster.modes, 1, fake_refresh<1>, fake_paint_cached<1>, fake_paint_line<1>,
                            fake_paint_background, fake_paint_foreground<1>);
        raster_modes_choose_idle(&raster.modes, 1);
        raster_use_line_cache(&raster, cache ? 1 : 0);
        raster_apply_geometry(&raster, kWidth, last - kFirst + 1, kWidth, kLines, 8 * kCells, 10, kCells, 1, kGfxX,
                              kGfxY, 0, kFirst, last, extra, extra);
        video_canvas_set_palette(raster.canvas, palette_alloc(16, nullptr));
        raster_put_window_title(&raster, "C64");
        EXPECT_EQ(raster_create_host_canvas(&raster), 0);
        raster.inner_top = kGfxY;
        raster.inner_bottom = kGfxY + 10;
        raster.inner_left = kGfxX;
        raster.inner_right = kGfxX + 8 * kCells;
        surface = ddvideo_canvas_surface(raster.canvas);
        // Without a surface there is nothing to hook, and presents then stays empty. Otherwise the
        // frame-end copies are recorded and nothing is put on screen.
        if (surface != nullptr) {
            video_surface_set_backend(surface, {nullptr, record_present, nullptr, this});
        }
    }
    ~FakeRaster()
    {
        raster_sprites_release_status(&raster);
        raster_teardown(&raster);
    }
    // The surface backend holds the address of this object, so a copy would not receive the
    // recorded rectangles.
    FakeRaster(const FakeRaster &) = delete;
    FakeRaster &operator=(const FakeRaster &) = delete;

    static void record_present(video_surface *, int x, int y, int w, int h, void *user)
    {
        static_cast<FakeRaster *>(user)->presents.push_back({x, y, w, h});
    }

    void line() { raster_emulate_line(&raster); }
    void frame()
    {
        for (unsigned i = 0; i < kLines; ++i) {
            line();
        }
    }
    // Stops before line n is drawn, so that a test can change the state for it. If the raster is
    // already there, nothing runs. n must be below the number of lines, or the loop does not end.
    void run_to_line(unsigned n)
    {
        while (raster.current_line != n) {
            line();
        }
    }
    // Skips the left extra columns, so index 0 is the first border pixel and -8 the first byte of
    // the row. r is a row of the buffer, which equals the raster line except for lines kept below
    // the frame.
    uint8_t *row(unsigned r) { return raster.canvas->pixels->buffer + r * raster.canvas->pixels->buffer_width + kExtra; }
    // Copies all rows including the extra columns, so a comparison also covers what is drawn
    // outside the visible width.
    std::vector<uint8_t> frame_buffer()
    {
        const canvas_pixel_buffer &pb = *raster.canvas->pixels;
        return {pb.buffer, pb.buffer + static_cast<size_t>(pb.buffer_width) * pb.buffer_height};
    }

    struct rect {
        int x, y, w, h;
    };
    raster_state raster;
    video_surface *surface = nullptr;
    std::vector<rect> presents;
};

class Raster : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = Scene{};
        for (unsigned l = 0; l < kLines; ++l) {
            for (unsigned c = 0; c < kCells; ++c) {
                // Gives colours 1 to 14, never 0, so a cell's foreground differs from a background
                // of 0, and neighbouring cells differ from each other.
                scene.cells[l][c] = static_cast<uint8_t>(1 + (l + c) % 14);
            }
        }
        // The colour settings are global, so values left by an earlier test would change the
        // rectangles that are copied.
        video_color_settings = video_color_values{};
    }
};

TEST_F(Raster, SetupStateAndTitle)
{
    FakeRaster f(true);
    EXPECT_EQ(f.raster.canvas->view->title, "ZELKplus: C64 emulator");
    EXPECT_EQ(f.raster.previous_video_mode, -1);
    EXPECT_EQ(f.raster.redraw_all, 1);
    EXPECT_EQ(f.raster.view->update, 1);
    EXPECT_EQ(raster_frame_width(&f.raster), static_cast<int>(kWidth + 2 * kExtra));
    const canvas_pixel_buffer &pb = *f.raster.canvas->pixels;
    EXPECT_EQ(pb.buffer_width, kWidth + 2 * kExtra);
    EXPECT_EQ(pb.buffer_height, kLines);
    EXPECT_EQ(pb.canvas_height, kLast - kFirst + 1);
    EXPECT_EQ(f.raster.line_cache.size(), kLines);
    EXPECT_TRUE(f.raster.line_cache[0].has_mask);
    // Only modes 0 and 1 exist; the refused call must leave the earlier choice of 1 in place.
    EXPECT_EQ(raster_modes_choose_idle(&f.raster.modes, 2), -1);
    EXPECT_EQ(f.raster.modes.idle_mode, 1u);
}

TEST_F(Raster, GeometryKeepsOrRebuildsCacheAndBuffer)
{
    FakeRaster f(true);
    const uint8_t *buffer = f.raster.canvas->pixels->buffer;
    const raster_line_cache_entry *cache = f.raster.line_cache.data();
    // Only the displayed lines change, from 2-17 to 5-14. The screen size stays the same, so the
    // buffer and the cache must stay at their addresses.
    raster_apply_geometry(&f.raster, kWidth, 10, kWidth, kLines, 32, 10, kCells, 1, kGfxX, kGfxY, 0, 5, 14, kExtra,
                          kExtra);
    EXPECT_EQ(f.raster.canvas->pixels->buffer, buffer);
    EXPECT_EQ(f.raster.line_cache.data(), cache);
    EXPECT_EQ(f.raster.geometry->first_displayed_line, 5u);
    // Four more screen lines need a larger buffer and cache. Sizes are compared here, as a new
    // allocation could happen to get an old address.
    raster_apply_geometry(&f.raster, kWidth, 10, kWidth, kLines + 4, 32, 10, kCells, 1, kGfxX, kGfxY, 0, 5, 14,
                          kExtra, kExtra);
    EXPECT_EQ(f.raster.line_cache.size(), kLines + 4);
    EXPECT_EQ(f.raster.canvas->pixels->buffer_height, kLines + 4);
}

// Lines shown past the frame's end (as NTSC with full borders) are the next frame's first lines, kept below
// the frame; the frame-end copy waits for them.
TEST_F(Raster, DisplayedLinesRunningPastTheFrame)
{
    FakeRaster f(true, kLines + 1);  // lines 2-19, then lines 0 and 1 of the next frame
    EXPECT_EQ(f.raster.canvas->pixels->buffer_height, kLines + 2);
    f.frame();  // the first frame is a full redraw
    f.frame();  // the first lines were not in the vertical border yet
    f.frame();
    f.presents.clear();
    ASSERT_EQ(f.raster.current_line, 0u);
    // The picture has settled by now, so this colour is the only difference and the copied
    // rectangle covers just the two wrapped lines.
    f.raster.border_color = 9;
    f.line();  // line 0 lands on row 20
    EXPECT_EQ(f.row(kLines)[0], 9);
    EXPECT_EQ(f.row(0)[0], 0);
    EXPECT_TRUE(f.presents.empty());
    f.line();  // line 1 = last displayed line - screen height: the frame ends after it
    ASSERT_EQ(f.presents.size(), 1u);
    EXPECT_EQ(f.presents[0].y, static_cast<int>(kLines - f.raster.view->first_line + f.raster.view->y_offset));
    EXPECT_EQ(f.presents[0].h, 2);
    f.line();
    EXPECT_EQ(f.presents.size(), 1u);
}

TEST_F(Raster, ChangesAtTheSamePositionKeepTheirOrderAndAFullListAppliesAtOnce)
{
    FakeRaster f(true);
    raster_change_lists &c = f.raster.changes;
    const raster_target a = raster_field::border_color;
    const raster_target b = raster_field::background_color;
    // Insertion sorts by position and puts equal positions behind those already there. Positions
    // 10, 5, 10, 10 with values 1, 2, 3, 4 therefore end up as values 2, 1, 3, 4.
    raster_change_insert(&f.raster, &c.sprites, 10, a, 1);
    raster_change_insert(&f.raster, &c.sprites, 5, a, 2);
    raster_change_insert(&f.raster, &c.sprites, 10, b, 3);
    raster_change_insert(&f.raster, &c.sprites, 10, a, 4);
    ASSERT_EQ(c.sprites.count, 4u);
    EXPECT_EQ(c.sprites.entries[0].position, 5);
    EXPECT_EQ(c.sprites.entries[1].value, 1);
    EXPECT_EQ(c.sprites.entries[2].value, 3);
    EXPECT_EQ(c.sprites.entries[3].value, 4);
    EXPECT_EQ(c.have_on_this_line, 1);
    // Emptied by hand, so the queued changes are dropped without being applied.
    c.sprites.count = 0;
    c.have_on_this_line = 0;

    // A change for the next line must not make the current line count as one with changes.
    raster_change_append(&f.raster, &c.next_line, 0, a, 7);
    EXPECT_EQ(c.have_on_this_line, 0);
    // One entry is already queued, so starting at 1 fills the list exactly; the following append
    // is the first that finds no room.
    for (unsigned i = 1; i < RASTER_CHANGE_LIST_SIZE; ++i) {
        raster_change_append(&f.raster, &c.next_line, 0, a, 7);
    }
    f.raster.border_color = 0;
    raster_change_append(&f.raster, &c.next_line, 0, a, 99);
    EXPECT_EQ(c.next_line.count, RASTER_CHANGE_LIST_SIZE);
    EXPECT_EQ(f.raster.border_color, 99);  // taken at once instead of overflowing
    f.raster.background_color = 0;
    for (unsigned i = 0; i < RASTER_CHANGE_LIST_SIZE; ++i) {
        raster_change_insert(&f.raster, &c.sprites, static_cast<int>(i), a, 1);
    }
    // Position 3 would belong in the middle of the full list, yet the change is stored at once and
    // no queued entry is pushed out.
    raster_change_insert(&f.raster, &c.sprites, 3, b, 5);
    EXPECT_EQ(f.raster.background_color, 5);
    raster_clear_line_state(&f.raster);
    EXPECT_EQ(c.sprites.count, 0u);
    EXPECT_EQ(c.next_line.count, 0u);
}

// Each change target names one field: a value of its own for each shows a target that lands elsewhere.
TEST_F(Raster, EveryChangeTargetStoresIntoItsOwnFieldAndChipFieldsGoToTheChip)
{
    FakeRaster f(false);
    raster_state &r = f.raster;
    raster_sprite_status &s = *r.sprite_status;
    // Each target is paired with the member it should reach. The table is walked twice, once to
    // store and once to check, and both walks must keep the same order for the numbers to match.
    const std::pair<raster_field, int raster_state::*> fields[] = {
        {raster_field::scroll_x, &raster_state::scroll_x},
        {raster_field::sprite_scroll_x, &raster_state::sprite_scroll_x},
        {raster_field::fg_trim_pixels, &raster_state::fg_trim_pixels},
        {raster_field::bg_extend_pixels, &raster_state::bg_extend_pixels},
        {raster_field::sprite_unmasked, &raster_state::sprite_unmasked},
        {raster_field::border_color, &raster_state::border_color},
        {raster_field::background_color, &raster_state::background_color},
        {raster_field::idle_background_color, &raster_state::idle_background_color},
        {raster_field::scroll_fill_color, &raster_state::scroll_fill_color},
        {raster_field::border_off, &raster_state::border_off},
        {raster_field::idle_state, &raster_state::idle_state},
        {raster_field::video_mode, &raster_state::video_mode},
        {raster_field::previous_video_mode, &raster_state::previous_video_mode},
        {raster_field::inner_left, &raster_state::inner_left},
        {raster_field::inner_right, &raster_state::inner_right},
    };
    const std::pair<raster_field, int raster_sprite_record::*> sprite_fields[] = {
        {raster_field::sprite_x, &raster_sprite_record::x},
        {raster_field::sprite_x_expanded, &raster_sprite_record::x_expanded},
        {raster_field::sprite_x_shift, &raster_sprite_record::x_shift},
        {raster_field::sprite_multicolor, &raster_sprite_record::multicolor},
        {raster_field::sprite_mc_phase, &raster_sprite_record::mc_phase},
        {raster_field::sprite_behind_graphics, &raster_sprite_record::behind_graphics},
        {raster_field::sprite_color, &raster_sprite_record::color},
    };
    // The values rise by one with each store: 101 to 115 for the raster fields, 116 and 117 for
    // the shared sprite colours, 118 to 124 for sprite 1.
    int v = 100;
    for (const auto &[field, member] : fields) {
        raster_target_store(&r, field, ++v);
    }
    raster_target_store(&r, raster_field::sprite_mc_color_a, ++v);
    raster_target_store(&r, raster_field::sprite_mc_color_b, ++v);
    for (const auto &[field, member] : sprite_fields) {
        raster_target_store(&r, raster_target(field, 1), ++v);
        // The fake chip has two sprites, so index 7 must be ignored and not written past the end
        // of the records.
        raster_target_store(&r, raster_target(field, 7), -1);  // a sprite the chip does not have
    }
    v = 100;
    for (const auto &[field, member] : fields) {
        EXPECT_EQ(r.*member, ++v) << static_cast<int>(field);
    }
    EXPECT_EQ(s.mc_color_a, ++v);
    EXPECT_EQ(s.mc_color_b, ++v);
    for (const auto &[field, member] : sprite_fields) {
        EXPECT_EQ(s.sprites[1].*member, ++v) << static_cast<int>(field);
        // Sprite 0 must not hold the value meant for sprite 1, which would show a target that
        // ignores its index.
        EXPECT_NE(s.sprites[0].*member, v) << static_cast<int>(field);
    }

    // A lambda without captures can reach this vector only because it is static. It outlives the
    // test body, so it is cleared in case the test runs again.
    static std::vector<std::pair<unsigned, int>> chip_stores;
    chip_stores.clear();
    raster_target_store(&r, raster_target(raster_field::chip, 3), 5);  // no hook yet: dropped
    r.apply_chip_change = [](raster_state *, unsigned index, int value) { chip_stores.emplace_back(index, value); };
    raster_change_append(&r, &r.changes.foreground, 2, raster_target(raster_field::chip, 3), 9);
    EXPECT_TRUE(chip_stores.empty()) << "queued, not applied";
    // Copied lists hold only values: the copy applies just as the original would.
    const raster_change_list copy = r.changes.foreground;
    // The original list is emptied first, so the value 9 can only come from the copy.
    r.changes.foreground.count = 0;
    raster_change_apply(&r, copy.entries[0]);
    EXPECT_EQ(chip_stores, (std::vector<std::pair<unsigned, int>>{{3u, 9}}));
    r.apply_chip_change = nullptr;
}

TEST_F(Raster, BorderColourChangeInTheMiddleOfAGraphicsLine)
{
    FakeRaster f(true);
    f.frame();
    f.run_to_line(6);
    f.raster.border_color = 2;
    raster_change_append(&f.raster, &f.raster.changes.border, 5, raster_field::border_color, 7);
    f.line();
    const uint8_t *row = f.row(6);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(row[x], 2) << x;
    }
    for (int x = 5; x < static_cast<int>(kGfxX); ++x) {
        EXPECT_EQ(row[x], 7) << x;
    }
    // The change stays in force after the cells, so the right border, starting at pixel 40, is
    // entirely in the new colour.
    EXPECT_EQ(row[kGfxX + 8 * kCells], 7);
    EXPECT_EQ(row[kGfxX], scene.cells[6][0]);  // the graphics are drawn too
    // The line must stay marked, because its border no longer has the single colour an unchanged
    // line would be judged by.
    EXPECT_EQ(f.raster.line_cache[6].dirty, 1);
}

TEST_F(Raster, BorderOnlyLineWithChanges)
{
    FakeRaster f(true);
    f.frame();
    f.run_to_line(kFirst);  // above inner_top: vertical border
    f.raster.border_color = 1;
    raster_change_append(&f.raster, &f.raster.changes.border, 10, raster_field::border_color, 3);
    f.line();
    const uint8_t *row = f.row(kFirst);
    EXPECT_EQ(row[9], 1);
    EXPECT_EQ(row[10], 3);  // from the change's position on in the new colour
    EXPECT_EQ(row[kWidth - 1], 3);
    // No colour index of the 16-colour palette equals 255, so the next comparison of this line
    // cannot take it as unchanged.
    EXPECT_EQ(f.raster.line_cache[kFirst].border_color, 255);
    // At the last pixel, that pixel keeps the old colour.
    f.raster.border_color = 4;
    raster_change_append(&f.raster, &f.raster.changes.border, kWidth - 1, raster_field::border_color, 5);
    f.line();
    EXPECT_EQ(f.row(kFirst + 1)[kWidth - 1], 4);
    // The change comes too late for this line's last pixel but still holds for the lines that
    // follow.
    EXPECT_EQ(f.raster.border_color, 5);
}

TEST_F(Raster, BackgroundAndModeChangesTakeEffectFromTheirPosition)
{
    FakeRaster f(true);
    f.frame();
    f.run_to_line(7);
    f.raster.background_color = 0;
    // Background 6 from pixel 20 on; mode 1 from cell 2 on (the chip queues a mode change on both lists).
    raster_change_append(&f.raster, &f.raster.changes.background, 20, raster_field::background_color, 6);
    raster_change_append(&f.raster, &f.raster.changes.background, kGfxX + 16, raster_field::video_mode, 1);
    raster_change_append(&f.raster, &f.raster.changes.foreground, 2, raster_field::video_mode, 1);
    f.line();
    const uint8_t *row = f.row(7);
    EXPECT_EQ(row[kGfxX + 4], 0);             // cell 0, background part before pixel 20
    EXPECT_EQ(row[kGfxX + 12], 6);            // cell 1, background part after pixel 20
    EXPECT_EQ(row[kGfxX + 0], scene.cells[7][0]);   // mode 0 pattern 11110000
    EXPECT_EQ(row[kGfxX + 16 + 4], scene.cells[7][2]);  // mode 1 pattern 00001111 from cell 2
    // Pixel 24 is clear in the mode 1 pattern, so it shows the background set at pixel 20; in mode
    // 0 it would have the cell's colour.
    EXPECT_EQ(row[kGfxX + 16 + 0], 6);
    // A change made in mid-line is not undone at the end of the line.
    EXPECT_EQ(f.raster.video_mode, 1);
}

TEST_F(Raster, LineCacheHitsAndMisses)
{
    FakeRaster f(true);
    f.frame();  // full redraw
    f.frame();  // fills the cache
    scene.paint_line_calls = 0;
    scene.paint_cached_calls = 0;
    f.presents.clear();
    f.frame();
    EXPECT_EQ(scene.paint_line_calls, 0);
    EXPECT_EQ(scene.paint_cached_calls, 0);
    EXPECT_TRUE(f.presents.empty());  // nothing changed, nothing copied

    // One cell of one line: only that cell is redrawn and copied.
    scene.cells[8][2] = 13;
    f.frame();
    EXPECT_EQ(scene.paint_cached_calls, 1);
    ASSERT_EQ(f.presents.size(), 1u);
    EXPECT_EQ(f.presents[0].x, static_cast<int>(kGfxX + 16));
    EXPECT_EQ(f.presents[0].w, 8);
    EXPECT_EQ(f.presents[0].y, static_cast<int>(8 - kFirst));
    EXPECT_EQ(f.presents[0].h, 1);
    EXPECT_EQ(f.row(8)[kGfxX + 16], 13);

    // With PAL emulation the copy takes in the neighbours the PAL filters mix in.
    f.presents.clear();
    video_color_settings.pal_emulation = 1;
    // A different colour again, as the cell would otherwise be a cache hit and nothing would be
    // copied. The 8-pixel cell grows by 4 pixels on each side to 16, and by one line.
    scene.cells[8][2] = 12;
    f.frame();
    video_color_settings.pal_emulation = 0;
    ASSERT_EQ(f.presents.size(), 1u);
    EXPECT_EQ(f.presents[0].x, static_cast<int>(kGfxX + 16 - 4));
    EXPECT_EQ(f.presents[0].w, 16);
    EXPECT_EQ(f.presents[0].h, 2);

    // A full redraw copies the whole view although nothing changed.
    f.presents.clear();
    // The cells are the same as before, so only this request can cause a copy, and it has to cover
    // the full 48 by 16 view.
    raster_mark_full_redraw(&f.raster);
    f.frame();
    ASSERT_EQ(f.presents.size(), 1u);
    EXPECT_EQ(f.presents[0].w, static_cast<int>(kWidth));
    EXPECT_EQ(f.presents[0].h, static_cast<int>(kLast - kFirst + 1));
}

TEST_F(Raster, WithoutTheCacheEveryGraphicsLineIsPainted)
{
    FakeRaster f(false);
    // The first frame is a full redraw in any case, so the calls are counted from the second on.
    f.frame();
    scene.paint_line_calls = 0;
    f.frame();
    EXPECT_EQ(scene.paint_line_calls, 10);  // lines inner_top .. inner_bottom - 1
    EXPECT_EQ(scene.paint_cached_calls, 0);
}

TEST_F(Raster, CachedAndUncachedFramesAreIdentical)
{
    FakeRaster cached(true);
    FakeRaster plain(false);
    FakeRaster *both[] = {&cached, &plain};
    for (int frame = 0; frame < 60; ++frame) {
        for (unsigned line = 0; line < kLines; ++line) {
            if (line == 3) {
                scene.cells[5 + frame % 8][frame % kCells] = static_cast<uint8_t>(frame % 16);
            }
            for (FakeRaster *f : both) {
                raster_state &r = f->raster;
                raster_sprite_status &s = *r.sprite_status;
                // The values change at different rates, every 10, 7, 5, 4 frames or each frame, so
                // the cache meets many mixtures of kept and changed state. In the stretches where
                // the background and scrolling hold still, lines can be reused.
                r.scroll_x = (frame / 10) % 3;
                r.scroll_fill_color = 9;
                r.border_color = frame % 5 == 0 ? 3 : 14;
                r.background_color = (frame / 7) % 16;
                s.sprites[0].x = 4 + frame % 30;
                s.sprites[0].x_expanded = (frame / 4) % 2;
                s.sprites[0].color = 12;
                s.sprites[1].x = 20;
                s.sprites[1].color = 10;
                s.sprites[1].behind_graphics = 1;
                s.sprite_data()[0] = 0xF0F0F0;
                s.sprite_data()[1] = 0xFFFFFF;
                s.fetch_mask = static_cast<uint8_t>((line >= 6 && line < 6u + static_cast<unsigned>(frame % 6)) ? 3 : 0);
                s.next_fetch_mask = s.fetch_mask;
                // The hit bytes would otherwise collect over all lines. They are not compared
                // here; only the pixels are.
                s.sprite_sprite_hits = 0;
                s.sprite_background_hits = 0;
                if (line == 9 && frame % 3 == 0) {
                    raster_change_append(&r, &r.changes.border, 30 + frame % 10, raster_field::border_color, 1);
                    raster_change_append(&r, &r.changes.background, 16, raster_field::background_color, 2);
                }
                if (line == 11 && frame % 4 == 1) {
                    raster_change_append(&r, &r.changes.background, kGfxX + 8, raster_field::video_mode, 1);
                    raster_change_append(&r, &r.changes.foreground, 1, raster_field::video_mode, 1);
                    raster_change_append(&r, &r.changes.next_line, 0, raster_field::video_mode, 0);
                }
                if (line == 12 && frame % 5 == 2) {
                    raster_change_insert(&r, &r.changes.sprites, 24, raster_target(raster_field::sprite_color, 0), 4);
                }
                r.blank_line = (line == 13 && frame % 6 == 0) ? 1 : 0;
                r.idle_state = (line == 10 && frame % 7 == 3) ? 1 : 0;
                f->line();
                r.idle_state = 0;
            }
        }
        // Stops at the first frame that differs, since the later frames would only repeat the
        // damage.
        ASSERT_EQ(cached.frame_buffer(), plain.frame_buffer()) << "frame " << frame;
    }
}

TEST_F(Raster, SpriteThatDisappearsMarksItsOldSpan)
{
    for (int expanded : {0, 1}) {
        FakeRaster f(true);
        raster_sprite_status &s = *f.raster.sprite_status;
        // The comparison is called directly on this entry, so no drawing takes place and only its
        // result and range are looked at.
        raster_line_cache_entry &e = f.raster.line_cache[8];
        s.sprites[0].x = 12;
        s.sprites[0].x_expanded = expanded;
        s.sprite_data()[0] = 0xFFFFFF;
        s.sprites[0].color = 5;
        s.fetch_mask = 1;
        int first = 0;
        int last = 0;
        // The entry has no sprite yet, so the new one counts as a change and is stored; that is
        // why the same call afterwards finds nothing.
        EXPECT_EQ(raster_sprite_cache_compare(&f.raster, &e, &first, &last), 1);
        EXPECT_EQ(e.sprite_mask, 1);
        EXPECT_EQ(raster_sprite_cache_compare(&f.raster, &e, &first, &last), 0);  // nothing changed
        s.fetch_mask = 0;
        EXPECT_EQ(raster_sprite_cache_compare(&f.raster, &e, &first, &last), 1);
        EXPECT_EQ(first, 12);
        // The end is one pixel past the sprite, limited to the last pixel of the line: 12 + 24 =
        // 36 normally, and 12 + 48 = 60 cut to 47 when expanded.
        EXPECT_EQ(last, std::min(12 + (expanded ? 48 : 24), static_cast<int>(kWidth) - 1));
        EXPECT_EQ(e.sprites[0].visible, 0);
        // Gone and still gone: nothing to redraw.
        EXPECT_EQ(raster_sprite_cache_compare(&f.raster, &e, &first, &last), 0);
        // A first above last stands for an empty range.
        EXPECT_GT(first, last);
        EXPECT_EQ(e.sprite_mask, 0);
    }
}

TEST_F(Raster, SpriteLeavingACachedLineIsErased)
{
    FakeRaster f(true);
    raster_sprite_status &s = *f.raster.sprite_status;
    s.sprites[0].x = 12;
    s.sprite_data()[0] = 0xFFFFFF;
    s.sprites[0].color = 5;
    f.frame();
    // The first pass brings the sprite in, the second finds the line unchanged and must keep it,
    // and the third must restore the background without any change to the cells.
    for (int visible : {1, 1, 0}) {
        f.run_to_line(8);
        s.fetch_mask = static_cast<uint8_t>(visible);
        f.line();
        EXPECT_EQ(f.row(8)[13], visible ? 5 : 0);  // cell 0 pixel 5: background under the sprite
    }
}

TEST_F(Raster, SpritesInTheBorderCollideOnlyWithEachOther)
{
    FakeRaster f(true);
    raster_sprite_status &s = *f.raster.sprite_status;
    // Sprite 0 covers pixels 10 to 33 and sprite 1 covers 14 to 37, so they overlap from 14 to 33.
    // Both also lie over the columns of the cells, which in the vertical border must not count as
    // graphics.
    s.sprites[0].x = 10;
    s.sprites[1].x = 14;
    s.sprite_data()[0] = s.sprite_data()[1] = 0xFFFFFF;
    f.frame();
    f.run_to_line(kFirst);  // vertical border
    s.fetch_mask = 3;
    f.line();
    EXPECT_EQ(s.sprite_sprite_hits, 3);
    EXPECT_EQ(s.sprite_background_hits, 0);
    // On a line that is not shown the sprites are drawn into the scratch line.
    s.sprite_sprite_hits = 0;
    s.sprite_background_hits = 0;
    f.run_to_line(0);
    // Set again right before the line that needs it, because other lines have run since the last
    // time.
    s.fetch_mask = 3;
    f.line();
    EXPECT_EQ(s.sprite_sprite_hits, 3);
    EXPECT_EQ(s.sprite_background_hits, 0);
}

TEST_F(Raster, CachedLineReplaysItsCollisions)
{
    FakeRaster f(true);
    raster_sprite_status &s = *f.raster.sprite_status;
    // The sprite starts with cell 0, whose first four pixels are set in mode 0, so it is sure to
    // touch the graphics.
    s.sprites[0].x = kGfxX;
    s.sprite_data()[0] = 0xFFFFFF;
    for (int i = 0; i < 3; ++i) {
        f.run_to_line(8);
        s.fetch_mask = 1;
        // Cleared on each pass, so the hit must come from this very line and not from an earlier
        // one.
        s.sprite_background_hits = 0;
        f.line();
        EXPECT_EQ(s.sprite_background_hits, 1) << i;  // found while drawing, or replayed from the cache
    }
    // Shows that at least one pass went through the cache; without this the test would pass even
    // if the line were drawn each time.
    EXPECT_GT(scene.replays, 0);
}

TEST_F(Raster, VideoCacheSettingKeepsItsValueForNegativeInput)
{
    resource_setup("C64");
    {
        raster_state r;
        video_chip_caps caps;
        caps.palette_default = "default";
        ASSERT_EQ(raster_register_chip_settings("VICII", &r, &caps), 0);
        raster_setup(&r, 1);
        ASSERT_EQ(resource_assign_int("VICIIVideoCache", 1), 0);
        EXPECT_EQ(r.cache_enabled, 1);
        // Cleared first, so that the flag found below must have been set by the negative
        // assignment. That assignment asks for a full redraw but leaves the setting at 1.
        r.redraw_all = 0;
        ASSERT_EQ(resource_assign_int("VICIIVideoCache", -1), 0);
        EXPECT_EQ(r.cache_enabled, 1);
        EXPECT_EQ(r.redraw_all, 1);
        // A start value that is neither valid nor expected shows that the fetch really wrote the
        // result.
        int value = -5;
        resource_fetch_int("VICIIVideoCache", &value);
        EXPECT_EQ(value, 1);
        ASSERT_EQ(resource_assign_int("VICIIVideoCache", 0), 0);
        EXPECT_EQ(r.cache_enabled, 0);
        raster_teardown(&r);
    }
    resource_teardown();
}

// Renderers look one line and a few pixels beyond the rectangle they draw; the frame buffer keeps those reads
// inside its allocation even without extra columns, and rectangles beyond the buffer are clipped.
TEST_F(Raster, RenderingNeverLeavesTheFrameBuffer)
{
    video_render_install_2x2();
    video_render_install_pal();
    // No extra columns: the buffer is just 48 by 20, so a read beside the rectangle would have no
    // spare pixels to land on.
    FakeRaster f(false, kLast, 0);
    f.frame();
    display_canvas *c = f.raster.canvas;
    const canvas_pixel_buffer &pb = *c->pixels;
    // A doubled line needs 48 * 2 pixels of 4 bytes, which is 384 bytes and exactly the pitch. The
    // height allows for doubling plus 8 spare rows.
    std::vector<uint8_t> target(static_cast<size_t>(4 * 2 * pb.buffer_width) * 2 * (pb.buffer_height + 4));
    const int pitch = static_cast<int>(4 * 2 * pb.buffer_width);
    for (int type : {RENDER_PAL_1X1, RENDER_PAL_2X2, RENDER_2X2}) {
        c->render->render_type = type;
        c->render->scale2x = 1;
        // The scale of the output, since w and h are given in output pixels: 48 by 20 unscaled, 96
        // by 40 for the doubling renderers.
        const int k = type == RENDER_PAL_1X1 ? 1 : 2;
        const int w = static_cast<int>(pb.buffer_width) * k;
        const int h = static_cast<int>(pb.buffer_height) * k;
        video_canvas_paint_into(c, target.data(), w, h, 0, 0, 0, 0, pitch, 32);
        // Asked for more than there is: only the buffer is drawn.
        video_canvas_paint_into(c, target.data(), w + 40, h + 40, -5, -3, 0, 0, pitch, 32);
    }
    uint32_t last_pixel = 0;
    // The loop ends with the plain doubling renderer, so source pixel 47 starts at byte 47 * 8 =
    // 376 of the first row. Its colour must be the unfiltered palette value.
    std::memcpy(&last_pixel, target.data() + (pb.buffer_width - 1) * 8, 4);
    EXPECT_EQ(last_pixel, c->render->tables.physical[pb.buffer[pb.buffer_width - 1]]);
}

TEST(RasterSprites, FreshAndClearedStatus)
{
    raster_state r;
    raster_sprites_create_status(&r, 8);
    raster_sprite_status &s = *r.sprite_status;
    EXPECT_EQ(s.count, 8u);
    // Combined with or, the masks give zero only if each of them is zero.
    EXPECT_EQ(s.enabled_mask | s.fetch_mask | s.next_fetch_mask, 0);
    for (const raster_sprite_record &sp : s.sprites) {
        EXPECT_EQ(sp.x, 8);
    }
    EXPECT_EQ(s.sprite_data(), s.data_a.data());
    s.sprite_sprite_hits = 5;
    s.sprites[3].x = 100;
    s.sprites[3].x_shift = 2;
    // Makes the second buffer the current one, so the clear below has to switch back to the first.
    s.swap_sprite_data();
    raster_sprites_clear_state(&s);
    EXPECT_EQ(s.sprite_sprite_hits, 5);  // collision bytes of the current line stay
    EXPECT_EQ(s.sprites[3].x, 8);
    EXPECT_EQ(s.sprites[3].x_shift, 2);  // line state is left alone
    EXPECT_EQ(s.sprite_data(), s.data_a.data());
    // A copy draws from its own buffers, not from the status it was copied from.
    s.swap_sprite_data();
    raster_sprite_status copy = s;
    EXPECT_EQ(copy.sprite_data(), copy.data_b.data());
    EXPECT_EQ(copy.new_sprite_data(), copy.data_a.data());
    raster_sprites_release_status(&r);
    EXPECT_FALSE(r.sprite_status.has_value());

    // A chip without sprites is allowed: the status exists, but there is no data to point to, so
    // the pointer is null.
    raster_sprites_create_status(&r, 0);
    EXPECT_TRUE(r.sprite_status->sprites.empty());
    EXPECT_EQ(r.sprite_status->sprite_data(), nullptr);
    raster_sprites_release_status(&r);

    auto rec = raster_sprite_cache_record_create();
    EXPECT_EQ(rec->x | rec->visible | rec->data, 0);
}

}  // namespace
}  // namespace ktr
