// DTV video chip: the extension's register store, read and peek in front of the base VIC-II's, the
// extension gate, the palette registers and colour table, the colour-RAM pointer, the programmable
// raster-interrupt cycle, the blitter and DMA starts on the beam, reset and register reset.
#include "dtv/video/c64dtvvicii.h"

#include "core/alarm.h"
#include "core/maincpu.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvmem.h"
#include "vicii/vicii.h"
#include "video/raster_sprite.h"

#include <cstring>

namespace ktr {

// Stands in front of the base video chip and sorts each register access into the extension's own
// registers, the colours both share, and the rest, which it passes on. One register opens the
// extension and can lock that choice until a reset. Stores first let the chip catch up, so that
// what the beam has already passed keeps the old values, then record the value and apply its
// effect at the current cycle. Register values live in dtv_vicii, with the lower ones mirrored in
// the base chip. Raster-interrupt and frame-start events can also start the blitter and the DMA
// engine from here.
dtv_vicii_state dtv_vicii;

namespace {

// Bits that read as 1 in a peek of the extension's registers ($D020-$D024 and $D030-$D04F).
int peek_mask(int reg)
{
    switch (reg) {
    case 0x39: return 0xF0;
    case 0x3C: return 0x80;
    case 0x3E: return 0xFF;
    case 0x3F: return 0xFC;
    case 0x40: return 0xF8;
    case 0x44: return 0x80;
    case 0x45: return 0xC0;
    case 0x48: return 0xF0;
    case 0x4B: return 0xC0;
    case 0x4D: return 0xC0;
    case 0x4F: return 0xF0;
    default: break;
    }
    if (reg >= 0x30 && reg <= 0x35) {
        return 0xFF;
    }
    return 0;
}

int register_index(std::uint16_t addr)
{
    // With the extension off the registers repeat every 64 bytes, so $D040 is register 0; with it
    // on, $D040 is a register of its own.
    return dtv_vicii.extension_enabled ? (addr & 0x7F) : (addr & 0x3F);
}

// $D020-$D024 keep their upper nibble from an earlier store while the extension is off.
int colour_register_value(int reg, int value)
{
    if (dtv_vicii.extension_enabled) {
        return value;
    }
    // With 0xA5 held and the extension off, a store of 0x03 leaves 0xA3.
    return (dtv_vicii.regs[reg] & 0xF0) | (value & 0x0F);
}

void store_irq_cycle(int value)
{
    dtv_vicii.regs[DTV_VICII_IRQ_CYCLE] = value;
    const int n = value & 0x7F;
    // The low seven bits count up to 64; anything above switches the raster interrupt off.
    if (n > 64) {
        vicii.raster_irq_off = 1;
    } else if (vicii.cycles_per_line == 63 && n > 53) {
        vicii.raster_irq_off = (n == 54 || n == 55) ? 1 : 0;
        vicii.raster_irq_cycle_offset = (n - 1) % 63;
    } else {
        vicii.raster_irq_off = 0;
        vicii.raster_irq_cycle_offset = (n + 1) % static_cast<int>(vicii.cycles_per_line);
    }
    // Scheduled again for the current compare line, at the new cycle.
    vicii.raster_irq_clock = VICII_NO_CLOCK;
    alarm_cancel(vicii.raster_irq_alarm);
    vicii_schedule_raster_irq(vicii.raster_irq_line);
}

int cycle_now()
{
    return static_cast<int>(vicii_cycle_of(vicii_now()));
}

// The extension's registers below $D040 are kept in the base chip's file too: its snapshot writes them.
void set_reg(int reg, int value)
{
    dtv_vicii.regs[reg] = value;
    if (reg < VICII_NUM_REGS) {
        vicii.regs[reg] = value;
    }
}

// A colour register's translated colour reaches the raster at the beam position of the store.
void apply_colour(int reg, int cycle)
{
    dtv_vicii_state &d = dtv_vicii;
    const int x = vicii_x_of_cycle(cycle);
    const int v = d.regs[reg];
    // Border and background colours take effect two pixels before the beam position worked out
    // from the cycle.
    if (reg == VICII_BORDER_COLOR) {
        vicii_change_border(x - 2, raster_field::border_color, dtv_vicii_translate(v));
    } else if (reg == VICII_BACKGROUND_0) {
        const int c = dtv_vicii_background(v);
        // With black overscan on, the idle and fill colours are left alone and just the background
        // itself changes.
        if (vicii.black_overscan == 0) {
            vicii_change_background(x - 2, raster_field::idle_background_color, c);
            vicii_change_background(x - 2, raster_field::scroll_fill_color, c);
        }
        vicii_change_background(x - 2, raster_field::background_color, c);
    } else if (reg <= VICII_BACKGROUND_3) {
        // In this mode the fill colour comes from one of four background registers picked by the
        // top two bits of background_source: 0x80 picks background 2. Any of these stores may have
        // changed it.
        if (vicii.applied_mode == 4) {
            vicii_change_background(x, raster_field::scroll_fill_color,
                                    dtv_vicii_background(d.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]));
        }
        // Foreground changes are placed by character column, which is why this takes the cycle
        // less 16 and not a pixel position.
        vicii_change_foreground(cycle - 16, vicii_target(static_cast<vicii_field>(reg - VICII_BACKGROUND_1)),
                                dtv_vicii_background(v));
    } else {
        // Sprite colours use four bits, so they reach just the first sixteen table entries.
        const int c = dtv_vicii_translate(v & 0x0F);
        const raster_target target =
            reg == VICII_SPRITE_MC_0   ? raster_target(raster_field::sprite_mc_color_a)
            : reg == VICII_SPRITE_MC_1 ? raster_target(raster_field::sprite_mc_color_b)
                                       : raster_target(raster_field::sprite_color,
                                                       static_cast<unsigned>(reg - VICII_SPRITE_COLOR_0));
        vicii_change_sprite(x + 1, target, c);
    }
}

void reapply_colours(int cycle)
{
    for (int reg = VICII_BORDER_COLOR; reg <= VICII_SPRITE_COLOR_7; ++reg) {
        apply_colour(reg, cycle);
    }
}

// The chip catches up, and a store at cycle 0 of a line belongs to the new line; the cycle in the line.
int catch_up_for_store()
{
    vicii_catch_up_access();
    // The line alarm may still be due in this very cycle. Running it by hand starts the new line,
    // so that the colour is not applied to the old one.
    if (vicii.draw_clock <= vicii_now()) {
        vicii_line_alarm(0, nullptr);
    }
    return cycle_now();
}

void store_colour(int reg, int value)
{
    // Border and backgrounds can hold eight bits while the extension is on; sprite colours are cut
    // to four in either case.
    if (reg <= VICII_BACKGROUND_3) {
        set_reg(reg, colour_register_value(reg, value));
    } else {
        set_reg(reg, value & 0x0F);
    }
    // Before initialisation there is no raster to change, so the value is just kept.
    if (!vicii.initialized) {
        return;
    }
    apply_colour(reg, catch_up_for_store());
}

// Overscan widens the graphics to 48 columns starting 32 pixels further left; switching it on moves
// the counters back by the eight columns more each line takes.
void apply_overscan(int was_on)
{
    dtv_vicii_state &d = dtv_vicii;
    canvas_geometry &g = *vicii.raster.geometry;
    const auto x0 = static_cast<std::uint32_t>(vicii.left_border_width);
    if (d.overscan != 0) {
        // Acts on the change from off to on, so storing the same setting again does not move the
        // counters a second time. The mask wraps an address that falls below 0 to the top of
        // physical memory.
        if (was_on == 0) {
            d.counter_a.address = (d.counter_a.address - static_cast<std::uint32_t>(d.counter_a.step) * 8) &
                                  C64DTV_PHYSICAL_MASK;
            d.counter_b.address = (d.counter_b.address - static_cast<std::uint32_t>(d.counter_b.step) * 8) &
                                  C64DTV_PHYSICAL_MASK;
        }
        g.gfx_width = 384;
        g.text_width = 48;
        g.gfx_x = x0 - 32;
    } else {
        g.gfx_width = 320;
        g.text_width = 40;
        g.gfx_x = x0;
    }
}

void store_control(int value)
{
    dtv_vicii_state &d = dtv_vicii;
    // Taken before the flags are decoded, because apply_overscan needs to know whether overscan
    // was already on.
    const int overscan_before = d.overscan;
    set_reg(DTV_VICII_CONTROL, value);
    d.cycle_stealing_off = (value >> 5) & 1;
    d.color_fetch_off = (value >> 4) & 1;
    d.overscan = (value >> 3) & 1;
    d.eight_bit_color = (value >> 2) & 1;
    d.border_off = (value >> 1) & 1;
    // Either flag stops bad lines from taking cycles, but sprites stop taking them only with bit
    // 5. A value of 0x10 therefore affects bad lines alone.
    vicii.badline_steal_off = d.cycle_stealing_off | d.color_fetch_off;
    vicii.sprite_steal_off = d.cycle_stealing_off;
    if (!vicii.initialized) {
        return;
    }
    // No catch-up here: store_extension has already made it.
    const int cycle = cycle_now();
    vicii_change_background(vicii_x_of_cycle(cycle) - 2, raster_field::border_off, d.border_off);
    apply_overscan(overscan_before);
    reapply_colours(cycle);
    vicii_update_video_mode(cycle);
    vicii_recompute_fetch_bases(cycle);
}

void recompute_fetch_bases()
{
    // Register stores can come before the chip is set up; the bases are left alone then.
    if (vicii.initialized) {
        vicii_recompute_fetch_bases(cycle_now());
    }
}

void store_extension(int reg, int value)
{
    dtv_vicii_state &d = dtv_vicii;
    vicii_catch_up_access();
    switch (reg) {
    case DTV_VICII_COLOR_RAM_LO:
    case DTV_VICII_COLOR_RAM_HI:
        set_reg(reg, value);
        vicii_update_color_ram_base();
        break;
    case DTV_VICII_MODULO_A_LO:
    case DTV_VICII_MODULO_A_HI:
        // The modulo has twelve bits: 0x28 in the low and 0xF1 in the high register give 0x128.
        // Either store rebuilds the whole value, so it takes effect even when half written.
        set_reg(reg, reg == DTV_VICII_MODULO_A_HI ? (value & 0x0F) : value);
        d.counter_a.modulo = d.regs[DTV_VICII_MODULO_A_LO] | (d.regs[DTV_VICII_MODULO_A_HI] << 8);
        break;
    case DTV_VICII_MODULO_B_LO:
    case DTV_VICII_MODULO_B_HI:
        d.regs[reg] = reg == DTV_VICII_MODULO_B_HI ? (value & 0x0F) : value;
        d.counter_b.modulo = d.regs[DTV_VICII_MODULO_B_LO] | (d.regs[DTV_VICII_MODULO_B_HI] << 8);
        break;
    case DTV_VICII_START_A_LO:
    case DTV_VICII_START_A_MID:
        set_reg(reg, value);
        // Counter A's start acts at once through the fetch bases, while the start of counter B
        // below is just recorded.
        recompute_fetch_bases();
        break;
    case DTV_VICII_START_B_LO:
    case DTV_VICII_START_B_MID:
    case DTV_VICII_STORED_40:
        d.regs[reg] = value;
        break;
    case DTV_VICII_CONTROL:
        store_control(value);
        break;
    case DTV_VICII_CHARSET_BANK:
        set_reg(reg, value & 0x1F);
        recompute_fetch_bases();
        break;
    case DTV_VICII_START_B_HI:
        d.regs[reg] = value & 0x1F;
        break;
    case DTV_VICII_SPRITE_BANK:
        d.regs[reg] = value & 0x1F;
        // The bank number counts 64 KB steps: 3 becomes offset 0x30000.
        vicii.sprite_bank_offset = static_cast<std::uint32_t>(d.regs[reg]) << 16;
        break;
    case DTV_VICII_MATRIX_BANK:
        d.regs[reg] = value & 0x1F;
        vicii_update_color_ram_base();
        recompute_fetch_bases();
        break;
    case DTV_VICII_IRQ_CYCLE:
        store_irq_cycle(value);
        break;
    case DTV_VICII_STEP_A:
        d.regs[reg] = value;
        d.counter_a.step = value;
        break;
    case DTV_VICII_STEP_B:
        d.regs[reg] = value;
        d.counter_b.step = value;
        break;
    default:
        // $D03E, $D041-$D043, $D04E, $D04F have no function.
        break;
    }
}

} // namespace

