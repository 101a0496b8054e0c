// VIC-II sprites: drawing the eight sprites into a raster line (whole line or pixel range) with expansion,
// multicolour, priority and collisions, the cut a sprite gets near its own data-fetch slot, the moment a
// new X position takes effect within a line, and collisions as their pixels come out (a look-ahead at the
// line for reads of $D01E/$D01F/$D019 within it and for the alarm at the first colliding pixel).
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "core/alarm.h"
#include "core/lib.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// For a data byte, both bits of every non-zero 2-bit pair.
std::uint8_t mc_pair_mask_table[256];

// Line starts still to clear the sprites' line state after a mid-line X-expansion or multicolour change
// (its changes land in the line they were made in or the next one).
int line_state_starts_left = 3;

// What a draw found: the hits of the whole range (the line cache keeps them), the hits of the pixels
// from the count-from columns on (they reach the latches), and the first such colliding column.
struct hits {
    std::uint8_t ss = 0;
    std::uint8_t sb = 0;
    std::uint8_t ss_late = 0;
    std::uint8_t sb_late = 0;
    int ss_from = VICII_WHOLE_LINE;
    int sb_from = VICII_WHOLE_LINE;
    int ss_first = INT_MAX;
    int sb_first = INT_MAX;
};

inline void note_sb(hits &h, int column, int b)
{
    h.sb = static_cast<std::uint8_t>(h.sb | b);
    if (column >= h.sb_from) {
        h.sb_late = static_cast<std::uint8_t>(h.sb_late | b);
        h.sb_first = std::min(h.sb_first, column);
    }
}

