// Raster line emulation and line cache: draws each raster line (from the chip's data or from what the line
// cache remembers), applies the changes queued for positions within the line, keeps the frame's dirty
// rectangle and copies it to the canvas after the frame's last displayed line.
#pragma once

#include "video/raster.h"

namespace ktr {

// The whole per-line step; the chip calls it once at the end of every raster line.
void raster_emulate_line(raster_state *raster);

// Sprite cache hooks (installed by raster_install_sprite_cache_hooks).
int raster_line_cache_refresh(raster_state *raster, int *first_pixel, int *last_pixel);
void raster_sprites_draw_cached(raster_state *raster, raster_line_cache_entry *entry);
int raster_sprite_cache_compare(raster_state *raster, raster_line_cache_entry *entry, int *first_pixel,
                                int *last_pixel);

// Line-cache entries.
void raster_line_cache_resize(std::vector<raster_line_cache_entry> &cache, unsigned count);
void raster_cache_entry_setup(raster_line_cache_entry *entry, const raster_sprite_status *status);
void raster_cache_entry_release(raster_line_cache_entry *entry, const raster_sprite_status *status);

// Line painters.
void raster_fill_scroll_gap(raster_state *raster);
void raster_paint_side_borders(raster_state *raster);

// The frame-end copy of the dirty rectangle to the window.
void raster_flush_dirty_area(raster_state *raster);
void raster_dirty_area_add(raster_dirty_area *area, unsigned row, unsigned first_column, unsigned last_column);

}  // namespace ktr
