// VIC-II registers: what a store does to each register at the cycle it happens, what a read returns with its
// side effects, the side-effect-free peek, and the display mode that $D011 and $D016 select.
#include "core/alarm.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Sprite data step after clearing the Y expansion in cycle 15, by data position.
constexpr int crunch_table[64] = {
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8,  7,  8, 1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -8,  -9,  -8,
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8, 7, 8, 1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -40, -41, 0,
};

// Bits that always read as 1.
int read_mask(int reg)
{
    // These bits are ORed into the stored value when it is read: a border colour of 6 reads as
    // 0xF6, and registers from VICII_E_KEYBOARD up read as 0xFF.
    switch (reg) {
    case VICII_CTRL2:
        return 0xC0;
    case VICII_MEMPTR:
        return 0x01;
    case VICII_IRQ_FLAGS:
        return 0x70;
    case VICII_IRQ_MASK:
        return 0xF0;
    default:
        break;
    }
    if (reg >= VICII_BORDER_COLOR && reg <= VICII_SPRITE_COLOR_7) {
        return 0xF0;
    }
    if (reg >= VICII_E_KEYBOARD) {
        return 0xFF;
    }
    return 0;
}

int cycle_now()
{
    return static_cast<int>(vicii_cycle_of(vicii_now()));
}

unsigned line_now()
{
    return vicii_line_of(vicii_now());
}

// Relies on lines starting at multiples of cycles_per_line, as the cycle and line numbers do.
CLOCK line_start_now()
{
    return vicii_now() - vicii_now() % vicii.cycles_per_line;
}

// The raster line as $D011/$D012 show it: at cycle 0 of line 0 still the last line of the frame.
unsigned readable_line()
{
    const unsigned line = line_now();
    if (line == 0 && cycle_now() == 0) {
        return vicii.lines_per_frame - 1;
    }
    return line;
}

// The X registers lie at even addresses, and the ninth bit comes from the shared MSB register. For
// sprite 2, a stored 0x20 with MSB bit 2 set gives 0x120.
int sprite_x_register(int n)
{
    return vicii.regs[2 * n] | (((vicii.regs[VICII_SPRITE_X_MSB] >> n) & 1) << 8);
}

// The fetch alarm runs the sprite DMA check again now.
void recheck_sprite_dma()
{
    // The callers come here only in cycle sprite_check_cycle + 1, so the clock computed below is
    // that of the store itself and the alarm is due at once.
    vicii.fetch_phase = VICII_CHECK_SPRITE_DMA;
    vicii.fetch_clock = line_start_now() + static_cast<CLOCK>(vicii.sprite_check_cycle) + 1;
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
}

// The first clock whose fetch events the catch-up before a write did not serve: they see the new value.
CLOCK first_unserved_clock()
{
    const CLOCK m = vicii_store_clock();
    // The condition holds for a flag of zero or more: the store clock itself is then still
    // unserved. With a negative flag, events at that clock have been served and the new value
    // counts from the next one.
    return vicii_cpu_rmw() + 1 > 0 ? m : m + 1;
}

// A write to a register the sprite DMA check reads wakes the checks the fetch alarm sleeps over.
void resume_sprite_checks()
{
    // The store functions call this before they change the register or the sprite record.
    vicii_sprite_checks_resume(first_unserved_clock());
}

void store_sprite_y(int n, int v, int cycle)
{
    if (v == vicii.regs[2 * n + 1]) {
        return;
    }
    resume_sprite_checks();
    // One cycle after the regular check, a new Y that equals the low byte of the current line can
    // still start the sprite, so the check is repeated. In other cycles the regular check picks up
    // the new value.
    if (cycle == vicii.sprite_check_cycle + 1 && static_cast<unsigned>(v) == (vicii.raster.current_line & 0xFF)) {
        recheck_sprite_dma();
    }
    vicii.raster.sprite_status->sprites[n].y = v;
    vicii.regs[2 * n + 1] = v;
}

