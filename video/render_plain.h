// Plain renderers: colour indices to host pixels through the physical colour table, at single size, doubled
// with optional scan-line gaps, and doubled with Scale2x edge smoothing; one function per target depth.
//
// Arguments: table base, source (frame buffer), target (host surface), width and height (target pixels),
// source x and y, target x and y, source pitch and target pitch in bytes. For the doubled renderers the
// parity of target x and y tells whether the first target pixel / line is the second half of its pair.
#pragma once

#include <cstdint>

#include "video/video_canvas.h"

namespace ktr {

using render_1x1_fn = void (*)(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                               int height, int source_x, int source_y, int target_x, int target_y,
                               int source_pitch, int target_pitch);
using render_2x2_fn = void (*)(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                               int height, int source_x, int source_y, int target_x, int target_y,
                               int source_pitch, int target_pitch, int double_scan);

void render_1x1_8(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                  int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch);
void render_1x1_16(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                   int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch);
void render_1x1_24(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                   int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch);
void render_1x1_32(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                   int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch);

// double_scan 0 leaves the upper line of every pair a gap in the colour of palette index 0.
void render_2x2_8(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                  int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                  int double_scan);
void render_2x2_16(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                   int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                   int double_scan);
void render_2x2_24(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                   int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                   int double_scan);
void render_2x2_32(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                   int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                   int double_scan);

// Reads one pixel left and right of the rectangle and one line above and below it.
void render_scale2x_8(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                      int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch);
void render_scale2x_16(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                       int height, int source_x, int source_y, int target_x, int target_y, int source_pitch,
                       int target_pitch);
void render_scale2x_24(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                       int height, int source_x, int source_y, int target_x, int target_y, int source_pitch,
                       int target_pitch);
void render_scale2x_32(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                       int height, int source_x, int source_y, int target_x, int target_y, int source_pitch,
                       int target_pitch);

// The member of a family for a depth, or null for a depth other than 8, 16, 24, 32.
render_1x1_fn render_1x1_for_depth(int depth);
render_2x2_fn render_2x2_for_depth(int depth);
render_1x1_fn render_scale2x_for_depth(int depth);

}  // namespace ktr
