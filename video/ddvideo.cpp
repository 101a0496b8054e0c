// Host side of the display canvas on a memory surface.
#include "video/ddvideo.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/resources.h"
#include "host/video_surface.h"
#include "video/video_color.h"

namespace ktr {

namespace {

// Canvases that have a surface and colours. Redraws are ignored for any other canvas, and the
// window host's destroy is called only for these. The pointers are not owned.
std::vector<display_canvas *> open_canvases;

int primary_surface_rendering = 0;
// Optional, and each callback in it may be null too. Only the pointer is kept, so the host object
// must outlive its use here.
const ddvideo_window_host *window_host = nullptr;

int set_primary_surface_rendering(int value, void *)
{
    primary_surface_rendering = value;
    return 0;
}

const resource_int_decl host_int_settings[] = {
    {"DXPrimarySurfaceRendering", 0, RES_EVENT_NO, 0, &primary_surface_rendering, set_primary_surface_rendering,
     nullptr},
    {},
};

bool is_open(display_canvas *canvas)
{
    return std::find(open_canvases.begin(), open_canvases.end(), canvas) != open_canvases.end();
}

// Host bits of an 8-bit intensity in a channel mask: the top bits of the intensity, moved into place.
uint32_t channel_value(uint32_t mask, unsigned intensity)
{
    // An empty mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
    if (mask == 0) {
        return 0;
    }
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask);
    // For mask 0xF800 the width is 5 and the shift 11, so 255 becomes 31 and then 0xF800. Channels
    // wider than 8 bits shift the intensity up instead, leaving the low bits zero.
    const uint32_t v = width >= 8 ? intensity << (width - 8) : intensity >> (8 - width);
    return (v << shift) & mask;
}

unsigned doubled(unsigned value, int flag)
{
    return flag != 0 ? value * 2 : value;
}

}  // namespace

void ddvideo_set_window_host(const ddvideo_window_host *host)
{
    window_host = host;
}

void ddvideo_canvas_init_host(display_canvas *canvas)
{
    canvas->buffer_ops = nullptr;
}

// Builds the canvas in dependency order: window size, surface, depth, colours, then the window
// host. On failure it undoes the work through ddvideo_canvas_destroy and returns null.
display_canvas *ddvideo_canvas_create(display_canvas *canvas, unsigned width, unsigned height)
{
    canvas->title_copy = canvas->view->title;
    canvas->window_width = doubled(width, canvas->render->double_x);
    canvas->window_height = doubled(height, canvas->render->double_y);
    canvas->surface = video_surface_create(canvas->window_width, canvas->window_height);
    canvas->depth = canvas->surface->depth;
    canvas->refresh_rate = 0.0f;  // a memory surface has no vertical blank
    if (ddvideo_canvas_build_colors(canvas) < 0) {
        ddvideo_canvas_destroy(canvas);
        return nullptr;
    }
    // Listed before the window host runs, so if its create fails, the destroy below finds the
    // canvas open and calls the host's destroy as well.
    open_canvases.push_back(canvas);
    if (window_host != nullptr && window_host->create != nullptr && window_host->create(canvas) < 0) {
        ddvideo_canvas_destroy(canvas);
        return nullptr;
    }
    return canvas;
}

void ddvideo_canvas_destroy(display_canvas *canvas)
{
    if (canvas == nullptr) {
        return;
    }
    // The host's destroy runs first, while the canvas is still listed and its surface still
    // exists.
    if (is_open(canvas) && window_host != nullptr && window_host->destroy != nullptr) {
        window_host->destroy(canvas);
    }
    std::erase(open_canvases, canvas);
    video_surface_destroy(canvas->surface);
    canvas->surface = nullptr;
    canvas->title_copy.clear();
    video_canvas_release(canvas);
}

int ddvideo_canvas_set_palette(display_canvas *canvas, color_palette *palette)
{
    // The pointer is stored, not the entries, so the palette must stay alive. Without a surface
    // the rebuild does nothing, and ddvideo_canvas_create later builds the colours from this
    // pointer.
    canvas->palette = palette;
    ddvideo_canvas_build_colors(canvas);
    return 0;
}

void ddvideo_canvas_set_size(display_canvas *canvas, unsigned width, unsigned height)
{
    canvas->window_width = doubled(width, canvas->render->double_x);
    canvas->window_height = doubled(height, canvas->render->double_y);
    if (canvas->surface != nullptr) {
        video_surface_resize(canvas->surface, canvas->window_width, canvas->window_height);
    }
}

