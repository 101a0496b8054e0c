// Raster sprite status: the raster engine's view of a chip's hardware sprites (position, expansion, colours,
// priority, fetch state), the per-line collision bytes, the two sprite data buffers and the chip's sprite
// drawing callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ktr {

struct raster_state;
struct raster_line_cache_entry;

// One sprite as a line-cache entry remembers it.
struct raster_sprite_cache_record {
    int mc_color_1;
    int mc_color_2;
    int color;
    int data;  // the 24 pattern bits
    int x_expanded;
    int x;
    int visible;
    int behind_graphics;
    int multicolor;
};

struct raster_sprite_record {
    int x;  // pixel column relative to the line start; the line's pixel count means "off for this line"
    int y;
    int x_expanded;
    int y_expanded;
    int x_shift;          // added to x when drawing; cleared at every line start
    int x_shift_pending;  // offset accumulated by X-expansion changes on this line
    int multicolor;
    int mc_phase;  // multicolour pairing phase of the next drawn segment
    int behind_graphics;
    int color;
    int sprite_data_pos;   // offset of the next 3 data bytes in the sprite's 64-byte block
    int sprite_data_step;  // added to sprite_data_pos at the next DMA step
    int y_expand_phase;
    int dma;
};

// Chip callbacks. `line` points at the line's first pixel after the extra left columns; masks are 256 bytes.
using raster_sprite_draw_line_fn = void (*)(raster_state *raster, uint8_t *line, const uint8_t *mask);
using raster_sprite_replay_fn = void (*)(raster_state *raster, const raster_line_cache_entry *entry);
using raster_sprite_draw_range_fn = void (*)(raster_state *raster, uint8_t *line, const uint8_t *mask, int first,
                                             int last);
using raster_sprite_cache_clear_fn = void (*)(raster_sprite_cache_record *record);
// For a line nobody sees: true when drawing its sprites could change no collision register, after doing
// what a draw leaves behind besides pixels; false when the line must be drawn.
using raster_sprite_skip_fn = bool (*)(raster_state *raster);

struct raster_sprite_status {
    unsigned count = 0;
    std::vector<raster_sprite_record> sprites;
    raster_sprite_draw_line_fn draw_line = nullptr;
    raster_sprite_replay_fn replay_collisions = nullptr;
    raster_sprite_draw_range_fn draw_range = nullptr;
    raster_sprite_skip_fn skip_unseen_line = nullptr;
    uint8_t enabled_mask = 0;
    uint8_t fetch_mask = 0;       // sprites with DMA on the current line (their data is drawn on it)
    uint8_t next_fetch_mask = 0;  // sprites with DMA from the line's DMA check on; becomes fetch_mask
    int mc_color_a = 0;
    int mc_color_b = 0;
    uint8_t sprite_sprite_hits = 0;
    uint8_t sprite_background_hits = 0;
    std::vector<uint32_t> data_a;
    std::vector<uint32_t> data_b;
    int drawn_from_b = 0;  // which of the two holds the data drawn on the current line
    raster_sprite_cache_clear_fn clear_cache_record = nullptr;

    // The data drawn on the current line, and the data fetched on it for the next one; null without
    // sprites. A choice between the two buffers rather than pointers, so that a copy uses its own.
    uint32_t *sprite_data() { return buffer(drawn_from_b != 0); }
    uint32_t *new_sprite_data() { return buffer(drawn_from_b == 0); }
    void swap_sprite_data() { drawn_from_b ^= 1; }

private:
    uint32_t *buffer(bool b)
    {
        std::vector<uint32_t> &v = b ? data_b : data_a;
        return v.empty() ? nullptr : v.data();
    }
};

// Creates the status of `count` sprites and stores it in the owner's sprite_status.
void raster_sprites_create_status(raster_state *owner, unsigned count);
// Clears everything but the collision bytes.
void raster_sprites_clear_state(raster_sprite_status *status);
void raster_sprite_record_reset(raster_sprite_record *record);
void raster_sprites_set_draw(raster_sprite_status *status, raster_sprite_draw_line_fn callback);
void raster_sprites_set_cache_replay(raster_sprite_status *status, raster_sprite_replay_fn callback);
void raster_sprites_set_partial_draw(raster_sprite_status *status, raster_sprite_draw_range_fn callback);
void raster_sprites_set_unseen_skip(raster_sprite_status *status, raster_sprite_skip_fn callback);
// Frees the owner's sprite status (the owner then has none).
void raster_sprites_release_status(raster_state *owner);
void raster_sprite_cache_record_clear(raster_sprite_cache_record *record);
std::unique_ptr<raster_sprite_cache_record> raster_sprite_cache_record_create();

}  // namespace ktr
