// Raster line emulation and line cache.
#include "video/raster_line.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "video/ddvideo.h"
#include "video/video_settings.h"

namespace ktr {

namespace {

// Paints pixels xs..xe of the current line, kept inside the frame-buffer line.
void paint_span(raster_state *raster, int xs, int xe, int color)
{
    const canvas_geometry &g = *raster->geometry;
    // line_start points at pixel 0, with extra_left pixels before it and extra_right pixels after
    // the visible width, so negative columns are legal down to -extra_left. With a width of 384
    // and extra_right 8 the last column is 391.
    xs = std::max(xs, -static_cast<int>(g.extra_left));
    xe = std::min(xe, static_cast<int>(g.screen_width + g.extra_right) - 1);
    // An empty span is a normal case, not an error: callers pass ranges such as 0..inner_left - 1,
    // which is 0..-1 when inner_left is 0.
    if (xe >= xs) {
        std::memset(raster->line_start + xs, color, static_cast<size_t>(xe - xs + 1));
    }
}

// Runs the queued changes in list order without painting anything between them, then empties the
// list. It serves where the position within the line no longer matters, because nothing visible
// depends on it or the line is already drawn.
void apply_all(raster_state *raster, raster_change_list &list)
{
    for (unsigned i = 0; i < list.count; ++i) {
        raster_change_apply(raster, list.entries[i]);
    }
    list.count = 0;
}

// Frame-buffer row of the current line (as raster_select_line chose it).
unsigned line_row(const raster_state *raster)
{
    const canvas_geometry &g = *raster->geometry;
    unsigned row = raster->current_line;
    if (row < g.first_displayed_line && g.last_displayed_line >= g.screen_height) {
        row += g.screen_height;
    }
    return row;
}

// Returns null when the effective mode has no entry in the table, so callers test the result and
// then leave the graphics unpainted.
const raster_mode_entry *current_mode(const raster_state *raster)
{
    // The cast turns a negative mode into a very large number, so the single comparison below
    // rejects values on both sides of the table.
    const unsigned m = static_cast<unsigned>(raster_effective_mode(raster));
    return m < raster->modes.entries.size() ? &raster->modes.entries[m] : nullptr;
}

// The row is a frame-buffer row from line_row, not a raster line number; the two differ for lines
// that wrap past the frame's end.
void add_whole_line(raster_state *raster, unsigned row)
{
    raster_dirty_area_add(&raster->dirty_area, row, 0, raster->geometry->screen_width - 1);
}

// Whether a sprite is drawn on the line (and so may collide): the chip draws the sprites with DMA on the
// line or from the line's DMA check on.
bool sprites_on_line(const raster_state *raster)
{
    const std::optional<raster_sprite_status> &s = raster->sprite_status;
    // next_fetch_mask counts too, because raster_emulate_line makes it the fetch_mask of the
    // following line.
    return s && (s->fetch_mask | s->next_fetch_mask) != 0;
}

// The sprites of a line nobody sees can add nothing to the collision registers (the chip says so).
bool sprite_collisions_settled(raster_state *raster)
{
    raster_sprite_status *s = raster_sprites_of(raster);
    // A chip that installs no skip_unseen_line hook gets false here, which makes the caller draw
    // the sprites rather than assume there are no collisions.
    return s != nullptr && s->skip_unseen_line != nullptr && s->skip_unseen_line(raster);
}

// Runs the sprite drawing for its collision results while the pixels go to scratch_line, so the
// frame buffer stays as it is. The pointer is moved on by extra_left so that negative sprite
// columns still fall inside the scratch buffer.
void draw_sprites_unseen(raster_state *raster)
{
    const raster_sprite_status *s = raster_sprites_of(raster);
    if (s != nullptr && s->draw_line != nullptr) {
        s->draw_line(raster, raster->scratch_line.data() + raster->geometry->extra_left, raster->zero_mask);
    }
}

// Draws the sprite pixels of one stretch between two changes. sprite_unmasked swaps the graphics
// mask for zero_mask during that stretch.
void draw_sprite_range(raster_state *raster, int xs, int xe)
{
    const raster_sprite_status *s = raster_sprites_of(raster);
    if (s != nullptr && s->draw_range != nullptr) {
        s->draw_range(raster, raster->line_start, raster->sprite_unmasked >= 1 ? raster->zero_mask : raster->gfx_mask,
                      xs, xe);
    }
    // The request holds for one range: it is cleared even when there is no draw_range hook, so it
    // can't leak into the next stretch or line.
    raster->sprite_unmasked = 0;
}

// Gives the column just after the sprite: x 100 yields 124, or 148 when expanded. compare_sprites
// uses it as an inclusive end, so its range takes in that one extra column.
int sprite_span_end(int x, int x_expanded)
{
    return x + (x_expanded != 0 ? 48 : 24);
}

// Compares the sprites of the line with the entry's records and brings the records up to date; returns
// non-zero when any sprite differed, with the pixel range that needs redrawing.
int compare_sprites(raster_state *raster, raster_line_cache_entry *entry, int *first_pixel, int *last_pixel)
{
    const int width = static_cast<int>(raster->geometry->screen_width);
    // Start at width and end at 0 form an empty range that the min and max steps below can grow.
    // Callers must test for end below start before using it.
    int start = width;
    int end = 0;
    int changed_any = 0;
    raster_sprite_status *status = raster_sprites_of(raster);
    // With no sprite status the mask and count are reset, so the entry doesn't claim sprites from
    // an earlier state.
    if (status == nullptr) {
        entry->sprite_mask = 0;
        entry->sprite_count = 0;
        *first_pixel = start;
        *last_pixel = end;
        return 0;
    }
    // A record is visible exactly when its bit was in the entry's mask: a line with no sprite now and
    // none cached has nothing to compare.
    const int cached_mask = entry->sprite_mask;
    entry->sprite_count = static_cast<int>(status->count);
    if ((status->fetch_mask | cached_mask) == 0) {
        *first_pixel = start;
        *last_pixel = std::min(end, width - 1);
        return 0;
    }
    // The mask is rebuilt bit by bit in the loop, which is why the old value was saved in
    // cached_mask first.
    entry->sprite_mask = 0;
    // The loop handles at most eight sprites even if the status reports more; bit n of the masks
    // belongs to sprite n.
    const unsigned n_sprites = std::min(status->count, 8u);
    for (unsigned n = 0; n < n_sprites; ++n) {
        const int bit = 1 << n;
        const raster_sprite_record &sprite = status->sprites[n];
        raster_sprite_cache_record &rec = entry->sprites[n];
        if ((status->fetch_mask & bit) != 0) {
            entry->sprite_mask |= bit;
            int span_start = sprite.x;
            int span_end = sprite_span_end(sprite.x, sprite.x_expanded);
            bool changed = false;
            if (sprite.x != rec.x) {
                // A sprite that moved must be redrawn at its new place and wiped from its old one.
                // Moving an unexpanded sprite from x 100 to 110 gives 100..134. This has to read
                // rec.x and rec.x_expanded before the lines below overwrite them.
                if (rec.visible != 0) {
                    span_start = std::min(span_start, rec.x);
                    span_end = std::max(span_end, sprite_span_end(rec.x, rec.x_expanded));
                }
                rec.x = sprite.x;
                changed = true;
            }
            // A sprite that was absent counts as changed even if its other fields still match,
            // since its pixels are not on the line.
            if (rec.visible == 0) {
                rec.visible = 1;
                changed = true;
            }
            if (rec.x_expanded != sprite.x_expanded) {
                rec.x_expanded = sprite.x_expanded;
                changed = true;
            }
            if (rec.multicolor != sprite.multicolor) {
                rec.multicolor = sprite.multicolor;
                changed = true;
            }
            // The two shared colours are copied into each sprite's record, so a change of either
            // one marks the sprites fetched on this line as changed.
            if (rec.mc_color_1 != status->mc_color_a) {
                rec.mc_color_1 = status->mc_color_a;
                changed = true;
            }
            if (rec.mc_color_2 != status->mc_color_b) {
                rec.mc_color_2 = status->mc_color_b;
                changed = true;
            }
            if (rec.color != sprite.color) {
                rec.color = sprite.color;
                changed = true;
            }
            if (rec.behind_graphics != sprite.behind_graphics) {
                rec.behind_graphics = sprite.behind_graphics;
                changed = true;
            }
            // A null data pointer is recorded as 0, so losing or gaining the data shows up as a
            // change unless the data value itself is 0.
            const int data = status->sprite_data() != nullptr ? static_cast<int>(status->sprite_data()[n]) : 0;
            if (rec.data != data) {
                rec.data = data;
                changed = true;
            }
            // An unchanged sprite adds nothing to the redraw range, though its mask bit has
            // already been set above.
            if (!changed) {
                continue;
            }
            // Sprites may start left of pixel 0: one at x -10 contributes 0..14.
            start = std::min(start, std::max(span_start, 0));
            end = std::max(end, std::max(span_end, 0));
            changed_any = 1;
        } else if (rec.visible != 0) {
            // The sprite has gone, so the area it last covered must be redrawn. The rest of the
            // record is kept; visible = 0 is enough to force a redraw when the sprite returns.
            rec.visible = 0;
            start = std::min(start, std::max(rec.x, 0));
            end = std::max(end, std::max(sprite_span_end(rec.x, rec.x_expanded), 0));
            changed_any = 1;
        }
    }
    end = std::min(end, width - 1);
    *first_pixel = start;
    *last_pixel = end;
    return changed_any;
}

// Draws a line whose state changes part way along. The layers go down in the order background,
// foreground, sprites, borders, and each layer walks its own change list, painting up to a change
// in the old state before applying it. The lists must be in ascending position order for the spans
// to come out right.
void line_with_changes(raster_state *raster, raster_line_cache_entry *entry, unsigned row)
{
    raster_change_lists &c = raster->changes;
    const canvas_geometry &g = *raster->geometry;
    const int width = static_cast<int>(g.screen_width);
    // The background pass applies its changes to the live state, so the values from the start of
    // the line are kept here for the foreground pass to begin with.
    const int saved_idle = raster->idle_state;
    const int saved_mode = raster->video_mode;

    // Background: a change at p affects pixels from p on.
    int xs = 0;
    for (unsigned i = 0; i < c.background.count; ++i) {
        const raster_change &ch = c.background.entries[i];
        // Background changes at 50 and 120 on a 384-pixel line paint 0..49, 50..119 and then
        // 120..383. A change at or before xs paints nothing and is just applied, so several
        // changes at one position take effect together.
        if (xs < ch.position) {
            if (const raster_mode_entry *m = current_mode(raster); m != nullptr && m->paint_background != nullptr) {
                m->paint_background(raster, xs, ch.position - 1);
            }
            xs = ch.position;
        }
        raster_change_apply(raster, ch);
    }
    if (xs <= width - 1) {
        if (const raster_mode_entry *m = current_mode(raster); m != nullptr && m->paint_background != nullptr) {
            m->paint_background(raster, xs, width - 1);
        }
    }
    // The foreground pass sees the mode changes again from its own list.
    raster->idle_state = saved_idle;
    raster->video_mode = saved_mode;

    // Foreground, by character cells.
    const int text_width = static_cast<int>(g.text_width);
    // Positions in this list count character cells, not pixels, so the pass ends at text_width -
    // 1.
    xs = 0;
    for (unsigned i = 0; i < c.foreground.count; ++i) {
        const raster_change &ch = c.foreground.entries[i];
        if (xs < ch.position) {
            if (const raster_mode_entry *m = current_mode(raster); m != nullptr && m->paint_foreground != nullptr) {
                m->paint_foreground(raster, xs, ch.position - 1);
            }
            xs = ch.position;
        }
        // Cleared before the change is applied, so a trim that the change sets survives for the
        // span that follows but not past the next change.
        raster->fg_trim_pixels = 0;
        raster_change_apply(raster, ch);
    }
    if (xs <= text_width - 1) {
        if (const raster_mode_entry *m = current_mode(raster); m != nullptr && m->paint_foreground != nullptr) {
            m->paint_foreground(raster, xs, text_width - 1);
        }
    }
    raster->fg_trim_pixels = 0;

    // Sprites, over the whole frame-buffer line.
    xs = -static_cast<int>(g.extra_left);
    for (unsigned i = 0; i < c.sprites.count; ++i) {
        const raster_change &ch = c.sprites.entries[i];
        // Each stretch uses the sprite state left by the changes before it, and draw_sprite_range
        // clears sprite_unmasked afterwards.
        if (xs < ch.position) {
            draw_sprite_range(raster, xs, ch.position - 1);
            xs = ch.position;
        }
        raster_change_apply(raster, ch);
    }
    const int end = width + static_cast<int>(g.extra_right) - 1;
    if (xs <= end) {
        draw_sprite_range(raster, xs, end);
    }

    // Left border.
    unsigned next = 0;
    // Taken once before any border change is applied, so a change that moves inner_left doesn't
    // alter where this line's left border ends.
    const int left_end = raster->inner_left - 1;
    if (raster->border_off != 0) {
        // This also empties the list, which is why the right-border part has nothing left to do
        // when border_off is set.
        apply_all(raster, c.border);
    } else if (raster->left_border_open != 0) {
        // An open left border paints nothing, but its changes must still reach the state. next
        // remembers where the right part has to go on.
        while (next < c.border.count && c.border.entries[next].position <= left_end) {
            raster_change_apply(raster, c.border.entries[next++]);
        }
    } else {
        xs = 0;
        while (next < c.border.count && c.border.entries[next].position <= left_end) {
            const raster_change &ch = c.border.entries[next++];
            if (xs < ch.position) {
                paint_span(raster, xs, ch.position - 1, raster->border_color);
                xs = ch.position;
            }
            raster_change_apply(raster, ch);
        }
        if (xs <= left_end) {
            paint_span(raster, xs, left_end, raster->border_color);
        }
    }

    // Right border.
    if (raster->border_off != 0) {
        // Applied with the left part.
    } else if (raster->right_border_open != 0) {
        for (unsigned i = 0; i < c.border.count; ++i) {
            raster_change_apply(raster, c.border.entries[i]);
        }
    } else {
        // inner_right is read again after every change: a change may move it.
        while (next < c.border.count && c.border.entries[next].position <= raster->inner_right) {
            raster_change_apply(raster, c.border.entries[next++]);
        }
        // Everything up to the border's start has been applied by now, so xs takes the final
        // inner_right and the first span gets the colour valid there.
        xs = raster->inner_right;
        while (next < c.border.count) {
            const raster_change &ch = c.border.entries[next++];
            if (xs < ch.position) {
                paint_span(raster, xs, ch.position - 1, raster->border_color);
                xs = ch.position;
            }
            raster_change_apply(raster, ch);
        }
        if (xs <= width - 1) {
            paint_span(raster, xs, width - 1, raster->border_color);
        }
    }

    // The loops above walk the lists without emptying them. Leaving the counts set would replay
    // these changes on the next line.
    c.background.count = 0;
    c.foreground.count = 0;
    c.border.count = 0;
    c.sprites.count = 0;
    c.have_on_this_line = 0;
    // The entry can describe a line with one state from end to end, not one that changed midway,
    // so the next cached draw must start from scratch.
    entry->dirty = 1;
    add_whole_line(raster, row);
}

// Records the colours and border flags the line was drawn with. The fill colours are narrowed to 8
// bits, so the comparisons in cached_line and uncached_line narrow the live values the same way.
void store_line_state(raster_state *raster, raster_line_cache_entry *entry)
{
    entry->border_color = raster->border_color;
    entry->left_border_open = raster->left_border_open;
    entry->right_border_open = raster->right_border_open;
    entry->scroll_fill_color = static_cast<uint8_t>(raster->scroll_fill_color);
    entry->idle_background_color = static_cast<uint8_t>(raster->idle_background_color);
}

// Draws a line with closed side borders through the cache. If the entry still matches the current
// state, just the differences in graphics and sprites are redrawn; otherwise the entry is refilled
// and the whole line painted.
void cached_line(raster_state *raster, raster_line_cache_entry *entry, unsigned row)
{
    const canvas_geometry &g = *raster->geometry;
    // Line number within the graphics area, allowing for vertical scroll: current_line 60, gfx_y
    // 50 and scroll_y 3 give 6. Storing it in the entry makes a change of scroll_y invalidate the
    // line.
    const int n = static_cast<int>(raster->current_line) - static_cast<int>(g.gfx_y) - raster->scroll_y - 1;
    const int m = raster_effective_mode(raster);
    // Anything that affects the line's pixels but is not compared by the refresh hooks has to be
    // tested here. A new piece of drawing state that is left out would leave old pixels on screen.
    const bool valid = entry->dirty == 0 && raster->redraw_all == 0 && entry->row == n &&
                       entry->scroll_x == raster->scroll_x && entry->mode == m && entry->blank == 0 &&
                       entry->row_counter == raster->row_counter && entry->border_color == raster->border_color &&
                       entry->inner_left == raster->inner_left && entry->inner_right == raster->inner_right &&
                       entry->left_border_open == 0 && entry->right_border_open == 0 &&
                       entry->scroll_fill_color == static_cast<uint8_t>(raster->scroll_fill_color) &&
                       entry->idle_background_color == static_cast<uint8_t>(raster->idle_background_color);
    if (valid) {
        int xs = 0;
        int xe = 0;
        const int changed = raster->sprite_cache_refresh != nullptr ? raster->sprite_cache_refresh(raster, &xs, &xe)
                                                                    : raster_line_cache_refresh(raster, &xs, &xe);
        // The refresh leaves xs and xe alone when it reports no change, and clipping can leave an
        // empty range when it does.
        if (changed != 0 && xe >= xs) {
            raster_dirty_area_add(&raster->dirty_area, row, static_cast<unsigned>(std::max(xs, 0)),
                                  static_cast<unsigned>(std::max(xe, 0)));
        }
    } else {
        // The key fields are stored before painting, so the entry describes what is about to be
        // put on the line.
        entry->row = n;
        entry->mode = m;
        entry->blank = 0;
        entry->scroll_x = raster->scroll_x;
        entry->row_counter = raster->row_counter;
        entry->inner_left = raster->inner_left;
        entry->inner_right = raster->inner_right;
        store_line_state(raster, entry);
        raster_fill_scroll_gap(raster);
        if (raster->sprite_status) {
            // The comparison is run for its side effect of bringing the sprite records up to date.
            // The range in a and b is dropped because the whole line is redrawn anyway.
            int a = 0;
            int b = 0;
            if (raster->sprite_cache_compare != nullptr) {
                raster->sprite_cache_compare(raster, entry, &a, &b);
            } else {
                raster_sprite_cache_compare(raster, entry, &a, &b);
            }
        }
        if (const raster_mode_entry *mode = current_mode(raster); mode != nullptr) {
            // first above last means nothing to paint, and stays so if the mode has no
            // refresh_cache hook. The final argument 1 asks the hook for a full refresh, as a
            // sprite change does in raster_line_cache_refresh.
            int first = static_cast<int>(g.text_width);
            int last = 0;
            if (mode->refresh_cache != nullptr) {
                mode->refresh_cache(raster, entry, &first, &last, 1);
            }
            if (mode->paint_from_cache != nullptr && first <= last) {
                mode->paint_from_cache(raster, entry, first, last);
            }
        }
        if (raster->sprite_status) {
            if (raster->sprite_cache_draw != nullptr) {
                raster->sprite_cache_draw(raster, entry);
            } else {
                raster_sprites_draw_cached(raster, entry);
            }
        }
        // The borders go on last so that they cover sprite pixels reaching outside the inner
        // window.
        raster_paint_side_borders(raster);
        add_whole_line(raster, row);
    }
    // Both branches leave the entry in step with the line, so the next frame may take the short
    // path.
    entry->dirty = 0;
}

// Draws the line straight from the current state through paint_line, for when the cache is off or
// a side border is open. The entry still records the colours and border flags, which lets the
// dirty range be narrowed.
void uncached_line(raster_state *raster, raster_line_cache_entry *entry, unsigned row)
{
    const canvas_geometry &g = *raster->geometry;
    const int width = static_cast<int>(g.screen_width);
    raster_fill_scroll_gap(raster);
    const int side_color = raster->idle_state != 0 ? raster->idle_background_color : raster->scroll_fill_color;
    // Without a border the area beside the graphics needs a fill. With gfx_x 32, gfx_width 320 and
    // scroll_x 3, the left part is 0..34 and the right part begins at 355.
    if (raster->left_border_open != 0 || raster->border_off != 0) {
        paint_span(raster, 0, static_cast<int>(g.gfx_x) + raster->scroll_x - 1, side_color);
    }
    if (raster->right_border_open != 0 || raster->border_off != 0) {
        paint_span(raster, static_cast<int>(g.gfx_x + g.gfx_width) + raster->scroll_x, width - 1, side_color);
    }
    if (const raster_mode_entry *m = current_mode(raster); m != nullptr && m->paint_line != nullptr) {
        m->paint_line(raster);
    }
    const raster_sprite_status *s = raster_sprites_of(raster);
    if (s != nullptr && s->draw_line != nullptr) {
        s->draw_line(raster, raster->line_start, raster->gfx_mask);
    }
    raster_paint_side_borders(raster);
    if (raster->border_off != 0) {
        // The next line drawn here without border-off needs its borders again.
        entry->dirty = 1;
        add_whole_line(raster, row);
        return;
    }

    // The narrow range holds only if the last draw left the same surroundings: same border colour
    // and flags, same fill colours, and no sprite being fetched that could reach beyond the
    // graphics window.
    if (raster->redraw_all == 0 && (s == nullptr || s->fetch_mask == 0) && entry->dirty == 0 && entry->blank == 0 &&
        entry->border_color == raster->border_color && entry->left_border_open == raster->left_border_open &&
        entry->right_border_open == raster->right_border_open &&
        entry->scroll_fill_color == static_cast<uint8_t>(raster->scroll_fill_color) &&
        entry->idle_background_color == static_cast<uint8_t>(raster->idle_background_color)) {
        // Only the graphics can have changed.
        raster_dirty_area_add(&raster->dirty_area, row, g.gfx_x, g.gfx_x + g.gfx_width - 1);
        return;
    }
    // From here on the entry stands for a line with graphics, so border_line will repaint it if it
    // later becomes all border.
    entry->blank = 0;
    entry->dirty = 0;
    store_line_state(raster, entry);
    add_whole_line(raster, row);
}

// Fills the line with the border colour, but skips the work when the entry shows it already holds
// that colour. blank marks the line as all border, and both graphics paths test it before reusing
// the entry.
void border_line(raster_state *raster, raster_line_cache_entry *entry, unsigned row)
{
    if (raster->redraw_all != 0 || entry->dirty != 0 || entry->border_color != raster->border_color ||
        entry->blank == 0) {
        entry->border_color = raster->border_color;
        entry->blank = 1;
        entry->dirty = 0;
        paint_span(raster, 0, static_cast<int>(raster->geometry->screen_width) - 1, raster->border_color);
        add_whole_line(raster, row);
    }
}

// Handles a line that is all border while changes are queued. Background, foreground and sprite
// changes have no visible effect here, so they are applied at once, and border colour changes are
// painted span by span.
void border_line_with_changes(raster_state *raster, raster_line_cache_entry *entry, unsigned row)
{
    raster_change_lists &c = raster->changes;
    apply_all(raster, c.background);
    apply_all(raster, c.foreground);
    apply_all(raster, c.sprites);
    c.have_on_this_line = 0;
    // With no border change the line has a single colour, so the ordinary path can still find it
    // unchanged.
    if (c.border.count == 0) {
        border_line(raster, entry, row);
        return;
    }
    const int width = static_cast<int>(raster->geometry->screen_width);
    int xs = 0;
    for (unsigned i = 0; i < c.border.count; ++i) {
        const raster_change &ch = c.border.entries[i];
        // A change at 100 paints 0..100 in the old colour, and the next span starts at 100 again
        // and overwrites that pixel.
        if (xs < ch.position) {
            // The pixel at the change's position is painted in the old colour first.
            paint_span(raster, xs, ch.position, raster->border_color);
            xs = ch.position;
        }
        raster_change_apply(raster, ch);
    }
    // If the last change sits at width - 1, the span before it has already painted that pixel, so
    // nothing remains.
    if (xs < width - 1) {
        paint_span(raster, xs, width - 1, raster->border_color);
    }
    // The line has no single colour to remember. Storing 255 makes border_line repaint it next
    // time, unless border_color itself is 255.
    entry->border_color = 255;
    entry->blank = 1;
    c.border.count = 0;
    add_whole_line(raster, row);
}

}  // namespace

// Grows the rectangle to the smallest one holding both the old area and the new span, with
// inclusive edges. Row 10 columns 20..30 plus row 12 columns 5..8 becomes rows 10..12, columns
// 5..30.
void raster_dirty_area_add(raster_dirty_area *area, unsigned row, unsigned first_column, unsigned last_column)
{
    // While empty is set the stored edges are stale, so they are replaced instead of merged.
    if (area->empty != 0) {
        area->first_column = first_column;
        area->last_column = last_column;
        area->first_row = row;
        area->last_row = row;
        area->empty = 0;
        return;
    }
    area->first_column = std::min(area->first_column, first_column);
    area->last_column = std::max(area->last_column, last_column);
    area->first_row = std::min(area->first_row, row);
    area->last_row = std::max(area->last_row, row);
}

// Entries below count keep their contents, and growing the vector may move them, so pointers to
// entries must not be held across this call. Clearing the sprite records through the chip's hook
// is left to raster_cache_entry_setup.
void raster_line_cache_resize(std::vector<raster_line_cache_entry> &cache, unsigned count)
{
    cache.resize(count);
}

void raster_cache_entry_setup(raster_line_cache_entry *entry, const raster_sprite_status *status)
{
    *entry = raster_line_cache_entry{};
    if (status != nullptr) {
        for (raster_sprite_cache_record &r : entry->sprites) {
            if (status->clear_cache_record != nullptr) {
                status->clear_cache_record(&r);
            }
        }
        // Tells raster_sprites_draw_cached to use the entry's own mask instead of zero_mask.
        entry->has_mask = true;
    }
    // A fresh entry matches nothing on the line yet, so its first use must draw in full.
    entry->dirty = 1;
}

// The entry's storage belongs to the cache vector, so all that happens here is that later sprite
// draws fall back to zero_mask.
void raster_cache_entry_release(raster_line_cache_entry *entry, const raster_sprite_status *)
{
    entry->has_mask = false;
}

// Horizontal scroll shifts the graphics right and uncovers scroll_x pixels at their left edge.
// With gfx_x 32 and scroll_x 3 this fills 32..34.
void raster_fill_scroll_gap(raster_state *raster)
{
    if (raster->scroll_x > 0) {
        const int x = static_cast<int>(raster->geometry->gfx_x);
        paint_span(raster, x, x + raster->scroll_x - 1, raster->scroll_fill_color);
    }
}

// Must run after the graphics and sprites, since it hides what lies outside the inner window.
// inner_left is the first pixel inside, while inner_right is already the first border pixel.
void raster_paint_side_borders(raster_state *raster)
{
    if (raster->border_off != 0) {
        return;
    }
    if (raster->left_border_open == 0) {
        paint_span(raster, 0, raster->inner_left - 1, raster->border_color);
    }
    if (raster->right_border_open == 0) {
        paint_span(raster, raster->inner_right, static_cast<int>(raster->geometry->screen_width) - 1,
                   raster->border_color);
    }
}

// Not a pure query: the entry's records are updated on the way, so a second call with the same
// sprites reports no change.
int raster_sprite_cache_compare(raster_state *raster, raster_line_cache_entry *entry, int *first_pixel,
                                int *last_pixel)
{
    return compare_sprites(raster, entry, first_pixel, last_pixel);
}

void raster_sprites_draw_cached(raster_state *raster, raster_line_cache_entry *entry)
{
    raster_sprite_status *s = raster_sprites_of(raster);
    if (s == nullptr || s->draw_line == nullptr) {
        return;
    }
    s->draw_line(raster, raster->line_start, entry->has_mask ? entry->mask : raster->zero_mask);
    // The hits are kept with the entry so that raster_line_cache_refresh can restore them on a
    // later frame without drawing the sprites again.
    entry->sprite_sprite_hits = s->sprite_sprite_hits;
    entry->sprite_background_hits = s->sprite_background_hits;
}

// Updates a line whose entry still matches the current state. It returns the result of the mode's
// refresh_cache, and the two output pixels are written only when that is non-zero.
int raster_line_cache_refresh(raster_state *raster, int *first_pixel, int *last_pixel)
{
    raster_line_cache_entry *entry = &raster->line_cache[raster->current_line];
    const canvas_geometry &g = *raster->geometry;
    int sprite_start = 0;
    int sprite_end = 0;
    // Has to come before the graphics refresh, which takes the result as its flag.
    const int sprites_changed = compare_sprites(raster, entry, &sprite_start, &sprite_end);

    const raster_mode_entry *mode = current_mode(raster);
    int first = static_cast<int>(g.text_width);
    int last = 0;
    int changed = 0;
    if (mode != nullptr && mode->refresh_cache != nullptr) {
        // A sprite change redraws the whole line from the cache.
        changed = mode->refresh_cache(raster, entry, &first, &last, sprites_changed);
    }
    raster_sprite_status *s = raster_sprites_of(raster);
    // No pixels are touched in this case, but the collision effects of the line must still occur,
    // so the chip may replay them from the entry.
    if (changed == 0) {
        if (s != nullptr && s->replay_collisions != nullptr) {
            s->replay_collisions(raster, entry);
        }
    } else {
        // mode can't be null here, because changed becomes non-zero only through its refresh_cache
        // hook.
        if (mode->paint_from_cache != nullptr && first <= last) {
            mode->paint_from_cache(raster, entry, first, last);
        }
        raster_fill_scroll_gap(raster);
        raster_sprites_draw_cached(raster, entry);
        raster_paint_side_borders(raster);
        const int base = static_cast<int>(g.gfx_x) + raster->scroll_x;
        // Cells are 8 pixels wide: with base 35, first 2 and last 4 the range is 51..74.
        int start = base + 8 * first;
        int end = base + 8 * last + 7;
        if (sprites_changed != 0) {
            start = std::min(start, sprite_start);
            end = std::max(end, sprite_end);
        }
        // This path runs with both side borders closed, so pixels outside the inner window show an
        // unchanged border.
        start = std::max(start, raster->inner_left);
        end = std::min(end, raster->inner_right);
        *first_pixel = start;
        *last_pixel = end;
    }
    // With the same sprites as before, the entry's hits are right for this line: they come from an
    // earlier draw or were stored by the draw just above.
    if (sprites_changed == 0 && s != nullptr) {
        s->sprite_sprite_hits = entry->sprite_sprite_hits;
        s->sprite_background_hits = entry->sprite_background_hits;
    }
    return changed;
}

// Draws the current line, then moves the state on to the next one. The order matters: the vertical
// border is settled before a painter is chosen, and the queued next-line changes and per-line
// flags are handled after drawing.
void raster_emulate_line(raster_state *raster)
{
    raster_select_line(raster);
    const canvas_geometry &g = *raster->geometry;
    const unsigned line = raster->current_line;
    const unsigned row = line_row(raster);

    // vborder_on keeps its value from line to line and is altered here just at the two edge lines.
    // If both edges are the same line, the second test wins and the border closes.
    if (line == raster->inner_top && (raster->display_blanked == 0 || raster->blank_released != 0)) {
        raster->vborder_on = 0;
    }
    if (line == raster->inner_bottom) {
        raster->vborder_on = 1;
    }

    const bool wraps = g.last_displayed_line >= g.screen_height;
    const bool displayed = (line >= g.first_displayed_line && line <= g.last_displayed_line) ||
                           (wraps && line <= g.last_displayed_line - g.screen_height);

    // The size test also guards the line_cache index used in the other branch.
    if (!displayed || line >= raster->line_cache.size()) {
        if (!sprites_on_line(raster) || !sprite_collisions_settled(raster)) {
            draw_sprites_unseen(raster);
        }
        raster_change_lists &c = raster->changes;
        // Changes on a hidden line paint nothing, but the state they set carries on into the lines
        // below.
        if (c.have_on_this_line != 0) {
            apply_all(raster, c.background);
            apply_all(raster, c.foreground);
            apply_all(raster, c.border);
            apply_all(raster, c.sprites);
            c.have_on_this_line = 0;
        }
    } else {
        raster_line_cache_entry *entry = &raster->line_cache[line];
        // An open left border or border_off shows graphics even inside the vertical border, so
        // they are tested ahead of vborder_on.
        const bool graphics = raster->border_off != 0 || raster->left_border_open != 0 ||
                              (raster->blank_line == 0 && raster->vborder_on == 0);
        // A line with queued changes can't be skipped even in an unpainted frame, because the
        // painters are what apply and clear those lists.
        if (raster->paint_frame == 0 && raster->changes.have_on_this_line == 0 &&
            (!sprites_on_line(raster) || sprite_collisions_settled(raster))) {
            // Nobody sees this frame and nothing on the line can change a collision register: the line is
            // left as it was, and its entry is drawn again in full on the next frame that is painted.
            entry->dirty = 1;
        } else if (graphics) {
            // This test comes first: both other painters assume one state for the whole line.
            if (raster->changes.have_on_this_line != 0) {
                line_with_changes(raster, entry, row);
            } else if (raster->cache_enabled != 0 && raster->left_border_open == 0 &&
                       raster->right_border_open == 0 && raster->border_off == 0) {
                cached_line(raster, entry, row);
            } else {
                uncached_line(raster, entry, row);
            }
        } else {
            if (raster->changes.have_on_this_line != 0) {
                border_line_with_changes(raster, entry, row);
            } else {
                border_line(raster, entry, row);
            }
            // The border hides the sprites but they can still collide, so they are drawn to the
            // scratch line for that result.
            draw_sprites_unseen(raster);
        }
        // Done after painting, so the idle colour becomes the scroll fill from the next line on.
        if (graphics && raster->idle_state != 0) {
            raster->scroll_fill_color = raster->idle_background_color;
        }
        if (static_cast<unsigned>(raster->lines_since_redraw) + g.first_displayed_line == g.last_displayed_line) {
            raster->redraw_all = 0;
            raster->lines_since_redraw = 0;
        } else {
            ++raster->lines_since_redraw;
        }
    }

    ++raster->current_line;
    if (raster->current_line >= g.screen_height) {
        raster->current_line = 0;
        // Without wrapping, the frame's last displayed line is already done when the counter
        // returns to 0. A wrapping picture still has lines to come, so its copy waits for the test
        // below.
        if (!wraps) {
            raster_flush_dirty_area(raster);
        }
    }
    if (wraps && raster->current_line == g.last_displayed_line - g.screen_height + 1) {
        raster_flush_dirty_area(raster);
    }

    // Applied after the drawing and the counter step, so these changes first show on the line that
    // follows.
    apply_all(raster, raster->changes.next_line);

    // The right border of one line runs straight into the left border of the next, so an opened
    // right border leaves the next line's left side open too.
    raster->left_border_open = raster->right_border_open;
    raster->right_border_open = 0;
    if (raster->sprite_status) {
        // next_fetch_mask itself is not cleared, so it keeps applying until it is set again.
        raster->sprite_status->fetch_mask = raster->sprite_status->next_fetch_mask;
    }
    raster->blank_line = 0;
}

void raster_flush_dirty_area(raster_state *raster)
{
    // Returning here leaves the dirty rectangle in place, so it goes on growing and is copied by a
    // later flush.
    if (video_canvas_headless() || raster->skip_frame != 0 || raster->view == nullptr || raster->view->update == 0) {
        return;
    }
    if (raster->redraw_all != 0) {
        video_canvas_refresh(raster->canvas);
        return;
    }
    raster_dirty_area &d = raster->dirty_area;
    if (d.empty != 0) {
        return;
    }
    const canvas_view &v = *raster->view;
    const canvas_geometry &g = *raster->geometry;
    // x and y are positions in the view, while sx and sy are positions in the frame buffer. Both
    // pairs must be shifted together below to keep source and target aligned.
    int x = static_cast<int>(d.first_column) - static_cast<int>(v.first_x);
    int y = static_cast<int>(d.first_row) - static_cast<int>(v.first_line);
    int w = static_cast<int>(d.last_column - d.first_column) + 1;
    int h = static_cast<int>(d.last_row - d.first_row) + 1;
    int sx = static_cast<int>(d.first_column);
    int sy = static_cast<int>(d.first_row);
    if (video_pal_emulation_enabled() != 0) {
        // The PAL renderers mix neighbouring pixels and the line above.
        sx -= 4;
        x -= 4;
        w += 8;
        h += 1;
    }
    // Cuts off what lies left of the view. Columns 0..19 with first_x 0 and PAL emulation give x
    // -4, sx -4 and w 28, which become x 0, sx 0 and w 24.
    if (x < 0) {
        sx -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        sy -= y;
        h += y;
        y = 0;
    }
    // Source columns are counted from the start of the buffer line, which begins extra_left pixels
    // before pixel 0. The view offsets are added after clipping, because they place the view on
    // the canvas.
    sx += static_cast<int>(g.extra_left);
    y += static_cast<int>(v.y_offset);
    x += static_cast<int>(v.x_offset);
    const canvas_pixel_buffer &pb = *raster->canvas->pixels;
    const int cw = static_cast<int>(pb.canvas_width);
    const int ch = static_cast<int>(pb.canvas_height);
    // An area starting beyond the canvas is not drawn, and the size is cut so that it doesn't run
    // over the right or bottom edge.
    if (ch >= y && cw >= x) {
        ddvideo_canvas_redraw_area(raster->canvas, sx, sy, x, y, std::min(w, cw - x), std::min(h, ch - y));
    }
    d.empty = 1;
}

}  // namespace ktr
