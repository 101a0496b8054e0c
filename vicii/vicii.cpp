// VIC-II video chip: the record, init and reset, timing per video standard and border mode, the end-of-line
// alarm, catch-up, the memory windows and the rules that place mid-line changes at the beam's position.
#include "vicii/vicii.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/resources.h"
#include "vicii/vicii_machine.h"
#include "video/raster_line.h"
#include "video/video_color.h"

namespace ktr {

// The functions below work on this one record directly, so the program can run one chip at a time.
vicii_state vicii;
vicii_settings_record vicii_settings;

namespace {

clock_guard *hooked_guard = nullptr;  // the guard the overflow hook is registered with

// One row of the timing table.
struct vicii_timing_row {
    // A frame has this many lines, numbered from 0; cycles_per_line times 8 gives the pixels of a
    // whole line, so PAL has 63 * 8 = 504.
    unsigned lines_per_frame;
    unsigned cycles_per_line;
    int sprite_check_cycle;
};

// Visible area of one standard and border mode.
struct vicii_border_row {
    // Both borders are in pixels beside the 320 pixels of graphics. The line range is inclusive,
    // and its last line may pass the end of the frame, which means that the picture runs on into
    // the first lines of the next one.
    int left_border_width;
    int right_border_width;
    unsigned first_displayed_line;
    unsigned last_displayed_line;
};

// Indexed by standard_index(), so the order of the rows must match its results and the rows of
// border_rows.
constexpr vicii_timing_row timing_rows[3] = {
    {312, 63, 54},  // PAL
    {263, 65, 55},  // NTSC
    {262, 64, 54},  // old NTSC
};

constexpr vicii_border_row border_rows[3][3] = {
    {{32, 32, 16, 287}, {48, 36, 8, 300}, {136, 48, 0, 311}},
    {{32, 32, 32, 258}, {56, 44, 30, 271}, {136, 64, 20, 282}},
    {{32, 32, 32, 258}, {56, 44, 30, 271}, {136, 56, 20, 281}},
};

// Turns the MachineVideoStandard setting into a row of the two tables. A machine without that
// integer setting keeps the -1 set here and so gets PAL, as does any value other than -2 and -3.
int standard_index()
{
    int standard = -1;
    if (resource_type_of("MachineVideoStandard") == RES_INTEGER) {
        resource_fetch_int("MachineVideoStandard", &standard);
    }
    switch (standard) {
    case -2:
        return 1;
    case -3:
        return 2;
    default:
        return 0;
    }
}

int screen_width()
{
    return vicii.left_border_width + 320 + vicii.right_border_width;
}

// Pixels of the line that lie left of the visible area: 136 - 32 = 104 for PAL in mode 0. Sprite
// changes can fall there although nothing of it is shown.
int extra_left()
{
    return 136 - vicii.left_border_width;
}

// Pixels right of the visible area; 456 is the 136 on the left plus 320 of graphics. PAL in mode 0
// leaves 504 - 32 - 456 = 16, and 104 + 384 + 16 makes up the full 504.
int extra_right()
{
    return vicii.pixels_per_line - vicii.right_border_width - 456;
}

bool displayed(unsigned line)
{
    if (line >= vicii.first_displayed_line && line <= vicii.last_displayed_line) {
        return true;
    }
    return vicii.last_displayed_line >= vicii.lines_per_frame &&
           line <= vicii.last_displayed_line - vicii.lines_per_frame;
}

// Hands the finished picture to the machine's hook, whose answer decides whether the coming frame
// is skipped. Without a hook no frame is skipped.
void frame_end()
{
    int skip = 0;
    if (vicii.view.frame_end != nullptr) {
        skip = vicii.view.frame_end(vicii.raster.canvas, vicii.raster.skip_frame);
    }
    raster_set_frame_skip(&vicii.raster, skip);
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------------------------

void vicii_set_machine_view(const vicii_machine_view &view)
{
    // Must be in place before vicii_module_init, which takes the alarm queue, the RAM, the clock
    // guard and the extension from it.
    vicii.view = view;
}

// Builds the chip on the installed machine view and returns nullptr if the raster, the palette or
// the host canvas fails. The timing must have been chosen with vicii_apply_timing beforehand,
// since the geometry and the first alarm are computed from it. The initialized flag is set only
// near the end, so until then the setters leave the fetch bases alone.
vicii_state *vicii_module_init(int variant)
{
    vicii.fast_mode = 0;
    vicii.variant_e = variant;
    if (vicii.log == LOG_ERR) {
        vicii.log = log_new_handle(variant == 1 ? "VIC-IIe" : "VIC-II");
    }

    // The reset further down arms the fetch and raster interrupt alarms, so both must exist before
    // vicii_power_on_state runs.
    vicii_irq_init();
    vicii_fetch_init();
    // The null tests keep a second init without a take-down from putting the same alarm on the
    // queue twice.
    if (vicii.line_alarm == nullptr) {
        vicii.line_alarm = alarm_create(vicii.view.cpu.alarms, "VicIIRasterDraw", vicii_line_alarm, nullptr);
    }
    if (vicii.collision_alarm == nullptr) {
        vicii.collision_alarm =
            alarm_create(vicii.view.cpu.alarms, "VicIISpriteCollision", vicii_sprite_collision_alarm, nullptr);
    }

    raster_state &r = vicii.raster;
    if (r.canvas == nullptr) {
        // The settings were not registered (a machine without a settings store): the canvas is made here.
        r.canvas = video_canvas_alloc();
    }
    video_color_bind_canvas(r.canvas);
    raster_sprites_create_status(&r, VICII_NUM_SPRITES);
    raster_install_sprite_cache_hooks(&r);
    r.apply_chip_change = vicii_apply_chip_change;
    const vicii_chip_extension &ext = vicii.view.extension;
    // An extension with a mode count of 0 means the chip's own draw modes. The idle mode chosen
    // below must come from the same set, hence the same test there.
    if (raster_setup(&r, ext.mode_count != 0 ? ext.mode_count : VICII_NUM_MODES) < 0) {
        return nullptr;
    }
    raster_modes_choose_idle(&r.modes, ext.mode_count != 0 ? ext.idle_mode : VICII_IDLE_MODE);
    if (r.chip_settings.registered) {
        resource_reapply("VICIIVideoCache");
    }
    if (vicii.sprite_occupancy_line.empty()) {
        vicii_sprite_line_resize();
    }
    vicii_set_raster_geometry();
    // A palette file that cannot be read (gone since it was chosen) must not keep the machine from starting:
    // the computed colours stand in. Once running, such a file is refused and the colours stay.
    int applied = vicii_apply_palette(r.canvas);
    if (applied < 0) {
        r.canvas->render->computed_palette_stands_in = true;
        applied = vicii_apply_palette(r.canvas);
    }
    r.canvas->render->computed_palette_stands_in = false;
    if (applied < 0) {
        log_write_error(vicii.log, "Cannot load palette.");
        return nullptr;
    }
    raster_put_window_title(&r, vicii.view.machine_name != nullptr ? vicii.view.machine_name : "C64");
    if (raster_create_host_canvas(&r) < 0) {
        return nullptr;
    }
    r.inner_top = vicii.rows25_open_line;
    r.inner_bottom = vicii.rows25_close_line;
    r.inner_left = vicii.left_border_width;
    r.inner_right = vicii.left_border_width + 320;

    vicii_power_on_state();
    vicii.applied_mode = -1;
    vicii_apply_video_mode(0);
    // Called directly because vicii_refresh_fetch_bases does nothing until the chip is marked
    // initialized.
    vicii_recompute_fetch_bases(0);

    if (ext.draw_init != nullptr) {
        ext.draw_init();
    } else {
        vicii_draw_init();
    }
    vicii_sprites_init();

    vicii.store_history_count = 0;
    vicii.previous_store_history_count = 0;
    vicii.display_start_column = 0;
    vicii.initialized = 1;

    // The hook must sit on a guard only once: registered twice, it would take the overflow amount
    // off each clock twice. hooked_guard outlives a plain take-down for that reason, and only a
    // full shutdown clears it.
    if (vicii.view.cpu.guard != nullptr && vicii.view.cpu.guard != hooked_guard) {
        clock_guard_add_hook(vicii.view.cpu.guard, vicii_clock_overflow, nullptr);
        hooked_guard = vicii.view.cpu.guard;
    }
    return &vicii;
}

// Sets the fields directly instead of writing registers, so no register side effects run. It ends
// in vicii_reset_chip, which needs the alarms and the timing to be there.
void vicii_power_on_state()
{
    for (int &reg : vicii.regs) {
        reg = 0;
    }
    vicii.ss_collision_bits = 0;
    vicii.sb_collision_bits = 0;
    vicii.irq_flags = 0;
    vicii.raster_irq_line = 0;
    vicii.ram_base_phi1 = vicii.view.ram;
    vicii.ram_base_phi2 = vicii.view.ram;
    vicii.addr_mask_phi1 = 0xFFFF;
    vicii.addr_mask_phi2 = 0xFFFF;
    vicii.addr_offset_phi1 = 0;
    vicii.addr_offset_phi2 = 0;
    vicii.bad_lines_armed = 0;
    vicii.display_forced = 0;
    vicii.matrix_fetch_state = 0;
    vicii.vc_base = 0;
    vicii.vc = 0;
    vicii.vc_increment = 0;
    vicii.bad_line = 0;
    vicii.idle_state = 0;
    vicii.row_counter_reset_done = 0;
    vicii.black_overscan = 0;
    vicii.light_pen_triggered = 0;
    vicii.light_pen_x = 0;
    vicii.light_pen_y = 0;
    vicii.fetch_phase = VICII_FETCH_MATRIX;
    vicii.bank_phi1 = 0;
    vicii.bank_phi2 = 0;
    vicii.idle_byte = 0;
    vicii.idle_byte_location = 0;
    vicii.line_start_clock = 0;

    vicii_reset_chip();

    vicii.raster.display_blanked = 1;
    // These lines must follow vicii_reset_chip, which opens the 25-row window. With all registers
    // at 0 the row-select bit is clear, and that means 24 rows.
    vicii.raster.inner_top = vicii.rows24_open_line;
    vicii.raster.inner_bottom = vicii.rows24_close_line;
    vicii.raster.scroll_y = 0;
}

void vicii_reset_chip()
{
    raster_clear_line_state(&vicii.raster);

    vicii.line_start_clock = 0;
    // The draw cycle equals the length of the line, so the first line is drawn when it is
    // complete, at clock 63 for PAL.
    vicii.draw_clock = static_cast<CLOCK>(vicii.line_draw_cycle);
    alarm_set(vicii.line_alarm, vicii.draw_clock);

    vicii.fetch_clock = 11;
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);

    vicii.sprite_fetch_index = 0;
    vicii.sprite_fetch_mask = 0;
    // VICII_NO_CLOCK marks an event that is not scheduled. vicii_clock_overflow tests for it, so
    // use this value and not 0 for an idle clock.
    vicii.sprite_fetch_clock = VICII_NO_CLOCK;
    vicii.sprite_checks_skipped_from = VICII_NO_CLOCK;
    vicii.raster_irq_line = 0;
    vicii.fetch_phase = VICII_FETCH_MATRIX;
    vicii.regs[VICII_CTRL1] = 0;
    vicii.regs[VICII_RASTER] = 0;
    // The display-enable bit is now off: no bad lines until the Kernal sets it again.
    vicii.raster.display_blanked = 1;

    // Line 0 compares one cycle late; the clock names the alarm's time so that a snapshot, which
    // re-arms the alarm from it, keeps it.
    vicii.raster_irq_clock = 1;
    alarm_set(vicii.raster_irq_alarm, vicii.raster_irq_clock);

    vicii.display_forced = 0;
    vicii.light_pen_triggered = 0;
    vicii.light_pen_x = 0;
    vicii.light_pen_y = 0;
    vicii.regs[VICII_IRQ_MASK] = 0;
    vicii.raster.inner_top = vicii.rows25_open_line;
    vicii.raster.inner_bottom = vicii.rows25_close_line;
    vicii.pending_store_clock = VICII_NO_CLOCK;
}

// Unlike the power-on code this goes through vicii_register_write, so each cleared register takes
// its full effect. Before init there is nothing to act on and the call is ignored.
void vicii_clear_registers()
{
    if (vicii.initialized == 0) {
        return;
    }
    for (int i = 0; i < VICII_NUM_REGS; ++i) {
        vicii_register_write(static_cast<std::uint16_t>(0xD000 + i), 0);
    }
    raster_sprites_clear_state(raster_sprites_of(&vicii.raster));
}

// Derives the line, frame and border values from the two tables; a border mode outside 0 to 2
// counts as 0. It changes numbers only: on a running chip the raster geometry has to follow, as
// vicii_change_timing does.
void vicii_apply_timing(int border_mode)
{
    const int s = standard_index();
    const vicii_timing_row &t = timing_rows[s];
    if (border_mode < 0 || border_mode > 2) {
        border_mode = 0;
    }
    const vicii_border_row &b = border_rows[s][border_mode];
    vicii.border_mode = border_mode;
    vicii.lines_per_frame = t.lines_per_frame;
    vicii.cycles_per_line = t.cycles_per_line;
    vicii.line_draw_cycle = static_cast<int>(t.cycles_per_line);
    vicii.sprite_check_cycle = t.sprite_check_cycle;
    vicii.pixels_per_line = static_cast<int>(t.cycles_per_line) * 8;
    vicii.left_border_width = b.left_border_width;
    vicii.right_border_width = b.right_border_width;
    vicii.first_displayed_line = b.first_displayed_line;
    vicii.last_displayed_line = b.last_displayed_line;
    vicii.first_badline_line = 48;
    vicii.last_badline_line = 247;
    vicii.rows25_open_line = 51;
    vicii.rows25_close_line = 251;
    vicii.rows24_open_line = 55;
    vicii.rows24_close_line = 247;
    vicii.raster.inner_left = vicii.left_border_width;
    vicii.raster.inner_right = vicii.left_border_width + 320;
    vicii_sprite_line_resize();
}

// The timing values passed in are not used: the row is chosen from the MachineVideoStandard
// setting, which must therefore already hold the new standard.
void vicii_change_timing(const machine_timing_values *, int border_mode)
{
    vicii_apply_timing(border_mode);
    // Before init there are no canvases to rebuild; vicii_module_init sets the geometry itself.
    if (vicii.initialized != 0) {
        vicii_set_raster_geometry();
        raster_rebuild_all_canvases();
    }
}

// Passes the raster code the visible size, the 320 by 200 graphics area with its 40 by 25 text
// cells, and the hidden pixels on both sides. Call it again after any change to the borders or the
// displayed lines.
void vicii_set_raster_geometry()
{
    const unsigned width = static_cast<unsigned>(screen_width());
    raster_apply_geometry(&vicii.raster, width, vicii.last_displayed_line - vicii.first_displayed_line + 1, width,
                          vicii.lines_per_frame, 320, 200, 40, 25, static_cast<unsigned>(vicii.left_border_width),
                          vicii.rows25_open_line, vicii.view.extension.gfx_moves, vicii.first_displayed_line,
                          vicii.last_displayed_line,
                          static_cast<unsigned>(extra_left()), static_cast<unsigned>(extra_right()));
}

void vicii_module_take_down()
{
    // The alarms die with the chip: a later init (a new machine) creates them on the queue it finds.
    alarm_free(vicii.fetch_alarm);
    alarm_free(vicii.line_alarm);
    alarm_free(vicii.raster_irq_alarm);
    alarm_free(vicii.collision_alarm);
    vicii.collision_alarm = nullptr;
    vicii.collision_clock = VICII_NO_CLOCK;
    vicii.fetch_alarm = nullptr;
    vicii.line_alarm = nullptr;
    vicii.raster_irq_alarm = nullptr;
    vicii.store_history_count = 0;
    vicii.previous_store_history_count = 0;
    // The sprite buffers go before raster_teardown, which ends the raster they hang on.
    vicii_sprite_line_release();
    raster_sprites_release_status(&vicii.raster);
    // The canvas dies with the raster: the colour settings must not rebuild its palette afterwards.
    if (video_color_bound_canvas() == vicii.raster.canvas) {
        video_color_bind_canvas(nullptr);
    }
    raster_teardown(&vicii.raster);
    vicii.initialized = 0;
}

void vicii_module_shutdown()
{
    vicii_module_take_down();
    // Everything else goes back to its power-on value, so that a new machine's init starts as the
    // first did. The canvas and the capabilities belong to the settings, which outlive the chip; the
    // machine view stays until its owner installs another.
    raster_state raster = std::move(vicii.raster);
    video_chip_caps *caps = vicii.video_caps;
    const vicii_machine_view view = vicii.view;
    vicii = vicii_state{};
    vicii.raster = std::move(raster);
    vicii.video_caps = caps;
    vicii.view = view;
    // Forgets the guard so that the next init registers the overflow hook again, even if the new
    // machine's guard has the same address.
    hooked_guard = nullptr;
}

display_canvas *vicii_current_canvas()
{
    return vicii.raster.canvas;
}

int vicii_describe_screenshot(screenshot_source *source)
{
    return raster_describe_screenshot(&vicii.raster, source);
}

// Returns -1 and leaves info untouched while there is no canvas or no view to describe.
int vicii_refresh_info(raster_refresh_info *info)
{
    if (vicii.raster.canvas == nullptr || vicii.raster.view == nullptr) {
        return -1;
    }
    raster_describe_refresh(&vicii.raster, info);
    return 0;
}

// ---- The line alarm ----------------------------------------------------------------------------------

unsigned vicii_line_of(CLOCK clk)
{
    return (clk / vicii.cycles_per_line) % vicii.lines_per_frame;
}

unsigned vicii_cycle_of(CLOCK clk)
{
    return clk % vicii.cycles_per_line;
}

// Draws the line that has just ended, then moves the video counter, the row counter and the idle
// state on for the next one. Code after raster_emulate_line therefore sees current_line as the
// line now starting. It also runs outside the alarm queue, from vicii_run_due_events and
// vicii_set_bank, so it relies on its own clocks and not on its arguments.
void vicii_line_alarm(CLOCK, void *)
{
    raster_state &r = vicii.raster;
    // The collision bits are saved before drawing, because the interrupt tests below need to know
    // whether a collision was already latched when the line began to be drawn.
    const std::uint8_t ss_before = vicii.ss_collision_bits;
    const std::uint8_t sb_before = vicii.sb_collision_bits;
    // Must be read before raster_emulate_line, as it concerns the line being drawn and not the one
    // after it.
    const bool in_window = displayed(r.current_line);

    r.fg_trim_pixels = 0;
    vicii_sprites_line_reset();
    raster_emulate_line(&r);

    // A new frame begins. If the picture wraps past the frame's end, its last lines are still to
    // come and frame_end waits for the test below.
    if (r.current_line == 0) {
        if (vicii.last_displayed_line < vicii.lines_per_frame) {
            frame_end();
        }
        vicii.vc_base = 0;
        vicii.vc = 0;
        vicii.light_pen_triggered = 0;
        r.blank_released = 0;
        if (vicii.view.frame_start != nullptr) {
            vicii.view.frame_start();
        }
    }
    if (vicii.last_displayed_line >= vicii.lines_per_frame &&
        r.current_line == vicii.last_displayed_line - vicii.lines_per_frame + 1) {
        frame_end();
    }
    if (vicii.view.extension.line_start != nullptr) {
        vicii.view.extension.line_start(r.current_line);
    }

    if (vicii.matrix_fetch_state == 0) {
        // The fetch alarm slept over the line's matrix-fetch test, which reloads VC.
        vicii.vc = vicii.vc_base;
    }
    if (in_window) {
        if (vicii.idle_state == 0) {
            // The counter has 10 bits and wraps: 1000 + 40 gives 16. Within a text row each line
            // starts again from vc_base, so the advance is kept only when the row ends.
            vicii.vc = (vicii.vc + vicii.vc_increment) & 0x3FF;
            if (vicii.view.extension.line_advance != nullptr) {
                vicii.view.extension.line_advance();
            }
        }
        vicii.vc_increment = 40;
        // The eighth line of a text row is done. The base moves to the next row, for instance from
        // 0 to 40, and the chip goes idle unless a bad line cancels that just below.
        if (r.row_counter == 7) {
            vicii.idle_state = 1;
            vicii.vc_base = vicii.vc;
        }
        // A bad line restarts the display, with the row counter going from 7 to 0. When idle
        // without one, the counter stays at 7, and vc_base keeps its value because VC does not
        // advance.
        if (vicii.idle_state == 0 || vicii.bad_line != 0) {
            r.row_counter = (r.row_counter + 1) & 7;
            vicii.idle_state = 0;
        }
        // A one-time request that ends the idle state without touching the row counter.
        if (vicii.display_forced != 0) {
            vicii.idle_state = 0;
            vicii.display_forced = 0;
        }
        r.idle_state = vicii.idle_state;
        vicii.bad_line = 0;
    }

    vicii.row_counter_reset_done = 0;
    vicii.matrix_fetch_state = 0;
    vicii.display_start_column = 0;

    if (r.current_line == vicii.first_badline_line) {
        vicii.bad_lines_armed = r.display_blanked == 0 ? 1 : 0;
    }

    // The line's first collision raises its interrupt here unless the collision alarm raised it at
    // the pixel already.
    if (vicii_settings.check_ss_collisions != 0 && vicii.line_ss_hits != 0 && ss_before == 0 && vicii.ss_raised == 0) {
        vicii_irq_ss_collision_set();
    }
    if (vicii_settings.check_sb_collisions != 0 && vicii.line_sb_hits != 0 && sb_before == 0 && vicii.sb_raised == 0) {
        vicii_irq_sb_collision_set();
    }

    // When idle the chip shows the last byte of its 16 KB bank, or the one at 0x39FF with extended
    // colour mode on. idle_byte_location records which address was used, with 0 for a line that is
    // not idle.
    if (vicii.idle_state != 0) {
        if (vicii.regs[VICII_CTRL1] & VICII_CTRL1_ECM) {
            vicii.idle_byte_location = 2;
            vicii.idle_byte = vicii.ram_base_phi2[vicii.bank_phi2 + 0x39FF];
        } else {
            vicii.idle_byte_location = 1;
            vicii.idle_byte = vicii.ram_base_phi2[vicii.bank_phi2 + 0x3FFF];
        }
    } else {
        vicii.idle_byte_location = 0;
    }

    // Adds to the old start instead of reading the current clock, so an alarm that runs late does
    // not shift the lines after it.
    vicii.line_start_clock += vicii.cycles_per_line;
    vicii.draw_clock = vicii.line_start_clock + static_cast<CLOCK>(vicii.line_draw_cycle);
    alarm_set(vicii.line_alarm, vicii.draw_clock);
    vicii_sprite_collisions_line_done();
}

// ---- Catch-up ----------------------------------------------------------------------------------------

void vicii_run_due_events(int n)
{
    // Nothing lies before clock 0.
    n = static_cast<int>(std::min<CLOCK>(static_cast<CLOCK>(std::max(n, 0)), vicii_now()));
    // The old value is put back at the end, so that nested calls add their cycles up and each
    // removes only its own.
    const CLOCK outer_back = vicii.catch_up_back;
    vicii.catch_up_back += static_cast<CLOCK>(n);
    // Repeats until neither event is due, since each one schedules its successor and several lines
    // may have to be made up.
    for (;;) {
        bool ran = false;
        const CLOCK target = vicii_now();
        // With n at 0 a fetch due exactly now still runs; when looking back n cycles, only fetches
        // strictly before that point do.
        if (n == 0 ? vicii.fetch_clock <= target : vicii.fetch_clock < target) {
            vicii_fetch_alarm(0, nullptr);
            ran = true;
        }
        // The time is read afresh, so that a clock moved by the fetch counts for the line too.
        if (vicii.draw_clock <= vicii_now()) {
            vicii_line_alarm(0, nullptr);
            ran = true;
        }
        if (!ran) {
            break;
        }
    }
    vicii.catch_up_back = outer_back;
}

// Shifts the chip's stored clocks when the guard lowers the machine clock. A new clock field in
// the record must be added here, and one that can be idle needs the VICII_NO_CLOCK test, or the
// marker would turn into an ordinary time.
void vicii_clock_overflow(CLOCK amount, void *)
{
    if (vicii.raster_irq_clock != VICII_NO_CLOCK) {
        vicii.raster_irq_clock -= amount;
    }
    vicii.line_start_clock -= amount;
    vicii.fetch_clock -= amount;
    vicii.draw_clock -= amount;
    if (vicii.sprite_fetch_clock != VICII_NO_CLOCK) {
        vicii.sprite_fetch_clock -= amount;
    }
    if (vicii.sprite_checks_skipped_from != VICII_NO_CLOCK) {
        vicii.sprite_checks_skipped_from -= amount;
    }
    if (vicii.collision_clock != VICII_NO_CLOCK) {
        vicii.collision_clock -= amount;
    }
    for (int i = 0; i < vicii.store_history_count; ++i) {
        vicii.store_history[i].clk -= amount;
    }
    for (int i = 0; i < vicii.previous_store_history_count; ++i) {
        vicii.previous_store_history[i].clk -= amount;
    }
    if (vicii.pending_store_clock != VICII_NO_CLOCK) {
        vicii.pending_store_clock -= amount;
    }
}

// ---- Memory windows ----------------------------------------------------------------------------------

void vicii_set_ram_base(std::uint8_t *base)
{
    // Work due before the change must still see the old memory, so it runs first.
    vicii_catch_up_access();
    vicii.ram_base_phi1 = base;
    vicii.ram_base_phi2 = base;
    vicii_refresh_fetch_bases();
}

void vicii_set_bank(int bank)
{
    vicii_catch_up_access();
    // A line that ends by now belongs to the old bank and is drawn before the switch. The
    // initialized test is needed because draw_clock and the alarm mean nothing before init.
    if (vicii.initialized != 0 && vicii.draw_clock <= vicii_now()) {
        vicii_line_alarm(0, nullptr);
    }
    // Only the low two bits count: bank 2 starts at 0x8000, and 5 selects the same bank as 1.
    vicii.bank_phi1 = (bank & 3) * 0x4000;
    vicii.bank_phi2 = vicii.bank_phi1;
    vicii_refresh_fetch_bases();
}

void vicii_set_chargen_window(std::uint16_t mask, std::uint16_t value)
{
    // Setting both phases together recomputes the bases once, with no moment in which the two
    // differ. The phi1 and phi2 versions below are for machines that need them apart.
    vicii.chargen_mask_phi1 = mask;
    vicii.chargen_value_phi1 = value;
    vicii.chargen_mask_phi2 = mask;
    vicii.chargen_value_phi2 = value;
    vicii_refresh_fetch_bases();
}

void vicii_set_chargen_window_phi1(std::uint16_t mask, std::uint16_t value)
{
    vicii.chargen_mask_phi1 = mask;
    vicii.chargen_value_phi1 = value;
    vicii_refresh_fetch_bases();
}

void vicii_set_chargen_window_phi2(std::uint16_t mask, std::uint16_t value)
{
    vicii.chargen_mask_phi2 = mask;
    vicii.chargen_value_phi2 = value;
    vicii_refresh_fetch_bases();
}

void vicii_set_address_mask_phi1(std::uint16_t mask, std::uint16_t offset)
{
    vicii.addr_mask_phi1 = mask;
    vicii.addr_offset_phi1 = offset;
    vicii_refresh_fetch_bases();
}

void vicii_set_address_mask_phi2(std::uint16_t mask, std::uint16_t offset)
{
    vicii.addr_mask_phi2 = mask;
    vicii.addr_offset_phi2 = offset;
    vicii_refresh_fetch_bases();
}

void vicii_refresh_fetch_bases()
{
    // Safe to call early in the sense that it does nothing before init, which computes the bases
    // itself for cycle 0.
    if (vicii.initialized > 0) {
        vicii_recompute_fetch_bases(static_cast<int>(vicii_cycle_of(vicii_now())));
    }
}

// ---- Mid-line changes --------------------------------------------------------------------------------

int vicii_x_of_cycle(int cycle)
{
    // Gives the pixel in the visible line at which a cycle begins. For PAL in mode 0, cycle 13
    // gives 32 - 136 + 104 = 0 and cycle 17 gives 32, the left edge of the graphics. Earlier
    // cycles give negative values, which the functions below treat as before the visible line.
    return vicii.left_border_width - 136 + 8 * cycle;
}

// Places a change by the beam's position: at or before the left edge it is stored at once, inside
// the visible line it is queued at x, and past the right edge it waits for the next line. The
// foreground and border versions follow the same scheme.
void vicii_change_background(int x, raster_target target, int value)
{
    raster_state &r = vicii.raster;
    if (x <= 0) {
        raster_target_store(&r, target, value);
    } else if (x < screen_width()) {
        raster_change_append(&r, &r.changes.background, x, target, value);
    } else {
        raster_change_append(&r, &r.changes.next_line, 0, target, value);
    }
}

// Here the position is a text column from 0 to 39 and not a pixel.
void vicii_change_foreground(int cell, raster_target target, int value)
{
    raster_state &r = vicii.raster;
    if (cell <= 0) {
        raster_target_store(&r, target, value);
    } else if (cell < 40) {
        raster_change_append(&r, &r.changes.foreground, cell, target, value);
    } else {
        raster_change_append(&r, &r.changes.next_line, 0, target, value);
    }
}

void vicii_change_fetch_base(int cell, vicii_field base, std::uint8_t *value)
{
    vicii_base_ref ref{};
    if (!vicii_base_ref_of(value, &ref)) {
        // Not in any memory the chip knows by name: it takes effect at once rather than being lost.
        std::uint8_t **slot = base == vicii_field::matrix_base       ? &vicii.matrix_base
                              : base == vicii_field::charset_base    ? &vicii.charset_base
                              : base == vicii_field::bitmap_base_low ? &vicii.bitmap_base_low
                                                                      : &vicii.bitmap_base_high;
        *slot = value;
        return;
    }
    // The change lists carry int values, too small for a pointer on 64-bit hosts, so the base
    // travels as memory and offset. vicii_apply_chip_change turns it back when the change is due,
    // using the memory addresses valid at that time.
    vicii_change_foreground(cell, vicii_target(base), vicii_base_ref_pack(ref));
}

void vicii_change_border(int x, raster_target target, int value)
{
    raster_state &r = vicii.raster;
    if (x <= 0) {
        raster_target_store(&r, target, value);
    } else if (x < screen_width()) {
        raster_change_append(&r, &r.changes.border, x, target, value);
    } else {
        raster_change_append(&r, &r.changes.next_line, 0, target, value);
    }
}

// Sprites are tracked over the whole line and not just its visible part. For PAL in mode 0,
// positions -104 to 399 are queued, lower ones are stored at once and 400 or more go to the next
// line.
void vicii_change_sprite(int x, raster_target target, int value)
{
    raster_state &r = vicii.raster;
    if (x < -extra_left()) {
        raster_target_store(&r, target, value);
    } else if (x < screen_width() + extra_right()) {
        raster_change_insert(&r, &r.changes.sprites, x, target, value);
    } else {
        raster_change_append(&r, &r.changes.next_line, 0, target, value);
    }
}

void vicii_change_next_line(raster_target target, int value)
{
    raster_state &r = vicii.raster;
    raster_change_append(&r, &r.changes.next_line, 0, target, value);
}

// The raster code calls this for queued changes to fields that the chip owns. An index without a
// case is ignored.
void vicii_apply_chip_change(raster_state *, unsigned index, int value)
{
    switch (static_cast<vicii_field>(index)) {
    case vicii_field::background_1:
    case vicii_field::background_2:
    // The field's number is also the array index, so the background entries of vicii_field must
    // keep values that fit extra_background_colors.
    case vicii_field::background_3: vicii.extra_background_colors[index] = value; return;
    case vicii_field::idle_byte: vicii.idle_byte = value; return;
    case vicii_field::matrix_base: vicii.matrix_base = vicii_base_pointer(vicii_base_ref_unpack(value)); return;
    case vicii_field::charset_base: vicii.charset_base = vicii_base_pointer(vicii_base_ref_unpack(value)); return;
    case vicii_field::bitmap_base_low:
        vicii.bitmap_base_low = vicii_base_pointer(vicii_base_ref_unpack(value));
        return;
    case vicii_field::bitmap_base_high:
        vicii.bitmap_base_high = vicii_base_pointer(vicii_base_ref_unpack(value));
        return;
    }
}

// ---- Fetch bases as memory and offset ------------------------------------------------------------------

namespace {

// Offsets get the low 24 bits of a packed base and the memory's number the bits above, so an
// offset must stay below 16 MB.
constexpr std::uint32_t base_offset_limit = 1u << 24;

// Whether p lies in the size bytes from start, and how far in (compared as addresses: the two need not
// be parts of one array).
bool within(const std::uint8_t *p, const std::uint8_t *start, std::size_t size, std::uint32_t *offset)
{
    // A failed test leaves *offset as it was, which lets the caller try one memory after another.
    if (start == nullptr || p == nullptr) {
        return false;
    }
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(start);
    if (a < b || a - b >= size) {
        return false;
    }
    *offset = static_cast<std::uint32_t>(a - b);
    return true;
}

}  // namespace

// Finds the memory that holds p and how far in it lies; false leaves *ref untouched. The order
// matters: RAM comes before the windows, so a window that lies in RAM is recorded as RAM.
bool vicii_base_ref_of(const std::uint8_t *p, vicii_base_ref *ref)
{
    const vicii_machine_view &v = vicii.view;
    std::uint32_t off = 0;
    vicii_memory m{};
    if (within(p, v.ram, v.ram_size, &off)) {
        m = vicii_memory::ram;
    } else if (within(p, v.chargen_rom, 0x1000, &off)) {
        m = vicii_memory::chargen;
    } else if (within(p, vicii.ram_base_phi1, 0x10000, &off)) {
        m = vicii_memory::window_phi1;
    } else if (within(p, vicii.ram_base_phi2, 0x10000, &off)) {
        m = vicii_memory::window_phi2;
    } else if (v.romh_data != nullptr && within(p, *v.romh_data, base_offset_limit, &off)) {
        // The cartridge ROM has no size here and is tested against the 16 MB limit. It comes last
        // because that wide range could otherwise claim pointers into the other memories.
        m = vicii_memory::romh;
    } else {
        return false;
    }
    // RAM may be larger than the limit, and packing would cut the top bits off such an offset.
    if (off >= base_offset_limit) {
        return false;
    }
    *ref = vicii_base_ref{m, off};
    return true;
}

std::uint8_t *vicii_base_pointer(vicii_base_ref ref)
{
    const vicii_machine_view &v = vicii.view;
    switch (ref.memory) {
    case vicii_memory::ram: return v.ram + ref.offset;
    case vicii_memory::chargen: return const_cast<std::uint8_t *>(v.chargen_rom) + ref.offset;
    // romh_data points to the machine's own pointer, so the base follows if another ROM image is
    // put in while a change is waiting.
    case vicii_memory::romh: return *v.romh_data + ref.offset;
    case vicii_memory::window_phi1: return vicii.ram_base_phi1 + ref.offset;
    case vicii_memory::window_phi2: return vicii.ram_base_phi2 + ref.offset;
    }
    return v.ram + ref.offset;
}

// A memory numbered 2 with offset 0x1400 packs to 0x02001400; vicii_base_ref_unpack reverses this
// exactly for offsets below the limit.
int vicii_base_ref_pack(vicii_base_ref ref)
{
    return static_cast<int>((static_cast<std::uint32_t>(ref.memory) << 24) | (ref.offset & (base_offset_limit - 1)));
}

vicii_base_ref vicii_base_ref_unpack(int value)
{
    const auto u = static_cast<std::uint32_t>(value);
    return vicii_base_ref{static_cast<vicii_memory>(u >> 24), u & (base_offset_limit - 1)};
}

}  // namespace ktr