// The order matters. The raster compare and the bad line logic run while the register still holds
// the old value, and get the new one as an argument. The border code compares old and new row
// selection. Only then is the register stored, because vicii_apply_video_mode reads the mode bits
// from it.
void store_ctrl1(int v, int cycle)
{
    raster_state &r = vicii.raster;
    const unsigned line = line_now();
    vicii_raster_compare_write(static_cast<std::uint8_t>(v), 1);

    const int previous_armed = vicii.bad_lines_armed;
    // In cycle 0 of the first possible bad line, the display enable bit decides afresh whether
    // this frame gets bad lines, and can also disarm them.
    if (line == vicii.first_badline_line && cycle == 0) {
        vicii.bad_lines_armed = (v & VICII_CTRL1_DEN) != 0 ? 1 : 0;
    }
    // Looking one clock back moves the window to cycle 1 of that line up to cycle 0 of the next.
    // In it the enable bit can only arm: clearing it later in the line does not take the bad lines
    // away.
    if (vicii_line_of(vicii_now() - 1) == vicii.first_badline_line && (v & VICII_CTRL1_DEN) != 0) {
        vicii.bad_lines_armed = 1;
    }
    // Only a changed scroll value or arming state can create or end a bad line, and only inside
    // the range of lines where they occur.
    if (((v & 7) != r.scroll_y || vicii.bad_lines_armed != previous_armed) && line >= vicii.first_badline_line &&
        line <= vicii.last_badline_line) {
        vicii_badline_on_d011(static_cast<std::uint8_t>(v), cycle, line, previous_armed);
    }
    r.scroll_y = v & 7;

    const int old = vicii.regs[VICII_CTRL1];
    const int blanked_before = r.display_blanked;
    // The limits change at once, but the vertical border is a state that was switched when the
    // line began. In cycle 0 the new limits are in place in time, so nothing is patched up.
    if ((v & VICII_CTRL1_RSEL) != 0 && (old & VICII_CTRL1_RSEL) == 0) {
        r.inner_top = vicii.rows25_open_line;
        r.inner_bottom = vicii.rows25_close_line;
        if (cycle > 0) {
            // The 24-row limit has already closed the border in this line. It stays closed
            // although the new bottom limit lies further down.
            if (line == vicii.rows24_close_line) {
                r.vborder_on = 1;
            } else if (blanked_before == 0 && (line == vicii.rows24_open_line || line == vicii.rows25_open_line)) {
                r.vborder_on = 0;
            }
        }
    } else if ((v & VICII_CTRL1_RSEL) == 0 && (old & VICII_CTRL1_RSEL) != 0) {
        r.inner_top = vicii.rows24_open_line;
        r.inner_bottom = vicii.rows24_close_line;
        if (cycle > 0) {
            // The same in the other direction: a border opened at the 25-row top stays open, and
            // one closed at the 25-row bottom stays closed. A blanked display does not open.
            if (blanked_before == 0 && line == vicii.rows25_open_line) {
                r.vborder_on = 0;
            } else if (line == vicii.rows25_close_line) {
                r.vborder_on = 1;
            }
        }
    }

    vicii.regs[VICII_CTRL1] = v;
    r.display_blanked = (v & VICII_CTRL1_DEN) != 0 ? 0 : 1;
    // The XOR leaves the changed bits. Going from 0x1B to 0x1C changes the scroll bits and wakes
    // the tests; going from 0x1B to 0x3B changes only a mode bit and does not.
    if (((v ^ old) & (7 | VICII_CTRL1_DEN)) != 0 || vicii.bad_lines_armed != previous_armed) {
        // The matrix-fetch tests the fetch alarm sleeps over may find a bad line now.
        vicii_badline_tests_resume(first_unserved_clock());
    }
    vicii_apply_video_mode(cycle);
}

