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

int uimon_new_disassembly_view();
int uimon_new_register_view();
// The open views, newest first.
std::vector<int> uimon_views();
void uimon_destroy_views();
// Every view follows the machine's state: disassembly views move to the program counter.
void uimon_refresh_views();
void uimon_save_register_baselines();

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