int floor_div2(int v)
{
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

int mod(int v, int m)
{
    const int r = v % m;
    return r < 0 ? r + m : r;
}

// The graphics mask bit under frame pixel x.
inline int mask_bit(const std::uint8_t *mask, int x)
{
    const int b = x - vicii.left_border_width - vicii.raster.sprite_scroll_x + 200;
    if (b < 0 || b >= 256 * 8) {
        return 0;
    }
    return (mask[b >> 3] >> (7 - (b & 7))) & 1;
}

inline std::uint8_t &occupancy(int x)
{
    return vicii.sprite_occupancy_line[x - vicii.left_border_width + 136];
}

// The byte at $3FFF of the bank as the chip read it in cycle `cycle` of the current line: the last store the
// histories hold before that cycle, else the memory byte.
std::uint8_t idle_fetch_byte(int cycle)
{
    const unsigned line = vicii.raster.current_line;
    const auto search = [&](const vicii_store_entry *h, int count, std::uint8_t *out) {
        for (int i = count - 1; i >= 0; --i) {
            const unsigned l = vicii_line_of(h[i].clk);
            const int c = static_cast<int>(vicii_cycle_of(h[i].clk));
            if (l <= line && c <= cycle) {
                *out = h[i].value;
                return true;
            }
        }
        return false;
    };
    std::uint8_t v = 0;
    if (search(vicii.store_history, vicii.store_history_count, &v) ||
        search(vicii.previous_store_history, vicii.previous_store_history_count, &v)) {
        return v;
    }
    return vicii.ram_base_phi1[vicii.bank_phi1 + 0x3FFF];
}

// The data word sprite n shows at frame pixel x in this line: false when it shows nothing there. Past the
// sprite's fetch slot a sprite that starts fetching shows what the fetch brings (idle: $FF, the byte at
// $3FFF, $FF).
inline bool sprite_word(raster_sprite_status &s, int n, int x, std::uint32_t *out)
{
    const int L = vicii.left_border_width;
    const int b = 1 << n;
    std::uint32_t word;
    if ((s.fetch_mask & b) != 0 && x < L + 332) {
        word = s.sprite_data()[n];
    } else if ((s.next_fetch_mask & b) == 0 || x < L + 332) {
        return false;
    } else {
        word = s.sprite_data()[n];
        if ((s.fetch_mask & b) == 0) {
            const int cycle = (2 * n + 57) % static_cast<int>(vicii.cycles_per_line);
            word = 0xFF00FFu | (static_cast<std::uint32_t>(idle_fetch_byte(cycle)) << 8);
        }
        if (x > L + 342 + 16 * n) {
            word = s.new_sprite_data()[n];
        }
    }
    *out = word & 0xFFFFFF;
    return true;
}

// The pixels of one sprite's data word, relative to its X position, before any cut.
struct sprite_pixels {
    std::uint32_t word;
    std::uint32_t pairs;
    bool multicolor;
    int scale;
    int width;
    int shift;
    int colors[4];

    // Pixel j: 0 transparent, else the colour value (hires 1, multicolour the pair value).
    int value_at(int j) const
    {
        const int i = j - shift;
        if (i < 0 || i >= width) {
            return 0;
        }
        const int bit = 23 - i / scale;
        if (!multicolor) {
            return static_cast<int>((word >> bit) & 1);
        }
        const int q = (i / scale) / 2;
        return static_cast<int>((pairs >> (22 - 2 * q)) & 3);
    }
    // Where the pair of pixel j begins.
    int pair_start(int j) const { return shift + (((j - shift) / scale) & ~1) * scale; }
    int color_of(int v) const { return colors[v]; }
};

// The multicolour phase: one data bit cleared, and pairs formed one data bit later. rs is the first drawn
// pixel relative to the sprite.
inline sprite_pixels sprite_pixels_of(std::uint32_t word, const raster_sprite_record &rec,
                                      const raster_sprite_status &s, int rs)
{
    sprite_pixels p;
    p.multicolor = rec.multicolor != 0;
    const bool expanded = rec.x_expanded != 0;
    p.scale = expanded ? 2 : 1;
    p.width = 24 * p.scale;
    if (p.multicolor && expanded && (rec.mc_phase & 1) != 0) {
        const int index = 22 + (rec.mc_phase >> 1) - floor_div2(rs);
        if (index >= 0 && index <= 23) {
            word &= ~(1u << index);
        }
    }
    p.word = word;
    p.shift = 0;
    p.pairs = word;
    if (p.multicolor && (rec.mc_phase & 2) != 0) {
        p.pairs = (word << 1) & 0xFFFFFF;
        p.shift = p.scale;
    }
    if (p.multicolor) {
        p.colors[0] = 0;
        p.colors[1] = s.mc_color_a;
        p.colors[2] = rec.color;
        p.colors[3] = s.mc_color_b;
    } else {
        p.colors[0] = p.colors[1] = p.colors[2] = p.colors[3] = rec.color;
    }
    return p;
}

// Puts one sprite's pixels into the line under the occupancy and priority rules and gathers its
// sprite-sprite hits.
struct sprite_plotter {
    std::uint8_t *line;
    const std::uint8_t *mask;
    int x;
    int b;
    bool behind_graphics;
    int ss_from;
    std::uint8_t hit = 0;
    std::uint8_t late_hit = 0;
    int late_first = INT_MAX;

    void plot(int j, int color, bool priority_test)
    {
        std::uint8_t &o = occupancy(x + j);
        if (o == 0 && (!priority_test || !behind_graphics || mask_bit(mask, x + j) == 0)) {
            line[x + j] = static_cast<std::uint8_t>(color);
        }
        if (o != 0) {
            hit = static_cast<std::uint8_t>(hit | o);
            if (x + j >= ss_from) {
                late_hit = static_cast<std::uint8_t>(late_hit | o);
                late_first = std::min(late_first, x + j);
            }
        }
        o = static_cast<std::uint8_t>(o | b);
    }
};

// Hires: the data up to the cut at k (when truncated), then seven pixels repeating the last one; the
// sprite-background hits as they are drawn.
inline void draw_hires(sprite_plotter &out, const sprite_pixels &p, int lo, int last, bool truncated, int k,
                       hits &h)
{
    for (int j = lo; j <= last; ++j) {
        const int v = truncated && j >= k ? p.value_at(k - 1) : p.value_at(j);
        if (v == 0) {
            continue;
        }
        if (mask_bit(out.mask, out.x + j) != 0) {
            note_sb(h, out.x + j, out.b);
        }
        out.plot(j, p.color_of(v), true);
    }
}

// Multicolour, whole.
inline void draw_multicolor(sprite_plotter &out, const sprite_pixels &p, int lo, int hi)
{
    for (int j = lo; j <= hi; ++j) {
        const int v = p.value_at(j);
        if (v != 0) {
            out.plot(j, p.color_of(v), true);
        }
    }
}

// Multicolour cut at k: the pairs that begin before the cut (a pair beginning just before it keeps only its
// upper bit), then a tail in the colour of the last pair kept.
inline void draw_multicolor_cut(sprite_plotter &out, const sprite_pixels &p, bool expanded, int lo, int re, int k)
{
    int t = 0;
    for (int j = std::max(p.shift, 0); j < p.shift + p.width; ++j) {
        const int start = p.pair_start(j);
        if (start >= k) {
            break;
        }
        int v = p.value_at(j);
        if (start == k - 1) {
            v &= 2;
        }
        t = v;
        if (j >= lo && j <= re && v != 0) {
            out.plot(j, p.color_of(v), true);
        }
    }
    int d;
    if (expanded) {
        constexpr int offsets[4] = {0, 1, 2, 1};
        d = offsets[k & 3];
    } else {
        d = (k & 1) != 0 ? 1 : 0;
    }
    if (t != 0) {
        for (int j = k + d; j < k + 7; ++j) {
            if (j >= lo && j <= re) {
                out.plot(j, p.color_of(t), false);
            }
        }
    }
    if (expanded && out.hit == out.b) {
        out.hit = 0;
        out.late_hit = 0;
    }
}

// Multicolour sprite-background hits over lo..hi, whatever the priority and the cut: up to the first one
// from the count-from column on.
inline void multicolor_background_hits(const sprite_pixels &p, const std::uint8_t *mask, int x, int b, int lo,
                                       int hi, hits &h)
{
    for (int j = lo; j <= hi; ++j) {
        if (p.value_at(j) != 0 && mask_bit(mask, x + j) != 0) {
            note_sb(h, x + j, b);
            if (x + j >= h.sb_from) {
                break;
            }
        }
    }
}

// One sprite at frame pixel x, clipped to xs..xe.
void draw_one(std::uint8_t *line, const std::uint8_t *mask, int xs, int xe, int n, int x, hits &h)
{
    raster_sprite_status &s = *vicii.raster.sprite_status;
    const raster_sprite_record &rec = s.sprites[n];
    std::uint32_t word;
    if (!sprite_word(s, n, x, &word)) {
        return;
    }
    const int rs = xs - x;
    const int re = xe - x;
    const bool expanded = rec.x_expanded != 0;
    const sprite_pixels p = sprite_pixels_of(word, rec, s, rs);

    // The cut near the sprite's fetch slot.
    const int L = vicii.left_border_width;
    const int W = vicii.pixels_per_line;
    const int pos = mod(rec.x, W);
    const int P = W < 512 ? L + 16 * n + 331 : L + 16 * n + 339;
    bool truncated = false;
    int k = 0;
    if (pos > P - (expanded ? 49 : 25) && pos < P + 12) {
        truncated = true;
        k = P - pos;
    }

    const int b = 1 << n;
    const int lo = std::max(rs, 0);
    const int hi_data = std::min(p.shift + p.width - 1, re);
    if (p.multicolor) {
        multicolor_background_hits(p, mask, x, b, lo, hi_data, h);
    }
    if (truncated && k <= 0) {
        return;
    }

    sprite_plotter out{line, mask, x, b, rec.behind_graphics != 0, h.ss_from};
    if (!p.multicolor) {
        draw_hires(out, p, lo, truncated ? std::min(k + 6, re) : hi_data, truncated, k, h);
    } else if (!truncated) {
        draw_multicolor(out, p, lo, hi_data);
    } else {
        draw_multicolor_cut(out, p, expanded, lo, re, k);
    }
    if (out.hit != 0) {
        h.ss = static_cast<std::uint8_t>(h.ss | out.hit | b);
    }
    if (out.late_hit != 0) {
        h.ss_late = static_cast<std::uint8_t>(h.ss_late | out.late_hit | b);
        h.ss_first = std::min(h.ss_first, out.late_first);
    }
}

// The sprites over first..last, lowest number first; every sprite's multicolour phase ends with the call.
void draw_sprites(std::uint8_t *line, const std::uint8_t *mask, int first, int last, hits &h)
{
    raster_sprite_status &s = *vicii.raster.sprite_status;
    const int L = vicii.left_border_width;
    const int W = vicii.pixels_per_line;
    // Never past the frame-buffer line, whatever the caller asks.
    first = std::max(first, L - 136);
    last = std::min(last, L + W - 137);
    for (int n = 0; n < VICII_NUM_SPRITES; ++n) {
        raster_sprite_record &rec = s.sprites[n];
        if (rec.x < W && first <= last) {
            const int bound = rec.x_expanded != 0 ? L + 23 : L - 1;
            const int x1 = rec.x + rec.x_shift;
            if (last - x1 >= 0 && first - x1 < bound) {
                draw_one(line, mask, first, last, n, x1, h);
            }
            const int x2 = x1 - W;
            if (last - x2 >= 0 && first - x2 < bound) {
                draw_one(line, mask, first, last, n, x2, h);
            }
        }
        rec.mc_phase = 0;
    }
}

// The hits the drawn line adds to the latches and keeps for its interrupts.
void take_hits(const hits &h)
{
    vicii.ss_collision_bits = static_cast<std::uint8_t>(vicii.ss_collision_bits | h.ss_late);
    vicii.sb_collision_bits = static_cast<std::uint8_t>(vicii.sb_collision_bits | h.sb_late);
    vicii.line_ss_hits = static_cast<std::uint8_t>(vicii.line_ss_hits | h.ss_late);
    vicii.line_sb_hits = static_cast<std::uint8_t>(vicii.line_sb_hits | h.sb_late);
}

bool sprites_on_line()
{
    const raster_sprite_status &s = *vicii.raster.sprite_status;
    return (s.fetch_mask | s.next_fetch_mask) != 0;
}

int line_first_column()
{
    return vicii.left_border_width - 136;
}

int line_last_column()
{
    return vicii.left_border_width + vicii.pixels_per_line - 137;
}

// The first column a read at clock t does not see yet.
int beam_column(CLOCK t)
{
    return vicii_x_of_cycle(static_cast<int>(vicii_cycle_of(t))) - VICII_COLLISION_PIXEL_OFFSET;
}

// The clock at which the pixel at column q of the current line is registered.
CLOCK registered_clock(int q)
{
    const int cycle = (q + VICII_COLLISION_PIXEL_OFFSET - vicii_x_of_cycle(0)) / 8 + 1;
    return vicii.line_start_clock + static_cast<CLOCK>(std::max(cycle, 0));
}

// How the raster will draw the sprites of the current line: into a line nobody sees (as they stand,
// then the changes), over a border line (after the changes) or over the graphics (change by change).
enum class line_kind { unseen, border, graphics };

line_kind current_line_kind()
{
    const raster_state &r = vicii.raster;
    if (r.geometry == nullptr) {
        return line_kind::unseen;
    }
    const canvas_geometry &g = *r.geometry;
    const unsigned line = r.current_line;
    const bool wraps = g.last_displayed_line >= g.screen_height;
    const bool displayed = (line >= g.first_displayed_line && line <= g.last_displayed_line) ||
                           (wraps && line <= g.last_displayed_line - g.screen_height);
    if (!displayed || line >= r.line_cache.size()) {
        return line_kind::unseen;
    }
    int vborder = r.vborder_on;
    if (line == r.inner_top && (r.display_blanked == 0 || r.blank_released != 0)) {
        vborder = 0;
    }
    if (line == r.inner_bottom) {
        vborder = 1;
    }
    const bool graphics = r.border_off != 0 || r.left_border_open != 0 || (r.blank_line == 0 && vborder == 0);
    return graphics ? line_kind::graphics : line_kind::border;
}

// The graphics mask the current line will have, painted by its mode into the look-ahead line.
void paint_probe_mask(std::uint8_t *out, std::uint8_t *scratch)
{
    raster_state &r = vicii.raster;
    std::memset(out, 0, sizeof r.gfx_mask);
    const unsigned m = static_cast<unsigned>(raster_effective_mode(&r));
    if (m >= r.modes.entries.size() || r.modes.entries[m].paint_line == nullptr) {
        return;
    }
    std::uint8_t saved_mask[sizeof r.gfx_mask];
    std::memcpy(saved_mask, r.gfx_mask, sizeof saved_mask);
    std::uint8_t *saved_start = r.line_start;
    const int saved_bg = r.bg_extend_pixels;
    const int saved_fg = r.fg_trim_pixels;
    r.line_start = scratch;
    r.modes.entries[m].paint_line(&r);
    std::memcpy(out, r.gfx_mask, sizeof r.gfx_mask);
    std::memcpy(r.gfx_mask, saved_mask, sizeof saved_mask);
    r.line_start = saved_start;
    r.bg_extend_pixels = saved_bg;
    r.fg_trim_pixels = saved_fg;
}

// The hits the current line's pixels first..last will have when the line is drawn, as far as the chip
// knows now: the line's queued sprite changes are applied on the way, and everything is put back.
hits probe(int first, int last, int ss_from, int sb_from)
{
    hits h;
    h.ss_from = ss_from;
    h.sb_from = sb_from;
    raster_state &r = vicii.raster;
    raster_sprite_status &s = *r.sprite_status;
    first = std::max(first, line_first_column());
    last = std::min(last, line_last_column());
    if (!sprites_on_line() || first > last || vicii.probe_line.empty()) {
        return h;
    }
    std::array<raster_sprite_record, VICII_NUM_SPRITES> saved{};
    std::copy(s.sprites.begin(), s.sprites.begin() + VICII_NUM_SPRITES, saved.begin());
    const int saved_mc_a = s.mc_color_a;
    const int saved_mc_b = s.mc_color_b;
    const int saved_unmasked = r.sprite_unmasked;
    const int saved_scroll = r.sprite_scroll_x;
    // Before its DMA check the line's data is the buffer still being fetched: the check swaps them.
    const bool swapped = vicii_now() < vicii.line_start_clock + static_cast<CLOCK>(vicii.sprite_check_cycle);
    if (swapped) {
        s.swap_sprite_data();
    }
    std::swap(vicii.sprite_occupancy_line, vicii.probe_occupancy);
    std::fill(vicii.sprite_occupancy_line.begin(), vicii.sprite_occupancy_line.end(), std::uint8_t{0});
    std::uint8_t *line = vicii.probe_line.data() + (136 - vicii.left_border_width);

    const raster_change_list &changes = r.changes.sprites;
    switch (current_line_kind()) {
    case line_kind::unseen:
        draw_sprites(line, r.zero_mask, first, last, h);
        break;
    case line_kind::border:
        for (unsigned i = 0; i < changes.count; ++i) {
            raster_change_apply(&r, changes.entries[i]);
        }
        draw_sprites(line, r.zero_mask, first, last, h);
        break;
    case line_kind::graphics: {
        std::uint8_t mask[sizeof r.gfx_mask];
        paint_probe_mask(mask, line);
        const auto segment = [&](int a, int b) {
            draw_sprites(line, r.sprite_unmasked >= 1 ? r.zero_mask : mask, std::max(a, first), std::min(b, last), h);
            r.sprite_unmasked = 0;
        };
        if (r.changes.have_on_this_line == 0) {
            draw_sprites(line, mask, first, last, h);
            break;
        }
        int xs = -static_cast<int>(r.geometry->extra_left);
        for (unsigned i = 0; i < changes.count && xs <= last; ++i) {
            const raster_change &ch = changes.entries[i];
            if (xs < ch.position) {
                segment(xs, ch.position - 1);
                xs = ch.position;
            }
            raster_change_apply(&r, ch);
        }
        if (xs <= last) {
            segment(xs, last);
        }
        break;
    }
    }

    std::swap(vicii.sprite_occupancy_line, vicii.probe_occupancy);
    if (swapped) {
        s.swap_sprite_data();
    }
    std::copy(saved.begin(), saved.end(), s.sprites.begin());
    s.mc_color_a = saved_mc_a;
    s.mc_color_b = saved_mc_b;
    r.sprite_unmasked = saved_unmasked;
    r.sprite_scroll_x = saved_scroll;
    return h;
}

// Whether a collision of the kind would set its flag now: the check is on, the latch is empty and the
// line has not raised it yet.
bool collision_wanted(bool ss)
{
    if (ss) {
        return vicii_settings.check_ss_collisions != 0 && vicii.ss_collision_bits == 0 && vicii.ss_raised == 0;
    }
    return vicii_settings.check_sb_collisions != 0 && vicii.sb_collision_bits == 0 && vicii.sb_raised == 0;
}

// Whether its interrupt needs the collision alarm: wanted and enabled. A masked flag is only looked at
// when $D019 is read.
bool collision_timed(bool ss)
{
    return collision_wanted(ss) && (vicii.regs[VICII_IRQ_MASK] & (ss ? VICII_IRQ_SS_COLL : VICII_IRQ_SB_COLL)) != 0;
}

// Raises each collision interrupt whose first pixel of the line has come out by now.
void raise_due_collisions()
{
    const bool want_ss = collision_wanted(true) && (vicii.irq_flags & VICII_IRQ_SS_COLL) == 0;
    const bool want_sb = collision_wanted(false) && (vicii.irq_flags & VICII_IRQ_SB_COLL) == 0;
    if ((!want_ss && !want_sb) || !sprites_on_line()) {
        return;
    }
    const int p = beam_column(vicii_now());
    const hits h = probe(std::min(vicii.ss_count_from, vicii.sb_count_from), p - 1, vicii.ss_count_from,
                         vicii.sb_count_from);
    if (want_ss && h.ss_late != 0) {
        vicii.ss_raised = 1;
        vicii_irq_ss_collision_set();
    }
    if (want_sb && h.sb_late != 0) {
        vicii.sb_raised = 1;
        vicii_irq_sb_collision_set();
    }
}

}  // namespace

