// The program's main function and the start-up steps tests look at one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/modes.h"

namespace ktr {

struct machine_ops;

// The program's main function: returns -1 when a start-up step fails, else does not return.
int main_run(const machine_ops &machine, int argc, char **argv);

// Called by the process entry: runs main_run and gives the process's exit code (non-zero after a
// failed start-up, so scripts see the failure).
int main_program(const machine_ops &machine, int argc, char **argv);

// Handler of the options -1, -8, -9, -10 and -11 (the unit is the row's param).
int cmdline_attach(const char *name, void *unit);

// An autostart name "image:program" split at the last ':' when the image part is a readable file:
// the program name is converted to PETSCII, with "$" plus hexadecimal digits giving one byte.
struct autostart_target {
    std::string image;
    bool has_program = false;
    std::vector<std::uint8_t> program; // PETSCII bytes, up to the first 0 byte
};
autostart_target startup_split_autostart_name(const char *name);

// Tune-player mode: the sound and drive settings forced before the command line is parsed.
void startup_force_tune_player_settings();
// Tune-player mode with a file named: the tune must load. 0, or -1 after logging
// "`%s' is not a valid PSID file.".
int startup_check_tune_file(const char *name);

// The banner lines logged at start-up, naming the machine emulated.
std::vector<std::string> startup_banner_lines(const char *machine);

} // namespace ktr
