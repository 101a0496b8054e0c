// ktr_run dtv: the headless C64DTV runner mode.
#pragma once

namespace ktr {

// argv holds the mode's own arguments (after "dtv"); returns the exit code.
int ktr_run_dtv(const char *program, int argc, char **argv);

} // namespace ktr
