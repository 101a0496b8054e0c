// VIC-II draw modes: the eight ECM/BMM/MCM display modes and the idle mode as raster-engine callbacks (whole
// line, background and foreground segments, line-cache refresh and redraw), with their lookup tables.
#include <algorithm>
#include <cstring>

#include "vicii/vicii.h"

namespace ktr {

namespace {

// Four pixels of colours fg/bg for a 4-bit pattern: entry fg x 256 + bg x 16 + n.
std::uint8_t hires_pixel_table[4096][4];

// For pair q of a pattern byte P: at 512q + P the hires pair code (0, 4, 5, 3 for the values 0-3), at
// 512q + 256 + P the pair's value; then 256 bytes of identity and the multicolour foreground mask, so that
// 2048 + 256m + P is the cell's foreground mask (m = 1 for a multicolour cell).
std::uint8_t pair_index_tables[10 * 256];

// The hires and multicolour pair tables for four pairs take 4 x 512 = 2048 bytes, so the mask
// tables start right after them. Changing the pair layout means moving this base and resizing the
// array with it.
constexpr int MASK_BASE = 2048;

inline std::uint8_t fg_mask(int multicolor, unsigned pattern)
{
    // The index picks one of two adjacent 256-byte tables, so multicolor must be exactly 0 or 1; a
    // value of 2 would read past the array. For pattern 0x1B (pairs 0, 1, 2, 3) the result is 0x1B
    // when hires and 0x0F when multicolour.
    return pair_index_tables[MASK_BASE + 256 * multicolor + (pattern & 0xFF)];
}

// Gives the foreground mask of a multicolour pattern. Pair values 2 and 3 set both of their mask
// bits, while 0 and 1 set none and so count as background, even though value 1 has a colour of its
// own.
inline std::uint8_t mc_mask(unsigned pattern)
{
    return pair_index_tables[MASK_BASE + 256 + (pattern & 0xFF)];
}

// Draws a cell as two table copies of four pixels, one for each half of the pattern. With fg 1, bg
// 6 and pattern 0xA5 the base is 0x160, so entries 0x16A and 0x165 are copied. The pattern is not
// masked here and must be a byte, or its high part would spill into the colour bits of the index.
inline void draw_hires(std::uint8_t *p, unsigned pattern, unsigned fg, unsigned bg)
{
    const unsigned base = ((fg & 15) << 8) | ((bg & 15) << 4);
    std::memcpy(p, hires_pixel_table[base | (pattern >> 4)], 4);
    std::memcpy(p + 4, hires_pixel_table[base | (pattern & 15)], 4);
}

// Eight pixels through the six-entry pair palette: (bg,bg), (c1,c1), (c2,c2), (c3,c3), (bg,c3), (c3,bg).
inline void draw_pairs(std::uint8_t *p, unsigned pattern, int multicolor, const std::uint8_t (&pal)[6][2])
{
    for (int q = 0; q < 4; ++q) {
        // The same palette serves both cell kinds, because only the code table differs. Pattern
        // 0x1B gives codes 0, 1, 2, 3 when multicolour and 0, 4, 5, 3 when hires, where 4 and 5
        // are the mixed pairs of bg and c3.
        const std::uint8_t code = pair_index_tables[512 * q + 256 * multicolor + pattern];
        p[2 * q] = pal[code][0];
        p[2 * q + 1] = pal[code][1];
    }
}

// Fills the palette in the order that the pair codes expect. A hires cell uses entries 0, 3, 4 and
// 5, so its foreground colour has to be passed as c3; c1 and c2 matter to multicolour cells alone.
inline void make_pair_palette(std::uint8_t (&pal)[6][2], int bg, int c1, int c2, int c3)
{
    const auto b = static_cast<std::uint8_t>(bg);
    const auto a = static_cast<std::uint8_t>(c1);
    const auto d = static_cast<std::uint8_t>(c2);
    const auto c = static_cast<std::uint8_t>(c3);
    pal[0][0] = b;
    pal[0][1] = b;
    pal[1][0] = a;
    pal[1][1] = a;
    pal[2][0] = d;
    pal[2][1] = d;
    pal[3][0] = c;
    pal[3][1] = c;
    pal[4][0] = b;
    pal[4][1] = c;
    pal[5][0] = c;
    pal[5][1] = b;
}

// Four multicolour pairs with colours for the values 0-3.
inline void draw_mc(std::uint8_t *p, unsigned pattern, const std::uint8_t (&colors)[4])
{
    for (int q = 0; q < 4; ++q) {
        // Pair 0 is the leftmost and sits in bits 7-6, so the shift runs 6, 4, 2, 0. Each pair
        // yields one colour, drawn two pixels wide.
        const std::uint8_t c = colors[(pattern >> (6 - 2 * q)) & 3];
        p[2 * q] = c;
        p[2 * q + 1] = c;
    }
}

// Address of a cell's leftmost pixel in the current line. The horizontal scroll is part of it, so
// a caller must not add it again; with a scroll of 3, cell 2 starts 19 pixels after the left
// border.
std::uint8_t *cell_pixels(int c)
{
    raster_state &r = vicii.raster;
    return r.line_start + vicii.left_border_width + r.scroll_x + 8 * c;
}

// Row within the character cell, 0 to 7. The mask keeps the character and bitmap addresses built
// from it inside one 8-byte cell.
int row()
{
    return vicii.raster.row_counter & 7;
}

int d021()
{
    return vicii.raster.background_color & 0x0F;
}

int extra(int i)
{
    return vicii.extra_background_colors[i] & 0x0F;
}

// Reads the 8K bitmap through two separately based 4K halves, so the halves need not be adjacent
// in host memory. Offset 0x1234 reads byte 0x234 of the high half, and an offset past 0x1FFF wraps
// to the start.
unsigned bitmap_byte(unsigned offset)
{
    offset &= 0x1FFF;
    return offset < 0x1000 ? vicii.bitmap_base_low[offset] : vicii.bitmap_base_high[offset - 0x1000];
}

// Bitmap address of a cell: eight bytes per cell, plus the row. With vc_base 40, cell 2 and row 3
// it is 42 x 8 + 3 = 339. When the cell count reaches 1024 the product is 8192, which the mask
// wraps to 0.
unsigned bitmap_offset(int c)
{
    return static_cast<unsigned>((vicii.vc_base + c) * 8 + row()) & 0x1FFF;
}

// Character data for the current row, eight bytes per code: code 1 on row 2 reads byte 10. Callers
// in extended colour modes strip the code to six bits first, since the top two bits select a
// background there.
unsigned char_pattern(unsigned code)
{
    return vicii.charset_base[(code & 0xFF) * 8 + static_cast<unsigned>(row())];
}

// Matrix and colour index of cell c of a foreground segment.
int cell_index(int c)
{
    const int i = c - vicii.display_start_column;
    // Columns left of the display start wrap to the end of the 40-byte buffers. With a start
    // column of 3, cell 3 takes index 0 and cell 0 takes index 37.
    return i < 0 ? i + 40 : i;
}

// Clears the rightmost pixels of a pattern, as many as fg_trim_pixels says. A trim of 3 turns 0xFF
// into 0xF8; the clamp keeps the shift valid, and a trim of 8 leaves nothing.
unsigned trimmed(unsigned pattern)
{
    const int t = std::clamp(vicii.raster.fg_trim_pixels, 0, 8);
    return pattern & ~((1u << t) - 1u) & 0xFF;
}

// Writes the set bits and leaves the other pixels alone, so the background must already be in the
// line. Bit 7 is the leftmost pixel.
void set_bits(std::uint8_t *p, unsigned pattern, int color)
{
    for (int i = 0; i < 8; ++i) {
        if ((pattern >> (7 - i)) & 1) {
            p[i] = static_cast<std::uint8_t>(color);
        }
    }
}

// Multicolour pairs drawn over the background (value 0 leaves it), keeping the trim rule: the cell's last
// T pixels take the colour its first pixel had before drawing.
std::uint8_t draw_mc_over(std::uint8_t *p, unsigned pattern, const std::uint8_t (&colors)[4])
{
    // Read before the loop, because the first pair may overwrite this pixel. It is a background
    // colour only if the background of the segment was painted first.
    const std::uint8_t before = p[0];
    for (int q = 0; q < 4; ++q) {
        const unsigned v = (pattern >> (6 - 2 * q)) & 3;
        if (v != 0) {
            p[2 * q] = colors[v];
            p[2 * q + 1] = colors[v];
        }
    }
    std::uint8_t mask = mc_mask(pattern);
    const int t = std::clamp(vicii.raster.fg_trim_pixels, 0, 8);
    if (t > 0) {
        for (int i = 8 - t; i < 8; ++i) {
            p[i] = before;
        }
        // The trimmed pixels are the low bits of the mask, and they are cleared so that pixels
        // showing background do not count as foreground.
        mask = static_cast<std::uint8_t>(mask & ~((1u << t) - 1u));
    }
    return mask;
}

// The entry's data is split into blocks of 256 bytes, and each mode decides what a block holds.
// Block 2 is colours in mode 0 but extra background colours in mode 1, so an entry filled by one
// mode must be rebuilt before another mode compares against it.
std::uint8_t *area(raster_line_cache_entry *e, int n)
{
    return e->chip_data + 256 * n;
}

// Compares the 40 bytes of `now` with what the entry keeps; copies from the first difference and widens
// the reported range to the first and the last differing cell.
int refresh_array(std::uint8_t *kept, const std::uint8_t *now, int *first, int *last)
{
    if (std::memcmp(kept, now, 40) == 0) {
        return 0;  // the common case of an unchanged line, compared in wide words
    }
    int i = 0;
    while (i < 40 && kept[i] == now[i]) {
        ++i;
    }
    if (i == 40) {
        return 0;
    }
    int j = 39;
    // Needs no lower bound, because the scan above has found a differing cell at i and the loop
    // stops there at the latest.
    while (kept[j] == now[j]) {
        --j;
    }
    // Copying starts at the first difference and runs to the end of the line; cells that already
    // match are copied onto equal values. The min and max below only widen the range, so first and
    // last must hold valid starting values before the call.
    std::memcpy(kept + i, now + i, static_cast<size_t>(40 - i));
    *first = std::min(*first, i);
    *last = std::max(*last, j);
    return 1;
}

// The same for two arrays that change together (patterns and selectors).
int refresh_two(std::uint8_t *kept_a, const std::uint8_t *now_a, std::uint8_t *kept_b, const std::uint8_t *now_b,
                int *first, int *last)
{
    if (std::memcmp(kept_a, now_a, 40) == 0 && std::memcmp(kept_b, now_b, 40) == 0) {
        return 0;
    }
    int i = 0;
    // A cell counts as changed when either array differs in it, so both arrays share one range and
    // are copied from the same cell on. Pattern and selector of a cell therefore stay in step.
    while (i < 40 && kept_a[i] == now_a[i] && kept_b[i] == now_b[i]) {
        ++i;
    }
    if (i == 40) {
        return 0;
    }
    int j = 39;
    while (kept_a[j] == now_a[j] && kept_b[j] == now_b[j]) {
        --j;
    }
    std::memcpy(kept_a + i, now_a + i, static_cast<size_t>(40 - i));
    std::memcpy(kept_b + i, now_b + i, static_cast<size_t>(40 - i));
    *first = std::min(*first, i);
    *last = std::max(*last, j);
    return 1;
}

// A single value that forces a rebuild when it changed.
bool trigger(std::uint8_t *kept, int now)
{
    // The comparison is made on the low 8 bits, the width in which the value is kept. The new
    // value is stored at once, so a second call with the same value reports no change.
    if (*kept != static_cast<std::uint8_t>(now)) {
        *kept = static_cast<std::uint8_t>(now);
        return true;
    }
    return false;
}

// Whether the characters moved since the entry was drawn. Kept as memory and offset, so that it means the
// same in a copy of the chip; a base in no memory the chip knows counts as moved every time.
bool charset_moved(raster_line_cache_entry *e)
{
    vicii_base_ref ref{};
    if (!vicii_base_ref_of(vicii.charset_base, &ref)) {
        // Replacing the old key matters as well as reporting the move: otherwise a later return to
        // the earlier base would match a key that no longer describes the drawn line.
        e->chip_key = -1;
        return true;
    }
    const std::int64_t now = vicii_base_ref_pack(ref);
    if (e->chip_key != now) {
        e->chip_key = now;
        return true;
    }
    return false;
}

// Reports the whole line, cells 0 to 39, for a rebuild. It sets the range outright instead of
// widening it, so the values passed in do not matter here.
int report_all(int *first, int *last)
{
    *first = 0;
    *last = 39;
    return 1;
}

// The line's data as the modes keep it.
void current_patterns(std::uint8_t *out, unsigned code_mask)
{
    for (int c = 0; c < 40; ++c) {
        // Resolving codes to pattern bytes here lets the cache notice a change in the character
        // data itself, and lets it ignore a changed code that gives the same byte on this row.
        out[c] = static_cast<std::uint8_t>(char_pattern(vicii.matrix_buffer[c] & code_mask));
    }
}

void current_bitmap(std::uint8_t *out, unsigned offset_mask)
{
    for (int c = 0; c < 40; ++c) {
        out[c] = static_cast<std::uint8_t>(bitmap_byte(bitmap_offset(c) & offset_mask));
    }
}

void current_selectors(std::uint8_t *out)
{
    for (int c = 0; c < 40; ++c) {
        out[c] = static_cast<std::uint8_t>(vicii.matrix_buffer[c] >> 6);
    }
}

// Splits the matrix bytes into their two colours, so that the multicolour bitmap modes can cache
// and compare each as its own 40-byte array.
void current_nibbles(std::uint8_t *high, std::uint8_t *low)
{
    for (int c = 0; c < 40; ++c) {
        high[c] = static_cast<std::uint8_t>(vicii.matrix_buffer[c] >> 4);
        low[c] = static_cast<std::uint8_t>(vicii.matrix_buffer[c] & 0x0F);
    }
}

// Bitmap addresses in the ECM modes have bits 9 and 10 forced low, so 0x0E18 becomes 0x0818.
// Masking a character code with 0x3F does the same for text, as code bits 6 and 7 times 8 land on
// address bits 9 and 10.
constexpr unsigned NO_BITS_9_10 = 0x1FFF & ~0x600u;

// ---- Mode 0: standard text ----------------------------------------------------------------------------

void mode0_paint_line(raster_state *r)
{
    const int bg = d021();
    for (int c = 0; c < 40; ++c) {
        const unsigned p = char_pattern(vicii.matrix_buffer[c]);
        draw_hires(cell_pixels(c), p, vicii.color_buffer[c], static_cast<unsigned>(bg));
        // A hires pattern is its own foreground mask. Cell c is kept at index 25 + c throughout,
        // and the line painters write to the raster's mask while the cached painters write to the
        // entry's.
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(p);
    }
}

void mode0_paint_fg(raster_state *r, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        const int i = cell_index(c);
        unsigned p;
        // The video mode may have changed from the previous one, which then decides how the
        // pattern is fetched: a six-bit code after mode 4, bitmap data after mode 2. The drawing
        // and the colour still follow mode 0.
        if (r->previous_video_mode == 4) {
            p = char_pattern(vicii.matrix_buffer[i] & 0x3F);
        } else if (r->previous_video_mode == 2) {
            p = bitmap_byte(bitmap_offset(c));
        } else {
            p = char_pattern(vicii.matrix_buffer[i]);
        }
        p = trimmed(p);
        // Only foreground pixels are written, so the background callback has to run on the segment
        // beforehand.
        set_bits(cell_pixels(c), p, vicii.color_buffer[i]);
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(p);
    }
}

int mode0_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t pat[40];
    current_patterns(pat, 0xFF);
    bool all = rebuild != 0;
    // The checks use |= on purpose: unlike ||, it still evaluates each one after a rebuild is
    // already certain, so the kept background and charset key are brought up to date along with
    // the arrays.
    all |= trigger(area(e, 0), d021());
    all |= charset_moved(e);
    if (all) {
        std::memcpy(area(e, 1), pat, 40);
        std::memcpy(area(e, 2), vicii.color_buffer, 40);
        return report_all(first, last);
    }
    // The single | makes both comparisons run. With || a changed pattern would skip the colours,
    // leaving their kept copy old and the reported range too narrow.
    return refresh_array(area(e, 1), pat, first, last) | refresh_array(area(e, 2), vicii.color_buffer, first, last);
}

