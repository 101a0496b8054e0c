// Fullscreen: entering and leaving with every host result checked, suspension around dialogs, and
// the display's mode list.
#include "win/uiwin_fullscreen.h"

#include "core/log.h"
#include "core/resources.h"
#include "host/hosttime.h"
#include "video/video_canvas.h"
#include "win/statusbar.h"
#include "win/uicanvas.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// What fullscreen_enter notes down before it changes anything, and restore_window puts back.
// windowed_refresh is the canvas's rate from before the switch, or 0 when the window has no
// canvas.
struct saved_window {
    int window = 0;
    const hostui_menu_item *menu = nullptr;
    hostui_placement placement;
    float windowed_refresh = 0.0f;
};

// One record serves all windows, so saved holds the last window that entered, and fullscreen_leave
// checks whose it is. suspended counts nested suspensions. A negative kept_refresh means the
// display's rate has not been measured yet.
struct fullscreen_state {
    std::vector<fullscreen_device> devices;
    std::vector<fullscreen_mode> modes;
    saved_window saved;
    int active = 0;
    int suspended = 0;
    float kept_refresh = -1.0f;
};

fullscreen_state &fs()
{
    static fullscreen_state s;
    return s;
}

int setting(const char *name, int fallback)
{
    int value = fallback;
    resource_fetch_int(name, &value);
    return value;
}

// The window as it was before, with its menu, placement and status bar.
void restore_window(const saved_window &w)
{
    // Menu and status bar are back before the resize to the canvas size. The resize is skipped
    // when the window's number has no slot.
    hostui_set_menu(w.window, w.menu);
    hostui_set_placement(w.window, w.placement);
    hostui_show_cursor(true);
    statusbar_create(w.window);
    const int number = uiwin_window_number(w.window);
    if (const uiwin_window_slot *slot = uiwin_slot(number)) {
        uiwin_resize_window_to_canvas(w.window, slot->width, slot->height);
    }
    hostui_invalidate(w.window);
}

bool mode_too_small()
{
    int width = 0;
    int height = 0;
    int bits = 0;
    int refresh = 0;
    fullscreen_get_mode(&width, &height, &bits, &refresh);
    return width < 640 && height < 480;
}

} // namespace

void fullscreen_enumerate()
{
    fullscreen_state &s = fs();
    // A single device is listed and its modes all carry index 0, so a "FullscreenDevice" other
    // than 0 matches no mode.
    s.devices = {{"Primary display"}};
    s.modes.clear();
    for (const hostui_display_mode &m : hostui_display_modes()) {
        s.modes.push_back({0, m.width, m.height, m.bits, m.refresh});
    }
}

void fullscreen_free_lists()
{
    // The windows go with the lists: nothing of their fullscreen state may outlive them.
    fs() = fullscreen_state{};
}

const std::vector<fullscreen_device> &fullscreen_devices()
{
    return fs().devices;
}

const std::vector<fullscreen_mode> &fullscreen_modes()
{
    return fs().modes;
}

int fullscreen_is_enabled()
{
    return setting("FullscreenEnabled", 0);
}

void fullscreen_get_mode(int *width, int *height, int *bits, int *refresh)
{
    *width = setting("FullscreenWidth", 640);
    *height = setting("FullscreenHeight", 480);
    *bits = setting("FullscreenBitdepth", 8);
    *refresh = setting("FullscreenRefreshRate", 0);
}

// The pointer leads into the mode list, so it must not be kept across fullscreen_enumerate or
// fullscreen_free_lists.
const fullscreen_mode *fullscreen_chosen_mode()
{
    int width = 0;
    int height = 0;
    int bits = 0;
    int refresh = 0;
    fullscreen_get_mode(&width, &height, &bits, &refresh);
    const int device = setting("FullscreenDevice", 0);
    // The first match wins. A refresh setting of 0 accepts any rate: 800x600 at 32 bits with 0
    // takes the first 800x600x32 entry, whatever its rate.
    for (const fullscreen_mode &m : fs().modes) {
        if (m.device == device && m.width == width && m.height == height && m.bits == bits &&
            (refresh == 0 || m.refresh == refresh)) {
            return &m;
        }
    }
    return nullptr;
}