void vicii_sprites_init()
{
    for (unsigned v = 0; v < 256; ++v) {
        std::uint8_t m = 0;
        for (unsigned q = 0; q < 4; ++q) {
            if (((v >> (2 * q)) & 3) != 0) {
                m = static_cast<std::uint8_t>(m | (3u << (2 * q)));
            }
        }
        mc_pair_mask_table[v] = m;
    }
    raster_sprite_status *s = raster_sprites_of(&vicii.raster);
    raster_sprites_set_draw(s, vicii_sprites_draw_line);
    raster_sprites_set_cache_replay(s, vicii_sprites_replay_collisions);
    raster_sprites_set_partial_draw(s, vicii_sprites_draw_range);
    raster_sprites_set_unseen_skip(s, vicii_sprites_skip_unseen_line);
}

void vicii_sprite_line_state_changed()
{
    line_state_starts_left = 3;
}

void vicii_sprites_line_reset()
{
    raster_sprite_status &s = *vicii.raster.sprite_status;
    if (line_state_starts_left > 0) {
        --line_state_starts_left;
        for (raster_sprite_record &rec : s.sprites) {
            rec.x_shift = 0;
            rec.x_shift_pending = 0;
            rec.mc_phase = 0;
        }
    }
    s.sprite_sprite_hits = 0;
    s.sprite_background_hits = 0;
    vicii.line_ss_hits = 0;
    vicii.line_sb_hits = 0;
}