// Draws from the entry and not from the live buffers, so the refresh must have run first. Only the
// cells of the given range are repainted and get a new mask.
void mode0_paint_cached(raster_state *, raster_line_cache_entry *e, int first, int last)
{
    const unsigned bg = area(e, 0)[0];
    for (int c = first; c <= last; ++c) {
        const unsigned p = area(e, 1)[c];
        draw_hires(cell_pixels(c), p, area(e, 2)[c], bg);
        e->mask[25 + c] = static_cast<std::uint8_t>(p);
    }
}

// ---- Mode 1: multicolour text ------------------------------------------------------------------------

void mode1_draw(std::uint8_t *p, unsigned pattern, unsigned color, int bg, int c1, int c2, std::uint8_t *mask)
{
    std::uint8_t pal[6][2];
    // Bit 3 of the colour selects the cell kind and the low three bits are its foreground. Colour
    // 10 is a multicolour cell with colour 2 for pair value 3; colour 5 is a hires cell in colour
    // 5.
    const int m = color >= 8 ? 1 : 0;
    make_pair_palette(pal, bg, c1, c2, static_cast<int>(color & 7));
    draw_pairs(p, pattern, m, pal);
    *mask = fg_mask(m, pattern);
}

void mode1_paint_line(raster_state *r)
{
    const int bg = d021();
    for (int c = 0; c < 40; ++c) {
        const unsigned p = char_pattern(vicii.matrix_buffer[c]);
        mode1_draw(cell_pixels(c), p, vicii.color_buffer[c], bg, extra(0), extra(1), &r->gfx_mask[25 + c]);
    }
}