// Derives the host colours from the surface's format and the canvas palette, so it has to run
// again when either changes. Without a surface it returns 0 with nothing done.
int ddvideo_canvas_build_colors(display_canvas *canvas)
{
    video_surface *s = canvas->surface;
    if (s == nullptr) {
        return 0;
    }
    const int depth = s->depth;
    // Above 8 bits, pixels hold channel bits directly, so each of the 256 intensities gets its
    // bits per channel before the gamma tables are refreshed.
    if (depth > 8) {
        for (unsigned i = 0; i < 256; ++i) {
            video_color_set_channel_bits(i, channel_value(s->red_mask, i), channel_value(s->green_mask, i),
                                         channel_value(s->blue_mask, i));
        }
        video_color_refresh_gamma_tables();
    }
    const color_palette *p = canvas->palette;
    // The channel tables are already set by now, so a canvas without a palette still gets those.
    if (p == nullptr) {
        return 0;
    }
    for (unsigned i = 0; i < p->count && i < 256; ++i) {
        const color_palette_entry &e = p->entries[i];
        uint32_t value;
        if (depth == 8) {
            // The screen palette of an 8-bit surface is the canvas palette itself.
            s->screen_palette[i] = (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
            // An 8-bit pixel is an index, so the physical colour is the entry number and the real
            // colour sits in screen_palette.
            value = i;
        } else {
            // With masks 0xF800, 0x07E0 and 0x001F, red 255, green 128 and blue 0 combine to
            // 0xF800 | 0x0400 = 0xFC00.
            value = channel_value(s->red_mask, e.red) | channel_value(s->green_mask, e.green) |
                    channel_value(s->blue_mask, e.blue);
        }
        video_render_set_physical_color(canvas->render.get(), i, value, depth);
    }
    return 0;
}

// Takes source and target in undoubled pixels, scales them to surface pixels, clips to the
// surface, then paints and presents that rectangle.
void ddvideo_canvas_redraw_area(display_canvas *canvas, int source_x, int source_y, int target_x, int target_y,
                                int width, int height)
{
    if (canvas == nullptr || !is_open(canvas) || canvas->surface == nullptr || width <= 0 || height <= 0) {
        return;
    }
    video_surface *s = canvas->surface;
    const int kx = canvas->render->double_x != 0 ? 2 : 1;
    const int ky = canvas->render->double_y != 0 ? 2 : 1;
    // The picture sits centred on the surface.
    const int cx = (static_cast<int>(s->width) - static_cast<int>(canvas->window_width)) / 2;
    const int cy = (static_cast<int>(s->height) - static_cast<int>(canvas->window_height)) / 2;
    // An 800-pixel surface with a 768-pixel window gives a margin of 16. A window larger than the
    // surface would give a negative margin, so it is pinned to the top left.
    int tx = target_x * kx + std::max(cx, 0);
    int ty = target_y * ky + std::max(cy, 0);
    int tw = width * kx;
    int th = height * ky;
    int sx = source_x * kx;  // in target pixels until the clip is done
    int sy = source_y * ky;
    // Cutting pixels off the left must advance the source equally: with doubling and no margin,
    // target_x -4 gives tx -8, so sx grows by 8, which is 4 source pixels, and tw shrinks by 8.
    if (tx < 0) {
        sx -= tx;
        tw += tx;
        tx = 0;
    }
    if (ty < 0) {
        sy -= ty;
        th += ty;
        ty = 0;
    }
    // A target wholly past the right or bottom edge makes the size zero or negative here, and the
    // next check drops it.
    tw = std::min(tw, static_cast<int>(s->width) - tx);
    th = std::min(th, static_cast<int>(s->height) - ty);
    if (tw <= 0 || th <= 0 || s->pixels == nullptr) {
        return;
    }
    // Source coordinates go back to undoubled pixels, while size and target stay in surface
    // pixels.
    video_canvas_paint_into(canvas, s->pixels, tw, th, sx / kx, sy / ky, tx, ty, static_cast<int>(s->pitch),
                            s->depth);
    video_surface_present(s, tx, ty, tw, th);
}

void ddvideo_caps_init(video_chip_caps *caps)
{
    caps->fullscreen_device_count = 0;
}

int ddvideo_register_resources()
{
    return resource_declare_ints(host_int_settings);
}

void ddvideo_release_resources() {}

// Returns null for a null canvas, and also after ddvideo_canvas_destroy, which clears the surface.
video_surface *ddvideo_canvas_surface(display_canvas *canvas)
{
    return canvas != nullptr ? canvas->surface : nullptr;
}

}  // namespace ktr
