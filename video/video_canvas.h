// Display canvas: the drawing surface of one video chip (frame buffer, view, geometry, palette, render settings).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/palette.h"

namespace ktr {

struct display_canvas;
struct chip_color_table;
struct video_surface;

// How a picture is scaled for one value of the chip's DoubleSize setting.
struct render_record {
    int x_factor;
    int y_factor;
    int render_type;
};

// Render types of render_settings::render_type.
enum : int {
    RENDER_NONE = 0,
    RENDER_PAL_1X1 = 1,  // PAL-capable single size
    RENDER_PAL_2X2 = 2,  // PAL-capable double size
    RENDER_1X1 = 3,
    RENDER_1X2 = 4,
    RENDER_2X2 = 5,
};

// What a chip offers its canvas; decides which video settings and options exist.
struct video_chip_caps {
    uint32_t double_size_allowed = 0;
    uint32_t double_size_default = 0;
    uint32_t x_double_limit = 0;  // widest canvas that is still doubled in x; 0 no limit
    uint32_t y_double_limit = 0;
    uint32_t double_scan_allowed = 0;
    uint32_t hw_scale_allowed = 0;
    uint32_t scale2x_allowed = 0;
    uint32_t external_palette_selectable = 0;  // 0: the external palette is always used
    uint32_t pal_capable = 0;
    uint32_t double_buffer_allowed = 0;
    const char *palette_default = nullptr;
    render_record normal{1, 1, RENDER_PAL_1X1};
    render_record doubled{2, 2, RENDER_PAL_2X2};
    // Filled by the host: fullscreen devices and the functions their settings call.
    uint32_t fullscreen_device_count = 0;  // at most 4
    const char *fullscreen_devices[4] = {};
    int (*fs_enable_hook)(display_canvas *, int on) = nullptr;
    int (*fs_statusbar_hook)(display_canvas *, int value) = nullptr;
    int (*fs_double_size_hook)(display_canvas *, int value) = nullptr;
    int (*fs_double_scan_hook)(display_canvas *, int value) = nullptr;
    int (*fs_device_hook)(display_canvas *, const char *name) = nullptr;
    int (*fs_mode_hook[4])(display_canvas *, int mode) = {};
};

// Rows of pal_tables.
enum : int {
    PAL_Y256 = 0,  // luminance x 256
    PAL_Y_SIDE,    // luminance x 256 x side weight
    PAL_Y_CENTRE,  // luminance x 256 x centre weight
    PAL_U,
    PAL_V,
    PAL_U_ODD,
    PAL_V_ODD,
    PAL_PACKED,  // 8-bit Y, U, V in one word
    PAL_TABLE_COUNT
};

struct pal_line_entry {
    int32_t y;
    int32_t u;
    int32_t v;
};

// Everything a renderer looks up, reachable from one base: the physical colours first.
struct render_tables {
    uint32_t physical[256];  // host pixel value of each palette index, replicated for the depth
    int32_t pal_tables[PAL_TABLE_COUNT][256];
    pal_line_entry line_buffer[2][1024];  // work rows of the PAL line filter
};

struct render_settings {
    const video_chip_caps *caps = nullptr;
    int render_type = RENDER_NONE;
    int double_size = 0;
    int double_x = 0;
    int double_y = 0;
    int double_scan = 0;
    int hw_scale = 0;
    int scale2x = 0;
    int external_palette = 0;
    char *palette_file = nullptr;  // owned (settings text)
    // The chip's computed palette is used when the external one cannot be read (the setting stays on);
    // otherwise such a palette is refused.
    bool computed_palette_stands_in = false;
    int double_buffer = 0;
    const chip_color_table *chip_colors = nullptr;
    render_tables tables{};
    int fullscreen = 0;
    int fullscreen_statusbar = 0;
    char *fullscreen_device = nullptr;  // owned (settings text)
    int fullscreen_double_size = 0;
    int fullscreen_double_scan = 0;
    int fullscreen_mode[4] = {};
};

// The frame buffer: 8-bit colour indices. `buffer` points into `storage`, which keeps guard bytes around it
// so that renderers looking at neighbouring pixels and lines never leave the allocation.
struct canvas_pixel_buffer {
    uint8_t *buffer = nullptr;
    unsigned buffer_width = 0;  // pixels per line; also the line distance in bytes
    unsigned buffer_height = 0;
    unsigned pitch = 0;
    unsigned canvas_width = 0;  // size of the picture the canvas shows, before doubling
    unsigned canvas_height = 0;
    std::vector<uint8_t> storage;  // heap frame buffer with its guard bytes (no buffer operations)
};

struct canvas_view {
    std::string title;
    unsigned x_offset = 0;  // where the picture starts in the host window, in canvas pixels
    unsigned y_offset = 0;
    unsigned first_line = 0;  // frame-buffer lines shown
    unsigned last_line = 0;
    unsigned first_x = 0;  // first shown column, from the screen's left edge
    int update = 0;        // 0 stops copying frames to the window
};

struct canvas_geometry {
    uint32_t screen_width = 0;
    uint32_t screen_height = 0;
    uint32_t gfx_width = 0;
    uint32_t gfx_height = 0;
    uint32_t text_width = 0;
    uint32_t text_height = 0;
    uint32_t gfx_x = 0;
    uint32_t gfx_y = 0;
    uint32_t gfx_moves = 0;
    uint32_t first_displayed_line = 0;
    uint32_t last_displayed_line = 0;
    uint32_t extra_left = 0;
    uint32_t extra_right = 0;
};

// Optional frame-buffer operations a host may supply instead of the heap buffer.
struct canvas_buffer_ops {
    int (*allocate)(display_canvas *, canvas_pixel_buffer *, unsigned width, unsigned height, unsigned *pitch);
    void (*free)(display_canvas *, canvas_pixel_buffer *);
    void (*clear)(display_canvas *, uint8_t *buffer, uint8_t value, unsigned width, unsigned height,
                  unsigned pitch);
};

struct display_canvas {
    int initialized = 0;
    int created = 0;
    // Host part.
    std::string title_copy;
    unsigned window_width = 0;
    unsigned window_height = 0;
    int depth = 0;
    float refresh_rate = 0.0f;
    // Owned records.
    std::unique_ptr<render_settings> render;
    std::unique_ptr<canvas_pixel_buffer> pixels;
    std::unique_ptr<canvas_view> view;
    std::unique_ptr<canvas_geometry> geometry;
    color_palette *palette = nullptr;  // freed by the raster engine's teardown
    // Host part: the surface the canvas is shown on (a memory surface until a window backs it).
    video_surface *surface = nullptr;
    const canvas_buffer_ops *buffer_ops = nullptr;
};

display_canvas *video_canvas_alloc();
int video_canvas_release(display_canvas *canvas);  // null is accepted; always 0

// Renders a rectangle of the frame buffer into a host surface of the given depth.
void video_canvas_paint_into(display_canvas *canvas, uint8_t *target, int width, int height, int source_x,
                             int source_y, int target_x, int target_y, int target_pitch, int depth);

void video_canvas_refresh(display_canvas *canvas);
void video_canvas_resize(display_canvas *canvas, unsigned width, unsigned height);
int video_canvas_set_palette(display_canvas *canvas, color_palette *palette);
void video_canvas_mark_created(display_canvas *canvas);
void video_canvas_get_view_geometry(display_canvas *canvas, canvas_view **view, canvas_geometry **geometry);
void video_canvas_fit_viewport(display_canvas *canvas);
void video_canvas_set_title(display_canvas *canvas, const char *title);
void video_canvas_view_release(canvas_view *view);

// Stores physical[index] replicated for the depth: 8 bits twice, 16 bits twice, 24 bits masked.
void video_render_set_physical_color(render_settings *render, unsigned index, uint32_t value, int depth);

// True in console or tune-player mode, where no window exists.
bool video_canvas_headless();

}  // namespace ktr
