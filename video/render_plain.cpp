// Plain renderers, one instance per target depth; the inner loops carry no depth or mode tests.
#include "video/render_plain.h"

#include "video/render_pixels.h"

#include <cstring>

namespace ktr {

namespace {

using render_detail::pixel_store;

// Copies a rectangle of indexed source pixels to the target through the physical palette, at
// single size, doubled, or doubled with Scale2x edge smoothing. The templates fix the depth at
// compile time through pixel_store, a macro turns them into plain functions for four depths, and
// the for_depth lookups hand those out as pointers. The doubling routines work in target
// coordinates: a rectangle may start or end in the middle of a doubled pixel, so the parity of
// column and row decides which half is drawn and when the source advances.
template <int Depth>
void render_1x1(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch)
{
    using S = pixel_store<Depth>;
    const uint32_t *physical = tables->physical;
    const uint8_t *src = source + static_cast<ptrdiff_t>(source_pitch) * source_y + source_x;
    uint8_t *tgt = target + static_cast<ptrdiff_t>(target_pitch) * target_y + S::bytes * target_x;
    for (int y = 0; y < height; ++y) {
        uint8_t *t = tgt;
        for (int i = 0; i < width; ++i) {
            S::one(t, physical[src[i]]);
            t += S::bytes;
        }
        src += source_pitch;
        tgt += target_pitch;
    }
}

template <int Depth>
void render_2x2(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                int double_scan)
{
    using S = pixel_store<Depth>;
    const uint32_t *physical = tables->physical;
    const uint8_t *src = source + static_cast<ptrdiff_t>(source_pitch) * source_y + source_x;
    uint8_t *tgt = target + static_cast<ptrdiff_t>(target_pitch) * target_y + S::bytes * target_x;
    const int lead = target_x & 1;  // the first target pixel is the right half of its pair
    // Width 8 at target_x 5 gives lead 1, pairs 3 and tail 1, that is 1 + 6 + 1 pixels.
    const int pairs = (width - lead) / 2;
    const int tail = (width - lead) % 2;  // the last target pixel is the left half of its pair
    const uint32_t gap = physical[0];
    int parity = 2 * source_y + (target_y & 1);
    for (int line = 0; line < height; ++line) {
        uint8_t *t = tgt;
        if (double_scan != 0 || (parity & 1) != 0) {
            // Works on a copy, because the second line of the pair has to read the same source
            // pixels again.
            const uint8_t *s = src;
            if (lead != 0) {
                S::one(t, physical[*s++]);
                t += S::bytes;
            }
            for (int i = 0; i < pairs; ++i) {
                S::pair(t, physical[*s++]);
                t += 2 * S::bytes;
            }
            if (tail != 0) {
                S::one(t, physical[*s]);
            }
        } else {
            // Writes the gap over the same span a picture line would cover, so old target contents
            // do not show through between lines.
            if (lead != 0) {
                S::one(t, gap);
                t += S::bytes;
            }
            for (int i = 0; i < pairs; ++i) {
                S::pair(t, gap);
                t += 2 * S::bytes;
            }
            if (tail != 0) {
                S::one(t, gap);
            }
        }
        if ((parity & 1) != 0) {
            src += source_pitch;
        }
        tgt += target_pitch;
        ++parity;
    }
}

// The Scale2x choice for one sub-pixel: A and C are its two outer neighbours, B and D the opposite ones.
inline uint32_t scale2x_pick(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
    // An outer colour is taken when both outer neighbours agree and neither matches its opposite,
    // which marks a diagonal edge. With a and c 7 and the others 3, the result is 7; with b also 7
    // it is a straight edge and the centre's 3 stays.
    return (a == c && b != c && a != d) ? a : e;
}

template <int Depth>
void render_scale2x(const render_tables *tables, const uint8_t *source, uint8_t *target, int width, int height,
                    int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch)
{
    using S = pixel_store<Depth>;
    // Neighbours are compared as host values, so two indices that map to the same colour count as
    // equal. Reads reach one column and one line beyond the rectangle's source pixels, so the
    // source buffer must have pixels there.
    const uint32_t *physical = tables->physical;
    const uint8_t *src = source + static_cast<ptrdiff_t>(source_pitch) * source_y + source_x;
    uint8_t *tgt = target + static_cast<ptrdiff_t>(target_pitch) * target_y + S::bytes * target_x;
    int parity = 2 * source_y + (target_y & 1);
    for (int line = 0; line < height; ++line) {
        // Positions are kept as offsets from the source line so that no pointer leaves the buffer's range.
        ptrdiff_t e = 0;
        // a and c are the neighbours on the side of the sub-pixel being drawn: left or right by
        // column parity, above or below by row parity; b and d mirror them.
        ptrdiff_t a = (target_x & 1) == 0 ? -1 : 1;
        ptrdiff_t b = -a;
        ptrdiff_t c = (parity & 1) == 0 ? -source_pitch : source_pitch;
        ptrdiff_t d = -c;
        uint8_t *t = tgt;
        for (int i = 0; i < width; ++i) {
            const uint32_t pa = physical[src[a]];
            const uint32_t pb = physical[src[b]];
            const uint32_t pc = physical[src[c]];
            const uint32_t pd = physical[src[d]];
            const uint32_t pe = physical[src[e]];
            S::one(t, scale2x_pick(pa, pb, pc, pd, pe));
            t += S::bytes;
            if (a < b) {
                // That was the left half; the right half has the same centre.
                a += 2;
                b -= 2;
            } else {
                // After a right half the centre moves on one pixel. From e 0, a 1 and b -1 the new
                // values are b 2 and a 0, the neighbours of e 1; b has to be set before a changes.
                b = a + 1;
                a -= 1;
                ++c;
                ++d;
                ++e;
            }
        }
        if ((parity & 1) != 0) {
            src += source_pitch;
        }
        tgt += target_pitch;
        ++parity;
    }
}

}  // namespace

// The depth is pasted into the function names and also picks the template instance, so a further
// depth needs its own pixel_store specialisation and a case in each lookup.
#define KTR_PLAIN_RENDERERS(depth)                                                                             \
    void render_1x1_##depth(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,    \
                            int height, int source_x, int source_y, int target_x, int target_y,                \
                            int source_pitch, int target_pitch)                                                \
    {                                                                                                          \
        render_1x1<depth>(tables, source, target, width, height, source_x, source_y, target_x, target_y,       \
                          source_pitch, target_pitch);                                                         \
    }                                                                                                          \
    void render_2x2_##depth(const render_tables *tables, const uint8_t *source, uint8_t *target, int width,    \
                            int height, int source_x, int source_y, int target_x, int target_y,                \
                            int source_pitch, int target_pitch, int double_scan)                               \
    {                                                                                                          \
        render_2x2<depth>(tables, source, target, width, height, source_x, source_y, target_x, target_y,       \
                          source_pitch, target_pitch, double_scan);                                            \
    }                                                                                                          \
    void render_scale2x_##depth(const render_tables *tables, const uint8_t *source, uint8_t *target,           \
                                int width, int height, int source_x, int source_y, int target_x, int target_y, \
                                int source_pitch, int target_pitch)                                            \
    {                                                                                                          \
        render_scale2x<depth>(tables, source, target, width, height, source_x, source_y, target_x, target_y,   \
                              source_pitch, target_pitch);                                                     \
    }

KTR_PLAIN_RENDERERS(8)
KTR_PLAIN_RENDERERS(16)
KTR_PLAIN_RENDERERS(24)
KTR_PLAIN_RENDERERS(32)

#undef KTR_PLAIN_RENDERERS

render_1x1_fn render_1x1_for_depth(int depth)
{
    // Other depths give null, so the result has to be tested before use.
    switch (depth) {
    case 8: return render_1x1_8;
    case 16: return render_1x1_16;
    case 24: return render_1x1_24;
    case 32: return render_1x1_32;
    default: return nullptr;
    }
}

render_2x2_fn render_2x2_for_depth(int depth)
{
    switch (depth) {
    case 8: return render_2x2_8;
    case 16: return render_2x2_16;
    case 24: return render_2x2_24;
    case 32: return render_2x2_32;
    default: return nullptr;
    }
}

// Scale2x shares the 1x1 pointer type since it takes no double_scan, though its width and height
// count doubled target pixels.
render_1x1_fn render_scale2x_for_depth(int depth)
{
    switch (depth) {
    case 8: return render_scale2x_8;
    case 16: return render_scale2x_16;
    case 24: return render_scale2x_24;
    case 32: return render_scale2x_32;
    default: return nullptr;
    }
}

}  // namespace ktr
