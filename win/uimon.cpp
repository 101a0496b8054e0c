// Monitor window: serves the monitor's window interface with a text console titled "Monitor";
// the console keeps its text and history from one session to the next.
#include "win/uimon.h"

#include "monitor/mon.h"
#include "win/console.h"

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

mon_console *open_window()
{
    console = console_open_window("Monitor", 0, 0, 0, 0, 0, 0);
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
    hooks.mark_suspended = [] { record.suspended = 1; };
    hooks.mark_resumed = [] {
        record.suspended = 0;
        return &record;
    };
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
