// Fullscreen: a canvas window taken to the whole display (in a display mode of the host's list, or
// at the display's own mode), its menu and status bar put away, and stepped out of around dialogs
// when the mode is too small to show them.
#pragma once

#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

struct fullscreen_device {
    std::string description;
};
struct fullscreen_mode {
    int device;
    int width;
    int height;
    int bits;
    int refresh;
};

// Lists the display's modes (once at start-up); the lists, and the state of the windows that are
// going, are freed at exit.
void fullscreen_enumerate();
void fullscreen_free_lists();
const std::vector<fullscreen_device> &fullscreen_devices();
const std::vector<fullscreen_mode> &fullscreen_modes();

// "FullscreenEnabled", and the four mode settings.
int fullscreen_is_enabled();
void fullscreen_get_mode(int *width, int *height, int *bits, int *refresh);
// The listed mode the settings name, or null when the list has none such: fullscreen then keeps the
// display's own mode.
const fullscreen_mode *fullscreen_chosen_mode();

// 0, or -1 when the host refused (reported in an error box; the window is windowed again with
// "FullscreenEnabled" 0).
int fullscreen_enter(int window);
int fullscreen_leave(int window);
// Command 256: leaves (and sets "FullscreenEnabled" to 0) or enters (and sets it to 1).
void fullscreen_toggle(int window);
// Held suspensions leave fullscreen; the last resume takes it up again. The setting stays as it is.
void fullscreen_suspend(int window);
void fullscreen_resume(int window);
int fullscreen_suspension_count();
// Around every dialog and message box.
void fullscreen_before_dialog(int window);
void fullscreen_after_dialog(int window);
// 1 between entering and leaving.
int fullscreen_active();
// The next entry measures the display's refresh rate again (after the mode settings changed).
void fullscreen_forget_refresh();

} // namespace ktr
