// VIC-II snapshot module "VIC-II" 1.1: one list of the chip's fields, walked to write them and to read
// them back into a running chip whose clock already matches the snapshot's.
#include <cstring>

#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Saves and restores the video chip through a plain struct that stands between the running chip
// and the file. Writing first catches up skipped sprite DMA checks, then captures the chip into
// the struct and streams it. Reading fills the same struct, checks version, raster position and
// values, and only then applies it, so a refused module leaves the chip's own fields as they were.
// Applying loads the raw state first, then rebuilds what follows from the registers, then sets the
// alarms. The machine clock must be restored before the read, because position and event clocks
// are all taken from it.
constexpr std::uint8_t SNAP_MAJOR = 1;
constexpr std::uint8_t SNAP_MINOR = 1;
constexpr const char *SNAP_NAME = "VIC-II";

// Everything the module holds, read before any of it is applied.
struct vicii_snapshot_fields {
    std::uint8_t bad_lines_armed;
    std::uint8_t bad_line;
    std::uint8_t vborder_on;
    std::uint8_t color_buffer[40];
    std::uint8_t color_ram[1024];
    std::uint8_t idle_state;
    std::uint8_t light_pen_triggered;
    std::uint8_t light_pen_x;
    std::uint8_t light_pen_y;
    std::uint8_t matrix_buffer[40];
    std::uint8_t next_fetch_mask;
    std::uint32_t ram_offset_phi1;
    // Cycle and line are compared with the clock's own position on reading; they never move the
    // clock.
    std::uint8_t cycle;
    std::uint16_t line;
    std::uint8_t regs[VICII_NUM_REGS];
    std::uint8_t sb_collision_bits;
    std::uint8_t fetch_mask;
    std::uint8_t ss_collision_bits;
    std::uint16_t bank_phi1;
    std::uint16_t vc;
    std::uint8_t vc_increment;
    std::uint16_t vc_base;
    std::uint8_t irq_flags;
    // Per sprite: data position, data step as a signed byte, and Y-expansion phase.
    std::uint8_t sprites[VICII_NUM_SPRITES][3];
    // Cycles from the moment of saving to the next fetch, so the value does not depend on the
    // absolute clock.
    std::uint32_t fetch_offset;
    std::uint8_t fetch_phase;
    std::uint32_t ram_offset_phi2;
    std::uint16_t bank_phi2;
};

// Bases are saved as distances from the start of RAM, since a pointer means nothing in another
// run. A missing base or missing RAM gives 0, which reads back as the start of RAM.
std::uint32_t ram_offset(const std::uint8_t *base)
{
    if (base == nullptr || vicii.view.ram == nullptr) {
        return 0;
    }
    return static_cast<std::uint32_t>(base - vicii.view.ram);
}

// A base names the machine's RAM when the chip's 64 KB window lies inside it.
bool valid_ram_offset(std::uint32_t offset)
{
    // The size test must come before the subtraction, which would wrap below 64 KB and let nearly
    // any offset through. With 128 KB (0x20000) the largest offset accepted is 0x10000.
    return vicii.view.ram != nullptr && vicii.view.ram_size >= 0x10000 && offset <= vicii.view.ram_size - 0x10000;
}

bool valid_bank(std::uint16_t bank)
{
    // In 16 bits only 0x0000, 0x4000, 0x8000 and 0xC000 have the low 14 bits clear; 0x4001 leaves
    // 1 and is refused.
    return (bank & 0x3FFF) == 0;
}

