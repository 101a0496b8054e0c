// Display canvas: record, palette, view fitting and rendering into host surfaces.
#include "video/video_canvas.h"

#include <algorithm>

#include "core/lib.h"
#include "core/modes.h"
#include "video/ddvideo.h"
#include "video/video_color.h"
#include "video/video_render.h"

namespace ktr {

// Shows a chip's frame buffer in a host window, choosing which part is visible and painting it at
// the scale of the render type. A size change goes through video_canvas_resize to
// video_canvas_fit_viewport, which works out the view, and then to video_canvas_refresh, which
// asks the host for a redraw of that area. video_canvas_paint_into clips a requested rectangle to
// the frame buffer before handing it to the renderers. Canvas sizes are kept before doubling,
// while painting counts target pixels. In console or tune-player mode the view is still computed,
// but the host window is left alone.
bool video_canvas_headless()
{
    return console_mode != 0 || tunex_mode != 0;
}

namespace {

// How many target pixels one source pixel becomes, per axis, for a render type.
void render_factors(int render_type, int &kx, int &ky)
{
    kx = 1;
    ky = 1;
    if (render_type == RENDER_PAL_2X2 || render_type == RENDER_2X2) {
        kx = 2;
        ky = 2;
    } else if (render_type == RENDER_1X2) {
        ky = 2;
    }
}

// Keeps a rectangle on one axis inside [0, limit) source pixels: `start` is the source coordinate of the
// first target pixel, `target` its target coordinate, `length` the number of target pixels.
bool clamp_axis(int &start, int &target, int &length, int limit, int k)
{
    // A rectangle starting before the buffer loses its leading target pixels. With start -3, k 2
    // and target 1, the first pixel is the second half of its pair, so skip is 6 - 1 = 5 and
    // target becomes 6, an even position where source pixel 0 begins a pair.
    if (start < 0) {
        const int phase = k == 2 ? (target & 1) : 0;
        const int skip = -start * k - phase;
        target += skip;
        length -= skip;
        start = 0;
    }
    // Worked out again because target may have moved. With limit 10, start 8 and an odd target,
    // room is 2 x 2 - 1 = 3 pixels. A start at or past the limit leaves no room and gives false.
    const int phase = k == 2 ? (target & 1) : 0;
    const int room = (limit - start) * k - phase;
    length = std::min(length, room);
    return length > 0;
}

}  // namespace

display_canvas *video_canvas_alloc()
{
    // The records are made before the host part is set up, as that call receives the whole canvas.
    // The caller owns the result and gives it back through video_canvas_release.
    auto canvas = std::make_unique<display_canvas>();
    canvas->render = std::make_unique<render_settings>();
    canvas->pixels = std::make_unique<canvas_pixel_buffer>();
    canvas->view = std::make_unique<canvas_view>();
    canvas->geometry = std::make_unique<canvas_geometry>();
    ddvideo_canvas_init_host(canvas.get());
    return canvas.release();
}

int video_canvas_release(display_canvas *canvas)
{
    if (canvas == nullptr) {
        return 0;
    }
    // Takes ownership back, so the canvas and its records are deleted on return, after the steps
    // below have used them.
    std::unique_ptr<display_canvas> owned(canvas);
    // The colour settings must not rebuild the palette of a canvas that is gone.
    if (video_color_bound_canvas() == canvas) {
        video_color_bind_canvas(nullptr);
    }
    // These two texts are raw pointers that the record's own destruction would not free.
    if (owned->render) {
        heap_release(owned->render->palette_file);
        heap_release(owned->render->fullscreen_device);
    }
    if (owned->view) {
        video_canvas_view_release(owned->view.get());
    }
    return 0;
}

void video_canvas_paint_into(display_canvas *canvas, uint8_t *target, int width, int height, int source_x,
                             int source_y, int target_x, int target_y, int target_pitch, int depth)
{
    const canvas_pixel_buffer &pb = *canvas->pixels;
    if (pb.buffer == nullptr || target == nullptr) {
        return;
    }
    // Whatever a caller asks for, the renderers read only inside the frame buffer.
    int kx;
    int ky;
    render_factors(canvas->render->render_type, kx, ky);
    // Both calls adjust the coordinates and length in place, each axis with its own factor; an
    // empty result on either means there is nothing to paint.
    if (!clamp_axis(source_x, target_x, width, static_cast<int>(pb.buffer_width), kx) ||
        !clamp_axis(source_y, target_y, height, static_cast<int>(pb.buffer_height), ky)) {
        return;
    }
    // The buffer holds one byte per pixel, so its width in pixels serves as the source pitch.
    video_render_by_type(canvas->render.get(), pb.buffer, target, width, height, source_x, source_y, target_x,
                         target_y, static_cast<int>(pb.buffer_width), target_pitch, depth);
}

void video_canvas_refresh(display_canvas *canvas)
{
    if (canvas == nullptr || video_canvas_headless()) {
        return;
    }
    const canvas_view &v = *canvas->view;
    const canvas_geometry &g = *canvas->geometry;
    const canvas_pixel_buffer &pb = *canvas->pixels;
    // Limited to what remains of the screen right of first_x: a canvas 400 wide on a screen of 384
    // redraws 384 columns, and x_offset centres them.
    const unsigned width = std::min(pb.canvas_width, g.screen_width - v.first_x);
    const unsigned height = std::min(pb.canvas_height, v.last_line - v.first_line + 1);
    // first_x counts from the screen's left edge, so extra_left is added to get the frame buffer
    // column.
    ddvideo_canvas_redraw_area(canvas, static_cast<int>(g.extra_left + v.first_x), static_cast<int>(v.first_line),
                               static_cast<int>(v.x_offset), static_cast<int>(v.y_offset), static_cast<int>(width),
                               static_cast<int>(height));
}

void video_canvas_resize(display_canvas *canvas, unsigned width, unsigned height)
{
    // The host gives its size in doubled pixels; an odd one is rounded down, so 641 becomes 320.
    if (canvas->render->double_x != 0) {
        width /= 2;
    }
    if (canvas->render->double_y != 0) {
        height /= 2;
    }
    canvas_pixel_buffer &pb = *canvas->pixels;
    // The view is fitted again just for a real change, but the refresh below runs either way.
    if (width != pb.canvas_width || height != pb.canvas_height) {
        pb.canvas_width = width;
        pb.canvas_height = height;
        video_canvas_fit_viewport(canvas);
    }
    video_canvas_refresh(canvas);
}

int video_canvas_set_palette(display_canvas *canvas, color_palette *palette)
{
    if (palette == nullptr) {
        return 0;
    }
    // Remembered before the field can be overwritten, for release once the new palette is in
    // place.
    color_palette *old = canvas->palette;
    if (canvas->created == 0) {
        canvas->palette = palette;
    } else if (ddvideo_canvas_set_palette(canvas, palette) < 0) {
        // Leaves before the release below, so a failed change does not free the old palette.
        return -1;
    }
    // Setting the same palette again must not free the one still in use.
    if (old != nullptr && old != palette) {
        palette_release(old);
    }
    if (canvas->created != 0) {
        video_canvas_refresh(canvas);
    }
    return 0;
}

void video_canvas_mark_created(display_canvas *canvas)
{
    // From here on video_canvas_set_palette goes through the host and refreshes, instead of just
    // storing the pointer.
    canvas->created = 1;
}

void video_canvas_get_view_geometry(display_canvas *canvas, canvas_view **view, canvas_geometry **geometry)
{
    // Either out pointer may be null when the caller wants just one record; both records stay
    // owned by the canvas.
    if (view != nullptr) {
        *view = canvas->view.get();
    }
    if (geometry != nullptr) {
        *geometry = canvas->geometry.get();
    }
}

void video_canvas_fit_viewport(display_canvas *canvas)
{
    if (canvas->initialized == 0) {
        return;
    }
    const canvas_geometry &g = *canvas->geometry;
    canvas_view &v = *canvas->view;
    const unsigned w = canvas->pixels->canvas_width;
    const unsigned h = canvas->pixels->canvas_height;

    // A screen wider than the canvas is cropped from first_x; otherwise it is shown whole and
    // centred by x_offset.
    if (g.screen_width > w) {
        v.x_offset = 0;
        if (g.gfx_moves != 0) {
            v.first_x = (g.screen_width - w) / 2;
        } else {
            // Starts at the graphics area and shares spare width between both sides: gfx_x 32,
            // gfx_width 320 and a canvas of 352 give 32 - 16 = 16.
            v.first_x = g.gfx_x;
            if (g.gfx_width < w) {
                v.first_x -= (w - g.gfx_width) / 2;
            }
        }
    } else {
        v.first_x = 0;
        v.x_offset = (w - g.screen_width) / 2;
    }

    if (g.screen_height > h) {
        v.y_offset = 0;
        if (g.gfx_moves != 0) {
            v.first_line = (g.screen_height - h) / 2;
        } else {
            v.first_line = g.gfx_y;
            if (g.gfx_height < h) {
                // The unsigned line must not drop below 0. With gfx_y 51, gfx_height 200 and h
                // 240, the view starts at 51 - 20 = 31; with h 260 the spare 60 exceeds 51 and it
                // starts at 0.
                if (g.gfx_y < h - g.gfx_height) {
                    v.first_line = 0;
                } else {
                    v.first_line = g.gfx_y - (h - g.gfx_height) / 2;
                }
            }
        }
        v.last_line = v.first_line + h - 1;
    } else {
        v.first_line = 0;
        v.y_offset = (h - g.screen_height) / 2;
        v.last_line = g.screen_height - 1;
    }

    if ((v.first_line < g.first_displayed_line && v.last_line < g.last_displayed_line) ||
        (v.first_line > g.first_displayed_line && v.last_line > g.last_displayed_line)) {
        v.first_line = g.first_displayed_line;
        v.last_line = g.first_displayed_line + h - 1;
    }

    if (!video_canvas_headless()) {
        ddvideo_canvas_set_size(canvas, w, h);
    }
    video_canvas_refresh(canvas);
}

void video_canvas_set_title(display_canvas *canvas, const char *title)
{
    // A std::string cannot be assigned from a null pointer, so null becomes an empty title.
    canvas->view->title = title != nullptr ? title : "";
}

void video_canvas_view_release(canvas_view *view)
{
    view->title.clear();
    // Clearing alone keeps the capacity; this asks for the memory back as well.
    view->title.shrink_to_fit();
}

void video_render_set_physical_color(render_settings *render, unsigned index, uint32_t value, int depth)
{
    // Out-of-range indices are ignored, as physical has 256 entries.
    if (index >= 256) {
        return;
    }
    uint32_t v = value;
    switch (depth) {
    case 8:
        // Repeats the pixel so that one table entry holds two neighbours: 0x12 becomes 0x1212, and
        // at depth 16 0xF800 becomes 0xF800F800.
        v = (value & 0xFF) * 0x0101u;
        break;
    case 16:
        v = (value & 0xFFFF) * 0x00010001u;
        break;
    case 24:
        v = value & 0x00FFFFFFu;
        break;
    default:
        break;
    }
    render->tables.physical[index] = v;
}

}  // namespace ktr
