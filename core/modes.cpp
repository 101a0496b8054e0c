// Process-wide modes: console and tune-player mode, and the tune loader hook.
#include "core/modes.h"

namespace ktr {

int console_mode = 0;
int tunex_mode = 0;
int (*startup_tune_file_loader)(const char *path) = nullptr;

} // namespace ktr