void mode1_paint_fg(raster_state *r, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        const int i = cell_index(c);
        const unsigned p = r->previous_video_mode == 3 ? bitmap_byte(bitmap_offset(c))
                                                       : char_pattern(vicii.matrix_buffer[i]);
        const unsigned k = vicii.color_buffer[i];
        std::uint8_t *px = cell_pixels(c);
        if (k >= 8) {
            // Entry 0 is a placeholder that is never drawn, since pair value 0 leaves the
            // background in place.
            const std::uint8_t colors[4] = {0, static_cast<std::uint8_t>(extra(0)),
                                            static_cast<std::uint8_t>(extra(1)), static_cast<std::uint8_t>(k & 7)};
            r->gfx_mask[25 + c] = draw_mc_over(px, p, colors);
        } else {
            const unsigned t = trimmed(p);
            set_bits(px, t, static_cast<int>(k));
            r->gfx_mask[25 + c] = static_cast<std::uint8_t>(t);
        }
    }
}

int mode1_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t pat[40];
    current_patterns(pat, 0xFF);
    bool all = rebuild != 0;
    all |= trigger(area(e, 0), d021());
    // Both extra background colours share one block, at bytes 0 and 1. A change in either rebuilds
    // the entire line, even if no cell on it is multicolour.
    all |= trigger(area(e, 2), extra(0));
    all |= trigger(area(e, 2) + 1, extra(1));
    all |= charset_moved(e);
    if (all) {
        std::memcpy(area(e, 1), pat, 40);
        std::memcpy(area(e, 4), vicii.color_buffer, 40);
        return report_all(first, last);
    }
    return refresh_array(area(e, 1), pat, first, last) | refresh_array(area(e, 4), vicii.color_buffer, first, last);
}

