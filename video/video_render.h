// Render dispatch: picks the concrete renderer for a canvas's render type, the PAL settings and the depth.
#pragma once

#include <cstdint>

#include "video/video_canvas.h"

namespace ktr {

// A renderer slot: the renderer signature with the render settings first and the depth last.
using video_render_slot_fn = void (*)(render_settings *render, const uint8_t *source, uint8_t *target, int width,
                                      int height, int source_x, int source_y, int target_x, int target_y,
                                      int source_pitch, int target_pitch, int depth);

void video_render_by_type(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height,
                          int source_x, int source_y, int target_x, int target_y, int source_pitch,
                          int target_pitch, int depth);

// Slots of render types 1 and 2, of type 4, of type 5 (all empty at start).
void video_render_set_pal(video_render_slot_fn renderer);
void video_render_set_1x2(video_render_slot_fn renderer);
void video_render_set_2x2(video_render_slot_fn renderer);
void video_render_install_pal();
void video_render_install_2x2();

// The slot functions of types 1-2 and 5.
void video_render_pal_modes(render_settings *render, const uint8_t *source, uint8_t *target, int width,
                            int height, int source_x, int source_y, int target_x, int target_y, int source_pitch,
                            int target_pitch, int depth);
void video_render_2x2(render_settings *render, const uint8_t *source, uint8_t *target, int width, int height,
                      int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                      int depth);

}  // namespace ktr