void vicii_sprites_draw_line(raster_state *raster, std::uint8_t *line, const std::uint8_t *mask)
{
    const int L = vicii.left_border_width;
    vicii_sprites_draw_range(raster, line, mask, L - 136, L + 8 * static_cast<int>(vicii.cycles_per_line) - 137);
}

void vicii_sprites_draw_range(raster_state *raster, std::uint8_t *line, const std::uint8_t *mask, int first,
                              int last)
{
    raster_sprite_status &s = *raster->sprite_status;
    if ((s.fetch_mask | s.next_fetch_mask) == 0) {
        return;
    }
    hits h;
    h.ss_from = vicii.ss_count_from;
    h.sb_from = vicii.sb_count_from;
    draw_sprites(line, mask, first, last, h);
    s.sprite_sprite_hits = static_cast<std::uint8_t>(s.sprite_sprite_hits | h.ss);
    s.sprite_background_hits = static_cast<std::uint8_t>(s.sprite_background_hits | h.sb);
    take_hits(h);
}

// Every sprite that may be drawn on the line has both its collision bits set already: drawing it could
// set no bit and raise no interrupt. The draw's only other trace, the multicolour phase, is cleared as it
// would clear it.
bool vicii_sprites_skip_unseen_line(raster_state *raster)
{
    raster_sprite_status &s = *raster->sprite_status;
    const unsigned may_draw = s.fetch_mask | s.next_fetch_mask;
    if ((vicii.ss_collision_bits & may_draw) != may_draw || (vicii.sb_collision_bits & may_draw) != may_draw) {
        return false;
    }
    for (raster_sprite_record &rec : s.sprites) {
        rec.mc_phase = 0;
    }
    return true;
}