void mode1_paint_cached(raster_state *, raster_line_cache_entry *e, int first, int last)
{
    const int bg = area(e, 0)[0];
    for (int c = first; c <= last; ++c) {
        mode1_draw(cell_pixels(c), area(e, 1)[c], area(e, 4)[c], bg, area(e, 2)[0], area(e, 2)[1],
                   &e->mask[25 + c]);
    }
}

// ---- Mode 2: standard bitmap -------------------------------------------------------------------------

void mode2_paint_line(raster_state *r)
{
    // The address is computed once and then moved on by 8 for each cell. Masking after each step
    // gives the same wrap at 8K as computing the address anew.
    unsigned offset = bitmap_offset(0);
    for (int c = 0; c < 40; ++c) {
        const unsigned p = bitmap_byte(offset);
        const unsigned m = vicii.matrix_buffer[c];
        draw_hires(cell_pixels(c), p, m >> 4, m & 15);
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(p);
        offset = (offset + 8) & 0x1FFF;
    }
}

void mode2_paint_fg(raster_state *r, int first, int last)
{
    unsigned offset = bitmap_offset(first);
    for (int c = first; c <= last; ++c) {
        const int i = cell_index(c);
        const unsigned m = vicii.matrix_buffer[i];
        unsigned p;
        if (r->previous_video_mode == 0) {
            p = char_pattern(m);
        } else {
            if (r->previous_video_mode == 6) {
                offset &= NO_BITS_9_10;
            }
            p = bitmap_byte(offset);
        }
        // Both colours come from the cell's own matrix byte, high nibble for set bits and low
        // nibble for clear ones. All eight pixels are therefore drawn, over whatever the
        // background callback left there.
        draw_hires(cell_pixels(c), p, m >> 4, m & 15);
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(p);
        offset = (offset + 8) & 0x1FFF;
    }
}

