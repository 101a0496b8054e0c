// Render dispatch. The choice is made once per call; each concrete renderer is one function for one depth.
#include "video/video_render.h"

#include "video/render_pal.h"
#include "video/render_plain.h"
#include "video/video_color.h"

namespace ktr {

namespace {

// Sends one source rectangle to a concrete renderer picked by render type, settings and depth.
// video_render_by_type rejects unusable calls, draws RENDER_1X1 itself and passes the other types
// to a slot function, which asks a per-depth lookup for the renderer. The slots are shared by all
// canvases; while a slot is empty its types draw nothing, so it has to be filled before those
// types are used.
video_render_slot_fn slot_pal = nullptr;  // render types 1 and 2
video_render_slot_fn slot_1x2 = nullptr;  // render type 4
video_render_slot_fn slot_2x2 = nullptr;  // render type 5

bool known_depth(int depth)
{
    return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// A depth without a renderer gives a null function and nothing is drawn; the two wrappers below
// work the same way.
void plain_1x1(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height,
               int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch, int depth)
{
    if (render_1x1_fn f = render_1x1_for_depth(depth)) {
        f(&render->tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
          target_pitch);
    }
}

void plain_2x2(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height,
               int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch, int depth,
               int double_scan)
{
    if (render_2x2_fn f = render_2x2_for_depth(depth)) {
        f(&render->tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
          target_pitch, double_scan);
    }
}

// Uses the 1x1 signature, so unlike plain_2x2 it has no double scan argument to pass on.
void scale2x(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height, int source_x,
             int source_y, int target_x, int target_y, int source_pitch, int target_pitch, int depth)
{
    if (render_1x1_fn f = render_scale2x_for_depth(depth)) {
        f(&render->tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
          target_pitch);
    }
}

}  // namespace

void video_render_by_type(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height,
                          int source_x, int source_y, int target_x, int target_y, int source_pitch,
                          int target_pitch, int depth)
{
    // Empty rectangles and unknown depths stop here, so a slot called from this function gets a
    // width and height of at least 1.
    if (width < 1 || height < 1 || !known_depth(depth)) {
        return;
    }
    video_render_slot_fn slot = nullptr;
    switch (render->render_type) {
    case RENDER_PAL_1X1:
    case RENDER_PAL_2X2:
        slot = slot_pal;
        break;
    case RENDER_1X2:
        slot = slot_1x2;
        break;
    case RENDER_2X2:
        slot = slot_2x2;
        break;
    // Needs no slot and so works before any install call.
    case RENDER_1X1:
        plain_1x1(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                  target_pitch, depth);
        return;
    // RENDER_NONE ends here, so a canvas without a chosen type draws nothing.
    default:
        return;
    }
    if (slot != nullptr) {
        slot(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
             target_pitch, depth);
    }
}

// Replaces the current slot function; null empties the slot again.
void video_render_set_pal(video_render_slot_fn renderer)
{
    slot_pal = renderer;
}

void video_render_set_1x2(video_render_slot_fn renderer)
{
    slot_1x2 = renderer;
}

void video_render_set_2x2(video_render_slot_fn renderer)
{
    slot_2x2 = renderer;
}

// Serves types 1 and 2 only. Type 5 has its own install function, and type 4 has to be set through
// video_render_set_1x2.
void video_render_install_pal()
{
    video_render_set_pal(video_render_pal_modes);
}

void video_render_install_2x2()
{
    video_render_set_2x2(video_render_2x2);
}

// With emulation off this draws plain or Scale2x output; with it on, the PAL mode picks a line
// filter or a table lookup. The settings are read at each call, so a new mode applies to the next
// call without a palette rebuild.
void video_render_pal_modes(render_settings *render, const uint8_t *source, uint8_t *target, int width,
                            int height, int source_x, int source_y, int target_x, int target_y, int source_pitch,
                            int target_pitch, int depth)
{
    const video_color_values &c = video_color_settings;
    int double_scan = render->double_scan;
    // A shade of 0 turns double scan off for this call only; the value stored in the render
    // settings stays as it is.
    if (c.pal_scanline_shade <= 0) {
        double_scan = 0;
    }
    render_tables *tables = &render->tables;
    // PAL mode 1 and 2 filter the line at the depths that have a line filter; every other case looks up.
    const bool filtered = c.pal_mode == 1 || c.pal_mode == 2;
    if (render->render_type == RENDER_PAL_1X1) {
        if (c.pal_emulation == 0) {
            plain_1x1(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                      target_pitch, depth);
            return;
        }
        // The lookup gives null for a depth without a full renderer, and the fast one then steps
        // in.
        render_pal_1x1_fn f = filtered ? render_pal_full_1x1_for_depth(depth) : nullptr;
        if (f == nullptr) {
            f = render_pal_fast_1x1_for_depth(depth);
        }
        if (f != nullptr) {
            f(tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
              target_pitch);
        }
        return;
    }
    if (c.pal_emulation == 0) {
        // Scale2x is considered only while emulation is off; otherwise the flag has no effect.
        if (render->scale2x != 0) {
            scale2x(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                    target_pitch, depth);
            return;
        }
        plain_2x2(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                  target_pitch, depth, double_scan);
        return;
    }
    if (c.pal_mode == 2) {
        render_pal_1x1_fn phase = render_pal_phase_2x2_for_depth(depth);
        render_pal_2x2_fn shade = render_pal_shade_lines_for_depth(depth);
        // Mode 2 needs two passes over the same rectangle, phase first and then shade, and only
        // the second takes double_scan. Both are looked up before either runs, so if one is
        // missing nothing has been drawn yet and the renderers below take over.
        if (phase != nullptr && shade != nullptr) {
            phase(tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                  target_pitch);
            shade(tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                  target_pitch, double_scan);
            return;
        }
    }
    render_pal_2x2_fn f = filtered ? render_pal_full_2x2_for_depth(depth) : nullptr;
    if (f == nullptr) {
        f = render_pal_fast_2x2_for_depth(depth);
    }
    if (f != nullptr) {
        f(tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch, target_pitch,
          double_scan);
    }
}

void video_render_2x2(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height,
                      int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                      int depth)
{
    // When both are set Scale2x wins and double_scan goes unused.
    if (render->scale2x != 0) {
        scale2x(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
                target_pitch, depth);
        return;
    }
    plain_2x2(render, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch,
              target_pitch, depth, render->double_scan);
}

}  // namespace ktr