int fullscreen_enter(int window)
{
    fullscreen_state &s = fs();
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return -1;
    }
    // Returning before anything is saved matters: a second entry would otherwise overwrite the
    // windowed menu and placement with the fullscreen ones.
    if (w->fullscreen) {
        return 0;
    }
    // Kept in a local until the host has agreed, so a refused switch leaves the shared record
    // untouched.
    saved_window saved;
    saved.window = window;
    saved.menu = w->menu;
    hostui_get_placement(window, &saved.placement);
    display_canvas *canvas = ddvideo_canvas_of_window(window);
    saved.windowed_refresh = canvas != nullptr ? canvas->refresh_rate : 0.0f;

    const fullscreen_mode *chosen = fullscreen_chosen_mode();
    hostui_display_mode mode{};
    if (chosen != nullptr) {
        mode = {chosen->width, chosen->height, chosen->bits, chosen->refresh};
    }
    statusbar_destroy_all();
    hostui_set_menu(window, nullptr);
    hostui_show_cursor(false);
    std::string error;
    // A null mode asks for the display's own mode.
    if (hostui_set_fullscreen(window, true, chosen != nullptr ? &mode : nullptr, &error) < 0) {
        // Never left without a picture: the window comes back as it was.
        restore_window(saved);
        resource_assign_int("FullscreenEnabled", 0);
        uiwin_error_box("Cannot switch to fullscreen: %s", error.c_str());
        return -1;
    }
    if (chosen == nullptr) {
        log_write_default("Fullscreen: the display has no mode as set; keeping its own mode.");
    }
    s.saved = saved;
    s.active = 1;
    // Measured after the switch, so the rate is that of the fullscreen mode, and then reused by
    // later entries until fullscreen_forget_refresh or fullscreen_free_lists resets it.
    if (s.kept_refresh < 0.0f) {
        s.kept_refresh = hosttime_measure_refresh(window);
    }
    if (canvas != nullptr) {
        canvas->refresh_rate = s.kept_refresh;
    }
    hostui_invalidate(window);
    return 0;
}

int fullscreen_leave(int window)
{
    fullscreen_state &s = fs();
    hostui_window *w = hostui_find_window(window);
    // A window that is gone or already windowed counts as left, so fullscreen_toggle goes on to
    // clear the setting.
    if (w == nullptr || !w->fullscreen) {
        s.active = 0;
        return 0;
    }
    std::string error;
    const int result = hostui_set_fullscreen(window, false, nullptr, &error);
    // On a refusal the active flag and the saved record stay, so leaving can be tried again.
    if (result < 0) {
        uiwin_error_box("Cannot leave fullscreen: %s", error.c_str());
        return -1;
    }
    saved_window saved = s.saved;
    // Another window's menu and placement must not land on this one. It keeps its own placement,
    // read after the switch back, and gets no menu and a rate of 0.
    if (saved.window != window) {
        saved = {window, nullptr, {}, 0.0f};
        hostui_get_placement(window, &saved.placement);
    }
    restore_window(saved);
    if (display_canvas *canvas = ddvideo_canvas_of_window(window)) {
        canvas->refresh_rate = saved.windowed_refresh;
    }
    s.active = 0;
    return 0;
}

void fullscreen_toggle(int window)
{
    if (fullscreen_is_enabled() != 0) {
        // The setting is cleared only once the window has really left.
        if (fullscreen_leave(window) == 0) {
            resource_assign_int("FullscreenEnabled", 0);
        }
        return;
    }
    // Set first, so that anything asking during the switch sees fullscreen on; a refusal clears it.
    resource_assign_int("FullscreenEnabled", 1);
    fullscreen_enter(window);
}

void fullscreen_suspend(int window)
{
    fullscreen_state &s = fs();
    if (fullscreen_is_enabled() == 0) {
        return;
    }
    // Suspensions nest: with two held, the first one leaves fullscreen, the first resume only
    // lowers the count to 1, and the second reaches 0 and enters again.
    if (s.suspended++ == 0) {
        fullscreen_leave(window);
    }
}

void fullscreen_resume(int window)
{
    fullscreen_state &s = fs();
    if (fullscreen_is_enabled() == 0 || s.suspended == 0) {
        return;
    }
    if (--s.suspended == 0) {
        fullscreen_enter(window);
    }
}

int fullscreen_suspension_count()
{
    return fs().suspended;
}

void fullscreen_before_dialog(int window)
{
    if (mode_too_small()) {
        // A mode judged too small is left for the dialog. Otherwise fullscreen stays and just the
        // cursor, hidden on entry, is shown until fullscreen_after_dialog hides it.
        fullscreen_suspend(window);
    } else if (fs().active != 0 && fs().suspended == 0) {
        hostui_show_cursor(true);
    }
}

void fullscreen_after_dialog(int window)
{
    if (mode_too_small()) {
        fullscreen_resume(window);
    } else if (fs().active != 0 && fs().suspended == 0) {
        hostui_show_cursor(false);
    }
}

int fullscreen_active()
{
    return fs().active;
}

void fullscreen_forget_refresh()
{
    // Any negative value makes the next fullscreen_enter measure again.
    fs().kept_refresh = -1.0f;
}

} // namespace ktr
