// Host mouse on the user-interface layer's relative mouse.
#include "win/dimouse.h"

#include "core/resources.h"
#include "host/hostui.h"
#include "core/machine.h"

namespace ktr {

namespace {

// Movement sums survive losing the mouse, so the position resumes where it stopped; only
// dimouse_reset zeroes them.
std::int32_t total_x = 0;
std::int32_t total_y = 0;
bool acquired = false;
bool window_active = false;
void (*sink_left)(int) = nullptr;
void (*sink_right)(int) = nullptr;
int cooperative_window = 0;
int last_buttons = -1;

bool mouse_on()
{
    int on = 0;
    // A failed lookup counts as off.
    return resource_fetch_int("Mouse", &on) == 0 && on != 0;
}

} // namespace

void dimouse_init() {}

void dimouse_poll()
{
    if (!acquired) {
        return;
    }
    int dx = 0;
    int dy = 0;
    int buttons = 0;
    // A failed read changes no totals and calls no sink, so the receivers keep the last button
    // state they were given.
    if (hostui_mouse_read(&dx, &dy, &buttons) < 0) {
        return;
    }
    // Wrapping sums: only the low bits are read.
    total_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(total_x) + static_cast<std::uint32_t>(dx));
    total_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(total_y) + static_cast<std::uint32_t>(dy));
    // Sinks get the current level on every successful poll, not just on changes.
    if (sink_left != nullptr) {
        sink_left((buttons & 1) != 0 ? 1 : 0);
    }
    if (sink_right != nullptr) {
        sink_right((buttons & 2) != 0 ? 1 : 0);
    }
    last_buttons = buttons;
}

void dimouse_set_window_active(int window, bool active)
{
    // Deactivation keeps the old window, because the release in dimouse_update_acquire still has
    // to name it.
    if (active) {
        cooperative_window = window;
    }
    window_active = active;
}

void dimouse_update_acquire()
{
    if (mouse_on() && window_active) {
        hostui_mouse_capture(cooperative_window, true);
        acquired = true;
    } else if (acquired || mouse_on()) {
        // With "Mouse" on but no active window, this release repeats on every call; with it off,
        // it runs only if the mouse was held.
        hostui_mouse_capture(cooperative_window, false);
        acquired = false;
    }
}

void dimouse_update()
{
    dimouse_update_acquire();
}

int dimouse_acquired()
{
    return acquired ? 1 : 0;
}

std::uint8_t dimouse_pot_x()
{
    if (!mouse_on()) {
        return 255;
    }
    // Four counts move the result by 2 and it wraps every 256: a total of 300 gives 150 & 0x7E =
    // 22.
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(total_x) >> 1) & 0x7E);
}

std::uint8_t dimouse_pot_y()
{
    if (!mouse_on()) {
        return 255;
    }
    // The complement reverses the direction: totals 0 and 4 give 126 and 124.
    return static_cast<std::uint8_t>((~static_cast<std::uint32_t>(total_y) >> 1) & 0x7E);
}

void dimouse_set_button_sink(void (*left)(int pressed), void (*right)(int pressed))
{
    sink_left = left;
    sink_right = right;
}

void dimouse_reset()
{
    total_x = total_y = 0;
    acquired = false;
    window_active = false;
    cooperative_window = 0;
    last_buttons = -1;
}

} // namespace ktr
