// PAL emulation renderers: how a PAL television shows the signal. The fast method looks each pixel up
// together with the pixel above-left in the blended palette; the full method filters luminance and chroma
// along the line and with the line above (the delay line); the odd-line method adds the phase error of
// every second line, and a second pass darkens the lower line of each pair (scan-line shade).
//
// Arguments as the plain renderers' (video/render_plain.h). The renderers read source pixels up to two left
// of the rectangle and a few right of it, and the line above it (the first line stands in for the line above
// itself); reads beyond a line's ends take the line's first or last pixel, the source pitch being the line's
// width, so nothing outside the frame buffer's lines is ever read. The line filter works on rows of at most 1024 entries: wider rectangles are
// drawn up to what fits.
#pragma once

#include <cstdint>

#include "video/video_canvas.h"

namespace ktr {

using render_pal_1x1_fn = void (*)(render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                                   int height, int source_x, int source_y, int target_x, int target_y,
                                   int source_pitch, int target_pitch);
using render_pal_2x2_fn = void (*)(render_tables *tables, const uint8_t *source, uint8_t *target, int width,
                                   int height, int source_x, int source_y, int target_x, int target_y,
                                   int source_pitch, int target_pitch, int double_scan);

#define KTR_PAL_1X1(name)                                                                                      \
    void name(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x, \
              int source_y, int target_x, int target_y, int source_pitch, int target_pitch)
#define KTR_PAL_2X2(name)                                                                                      \
    void name(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x, \
              int source_y, int target_x, int target_y, int source_pitch, int target_pitch, int double_scan)

KTR_PAL_1X1(render_pal_fast_1x1_8);
KTR_PAL_1X1(render_pal_fast_1x1_16);
KTR_PAL_1X1(render_pal_fast_1x1_24);
KTR_PAL_1X1(render_pal_fast_1x1_32);
KTR_PAL_1X1(render_pal_full_1x1_16);
KTR_PAL_1X1(render_pal_full_1x1_32);
// double_scan 0: the fast renderers blank the upper line of each pair, the full ones the lower line.
KTR_PAL_2X2(render_pal_fast_2x2_8);
KTR_PAL_2X2(render_pal_fast_2x2_16);
KTR_PAL_2X2(render_pal_fast_2x2_24);
KTR_PAL_2X2(render_pal_fast_2x2_32);
KTR_PAL_2X2(render_pal_full_2x2_16);
KTR_PAL_2X2(render_pal_full_2x2_32);
// First pass of the odd-line method: draws the upper line of every pair (PALOddLineOffset).
KTR_PAL_1X1(render_pal_phase_2x2_24);
KTR_PAL_1X1(render_pal_phase_2x2_32);
// Second pass: every lower line becomes a darkened copy of the line above it (PALScanLineShade), or
// palette index 0 when double_scan is 0.
KTR_PAL_2X2(render_pal_shade_lines_24);
KTR_PAL_2X2(render_pal_shade_lines_32);

#undef KTR_PAL_1X1
#undef KTR_PAL_2X2

// The member of a family for a depth, or null where the family has none.
render_pal_1x1_fn render_pal_fast_1x1_for_depth(int depth);
render_pal_1x1_fn render_pal_full_1x1_for_depth(int depth);
render_pal_2x2_fn render_pal_fast_2x2_for_depth(int depth);
render_pal_2x2_fn render_pal_full_2x2_for_depth(int depth);
render_pal_1x1_fn render_pal_phase_2x2_for_depth(int depth);
render_pal_2x2_fn render_pal_shade_lines_for_depth(int depth);

}  // namespace ktr
