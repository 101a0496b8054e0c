// DTV video chip on the base VIC-II: mode selection from $D011/$D016/$D03C, the 64 KB banks of the
// fetches and the mode-17 matrix, the bad-line fetch of 8-bit colour bytes from the movable colour RAM,
// the two linear counters, the 256-colour palette and the snapshot fields of the extension.
#include "core/alarm.h"
#include "core/mem.h"
#include "core/snapshot.h"
#include "dtv/c64dtvmem.h"
#include "dtv/video/c64dtvvicii.h"
#include "vicii/vicii.h"
#include "video/video_color.h"

#include <cstring>

namespace ktr {

namespace {

constexpr std::uint32_t RAM_MASK = C64DTV_PHYSICAL_MASK;

int cycle_now()
{
    return static_cast<int>(vicii_cycle_of(vicii_now()));
}

// Five bits of 64 KB banks reach exactly the 2 MB: $1F gives $1F0000.
std::uint32_t bank_offset(int reg)
{
    return static_cast<std::uint32_t>(dtv_vicii.regs[reg] & 0x1F) << 16;
}

// Tells RAM pointers from pointers into the character ROM, which must not be moved by a bank.
bool in_ram(const std::uint8_t *p)
{
    return p >= c64dtvmem_ram && p < c64dtvmem_ram + C64DTV_RAM_SIZE;
}

// With $D03A = $00, $D03B = $80 and $D045 = 1 the result is $018000. $D045 also banks the video
// matrix, so a change to it concerns both.
std::uint32_t counter_a_start()
{
    const dtv_vicii_state &d = dtv_vicii;
    return static_cast<std::uint32_t>(d.regs[DTV_VICII_START_A_LO] | (d.regs[DTV_VICII_START_A_MID] << 8)) |
           bank_offset(DTV_VICII_MATRIX_BANK);
}

std::uint32_t counter_b_start()
{
    const dtv_vicii_state &d = dtv_vicii;
    return static_cast<std::uint32_t>(d.regs[DTV_VICII_START_B_LO] | (d.regs[DTV_VICII_START_B_MID] << 8)) |
           bank_offset(DTV_VICII_START_B_HI);
}

// In these modes counter A's start address takes the place of the base chip's matrix address.
bool matrix_from_counter(int mode)
{
    return mode == 17 || mode == 18;
}

// Takes the pointers the base chip has worked out and moves them in place into the DTV's banks. It
// also records the matrix source for matrix_fetch. The choice depends on applied_mode, so the
// bases must be worked out again after a mode change.
void adjust_fetch_bases(std::uint8_t **matrix, std::uint8_t **charset, std::uint8_t **bitmap_low,
                        std::uint8_t **bitmap_high)
{
    dtv_vicii_state &d = dtv_vicii;
    if (matrix_from_counter(vicii.applied_mode)) {
        d.matrix_offset = counter_a_start() & RAM_MASK;
        // matrix_fetch prefers the ROM pointer whenever it is set, so it has to be cleared for the
        // RAM offset to count.
        d.matrix_rom = nullptr;
        *matrix = c64dtvmem_ram + d.matrix_offset;
        // The character and bitmap bases stay as the base chip set them here.
        return;
    }
    // A base in the character-ROM window stays there, whatever the bank says.
    if (in_ram(*matrix)) {
        // A matrix at $0400 with bank 2 moves to $020400.
        d.matrix_offset = (static_cast<std::uint32_t>(*matrix - c64dtvmem_ram) + bank_offset(DTV_VICII_MATRIX_BANK)) &
                          RAM_MASK;
        d.matrix_rom = nullptr;
        *matrix = c64dtvmem_ram + d.matrix_offset;
    } else {
        d.matrix_rom = *matrix;
    }
    const std::uint32_t cb = bank_offset(DTV_VICII_CHARSET_BANK);
    // Each pointer is tested by itself, because the character base and the two bitmap halves can
    // be in RAM or ROM independently.
    for (std::uint8_t **p : {charset, bitmap_low, bitmap_high}) {
        if (in_ram(*p)) {
            *p = c64dtvmem_ram + ((static_cast<std::uint32_t>(*p - c64dtvmem_ram) + cb) & RAM_MASK);
        }
    }
}

// Fills the line buffers from first_column on. The first leading_ff of the count columns get $FF
// and the rest come from the matrix and the colour RAM. With first 0, count 40 and leading_ff 3,
// columns 0-2 get $FF and columns 3-39 are fetched.
void matrix_fetch(int first_column, int count, int leading_ff)
{
    const dtv_vicii_state &d = dtv_vicii;
    const bool colors = d.color_fetch_off == 0;
    int o = first_column;
    int n = count;
    if (leading_ff > 0) {
        // The processor still owns the bus: $FF and the colour nibble of the opcode byte.
        const int k = std::min(n, leading_ff);
        const std::uint8_t color = vicii.ram_base_phi2[mem_published_pc & 0xFFFF] & 0x0F;
        for (int i = 0; i < k && o + i < 40; ++i) {
            vicii.matrix_buffer[o + i] = 0xFF;
            // With the colour fetch off, the colour buffer keeps what an earlier fetch left in it.
            if (colors) {
                vicii.color_buffer[o + i] = color;
            }
        }
        if (n <= leading_ff) {
            // No column was really fetched, so the gap colours below work from $FF.
            vicii.background_source = 0xFF;
        }
    }
    if (n > leading_ff) {
        // A negative leading_ff counts as zero; subtracting it as it stands would lengthen the
        // fetch.
        o += std::max(leading_ff, 0);
        n -= std::max(leading_ff, 0);
        // Keeps the writes inside the 40-entry buffers. The result may be zero or less, which the
        // copy and the loop below both take as nothing to do.
        n = std::min(n, 40 - o);
        // The columns filled with $FF are counted in, so the first real column reads its own byte
        // and not that of column 0.
        int start = (o + vicii.vc) & 0x3FF;
        // Where the bytes come from, taken once: a store into the line buffers may be to any byte, as far as the
        // compiler knows, and would have it read the pointers again for every column.
        const std::uint8_t *const rom = d.matrix_rom;
        const std::uint8_t *const ram = c64dtvmem_ram;
        const std::uint32_t offset = d.matrix_offset;
        const std::uint8_t *const color_ram = d.color_ram;
        std::uint8_t *const matrix = vicii.matrix_buffer + o;
        std::uint8_t *const color = vicii.color_buffer + o;
        // Where neither the index nor the RAM address wraps within the line (always, but for unusual counts or a
        // matrix at the very end of the RAM), the bytes lie in a row.
        const std::uint8_t *const row = rom != nullptr ? rom : (offset <= RAM_MASK - 0x3FF ? ram + offset : nullptr);
        // With vc at $3E8 and 40 columns the sum is $410, so the index wraps after 24 bytes and
        // the loop has to do the work.
        const bool in_a_row = row != nullptr && n > 0 && start + n <= 0x400;
        if (in_a_row) {
            std::memcpy(matrix, row + start, static_cast<std::size_t>(n));
            if (colors) {
                std::memcpy(color, color_ram + start, static_cast<std::size_t>(n));
            }
        }
        // Runs zero times when the bytes were copied above; otherwise it wraps the index at 1 KB
        // and the RAM address at 2 MB for each byte.
        for (int i = 0; i < (in_a_row ? 0 : n); ++i) {
            matrix[i] = rom != nullptr ? rom[start] : ram[(offset + static_cast<std::uint32_t>(start)) & RAM_MASK];
            if (colors) {
                color[i] = color_ram[start];
            }
            start = (start + 1) & 0x3FF;
        }
        vicii.background_source = vicii.matrix_buffer[39];
    }
    // Once column 39 is reached, the last code decides the colour beside the graphics from the
    // next line on. A source of $FF gives colour 15 in mode 2 and background 3 in mode 4.
    if (o + n > 39) {
        if (vicii.gap_background_mode == 2) {
            vicii_change_next_line(raster_field::scroll_fill_color, dtv_vicii_translate(vicii.background_source & 0x0F));
        } else if (vicii.gap_background_mode == 4) {
            vicii_change_next_line(raster_field::scroll_fill_color,
                                   dtv_vicii_background(d.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]));
        }
    }
}

void line_start(unsigned line)
{
    dtv_vicii_state &d = dtv_vicii;
    // The counters start afresh at this one line of the frame, 48 or, with overscan, 10. The test
    // is for equality, so without a call for that line they would run on from where they were.
    if (line == (d.overscan != 0 ? 10u : 48u)) {
        d.counter_a.address = counter_a_start();
        d.counter_b.address = counter_b_start();
    }
}

// Moves both counters past the line just shown: the columns times the step, then the modulo on
// top. With step 1 and modulo 280 a 40-column line advances by 320 bytes. The drawing code relies
// on the addresses standing still until then.
void line_advance()
{
    dtv_vicii_state &d = dtv_vicii;
    const int row = vicii.raster.row_counter;
    // In mode 5 the last row of a character leaves the modulo out, while the steps are still
    // added.
    if (!(vicii.applied_mode == 5 && row == 7)) {
        d.counter_a.address += static_cast<std::uint32_t>(d.counter_a.modulo);
        d.counter_b.address += static_cast<std::uint32_t>(d.counter_b.modulo);
    }
    const std::uint32_t columns = d.overscan != 0 ? 48 : 40;
    // The mask comes after both additions, so a counter that passes the end of the RAM goes on
    // from its start.
    d.counter_a.address = (d.counter_a.address + static_cast<std::uint32_t>(d.counter_a.step) * columns) & RAM_MASK;
    d.counter_b.address = (d.counter_b.address + static_cast<std::uint32_t>(d.counter_b.step) * columns) & RAM_MASK;
    if (vicii.applied_mode == 17 && row == 7) {
        // In mode 17 the modulo also moves the matrix after each character's last row. With modulo
        // 24, and the video counter advancing 40, the codes of successive text rows lie 64 bytes
        // apart.
        d.matrix_offset = (d.matrix_offset + static_cast<std::uint32_t>(d.counter_a.modulo)) & RAM_MASK;
    }
}

// ---- Palette ----------------------------------------------------------------------------------------

constexpr float NEW_LUMINANCES[16] = {0.0f,       16.836426f, 33.67285f,  50.94097f,  68.20911f,  85.04552f,
                                      102.31365f, 119.15007f, 136.8499f,  154.11804f, 170.95445f, 188.22258f,
                                      205.05899f, 222.32712f, 239.59528f, 256.0f};
// These levels rise in four groups of four with wide gaps between them, as from 17.7 at entry 3 to
// 50.0 at entry 4, while the other set rises almost evenly.
constexpr float OLD_LUMINANCES[16] = {0.0f,       4.16261f,   13.528467f, 17.691061f, 49.951225f, 54.113823f,
                                      62.95936f,  67.64229f,  188.35771f, 193.04065f, 201.88618f, 206.0488f,
                                      238.30894f, 242.47156f, 251.3171f,  255.99998f};
constexpr const char *CHROMA_NAMES[16] = {"Chroma0", "Chroma1", "Chroma2", "Chroma3", "Chroma4", "Chroma5",
                                          "Chroma6", "Chroma7", "Chroma8", "Chroma9", "ChromaA", "ChromaB",
                                          "ChromaC", "ChromaD", "ChromaE", "ChromaF"};

// Static storage, since the colour table handed to the canvas points to these entries instead of
// holding them.
chip_color_entry palette_entries[256];

int apply_palette(display_canvas *canvas)
{
    const float *lum = vicii_settings.new_luminances != 0 ? NEW_LUMINANCES : OLD_LUMINANCES;
    float angle = 180.0f;
    for (int chroma = 0; chroma < 16; ++chroma) {
        for (int i = 0; i < 16; ++i) {
            // The high nibble of a colour is the chroma and the low nibble the luminance: $86 is
            // chroma 8 at level 6. Chroma 0 gets a 0 in the third field, where the other fifteen
            // get 1.
            palette_entries[chroma * 16 + i] = {lum[i], angle, chroma == 0 ? 0 : 1, CHROMA_NAMES[chroma]};
        }
        angle -= 22.5f;
        // The angle falls from 180 degrees by 22.5 per chroma, reaching 0 at chroma 8 and wrapping
        // to 337.5 at chroma 9.
        if (angle < 0.0f) {
            angle += 360.0f;
        }
    }
    static const chip_color_table table = {256, palette_entries, 48.0f, -4.5f};
    // The entries have to be filled before this call and the rebuild that follows, which work from
    // them.
    video_color_set_chip_colors(canvas, &table);
    // No 256-entry palette file comes with the machine: while it starts, the computed colours stand in for
    // one that cannot be read.
    if (canvas != nullptr && canvas->render && vicii.initialized == 0) {
        canvas->render->computed_palette_stands_in = true;
    }
    return video_color_rebuild_palette(canvas);
}

// ---- Snapshot fields of the extension ---------------------------------------------------------------

struct dtv_snapshot_fields {
    std::uint8_t regs_40[16];
    // snapshot_write puts out its values in the order of these two arrays. A field moved in one
    // place has to move in the other.
    std::uint32_t counters[6];  // A address, modulo, step; B address, modulo, step
    std::uint32_t flags[9];     // enable, lock, bits 5-1 of $D03C, interrupt cycle, interrupt off
    std::uint8_t color_table[256];
};
// snapshot_read fills this, snapshot_acceptable checks it and snapshot_apply copies it into the
// chip. The live state is thus untouched while a snapshot can still be refused.
dtv_snapshot_fields staged;

int snapshot_write(snapshot_module *m)
{
    const dtv_vicii_state &d = dtv_vicii;
    std::uint8_t regs[16];
    for (int i = 0; i < 16; ++i) {
        // Registers $20-$3F are left out, because snapshot_apply takes them from the base chip's
        // registers.
        regs[i] = static_cast<std::uint8_t>(d.regs[0x40 + i]);
    }
    // The first six values are read back as counters and the other nine as flags, so the order is
    // part of the snapshot format.
    const std::uint32_t values[15] = {d.counter_a.address,
                                      static_cast<std::uint32_t>(d.counter_a.modulo),
                                      static_cast<std::uint32_t>(d.counter_a.step),
                                      d.counter_b.address,
                                      static_cast<std::uint32_t>(d.counter_b.modulo),
                                      static_cast<std::uint32_t>(d.counter_b.step),
                                      static_cast<std::uint32_t>(d.extension_enabled),
                                      static_cast<std::uint32_t>(d.extension_locked),
                                      static_cast<std::uint32_t>(d.cycle_stealing_off),
                                      static_cast<std::uint32_t>(d.color_fetch_off),
                                      static_cast<std::uint32_t>(d.overscan),
                                      static_cast<std::uint32_t>(d.eight_bit_color),
                                      static_cast<std::uint32_t>(d.border_off),
                                      static_cast<std::uint32_t>(vicii.raster_irq_cycle_offset),
                                      static_cast<std::uint32_t>(vicii.raster_irq_off)};
    if (snapshot_put_bytes(m, regs, 16) < 0) {
        return -1;
    }
    for (std::uint32_t v : values) {
        if (snapshot_put_u32(m, v) < 0) {
            return -1;
        }
    }
    return snapshot_put_bytes(m, d.color_table, 256);
}

int snapshot_read(snapshot_module *m)
{
    // The reads follow the order of writing, and the first that fails ends the job with -1.
    if (snapshot_get_bytes(m, staged.regs_40, 16) < 0 || snapshot_get_u32_array(m, staged.counters, 6) < 0 ||
        snapshot_get_u32_array(m, staged.flags, 9) < 0) {
        return -1;
    }
    return snapshot_get_bytes(m, staged.color_table, 256);
}

// Counters inside the 2 MB, modulos of 12 bits, steps of 8, flags of one bit, an interrupt cycle
// inside the line.
bool snapshot_acceptable()
{
    const dtv_snapshot_fields &f = staged;
    // The values are unsigned, so a negative number in the file turns into a huge one and fails
    // the same upper limits.
    bool ok = f.counters[0] < C64DTV_RAM_SIZE && f.counters[3] < C64DTV_RAM_SIZE && f.counters[1] <= 0xFFF &&
              f.counters[4] <= 0xFFF && f.counters[2] <= 0xFF && f.counters[5] <= 0xFF &&
              f.flags[7] < vicii.cycles_per_line;
    // Index 7 is missing because it is the interrupt cycle, which was compared with the line
    // length above.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 8}) {
        ok = ok && f.flags[i] <= 1;
    }
    if (!ok) {
        log_write_error(vicii.log, "Snapshot holds DTV video state this machine does not have.");
    }
    return ok;
}

