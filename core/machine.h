// Machine control: the one way to reset the emulated machine, and the JAM report.
#pragma once

#include <cstdint>

namespace ktr {

// Reset modes.
enum : int {
    MACHINE_RESET_MODE_SOFT = 0,
    MACHINE_RESET_MODE_HARD = 1,
};

// Event type of a machine reset (4 bytes: the mode, little-endian).
inline constexpr unsigned EVENT_RESET = 8;

extern int jam_never_ask;

// Records the reset in the history, sends it to the netplay peer or (during playback) drops it.
void machine_request_reset(int mode);
// The machine-level part of a reset; the processor reset follows at the next instruction boundary.
void machine_reset_now(int mode);
// A recorded or received reset entry: 4 bytes, the mode little-endian.
void machine_apply_reset_event(const std::uint8_t *data);
// Called by every processor reset.
void maincpu_machine_reset_hook();

// Answers of the JAM report.
enum : int {
    JAM_CONTINUE = 0,
    JAM_RESET = 1,
    JAM_HARD_RESET = 2,
    JAM_MONITOR = 3,
};
int machine_report_jam(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Shows the JAM text and returns the dialog's answer (0 reset, 1 hard reset, 2 monitor, any other
// continue). Installed by the user interface; headless programs install their own.
extern int (*machine_jam_dialog)(const char *text);

// The parts of a reset done by modules outside the core (the machine, its memory map, autostart,
// frame synchronisation). Each module installs its entries when it starts; null entries are skipped.
struct machine_reset_hooks {
    void (*clear_frame_counter)() = nullptr; // hard reset: frame synchronisation's frame counter to 0
    void (*powerup)() = nullptr;             // hard reset: the machine's power-up hook
    void (*reset)() = nullptr;               // every reset: the machine's chips and devices
    void (*autostart_cancel)() = nullptr;    // every reset: stop an autostart in progress
    void (*build_tables)() = nullptr;        // every reset: rebuild the memory tables
    void (*pause_speed_eval)() = nullptr;    // every reset: restart speed measurement
};
extern machine_reset_hooks machine_hooks;

} // namespace ktr
