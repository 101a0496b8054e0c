// Menu command dispatch: the machine's menu and accelerators as data, the fixed commands, and the
// tables that bind menu items to settings (toggles and radio groups) and give the check marks.
#pragma once

#include <span>

#include "core/machine.h"
#include "host/hostui.h"

namespace ktr {

struct uiwin_toggle_row {
    const char *name;  // null ends a table
    int command;
};

struct uiwin_radio_choice {
    int value;
    int command;  // 0 ends the choices
};

struct uiwin_radio_group {
    const char *name;  // null ends a table
    const uiwin_radio_choice *choices;
    int default_command;  // checked when no choice has the setting's value; 0: none
};

using uiwin_command_hook = void (*)(int command, int window);

void uiwin_set_machine_toggles(const uiwin_toggle_row *table);
void uiwin_set_machine_radio_groups(const uiwin_radio_group *table);
// The hook sees every command before the dispatch; `handles` says which commands the hook carries
// out itself, so that their items are live (null: none).
void uiwin_set_machine_command_hook(uiwin_command_hook hook, bool (*handles)(int command) = nullptr);

// A command bound to a handler runs it in place of a fixed action (after the machine's hook), and its
// item is live. Each form is bound separately: the menu id, and the id plus HOSTUI_ACCEL_FLAG for an
// accelerator that the dispatch recognises. A null handler unbinds. The parts that bring dialogs and
// file choosers bind their commands once, when the user interface starts.
using uiwin_command_handler = void (*)(int window, int command);
struct uiwin_command_binding {
    int command;
    uiwin_command_handler handler;
};
void uiwin_bind_command(int command, uiwin_command_handler handler);
void uiwin_bind_commands(std::span<const uiwin_command_binding> bindings);
// Check marks are rebuilt whenever a menu opens, so this has nothing to do.
void uiwin_refresh_menu_state();

// A machine's menu set: the menu (English id 101 for the C64, 109 for the C64DTV), its accelerator
// table and the installer of the machine's own part of the commands (toggles, hook, dialogs).
struct uiwin_menu_set {
    machine_menu_set set;
    const hostui_menu_item *menu;
    std::span<const hostui_accel> accelerators;
    void (*init)();
};
const uiwin_menu_set &uiwin_menus(machine_menu_set set);
const hostui_menu_item *uiwin_machine_menu(machine_menu_set set);
std::span<const hostui_accel> uiwin_machine_accelerators(machine_menu_set set);
// The common tables (for tests and the check marks).
std::span<const uiwin_toggle_row> uiwin_common_toggles();
std::span<const uiwin_radio_group> uiwin_common_radio_groups();

// Whether the command has an action in this program (its setting exists, for a bound item).
bool uiwin_command_built(int command);
// Greys every item of the window's menu whose command has no action.
void uiwin_update_menu_state(int window);
// Why a command's item is greyed now (shown on the item, and when its key is pressed).
const char *uiwin_greyed_reason(int command);
// WM_COMMAND of a canvas window. A command without an action is refused with a status-bar notice.
void uiwin_command(int window, int command);
// WM_ENTERMENULOOP: every bound item checked from the settings.
void uiwin_update_menu_checks(int window);

} // namespace ktr
