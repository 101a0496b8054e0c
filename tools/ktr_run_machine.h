// ktr_run's machine modes: the headless runner around a machine's start-up.
#pragma once

#include <cstdint>

namespace ktr {

struct machine_ops;

// What the runner needs of a machine beyond its start-up table.
struct ktr_run_profile {
    const char *mode;           // "c64", "dtv"
    const machine_ops *machine;
    // The first 64 KB as the processor sees them at the BASIC prompt (a RAM expansion may hold them).
    std::uint8_t *(*ram)();
    // Where the text screen is now and its size.
    void (*screen_geometry)(std::uint16_t *start, std::uint8_t *rows, std::uint8_t *cols);
    // BASIC's pointers as after a LOAD that ended at end.
    void (*set_basic_end)(std::uint16_t end);
};

// What another part of the tool adds to a run (netplay, histories); null members are skipped.
struct ktr_run_extension {
    // With the program's settings, before the factory values; negative refuses the run.
    int (*register_settings)() = nullptr;
    // After the machine came up, before the processor starts; negative refuses the run (exit 2).
    int (*started)() = nullptr;
    // After every frame, counted from 1.
    void (*frame)(unsigned long long frame) = nullptr;
    // At the end, before the machine goes down; a result of 0 or more replaces the exit code.
    int (*finished)() = nullptr;
};

// argv holds the mode's own arguments (after the mode); returns the exit code.
int ktr_run_machine(const ktr_run_profile &machine, const char *program, int argc, char **argv,
                    const ktr_run_extension *extension = nullptr);
// Ends the run at the next instruction boundary.
void ktr_run_finish();
// A decimal count of the options: digits only, no sign.
bool ktr_run_parse_count(const char *text, std::uint64_t *out);

// The machines of this build.
extern const ktr_run_profile ktr_run_c64_profile;
extern const ktr_run_profile ktr_run_dtv_profile;

} // namespace ktr
