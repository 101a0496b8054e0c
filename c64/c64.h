// C64 machine glue: chip contexts, machine init, reset, power-up, shutdown, per-frame hook and timing.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/machine.h"
#include "core/types.h"

namespace ktr {

struct cia_context;
struct display_canvas;

// Video standards as `MachineVideoStandard` holds them.
enum : int {
    MACHINE_SYNC_PAL = -1,
    MACHINE_SYNC_NTSC = -2,
    MACHINE_SYNC_NTSCOLD = -3,
};

// PAL timing of the power-on machine.
inline constexpr std::uint32_t C64_PAL_CYCLES_PER_LINE = 63;
inline constexpr std::uint32_t C64_PAL_CYCLES_PER_FRAME = 19656;
inline constexpr std::uint32_t C64_PAL_CYCLES_PER_SECOND = 985248;
inline constexpr std::uint32_t C64_PAL_LINES_PER_FRAME = 312;

extern log_handle c64_log;
extern cia_context *machine_cia1;
extern cia_context *machine_cia2;

// The machine's name: settings section, snapshots and its log.
inline constexpr const char *C64_MACHINE_NAME = "C64";

// Start-up's mode flags as the machine reads them.
extern int c64_console_mode;
extern int c64_tune_player_mode;

// The C64 as program start-up takes it.
extern const machine_ops c64_machine_ops;

void c64_create_chip_contexts();
void c64_free_chip_contexts();
int c64_machine_init();
void c64_machine_reset();
void c64_machine_powerup();
void c64_machine_shutdown();
void c64_frame_hook();

// value = (border mode x 4096) XOR standard. Fills machine_timing, hands it on, requests a hard reset.
void c64_change_timing(int value);
// The table row of a standard; false for an unknown one.
bool c64_timing_for_standard(int standard, machine_timing_values *out);
// Splits a timing value into standard and border mode.
void c64_split_timing_value(int value, int *standard, int *border_mode);

std::uint32_t c64_clock_rate();
void c64_raster_position(unsigned *line, unsigned *cycle, int *half);
void c64_vicii_catch_up(int n);
void c64_vicii_refresh_fetch_bases();

// RESTORE: raises or drops the NMI of the "RestoreKEY" source.
void c64_restore_key_nmi(int pressed);
int c64_has_restore_key();
void c64_keyboard_hooks_init();
// The light pen sees joystick 1's fire line through keyboard column 4.
void c64_light_pen_on_keyboard_change(const std::uint32_t *rows);

display_canvas *c64_canvas_by_index(int n);
// The C64 as its VIC-II sees it: RAM, character ROM, colour RAM, cartridge lines, frame sync, timing.
struct vicii_machine_view;
vicii_machine_view c64_vicii_machine_view();
int c64_tape_header_type();

} // namespace ktr
