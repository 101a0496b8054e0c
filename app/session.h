// A session of the emulator: the one start-up sequence of every module around a machine, used by the
// programs, the headless runner, the benchmarks and the test harnesses, and its shutdown.
#pragma once

namespace ktr {

struct machine_ops;

struct session_config {
    const machine_ops *machine = nullptr;
    // The command line (element 0 is the program's path); options and leftovers as the program takes them.
    int argc = 0;
    char **argv = nullptr;
    // Off for callers that must not see the user's settings file: every setting keeps its factory value.
    bool read_settings_file = true;
    // Off for in-process harnesses, whose statics made after start-up are gone before an exit handler
    // would run: they close the session themselves or leave it to the end of the process.
    bool exit_handler = true;
    // The caller's own settings, registered after every module's; negative ends start-up.
    int (*register_settings)() = nullptr;
    // Runs after the settings file and before the command line is parsed (which still overrides).
    void (*before_arguments)() = nullptr;
};

// Brings every module up in the start-up order and attaches the images named on the command line;
// the main processor is ready to run. 0, or -1 after a failed step (its message given). Installs the
// exit handler (unless the config says not to), which closes the session when the process ends.
int session_open(const session_config &config);
// Runs the shutdown list once; nothing when no session is open.
void session_close();

// Called with each start-up step's name as it begins; lets tests follow the order.
void session_set_trace(void (*trace)(const char *step));

} // namespace ktr
