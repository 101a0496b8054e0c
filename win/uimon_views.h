// Monitor window views: disassembly views that follow the program counter and mark breakpoints,
// and register views that show in red what changed since the monitor last let the machine run.
#pragma once

#include <string>
#include <vector>

#include "monitor/mon_view.h"

namespace ktr {

// User messages a view answers (wparam of hostui_msg::user).
enum : int {
    UIMON_VIEW_SPACE = 257,     // lparam: UIMON_SPACE_COMPUTER .. UIMON_SPACE_DRIVE9
    UIMON_VIEW_KIND = 258,      // gives UIMON_KIND_DISASSEMBLY or UIMON_KIND_REGISTERS
    UIMON_VIEW_BASELINE = 259,  // register view: the current values become the baseline
    UIMON_VIEW_REFRESH = 260,   // disassembly view: go to the program counter
};
// Memory-space choices.
enum : int { UIMON_SPACE_COMPUTER = 314, UIMON_SPACE_DRIVE8 = 315, UIMON_SPACE_DRIVE9 = 316 };
// Commands of the disassembly view's popup menu.
enum : int {
    UIMON_POPUP_GOTO_PC = 322,
    UIMON_POPUP_GOTO_ADDRESS = 323,
    UIMON_POPUP_SET = 324,
    UIMON_POPUP_UNSET = 325,
    UIMON_POPUP_ENABLE = 326,
    UIMON_POPUP_DISABLE = 327,
};

int uimon_new_disassembly_view();
int uimon_new_register_view();
// The open views, newest first.
std::vector<int> uimon_views();
void uimon_destroy_views();
// Every view follows the machine's state: disassembly views move to the program counter.
void uimon_refresh_views();
void uimon_save_register_baselines();

// The view that was created, clicked or typed into last (0: none). The hook hears of every change
// of the active view and of its memory space (the window, 0 when none is active).
int uimon_active_view();
void uimon_set_activation_hook(void (*hook)(int window));
// The memory space a view shows.
mon_memspace uimon_view_space(int window);

// What a disassembly view shows: its lines from the top of the window.
std::vector<mon_view_line> uimon_disassembly_lines(int window);
// What a register view shows: the names row, the values row and, under every value character
// that differs from the baseline, a '*' (the characters drawn in red).
struct uimon_register_rows {
    std::string names;
    std::string values;
    std::string changed;
};
uimon_register_rows uimon_register_text(int window);

} // namespace ktr
