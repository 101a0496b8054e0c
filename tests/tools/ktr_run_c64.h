// ktr_run c64: the headless C64 runner mode.
#pragma once

namespace ktr {

// argv holds the mode's own arguments (after "c64"); returns the exit code.
int ktr_run_c64(const char *program, int argc, char **argv);

} // namespace ktr