void store_sprite_enable(int v, int cycle)
{
    resume_sprite_checks();
    raster_sprite_status &s = *vicii.raster.sprite_status;
    // Only sprites that are newly switched on need another check. With mask 0x01 and value 0x03
    // the test sees 0x02; switching sprites off gives 0.
    if (cycle == vicii.sprite_check_cycle + 1 && (v & ~s.enabled_mask) != 0) {
        recheck_sprite_dma();
    }
    // With no sprite enabled or being fetched, the alarm may be set for a later event that skips
    // the sprite check. The first sprite switched on has to bring it forward.
    if (s.enabled_mask == 0 && s.fetch_mask == 0 && v != 0 && vicii.fetch_phase != VICII_FETCH_SPRITE) {
        // The sleeping fetch alarm wakes for the sprite DMA check.
        CLOCK t = line_start_now() + static_cast<CLOCK>(vicii.sprite_check_cycle);
        // This line's check has passed, so the next one is in the following line.
        if (cycle > vicii.sprite_check_cycle) {
            t += vicii.cycles_per_line;
        }
        // The alarm is only ever moved earlier. An event that is due before the check keeps its
        // place.
        if (t < vicii.fetch_clock) {
            vicii.fetch_clock = t;
            vicii.fetch_phase = VICII_CHECK_SPRITE_DMA;
            alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
        }
    }
    // Stored last, because the tests above need the mask from before the write.
    s.enabled_mask = static_cast<std::uint8_t>(v);
    vicii.regs[VICII_SPRITE_ENABLE] = v;
}

// Changes are placed in the line at the position the cycle has reached: foreground changes by text
// column, counted from cycle 16, and sprite and background changes by pixel. Whatever was drawn
// earlier in the line keeps the old scroll and border settings.
void store_ctrl2(int v, int cycle)
{
    raster_state &r = vicii.raster;
    const int L = vicii.left_border_width;
    const int old = vicii.regs[VICII_CTRL2];
    const int new_scroll = v & 7;
    const int old_scroll = old & 7;
    // A smaller scroll moves the graphics left over pixels already shown, so the difference is
    // trimmed off: from 5 to 2 it is 3 pixels. After cycle 55 no trimming is queued.
    if (new_scroll < old_scroll && cycle <= 55) {
        vicii_change_foreground(cycle - 17, raster_field::fg_trim_pixels, old_scroll - new_scroll);
    }
    // A larger scroll leaves a gap before the next character, which the background fills: from 2
    // to 5 it is 3 pixels wide.
    if (new_scroll > old_scroll) {
        vicii_change_background(vicii_x_of_cycle(cycle), raster_field::bg_extend_pixels, new_scroll - old_scroll);
        // Cycle 16 gives the left border width plus the scroll, and each later cycle adds eight
        // pixels: in cycle 20 the position is L + 32 + old_scroll.
        vicii_change_sprite(L + 8 * cycle - 128 + old_scroll, raster_field::sprite_unmasked, 1);
    }
    if (new_scroll != old_scroll) {
        vicii_change_foreground(cycle - 16, raster_field::scroll_x, new_scroll);
        vicii_change_sprite(L + 8 * cycle - 128 + new_scroll, raster_field::sprite_scroll_x, new_scroll);
    }
    // Up to last_cycle the border edge is still ahead and the new value goes straight into the
    // raster state. After it, this line has used the old edge and the new one waits for the next
    // line.
    const auto set_inner = [&](raster_field target, int value, int last_cycle) {
        if (cycle <= last_cycle) {
            raster_target_store(&r, target, value);
        } else {
            vicii_change_next_line(target, value);
        }
    };
    // 40 columns span 320 pixels from L. The 38-column setting further down starts 7 pixels later
    // and ends 9 earlier, which leaves 304.
    if ((v & VICII_CTRL2_CSEL) != 0 && (old & VICII_CTRL2_CSEL) == 0) {
        set_inner(raster_field::inner_left, L, 17);
        set_inner(raster_field::inner_right, L + 320, 56);
        // In this cycle the 40-column edge has passed and the 38-column edge is no longer
        // selected, so the border does not open and the line stays blank.
        if (cycle == 17) {
            r.blank_line = 1;
        }
    } else if ((v & VICII_CTRL2_CSEL) == 0 && (old & VICII_CTRL2_CSEL) != 0) {
        set_inner(raster_field::inner_left, L + 7, 17);
        set_inner(raster_field::inner_right, L + 311, 56);
        if (cycle == 56 && (r.vborder_on == 0 || r.left_border_open != 0)) {
            // 38 columns chosen in the cycle the right border would close: it stays open.
            r.right_border_open = 1;
            // With the border open, pixels right of the graphics show the background of the last
            // graphics byte. Mode 2 takes the colour from its low four bits. Mode 4 uses its top
            // two bits to choose a register: 0x85 selects VICII_BACKGROUND_0 + 2.
            if (vicii.gap_background_mode == 2) {
                vicii_change_background(L + 312, raster_field::scroll_fill_color, vicii.background_source & 0x0F);
            } else if (vicii.gap_background_mode == 4) {
                vicii_change_background(L + 312, raster_field::scroll_fill_color,
                                        vicii.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]);
            }
        }
    }
    // Stored before the mode is applied, since vicii_apply_video_mode reads the multicolour bit
    // from the register.
    vicii.regs[VICII_CTRL2] = v;
    vicii_apply_video_mode(cycle);
}

