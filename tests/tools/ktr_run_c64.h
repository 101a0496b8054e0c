// ktr_run c64: the headless C64 runner mode.
#pragma once

namespace ktr {

// What another part of the tool adds to a C64 run (netplay, histories); null members are skipped.
struct ktr_run_c64_extension {
    // With the machine's settings, before the factory values; negative refuses the run.
    int (*register_settings)() = nullptr;
    // After the machine came up, before the processor starts; negative refuses the run (exit 2).
    int (*started)() = nullptr;
    // After every frame, counted from 1.
    void (*frame)(unsigned long long frame) = nullptr;
    // At the end, before the machine goes down; a result of 0 or more replaces the exit code.
    int (*finished)() = nullptr;
};

// argv holds the mode's own arguments (after "c64"); returns the exit code.
int ktr_run_c64(const char *program, int argc, char **argv, const ktr_run_c64_extension *extension = nullptr);
// Ends the run at the next instruction boundary.
void ktr_run_c64_finish();

} // namespace ktr
