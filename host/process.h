// Process-level host services: the exit handler and signal handling.
#pragma once

#include <sched.h>

#include <string>

#include "host/winhost.h"

namespace ktr {

// The exit handler: logs "\nExiting..." and runs the exit action once; a caller in another thread while it runs
// waits until it is done. Termination signals while it runs are ignored for five seconds; after that one ends
// the process at once.
void winhost_exit_handler();
// The program's shutdown list, run once by the exit handler; null: nothing beyond the log line.
void winhost_set_exit_action(void (*action)());
// Installs the exit handler; 0, or -1 when it cannot be installed.
int winhost_install_exit_handler();
// Ends the process through the exit handler.
//
// Handlers and the destructors of static objects run in the reverse order of their registration,
// so an object a module created after the handler was installed would be gone before the shutdown
// list reaches that module. Installing the handler again just before exit makes it run first (it
// runs its list only once).
[[noreturn]] void winhost_exit(int code);

// Handles interrupt, termination and hang-up; with core_dump 0 also segmentation fault, illegal instruction
// and floating-point error. A crash's last words go to log_fd as well when it is 0 or above. A watchdog thread
// runs the shutdown list itself when the main loop has not begun it two seconds after a termination signal
// (a loop that never looks), and ends a shutdown after a signal that has not finished in 30 seconds.
void winhost_install_signals(int core_dump, int log_fd);

// Shown before a termination signal ends the program (the user interface's error box); null: none.
void winhost_set_termination_notice(void (*notice)(int signo));

// Process priority for timing-critical moments: 2 real-time, 1 high, -1 refused (logged once, never
// fatal). The saved record puts the old priority back.
struct winhost_priority {
    int policy = 0;
    sched_param param{};
    int nice = 0;
};
int winhost_raise_priority(winhost_priority *saved);
void winhost_restore_priority(const winhost_priority *saved);

// A termination signal only marks the request (a handler cannot safely shut down); the program ends at the
// next poll, which runs the exit handler through exit().
int winhost_exit_requested();
void winhost_poll_exit();
// Waits for a termination signal and then ends the process through exit().
[[noreturn]] void winhost_wait_for_exit();

// Reads a line of the standard input (without its line end), waiting for it in naps of at most
// nap_ms and running `between` (when given) after each nap that brought nothing, so that a wait for
// typed input keeps no other work waiting. Bytes after the line are kept for the next call, so
// nothing else may read the standard input. False at the end of the input with nothing read (a
// later call reads on, as a terminal gives more after an end of input).
bool winhost_read_input_line(std::string *line, int nap_ms, void (*between)());

} // namespace ktr
