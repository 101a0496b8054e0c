// The first steps of every start-up, in their order: the host layer, the main processor's interrupt
// status, the machine's chip contexts, the alarm queue and clock guard, the system-file search path and
// the settings registry. The session takes them before the rest of the program comes up; harnesses that
// want a processor (and perhaps chips and settings) without the whole machine take the same steps.
#pragma once

namespace ktr {

struct machine_ops;

// Called with each step's name as it begins (the session's start-up trace); null: no trace.
using bringup_trace = void (*)(const char *step);

// The host layer: the program's path and folders from argv.
void bringup_host(int *argc, char **argv, bringup_trace trace = nullptr);
// The main processor's interrupt status, the machine's chip contexts (none for a null machine), the alarm
// queue and the clock guard. They come before any setting, since setters may use them.
void bringup_processor(const machine_ops *machine, bringup_trace trace = nullptr);
// The system-file search path of the machine's folder.
void bringup_system_file_path(const char *machine_name, bringup_trace trace = nullptr);
// An empty settings registry under the machine's section; 0, or -1 with its message given.
int bringup_settings(const char *machine_name, bringup_trace trace = nullptr);

// For a harness that runs the main processor without the machine: bringup_processor and the monitor
// binding, once per process (a later call finds them made and changes nothing). True when made now.
bool bringup_harness_processor(const machine_ops *machine = nullptr);
// Frees the processor objects bringup_processor made (with the monitor binding), for a harness that makes
// them anew for every test; the clock and registers go back to power-on.
void bringup_release_processor();

} // namespace ktr
