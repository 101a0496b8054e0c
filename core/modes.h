// Process-wide modes settled before the option parser runs, read by every module that needs windows.
#pragma once

namespace ktr {

extern int console_mode; // no windows (music playback)
extern int tunex_mode;   // tune player: reduced modules, no settings file, fixed sound settings

// The machine's tune loader (0 or -1), installed when it registers its tune-player settings; a
// program without a tune player leaves it null and refuses every tune.
extern int (*startup_tune_file_loader)(const char *path);

} // namespace ktr
