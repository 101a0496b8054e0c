// PAL emulation renderers, one instance per target depth; all per-pixel work is integer table look-ups.
#include "video/render_pal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "video/render_pixels.h"
#include "video/video_color.h"

namespace ktr {

namespace {

// Draws indexed source pixels to the target as a PAL picture, by three routes. The fast route
// looks up one blended palette entry per pixel. The full route filters source lines into two rows,
// cur and up, in tables->line_buffer, mixes their chroma, and swaps the row pointers so that a
// line's chroma serves the next line too. The odd-line route needs two passes in order: phase_2x2
// draws upper lines, then shade_lines reads them back from the target to make the lower ones.
// Since the rows live in the tables, two filtering calls must not use one render_tables at the
// same time.
constexpr int row_capacity = 1024;  // entries of one line-buffer row

using render_detail::pixel_store;

// How a doubled line splits: a first pixel that is the right half of its pair, whole pairs, and a last
// pixel that is the left half of its pair.
struct line_split {
    int lead;
    int pairs;
    int tail;
};

// Pairs are anchored to even target columns, not to the rectangle, so a partial redraw lands on
// the same halves as a full one. Width 6 at target_x 3 gives lead 1, pairs 2, tail 1. Zero width
// at an odd column gives all zeros, because lead is capped by width.
line_split split_of(int width, int target_x)
{
    const int lead = target_x & 1;
    const int rest = std::max(width - lead, 0);
    return {std::min(lead, width), rest / 2, rest % 2};
}

const uint8_t *line_of(const uint8_t *source, int pitch, int y)
{
    return source + static_cast<ptrdiff_t>(pitch) * y;
}

uint8_t *target_of(uint8_t *target, int pitch, int y, int x, int bytes)
{
    return target + static_cast<ptrdiff_t>(pitch) * y + static_cast<ptrdiff_t>(bytes) * x;
}

// ---- Fast method --------------------------------------------------------------------------------------

// Colour j under colour i is entry (i << 4) | j of the blended palette; indices above 15 wrap.
uint32_t fast_pixel(const uint32_t *physical, const uint8_t *line, const uint8_t *above, int x)
{
    // Column 0 has no pixel to its left and uses the one straight above. Index 6 under index 14
    // reads entry 0xE6; an upper index of 0x12 shifts to 0x120 and the mask leaves 0x20.
    return physical[(line[x] | (above[x > 0 ? x - 1 : 0] << 4)) & 0xFF];
}

template <int Depth>
void fast_1x1(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x,
              int source_y, int target_x, int target_y, int source_pitch, int target_pitch)
{
    using S = pixel_store<Depth>;
    const uint32_t *physical = tables->physical;
    for (int j = 0; j < height; ++j) {
        const int y = source_y + j;
        const uint8_t *line = line_of(source, source_pitch, y);
        const uint8_t *above = y > 0 ? line - source_pitch : line;
        uint8_t *t = target_of(target, target_pitch, target_y + j, target_x, S::bytes);
        for (int i = 0; i < width; ++i) {
            S::one(t, fast_pixel(physical, line, above, source_x + i));
            t += S::bytes;
        }
    }
}

template <int Depth>
void fill_line(uint8_t *t, const line_split &s, uint32_t value)
{
    using S = pixel_store<Depth>;
    const int pixels = s.lead + 2 * s.pairs + s.tail;
    for (int i = 0; i < pixels; ++i) {
        S::one(t + S::bytes * i, value);
    }
}

template <int Depth>
void fast_2x2(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x,
              int source_y, int target_x, int target_y, int source_pitch, int target_pitch, int double_scan)
{
    using S = pixel_store<Depth>;
    const uint32_t *physical = tables->physical;
    const line_split s = split_of(width, target_x);
    int parity = 2 * source_y + (target_y & 1);
    int y = source_y;
    for (int j = 0; j < height; ++j, ++parity) {
        uint8_t *t = target_of(target, target_pitch, target_y + j, target_x, S::bytes);
        if (double_scan == 0 && (parity & 1) == 0) {
            fill_line<Depth>(t, s, physical[0]);
        } else {
            const uint8_t *line = line_of(source, source_pitch, y);
            const uint8_t *above = y > 0 ? line - source_pitch : line;
            int x = source_x;
            if (s.lead != 0) {
                S::one(t, fast_pixel(physical, line, above, x++));
                t += S::bytes;
            }
            for (int p = 0; p < s.pairs; ++p) {
                S::pair(t, fast_pixel(physical, line, above, x++));
                t += 2 * S::bytes;
            }
            if (s.tail != 0) {
                S::one(t, fast_pixel(physical, line, above, x));
            }
        }
        if ((parity & 1) != 0) {
            ++y;
        }
    }
}

// ---- Line filter ----------------------------------------------------------------------------------------

struct chroma_tables {
    const int32_t *u;
    const int32_t *v;
};

chroma_tables even_chroma(const render_tables *tables)
{
    return {tables->pal_tables[PAL_U], tables->pal_tables[PAL_V]};
}

chroma_tables odd_chroma(const render_tables *tables)
{
    return {tables->pal_tables[PAL_U_ODD], tables->pal_tables[PAL_V_ODD]};
}

// Entry k of a row: luminance blurred over source pixels k-1, k, k+1 (side, centre, side weights of 256)
// and chroma summed over pixels k-2 .. k+1, k counting from the rectangle's first source pixel.
void fill_row(pal_line_entry *row, int count, const uint8_t *line, int source_x, int pitch,
              const render_tables *tables, chroma_tables chroma, bool with_luma)
{
    // Slot m holds source pixel source_x - 2 + m, hence three slots more than entries. Callers
    // must keep count within row_capacity, or this array and the row overflow. With source_x 0,
    // slots 0 to 2 all hold pixel 0.
    uint8_t px[row_capacity + 3];
    const int last = std::max(pitch - 1, 0);
    for (int m = 0; m < count + 3; ++m) {
        px[m] = line[std::clamp(source_x - 2 + m, 0, last)];
    }
    const int32_t *y_side = tables->pal_tables[PAL_Y_SIDE];
    const int32_t *y_centre = tables->pal_tables[PAL_Y_CENTRE];
    for (int k = 0; k < count; ++k) {
        const uint8_t p0 = px[k];
        const uint8_t p1 = px[k + 1];
        const uint8_t p2 = px[k + 2];
        const uint8_t p3 = px[k + 3];
        // The shift removes the scale of the blur weights, but y stays in 256ths of a level until
        // levels_of. Rows filled without luminance serve just as the line above, whose y is not
        // read.
        row[k].y = with_luma ? (y_side[p1] + y_centre[p2] + y_side[p3]) >> 8 : 0;
        row[k].u = chroma.u[p0] + chroma.u[p1] + chroma.u[p2] + chroma.u[p3];
        row[k].v = chroma.v[p0] + chroma.v[p1] + chroma.v[p2] + chroma.v[p3];
    }
}

// Red, green and blue levels as channel-table indices (level + 256), kept inside the tables.
struct levels {
    int r;
    int g;
    int b;
};

// Takes y, u and v in 256ths of a level; green has fractional weights, so it is worked out in
// 65536ths. For y 25600, u 0 and v 5120 the red, green and blue levels are 120, 89 and 100,
// returned as indices 376, 345 and 356.
levels levels_of(int y, int u, int v)
{
    const int r = (y + v) >> 8;
    const int b = (y + u) >> 8;
    const int g = (y * 256 - 50 * u - 130 * v) >> 16;
    return {std::clamp(r + 256, 0, 767), std::clamp(g + 256, 0, 767), std::clamp(b + 256, 0, 767)};
}

// Averages after the clamp, so the result stays within the table range as well; halves round down,
// 300 and 305 giving 302.
levels midpoint(const levels &a, const levels &b)
{
    return {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1};
}

struct channel_set {
    const uint32_t *red;
    const uint32_t *green;
    const uint32_t *blue;
    uint32_t pixel(const levels &l) const { return red[l.r] | green[l.g] | blue[l.b]; }
};

channel_set full_channels()
{
    const channel_tables &ct = video_color_channel_tables();
    return {ct.red, ct.green, ct.blue};
}

channel_set shade_channels()
{
    const channel_tables &ct = video_color_channel_tables();
    return {ct.red_shade, ct.green_shade, ct.blue_shade};
}

// Levels of entry k: the current line's luminance with the chroma averaged with the line above.
levels delay_line_levels(const pal_line_entry *cur, const pal_line_entry *up, int k)
{
    // Each row entry sums four taps, so two rows make eight and the shift by 3 gives their mean.
    // Eight equal taps of 640 come back as 640.
    return levels_of(cur[k].y, (cur[k].u + up[k].u) >> 3, (cur[k].v + up[k].v) >> 3);
}

// Draws one doubled line from per-entry levels: a left half takes its entry, a right half the midpoint of
// its entry and the next.
template <int Depth, typename LevelsOf>
void draw_doubled(uint8_t *t, const line_split &s, const channel_set &ch, LevelsOf levels_at)
{
    using S = pixel_store<Depth>;
    int k = 0;
    levels e = levels_at(0);
    if (s.lead != 0) {
        const levels next = levels_at(1);
        S::one(t, ch.pixel(midpoint(e, next)));
        t += S::bytes;
        k = 1;
        e = next;
    }
    for (int p = 0; p < s.pairs; ++p) {
        const levels next = levels_at(k + 1);
        S::one(t, ch.pixel(e));
        S::one(t + S::bytes, ch.pixel(midpoint(e, next)));
        t += 2 * S::bytes;
        ++k;
        e = next;
    }
    if (s.tail != 0) {
        S::one(t, ch.pixel(e));
    }
}

int entries_2x2(const line_split &s)
{
    // The added entry is the right-hand neighbour that the last right half averages with. For lead
    // 1, pairs 2 and no tail, draw_doubled reads entries 0 to 3, which makes 4.
    return s.lead + s.pairs + s.tail + 1;
}

// Keeps a doubled line within what one row can describe.
void limit_to_row(line_split &s)
{
    // Trims from the right so that the left edge stays put. Lead 0, pairs 1023 and tail 1 need
    // 1025 entries; dropping the tail leaves 1024 entries and 2046 target pixels.
    while (entries_2x2(s) > row_capacity) {
        if (s.tail != 0) {
            s.tail = 0;
        } else {
            --s.pairs;
        }
    }
}

template <int Depth>
void full_1x1(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x,
              int source_y, int target_x, int target_y, int source_pitch, int target_pitch)
{
    using S = pixel_store<Depth>;
    width = std::min(width, row_capacity);
    const channel_set ch = full_channels();
    pal_line_entry *cur = tables->line_buffer[0];
    pal_line_entry *up = tables->line_buffer[1];
    const chroma_tables chroma = even_chroma(tables);
    fill_row(up, width, line_of(source, source_pitch, source_y > 0 ? source_y - 1 : source_y), source_x,
             source_pitch, tables, chroma, false);
    for (int j = 0; j < height; ++j) {
        fill_row(cur, width, line_of(source, source_pitch, source_y + j), source_x, source_pitch, tables, chroma,
                 true);
        uint8_t *t = target_of(target, target_pitch, target_y + j, target_x, S::bytes);
        for (int k = 0; k < width; ++k) {
            S::one(t, ch.pixel(delay_line_levels(cur, up, k)));
            t += S::bytes;
        }
        // The line just drawn becomes the line above, so its chroma need not be summed again; the
        // older row is overwritten on the next turn.
        std::swap(cur, up);
    }
}

template <int Depth>
void full_2x2(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x,
              int source_y, int target_x, int target_y, int source_pitch, int target_pitch, int double_scan)
{
    using S = pixel_store<Depth>;
    line_split s = split_of(width, target_x);
    limit_to_row(s);
    const int n = entries_2x2(s);
    const channel_set full = full_channels();
    const channel_set shade = shade_channels();
    const chroma_tables chroma = even_chroma(tables);
    const uint32_t gap = tables->physical[0];
    pal_line_entry *cur = tables->line_buffer[0];
    pal_line_entry *up = tables->line_buffer[1];
    fill_row(up, n, line_of(source, source_pitch, source_y > 0 ? source_y - 1 : source_y), source_x, source_pitch,
             tables, chroma, false);
    int parity = 2 * source_y + (target_y & 1);
    int y = source_y;
    // Tells whether cur holds a filtered line. On a start at an upper line it does not, and
    // swapping then would throw away the up row just prepared.
    bool have_current = false;
    if ((parity & 1) != 0) {
        // The rectangle starts on a lower line: its source line is needed at once.
        fill_row(cur, n, line_of(source, source_pitch, y), source_x, source_pitch, tables, chroma, true);
        have_current = true;
    }
    for (int j = 0; j < height; ++j, ++parity) {
        uint8_t *t = target_of(target, target_pitch, target_y + j, target_x, S::bytes);
        const bool lower = (parity & 1) != 0;
        if (!lower) {
            if (have_current) {
                std::swap(cur, up);
            }
            fill_row(cur, n, line_of(source, source_pitch, y), source_x, source_pitch, tables, chroma, true);
            have_current = true;
        }
        if (lower && double_scan == 0) {
            fill_line<Depth>(t, s, gap);
        } else {
            // Both lines of a pair come from the same two rows, the lower one through the shade
            // tables, so a lower line that follows its upper one needs no filtering of its own.
            draw_doubled<Depth>(t, s, lower ? shade : full, [&](int k) { return delay_line_levels(cur, up, k); });
        }
        if (lower) {
            ++y;
        }
    }
}

template <int Depth>
void phase_2x2(render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x,
               int source_y, int target_x, int target_y, int source_pitch, int target_pitch)
{
    using S = pixel_store<Depth>;
    line_split s = split_of(width, target_x);
    limit_to_row(s);
    const int n = entries_2x2(s);
    const channel_set full = full_channels();
    // Gain for odd-line chroma: a setting of 0 gives 0.25 and 1000 gives 1.0.
    const float f = static_cast<float>(video_color_settings.pal_odd_line_offset) * 0.00075f + 0.25f;
    pal_line_entry *cur = tables->line_buffer[0];
    pal_line_entry *up = tables->line_buffer[1];
    // Only the upper line of each pair is drawn here; a rectangle that starts on a lower line begins with the
    // next pair.
    const int start_parity = 2 * source_y + (target_y & 1);
    const int first_row = start_parity & 1;
    int y = source_y + first_row;
    const int above = y > 0 ? y - 1 : y;
    // Neighbouring lines use opposite chroma tables, so the line above an odd y is filtered as
    // even. When y is 0 the line stands in for its own predecessor, yet still with the odd tables,
    // as the subtraction below expects.
    fill_row(up, n, line_of(source, source_pitch, above), source_x, source_pitch, tables,
             (y & 1) != 0 ? even_chroma(tables) : odd_chroma(tables), false);
    for (int r = first_row; r < height; r += 2, ++y) {
        const bool odd = (y & 1) != 0;
        fill_row(cur, n, line_of(source, source_pitch, y), source_x, source_pitch, tables,
                 odd ? odd_chroma(tables) : even_chroma(tables), true);
        uint8_t *t = target_of(target, target_pitch, target_y + r, target_x, S::bytes);
        draw_doubled<Depth>(t, s, full, [&](int k) {
            // Both branches subtract the odd line's chroma from the even line's; the order flips
            // because cur is the odd one on odd lines. The odd case is then scaled: a difference
            // of 8000 becomes 1000 after the shift and 250 at a gain of 0.25.
            if (!odd) {
                return levels_of(cur[k].y, (cur[k].u - up[k].u) >> 3, (cur[k].v - up[k].v) >> 3);
            }
            const int u = static_cast<int>(static_cast<float>((up[k].u - cur[k].u) >> 3) * f);
            const int v = static_cast<int>(static_cast<float>((up[k].v - cur[k].v) >> 3) * f);
            return levels_of(cur[k].y, u, v);
        });
        // The row keeps the chroma tables it was filled with, and those are the ones the next line
        // needs above it.
        std::swap(cur, up);
    }
}

// Scales the three 8-bit fields apart and drops fractions, so f must not exceed 1 or a field could
// run into its neighbour. At 0.75, 0x804020 becomes 0x603018. The top byte of the input is
// discarded.
template <int Depth>
uint32_t shaded(uint32_t pixel, float f)
{
    const uint32_t r = static_cast<uint32_t>(static_cast<float>((pixel >> 16) & 0xFF) * f);
    const uint32_t g = static_cast<uint32_t>(static_cast<float>((pixel >> 8) & 0xFF) * f);
    const uint32_t b = static_cast<uint32_t>(static_cast<float>(pixel & 0xFF) * f);
    return (r << 16) | (g << 8) | b;
}

template <int Depth>
uint32_t load_pixel(const uint8_t *p)
{
    if constexpr (Depth == 32) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        // Rebuilds the value in the byte order pixel_store<24> writes. Loading four bytes would
        // take in part of the next pixel, and read past the last one on the line.
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
}

template <int Depth>
void shade_lines(render_tables *tables, const uint8_t *, uint8_t *target, int width, int height, int, int source_y,
                 int target_x, int target_y, int, int target_pitch, int double_scan)
{
    using S = pixel_store<Depth>;
    const float f = static_cast<float>(video_color_settings.pal_scanline_shade) / 1000.0f;
    const uint32_t gap = tables->physical[0];
    const uint8_t *last_upper = nullptr;
    int parity = 2 * source_y + (target_y & 1);
    for (int j = 0; j < height; ++j, ++parity) {
        uint8_t *t = target_of(target, target_pitch, target_y + j, target_x, S::bytes);
        if ((parity & 1) == 0) {
            // Upper lines are left untouched; the pointer lets the row below read the finished
            // pixels, so phase_2x2 must have drawn this rectangle already.
            last_upper = t;
            continue;
        }
        for (int i = 0; i < width; ++i) {
            uint32_t v;
            if (double_scan == 0) {
                v = gap;
            } else if (last_upper != nullptr) {
                v = shaded<Depth>(load_pixel<Depth>(last_upper + S::bytes * i), f);
            } else {
                // The rectangle began on a lower line, so its upper line was not drawn in this
                // call; palette entry 0, shaded, takes its place.
                v = shaded<Depth>(gap, f);
            }
            S::one(t + S::bytes * i, v);
        }
    }
}

}  // namespace

// One parameter list and a matching argument list keep the wrappers in step; the 2x2 forms with a
// gap choice append double_scan to both.
#define KTR_PAL_ARGS_1X1                                                                                      \
    render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height, int source_x,       \
        int source_y, int target_x, int target_y, int source_pitch, int target_pitch
#define KTR_PAL_PASS_1X1 tables, source, target, width, height, source_x, source_y, target_x, target_y, source_pitch, \
                         target_pitch

void render_pal_fast_1x1_8(KTR_PAL_ARGS_1X1) { fast_1x1<8>(KTR_PAL_PASS_1X1); }
void render_pal_fast_1x1_16(KTR_PAL_ARGS_1X1) { fast_1x1<16>(KTR_PAL_PASS_1X1); }
void render_pal_fast_1x1_24(KTR_PAL_ARGS_1X1) { fast_1x1<24>(KTR_PAL_PASS_1X1); }
void render_pal_fast_1x1_32(KTR_PAL_ARGS_1X1) { fast_1x1<32>(KTR_PAL_PASS_1X1); }
void render_pal_full_1x1_16(KTR_PAL_ARGS_1X1) { full_1x1<16>(KTR_PAL_PASS_1X1); }
void render_pal_full_1x1_32(KTR_PAL_ARGS_1X1) { full_1x1<32>(KTR_PAL_PASS_1X1); }
void render_pal_fast_2x2_8(KTR_PAL_ARGS_1X1, int double_scan) { fast_2x2<8>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_fast_2x2_16(KTR_PAL_ARGS_1X1, int double_scan) { fast_2x2<16>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_fast_2x2_24(KTR_PAL_ARGS_1X1, int double_scan) { fast_2x2<24>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_fast_2x2_32(KTR_PAL_ARGS_1X1, int double_scan) { fast_2x2<32>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_full_2x2_16(KTR_PAL_ARGS_1X1, int double_scan) { full_2x2<16>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_full_2x2_32(KTR_PAL_ARGS_1X1, int double_scan) { full_2x2<32>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_phase_2x2_24(KTR_PAL_ARGS_1X1) { phase_2x2<24>(KTR_PAL_PASS_1X1); }
void render_pal_phase_2x2_32(KTR_PAL_ARGS_1X1) { phase_2x2<32>(KTR_PAL_PASS_1X1); }
void render_pal_shade_lines_24(KTR_PAL_ARGS_1X1, int double_scan) { shade_lines<24>(KTR_PAL_PASS_1X1, double_scan); }
void render_pal_shade_lines_32(KTR_PAL_ARGS_1X1, int double_scan) { shade_lines<32>(KTR_PAL_PASS_1X1, double_scan); }

#undef KTR_PAL_ARGS_1X1
#undef KTR_PAL_PASS_1X1

render_pal_1x1_fn render_pal_fast_1x1_for_depth(int depth)
{
    switch (depth) {
    case 8:
        return render_pal_fast_1x1_8;
    case 16:
        return render_pal_fast_1x1_16;
    case 24:
        return render_pal_fast_1x1_24;
    case 32:
        return render_pal_fast_1x1_32;
    default:
        return nullptr;
    }
}

render_pal_1x1_fn render_pal_full_1x1_for_depth(int depth)
{
    return depth == 16 ? render_pal_full_1x1_16 : depth == 32 ? render_pal_full_1x1_32 : nullptr;
}

render_pal_2x2_fn render_pal_fast_2x2_for_depth(int depth)
{
    switch (depth) {
    case 8:
        return render_pal_fast_2x2_8;
    case 16:
        return render_pal_fast_2x2_16;
    case 24:
        return render_pal_fast_2x2_24;
    case 32:
        return render_pal_fast_2x2_32;
    default:
        return nullptr;
    }
}

render_pal_2x2_fn render_pal_full_2x2_for_depth(int depth)
{
    return depth == 16 ? render_pal_full_2x2_16 : depth == 32 ? render_pal_full_2x2_32 : nullptr;
}

// Returns the 1x1 type although it draws doubled lines, because this pass takes no double_scan;
// that choice belongs to shade_lines, which exists for the same depths, 24 and 32.
render_pal_1x1_fn render_pal_phase_2x2_for_depth(int depth)
{
    return depth == 24 ? render_pal_phase_2x2_24 : depth == 32 ? render_pal_phase_2x2_32 : nullptr;
}

render_pal_2x2_fn render_pal_shade_lines_for_depth(int depth)
{
    return depth == 24 ? render_pal_shade_lines_24 : depth == 32 ? render_pal_shade_lines_32 : nullptr;
}

}  // namespace ktr
