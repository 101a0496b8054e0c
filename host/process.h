// Process-level host services: help output, the exit handler and signal handling.
#pragma once

#include "core/cmdline.h"
#include "host/winhost.h"

namespace ktr {

// Prints the option list to standard output.
void ui_show_help(int count, const option_row *rows);

// The exit handler: ignores further interrupts, logs "\nExiting..." and runs the shutdown list once.
void winhost_exit_handler();

// Handles interrupt and termination; with core_dump 0 also segmentation fault, illegal instruction
// and floating-point error.
void winhost_install_signals(int core_dump);

// A termination signal only marks the request (a handler cannot safely shut down); the program ends at the
// next poll, which runs the exit handler through exit().
int winhost_exit_requested();
void winhost_poll_exit();
// Waits for a termination signal and then ends the process through exit().
[[noreturn]] void winhost_wait_for_exit();

} // namespace ktr
