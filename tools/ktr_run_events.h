// ktr_run c64 with a netplay link (--netplay-*) or an event history (--history-*).
#pragma once

namespace ktr {

// The c64 mode with the netplay and history options taken out of argv; returns the exit code.
int ktr_run_c64_events(const char *program, int argc, char **argv);

} // namespace ktr