void dtv_vicii_register_write(std::uint16_t addr, std::uint8_t value)
{
    dtv_vicii_state &d = dtv_vicii;
    const int reg = register_index(addr);
    if (reg == DTV_VICII_ENABLE) {
        vicii_catch_up_access();
        // Once the lock bit is stored, later writes here do nothing until dtv_vicii_reset or
        // vicii_register_reset clears it. The write that sets the lock still sets the extension
        // bit.
        if (!d.extension_locked) {
            set_reg(reg, value);
            d.extension_enabled = value & DTV_ENABLE_EXTENSION;
            d.extension_locked = (value & DTV_ENABLE_LOCK) ? 1 : 0;
        }
        return;
    }
    // Tested ahead of the extension gate, since the colours work with the extension off as well.
    if (reg >= VICII_BORDER_COLOR && reg <= VICII_SPRITE_COLOR_7) {
        store_colour(reg, value);
        return;
    }
    if (reg >= 0x31 && reg <= 0x35) {
        return;
    }
    // With the extension off these stores are dropped and do not reach the base chip.
    if (reg >= 0x36) {
        if (d.extension_enabled && reg < DTV_VICII_NUM_REGS) {
            store_extension(reg, value);
        }
        return;
    }
    vicii_register_write(static_cast<std::uint16_t>(reg), value);
}

