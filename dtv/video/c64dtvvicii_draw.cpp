// DTV video chip draw modes: the base modes with every pixel passed through the colour table (and
// 8-bit colour bytes), the counter-fed modes 13-17 and the idle mode, as raster-engine callbacks.
// They keep no line cache: the DTV's data lives anywhere in the 2 MB, so a cached line is always
// drawn again.
#include "dtv/c64dtvmem.h"
#include "dtv/video/c64dtvvicii.h"
#include "vicii/vicii.h"

#include <algorithm>
#include <cstring>

namespace ktr {

namespace {

constexpr std::uint32_t RAM_MASK = C64DTV_PHYSICAL_MASK;

// Addresses wrap at the end of the 2 MB, so callers may add columns and steps to a counter without
// checking the sum.
std::uint8_t ram(std::uint32_t a)
{
    return c64dtvmem_ram[a & RAM_MASK];
}

std::uint8_t table(int v)
{
    return dtv_vicii.color_table[v & 0xFF];
}

// Decides how much of a colour byte counts: $A5 stays $A5 with 8-bit colour and becomes $05
// without it.
int color_mask()
{
    return dtv_vicii.eight_bit_color != 0 ? 0xFF : 0x0F;
}

// The graphics start 32 pixels further left with overscan.
std::uint8_t *cell_pixels(int c)
{
    raster_state &r = vicii.raster;
    return r.line_start + r.geometry->gfx_x + r.scroll_x + 8 * c;
}

unsigned row()
{
    return static_cast<unsigned>(vicii.raster.row_counter & 7);
}

// Eight bytes per character, one per row: code $41 on row 3 reads offset $20B from the character
// base.
unsigned char_pattern(unsigned code)
{
    return vicii.charset_base[(code & 0xFF) * 8 + row()];
}

unsigned bitmap_byte(int c, unsigned offset_mask)
{
    // The offset wraps within 8 KB. With vc_base 40, column 2 and row 5 it is 42 * 8 + 5 = $155.
    const unsigned offset = (static_cast<unsigned>((vicii.vc_base + c) * 8) + row()) & 0x1FFF & offset_mask;
    // The two 4 KB halves have their own base pointers, because one half can lie in the character
    // ROM while the other lies in RAM.
    return offset < 0x1000 ? vicii.bitmap_base_low[offset] : vicii.bitmap_base_high[offset - 0x1000];
}

// Gives $19FF. Modes 6 and 7 fetch with address bits 9 and 10 held low, as modes 4 and 5 do by
// cutting the code to six bits.
constexpr unsigned NO_BITS_9_10 = 0x1FFF & ~0x600u;

// A pair counts as foreground when its upper bit is set, so 10 and 11 mark both pixels while 00
// and 01 mark neither: $1B (00 01 10 11) gives $0F.
std::uint8_t mc_mask(unsigned pattern)
{
    std::uint8_t m = 0;
    for (int q = 0; q < 4; ++q) {
        if (((pattern >> (6 - 2 * q)) & 2) != 0) {
            m = static_cast<std::uint8_t>(m | (3u << (6 - 2 * q)));
        }
    }
    return m;
}

void hires(std::uint8_t *p, unsigned pattern, std::uint8_t fg, std::uint8_t bg)
{
    for (int j = 0; j < 8; ++j) {
        p[j] = ((pattern >> (7 - j)) & 1) != 0 ? fg : bg;
    }
}

void pairs(std::uint8_t *p, unsigned pattern, const std::uint8_t (&colors)[4])
{
    for (int q = 0; q < 4; ++q) {
        p[2 * q] = p[2 * q + 1] = colors[(pattern >> (6 - 2 * q)) & 3];
    }
}

// These colours have been through the table when they were stored, so they must not be passed
// through table() again.
std::uint8_t background(int selector)
{
    return static_cast<std::uint8_t>(selector == 0 ? vicii.raster.background_color
                                                   : vicii.extra_background_colors[selector - 1]);
}

// The four border-pattern colours of mode 13 and its idle lines, in the order they are shown.
void border_pattern(std::uint8_t (&out)[8])
{
    const std::uint8_t *m = vicii.matrix_base;
    for (int k = 0; k < 8; ++k) {
        // Starts with the last of the four bytes: offsets $3FF, $3FC, $3FD, $3FE, then the same
        // again.
        out[k] = table(m[0x3FC + ((k + 3) & 3)]);
    }
}

// Cell c of the line (data index i) in mode M: its eight pixels and its foreground mask.
template <int M>
void paint_cell(int c, int i, std::uint8_t *p, std::uint8_t *mask)
{
    // c places the pixels and forms bitmap and counter addresses, while i indexes the 40-entry
    // line buffers and must stay in 0-39. The two differ where the display start is shifted or the
    // line has more than 40 columns.
    const dtv_vicii_state &d = dtv_vicii;
    const unsigned code = vicii.matrix_buffer[i];
    const int color = vicii.color_buffer[i];
    const int cm = color & color_mask();
    const std::uint8_t bg0 = background(0);
    if constexpr (M == 0) {
        const unsigned pat = char_pattern(code);
        hires(p, pat, table(cm), bg0);
        *mask = static_cast<std::uint8_t>(pat);
    } else if constexpr (M == 1) {
        const unsigned pat = char_pattern(code);
        // Bit 3 of the colour byte makes the choice per cell, so hires and multicolour characters
        // can share a line.
        if ((color & 8) != 0) {
            // The selecting bit is removed from the colour itself: $0D shows entry $05, and $AD
            // with 8-bit colour shows $A5.
            const std::uint8_t colors[4] = {bg0, background(1), background(2), table(cm & 0xF7)};
            pairs(p, pat, colors);
            *mask = mc_mask(pat);
        } else {
            hires(p, pat, table(cm), bg0);
            *mask = static_cast<std::uint8_t>(pat);
        }
    } else if constexpr (M == 2) {
        const unsigned pat = bitmap_byte(c, 0x1FFF);
        hires(p, pat, table(static_cast<int>(code >> 4)), table(static_cast<int>(code & 0x0F)));
        *mask = static_cast<std::uint8_t>(pat);
    } else if constexpr (M == 3) {
        const unsigned pat = bitmap_byte(c, 0x1FFF);
        const std::uint8_t colors[4] = {bg0, table(static_cast<int>(code >> 4)), table(static_cast<int>(code & 0x0F)),
                                        table(cm)};
        pairs(p, pat, colors);
        *mask = mc_mask(pat);
    } else if constexpr (M == 4) {
        const unsigned pat = char_pattern(code & 0x3F);
        // The top two bits of the code pick the background and the other six the character: code
        // $C1 is character 1 on background 3.
        hires(p, pat, table(cm), background(static_cast<int>(code >> 6)));
        *mask = static_cast<std::uint8_t>(pat);
    } else if constexpr (M == 5) {
        const unsigned pat = char_pattern(code & 0x3F);
        // The pixels are a plain 0, not table entry 0, but the mask still follows the pattern, so
        // the hidden graphics keep their foreground.
        std::memset(p, 0, 8);
        *mask = (color & 8) != 0 ? mc_mask(pat) : static_cast<std::uint8_t>(pat);
    } else if constexpr (M == 6 || M == 7) {
        const unsigned pat = bitmap_byte(c, NO_BITS_9_10);
        std::memset(p, 0, 8);
        *mask = M == 7 ? mc_mask(pat) : static_cast<std::uint8_t>(pat);
    } else if constexpr (M == 13) {
        // Columns 45-47 (overscan only) stay at the position reached after column 44; on a character's
        // last line they end in the border pattern.
        const std::uint32_t a = d.counter_b.address + (d.overscan != 0 ? 24u : 0u) +
                                static_cast<std::uint32_t>(std::min(c, 45) * d.counter_b.step);
        // On row 7, column 45 takes four pixels from RAM and four from the pattern, and columns 46
        // and 47 are all pattern. On the other rows these columns repeat the eight bytes of column
        // 45.
        int from_ram = 8;
        if (c >= 45 && row() == 7) {
            from_ram = c == 45 ? 4 : 0;
        }
        for (int j = 0; j < from_ram; ++j) {
            p[j] = table(ram(a + static_cast<std::uint32_t>(j)));
        }
        if (from_ram < 8) {
            std::uint8_t pat[8];
            border_pattern(pat);
            // The copy keeps the pattern's own position in the cell: pixel 4 gets pat[4], not
            // pat[0].
            std::memcpy(p + from_ram, pat + from_ram, static_cast<size_t>(8 - from_ram));
        }
        *mask = 0;
    } else if constexpr (M >= 14 && M <= 16) {
        // The counters are not moved here; each column adds its own multiple of the step. This
        // lets a cell be painted again or out of order, and line_advance moves the counters once
        // the line is over.
        const unsigned a = ram(d.counter_a.address + static_cast<std::uint32_t>(c * d.counter_a.step));
        const unsigned b = ram(d.counter_b.address + static_cast<std::uint32_t>(c * d.counter_b.step));
        if constexpr (M == 14) {
            // Counter B gives the high bit and counter A the low bit of the index. A set bit from
            // A alone shows the colour byte's low nibble, one from B alone its high nibble, and
            // both show background 1.
            const std::uint8_t colors[4] = {bg0, table(color & 0x0F), table(color >> 4), background(1)};
            for (int j = 0; j < 8; ++j) {
                p[j] = colors[(((b >> (7 - j)) & 1) << 1) | ((a >> (7 - j)) & 1)];
            }
        } else {
            for (int q = 0; q < 4; ++q) {
                const int ap = static_cast<int>((a >> (6 - 2 * q)) & 3);
                const int bp = static_cast<int>((b >> (6 - 2 * q)) & 3);
                // Mode 15 puts the colour's low nibble on top: colour 5, ap 2, bp 1 give $56. Mode
                // 16 keeps colour bits 0-1 and 4-5 and fills the gaps: colour $21, ap 3, bp 2 give
                // $AD.
                const int index = M == 15 ? ((color << 4) & 0xFF) + ap + bp * 4 : (color & 0x33) + ap * 4 + bp * 64;
                p[2 * q] = p[2 * q + 1] = table(index);
            }
        }
        *mask = 0;
    } else if constexpr (M == 17) {
        // A character is 64 bytes, one per pixel, so 256 of them fill the 16 KB block that counter
        // B's upper bits select. Code 2 on row 3 starts at offset $98.
        const std::uint32_t base = (d.counter_b.address & 0x1FC000) + row() * 8 + code * 64;
        for (int j = 0; j < 8; ++j) {
            p[j] = table(ram(base + static_cast<std::uint32_t>(j)));
        }
        *mask = 0;
    } else {
        // Idle: the background, or in mode 13 the border pattern.
        if (vicii.raster.video_mode == 13) {
            std::uint8_t pat[8];
            border_pattern(pat);
            std::memcpy(p, pat, 8);
            *mask = 0xFF;
        } else {
            std::memset(p, vicii.raster.idle_background_color, 8);
            *mask = 0;
        }
    }
}

int text_columns(int M)
{
    // Mode 13 and the idle mode draw every text column; the others 40.
    return (M == 13 || M == 19) ? std::min(static_cast<int>(vicii.raster.geometry->text_width), 48) : 40;
}

template <int M>
void paint_line(raster_state *r)
{
    const int n = text_columns(M);
    for (int c = 0; c < n; ++c) {
        // Columns past 39 reuse buffer entry 39, which keeps the index in range; the modes with
        // such columns take no pixels from the buffers.
        paint_cell<M>(c, std::min(c, 39), cell_pixels(c), &r->gfx_mask[25 + c]);
    }
}

template <int M>
void paint_fg(raster_state *r, int first, int last)
{
    last = std::min(last, text_columns(M) - 1);
    for (int c = std::max(first, 0); c <= last; ++c) {
        int i = c - vicii.display_start_column;
        // With a display start of 3, columns 0-2 show entries 37-39 and column 3 shows entry 0.
        i = i < 0 ? i + 40 : std::min(i, 39);
        paint_cell<M>(c, i, cell_pixels(c), &r->gfx_mask[25 + c]);
    }
}

template <int M>
int refresh(raster_state *, raster_line_cache_entry *, int *first, int *last, int)
{
    *first = 0;
    *last = text_columns(M) - 1;
    // The full range with a result of 1 has the line painted whole, whatever the cache entry
    // holds.
    return 1;
}

template <int M>
void paint_cached(raster_state *r, raster_line_cache_entry *e, int first, int last)
{
    // The mask goes into the cache entry where it has room for one, otherwise into the raster's
    // own line mask.
    std::uint8_t *mask = e->has_mask ? e->mask : r->gfx_mask;
    for (int c = std::max(first, 0); c <= std::min(last, text_columns(M) - 1); ++c) {
        paint_cell<M>(c, std::min(c, 39), cell_pixels(c), &mask[25 + c]);
    }
}

void paint_background(raster_state *r, int first, int last)
{
    if (last < first) {
        return;
    }
    const int mode = r->video_mode;
    const int inner = (mode >= 5 && mode <= 7) ? 0 : r->background_color;
    const int gs = static_cast<int>(r->geometry->gfx_x) + r->scroll_x;
    const int ge = gs + static_cast<int>(r->geometry->gfx_width);
    // Both ends are inclusive and clipped to first..last, so a part outside the request paints
    // nothing. With the graphics starting at 35 and 320 wide, the parts are up to 34, 35-354 and
    // from 355.
    const auto fill = [&](int a, int b, int color) {
        a = std::max(a, first);
        b = std::min(b, last);
        if (b >= a) {
            std::memset(r->line_start + a, color, static_cast<size_t>(b - a + 1));
        }
    };
    fill(first, gs - 1, r->scroll_fill_color);
    fill(gs, ge - 1, inner);
    fill(ge, last, r->scroll_fill_color);
    r->bg_extend_pixels = 0;
}

void idle_paint_background(raster_state *r, int first, int last)
{
    if (last >= first) {
        std::memset(r->line_start + first, r->idle_background_color, static_cast<size_t>(last - first + 1));
    }
}

// M is the slot the raster engine selects by mode number, Draws the painter put in it. The
// background painter looks at the line's real mode, not at Draws.
template <int M, int Draws = M>
void define(raster_mode_table *m, raster_paint_background_fn bg = paint_background)
{
    raster_modes_define(m, M, refresh<Draws>, paint_cached<Draws>, paint_line<Draws>, bg, paint_fg<Draws>);
}

} // namespace

void dtv_vicii_draw_init()
{
    raster_mode_table *m = &vicii.raster.modes;
    define<0>(m);
    define<1>(m);
    define<2>(m);
    define<3>(m);
    define<4>(m);
    define<5>(m);
    define<6>(m);
    define<7>(m);
    // Modes 8-12 are modes 0-4 with extended modes or 8-bit colour on. They can share the painters
    // because color_mask() looks at the 8-bit flag while drawing.
    define<8, 0>(m);
    define<9, 1>(m);
    define<10, 2>(m);
    define<11, 3>(m);
    define<12, 4>(m);
    define<13>(m);
    define<14>(m);
    define<15>(m);
    define<16>(m);
    define<17>(m);
    // Mode 18 shows black cells like mode 5, with the same mask.
    define<18, 5>(m);
    // The idle mode has a background painter of its own, which fills the whole span with one
    // colour.
    define<19>(m, idle_paint_background);
}

} // namespace ktr