void vicii_sprites_replay_collisions(raster_state *raster, const raster_line_cache_entry *entry)
{
    if (vicii.ss_count_from == VICII_WHOLE_LINE && vicii.sb_count_from == VICII_WHOLE_LINE) {
        hits h;
        h.ss_late = entry->sprite_sprite_hits;
        h.sb_late = entry->sprite_background_hits;
        take_hits(h);
        return;
    }
    // A read in the line took the hits left of the beam: the entry's are found again pixel by pixel,
    // against the entry's own mask, in the look-ahead line (the frame already shows the sprites).
    raster_sprite_status &s = *raster->sprite_status;
    if ((s.fetch_mask | s.next_fetch_mask) == 0 || vicii.probe_line.empty()) {
        return;
    }
    hits h;
    h.ss_from = vicii.ss_count_from;
    h.sb_from = vicii.sb_count_from;
    std::swap(vicii.sprite_occupancy_line, vicii.probe_occupancy);
    std::fill(vicii.sprite_occupancy_line.begin(), vicii.sprite_occupancy_line.end(), std::uint8_t{0});
    draw_sprites(vicii.probe_line.data() + (136 - vicii.left_border_width),
                 entry->has_mask ? entry->mask : raster->zero_mask, line_first_column(), line_last_column(), h);
    std::swap(vicii.sprite_occupancy_line, vicii.probe_occupancy);
    take_hits(h);
}