std::uint8_t dtv_vicii_register_read(std::uint16_t addr)
{
    dtv_vicii_state &d = dtv_vicii;
    const int reg = register_index(addr);
    if (reg >= DTV_VICII_NUM_REGS) {
        return 0xFF;
    }
    switch (reg) {
    case VICII_IRQ_FLAGS: {
        std::uint8_t v = vicii_register_read(static_cast<std::uint16_t>(reg));
        // Bit 7 is set whenever one of the four flags is, whether or not that source may
        // interrupt.
        return (v & 0x0F) ? static_cast<std::uint8_t>(v | 0x80) : v;
    }
    case VICII_SS_COLLISION:
    case VICII_SB_COLLISION: {
        // The latch clears; the interrupt flags and the line stay.
        const int flags = vicii.irq_flags;
        // The base chip's read changes the interrupt flags as well, so they are put back and the
        // line is worked out again from them.
        std::uint8_t v = vicii_register_read(static_cast<std::uint16_t>(reg));
        vicii.irq_flags = flags;
        vicii_irq_update_line();
        return v;
    }
    default:
        break;
    }
    if (reg >= 0x20 && reg <= 0x24) {
        // The base chip still sees the read, but the value comes from the extension's registers,
        // which hold all eight bits.
        vicii_register_read(static_cast<std::uint16_t>(reg));
        return static_cast<std::uint8_t>(d.regs[reg]);
    }
    if (reg == DTV_VICII_IRQ_CYCLE) {
        vicii_catch_up(0);
        // Uses the same numbering as store_irq_cycle: on a 63-cycle line a count of 53 stays 53,
        // and 54 becomes 56. A count of 60 reads as 62 with bit 7 set, 0xBE.
        unsigned n = (maincpu_clock - 1) % vicii.cycles_per_line;
        if (vicii.cycles_per_line == 63 && n > 53) {
            n += 2;
        }
        return static_cast<std::uint8_t>(n | 0x80);
    }
    if (reg >= 0x31) {
        // The extension's registers are write-only.
        return 0xFF;
    }
    return vicii_register_read(static_cast<std::uint16_t>(reg));
}

