// Monitor window: serves the monitor's window interface with a text console titled "Monitor" and
// the disassembly and register views; the console keeps its text and history from one session to
// the next, and the windows' places are kept in "MonitorDimensions" when the window closes.
#include "win/uimon.h"

#include <algorithm>

#include "core/resources.h"
#include "monitor/mon.h"
#include "win/console.h"
#include "win/uimon_layout.h"
#include "win/uimon_views.h"

namespace ktr {

namespace {

console_handle *console = nullptr;
mon_console record;

void take_console_values()
{
    if (console) {
        record.columns = console->columns;
        record.rows = console->rows;
        record.can_stay_open = console->can_stay_open;
    }
}

// The screen the monitor's windows are kept on: the largest display mode the host offers.
void screen_size(int *width, int *height)
{
    *width = 1920;
    *height = 1080;
    const auto modes = hostui_display_modes();
    if (!modes.empty()) {
        const auto largest = std::max_element(modes.begin(), modes.end(), [](const auto &a, const auto &b) {
            return static_cast<long long>(a.width) * a.height < static_cast<long long>(b.width) * b.height;
        });
        *width = largest->width;
        *height = largest->height;
    }
}

int console_window_id()
{
    return console ? console_get_view(console).window : 0;
}

// Re-creates the views of the stored layout and puts every window where it was; without a usable
// layout the console is joined by one disassembly and one register view at their own places.
void restore_layout()
{
    const char *text = nullptr;
    int sw = 0, sh = 0;
    screen_size(&sw, &sh);
    std::optional<uimon_layout> layout;
    if (resource_fetch_string("MonitorDimensions", &text) == 0 && text != nullptr && *text != '\0') {
        layout = uimon_read_layout(text, sw, sh);
    }
    if (!layout) {
        uimon_new_disassembly_view();
        uimon_new_register_view();
        return;
    }
    for (const uimon_layout_window &w : layout->windows) {
        int window = 0;
        if (w.kind == UIMON_KIND_CONSOLE) {
            window = console_window_id();
        } else if (w.kind == UIMON_KIND_DISASSEMBLY) {
            window = uimon_new_disassembly_view();
        } else if (w.kind == UIMON_KIND_REGISTERS) {
            window = uimon_new_register_view();
        }
        if (window != 0) {
            hostui_set_placement(window, w.placement);
        }
    }
}

void placement_of(int window, hostui_placement *p)
{
    if (hostui_get_placement(window, p) != 0) {
        *p = hostui_placement{};
    }
}

// The layout of the open windows: the console (which stands for the frame as well), then the
// views, oldest first, so that re-creating them in order restores their stacking.
void save_layout()
{
    uimon_layout layout;
    const int cw = console_window_id();
    if (cw != 0) {
        placement_of(cw, &layout.frame);
        layout.windows.push_back({UIMON_KIND_CONSOLE, layout.frame});
    }
    const std::vector<int> list = uimon_views();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        uimon_layout_window w;
        w.kind = static_cast<int>(hostui_send(*it, hostui_msg::user, UIMON_VIEW_KIND, 0));
        if (w.kind != UIMON_KIND_DISASSEMBLY && w.kind != UIMON_KIND_REGISTERS) {
            continue;
        }
        placement_of(*it, &w.placement);
        layout.windows.push_back(w);
    }
    if (cw == 0 && layout.windows.empty()) {
        return;
    }
    if (cw == 0) {
        layout.frame = layout.windows.front().placement;
    }
    resource_assign_string("MonitorDimensions", uimon_layout_text(layout).c_str());
}

mon_console *open_window()
{
    console = console_open_window("Monitor", 0, 0, 0, 0, 0, 0);
    restore_layout();
    if (!console) {
        record = mon_console{};
        record.rows = 5;
        record.can_stay_open = 1;
        return &record;
    }
    console->can_stay_open = 1;
    take_console_values();
    record.suspended = 0;
    return &record;
}

void close_window()
{
    record.suspended = 1;
    uimon_save_register_baselines();
    save_layout();
    uimon_destroy_views();
    if (console) {
        console_close_window(console);
        console = nullptr;
    }
}

int print(const char *text)
{
    if (!console) {
        return 0;
    }
    // Escape in the console stops a long listing.
    if (console_write_formatted(console, "%s", text) != 0) {
        mon_request_stop_output();
        return 1;
    }
    return 0;
}

bool read_line(const char *prompt, std::string *line)
{
    if (!console) {
        return false;
    }
    *line = console_read_line(console, prompt);
    return true;
}

} // namespace

void uimon_install()
{
    mon_ui_hooks hooks;
    hooks.open = open_window;
    hooks.close = close_window;
    hooks.mark_suspended = [] {
        record.suspended = 1;
        uimon_save_register_baselines();
    };
    hooks.mark_resumed = [] {
        record.suspended = 0;
        return &record;
    };
    hooks.refresh_views = uimon_refresh_views;
    hooks.print = print;
    hooks.read_line = read_line;
    hooks.echo = [](const char *text) { print(text); };
    mon_set_ui_hooks(hooks);
}

console_handle *uimon_console()
{
    return console;
}

} // namespace ktr
