// Raster engine: turns a video chip's line-by-line state into 8-bit colour indices in its canvas's frame
// buffer, through the chip's display-mode callbacks, sprite callbacks and queued mid-line changes, and copies
// what changed to the canvas once per frame. It knows nothing of any particular chip.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "video/raster_sprite.h"
#include "video/video_canvas.h"

namespace ktr {

struct raster_state;
struct screenshot_source;

// What one frame line looked like when it was last drawn through the cache.
struct raster_line_cache_entry {
    int row = 0;  // graphics row drawn for: current line - graphics y - scroll_y - 1
    int dirty = 1;
    uint8_t scroll_fill_color = 0;
    uint8_t idle_background_color = 0;
    int scroll_x = 0;
    int mode = 0;
    int blank = 0;
    int inner_left = 0;
    int inner_right = 0;
    int sprite_count = 0;
    int sprite_mask = 0;
    raster_sprite_cache_record sprites[8] = {};
    bool has_mask = false;  // the entry keeps a graphics mask of its own (only with a sprite status)
    uint8_t sprite_sprite_hits = 0;
    uint8_t sprite_background_hits = 0;
    // A value the chip's modes compare to see that the line's data moved (the VIC-II: where its characters
    // lie); -1 before the first drawing.
    std::int64_t chip_key = -1;
    int row_counter = 0;
    int right_border_open = 0;
    int left_border_open = 0;
    int border_color = 0;  // 255: a border-only line drawn with mid-line border changes
    uint8_t chip_data[1280] = {};  // the mode callbacks' copy of the line's data, five areas of 256 bytes
    uint8_t mask[256] = {};        // the graphics mask drawn from the entry, when has_mask
};

// The five callbacks of one display mode.
struct raster_mode_entry {
    // Compares the chip's data for the line with the entry, copies what differs and widens [*first, *last]
    // (character cells) to the changed range; with `rebuild` copies everything and reports 0-39.
    int (*refresh_cache)(raster_state *raster, raster_line_cache_entry *entry, int *first, int *last,
                         int rebuild) = nullptr;
    // Draws cells first..last from the entry and writes the entry's own mask.
    void (*paint_from_cache)(raster_state *raster, raster_line_cache_entry *entry, int first, int last) = nullptr;
    // Draws the whole graphics line from the chip's data and writes gfx_mask.
    void (*paint_line)(raster_state *raster) = nullptr;
    // Paints pixels first..last with the mode's background.
    void (*paint_background)(raster_state *raster, int first, int last) = nullptr;
    // Draws the foreground of cells first..last over the background and writes gfx_mask.
    void (*paint_foreground)(raster_state *raster, int first, int last) = nullptr;
};

struct raster_mode_table {
    unsigned count = 0;
    std::vector<raster_mode_entry> entries;
    unsigned idle_mode = 0;
};

using raster_refresh_cache_fn = decltype(raster_mode_entry::refresh_cache);
using raster_paint_from_cache_fn = decltype(raster_mode_entry::paint_from_cache);
using raster_paint_line_fn = decltype(raster_mode_entry::paint_line);
using raster_paint_background_fn = decltype(raster_mode_entry::paint_background);
using raster_paint_foreground_fn = decltype(raster_mode_entry::paint_foreground);

// What a queued change stores into: a field of the raster engine or of its sprites (`index` naming the
// sprite), or one of the chip's own (`chip`, `index` naming it to the chip's hook).
enum class raster_field : std::uint8_t {
    scroll_x,
    sprite_scroll_x,
    fg_trim_pixels,
    bg_extend_pixels,
    sprite_unmasked,
    border_color,
    background_color,
    idle_background_color,
    scroll_fill_color,
    border_off,
    idle_state,
    video_mode,
    previous_video_mode,
    inner_left,
    inner_right,
    sprite_mc_color_a,
    sprite_mc_color_b,
    sprite_x,
    sprite_x_expanded,
    sprite_x_shift,
    sprite_multicolor,
    sprite_mc_phase,
    sprite_behind_graphics,
    sprite_color,
    chip,
};

struct raster_target {
    constexpr raster_target(raster_field f, unsigned i = 0) : field(f), index(static_cast<std::uint8_t>(i)) {}
    raster_field field;
    std::uint8_t index;
};

// A change queued at a position along the line: applying it stores `value` into the target. Plain values
// only, so that a copy of a list means the same in any copy of the chip.
struct raster_change {
    int position;  // pixel column; a character cell for the foreground list
    int value;
    raster_field field;
    std::uint8_t index;
};
static_assert(std::is_trivially_copyable_v<raster_change>);

inline constexpr unsigned RASTER_CHANGE_LIST_SIZE = 512;

struct raster_change_list {
    unsigned count = 0;
    raster_change entries[RASTER_CHANGE_LIST_SIZE];
};

struct raster_change_lists {
    raster_change_list background;
    raster_change_list foreground;
    raster_change_list border;
    raster_change_list sprites;
    raster_change_list next_line;
    int have_on_this_line = 0;  // something was queued into one of the first four lists
};

// The chip's settings. The settings store holds the address of the raster they were registered with
// (a copy of the raster is not bound to them).
struct raster_chip_settings {
    bool registered = false;
    int video_cache = 0;  // value of <chip>VideoCache
};

// Rectangle of the frame buffer changed since the last flush; rows are frame-buffer rows, columns count
// from the first pixel after the extra left columns.
struct raster_dirty_area {
    unsigned first_column = 0;
    unsigned first_row = 0;
    unsigned last_column = 0;
    unsigned last_row = 0;
    int empty = 1;
};

// What a refresh of the window copies from.
struct raster_refresh_info {
    uint8_t *buffer = nullptr;
    unsigned line_size = 0;
    unsigned x = 0;
    unsigned y = 0;
};

// One record of plain values: a copy is a deep copy with lists, cache and sprites of its own. The canvas,
// its view and geometry and the frame buffer line_start points into are the canvas's, and a copy shares
// them; so do the callbacks.
struct raster_state {
    canvas_view *view = nullptr;  // owned by the canvas
    canvas_geometry *geometry = nullptr;
    raster_mode_table modes;
    std::optional<raster_sprite_status> sprite_status;  // empty when the chip has no sprites
    raster_change_lists changes;
    display_canvas *canvas = nullptr;
    raster_chip_settings chip_settings;
    uint8_t *line_start = nullptr;  // first pixel of the current line, after the extra left columns
    std::vector<uint8_t> scratch_line;  // sprites of lines that are not shown are drawn here
    int scroll_x = 0;
    int scroll_y = 0;
    int sprite_scroll_x = 0;
    int fg_trim_pixels = 0;
    int bg_extend_pixels = 0;
    int sprite_unmasked = 0;
    int skip_frame = 0;
    // 0 while nobody will see the frame (its host update is skipped and no picture of it is wanted): its
    // lines without sprites or mid-line changes are then not painted and their cache entries go stale.
    int paint_frame = 1;
    unsigned current_line = 0;
    int border_color = 0;
    int background_color = 0;
    int idle_background_color = 0;
    int scroll_fill_color = 0;
    int vborder_on = 0;
    int blank_line = 0;
    int right_border_open = 0;
    int left_border_open = 0;
    // No border at all (the C64DTV's control bit): every displayed line is graphics, the side areas
    // show the background.
    int border_off = 0;
    int blank_released = 0;
    int display_blanked = 0;
    unsigned inner_top = 0;
    unsigned inner_bottom = 0;
    int inner_left = 0;
    int inner_right = 0;
    int idle_state = 0;
    int row_counter = 0;
    int video_mode = 0;
    int previous_video_mode = -1;
    std::vector<raster_line_cache_entry> line_cache;
    int cache_enabled = 0;
    int redraw_all = 1;
    int lines_since_redraw = 0;
    raster_dirty_area dirty_area;
    uint8_t gfx_mask[256] = {};
    uint8_t zero_mask[256] = {};
    int (*sprite_cache_refresh)(raster_state *raster, int *first, int *last) = nullptr;
    void (*sprite_cache_draw)(raster_state *raster, raster_line_cache_entry *entry) = nullptr;
    int (*sprite_cache_compare)(raster_state *raster, raster_line_cache_entry *entry, int *first,
                                int *last) = nullptr;
    // Stores a change to one of the chip's own fields (raster_field::chip); null: such changes are dropped.
    void (*apply_chip_change)(raster_state *raster, unsigned index, int value) = nullptr;
    int realized = 0;
};
static_assert(std::is_copy_constructible_v<raster_state> && std::is_copy_assignable_v<raster_state>);

// The chip's sprite status, or null when it has none.
inline raster_sprite_status *raster_sprites_of(raster_state *raster)
{
    return raster->sprite_status ? &*raster->sprite_status : nullptr;
}

// Life cycle, in this order at start-up.
int raster_register_chip_settings(const char *chip_name, raster_state *raster, const video_chip_caps *caps);
int raster_register_chip_options(const char *chip_name, const video_chip_caps *caps);
void raster_install_sprite_cache_hooks(raster_state *raster);
int raster_setup(raster_state *raster, unsigned mode_count);
int raster_apply_geometry(raster_state *raster, unsigned canvas_width, unsigned canvas_height,
                          unsigned screen_width, unsigned screen_height, unsigned gfx_width, unsigned gfx_height,
                          unsigned text_width, unsigned text_height, unsigned gfx_x, unsigned gfx_y, int gfx_moves,
                          unsigned first_displayed_line, unsigned last_displayed_line, unsigned extra_left,
                          unsigned extra_right);
void raster_put_window_title(raster_state *raster, const char *machine_name);
int raster_create_host_canvas(raster_state *raster);
void raster_clear_line_state(raster_state *raster);
void raster_teardown(raster_state *raster);
void raster_release_chip_settings(raster_state *raster);

// Mode table.
void raster_modes_define(raster_mode_table *modes, unsigned index, raster_refresh_cache_fn refresh_cache,
                         raster_paint_from_cache_fn paint_from_cache, raster_paint_line_fn paint_line,
                         raster_paint_background_fn paint_background, raster_paint_foreground_fn paint_foreground);
int raster_modes_choose_idle(raster_mode_table *modes, unsigned index);
void raster_modes_prepare(raster_mode_table *modes, unsigned count);
void raster_modes_release(raster_mode_table *modes);

// While running.
void raster_mark_full_redraw(raster_state *raster);
void raster_use_line_cache(raster_state *raster, int on);
// Given at every frame end: whether the next frame's host update is skipped. Decides paint_frame.
void raster_set_frame_skip(raster_state *raster, int skip);
// On: a frame whose host update is skipped is not painted unless something asks for it below. Off (the
// default): every frame is painted, for a host that reads the frame buffer on its own; a program that
// knows every reader of its frames turns it on.
void raster_skip_unseen_frames(int on);
// A frame left unpainted is still painted when something will read the frame buffer: the next frame only
// (a dump at a known frame), or every frame while held (counted; a run that may end or take a picture at
// any frame). A recording wants every frame by itself.
void raster_want_next_frame();
void raster_hold_frames(int on);
void raster_enable_canvas_updates(raster_state *raster, int on);
void raster_rebuild_all_canvases();
void raster_describe_refresh(raster_state *raster, raster_refresh_info *info);
// Fills what the raster knows of a screenshot source; -1 when there is no frame buffer to describe.
int raster_describe_screenshot(raster_state *raster, screenshot_source *source);
int raster_frame_width(const raster_state *raster);
int raster_effective_mode(const raster_state *raster);
int raster_set_line_cache_setting(int value, void *param);

// Change queueing. Append keeps the order of queueing; insert keeps the list ordered by position (equal
// positions in queueing order). A change that finds its list full takes effect at once.
void raster_change_append(raster_state *raster, raster_change_list *list, int position, raster_target target,
                          int value);
void raster_change_insert(raster_state *raster, raster_change_list *list, int position, raster_target target,
                          int value);
void raster_change_apply(raster_state *raster, const raster_change &change);
// Stores a value into a target at once.
void raster_target_store(raster_state *raster, raster_target target, int value);

// Frame buffer.
int raster_frame_buffer_rebuild(raster_state *raster);
void raster_select_line(raster_state *raster);

}  // namespace ktr