// Expects staged to have passed snapshot_acceptable and the base chip's registers to be restored
// already. Registers, flags and the colour table go in first, because the interrupt, the colours,
// the mode and the fetch bases are worked out from them.
void snapshot_apply()
{
    dtv_vicii_state &d = dtv_vicii;
    const dtv_snapshot_fields &f = staged;
    raster_state &r = vicii.raster;
    for (int i = 0x20; i < 0x40; ++i) {
        d.regs[i] = vicii.regs[i];
    }
    for (int i = 0; i < 16; ++i) {
        d.regs[0x40 + i] = f.regs_40[i];
    }
    d.counter_a = {f.counters[0], static_cast<int>(f.counters[1]), static_cast<int>(f.counters[2])};
    d.counter_b = {f.counters[3], static_cast<int>(f.counters[4]), static_cast<int>(f.counters[5])};
    d.extension_enabled = static_cast<int>(f.flags[0]);
    d.extension_locked = static_cast<int>(f.flags[1]);
    d.cycle_stealing_off = static_cast<int>(f.flags[2]);
    d.color_fetch_off = static_cast<int>(f.flags[3]);
    d.overscan = static_cast<int>(f.flags[4]);
    d.eight_bit_color = static_cast<int>(f.flags[5]);
    d.border_off = static_cast<int>(f.flags[6]);
    // Bad lines stop stealing cycles when either flag is set; for sprites the cycle-stealing bit
    // alone decides.
    vicii.badline_steal_off = d.cycle_stealing_off | d.color_fetch_off;
    vicii.sprite_steal_off = d.cycle_stealing_off;
    vicii.sprite_bank_offset = static_cast<std::uint32_t>(d.regs[DTV_VICII_SPRITE_BANK] & 0x1F) << 16;
    // Has to precede the colour section below, where the translations read this table.
    std::memcpy(d.color_table, f.color_table, 256);
    vicii.raster_irq_cycle_offset = static_cast<int>(f.flags[7]);
    vicii.raster_irq_off = static_cast<int>(f.flags[8]);
    r.border_off = d.border_off;

    // The raster interrupt again, at the snapshot's cycle.
    const unsigned line = ((static_cast<unsigned>(vicii.regs[VICII_CTRL1]) & 0x80) << 1) |
                          static_cast<unsigned>(vicii.regs[VICII_RASTER]);
    // The old clock and alarm are dropped before the new ones are set. The line has nine bits, the
    // top one from bit 7 of $D011: $80 there with $20 in the raster register means line $120.
    vicii.raster_irq_clock = VICII_NO_CLOCK;
    alarm_cancel(vicii.raster_irq_alarm);
    vicii_schedule_raster_irq(line);

    // Colours through the table.
    raster_sprite_status &s = *r.sprite_status;
    // Sprite colours are cut to the low nibble before translation, while the border register is
    // handed over with all its bits.
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        s.sprites[i].color = dtv_vicii_translate(d.regs[VICII_SPRITE_COLOR_0 + i] & 0x0F);
    }
    s.mc_color_a = dtv_vicii_translate(d.regs[VICII_SPRITE_MC_0] & 0x0F);
    s.mc_color_b = dtv_vicii_translate(d.regs[VICII_SPRITE_MC_1] & 0x0F);
    r.border_color = dtv_vicii_translate(d.regs[VICII_BORDER_COLOR]);
    r.background_color = dtv_vicii_translate(d.regs[VICII_BACKGROUND_0]);
    for (int i = 0; i < 3; ++i) {
        vicii.extra_background_colors[i] = dtv_vicii_translate(d.regs[VICII_BACKGROUND_1 + i]);
    }
    const int cycle = cycle_now();
    // No mode is -1, so the update below cannot take its early return for an unchanged mode.
    vicii.applied_mode = -1;
    vicii_update_video_mode(cycle);
    const int mode = vicii.applied_mode;
    r.idle_background_color = (mode >= 5 && mode <= 7) ? 0 : r.background_color;
    dtv_vicii_register_write(0xD03C, static_cast<std::uint8_t>(d.regs[DTV_VICII_CONTROL]));
    // Comes last because adjust_fetch_bases looks at the mode just applied and at the restored
    // bank registers.
    vicii_recompute_fetch_bases(cycle);
}

} // namespace