void store_y_expand(int v, int cycle)
{
    if (v == vicii.regs[VICII_SPRITE_Y_EXPAND]) {
        return;
    }
    resume_sprite_checks();
    raster_sprite_status &s = *vicii.raster.sprite_status;
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        raster_sprite_record &rec = s.sprites[i];
        const int bit = (v >> i) & 1;
        rec.y_expanded = bit;
        // Clearing the expansion bit forces the expansion phase back to 1. What happens to the
        // data position depends on the cycle.
        if (bit == 0 && rec.y_expand_phase == 0) {
            // Cycle 15 is the one in which the chip is updating its data position, so the step
            // comes from the table; the mask keeps the index within its 64 entries.
            if (cycle == 15) {
                rec.sprite_data_step = crunch_table[rec.sprite_data_pos & 63];
            } else if (cycle <= 14 || cycle >= vicii.sprite_check_cycle) {
                rec.sprite_data_step = 3;
            }
            rec.y_expand_phase = 1;
        }
    }
    vicii.regs[VICII_SPRITE_Y_EXPAND] = v;
}

void store_priority(int v, int cycle)
{
    if (v == vicii.regs[VICII_SPRITE_PRIORITY]) {
        return;
    }
    raster_sprite_status &s = *vicii.raster.sprite_status;
    const int x = vicii_x_of_cycle(cycle);
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        raster_sprite_record &rec = s.sprites[i];
        const int bit = (v >> i) & 1;
        // A sprite that began left of the current position keeps its priority for the rest of this
        // line, and the new one is queued for the next. A sprite still to come gets it at once.
        if (rec.x < x) {
            vicii_change_next_line(raster_target(raster_field::sprite_behind_graphics, i), bit);
        } else {
            rec.behind_graphics = bit;
        }
    }
    vicii.regs[VICII_SPRITE_PRIORITY] = v;
}