std::uint8_t vicii_sprite_collision_read(int reg)
{
    const bool ss = reg == VICII_SS_COLLISION;
    int &from = ss ? vicii.ss_count_from : vicii.sb_count_from;
    std::uint8_t &latch = ss ? vicii.ss_collision_bits : vicii.sb_collision_bits;
    const bool check = (ss ? vicii_settings.check_ss_collisions : vicii_settings.check_sb_collisions) != 0;
    const int p = beam_column(vicii_now());
    std::uint8_t bits = latch;
    if (check && sprites_on_line()) {
        // The pixels of this line that have come out since the line began or the last read.
        const hits h = probe(from, p - 1, from, from);
        bits = static_cast<std::uint8_t>(bits | (ss ? h.ss_late : h.sb_late));
    }
    if (ss) {
        vicii_irq_ss_collision_clear();
        vicii.ss_raised = 0;
    } else {
        vicii_irq_sb_collision_clear();
        vicii.sb_raised = 0;
    }
    std::uint8_t result = 0;
    if (check) {
        vicii.regs[reg] = bits;
        result = bits;
    }
    latch = 0;
    from = std::max(from, p);
    vicii_sprite_collisions_arm();
    return result;
}

void vicii_sprite_collisions_arm()
{
    if (vicii.collision_alarm == nullptr) {
        return;
    }
    const bool want_ss = collision_timed(true);
    const bool want_sb = collision_timed(false);
    CLOCK t = VICII_NO_CLOCK;
    if ((want_ss || want_sb) && sprites_on_line()) {
        const int p = beam_column(vicii_now());
        const int ss_from = std::max(vicii.ss_count_from, p);
        const int sb_from = std::max(vicii.sb_count_from, p);
        const hits h = probe(want_ss && want_sb ? std::min(ss_from, sb_from) : (want_ss ? ss_from : sb_from),
                             line_last_column(), ss_from, sb_from);
        const int q = std::min(want_ss ? h.ss_first : INT_MAX, want_sb ? h.sb_first : INT_MAX);
        if (q != INT_MAX) {
            t = std::max(registered_clock(q), vicii_now() + 1);
        }
    }
    // A first pixel at the line's very end is raised by the line's drawing, in the same cycle.
    if (t == VICII_NO_CLOCK || t >= vicii.draw_clock) {
        if (vicii.collision_clock != VICII_NO_CLOCK) {
            alarm_cancel(vicii.collision_alarm);
            vicii.collision_clock = VICII_NO_CLOCK;
        }
        return;
    }
    vicii.collision_clock = t;
    alarm_set(vicii.collision_alarm, t);
}

