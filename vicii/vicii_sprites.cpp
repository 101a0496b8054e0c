// VIC-II sprites: drawing the eight sprites into a raster line (whole line or pixel range) with expansion,
// multicolour, priority and collisions, the cut a sprite gets near its own data-fetch slot, and the moment a
// new X position takes effect within a line.
#include <algorithm>
#include <cstring>

#include "core/lib.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// For a data byte, both bits of every non-zero 2-bit pair.
std::uint8_t mc_pair_mask_table[256];

// Line starts still to clear the sprites' line state after a mid-line X-expansion or multicolour change
// (its changes land in the line they were made in or the next one).
int line_state_starts_left = 3;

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

// One sprite at frame pixel x, clipped to xs..xe.
void draw_one(std::uint8_t *line, const std::uint8_t *mask, int xs, int xe, int n, int x)
{
    raster_sprite_status &s = *vicii.raster.sprite_status;
    const raster_sprite_record &rec = s.sprites[n];
    const int L = vicii.left_border_width;
    const int W = vicii.pixels_per_line;
    const int b = 1 << n;
    const int rs = xs - x;
    const int re = xe - x;

    // 1. The data word.
    std::uint32_t word;
    if ((s.fetch_mask & b) != 0 && x < L + 332) {
        word = s.sprite_data()[n];
    } else if ((s.next_fetch_mask & b) == 0 || x < L + 332) {
        return;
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
    word &= 0xFFFFFF;

    const bool expanded = rec.x_expanded != 0;
    const bool multicolor = rec.multicolor != 0;
    const int scale = expanded ? 2 : 1;
    const int width = 24 * scale;

    // Multicolour phase: one data bit cleared, and pairs formed one data bit later.
    if (multicolor && expanded && (rec.mc_phase & 1) != 0) {
        const int index = 22 + (rec.mc_phase >> 1) - floor_div2(rs);
        if (index >= 0 && index <= 23) {
            word &= ~(1u << index);
        }
    }
    int shift = 0;
    std::uint32_t pairs = word;
    if (multicolor && (rec.mc_phase & 2) != 0) {
        pairs = (word << 1) & 0xFFFFFF;
        shift = scale;
    }

    // Pixel j (relative to x) of the untruncated sprite: 0 transparent, else the colour value (hires 1,
    // multicolour the pair value), and where its pair begins.
    const auto value_at = [&](int j) -> int {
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
    };
    const auto pair_start = [&](int j) { return shift + (((j - shift) / scale) & ~1) * scale; };
    const int colors[4] = {0, multicolor ? s.mc_color_a : rec.color, rec.color, s.mc_color_b};
    const auto color_of = [&](int v) { return multicolor ? colors[v] : rec.color; };

    // 3. The cut near the sprite's fetch slot.
    const int pos = mod(rec.x, W);
    const int P = W < 512 ? L + 16 * n + 331 : L + 16 * n + 339;
    bool truncated = false;
    int k = 0;
    if (pos > P - (expanded ? 49 : 25) && pos < P + 12) {
        truncated = true;
        k = P - pos;
    }

    const int lo = std::max(rs, 0);
    const int hi_data = std::min(shift + width - 1, re);

    // 5. Sprite-background collision, whatever the priority.
    if (multicolor) {
        for (int j = lo; j <= hi_data; ++j) {
            if (value_at(j) != 0 && mask_bit(mask, x + j) != 0) {
                s.sprite_background_hits = static_cast<std::uint8_t>(s.sprite_background_hits | b);
                break;
            }
        }
    }
    if (truncated && k <= 0) {
        return;
    }

    std::uint8_t hit = 0;
    const auto plot = [&](int j, int color, bool priority_test) {
        std::uint8_t &o = occupancy(x + j);
        if (o == 0 && (!priority_test || rec.behind_graphics == 0 || mask_bit(mask, x + j) == 0)) {
            line[x + j] = static_cast<std::uint8_t>(color);
        }
        hit = static_cast<std::uint8_t>(hit | o);
        o = static_cast<std::uint8_t>(o | b);
    };

    if (!multicolor) {
        // Hires: the data up to the cut, then seven pixels repeating the last one.
        const int last = truncated ? std::min(k + 6, re) : hi_data;
        for (int j = lo; j <= last; ++j) {
            const int v = truncated && j >= k ? value_at(k - 1) : value_at(j);
            if (v == 0) {
                continue;
            }
            if (mask_bit(mask, x + j) != 0) {
                s.sprite_background_hits = static_cast<std::uint8_t>(s.sprite_background_hits | b);
            }
            plot(j, rec.color, true);
        }
    } else if (!truncated) {
        for (int j = lo; j <= hi_data; ++j) {
            const int v = value_at(j);
            if (v != 0) {
                plot(j, color_of(v), true);
            }
        }
    } else {
        // Multicolour: the pairs that begin before the cut (a pair beginning just before it keeps only its
        // upper bit), then a tail in the colour of the last pair kept.
        int t = 0;
        for (int j = std::max(shift, 0); j < shift + width; ++j) {
            const int start = pair_start(j);
            if (start >= k) {
                break;
            }
            int v = value_at(j);
            if (start == k - 1) {
                v &= 2;
            }
            t = v;
            if (j >= lo && j <= re && v != 0) {
                plot(j, color_of(v), true);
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
                    plot(j, color_of(t), false);
                }
            }
        }
        if (expanded && hit == b) {
            hit = 0;
        }
    }
    if (hit != 0) {
        s.sprite_sprite_hits = static_cast<std::uint8_t>(s.sprite_sprite_hits | hit | b);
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
    const int L = vicii.left_border_width;
    const int W = vicii.pixels_per_line;
    // Never past the frame-buffer line, whatever the caller asks.
    first = std::max(first, L - 136);
    last = std::min(last, L + W - 137);
    for (int n = 0; n < VICII_NUM_SPRITES; ++n) {
        raster_sprite_record &rec = s.sprites[n];
        if (rec.x < W) {
            const int bound = rec.x_expanded != 0 ? L + 23 : L - 1;
            const int x1 = rec.x + rec.x_shift;
            if (last - x1 >= 0 && first - x1 < bound) {
                draw_one(line, mask, first, last, n, x1);
            }
            const int x2 = x1 - W;
            if (last - x2 >= 0 && first - x2 < bound) {
                draw_one(line, mask, first, last, n, x2);
            }
        }
        rec.mc_phase = 0;
    }
    vicii.ss_collision_bits = static_cast<std::uint8_t>(vicii.ss_collision_bits | s.sprite_sprite_hits);
    vicii.sb_collision_bits = static_cast<std::uint8_t>(vicii.sb_collision_bits | s.sprite_background_hits);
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

void vicii_sprites_replay_collisions(raster_state *, const raster_line_cache_entry *entry)
{
    vicii.ss_collision_bits = static_cast<std::uint8_t>(vicii.ss_collision_bits | entry->sprite_sprite_hits);
    vicii.sb_collision_bits = static_cast<std::uint8_t>(vicii.sb_collision_bits | entry->sprite_background_hits);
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
    if (vicii.sprite_occupancy_line.size() != static_cast<size_t>(vicii.pixels_per_line)) {
        vicii.sprite_occupancy_line.assign(static_cast<size_t>(vicii.pixels_per_line), 0);
    }
}

void vicii_sprite_line_release()
{
    vicii.sprite_occupancy_line.clear();
    vicii.sprite_occupancy_line.shrink_to_fit();
}

}  // namespace ktr