// Switches sprites between single and paired pixels, possibly in the middle of one. Only sprites
// whose bit differs are touched. The phase tells the drawing code where in a pixel pair the new
// mode starts, so it depends on the sprite's own position and width.
void store_multicolor(int v, int cycle)
{
    const int old = vicii.regs[VICII_SPRITE_MC];
    if (v == old) {
        return;
    }
    const int p = vicii_x_of_cycle(cycle);
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        const int bit = (v >> i) & 1;
        if (bit == ((old >> i) & 1)) {
            continue;
        }
        // Turns the register position into the same pixel coordinates as p. With a left border of
        // 32 pixels the two are equal.
        const int sx = sprite_x_register(i) - 32 + vicii.left_border_width;
        const bool expanded = ((vicii.regs[VICII_SPRITE_X_EXPAND] >> i) & 1) != 0;
        // True when the sprite has not started or is already finished. At sx = 100 without
        // expansion it covers 24 pixels, so with p = 130 it is done and needs no phase.
        if (sx >= p || sx + (expanded ? 48 : 24) < p) {
            vicii_change_sprite(p + 6, raster_target(raster_field::sprite_multicolor, i), bit);
            continue;
        }
        // The sprite is being drawn: the new pairing starts at the pixel the sequencer reaches.
        const int odd = sx & 1;
        int d;
        int q;
        if (bit == 0) {
            d = expanded ? (odd != 0 ? 7 : 8 - (sx & 2)) : 6 + odd;
            q = 0;
        } else if (!expanded) {
            // A wide pixel pair is 2 screen pixels here, so only odd or even matters: sx = 100
            // starts with phase 0 and sx = 101 with phase 2.
            d = 6;
            q = odd * 2;
        } else {
            // An expanded pair covers 4 screen pixels, so the phase depends on the low two bits of
            // sx: 100 gives d = 6 and q = 2, 101 gives 5 and 1, 103 gives 5 and 3.
            d = 6 - odd;
            q = 2 * (odd == ((sx >> 1) & 1) ? 1 : 0) + odd;
        }
        vicii_sprite_line_state_changed();
        // Phase and mode are queued for the same pixel, the phase first.
        vicii_change_sprite(p + d, raster_target(raster_field::sprite_mc_phase, i), q);
        vicii_change_sprite(p + d, raster_target(raster_field::sprite_multicolor, i), bit);
    }
    vicii.regs[VICII_SPRITE_MC] = v;
}

void store_x_expand(int v, int cycle)
{
    const int old = vicii.regs[VICII_SPRITE_X_EXPAND];
    if (v == old) {
        return;
    }
    raster_sprite_status &s = *vicii.raster.sprite_status;
    const int p = vicii_x_of_cycle(cycle) + 6;
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        const int bit = (v >> i) & 1;
        if (bit == ((old >> i) & 1)) {
            continue;
        }
        raster_sprite_record &rec = s.sprites[i];
        vicii_change_sprite(p, raster_target(raster_field::sprite_x_expanded, i), bit);
        // A sprite left of the change is partly drawn, and its start has to be shifted so that
        // drawing continues at the same data pixel.
        if (rec.x < p) {
            vicii_sprite_line_state_changed();
            // With x = 100 and p = 120, 20 pixels are drawn. Widening makes them 40 wide, so the
            // start moves by -20 to 80. Narrowing makes them 10 wide, so it moves by +10 to 110.
            // The sum collects several changes in one line.
            rec.x_shift_pending += bit != 0 ? rec.x - p : (p - rec.x) / 2;
            vicii_change_sprite(p, raster_target(raster_field::sprite_x_shift, i), rec.x_shift_pending);
        }
    }
    vicii.regs[VICII_SPRITE_X_EXPAND] = v;
}

