// Program start-up and shutdown: the fixed order in which every module comes up and goes down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

// Process-wide modes, settled before anything else.
extern int console_mode; // no windows (music playback)
extern int tunex_mode;   // tune player: reduced modules, no settings file, fixed sound settings
// The machine's name, defined by the machine the program is built with ("C64", "C64DTV").
extern const char *const machine_name;

// The program's main function: returns -1 when a start-up step fails, else does not return.
int main_run(int argc, char **argv);

// Called by the process entry: runs main_run and gives the process's exit code (non-zero after a
// failed start-up, so scripts see the failure).
int main_program(int argc, char **argv);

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
// The machine's tune loader (0 or -1), installed when it registers its tune-player settings; a
// program without a tune player leaves it null and refuses every tune.
extern int (*startup_tune_file_loader)(const char *path);

// The banner lines logged at start-up.
std::vector<std::string> startup_banner_lines();

} // namespace ktr
