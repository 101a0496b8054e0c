// Monitor window: a frame titled "ZELKplus monitor" with its menu and toolbar, the monitor's console
// and the disassembly and register views, opened when a session starts and closed (or kept, across
// a single step) when it ends.
#pragma once

#include <span>

namespace ktr {

struct console_handle;

// Commands of the frame's menu and toolbar (the memory-space items are UIMON_SPACE_*).
enum : int {
    UIMON_CMD_EXIT = 101,
    UIMON_CMD_OPEN = 298,
    UIMON_CMD_SAVE = 299,
    UIMON_CMD_PRINT = 300,
    UIMON_CMD_STOP_DEBUG = 301,
    UIMON_CMD_STOP_EXECUTION = 302,
    UIMON_CMD_CURRENT_INSTRUCTION = 303,
    UIMON_CMD_STEP_INTO = 304,
    UIMON_CMD_STEP_OVER = 305,
    UIMON_CMD_STEP_RETURN = 306,
    UIMON_CMD_GOTO_CURSOR = 307,
    UIMON_CMD_EVALUATE = 308,
    UIMON_CMD_EVALUATION_WINDOW = 309,
    UIMON_CMD_REGISTER_WINDOW = 310,
    UIMON_CMD_MEMORY_WINDOW = 311,
    UIMON_CMD_DISASSEMBLY_WINDOW = 312,
    UIMON_CMD_CONSOLE_WINDOW = 313,
    UIMON_CMD_CASCADE = 318,
    UIMON_CMD_TILE_HORIZONTALLY = 319,
    UIMON_CMD_TILE_VERTICALLY = 320,
    UIMON_CMD_ARRANGE_ICONS = 321,
};

// Toolbar buttons, in pixels; a separator takes its own width.
inline constexpr int UIMON_BUTTON_WIDTH = 16;
inline constexpr int UIMON_BUTTON_HEIGHT = 15;
inline constexpr int UIMON_SEPARATOR_WIDTH = 5;
// The toolbar's items, 0 for a separator.
std::span<const int> uimon_toolbar_items();

// Makes the monitor use this window for its sessions.
void uimon_install();
// The open monitor console, or null.
console_handle *uimon_console();
// The frame window, or 0 when it is not open.
int uimon_frame();
// The command of the toolbar button at a client position of the frame, or 0.
int uimon_toolbar_command_at(int x, int y);

} // namespace ktr