int mode2_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t bmp[40];
    current_bitmap(bmp, 0x1FFF);
    if (rebuild != 0) {
        std::memcpy(area(e, 0), vicii.matrix_buffer, 40);
        std::memcpy(area(e, 1), bmp, 40);
        return report_all(first, last);
    }
    return refresh_array(area(e, 0), vicii.matrix_buffer, first, last) | refresh_array(area(e, 1), bmp, first, last);
}

void mode2_paint_cached(raster_state *, raster_line_cache_entry *e, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        const unsigned p = area(e, 1)[c];
        const unsigned m = area(e, 0)[c];
        draw_hires(cell_pixels(c), p, m >> 4, m & 15);
        e->mask[25 + c] = static_cast<std::uint8_t>(p);
    }
}

// ---- Mode 3: multicolour bitmap ----------------------------------------------------------------------

void mode3_paint_line(raster_state *r)
{
    unsigned offset = bitmap_offset(0);
    const auto bg = static_cast<std::uint8_t>(d021());
    for (int c = 0; c < 40; ++c) {
        const unsigned p = bitmap_byte(offset);
        const unsigned m = vicii.matrix_buffer[c];
        // Pair value 0 is the common background, 1 the high matrix nibble, 2 the low nibble and 3
        // the colour buffer. These bytes reach the pixels without further masking, so the colour
        // buffer has to hold plain colour numbers.
        const std::uint8_t colors[4] = {bg, static_cast<std::uint8_t>(m >> 4), static_cast<std::uint8_t>(m & 15),
                                        vicii.color_buffer[c]};
        draw_mc(cell_pixels(c), p, colors);
        r->gfx_mask[25 + c] = mc_mask(p);
        offset = (offset + 8) & 0x1FFF;
    }
}

void mode3_paint_fg(raster_state *r, int first, int last)
{
    unsigned offset = bitmap_offset(first);
    for (int c = first; c <= last; ++c) {
        const int i = cell_index(c);
        const unsigned m = vicii.matrix_buffer[i];
        unsigned p;
        if (r->previous_video_mode == 1) {
            p = char_pattern(m);
        } else {
            if (r->previous_video_mode == 7) {
                offset &= NO_BITS_9_10;
            }
            p = bitmap_byte(offset);
        }
        const std::uint8_t colors[4] = {0, static_cast<std::uint8_t>(m >> 4), static_cast<std::uint8_t>(m & 15),
                                        vicii.color_buffer[i]};
        r->gfx_mask[25 + c] = draw_mc_over(cell_pixels(c), p, colors);
        offset = (offset + 8) & 0x1FFF;
    }
}

int mode3_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t bmp[40];
    std::uint8_t high[40];
    std::uint8_t low[40];
    current_bitmap(bmp, 0x1FFF);
    current_nibbles(high, low);
    bool all = rebuild != 0;
    // The background is shared by all cells, so a change in it forces a full rebuild, while the
    // four per-cell arrays can report just the cells that differ.
    all |= trigger(area(e, 0), d021());
    if (all) {
        std::memcpy(area(e, 1), bmp, 40);
        std::memcpy(area(e, 2), high, 40);
        std::memcpy(area(e, 3), low, 40);
        std::memcpy(area(e, 4), vicii.color_buffer, 40);
        return report_all(first, last);
    }
    return refresh_array(area(e, 1), bmp, first, last) | refresh_array(area(e, 2), high, first, last) |
           refresh_array(area(e, 3), low, first, last) | refresh_array(area(e, 4), vicii.color_buffer, first, last);
}

void mode3_paint_cached(raster_state *, raster_line_cache_entry *e, int first, int last)
{
    const std::uint8_t bg = area(e, 0)[0];
    for (int c = first; c <= last; ++c) {
        const unsigned p = area(e, 1)[c];
        const std::uint8_t colors[4] = {bg, area(e, 2)[c], area(e, 3)[c], area(e, 4)[c]};
        draw_mc(cell_pixels(c), p, colors);
        e->mask[25 + c] = mc_mask(p);
    }
}

// ---- Mode 4: extended colour text --------------------------------------------------------------------

int ecm_background(unsigned selector)
{
    // Selector 0 is the ordinary background and 1 to 3 map to extra colours 0 to 2. Matrix byte
    // 0x81, for example, shows character 1 on selector 2, which is extra colour 1.
    return selector == 0 ? d021() : extra(static_cast<int>(selector) - 1);
}

void mode4_paint_line(raster_state *r)
{
    for (int c = 0; c < 40; ++c) {
        const unsigned code = vicii.matrix_buffer[c];
        const unsigned p = char_pattern(code & 0x3F);
        draw_hires(cell_pixels(c), p, vicii.color_buffer[c], static_cast<unsigned>(ecm_background(code >> 6)));
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(p);
    }
}

void mode4_paint_fg(raster_state *r, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        const int i = cell_index(c);
        const unsigned code = vicii.matrix_buffer[i];
        const unsigned p = r->previous_video_mode == 6 ? bitmap_byte(bitmap_offset(c) & NO_BITS_9_10)
                                                       : char_pattern(code & 0x3F);
        std::uint8_t *px = cell_pixels(c);
        // Codes below 64 use the ordinary background, which the background callback has already
        // painted. Other cells need their own colour laid down before the foreground bits are set.
        if (code >= 64) {
            std::memset(px, ecm_background(code >> 6), 8);
        }
        const unsigned t = trimmed(p);
        set_bits(px, t, vicii.color_buffer[i]);
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(t);
    }
}

