// The C64's share of the menu: its on/off items bound to settings, its settings commands routed to
// their dialogs, and the cartridge commands handed to the cartridge menu.
#pragma once

#include <span>

#include "win/uiwin_menu.h"

namespace ktr {

// Installs the C64 toggle table and command hook.
void c64ui_init();
void c64ui_command_hook(int command, int window);
// Whether the hook carries the command out (its dialog or the cartridge menu is there).
bool c64ui_handles(int command);
std::span<const uiwin_toggle_row> c64ui_toggles();

// The C64DTV build: its toggle table, and a hook that opens the DTV's dialogs (flash image, DTV
// settings) and the settings dialogs the two programs share.
void c64dtvui_init();
void c64dtvui_command_hook(int command, int window);
bool c64dtvui_handles(int command);
std::span<const uiwin_toggle_row> c64dtvui_toggles();

// The settings dialogs of the C64's menu (133 drive settings, 205 VIC-II, 232-235, 259, 265, 268,
// 279-282, 284, 285, 329-331, 334), bound by the parts that build them; until then their items are
// greyed. A null handler unbinds.
using c64ui_dialog_fn = void (*)(int window);
void c64ui_bind_dialog(int command, c64ui_dialog_fn open);
// The cartridge menu sees every command first; `handles` tells which ones it serves.
void c64ui_set_cartridge_menu(void (*command)(int window, int command), bool (*handles)(int command));

} // namespace ktr
