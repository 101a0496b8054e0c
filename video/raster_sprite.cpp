// Raster sprite status.
#include "video/raster_sprite.h"

#include <algorithm>

#include "video/raster.h"

namespace ktr {

// Sets up, resets and frees the raster engine's sprite state, and installs the chip callbacks it
// draws through. Creating replaces a status the owner already had, so callbacks start out null and
// collision bytes zero, and the setters have to run again afterwards. The state clear can be
// repeated on a live status, because it leaves the sprite count, the buffer sizes and the
// callbacks as they are.
void raster_sprites_create_status(raster_state *owner, unsigned count)
{
    raster_sprite_status *status = &owner->sprite_status.emplace();
    status->count = count;
    status->clear_cache_record = raster_sprite_cache_record_clear;
    // With a count of zero the three vectors stay empty, so sprite_data() and new_sprite_data()
    // return null.
    if (count != 0) {
        status->sprites.assign(count, raster_sprite_record{});
        status->data_a.assign(count, 0);
        status->data_b.assign(count, 0);
    }
    raster_sprites_clear_state(status);
}

void raster_sprites_clear_state(raster_sprite_status *status)
{
    status->enabled_mask = 0;
    status->fetch_mask = 0;
    status->next_fetch_mask = 0;
    status->mc_color_a = 0;
    status->mc_color_b = 0;
    std::fill(status->data_a.begin(), status->data_a.end(), 0u);
    std::fill(status->data_b.begin(), status->data_b.end(), 0u);
    // Both buffers are zero by now, so this just fixes the starting roles: data_a is drawn and
    // data_b takes the next fetch.
    status->drawn_from_b = 0;
    for (raster_sprite_record &r : status->sprites) {
        raster_sprite_record_reset(&r);
    }
}

void raster_sprite_record_reset(raster_sprite_record *record)
{
    // x_shift, x_shift_pending and mc_phase are line state, cleared at every line start.
    record->x = 8;
    record->y = 0;
    record->x_expanded = 0;
    record->y_expanded = 0;
    record->multicolor = 0;
    record->behind_graphics = 0;
    record->color = 0;
    record->sprite_data_pos = 0;
    record->sprite_data_step = 0;
    record->y_expand_phase = 0;
    record->dma = 0;
}

void raster_sprites_set_draw(raster_sprite_status *status, raster_sprite_draw_line_fn callback)
{
    status->draw_line = callback;
}

void raster_sprites_set_cache_replay(raster_sprite_status *status, raster_sprite_replay_fn callback)
{
    status->replay_collisions = callback;
}

void raster_sprites_set_partial_draw(raster_sprite_status *status, raster_sprite_draw_range_fn callback)
{
    status->draw_range = callback;
}

void raster_sprites_set_unseen_skip(raster_sprite_status *status, raster_sprite_skip_fn callback)
{
    status->skip_unseen_line = callback;
}

void raster_sprites_release_status(raster_state *owner)
{
    owner->sprite_status.reset();
}

void raster_sprite_cache_record_clear(raster_sprite_cache_record *record)
{
    *record = raster_sprite_cache_record{};
}

std::unique_ptr<raster_sprite_cache_record> raster_sprite_cache_record_create()
{
    auto record = std::make_unique<raster_sprite_cache_record>();
    raster_sprite_cache_record_clear(record.get());
    return record;
}

}  // namespace ktr