int mode4_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t pat[40];
    std::uint8_t sel[40];
    current_patterns(pat, 0x3F);
    current_selectors(sel);
    bool all = rebuild != 0;
    // The four possible backgrounds are kept in selector order, so the cached painter can index
    // them directly with the selector.
    all |= trigger(area(e, 3), d021());
    all |= trigger(area(e, 3) + 1, extra(0));
    all |= trigger(area(e, 3) + 2, extra(1));
    all |= trigger(area(e, 3) + 3, extra(2));
    all |= charset_moved(e);
    if (all) {
        std::memcpy(area(e, 1), pat, 40);
        std::memcpy(area(e, 4), sel, 40);
        std::memcpy(area(e, 2), vicii.color_buffer, 40);
        return report_all(first, last);
    }
    // Pattern and selector both come from the matrix byte and are compared together; the colours
    // are compared separately, and | makes sure that happens even when the first call found a
    // change.
    return refresh_two(area(e, 1), pat, area(e, 4), sel, first, last) |
           refresh_array(area(e, 2), vicii.color_buffer, first, last);
}

void mode4_paint_cached(raster_state *, raster_line_cache_entry *e, int first, int last)
{
    const std::uint8_t *bgs = area(e, 3);
    for (int c = first; c <= last; ++c) {
        const unsigned p = area(e, 1)[c];
        draw_hires(cell_pixels(c), p, area(e, 2)[c], bgs[area(e, 4)[c] & 3]);
        e->mask[25 + c] = static_cast<std::uint8_t>(p);
    }
}

// ---- Modes 5-7: invalid modes (black, with a foreground that still hides and hits sprites) -------------

void black_cells(raster_state *r, std::uint8_t *mask, int first, int last, const std::uint8_t *masks)
{
    for (int c = first; c <= last; ++c) {
        // Colour 0 is written whatever the data says. The mask is still taken from the data,
        // because the foreground of these modes keeps its effect although nothing of it can be
        // seen.
        std::memset(cell_pixels(c), 0, 8);
        mask[25 + c] = masks[c];
    }
    (void)r;
}

void mode5_masks(std::uint8_t *out, const std::uint8_t *patterns, const std::uint8_t *colors)
{
    for (int c = 0; c < 40; ++c) {
        // Decides hires or multicolour per cell by bit 3 of its colour, as mode 1 does. With
        // pattern 0x55 a cell of colour 3 gets mask 0x55, but one of colour 9 gets 0, since pair
        // value 1 counts as background.
        out[c] = fg_mask(colors[c] >= 8 ? 1 : 0, patterns[c]);
    }
}

void mode5_paint_line(raster_state *r)
{
    std::uint8_t pat[40];
    std::uint8_t masks[40];
    current_patterns(pat, 0x3F);
    mode5_masks(masks, pat, vicii.color_buffer);
    black_cells(r, r->gfx_mask, 0, 39, masks);
}

void mode5_paint_fg(raster_state *r, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        const int i = cell_index(c);
        const unsigned p = char_pattern(vicii.matrix_buffer[i] & 0x3F);
        std::memset(cell_pixels(c), 0, 8);
        r->gfx_mask[25 + c] = fg_mask(vicii.color_buffer[i] >= 8 ? 1 : 0, p);
    }
}

int mode5_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t pat[40];
    std::uint8_t sel[40];
    current_patterns(pat, 0x3F);
    current_selectors(sel);
    bool all = rebuild != 0;
    all |= charset_moved(e);
    if (all) {
        std::memcpy(area(e, 1), pat, 40);
        std::memcpy(area(e, 4), sel, 40);
        std::memcpy(area(e, 2), vicii.color_buffer, 40);
        return report_all(first, last);
    }
    return refresh_two(area(e, 1), pat, area(e, 4), sel, first, last) |
           refresh_array(area(e, 2), vicii.color_buffer, first, last);
}

void mode5_paint_cached(raster_state *r, raster_line_cache_entry *e, int first, int last)
{
    std::uint8_t masks[40];
    // Masks are worked out for all 40 cells from the entry, which is simple and cheap; only those
    // from first to last are then stored.
    mode5_masks(masks, area(e, 1), area(e, 2));
    black_cells(r, e->mask, first, last, masks);
}

void bitmap_masks(std::uint8_t *out, const std::uint8_t *bitmap, int multicolor)
{
    for (int c = 0; c < 40; ++c) {
        out[c] = fg_mask(multicolor, bitmap[c]);
    }
}

// One body serves both invalid bitmap modes: 0 for mode 6, where the bitmap byte is the mask, and
// 1 for mode 7, where it goes through the multicolour table.
template <int Multicolor>
void invalid_bitmap_paint_line(raster_state *r)
{
    std::uint8_t bmp[40];
    std::uint8_t masks[40];
    current_bitmap(bmp, NO_BITS_9_10);
    bitmap_masks(masks, bmp, Multicolor);
    black_cells(r, r->gfx_mask, 0, 39, masks);
}

template <int Multicolor>
void invalid_bitmap_paint_fg(raster_state *r, int first, int last)
{
    for (int c = first; c <= last; ++c) {
        std::memset(cell_pixels(c), 0, 8);
        r->gfx_mask[25 + c] = fg_mask(Multicolor, bitmap_byte(bitmap_offset(c) & NO_BITS_9_10));
    }
}