std::uint8_t dtv_vicii_register_peek(std::uint16_t addr)
{
    // Takes seven address bits whatever the gate says, so the extension's registers can be looked
    // at while it is off.
    const int reg = addr & 0x7F;
    if (reg >= DTV_VICII_NUM_REGS) {
        return 0xFF;
    }
    if (reg == VICII_IRQ_FLAGS) {
        std::uint8_t v = vicii_register_peek(static_cast<std::uint16_t>(reg));
        // Tests the stored flags directly, so bit 7 does not depend on the base chip's own result.
        return (vicii.irq_flags & 0x0F) ? static_cast<std::uint8_t>(v | 0x80) : v;
    }
    if ((reg >= 0x20 && reg <= 0x24) || reg >= 0x30) {
        return static_cast<std::uint8_t>(dtv_vicii.regs[reg] | peek_mask(reg));
    }
    return vicii_register_peek(static_cast<std::uint16_t>(reg));
}

int vicii_dtv_extensions_on()
{
    return dtv_vicii.extension_enabled;
}

std::uint8_t vicii_dtv_palette_read()
{
    return 0;
}

void dtv_vicii_palette_store(std::uint16_t reg, std::uint8_t value)
{
    std::uint8_t &entry = dtv_vicii.color_table[reg & 0x0F];
    // An unchanged entry returns early, which spares the full redraw below.
    if (entry == value) {
        return;
    }
    entry = value;
    if (vicii.initialized) {
        // Colours reach the raster already translated, so the registers must be applied again for
        // a new table entry to show.
        reapply_colours(catch_up_for_store());
        raster_mark_full_redraw(&vicii.raster);
    }
}

std::uint8_t dtv_vicii_translate(int value)
{
    return dtv_vicii.color_table[value & 0xFF];
}