// The module's fields in file order. A machine whose colour RAM lies in its RAM leaves out the colour-RAM
// copy; the chip built on this one adds its own fields after the registers (`extension`, true when they
// went through); minor 1 added the second phase's base and bank.
template <class Io, class Extension>
void vicii_fields(Io &io, vicii_snapshot_fields &f, bool with_color_ram, Extension &&extension, bool *extension_ok)
{
    // The order and width of these calls are the file format for writer and reader alike. Moving
    // or resizing one would shift everything after it in existing snapshots; a new field belongs
    // at the end behind its own minor check.
    io.u8(f.bad_lines_armed);
    io.u8(f.bad_line);
    io.u8(f.vborder_on);
    io.bytes(f.color_buffer, sizeof f.color_buffer);
    if (with_color_ram) {
        io.bytes(f.color_ram, sizeof f.color_ram);
    }
    io.u8(f.idle_state);
    io.u8(f.light_pen_triggered);
    io.u8(f.light_pen_x);
    io.u8(f.light_pen_y);
    io.bytes(f.matrix_buffer, sizeof f.matrix_buffer);
    io.u8(f.next_fetch_mask);
    io.u32(f.ram_offset_phi1);
    io.u8(f.cycle);
    io.u16(f.line);
    io.bytes(f.regs, sizeof f.regs);
    *extension_ok = io.failed() || extension();
    io.u8(f.sb_collision_bits);
    io.u8(f.fetch_mask);
    io.u8(f.ss_collision_bits);
    io.u16(f.bank_phi1);
    io.u16(f.vc);
    io.u8(f.vc_increment);
    io.u16(f.vc_base);
    io.u8(f.irq_flags);
    for (auto &sprite : f.sprites) {
        io.bytes(sprite, sizeof sprite);
    }
    io.u32(f.fetch_offset);
    io.u8(f.fetch_phase);
    // When a minor 0 module is read, these two stay zero here and vicii_snapshot_read fills them
    // from phase 1.
    if (io.since(1)) {
        io.u32(f.ram_offset_phi2);
        io.u16(f.bank_phi2);
    }
}

// The fields as the running chip holds them now.
vicii_snapshot_fields capture_fields()
{
    const raster_state &r = vicii.raster;
    const raster_sprite_status &s = *r.sprite_status;
    // One clock reading serves cycle, line and fetch offset, so all three describe the same
    // moment.
    const CLOCK clk = vicii_now();
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    const auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
    vicii_snapshot_fields f{};
    f.bad_lines_armed = u8(vicii.bad_lines_armed);
    f.bad_line = u8(vicii.bad_line);
    f.vborder_on = u8(r.vborder_on);
    std::memcpy(f.color_buffer, vicii.color_buffer, sizeof f.color_buffer);
    if (vicii.view.color_ram != nullptr) {
        std::memcpy(f.color_ram, vicii.view.color_ram, sizeof f.color_ram);
    }
    f.idle_state = u8(vicii.idle_state);
    f.light_pen_triggered = u8(vicii.light_pen_triggered);
    f.light_pen_x = u8(vicii.light_pen_x);
    f.light_pen_y = u8(vicii.light_pen_y);
    std::memcpy(f.matrix_buffer, vicii.matrix_buffer, sizeof f.matrix_buffer);
    f.next_fetch_mask = s.next_fetch_mask;
    f.ram_offset_phi1 = ram_offset(vicii.ram_base_phi1);
    f.cycle = u8(static_cast<int>(vicii_cycle_of(clk)));
    f.line = u16(static_cast<int>(vicii_line_of(clk)));
    for (int i = 0; i < VICII_NUM_REGS; ++i) {
        f.regs[i] = u8(vicii.regs[i]);
    }
    f.sb_collision_bits = vicii.sb_collision_bits;
    f.fetch_mask = s.fetch_mask;
    f.ss_collision_bits = vicii.ss_collision_bits;
    f.bank_phi1 = u16(vicii.bank_phi1);
    f.vc = u16(vicii.vc);
    f.vc_increment = u8(vicii.vc_increment);
    f.vc_base = u16(vicii.vc_base);
    f.irq_flags = u8(vicii.irq_flags);
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        const raster_sprite_record &rec = s.sprites[i];
        f.sprites[i][0] = u8(rec.sprite_data_pos);
        f.sprites[i][1] = u8(rec.sprite_data_step);
        f.sprites[i][2] = u8(rec.y_expand_phase);
    }
    // With the fetch due at clock 1015 and the clock at 1000 this stores 15; apply_fields adds it
    // to its own clock again.
    f.fetch_offset = vicii.fetch_clock - clk;
    f.fetch_phase = u8(vicii.fetch_phase);
    f.ram_offset_phi2 = ram_offset(vicii.ram_base_phi2);
    f.bank_phi2 = u16(vicii.bank_phi2);
    return f;
}