int mode6_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t bmp[40];
    current_bitmap(bmp, NO_BITS_9_10);
    if (rebuild != 0) {
        std::memcpy(area(e, 0), vicii.matrix_buffer, 40);
        std::memcpy(area(e, 1), bmp, 40);
        return report_all(first, last);
    }
    return refresh_array(area(e, 0), vicii.matrix_buffer, first, last) | refresh_array(area(e, 1), bmp, first, last);
}

int mode7_refresh(raster_state *, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    std::uint8_t bmp[40];
    std::uint8_t high[40];
    std::uint8_t low[40];
    current_bitmap(bmp, NO_BITS_9_10);
    current_nibbles(high, low);
    if (rebuild != 0) {
        std::memcpy(area(e, 1), bmp, 40);
        std::memcpy(area(e, 2), high, 40);
        std::memcpy(area(e, 3), low, 40);
        std::memcpy(area(e, 4), vicii.color_buffer, 40);
        return report_all(first, last);
    }
    return refresh_array(area(e, 1), bmp, first, last) | refresh_array(area(e, 2), high, first, last) |
           refresh_array(area(e, 3), low, first, last) | refresh_array(area(e, 4), vicii.color_buffer, first, last);
}

template <int Multicolor>
void invalid_bitmap_paint_cached(raster_state *r, raster_line_cache_entry *e, int first, int last)
{
    std::uint8_t masks[40];
    // Block 1 must hold bitmap bytes fetched with the ECM address mask, which is how the refresh
    // of modes 6 and 7 fills it.
    bitmap_masks(masks, area(e, 1), Multicolor);
    black_cells(r, e->mask, first, last, masks);
}

// ---- Background of modes 0-7 -------------------------------------------------------------------------

void paint_background(raster_state *r, int first, int last)
{
    // An empty segment returns before bg_extend_pixels is cleared, so a pending extension stays
    // for the next segment that has pixels.
    if (last < first) {
        return;
    }
    const int mode = r->video_mode;
    // Modes 5 to 7 are black throughout, so their inner background is 0 and not the background
    // register.
    const int inner = mode <= 4 ? d021() : 0;
    const int L = vicii.left_border_width;
    // The 320 display pixels run from gs to ge - 1. With a left border of 32 and a scroll of 3
    // that is 35 to 354, and what the scroll uncovers on either side takes the scroll fill colour.
    const int gs = L + r->scroll_x;
    const int ge = gs + 320;
    std::uint8_t *line = r->line_start;
    // Clips each of the three spans to the segment with both ends inclusive. A span wholly outside
    // ends up with b below a and is dropped, so the calls below need no checks of their own.
    const auto fill = [&](int a, int b, int color) {
        a = std::max(a, first);
        b = std::min(b, last);
        if (b >= a) {
            std::memset(line + a, color, static_cast<size_t>(b - a + 1));
        }
    };
    fill(first, gs - 1, r->scroll_fill_color);
    fill(gs, ge - 1, inner);
    fill(ge, last, r->scroll_fill_color);

    const int n = r->bg_extend_pixels;
    const int d = first - L;
    // The range test keeps d / 8 within the 40 cells of the matrix buffer; segments starting in
    // the border have no cell to take a colour from.
    if (n > 0 && d >= 0 && d < 320) {
        // The scroll grew: the cell's old background shows in the pixels the sequencer repeats.
        const unsigned code = vicii.matrix_buffer[d / 8];
        int color;
        if (mode == 2) {
            color = static_cast<int>(code & 15);
        } else if (mode == 4) {
            color = code >= 64 ? ecm_background(code >> 6) : d021();
        } else if (mode >= 5) {
            color = 0;
        } else {
            color = d021();
        }
        std::memset(line + first + 8, color, static_cast<size_t>(std::min(n, 8)));
    }
    // The extension is used up by one segment. Left set, it would be painted again at the start of
    // the next one.
    r->bg_extend_pixels = 0;
}

// ---- Mode 8: idle -------------------------------------------------------------------------------------

unsigned idle_pattern()
{
    // Within the vertical border the pattern is empty, so idle cells show no foreground and their
    // mask is 0.
    return vicii.raster.vborder_on != 0 ? 0u : static_cast<unsigned>(vicii.idle_byte & 0xFF);
}

void idle_draw_cell(std::uint8_t *p, unsigned pattern, std::uint8_t *mask)
{
    const raster_state &r = vicii.raster;
    // Idle state still follows the selected video mode. Text modes 0, 1 and 4 draw hires in black
    // on the idle background, and mode 3 draws black pairs over the normal background; in the
    // others both pixel colours are black.
    switch (r.video_mode) {
    case 0:
    case 1:
    case 4:
        draw_hires(p, pattern, 0, static_cast<unsigned>(r.idle_background_color & 15));
        *mask = static_cast<std::uint8_t>(pattern);
        break;
    case 3: {
        // Pair values 1 to 3 are all colour 0, because idle cells have no matrix or colour data to
        // take colours from.
        const std::uint8_t colors[4] = {static_cast<std::uint8_t>(d021()), 0, 0, 0};
        draw_mc(p, pattern, colors);
        *mask = mc_mask(pattern);
        break;
    }
    default:
        // Modes 2, 5, 6 and 7 arrive here. The picture is plain black, but the pattern still forms
        // the mask, read as pairs in mode 7 and as single bits in the rest.
        std::memset(p, 0, 8);
        *mask = r.video_mode == 7 ? mc_mask(pattern) : static_cast<std::uint8_t>(pattern);
        break;
    }
}