void vicii_sprite_collision_alarm(CLOCK offset, void *)
{
    alarm_cancel(vicii.collision_alarm);
    vicii.collision_clock = VICII_NO_CLOCK;
    // Served at the alarm's own clock.
    const CLOCK outer_back = vicii.catch_up_back;
    vicii.catch_up_back += std::min(offset, vicii_now());
    vicii_run_due_events(0);
    raise_due_collisions();
    vicii_sprite_collisions_arm();
    vicii.catch_up_back = outer_back;
}

void vicii_sprite_collisions_catch_up()
{
    if (vicii.collision_clock != VICII_NO_CLOCK && vicii.collision_clock <= vicii_now()) {
        vicii_sprite_collision_alarm(vicii_now() - vicii.collision_clock, nullptr);
    }
    // A masked kind has no alarm: its flag is found now.
    raise_due_collisions();
}

void vicii_sprite_collisions_line_done()
{
    vicii.ss_count_from = VICII_WHOLE_LINE;
    vicii.sb_count_from = VICII_WHOLE_LINE;
    vicii.ss_raised = 0;
    vicii.sb_raised = 0;
    vicii_sprite_collisions_arm();
}

void vicii_sprite_x_update(int n, int x, int beam)
{
    raster_state &r = vicii.raster;
    raster_sprite_record &rec = r.sprite_status->sprites[n];
    const int W = vicii.pixels_per_line;
    const int L = vicii.left_border_width;
    if (W > 512 && x > 391) {
        x += W - 512;
    }
    int nx = x + L - 24;
    const int B = L + 16 * n;
    const int ox = rec.x;
    const auto wrap = [W](int v) { return static_cast<int>(static_cast<std::uint32_t>(v) % static_cast<std::uint32_t>(W)); };
    const int r_new = wrap(nx - B - 342 + W);
    const int r_beam = wrap(beam - B - 334 + 2 * W);
    const int r_old = ox == W ? W : wrap(ox - B - 342 + 2 * W);
    if (nx >= W - 136 + L) {
        nx = nx < W + L - 24 ? nx - W : W;
    }
    const int latch = B + 342;
    const auto queue = [&](int p) { vicii_change_sprite(p, raster_target(raster_field::sprite_x, static_cast<unsigned>(n)), nx); };

    if (r_new < r_old) {
        if (r_new < r_beam && r_beam <= r_old) {
            rec.x = W;
        } else if (r_new < r_beam && r_beam > r_old && (nx <= beam + 8 || ox <= beam + 8)) {
            queue(latch);
        } else {
            rec.x = nx;
        }
    } else if (r_beam <= r_old) {
        rec.x = nx;
    } else if (r_beam < r_new) {
        // The sprite stays where it was for the rest of the line.
    } else if (beam + 8 < ox && beam + 8 < nx) {
        rec.x = nx;
    } else {
        queue(latch);
    }
    queue(latch);
}

void vicii_sprite_line_clear()
{
    std::fill(vicii.sprite_occupancy_line.begin(), vicii.sprite_occupancy_line.end(), std::uint8_t{0});
}

void vicii_sprite_line_resize()
{
    const auto w = static_cast<size_t>(vicii.pixels_per_line);
    if (vicii.sprite_occupancy_line.size() != w) {
        vicii.sprite_occupancy_line.assign(w, 0);
    }
    if (vicii.probe_occupancy.size() != w) {
        vicii.probe_occupancy.assign(w, 0);
        // Room for what a mode paints right of the line's pixels (a wide text mode's extra columns).
        vicii.probe_line.assign(w + 512, 0);
    }
}

void vicii_sprite_line_release()
{
    for (std::vector<std::uint8_t> *v : {&vicii.sprite_occupancy_line, &vicii.probe_occupancy, &vicii.probe_line}) {
        v->clear();
        v->shrink_to_fit();
    }
}

}  // namespace ktr