// Refuses what a running chip must not take: bases outside the machine's RAM, banks that are none of the
// four, a fetch state that does not exist, a fetch more than a frame away.
bool fields_acceptable(const vicii_snapshot_fields &f)
{
    // This has to pass before apply_fields adds the offsets to the RAM pointer, as nothing there
    // checks them again.
    if (!valid_ram_offset(f.ram_offset_phi1) || !valid_ram_offset(f.ram_offset_phi2) || !valid_bank(f.bank_phi1) ||
        !valid_bank(f.bank_phi2)) {
        log_write_error(vicii.log, "Snapshot names a memory base or bank the machine does not have.");
        return false;
    }
    // The limit is one frame plus one line: with 312 lines of 63 cycles, 19656 + 63 = 19719. A
    // fetch clock slightly behind the saving clock wraps to a value near 2^32 and is refused here
    // too.
    if (f.fetch_phase > VICII_FETCH_SPRITE ||
        f.fetch_offset > vicii.lines_per_frame * vicii.cycles_per_line + vicii.cycles_per_line) {
        log_write_error(vicii.log, "Snapshot holds an invalid fetch state.");
        return false;
    }
    return true;
}

// Expects fields that fields_acceptable has passed and whose cycle and line match the clock. It
// cannot report failure, so every refusal must come before the call.
void apply_fields(const vicii_snapshot_fields &f)
{
    raster_state &r = vicii.raster;
    raster_sprite_status &s = *r.sprite_status;
    const CLOCK clk = vicii_now();
    const int cycle = static_cast<int>(vicii_cycle_of(clk));

    vicii.bad_lines_armed = f.bad_lines_armed;
    vicii.bad_line = f.bad_line;
    r.vborder_on = f.vborder_on;
    const vicii_chip_extension &ext = vicii.view.extension;
    // A colour RAM inside the machine's RAM holds whole bytes.
    const std::uint8_t color_mask = ext.no_color_ram_copy != 0 ? 0xFF : 0x0F;
    for (int i = 0; i < 40; ++i) {
        vicii.color_buffer[i] = f.color_buffer[i] & color_mask;
    }
    vicii.idle_state = f.idle_state != 0 ? 1 : 0;
    vicii.light_pen_triggered = f.light_pen_triggered;
    vicii.light_pen_x = f.light_pen_x;
    vicii.light_pen_y = f.light_pen_y;
    std::memcpy(vicii.matrix_buffer, f.matrix_buffer, 40);
    s.next_fetch_mask = f.next_fetch_mask;
    // Must agree with the flag given to vicii_fields: when the copy was left out of the file,
    // f.color_ram is all zeros and storing it would wipe the colours.
    if (vicii.view.color_ram != nullptr && ext.no_color_ram_copy == 0) {
        for (int i = 0; i < 1024; ++i) {
            vicii.view.color_ram[i] = f.color_ram[i] & 0x0F;
        }
    }
    vicii.ram_base_phi1 = vicii.view.ram + f.ram_offset_phi1;

    for (int i = 0; i < VICII_NUM_REGS; ++i) {
        // Registers go straight into the array without the effects of a register store, so
        // whatever derives from them has to be rebuilt below.
        vicii.regs[i] = f.regs[i];
    }
    vicii.sb_collision_bits = f.sb_collision_bits;
    s.fetch_mask = f.fetch_mask;
    vicii.ss_collision_bits = f.ss_collision_bits;
    vicii.bank_phi1 = f.bank_phi1;
    // Keeps the counter within 10 bits, 0 to 1023, whatever the file holds.
    vicii.vc = f.vc & 0x3FF;
    // A row has 40 columns, so a stored 200 becomes 40.
    vicii.vc_increment = f.vc_increment <= 40 ? f.vc_increment : 40;
    vicii.vc_base = f.vc_base & 0x3FF;
    vicii.irq_flags = f.irq_flags;
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        raster_sprite_record &rec = s.sprites[i];
        rec.sprite_data_pos = f.sprites[i][0] & 63;
        // The signed cast undoes the narrowing in capture_fields: a step of -1 was saved as 0xFF
        // and comes back as -1.
        rec.sprite_data_step = static_cast<std::int8_t>(f.sprites[i][1]);
        rec.y_expand_phase = f.sprites[i][2] != 0 ? 1 : 0;
    }

    // The raster compare from registers $11 and $12.
    const unsigned line = ((static_cast<unsigned>(vicii.regs[VICII_CTRL1]) & 0x80) << 1) |
                          static_cast<unsigned>(vicii.regs[VICII_RASTER]);
    // Bit 7 of $11 is bit 8 of the line: $9B and $37 give 256 + 55 = 311. The clock is emptied
    // first so no compare from the earlier state stays in it.
    vicii.raster_irq_clock = VICII_NO_CLOCK;
    vicii_schedule_raster_irq(line);

    // Phase 2 borrows phase 1's pair so that this first recompute works on loaded values, not on
    // the earlier state's. The saved phase 2 pair replaces it near the end, with a second
    // recompute.
    vicii.ram_base_phi2 = vicii.ram_base_phi1;
    vicii.bank_phi2 = vicii.bank_phi1;
    vicii_recompute_fetch_bases(cycle);

    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        raster_sprite_record &rec = s.sprites[i];
        // X has nine bits, the top one from the shared register: for sprite 3, a low byte of 32
        // with bit 3 set gives 32 + 256 = 288. The beam position passed lies far left of the line.
        vicii_sprite_x_update(i, vicii.regs[2 * i] + 256 * ((vicii.regs[VICII_SPRITE_X_MSB] >> i) & 1), -65535);
        rec.y = vicii.regs[2 * i + 1];
        rec.x_expanded = (vicii.regs[VICII_SPRITE_X_EXPAND] >> i) & 1;
        rec.y_expanded = (vicii.regs[VICII_SPRITE_Y_EXPAND] >> i) & 1;
        rec.multicolor = (vicii.regs[VICII_SPRITE_MC] >> i) & 1;
        rec.behind_graphics = (vicii.regs[VICII_SPRITE_PRIORITY] >> i) & 1;
        rec.color = vicii.regs[VICII_SPRITE_COLOR_0 + i] & 0x0F;
        rec.dma = (s.next_fetch_mask >> i) & 1;
    }

    // The clock of cycle 0 of the current line: clock 1000 at cycle 20 gives 980.
    const CLOCK line_start = clk - static_cast<CLOCK>(cycle);
    vicii.sprite_fetch_mask = s.next_fetch_mask;
    // This is the check in the line before the current one. With a line start of 980, a check
    // cycle of 55 and 63 cycles per line it is 980 + 55 - 63 = 972.
    vicii.sprite_fetch_clock = line_start + static_cast<CLOCK>(vicii.sprite_check_cycle) - vicii.cycles_per_line;
    const vicii_sprite_fetch *g = vicii_sprite_fetch_group(vicii.sprite_fetch_mask);
    int index = 0;
    // Group cycles count from the check, so groups that fall no later than the previous line's
    // length are stepped over. With a check at 55 and 63 cycles, an offset of 8 is passed and 9
    // stops the loop; a negative cycle ends the list early.
    while (index < 3 && g[index].cycle >= 0 &&
           static_cast<unsigned>(g[index].cycle + vicii.sprite_check_cycle) <= vicii.cycles_per_line) {
        ++index;
    }
    vicii.sprite_fetch_index = index;

    r.scroll_x = vicii.regs[VICII_CTRL2] & 7;
    r.scroll_y = vicii.regs[VICII_CTRL1] & 7;
    r.current_line = f.line;
    r.sprite_scroll_x = r.scroll_x;
    s.enabled_mask = static_cast<std::uint8_t>(vicii.regs[VICII_SPRITE_ENABLE]);
    r.border_color = vicii.regs[VICII_BORDER_COLOR] & 0x0F;
    r.background_color = vicii.regs[VICII_BACKGROUND_0] & 0x0F;
    for (int i = 0; i < 3; ++i) {
        vicii.extra_background_colors[i] = vicii.regs[VICII_BACKGROUND_1 + i] & 0x0F;
    }
    s.mc_color_a = vicii.regs[VICII_SPRITE_MC_0] & 0x0F;
    s.mc_color_b = vicii.regs[VICII_SPRITE_MC_1] & 0x0F;
    r.display_blanked = (vicii.regs[VICII_CTRL1] & VICII_CTRL1_DEN) == 0 ? 1 : 0;
    const int mode_now = r.video_mode;
    r.idle_background_color = (mode_now < 5 || mode_now == 8) ? r.background_color : 0;
    vicii.black_overscan = (mode_now > 4 && mode_now != 8) ? 1 : 0;
    const bool rows25 = (vicii.regs[VICII_CTRL1] & VICII_CTRL1_RSEL) != 0;
    r.inner_top = rows25 ? vicii.rows25_open_line : vicii.rows24_open_line;
    r.inner_bottom = rows25 ? vicii.rows25_close_line : vicii.rows24_close_line;
    const bool cols40 = (vicii.regs[VICII_CTRL2] & VICII_CTRL2_CSEL) != 0;
    // With 38 columns the window runs from 7 to 311, which is 304 pixels or 38 times 8; with 40 it
    // runs from 0 to 320.
    r.inner_left = vicii.left_border_width + (cols40 ? 0 : 7);
    r.inner_right = vicii.left_border_width + (cols40 ? 320 : 311);
    vicii.matrix_fetch_state = 0;
    // The mode is recomputed from the registers whatever the chip showed before.
    vicii.applied_mode = -1;
    vicii_apply_video_mode(cycle);

    // Subtracting the cycle gives the line's start, so the draw falls at line_draw_cycle of the
    // line the clock is in now.
    vicii.draw_clock = clk + static_cast<CLOCK>(vicii.line_draw_cycle) - static_cast<CLOCK>(cycle);
    vicii.line_start_clock = vicii.draw_clock - vicii.cycles_per_line;
    alarm_set(vicii.line_alarm, vicii.draw_clock);

    vicii.fetch_clock = clk + f.fetch_offset;
    vicii.fetch_phase = f.fetch_phase;
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);

    // Only a pending interrupt touches the line; with the flag clear, its state is left alone
    // here.
    if ((vicii.irq_flags & VICII_IRQ_ANY) != 0) {
        interrupt_reload_irq_line(vicii.view.cpu.interrupts, static_cast<unsigned>(vicii.irq_source), 1);
    }

    // Now the real phase 2 pair goes in, and the bases must be recomputed again to follow it. The
    // extension's hook comes after, when the chip's own fields are in place.
    vicii.ram_base_phi2 = vicii.view.ram + f.ram_offset_phi2;
    vicii.bank_phi2 = f.bank_phi2;
    vicii_recompute_fetch_bases(cycle);
    if (ext.snapshot_apply != nullptr) {
        ext.snapshot_apply();
    }

    // What was drawn before belongs to the earlier state, so no line of it may be kept.
    raster_mark_full_redraw(&r);
}

}  // namespace