// Here the nibble or the whole byte is chosen before the table lookup, so callers can pass the
// register as stored.
std::uint8_t dtv_vicii_background(int value)
{
    return dtv_vicii_translate(value & (dtv_vicii.eight_bit_color != 0 ? 0xFF : 0x0F));
}

void vicii_update_video_mode(int cycle)
{
    // Stands before the early return below, so the colour RAM base is refreshed even when the mode
    // stays the same.
    vicii_update_color_ram_base();
    const dtv_vicii_state &d = dtv_vicii;
    const int c = d.regs[DTV_VICII_CONTROL];
    const int ctrl1 = vicii.regs[VICII_CTRL1];
    // Bit 3 comes from either the 8-bit colour or the extended-mode bit of $D03C, and bits 2, 1
    // and 0 from extended background, bitmap and multicolour. $D011 = $3B and $D016 = $18 give
    // mode 3, or 11 with $D03C bit 0 set.
    int mode = ((c & 4) << 1) | ((c & 1) << 3) | (((ctrl1 >> 6) & 1) << 2) | (((ctrl1 >> 5) & 1) << 1) |
               ((vicii.regs[VICII_CTRL2] >> 4) & 1);
    // Without 8-bit colour, the combination that gives 15 is mode 16.
    if (mode == 15 && (c & 4) == 0) {
        mode = 16;
    }
    // Mode 13 needs the colour fetch off. With the fetch on, the same bits mean 17 with 8-bit
    // colour and 18 without.
    if (mode == 13 && (c & 0x10) == 0) {
        mode = (c & 4) != 0 ? 17 : 18;
    }
    if (mode == vicii.applied_mode) {
        return;
    }
    const int x = vicii_x_of_cycle(cycle);
    const int bg0 = dtv_vicii_background(d.regs[VICII_BACKGROUND_0]);
    // Modes 2 and 4 set this again below. In the others matrix_fetch must leave the gap colour
    // alone, as it does not depend on the last code.
    vicii.gap_background_mode = 0;
    switch (mode) {
    case 2:
        vicii_change_background(x, raster_field::idle_background_color, 0);
        // Uses the last code already fetched, so the gap has the right colour before the next bad
        // line brings a new one.
        vicii_change_background(x, raster_field::scroll_fill_color, dtv_vicii_translate(vicii.background_source & 0x0F));
        vicii.gap_background_mode = 2;
        break;
    case 4:
        vicii_change_background(x, raster_field::idle_background_color, bg0);
        vicii_change_background(
            x, raster_field::scroll_fill_color,
            dtv_vicii_background(d.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]));
        vicii.gap_background_mode = 4;
        break;
    case 5:
    case 6:
    case 7:
    case 18:
        vicii_change_background(x, raster_field::idle_background_color, 0);
        vicii_change_background(x, raster_field::scroll_fill_color, 0);
        break;
    default:
        vicii_change_background(x, raster_field::idle_background_color, bg0);
        vicii_change_background(x, raster_field::scroll_fill_color, bg0);
        break;
    }
    // The same modes whose idle background was set to 0 above.
    vicii.black_overscan = (mode == 2 || (mode >= 5 && mode <= 7) || mode == 18) ? 1 : 0;
    vicii_change_background(x, raster_field::video_mode, mode);
    // The old mode is handed over as the previous one for two positions, then cleared to -1: at
    // cycle 20 these are positions 4 and 6. applied_mode must still hold the old mode here, so it
    // is updated last.
    vicii_change_foreground(cycle - 16, raster_field::previous_video_mode, vicii.applied_mode);
    vicii_change_foreground(cycle - 16, raster_field::video_mode, mode);
    vicii_change_foreground(cycle - 14, raster_field::previous_video_mode, -1);
    vicii.applied_mode = mode;
}

