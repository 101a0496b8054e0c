// Monitor views for a window: disassembly lines from a first address with the current line and
// breakpoints marked, scrolling by lines and pages, and breakpoint actions on a line.
#include "monitor/mon_view.h"

#include "core/resources.h"
#include "monitor/mon_break.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_label.h"

namespace ktr {

// Turns memory into disassembly lines for a scrollable view and maps a line number back to an
// address for breakpoint actions. Drawing, scrolling and line lookup all step with
// mon_view_line_text, which gives a labelled address two lines: the label, then the instruction.
// mon_view_lines records the last address drawn, and mon_view_set_current uses it to decide
// whether the view must jump. mon_view_line_actions has to run before the breakpoint functions,
// because it stores the selected address they act on.
std::unique_ptr<mon_view> mon_view_create()
{
    // The initial range runs from 0xFFFF down to 0, so every address counts as outside it and
    // tracking sets the first line.
    auto view = std::make_unique<mon_view>();
    mon_view_track_pc(view.get());
    return view;
}

// Only the space changes; the addresses still hold values from the old space until the caller
// jumps or tracks.
void mon_view_switch_memspace(mon_view *view, mon_memspace space)
{
    view->space = space;
}

mon_memspace mon_view_current_memspace(const mon_view *view)
{
    return view->space;
}

void mon_view_jump_to_address(mon_view *view, unsigned address)
{
    view->first_address = static_cast<std::uint16_t>(address);
}

void mon_view_set_current(mon_view *view, unsigned address)
{
    view->current_address = static_cast<std::uint16_t>(address);
    if (address < view->first_address || address > view->last_address) {
        view->first_address = static_cast<std::uint16_t>(address);
        // The old end no longer fits the new start. Until the lines are built again, a different
        // current address makes the view jump once more.
        view->last_address = 0;
    }
}

void mon_view_track_pc(mon_view *view)
{
    mon_view_set_current(view, mon_get_pc(view->space));
}

void mon_view_jump_to_pc(mon_view *view)
{
    mon_view_track_pc(view);
}

// The caller carries label_state from line to line. At a labelled address the first call returns
// the label with length 0 and sets the state to 1; the next call, at the same address, clears it
// and returns the instruction.
std::string mon_view_line_text(mon_memspace space, unsigned address, int *length, int *label_state)
{
    address &= 0xFFFF;
    if (*label_state == 1) {
        *label_state = 0;
    } else if (const char *label = mon_find_label_name(space, address)) {
        *label_state = 1;
        *length = 0;
        return std::string(label) + ":";
    }
    std::uint8_t b[4];
    for (unsigned i = 0; i < 4; ++i) {
        b[i] = mon_read_byte(space, (address + i) & 0xFFFF);
    }
    const std::string text = mon_disassemble_text(space, address, b[0], b[1], b[2], b[3], 1, length);
    char head[8];
    // Four digits, colon, space and terminator take seven of the eight bytes; the mask above keeps
    // the address to four digits.
    std::snprintf(head, sizeof head, "%04X: ", address);
    return head + text + std::string(10, ' ');
}

std::vector<mon_view_line> mon_view_lines(mon_view *view, int count, int visible_lines)
{
    view->visible_lines = visible_lines;
    // A copy is advanced, so drawing again starts from the same state.
    int label_state = view->label_state;
    unsigned address = view->first_address;
    std::vector<mon_view_line> lines;
    for (int i = 0; i < count; ++i) {
        mon_view_line line;
        if (address == view->current_address) {
            line.flags |= MON_LINE_CURRENT;
        }
        // State 1 is a disabled breakpoint, 2 an enabled one. Both lines of a labelled address get
        // the flags.
        const int state = mon_breakpoint_state_at(mon_make_addr(view->space, address));
        if (state >= 1) {
            line.flags |= MON_LINE_BREAKPOINT;
        }
        if (state == 2) {
            line.flags |= MON_LINE_BREAKPOINT_ENABLED;
        }
        int length = 0;
        line.text = mon_view_line_text(view->space, address, &length, &label_state);
        view->last_address = static_cast<std::uint16_t>(address);
        lines.push_back(std::move(line));
        // An opcode this processor cannot size still moves on, so the view never stands still.
        address = (address + static_cast<unsigned>(length > 0 || label_state == 1 ? length : 1)) & 0xFFFF;
    }
    return lines;
}

// The step must match the one in mon_view_lines, or a line number would lead to another address
// than the one drawn there.
unsigned mon_view_advance(const mon_view *view, unsigned address, int count)
{
    int label_state = view->label_state;
    for (int i = 0; i < count; ++i) {
        int length = 0;
        mon_view_line_text(view->space, address, &length, &label_state);
        address = (address + static_cast<unsigned>(length > 0 || label_state == 1 ? length : 1)) & 0xFFFF;
    }
    return address & 0xFFFF;
}

unsigned mon_view_back(const mon_view *view, unsigned address, int count)
{
    // Start far enough before the address for count instructions of up to three bytes, and keep
    // the distances of the last count line starts.
    const unsigned span = static_cast<unsigned>(3 * count + 3);
    // Going back one line from $1000 starts decoding at $0FFA. The spare bytes give the decoder a
    // chance to fall into step if it starts inside an instruction.
    const unsigned start = address >= span ? address - span : 0;
    std::vector<unsigned> starts;
    unsigned a = start;
    int label_state = 0;
    while (a < address) {
        starts.push_back(a);
        int length = 0;
        mon_view_line_text(view->space, a, &length, &label_state);
        a += static_cast<unsigned>(length > 0 || label_state == 1 ? length : 1);
    }
    // With lines of up to three bytes this happens only near address 0, where the start is
    // clamped. The count must be at least 1, as it is in both scroll calls.
    if (starts.size() < static_cast<std::size_t>(count)) {
        return start;
    }
    return starts[starts.size() - static_cast<std::size_t>(count)];
}

unsigned mon_view_scroll(mon_view *view, int kind)
{
    // A page keeps one line in sight: 25 visible lines move by 24. Before the first drawing the
    // count is 0 and a page is one line.
    const int page = view->visible_lines > 1 ? view->visible_lines - 1 : 1;
    switch (kind) {
    case 1:
        view->first_address = static_cast<std::uint16_t>(mon_view_back(view, view->first_address, 1));
        break;
    case 2:
        view->first_address = static_cast<std::uint16_t>(mon_view_advance(view, view->first_address, 1));
        break;
    case 3:
        view->first_address = static_cast<std::uint16_t>(mon_view_back(view, view->first_address, page));
        break;
    case 4:
        view->first_address = static_cast<std::uint16_t>(mon_view_advance(view, view->first_address, page));
        break;
    default:
        break;
    }
    return view->first_address;
}

void mon_view_line_actions(mon_view *view, int line, int *actions, int *default_action)
{
    int true_drive = 0;
    resource_fetch_int("DriveTrueEmulation", &true_drive);
    const unsigned address = mon_view_advance(view, view->first_address, line);
    view->selected = mon_make_addr(view->space, address);
    switch (mon_breakpoint_state_at(view->selected)) {
    case 0:
        *actions = MON_ACTION_SET;
        *default_action = MON_ACTION_SET;
        break;
    // A disabled breakpoint can be set again, removed or enabled.
    case 1:
        *actions = MON_ACTION_SET | MON_ACTION_UNSET | MON_ACTION_ENABLE;
        *default_action = MON_ACTION_SET;
        break;
    default:
        *actions = MON_ACTION_UNSET | MON_ACTION_DISABLE;
        *default_action = MON_ACTION_UNSET;
        break;
    }
    if (true_drive) {
        // The table is indexed by space and leaves out the view's own, so it depends on the three
        // spaces being numbered in this order.
        static const int others[] = {0, MON_ACTION_DRIVE8 | MON_ACTION_DRIVE9, MON_ACTION_COMPUTER | MON_ACTION_DRIVE9,
                                     MON_ACTION_COMPUTER | MON_ACTION_DRIVE8};
        if (view->space >= MON_SPACE_COMPUTER && view->space <= MON_SPACE_DISK8 + 1) {
            *actions |= others[view->space];
        }
    }
}

void mon_view_set_breakpoint_here(mon_view *view)
{
    mon_set_breakpoint_at(view->selected);
}

void mon_view_unset_breakpoint_here(mon_view *view)
{
    mon_unset_breakpoint_at(view->selected);
}

void mon_view_enable_breakpoint_here(mon_view *view)
{
    mon_enable_breakpoint_at(view->selected);
}

void mon_view_disable_breakpoint_here(mon_view *view)
{
    mon_disable_breakpoint_at(view->selected);
}

} // namespace ktr