void store_color(int reg, int v, int cycle)
{
    const int x = vicii_x_of_cycle(cycle);
    // Colours are kept as four bits, so a write that differs only in the upper half counts as no
    // change.
    v &= 0x0F;
    if (v == vicii.regs[reg]) {
        return;
    }
    if (reg == VICII_BORDER_COLOR) {
        vicii.regs[reg] = v;
        vicii_change_border(x, raster_field::border_color, v);
    } else if (reg == VICII_BACKGROUND_0) {
        // With black_overscan set, vicii_apply_video_mode has given the idle area and the fill
        // colours of their own, and a new background colour must leave those alone.
        if (vicii.black_overscan == 0) {
            vicii_change_background(x, raster_field::idle_background_color, v);
            vicii_change_background(x, raster_field::scroll_fill_color, v);
        }
        vicii_change_background(x, raster_field::background_color, v);
        vicii.regs[reg] = v;
    } else if (reg <= VICII_BACKGROUND_3) {
        // The register is stored first, because the fill colour below may be looked up in this
        // very register.
        vicii.regs[reg] = v;
        if (vicii.applied_mode == 4) {
            vicii_change_background(x, raster_field::scroll_fill_color,
                                    vicii.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]);
        }
        // The cast relies on vicii_field starting with background colours 1, 2 and 3 in register
        // order.
        vicii_change_foreground(cycle - 16, vicii_target(static_cast<vicii_field>(reg - VICII_BACKGROUND_1)), v);
    } else if (reg == VICII_SPRITE_MC_0) {
        vicii_change_sprite(x + 1, raster_field::sprite_mc_color_a, v);
        vicii.regs[reg] = v;
    } else if (reg == VICII_SPRITE_MC_1) {
        vicii_change_sprite(x + 1, raster_field::sprite_mc_color_b, v);
        vicii.regs[reg] = v;
    } else {
        vicii_change_sprite(x + 1, raster_target(raster_field::sprite_color, static_cast<unsigned>(reg - VICII_SPRITE_COLOR_0)), v);
        vicii.regs[reg] = v;
    }
}

}  // namespace

void vicii_register_write(std::uint16_t addr, std::uint8_t value)
{
    // Only six address bits are decoded, so the registers repeat every 64 bytes: $D060 reaches the
    // border colour at $D020.
    const int reg = addr & 0x3F;
    const int v = value;
    if (vicii.initialized == 0) {
        // No chip yet to act on it: the value is only kept.
        vicii.regs[reg] = v;
        return;
    }
    // Everything due before the store has to run first, while the registers still hold the old
    // value. The cycle is taken after that.
    vicii_catch_up_access();
    // A store at cycle 0 of a line belongs to the new line.
    if (vicii.draw_clock <= vicii_now()) {
        vicii_line_alarm(0, nullptr);
    }
    const int cycle = cycle_now();
    // The store may move the line's first collision still to come (a colour cannot).
    struct rearm {
        int reg;
        ~rearm()
        {
            if (reg < VICII_BORDER_COLOR || reg > VICII_SPRITE_COLOR_7) {
                vicii_sprite_collisions_arm();
            }
        }
    } after_store{reg};

    if (reg < 0x10) {
        const int n = reg >> 1;
        if ((reg & 1) == 0) {
            if (v != vicii.regs[reg]) {
                vicii.regs[reg] = v;
                vicii_sprite_x_update(n, sprite_x_register(n), vicii_x_of_cycle(cycle));
            }
        } else {
            store_sprite_y(n, v, cycle);
        }
        return;
    }
    switch (reg) {
    // One write can move all eight sprites. The register is stored before the loop, as
    // sprite_x_register reads the ninth bit from it.
    case VICII_SPRITE_X_MSB:
        if (v != vicii.regs[reg]) {
            vicii.regs[reg] = v;
            for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
                vicii_sprite_x_update(i, sprite_x_register(i), vicii_x_of_cycle(cycle));
            }
        }
        break;
    case VICII_CTRL1:
        store_ctrl1(v, cycle);
        break;
    case VICII_RASTER:
        if (v != vicii.regs[reg]) {
            vicii.regs[reg] = v;
            vicii_raster_compare_write(value, 0);
        }
        break;
    // These registers are read-only; a store leaves latch and collision bits unchanged.
    case VICII_LIGHT_PEN_X:
    case VICII_LIGHT_PEN_Y:
    case VICII_SS_COLLISION:
    case VICII_SB_COLLISION:
        break;
    case VICII_SPRITE_ENABLE:
        store_sprite_enable(v, cycle);
        break;
    case VICII_CTRL2:
        store_ctrl2(v, cycle);
        break;
    case VICII_SPRITE_Y_EXPAND:
        store_y_expand(v, cycle);
        break;
    case VICII_MEMPTR:
        if (v != vicii.regs[reg]) {
            vicii.regs[reg] = v;
            vicii_recompute_fetch_bases(cycle);
        }
        break;
    case VICII_IRQ_FLAGS:
        vicii_irq_acknowledge(value);
        break;
    case VICII_IRQ_MASK:
        // Enabling a source whose flag is already set raises the interrupt at once, so the line is
        // worked out again after the mask is stored.
        vicii.regs[reg] = v & 0x0F;
        vicii_irq_update_line();
        break;
    case VICII_SPRITE_PRIORITY:
        store_priority(v, cycle);
        break;
    case VICII_SPRITE_MC:
        store_multicolor(v, cycle);
        break;
    case VICII_SPRITE_X_EXPAND:
        store_x_expand(v, cycle);
        break;
    case VICII_E_KEYBOARD:
        if (vicii.variant_e != 0) {
            // The VIC-IIe's extra keyboard lines belong to a machine this program does not build.
            vicii.regs[reg] = v | 0xF8;
        }
        break;
    case VICII_E_FAST:
        if (vicii.variant_e != 0) {
            vicii.regs[reg] = v | 0xFC;
            vicii.fast_mode = v & 1;
        }
        break;
    default:
        if (reg >= VICII_BORDER_COLOR && reg <= VICII_SPRITE_COLOR_7) {
            store_color(reg, v, cycle);
        }
        break;
    }
}