void idle_paint_line(raster_state *r)
{
    const unsigned p = idle_pattern();
    for (int c = 0; c < 40; ++c) {
        idle_draw_cell(cell_pixels(c), p, &r->gfx_mask[25 + c]);
    }
}

void idle_paint_background(raster_state *r, int first, int last)
{
    if (last >= first) {
        std::memset(r->line_start + first, r->idle_background_color, static_cast<size_t>(last - first + 1));
    }
}

void idle_paint_fg(raster_state *r, int first, int last)
{
    // The pattern is the same for all cells in idle state, so it is trimmed once for the whole
    // segment.
    const unsigned t = trimmed(idle_pattern());
    for (int c = first; c <= last; ++c) {
        set_bits(cell_pixels(c), t, 0);
        r->gfx_mask[25 + c] = static_cast<std::uint8_t>(t);
    }
}

int idle_refresh(raster_state *r, raster_line_cache_entry *e, int *first, int *last, int rebuild)
{
    bool all = rebuild != 0;
    all |= trigger(area(e, 1), vicii.idle_byte);
    all |= trigger(area(e, 2), d021());
    all |= trigger(area(e, 2) + 1, r->idle_background_color);
    all |= trigger(area(e, 2) + 2, r->video_mode);
    // Every value checked here applies to the line as a whole, so a change means all 40 cells and
    // there is no partial range to find.
    return all ? report_all(first, last) : 0;
}

void idle_paint_cached(raster_state *, raster_line_cache_entry *e, int first, int last)
{
    const unsigned p = idle_pattern();
    for (int c = first; c <= last; ++c) {
        idle_draw_cell(cell_pixels(c), p, &e->mask[25 + c]);
    }
}

void build_tables()
{
    for (unsigned fg = 0; fg < 16; ++fg) {
        for (unsigned bg = 0; bg < 16; ++bg) {
            for (unsigned n = 0; n < 16; ++n) {
                std::uint8_t *e = hires_pixel_table[fg * 256 + bg * 16 + n];
                for (unsigned k = 0; k < 4; ++k) {
                    // Bit 3 of the pattern is the leftmost of the four pixels. With fg 1, bg 0 and
                    // n 10 (binary 1010) the entry reads 1, 0, 1, 0.
                    e[k] = static_cast<std::uint8_t>(((n >> (3 - k)) & 1) != 0 ? fg : bg);
                }
            }
        }
    }
    // Maps a hires bit pair to its palette entry: 00 to both background, 01 to background then
    // foreground, 10 to foreground then background, 11 to both foreground.
    constexpr std::uint8_t hires_code[4] = {0, 4, 5, 3};
    for (unsigned p = 0; p < 256; ++p) {
        std::uint8_t mask = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned v = (p >> (6 - 2 * q)) & 3;
            pair_index_tables[512 * q + p] = hires_code[v];
            pair_index_tables[512 * q + 256 + p] = static_cast<std::uint8_t>(v);
            // Bit 1 of the pair value marks foreground. Pattern 0x1B has values 0, 1, 2, 3, so the
            // last two pairs are set and the mask is 0x0F.
            if ((v & 2) != 0) {
                mask = static_cast<std::uint8_t>(mask | (3u << (6 - 2 * q)));
            }
        }
        pair_index_tables[MASK_BASE + p] = static_cast<std::uint8_t>(p);
        pair_index_tables[MASK_BASE + 256 + p] = mask;
    }
}

}  // namespace

// Builds the lookup tables and registers the callbacks; it has to run before any line is drawn, as
// the tables hold only zeros until then. Modes 0 to 7 are numbered by their control bits, with MCM
// as 1, BMM as 2 and ECM as 4, and 8 stands for idle state.
void vicii_draw_init()
{
    build_tables();
    raster_mode_table *m = &vicii.raster.modes;
    raster_modes_define(m, 0, mode0_refresh, mode0_paint_cached, mode0_paint_line, paint_background, mode0_paint_fg);
    raster_modes_define(m, 1, mode1_refresh, mode1_paint_cached, mode1_paint_line, paint_background, mode1_paint_fg);
    raster_modes_define(m, 2, mode2_refresh, mode2_paint_cached, mode2_paint_line, paint_background, mode2_paint_fg);
    raster_modes_define(m, 3, mode3_refresh, mode3_paint_cached, mode3_paint_line, paint_background, mode3_paint_fg);
    raster_modes_define(m, 4, mode4_refresh, mode4_paint_cached, mode4_paint_line, paint_background, mode4_paint_fg);
    // Idle state has its own background callback, since it fills the whole segment with one colour
    // and neither looks at the scroll nor touches the pending extension.
    raster_modes_define(m, 8, idle_refresh, idle_paint_cached, idle_paint_line, idle_paint_background, idle_paint_fg);
    raster_modes_define(m, 5, mode5_refresh, mode5_paint_cached, mode5_paint_line, paint_background, mode5_paint_fg);
    raster_modes_define(m, 6, mode6_refresh, invalid_bitmap_paint_cached<0>, invalid_bitmap_paint_line<0>,
                        paint_background, invalid_bitmap_paint_fg<0>);
    raster_modes_define(m, 7, mode7_refresh, invalid_bitmap_paint_cached<1>, invalid_bitmap_paint_line<1>,
                        paint_background, invalid_bitmap_paint_fg<1>);
}

}  // namespace ktr