// Leaves no fetch, line or raster compare pending from the earlier state. apply_fields sets the
// fetch and line alarms anew and schedules the raster compare again.
void vicii_snapshot_prepare()
{
    vicii.sprite_checks_skipped_from = VICII_NO_CLOCK;
    vicii.fetch_clock = VICII_NO_CLOCK;
    vicii.draw_clock = VICII_NO_CLOCK;
    vicii.raster_irq_clock = VICII_NO_CLOCK;
    alarm_cancel(vicii.fetch_alarm);
    alarm_cancel(vicii.line_alarm);
    alarm_cancel(vicii.raster_irq_alarm);
}

int vicii_snapshot_write(snapshot_file *file)
{
    // The state as if the alarm had served every sprite DMA check still to come.
    if (vicii.sprite_checks_skipped_from != VICII_NO_CLOCK) {
        vicii_sprite_checks_resume(vicii_now());
    }
    snapshot_module *m = snapshot_begin_module(file, SNAP_NAME, SNAP_MAJOR, SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    const vicii_chip_extension &ext = vicii.view.extension;
    vicii_snapshot_fields f = capture_fields();
    snapshot_writer writer(m);
    bool extension_ok = true;
    vicii_fields(
        writer, f, ext.no_color_ram_copy == 0,
        [&] { return ext.snapshot_write == nullptr || ext.snapshot_write(m) >= 0; }, &extension_ok);
    // The module is ended even when a field failed, and a failure in ending it also counts.
    const int ended = snapshot_end_module(m);
    return writer.failed() || !extension_ok || ended < 0 ? -1 : 0;
}

// Returns 0 when the state was applied and -1 otherwise. The extension's own reader runs during
// the field walk, before the checks below, while its snapshot_apply waits for apply_fields.
int vicii_snapshot_read(snapshot_file *file)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(file, SNAP_NAME, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    // The two numbers are compared separately: 1.0 and 1.1 pass, 1.2 and 2.0 are refused.
    if (major > SNAP_MAJOR || minor > SNAP_MINOR) {
        log_write_error(vicii.log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, SNAP_MAJOR,
                        SNAP_MINOR);
        snapshot_end_module(m);
        return -1;
    }
    const vicii_chip_extension &ext = vicii.view.extension;
    vicii_snapshot_fields f{};
    snapshot_reader reader(m, minor);
    bool extension_ok = true;
    vicii_fields(
        reader, f, ext.no_color_ram_copy == 0,
        [&] { return ext.snapshot_read == nullptr || ext.snapshot_read(m) >= 0; }, &extension_ok);
    snapshot_end_module(m);
    // extension_ok stays true when the stream failed before the extension's turn, so both have to
    // be tested.
    if (reader.failed() || !extension_ok) {
        return -1;
    }
    if (!reader.since(1)) {
        // Before minor 1 both phases saw one base and bank.
        f.ram_offset_phi2 = f.ram_offset_phi1;
        f.bank_phi2 = f.bank_phi1;
    }

    const CLOCK clk = vicii_now();
    const unsigned cycle = vicii_cycle_of(clk);
    const unsigned line = vicii_line_of(clk);
    // Event clocks are rebuilt from the current clock, so a module saved at another cycle would
    // place them wrongly in the line.
    if (f.cycle != cycle) {
        log_write_error(vicii.log, "Not matching raster cycle (%d) in snapshot; should be %u.", f.cycle, cycle);
        return -1;
    }
    if (f.line != line) {
        log_write_error(vicii.log, "VIC-II: Not matching raster line (%d) in snapshot; should be %u.", f.line, line);
        return -1;
    }
    // The last point of refusal; the extension is asked only once the chip's own fields have
    // passed.
    if (!fields_acceptable(f) ||
        (vicii.view.extension.snapshot_acceptable != nullptr && !vicii.view.extension.snapshot_acceptable())) {
        return -1;
    }
    apply_fields(f);
    // The saved state holds no reads within the line: its collisions count whole, as drawn.
    vicii_sprite_collisions_line_done();
    return 0;
}

}  // namespace ktr
