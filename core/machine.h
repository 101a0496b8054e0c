// Machine control: the one way to reset the emulated machine, and the JAM report.
#pragma once

#include <cstdint>

namespace ktr {

// Reset modes.
enum : int {
    MACHINE_RESET_MODE_SOFT = 0,
    MACHINE_RESET_MODE_HARD = 1,
};

extern int jam_never_ask;

void machine_request_reset(int mode);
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
int machine_report_jam(const char *format, ...);

// Shows the JAM text and returns the dialog's answer (0 reset, 1 hard reset, 2 monitor, any other
// continue). Installed by the user interface; headless programs install their own.
extern int (*machine_jam_dialog)(const char *text);

} // namespace ktr