void vicii_update_color_ram_base()
{
    // The low register counts 1 KB steps and the high one 256 KB steps: the reset value 0x76 gives
    // 0x1D800. The mask keeps the pointer inside memory.
    std::uint32_t offset = (static_cast<std::uint32_t>(dtv_vicii.regs[DTV_VICII_COLOR_RAM_LO]) << 10) +
                           (static_cast<std::uint32_t>(dtv_vicii.regs[DTV_VICII_COLOR_RAM_HI] & 7) << 18);
    dtv_vicii.color_ram = c64dtvmem_ram + (offset & C64DTV_PHYSICAL_MASK);
}

void dtv_vicii_reset()
{
    dtv_vicii_state &d = dtv_vicii;
    for (int i = 0; i < 256; i++) {
        // Entries past the reset palette keep their own index as their colour.
        d.color_table[i] = static_cast<std::uint8_t>(i);
    }
    std::memcpy(d.color_table, DTV_VICII_RESET_PALETTE, sizeof DTV_VICII_RESET_PALETTE);
    for (int r = 0x20; r <= 0x24; r++) {
        // set_reg changes just the stored values, so this works before the chip is initialised and
        // draws nothing.
        set_reg(r, 0);
    }
    for (int r = 0x38; r <= 0x3D; r++) {
        set_reg(r, 0);
    }
    for (int r = 0x45; r <= 0x4D; r++) {
        set_reg(r, 0);
    }
    set_reg(DTV_VICII_COLOR_RAM_LO, 0x76);
    set_reg(DTV_VICII_COLOR_RAM_HI, 0);
    // 64 is the number that store_irq_cycle turns into offset 0, for 63 and for 65 cycles a line,
    // so it agrees with the offset cleared below without scheduling an interrupt.
    d.regs[DTV_VICII_IRQ_CYCLE] = 0x40;
    d.counter_a = dtv_vicii_counter{};
    d.counter_b = dtv_vicii_counter{};
    d.extension_enabled = 0;
    d.extension_locked = 0;
    d.border_off = 0;
    d.overscan = 0;
    d.color_fetch_off = 0;
    d.cycle_stealing_off = 0;
    vicii.badline_steal_off = 0;
    vicii.sprite_steal_off = 0;
    vicii.sprite_bank_offset = 0;
    vicii.raster.border_off = 0;
    vicii.raster_irq_cycle_offset = 0;
    vicii.raster_irq_off = 0;
    // Must follow the two colour-RAM registers set above, as the pointer is worked out from them.
    vicii_update_color_ram_base();
}

void vicii_register_reset()
{
    if (!vicii.initialized) {
        return;
    }
    // Opened and unlocked first; otherwise the stores below would miss the extension's registers,
    // and $D040 up would land on the base registers from 0.
    dtv_vicii.extension_enabled = 1;
    dtv_vicii.extension_locked = 0;
    for (int r = 0; r <= 0x3E; r++) {
        dtv_vicii_register_write(static_cast<std::uint16_t>(0xD000 + r), 0);
    }
    // The loop above stored 0 here, so the colour-RAM pointer's reset value is put back.
    dtv_vicii_register_write(0xD036, 0x76);
    for (int r = 0x40; r <= 0x4F; r++) {
        dtv_vicii_register_write(static_cast<std::uint16_t>(0xD000 + r), 0);
    }
    // Comes last because it closes the extension again; the first loop stops at $D03E for the same
    // reason.
    dtv_vicii_register_write(0xD03F, 0);
    if (vicii.raster.sprite_status) {
        raster_sprites_clear_state(raster_sprites_of(&vicii.raster));
    }
}

void dtv_vicii_raster_irq_trigger()
{
    // The blitter first, then the DMA engine.
    if (c64dtvblitter.start_conditions & BLIT_ON_RASTER_IRQ) {
        c64dtvblitter_trigger();
    }
    if (c64dtvdma.start_conditions & DMA_ON_RASTER_IRQ) {
        c64dtvdma_trigger();
    }
}

void dtv_vicii_frame_start_trigger()
{
    // Starts the frame with an empty colour buffer, so nothing from the last frame's lines is
    // carried over.
    std::memset(vicii.color_buffer, 0, sizeof vicii.color_buffer);
    // Mode 17's matrix walks down from the start of counter A again.
    if (vicii.applied_mode == 17) {
        vicii_recompute_fetch_bases(cycle_now());
    }
    // The two conditions are separate, so one frame start can trigger both engines, in the same
    // order as at a raster interrupt.
    if (c64dtvblitter.start_conditions & BLIT_ON_FRAME_START) {
        c64dtvblitter_trigger();
    }
    if (c64dtvdma.start_conditions & DMA_ON_FRAME_START) {
        c64dtvdma_trigger();
    }
}

} // namespace ktr