// Brings the chip up to date first, so the value matches this cycle. The raster, control and
// interrupt flag reads also leave their value in last_read_value, which vicii_irq_acknowledge uses
// for the dummy write of a read-modify-write instruction.
std::uint8_t vicii_register_read(std::uint16_t addr)
{
    const int reg = addr & 0x3F;
    if (vicii.initialized == 0) {
        return vicii_register_peek(addr);
    }
    vicii_run_due_events(0);
    const unsigned line = readable_line();
    switch (reg) {
    case VICII_CTRL1:
        vicii.last_read_value = (vicii.regs[reg] & 0x7F) | static_cast<int>((line & 0x100) >> 1);
        return static_cast<std::uint8_t>(vicii.last_read_value);
    case VICII_RASTER:
        vicii.last_read_value = static_cast<int>(line & 0xFF);
        return static_cast<std::uint8_t>(vicii.last_read_value);
    case VICII_LIGHT_PEN_X:
        return static_cast<std::uint8_t>(vicii.light_pen_x);
    case VICII_LIGHT_PEN_Y:
        return static_cast<std::uint8_t>(vicii.light_pen_y);
    case VICII_IRQ_FLAGS:
        // A collision in the part of the line already passed can still set a flag, so it is worked
        // out before the flags are read.
        vicii_sprite_collisions_catch_up();
        vicii.last_read_value = vicii_irq_flags_read_value();
        return static_cast<std::uint8_t>(vicii.last_read_value);
    case VICII_SS_COLLISION:
    case VICII_SB_COLLISION:
        return vicii_sprite_collision_read(reg);
    case VICII_E_KEYBOARD:
    case VICII_E_FAST:
        return vicii.variant_e != 0 ? static_cast<std::uint8_t>(vicii.regs[reg]) : 0xFF;
    default:
        return static_cast<std::uint8_t>(vicii.regs[reg] | read_mask(reg));
    }
}

// Returns the values from the present state without running due events, recording last_read_value
// or going through the collision read, so a monitor can look without disturbing the program.
std::uint8_t vicii_register_peek(std::uint16_t addr)
{
    const int reg = addr & 0x3F;
    const unsigned line = readable_line();
    switch (reg) {
    case VICII_CTRL1:
        return static_cast<std::uint8_t>((vicii.regs[reg] & 0x7F) | static_cast<int>((line & 0x100) >> 1));
    case VICII_RASTER:
        return static_cast<std::uint8_t>(line & 0xFF);
    case VICII_LIGHT_PEN_X:
        return static_cast<std::uint8_t>(vicii.light_pen_x);
    case VICII_LIGHT_PEN_Y:
        return static_cast<std::uint8_t>(vicii.light_pen_y);
    case VICII_IRQ_FLAGS:
        return vicii_irq_flags_read_value();
    case VICII_SS_COLLISION:
        return vicii.ss_collision_bits;
    case VICII_SB_COLLISION:
        return vicii.sb_collision_bits;
    case VICII_E_KEYBOARD:
        return vicii.variant_e != 0 ? static_cast<std::uint8_t>(vicii.regs[reg] | 0xF8) : 0xFF;
    default:
        return static_cast<std::uint8_t>(vicii.regs[reg] | read_mask(reg));
    }
}