// Ties the functions above to the base chip, which calls them at its own points in the line, the
// frame and the snapshot.
vicii_chip_extension dtv_vicii_chip_extension()
{
    vicii_chip_extension e;
    e.mode_count = DTV_VICII_NUM_MODES;
    e.idle_mode = DTV_VICII_IDLE_MODE;
    e.gfx_moves = 1;
    e.badline_first_column_cycle = 15;
    e.draw_init = dtv_vicii_draw_init;
    e.apply_palette = apply_palette;
    e.video_mode = vicii_update_video_mode;
    e.adjust_fetch_bases = adjust_fetch_bases;
    e.matrix_fetch = matrix_fetch;
    e.line_start = line_start;
    e.line_advance = line_advance;
    // matrix_fetch reads the colour bytes straight from the movable colour RAM.
    e.no_color_ram_copy = 1;
    e.snapshot_write = snapshot_write;
    e.snapshot_read = snapshot_read;
    e.snapshot_acceptable = snapshot_acceptable;
    e.snapshot_apply = snapshot_apply;
    return e;
}

int c64dtvvicii_snapshot_write_module(snapshot_file *file)
{
    // The DTV's own fields go in through the snapshot hooks of the extension, so there is nothing
    // to add here.
    return vicii_snapshot_write(file);
}

int c64dtvvicii_snapshot_read_module(snapshot_file *file)
{
    return vicii_snapshot_read(file);
}

} // namespace ktr
