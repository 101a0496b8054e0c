// Signal handling: interrupt and termination end the program in order, with a message; crashes
// end it the system's way after one log line; while the monitor runs, an interrupt only stops its
// current output.
#pragma once

namespace ktr {

// With keep_crashes set, faults are left to the system entirely.
void signals_install(int keep_crashes);
// The text shown before a termination signal ends the program.
const char *signals_fatal_text(int signo, char *buffer, int size);

// While the monitor runs: an interrupt calls the stop-output hook instead of ending the program.
void signals_set_monitor_stop_hook(void (*stop_output)());
void signals_hook_monitor_break();
void signals_unhook_monitor_break();
void signals_monitor_break_handler(int signo);

} // namespace ktr