// Queues the colour and mode changes for the current position in the line. The callers must have
// stored both control registers first. An installed extension replaces all of this.
void vicii_apply_video_mode(int cycle)
{
    if (vicii.view.extension.video_mode != nullptr) {
        vicii.view.extension.video_mode(cycle);
        return;
    }
    // The mode number is ECM * 4 + BMM * 2 + MCM. With 0x3B in $D011 and 0x18 in $D016 it is 0x30
    // >> 4 = 3, multicolour bitmap.
    const int mode = ((vicii.regs[VICII_CTRL1] & 0x60) | (vicii.regs[VICII_CTRL2] & 0x10)) >> 4;
    if (mode == vicii.applied_mode) {
        return;
    }
    const int x = vicii_x_of_cycle(cycle);
    switch (mode) {
    case 4:
        vicii_change_background(x, raster_field::idle_background_color, vicii.regs[VICII_BACKGROUND_0]);
        vicii_change_background(x, raster_field::scroll_fill_color,
                                vicii.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]);
        vicii.gap_background_mode = 4;
        vicii.black_overscan = 0;
        break;
    // Hires bitmap has no common background register: the fill comes from the low four bits of the
    // last graphics source, and idle areas are black.
    case 2:
        vicii_change_background(x, raster_field::idle_background_color, 0);
        vicii_change_background(x, raster_field::scroll_fill_color, vicii.background_source & 0x0F);
        vicii.gap_background_mode = 2;
        vicii.black_overscan = 1;
        break;
    // These combine ECM with another mode bit, which the chip displays as black.
    case 5:
    case 6:
    case 7:
        vicii_change_background(x, raster_field::idle_background_color, 0);
        vicii_change_background(x, raster_field::scroll_fill_color, 0);
        vicii.gap_background_mode = 0;
        vicii.black_overscan = 1;
        break;
    default:
        vicii_change_background(x, raster_field::idle_background_color, vicii.regs[VICII_BACKGROUND_0]);
        vicii_change_background(x, raster_field::scroll_fill_color, vicii.regs[VICII_BACKGROUND_0]);
        vicii.gap_background_mode = 0;
        vicii.black_overscan = 0;
        break;
    }
    vicii_change_background(x, raster_field::video_mode, mode);
    // For two columns the drawing code knows both the old and the new mode; then -1 ends the
    // transition. A write in cycle 30 covers columns 14 and 15 and ends it at column 16.
    vicii_change_foreground(cycle - 16, raster_field::previous_video_mode, vicii.applied_mode);
    vicii_change_foreground(cycle - 16, raster_field::video_mode, mode);
    if (vicii.idle_byte_location != 0) {
        // ECM holds address bits 9 and 10 low, which turns the idle address 0x3FFF into 0x39FF.
        const int offset = (vicii.regs[VICII_CTRL1] & VICII_CTRL1_ECM) != 0 ? 0x39FF : 0x3FFF;
        vicii_change_foreground(cycle - 15, vicii_target(vicii_field::idle_byte), vicii.ram_base_phi2[vicii.bank_phi2 + offset]);
    }
    vicii_change_foreground(cycle - 14, raster_field::previous_video_mode, -1);
    // Updated last, because the old mode was still needed for the transition.
    vicii.applied_mode = mode;
}

}  // namespace ktr
