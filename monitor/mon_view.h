// What a monitor window needs of the monitor: disassembly views with their line builder and
// scrolling, and breakpoint actions on a view's line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/mon.h"

namespace ktr {

struct mon_view {
    mon_memspace space = MON_SPACE_COMPUTER;
    std::uint16_t first_address = 0xFFFF;
    std::uint16_t last_address = 0;
    std::uint16_t current_address = 0;
    int label_state = 0;
    int visible_lines = 0;
    mon_addr selected = mon_no_address();
};

// Flags of a built line.
enum : int { MON_LINE_CURRENT = 1, MON_LINE_BREAKPOINT = 2, MON_LINE_BREAKPOINT_ENABLED = 4 };

struct mon_view_line {
    int flags = 0;
    std::string text;
};

// Breakpoint actions of a line, and the spaces a view may switch to.
enum : int {
    MON_ACTION_SET = 1,
    MON_ACTION_UNSET = 2,
    MON_ACTION_ENABLE = 4,
    MON_ACTION_DISABLE = 8,
    MON_ACTION_COMPUTER = 0x10,
    MON_ACTION_DRIVE8 = 0x20,
    MON_ACTION_DRIVE9 = 0x40,
};

std::unique_ptr<mon_view> mon_view_create();
void mon_view_switch_memspace(mon_view *view, mon_memspace space);
mon_memspace mon_view_current_memspace(const mon_view *view);
void mon_view_jump_to_address(mon_view *view, unsigned address);
void mon_view_set_current(mon_view *view, unsigned address);
void mon_view_track_pc(mon_view *view);
void mon_view_jump_to_pc(mon_view *view);
std::string mon_view_line_text(mon_memspace space, unsigned address, int *length, int *label_state);
std::vector<mon_view_line> mon_view_lines(mon_view *view, int count, int visible_lines);
unsigned mon_view_advance(const mon_view *view, unsigned address, int count);
unsigned mon_view_back(const mon_view *view, unsigned address, int count);
unsigned mon_view_scroll(mon_view *view, int kind);
void mon_view_line_actions(mon_view *view, int line, int *actions, int *default_action);
void mon_view_set_breakpoint_here(mon_view *view);
void mon_view_unset_breakpoint_here(mon_view *view);
void mon_view_enable_breakpoint_here(mon_view *view);
void mon_view_disable_breakpoint_here(mon_view *view);

} // namespace ktr
