// Raster engine: record, life cycle, geometry, frame buffer, change queueing, per-chip cache setting.
#include "video/raster.h"

#include "video/video_color.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/resources.h"
#include "video/ddvideo.h"
#include "video/gfxoutput.h"
#include "video/raster_line.h"
#include "video/screenshot.h"
#include "video/video_settings.h"

namespace ktr {

namespace {

// Realized rasters in order of realization.
std::vector<raster_state *> raster_list;

// Who asked for frames that no window shows.
struct frame_demand {
    // While this is false, raster_set_frame_skip sets paint_frame to 1 whatever else holds, so the
    // two fields below matter only once it is true.
    bool skip_unseen = false;
    // One-shot request: raster_set_frame_skip reads it and clears it in the same call.
    bool next_wanted = false;
    // Number of holds in force; a count rather than a flag, so that several holders can overlap
    // and the last one to let go ends the hold.
    int held = 0;
};
// One record for the whole program, shared by every raster rather than kept per raster.
frame_demand frames;

// Bytes kept on either side of the frame buffer: a whole line plus the widest neighbour reach of the
// renderers (two pixels left, six right), so that no renderer reads outside the allocation, even when the
// frame buffer has no extra columns.
constexpr unsigned guard_slack = 16;

// Gives the pixels back the way they were obtained: through the canvas's own free hook when it has
// one, otherwise by emptying the storage vector. The buffer pointer ends up null, so a second call
// finds nothing to free. The recorded width, height and pitch are left alone;
// raster_frame_buffer_rebuild resets those itself.
void release_frame_buffer(raster_state *raster)
{
    display_canvas *canvas = raster->canvas;
    if (canvas == nullptr) {
        return;
    }
    canvas_pixel_buffer &pb = *canvas->pixels;
    if (canvas->buffer_ops != nullptr && canvas->buffer_ops->free != nullptr) {
        if (pb.buffer != nullptr) {
            canvas->buffer_ops->free(canvas, &pb);
        }
    } else {
        pb.storage.clear();
        // Clearing alone keeps the vector's capacity, so this asks for the memory itself to be
        // given back.
        pb.storage.shrink_to_fit();
    }
    // In the storage case the pointer aimed into the vector just emptied and would dangle if it
    // were kept.
    pb.buffer = nullptr;
}

// Leaves the cache with no entries at all, which raster_apply_geometry takes as its cue to build a
// new one even when the screen height has not changed.
void release_line_cache(raster_state *raster)
{
    for (raster_line_cache_entry &e : raster->line_cache) {
        raster_cache_entry_release(&e, raster_sprites_of(raster));
    }
    raster->line_cache.clear();
}

// Only the counts go back to zero. The old entries stay in the arrays, where they mean nothing,
// because a list is valid only up to its count.
void empty_change_lists(raster_change_lists &c)
{
    c.background.count = 0;
    c.foreground.count = 0;
    c.border.count = 0;
    c.sprites.count = 0;
    c.next_line.count = 0;
    c.have_on_this_line = 0;
}

// Writes one entry at `slot` and counts it. The caller must already have checked that the list has
// room and, for a slot below the count, moved the later entries up by one.
void queue_change(raster_state *raster, raster_change_list *list, unsigned slot, int position, raster_target target,
                  int value)
{
    list->entries[slot] = raster_change{position, value, target.field, target.index};
    ++list->count;
    // A change for the next line does not affect the line being drawn, so it must not raise the
    // flag for this one.
    if (list != &raster->changes.next_line) {
        raster->changes.have_on_this_line = 1;
    }
}

}  // namespace

// The settings store is handed the addresses of the raster, its cache setting and its canvas
// pointer, so the raster has to stay where it is while it is registered. The canvas is allocated
// first because the chip's video resources are registered against it.
int raster_register_chip_settings(const char *chip_name, raster_state *raster, const video_chip_caps *caps)
{
    raster->canvas = video_canvas_alloc();
    raster->chip_settings = raster_chip_settings{true, 0};
    // A chip named "ABC" gets the resource "ABCVideoCache"; raster_register_chip_options builds
    // the same name, and the two must stay in step.
    const std::string name = std::string(chip_name) + "VideoCache";
    const resource_int_decl rows[] = {{name.c_str(), 1, RES_EVENT_NO, 0, &raster->chip_settings.video_cache,
                                       raster_set_line_cache_setting, raster},
                                      {}};
    if (resource_declare_ints(rows) < 0) {
        return -1;
    }
    return video_register_chip_resources(chip_name, &raster->canvas, caps) < 0 ? -1 : 0;
}

// Both switches set the resource declared by raster_register_chip_settings, to 1 with "-" and to 0
// with "+". For a chip named "ABC", "-ABCvcache" sets "ABCVideoCache" to 1.
int raster_register_chip_options(const char *chip_name, const video_chip_caps *caps)
{
    const std::string n(chip_name);
    const std::string on = "-" + n + "vcache";
    const std::string off = "+" + n + "vcache";
    const std::string setting = n + "VideoCache";
    const option_row rows[] = {
        {on.c_str(), SET_RESOURCE, NO_ARG, nullptr, nullptr, setting.c_str(), resource_value(1), lang_text_ref(),
         lang_text_ref("Enable the video cache")},
        {off.c_str(), SET_RESOURCE, NO_ARG, nullptr, nullptr, setting.c_str(), resource_value(0), lang_text_ref(),
         lang_text_ref("Disable the video cache")},
        {},
    };
    if (option_add_table(rows) < 0) {
        return -1;
    }
    return video_register_chip_options(chip_name, caps) < 0 ? -1 : 0;
}

// Setter behind the VideoCache resource; `param` is the raster given at registration. A negative
// value keeps the stored setting but still applies it again, which also forces a full redraw.
int raster_set_line_cache_setting(int value, void *param)
{
    auto *raster = static_cast<raster_state *>(param);
    if (value >= 0) {
        raster->chip_settings.video_cache = value;
    }
    raster_use_line_cache(raster, raster->chip_settings.video_cache);
    return 0;
}

// Stores only the hook pointers. raster_setup does not touch them, so they survive a later setup.
void raster_install_sprite_cache_hooks(raster_state *raster)
{
    raster->sprite_cache_refresh = raster_line_cache_refresh;
    raster->sprite_cache_draw = raster_sprites_draw_cached;
    raster->sprite_cache_compare = raster_sprite_cache_compare;
}

// Brings the raster to its starting state but allocates neither line cache nor frame buffer; those
// follow from raster_apply_geometry and raster_create_host_canvas. The mode table is wiped here as
// well, so the chip has to define its modes after this call.
int raster_setup(raster_state *raster, unsigned mode_count)
{
    raster->realized = 0;
    raster_modes_prepare(&raster->modes, mode_count);
    raster->dirty_area = raster_dirty_area{};
    raster_clear_line_state(raster);
    raster->inner_right = 0;
    release_line_cache(raster);
    raster->cache_enabled = 0;
    raster->redraw_all = 1;
    raster->lines_since_redraw = 0;
    raster->inner_left = 0;
    raster->inner_bottom = 0;
    raster->inner_top = 0;
    raster->scratch_line.clear();
    raster->border_color = 0;
    raster->background_color = 0;
    raster->idle_background_color = 0;
    raster->scroll_fill_color = 0;
    std::memset(raster->gfx_mask, 0, sizeof raster->gfx_mask);
    std::memset(raster->zero_mask, 0, sizeof raster->zero_mask);
    // A raster whose settings were registered already has a canvas, and the chip resources refer
    // to it, so that one is kept.
    if (raster->canvas == nullptr) {
        raster->canvas = video_canvas_alloc();
    }
    // From here on view and geometry point to the canvas's own data. The update switch below needs
    // the view, since without one it does nothing.
    video_canvas_get_view_geometry(raster->canvas, &raster->view, &raster->geometry);
    raster->canvas->initialized = 1;
    raster_enable_canvas_updates(raster, 1);
    return 0;
}

// Resets what changes from line to line or frame to frame. The colours, the inner edges and the
// cache are not touched; raster_setup resets those on its own.
void raster_clear_line_state(raster_state *raster)
{
    empty_change_lists(raster->changes);
    raster->row_counter = 0;
    raster->current_line = 0;
    raster->scroll_x = 0;
    raster->scroll_y = 0;
    raster->sprite_scroll_x = 0;
    raster->fg_trim_pixels = 0;
    raster->bg_extend_pixels = 0;
    raster->sprite_unmasked = 0;
    raster->skip_frame = 0;
    // Painting is on until the next raster_set_frame_skip decides otherwise.
    raster->paint_frame = 1;
    raster->blank_released = 0;
    raster->vborder_on = 0;
    raster->blank_line = 0;
    raster->right_border_open = 0;
    raster->left_border_open = 0;
    raster->border_off = 0;
    raster->display_blanked = 0;
    raster->idle_state = 0;
    raster->video_mode = 0;
    // No entry of the mode table has index -1, so no real mode can be mistaken for the previous
    // one.
    raster->previous_video_mode = -1;
}

// Takes over a new geometry and rebuilds only what it invalidates: the line cache when the screen
// height changes, the frame buffer when its size does. Returns the result of the rebuild, or 0
// when none was needed.
int raster_apply_geometry(raster_state *raster, unsigned canvas_width, unsigned canvas_height,
                          unsigned screen_width, unsigned screen_height, unsigned gfx_width, unsigned gfx_height,
                          unsigned text_width, unsigned text_height, unsigned gfx_x, unsigned gfx_y, int gfx_moves,
                          unsigned first_displayed_line, unsigned last_displayed_line, unsigned extra_left,
                          unsigned extra_right)
{
    canvas_geometry &g = *raster->geometry;
    // Compares with the height still in force, so it must run before the new height is stored
    // further down. The cache holds one entry per screen line.
    if (screen_height != g.screen_height || raster->line_cache.empty()) {
        release_line_cache(raster);
        raster->line_cache.resize(screen_height);
        for (raster_line_cache_entry &e : raster->line_cache) {
            raster_cache_entry_setup(&e, raster_sprites_of(raster));
        }
    }
    // Stored before any rebuild, because raster_frame_buffer_rebuild takes the number of rows from
    // the last displayed line.
    g.first_displayed_line = first_displayed_line;
    g.last_displayed_line = last_displayed_line;

    const canvas_pixel_buffer &pb = *raster->canvas->pixels;
    // With 263 screen lines and a last displayed line of 270, 271 rows are needed; a buffer of 263
    // rows then counts as too short although the screen size is unchanged.
    const unsigned rows_needed = std::max(screen_height, last_displayed_line + 1);
    // A displayed range that grows past the rows the buffer has needs a new buffer too.
    const bool too_short = pb.buffer != nullptr && rows_needed > pb.buffer_height;
    int result = 0;
    // The old values are compared before they are overwritten, and all four are stored before the
    // rebuild reads them.
    if (screen_width != g.screen_width || screen_height != g.screen_height || extra_left != g.extra_left ||
        extra_right != g.extra_right || too_short) {
        g.screen_width = screen_width;
        g.screen_height = screen_height;
        g.extra_left = extra_left;
        g.extra_right = extra_right;
        result = raster_frame_buffer_rebuild(raster);
    }
    // None of these values affects the size of the allocation, so they are stored after the
    // rebuild and even when it failed.
    g.gfx_width = gfx_width;
    g.gfx_height = gfx_height;
    g.text_width = text_width;
    g.text_height = text_height;
    g.gfx_x = gfx_x;
    g.gfx_y = gfx_y;
    g.gfx_moves = static_cast<uint32_t>(gfx_moves);
    // raster_create_host_canvas later opens the window with this size.
    raster->canvas->pixels->canvas_width = canvas_width;
    raster->canvas->pixels->canvas_height = canvas_height;
    return result;
}

// Frees the old buffer before making the new one, so line_start points to nothing valid until
// raster_select_line runs again. A width or height of zero leaves no buffer and still returns 0;
// -1 means that the canvas's allocator failed.
int raster_frame_buffer_rebuild(raster_state *raster)
{
    release_frame_buffer(raster);
    display_canvas *canvas = raster->canvas;
    canvas_pixel_buffer &pb = *canvas->pixels;
    const canvas_geometry &g = *raster->geometry;
    const unsigned width = static_cast<unsigned>(raster_frame_width(raster));
    unsigned height = g.screen_height;
    if (g.last_displayed_line + 1 > height) {
        // The displayed lines run past the frame's end: they continue below it.
        height = g.last_displayed_line + 1;
    }
    // Zeroed first, so that an empty size or a failed allocation does not leave the old dimensions
    // behind.
    pb.buffer_width = 0;
    pb.buffer_height = 0;
    pb.pitch = 0;
    if (width != 0 && height != 0) {
        if (canvas->buffer_ops != nullptr && canvas->buffer_ops->allocate != nullptr) {
            unsigned pitch = 0;
            if (canvas->buffer_ops->allocate(canvas, &pb, width, height, &pitch) != 0) {
                return -1;
            }
            pb.pitch = pitch;
        } else {
            // One spare line below the last, and guard bytes before and after.
            const size_t guard = width + guard_slack;
            // For a width of 504 and a height of 312 the guard is 504 + 16 = 520 bytes, and the
            // total is 520 + 313 * 504 + 520 = 158792 bytes.
            pb.storage.assign(guard + static_cast<size_t>(height + 1) * width + guard, 0);
            // The first pixel lies one guard past the start of the storage, so small negative
            // offsets from it still fall inside the allocation.
            pb.buffer = pb.storage.data() + guard;
            pb.pitch = width;
        }
        pb.buffer_width = width;
        pb.buffer_height = height;
        if (canvas->buffer_ops != nullptr && canvas->buffer_ops->clear != nullptr) {
            canvas->buffer_ops->clear(canvas, pb.buffer, 0, width, height, pb.pitch);
        } else if (pb.buffer != nullptr) {
            std::memset(pb.buffer, 0, static_cast<size_t>(width) * height);
        }
    }
    // As wide as a full frame buffer row, extra columns included, so that drawing meant for a row
    // fits here too.
    raster->scratch_line.assign(width, 0);
    return 0;
}

// Points line_start at the current line's first pixel after the extra left columns. It must be
// called again whenever current_line changes or the buffer is rebuilt.
void raster_select_line(raster_state *raster)
{
    const canvas_geometry &g = *raster->geometry;
    unsigned row = raster->current_line;
    if (row < g.first_displayed_line && g.last_displayed_line >= g.screen_height) {
        // Lines after the frame's end are the next frame's first lines, kept below the frame.
        row += g.screen_height;
    }
    const canvas_pixel_buffer &pb = *raster->canvas->pixels;
    // Row 268 of a buffer 504 wide with 8 extra left columns starts at offset 268 * 504 + 8 =
    // 135080.
    raster->line_start = pb.buffer + static_cast<size_t>(row) * pb.buffer_width + g.extra_left;
}

void raster_put_window_title(raster_state *raster, const char *machine_name)
{
    // The null pointer ends the argument list. The joined string belongs to this function, which
    // releases it once the title has been set.
    char *title = util_join_strings("ZELKplus: ", machine_name, " emulator", nullptr);
    video_canvas_set_title(raster->canvas, title);
    heap_release(title);
}

// Opens the window, unless running headless, and then gives the canvas its frame buffer. The
// raster joins raster_list only when everything has worked, so raster_rebuild_all_canvases does
// not meet a half-made one.
int raster_create_host_canvas(raster_state *raster)
{
    raster->realized = 1;
    if (!video_canvas_headless()) {
        const canvas_pixel_buffer &pb = *raster->canvas->pixels;
        display_canvas *created = ddvideo_canvas_create(raster->canvas, pb.canvas_width, pb.canvas_height);
        if (created == nullptr) {
            // The host released the canvas with its failure.
            raster->canvas = nullptr;
            return -1;
        }
        // The host may answer with a canvas pointer of its own, so it is stored before the rebuild
        // and the viewport calls, which go through raster->canvas.
        raster->canvas = created;
        video_canvas_mark_created(created);
    }
    if (raster_frame_buffer_rebuild(raster) < 0) {
        return -1;
    }
    video_canvas_fit_viewport(raster->canvas);
    video_canvas_refresh(raster->canvas);
    raster_list.push_back(raster);
    return 0;
}

// Undoes setup and canvas creation. The order matters: the frame buffer and the chip resources are
// released through the canvas, so both have to go before the canvas is destroyed.
void raster_teardown(raster_state *raster)
{
    release_frame_buffer(raster);
    release_line_cache(raster);
    raster_modes_release(&raster->modes);
    empty_change_lists(raster->changes);
    raster->scratch_line.clear();
    raster->scratch_line.shrink_to_fit();
    raster->dirty_area = raster_dirty_area{};
    raster_release_chip_settings(raster);
    if (raster->canvas != nullptr) {
        palette_release(raster->canvas->palette);
        raster->canvas->palette = nullptr;
        // The colour settings rebuild the palette of the canvas they are bound to: not a freed one.
        if (video_color_bound_canvas() == raster->canvas) {
            video_color_bind_canvas(nullptr);
        }
        ddvideo_canvas_destroy(raster->canvas);
        raster->canvas = nullptr;
    }
    // Both pointed into the canvas that is now gone.
    raster->view = nullptr;
    raster->geometry = nullptr;
    auto it = std::find(raster_list.begin(), raster_list.end(), raster);
    // A raster whose window was never created is not in the list, and erasing the end iterator
    // would be undefined.
    if (it != raster_list.end()) {
        raster_list.erase(it);
    }
}

// Hands over the canvas pointer, which is why raster_teardown calls this before it destroys the
// canvas.
void raster_release_chip_settings(raster_state *raster)
{
    video_release_chip_resources(raster->canvas);
    raster->chip_settings.registered = false;
}

// Fills one slot of a table already sized by raster_modes_prepare; with a count of 8, indexes 0 to
// 7 are stored and anything higher is dropped without a report.
void raster_modes_define(raster_mode_table *modes, unsigned index, raster_refresh_cache_fn refresh_cache,
                         raster_paint_from_cache_fn paint_from_cache, raster_paint_line_fn paint_line,
                         raster_paint_background_fn paint_background, raster_paint_foreground_fn paint_foreground)
{
    if (index >= modes->entries.size()) {
        // A table is never written past its end.
        return;
    }
    raster_mode_entry &e = modes->entries[index];
    e.refresh_cache = refresh_cache;
    e.paint_from_cache = paint_from_cache;
    e.paint_line = paint_line;
    e.paint_background = paint_background;
    e.paint_foreground = paint_foreground;
}

// Selects the mode that raster_effective_mode reports while the chip is idle. An index outside the
// table returns -1 and keeps the earlier choice.
int raster_modes_choose_idle(raster_mode_table *modes, unsigned index)
{
    if (index >= modes->count) {
        return -1;
    }
    modes->idle_mode = index;
    return 0;
}

// Every slot starts with null callbacks and the idle mode falls back to 0, so definitions made
// before this call are lost.
void raster_modes_prepare(raster_mode_table *modes, unsigned count)
{
    modes->count = count;
    modes->entries.assign(count, raster_mode_entry{});
    modes->idle_mode = 0;
}

void raster_modes_release(raster_mode_table *modes)
{
    modes->entries.clear();
    modes->count = 0;
}

// Draws nothing itself: it raises the flag and restarts the count of lines since the redraw.
void raster_mark_full_redraw(raster_state *raster)
{
    raster->redraw_all = 1;
    raster->lines_since_redraw = 0;
}

// The full redraw is needed in both directions, because entries left from an earlier use of the
// cache need not match what is on the canvas now.
void raster_use_line_cache(raster_state *raster, int on)
{
    raster->cache_enabled = on;
    raster_mark_full_redraw(raster);
}

// Paints the frame if it will be shown, if unseen frames are not being skipped, or if something
// wants the picture. With skipping on, no hold and no recording, a skipped frame gives 0; after
// raster_want_next_frame the same call gives 1, and the one after it 0 again.
void raster_set_frame_skip(raster_state *raster, int skip)
{
    raster->skip_frame = skip;
    // Has to be worked out before the one-shot request is cleared below.
    const bool wanted = frames.next_wanted || frames.held > 0 || screenshot_recording_active() != 0;
    frames.next_wanted = false;
    // A frame the host does not skip is still unseen on a headless canvas.
    const bool shown = skip == 0 && !video_canvas_headless();
    raster->paint_frame = shown || !frames.skip_unseen || wanted ? 1 : 0;
}

void raster_skip_unseen_frames(int on)
{
    frames.skip_unseen = on != 0;
}

void raster_want_next_frame()
{
    frames.next_wanted = true;
}

void raster_hold_frames(int on)
{
    // Stopping at zero keeps a surplus release from cancelling a later hold: at -1 the next hold
    // would only reach 0 and have no effect.
    frames.held = std::max(frames.held + (on != 0 ? 1 : -1), 0);
}

// Does nothing before raster_setup has fetched the view or after raster_teardown has dropped it.
void raster_enable_canvas_updates(raster_state *raster, int on)
{
    if (raster->view != nullptr) {
        raster->view->update = on;
    }
}

// Goes through the realized rasters, gives each window its palette and size again and marks it for
// a full redraw. One without a canvas or palette is passed over.
void raster_rebuild_all_canvases()
{
    for (raster_state *raster : raster_list) {
        display_canvas *canvas = raster->canvas;
        if (canvas == nullptr || canvas->palette == nullptr) {
            continue;
        }
        // If the host refuses the palette, the rest is skipped for this raster only and the loop
        // goes on with the next. A headless canvas has no window to tell, so it goes straight to
        // the redraw.
        if (!video_canvas_headless() && ddvideo_canvas_set_palette(canvas, canvas->palette) < 0) {
            continue;
        }
        raster_mark_full_redraw(raster);
        if (!video_canvas_headless()) {
            ddvideo_canvas_set_size(canvas, canvas->pixels->canvas_width, canvas->pixels->canvas_height);
        }
        video_canvas_fit_viewport(canvas);
    }
}

// Describes where a window refresh starts copying. The buffer pointer is borrowed from the canvas
// and is stale after a rebuild; the raster needs a canvas, view and geometry.
void raster_describe_refresh(raster_state *raster, raster_refresh_info *info)
{
    const canvas_pixel_buffer &pb = *raster->canvas->pixels;
    info->buffer = pb.buffer;
    info->line_size = pb.buffer_width;
    info->x = raster->view->first_x + raster->geometry->extra_left;
    info->y = raster->geometry->first_displayed_line;
    // The start is given in doubled pixels when the renderer doubles: first_x 24 plus 8 extra
    // columns is 32, and becomes 64. The line size stays in frame buffer bytes.
    if (raster->canvas->render->double_x != 0) {
        info->x *= 2;
    }
    if (raster->canvas->render->double_y != 0) {
        info->y *= 2;
    }
}

// The source borrows the palette and the pixels instead of copying them, so it must be used before
// the frame buffer is rebuilt or the raster torn down.
int raster_describe_screenshot(raster_state *raster, screenshot_source *source)
{
    if (raster->canvas == nullptr || raster->geometry == nullptr || raster->view == nullptr ||
        raster->canvas->pixels->buffer == nullptr) {
        return -1;
    }
    const canvas_pixel_buffer &pb = *raster->canvas->pixels;
    const canvas_geometry &g = *raster->geometry;
    source->palette = raster->canvas->palette;
    // This width leaves out the extra columns while the line size below includes them: a screen of
    // 488 with 8 extra on each side has lines of 504 bytes, and x_offset skips the first 8.
    source->max_width = g.screen_width;
    source->max_height = g.screen_height;
    source->x_offset = g.extra_left;
    source->size_width = 1;
    source->size_height = 1;
    source->dpi_x = 100;
    source->dpi_y = 100;
    source->first_displayed_line = g.first_displayed_line;
    source->last_displayed_line = g.last_displayed_line;
    source->first_x = raster->view->first_x + g.extra_left;
    source->draw_buffer = pb.buffer;
    source->draw_buffer_line_size = pb.buffer_width;
    return 0;
}

int raster_frame_width(const raster_state *raster)
{
    const canvas_geometry &g = *raster->geometry;
    return static_cast<int>(g.screen_width + g.extra_left + g.extra_right);
}

// The idle state overrides video_mode without changing it, so the chip's own mode counts again as
// soon as idle ends.
int raster_effective_mode(const raster_state *raster)
{
    return raster->idle_state != 0 ? static_cast<int>(raster->modes.idle_mode) : raster->video_mode;
}

// The one place where a queued or immediate change reaches its field. The position is not looked
// at; choosing the moment is up to the caller.
void raster_change_apply(raster_state *raster, const raster_change &change)
{
    raster_state &r = *raster;
    raster_sprite_status *s = raster_sprites_of(&r);
    // A sprite field of a chip without sprites, or of a sprite it does not have, changes nothing.
    raster_sprite_record none{};
    // A local dummy record stands in for a missing sprite, so the sprite cases below can store
    // without testing each time; what lands in it is gone on return.
    raster_sprite_record &rec = s != nullptr && change.index < s->sprites.size() ? s->sprites[change.index] : none;
    int ignored = 0;
    const int v = change.value;
    switch (change.field) {
    case raster_field::scroll_x: r.scroll_x = v; return;
    case raster_field::sprite_scroll_x: r.sprite_scroll_x = v; return;
    case raster_field::fg_trim_pixels: r.fg_trim_pixels = v; return;
    case raster_field::bg_extend_pixels: r.bg_extend_pixels = v; return;
    case raster_field::sprite_unmasked: r.sprite_unmasked = v; return;
    case raster_field::border_color: r.border_color = v; return;
    case raster_field::background_color: r.background_color = v; return;
    case raster_field::idle_background_color: r.idle_background_color = v; return;
    case raster_field::scroll_fill_color: r.scroll_fill_color = v; return;
    case raster_field::border_off: r.border_off = v; return;
    case raster_field::idle_state: r.idle_state = v; return;
    case raster_field::video_mode: r.video_mode = v; return;
    case raster_field::previous_video_mode: r.previous_video_mode = v; return;
    case raster_field::inner_left: r.inner_left = v; return;
    case raster_field::inner_right: r.inner_right = v; return;
    // The conditional yields a variable that can be assigned to, so for a chip without sprites the
    // value goes into `ignored`.
    case raster_field::sprite_mc_color_a: (s != nullptr ? s->mc_color_a : ignored) = v; return;
    case raster_field::sprite_mc_color_b: (s != nullptr ? s->mc_color_b : ignored) = v; return;
    case raster_field::sprite_x: rec.x = v; return;
    case raster_field::sprite_x_expanded: rec.x_expanded = v; return;
    case raster_field::sprite_x_shift: rec.x_shift = v; return;
    case raster_field::sprite_multicolor: rec.multicolor = v; return;
    case raster_field::sprite_mc_phase: rec.mc_phase = v; return;
    case raster_field::sprite_behind_graphics: rec.behind_graphics = v; return;
    case raster_field::sprite_color: rec.color = v; return;
    case raster_field::chip:
        // The engine does not know the chip's own fields; it passes index and value on, and drops
        // the change when no hook is installed.
        if (r.apply_chip_change != nullptr) {
            r.apply_chip_change(raster, change.index, v);
        }
        return;
    }
}

// Wraps the value in a change so that immediate and queued stores share one switch; the position
// of 0 is only a filler.
void raster_target_store(raster_state *raster, raster_target target, int value)
{
    raster_change_apply(raster, raster_change{0, value, target.field, target.index});
}

void raster_change_append(raster_state *raster, raster_change_list *list, int position, raster_target target,
                          int value)
{
    if (list->count >= RASTER_CHANGE_LIST_SIZE) {
        // No room left on this line: the change takes effect now rather than being lost.
        raster_target_store(raster, target, value);
        return;
    }
    // The slot equals the count, so the entry goes to the end whatever its position is.
    queue_change(raster, list, list->count, position, target, value);
}

// Insertion from the back: entries with a larger position move up by one until the right slot is
// free.
void raster_change_insert(raster_state *raster, raster_change_list *list, int position, raster_target target,
                          int value)
{
    // Checked before anything is moved, because shifting a full list would write past its last
    // entry.
    if (list->count >= RASTER_CHANGE_LIST_SIZE) {
        raster_target_store(raster, target, value);
        return;
    }
    unsigned slot = list->count;
    // The strict comparison keeps equal positions in queueing order. Inserting 40 into 8, 40, 40,
    // 96 moves only 96 up, and the new entry takes slot 3, behind both older 40s.
    while (slot > 0 && list->entries[slot - 1].position > position) {
        list->entries[slot] = list->entries[slot - 1];
        --slot;
    }
    queue_change(raster, list, slot, position, target, value);
}

}  // namespace ktr
