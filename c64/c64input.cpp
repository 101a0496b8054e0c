// What both machines do alike around the keyboard, the RESTORE key, the light pen and the raster
// position and the canvas: the C64DTV keeps the C64's wiring for these.
#include "c64/c64.h"

#include "c64/keyboard.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

unsigned restore_source = 0;
bool restore_source_registered = false;
bool restore_pressed = false;
bool pen_line_active = false;

} // namespace

std::uint32_t c64_clock_rate()
{
    return machine_timing.cycles_per_second;
}

void c64_raster_position(unsigned *line, unsigned *cycle, int *half)
{
    if (line) {
        *line = (maincpu_clock / machine_timing.cycles_per_line) % machine_timing.lines_per_frame;
    }
    if (cycle) {
        *cycle = maincpu_clock % machine_timing.cycles_per_line;
    }
    if (half) {
        *half = -1;
    }
}

void c64_vicii_catch_up(int n)
{
    vicii_catch_up(n);
}

void c64_vicii_refresh_fetch_bases()
{
    if (vicii.initialized) {
        vicii_refresh_fetch_bases();
    }
}

void c64_restore_key_nmi(int pressed)
{
    if (!restore_source_registered) {
        return;
    }
    if (pressed && !restore_pressed) {
        restore_pressed = true;
        interrupt_set_nmi(maincpu_interrupts, restore_source, 1, maincpu_clock);
    } else if (!pressed && restore_pressed) {
        restore_pressed = false;
        interrupt_set_nmi(maincpu_interrupts, restore_source, 0, maincpu_clock);
    }
}

int c64_has_restore_key()
{
    return 1;
}

void c64_keyboard_hooks_init()
{
    // Registered once per interrupt status: a new machine's status has none of the old sources.
    const auto &names = maincpu_interrupts->int_name;
    if (!restore_source_registered || restore_source >= names.size() || names[restore_source] != "RestoreKEY") {
        restore_source = interrupt_register_source(maincpu_interrupts, "RestoreKEY");
        restore_source_registered = true;
    }
    restore_pressed = false;
    pen_line_active = false;
    keyboard_set_change_callback(c64_light_pen_on_keyboard_change);
    keyboard_set_restore_handler(c64_restore_key_nmi);
}

void c64_light_pen_on_keyboard_change(const std::uint32_t *rows)
{
    bool active = false;
    for (int r = 0; r < 8; ++r) {
        if (rows[r] & 0x10) {
            active = true;
        }
    }
    if (active && !pen_line_active) {
        vicii_latch_pen_position(maincpu_clock);
    }
    pen_line_active = active;
}

display_canvas *c64_canvas_by_index(int n)
{
    return n == 0 ? vicii_current_canvas() : nullptr;
}

} // namespace ktr
