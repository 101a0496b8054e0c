// Monitor window views: the disassembly view (lines from the monitor's view builder, scrolling by
// keys, breakpoints toggled with a click) and the register view (names over values, what changed
// since the baseline in red), each a panel window of its own.
#include "win/uimon_views.h"

#include "core/translate.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "host/hostui.h"
#include "monitor/mon_cpu.h"
#include "win/console.h"
#include "win/uimon_layout.h"

namespace ktr {

namespace {

// Opens the monitor's disassembly and register windows and keeps one record for each in a shared
// list. new_view links a record to its host window; from then on the two window procedures find
// the record by window number, pass keys, clicks and commands to it and ask for a redraw. The draw
// functions hold no text of their own but fetch it afresh from the uimon_*_text and uimon_*_lines
// functions. Changes of the active view go through activate, which also tells the hook.
constexpr int CELL_W = CONSOLE_CELL_WIDTH;
constexpr int CELL_H = CONSOLE_CELL_HEIGHT;

// Keyboard usages of the scrolling keys.
constexpr int VK_PAGE_UP = 75;
constexpr int VK_PAGE_DOWN = 78;
constexpr int VK_DOWN = 81;
constexpr int VK_UP = 82;

// Colours, 0x00BBGGRR.
constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr std::uint32_t BLACK = 0x000000;
constexpr std::uint32_t BLUE = 0xFF0000;
constexpr std::uint32_t TEAL = 0x808000;
constexpr std::uint32_t RED = 0x0000FF;
constexpr std::uint32_t YELLOW = 0x00FFFF;

// One open view. A disassembly view owns a mon_view, which tracks its own memory space; a register
// view leaves that pointer null and uses the fields after it. window stays 0 until the host window
// exists.
struct view_record {
    int window = 0;
    int kind = UIMON_KIND_DISASSEMBLY;
    std::unique_ptr<mon_view> view;        // disassembly views
    mon_memspace space = MON_SPACE_COMPUTER;  // register views
    // Matched by index with what mon_collect_registers gives for space, so it means nothing once
    // the space changes.
    std::vector<std::uint32_t> baseline;
    bool have_baseline = false;
};

int active_view = 0;
void (*activation_hook)(int window) = nullptr;

// Calls the hook even when the window was active before, since callers also use it to announce a
// new memory space. active_view is set first, so the hook already reads the new value.
void activate(int window)
{
    active_view = window;
    if (activation_hook != nullptr) {
        activation_hook(window);
    }
}

// The records are held by pointer, so their addresses stay the same when the list grows or shifts;
// new_view relies on that.
std::vector<std::unique_ptr<view_record>> &views()
{
    static std::vector<std::unique_ptr<view_record>> list;  // newest first
    return list;
}

// The pointer belongs to the list and dies with the record, so it must not be used after forget.
view_record *find(int window)
{
    for (auto &v : views()) {
        if (v->window == window) {
            return v.get();
        }
    }
    return nullptr;
}

mon_memspace space_of_choice(std::intptr_t choice)
{
    switch (choice) {
    case UIMON_SPACE_DRIVE8:
        return MON_SPACE_DISK8;
    case UIMON_SPACE_DRIVE9:
        // Drive 9 is taken as the space right after drive 8. Any choice other than the two drives
        // means the computer.
        return MON_SPACE_DISK8 + 1;
    default:
        return MON_SPACE_COMPUTER;
    }
}

int visible_rows(int window)
{
    const hostui_window *w = hostui_find_window(window);
    // One row more than fit whole, for the strip at the bottom: a height of 300 with cells of 16
    // gives 18 + 1 = 19 rows. A missing window counts as one row.
    return w ? w->client_height / CELL_H + 1 : 1;
}

// A view's window is gone: forget its record.
void forget(int window)
{
    // Done while the record is still listed; the hook hears 0 if the closing view was the active
    // one.
    if (active_view == window) {
        activate(0);
    }
    auto &list = views();
    list.erase(std::remove_if(list.begin(), list.end(), [window](const auto &v) { return v->window == window; }),
               list.end());
}

// --- Disassembly view -------------------------------------------------------------------------

void line_colours(int flags, std::uint32_t *back, std::uint32_t *text)
{
    const bool current = (flags & MON_LINE_CURRENT) != 0;
    const bool brk = (flags & MON_LINE_BREAKPOINT) != 0;
    const bool enabled = (flags & MON_LINE_BREAKPOINT_ENABLED) != 0;
    // The current line takes precedence: teal on an enabled breakpoint, blue otherwise, even on a
    // disabled one. Elsewhere red is an enabled breakpoint and yellow a disabled one.
    if (current) {
        *back = brk && enabled ? TEAL : BLUE;
        *text = WHITE;
    } else if (brk) {
        *back = enabled ? RED : YELLOW;
        *text = BLACK;
    } else {
        *back = WHITE;
        *text = BLACK;
    }
}

void draw_disassembly(int window, const hostui_draw_ops &ops)
{
    const hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return;
    }
    const auto lines = uimon_disassembly_lines(window);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::uint32_t back = WHITE, text = BLACK;
        line_colours(lines[i].flags, &back, &text);
        const int top = static_cast<int>(i) * CELL_H;
        // The fill covers the full width and comes first, so the colour reaches past the end of
        // the text and does not paint over it.
        ops.fill(ops.context, 0, top, w->client_width, top + CELL_H, back);
        ops.text(ops.context, 0, top, w->client_width, top + CELL_H, lines[i].text.c_str(), text);
    }
}

void click_line(view_record &v, int row)
{
    int actions = 0, default_action = 0;
    // This is the only call that is given the row; the breakpoint calls below take just the view.
    // It must therefore come before them.
    mon_view_line_actions(v.view.get(), row, &actions, &default_action);
    switch (default_action) {
    case MON_ACTION_SET:
        mon_view_set_breakpoint_here(v.view.get());
        break;
    case MON_ACTION_UNSET:
        mon_view_unset_breakpoint_here(v.view.get());
        break;
    case MON_ACTION_ENABLE:
        mon_view_enable_breakpoint_here(v.view.get());
        break;
    case MON_ACTION_DISABLE:
        mon_view_disable_breakpoint_here(v.view.get());
        break;
    default:
        break;
    }
}

// The right button's menu: the program counter, then the breakpoint actions the line offers (its
// default one marked) and the memory spaces the view may show.
void open_line_menu(view_record &v, int row, std::intptr_t at)
{
    // Both stay 0 if the call leaves them alone, and the menu then has only its two go-to entries
    // and the divider.
    int actions = 0, default_action = 0;
    mon_view_line_actions(v.view.get(), row, &actions, &default_action);
    struct action_item {
        int action;
        int id;
        const char *text;
    };
    // Ties each action bit to a menu id; the ids are those disassembly_command switches on.
    static constexpr action_item breakpoint_items[] = {
        {MON_ACTION_SET, UIMON_POPUP_SET, "&set breakpoint"},
        {MON_ACTION_UNSET, UIMON_POPUP_UNSET, "&unset breakpoint"},
        {MON_ACTION_ENABLE, UIMON_POPUP_ENABLE, "&enable breakpoint"},
        {MON_ACTION_DISABLE, UIMON_POPUP_DISABLE, "&disable breakpoint"},
    };
    static constexpr action_item space_items[] = {
        {MON_ACTION_COMPUTER, UIMON_SPACE_COMPUTER, "&Computer"},
        {MON_ACTION_DRIVE8, UIMON_SPACE_DRIVE8, "Drive &8"},
        {MON_ACTION_DRIVE9, UIMON_SPACE_DRIVE9, "Drive &9"},
    };
    hostui_popup popup;
    popup.window = v.window;
    // The position is packed with x in the low 16 bits and y in the next 16: 0x00300012 is x 18, y
    // 48.
    popup.x = static_cast<int>(at & 0xFFFF);
    popup.y = static_cast<int>((at >> 16) & 0xFFFF);
    popup.items.push_back({UIMON_POPUP_GOTO_PC, "go&to PC", true});
    // Going to a typed address has no dialog here.
    popup.items.push_back({UIMON_POPUP_GOTO_ADDRESS, "&goto address", false});
    popup.items.push_back({0, {}, true});
    for (const action_item &a : breakpoint_items) {
        // Breakpoint actions the line does not offer are left out, whereas the memory spaces below
        // stay in the menu greyed out.
        if (actions & a.action) {
            popup.items.push_back({a.id, a.text, true});
            if (default_action == a.action) {
                popup.default_id = a.id;
            }
        }
    }
    // With no space on offer, the divider and the whole group are dropped.
    if (actions & (MON_ACTION_COMPUTER | MON_ACTION_DRIVE8 | MON_ACTION_DRIVE9)) {
        popup.items.push_back({0, {}, true});
        for (const action_item &a : space_items) {
            popup.items.push_back({a.id, a.text, (actions & a.action) != 0});
        }
    }
    for (hostui_popup_item &item : popup.items) {
        // Dividers have no text and are passed over; the tables above keep the untranslated
        // English.
        if (!item.text.empty()) {
            item.text = lang_translate(item.text.c_str());
        }
    }
    hostui_open_popup(std::move(popup));
}

// Known commands leave the switch by break and share the redraw at the end; an unknown id, and the
// disabled go-to-address entry, return without one.
void disassembly_command(view_record &v, int id)
{
    mon_view *view = v.view.get();
    switch (id) {
    case UIMON_SPACE_COMPUTER:
    case UIMON_SPACE_DRIVE8:
    case UIMON_SPACE_DRIVE9:
        // The menu ids of the spaces are also the choices space_of_choice understands. The switch
        // comes before activate, so that a hook asking uimon_view_space gets the new space, and
        // the jump comes last, so that it works in that space.
        mon_view_switch_memspace(view, space_of_choice(id));
        activate(v.window);
        mon_view_jump_to_pc(view);
        break;
    case UIMON_POPUP_GOTO_PC:
        mon_view_track_pc(view);
        break;
    case UIMON_POPUP_SET:
        mon_view_set_breakpoint_here(view);
        break;
    case UIMON_POPUP_UNSET:
        mon_view_unset_breakpoint_here(view);
        break;
    case UIMON_POPUP_ENABLE:
        mon_view_enable_breakpoint_here(view);
        break;
    case UIMON_POPUP_DISABLE:
        mon_view_disable_breakpoint_here(view);
        break;
    default:
        return;
    }
    hostui_invalidate(v.window);
}

std::intptr_t disassembly_proc(int window, const hostui_message &m)
{
    // While new_view is still creating the window the record holds number 0, so messages arriving
    // then find nothing and take the default path.
    view_record *v = find(window);
    if (v == nullptr || !v->view) {
        return hostui_default_proc(window, m);
    }
    switch (m.kind) {
    case hostui_msg::destroy:
        // Frees the record v points to, so v must not be touched after this; the procedure returns
        // at once.
        forget(window);
        return 0;
    case hostui_msg::key_down: {
        const int usage = m.key.usage;
        // Turns the key into the scroll code for mon_view_scroll: 1 up, 2 down, 3 page up, 4 page
        // down. Other keys get 0 and go on to the default procedure.
        const int kind = usage == VK_UP ? 1 : usage == VK_DOWN ? 2 : usage == VK_PAGE_UP ? 3
                       : usage == VK_PAGE_DOWN ? 4 : 0;
        if (kind == 0) {
            break;
        }
        activate(window);
        mon_view_scroll(v->view.get(), kind);
        hostui_invalidate(window);
        return 0;
    }
    case hostui_msg::mouse_down: {
        // The left button does the line's default breakpoint action, the right one offers them all.
        activate(window);
        // The y position is in the upper 16 bits. With cells 16 high, y 40 is row 2, which matches
        // the rows draw_disassembly paints.
        const int row = static_cast<int>((m.lparam >> 16) & 0xFFFF) / CELL_H;
        // Button 0 acts at once and needs a redraw; button 1 only opens the menu, and the redraw
        // follows from the chosen command. Other buttons just make the view active.
        if (m.wparam == 0) {
            click_line(*v, row);
            hostui_invalidate(window);
        } else if (m.wparam == 1) {
            open_line_menu(*v, row, m.lparam);
        }
        return 0;
    }
    case hostui_msg::command:
        disassembly_command(*v, static_cast<int>(m.wparam & 0xFFFF));
        return 0;
    case hostui_msg::user:
        switch (m.wparam) {
        case UIMON_VIEW_SPACE:
            // Unlike the menu's space commands, this does not jump to the program counter. It
            // activates the view so that the hook learns of the new space.
            mon_view_switch_memspace(v->view.get(), space_of_choice(m.lparam));
            activate(window);
            hostui_invalidate(window);
            return 0;
        case UIMON_VIEW_KIND:
            return UIMON_KIND_DISASSEMBLY;
        case UIMON_VIEW_REFRESH:
            mon_view_jump_to_pc(v->view.get());
            hostui_invalidate(window);
            return 0;
        default:
            // Messages meant for register views end here, as uimon_save_register_baselines sends
            // to each view whatever its kind.
            return 0;
        }
    default:
        break;
    }
    return hostui_default_proc(window, m);
}

// --- Register view ----------------------------------------------------------------------------

int value_width(const mon_register_entry &r)
{
    // Columns a value takes: one per bit for registers with flag 1, two or four hex digits for 8
    // or 16 bits. Any other size gets the width of its name, and its value stays blank.
    // uimon_register_text must build values of exactly this width.
    if (r.flags & 1) {
        return r.bits;
    }
    if (r.bits == 8) {
        return 2;
    }
    if (r.bits == 16) {
        return 4;
    }
    return static_cast<int>(r.name.size());
}

void fit_register_window(int window, int columns)
{
    hostui_window *w = hostui_find_window(window);
    // columns counts a gap after each register, and the last gap is not shown; the result is at
    // least one cell.
    const int width = std::max(columns - 1, 1) * CELL_W;
    // Moves only on a real change of size. This runs whenever the text is fetched, drawing
    // included, so an unconditional move would resize the window at every redraw.
    if (w != nullptr && (w->client_width != width || w->client_height != 2 * CELL_H)) {
        hostui_move_window(window, w->placement.x, w->placement.y, width, 2 * CELL_H);
    }
}

void draw_registers(int window, const hostui_draw_ops &ops)
{
    const uimon_register_rows rows = uimon_register_text(window);
    const int width = static_cast<int>(rows.values.size()) * CELL_W;
    ops.fill(ops.context, 0, 0, width, 2 * CELL_H, WHITE);
    char one[2] = {0, 0};
    for (std::size_t x = 0; x < rows.values.size(); ++x) {
        const int left = static_cast<int>(x) * CELL_W;
        // Each character is drawn alone in its own cell, so names, values and red marks line up by
        // column whatever the font's own spacing.
        if ((one[0] = rows.names[x]) != ' ') {
            ops.text(ops.context, left, 0, left + CELL_W, CELL_H, one, BLACK);
        }
        if ((one[0] = rows.values[x]) != ' ') {
            ops.text(ops.context, left, CELL_H, left + CELL_W, 2 * CELL_H, one, rows.changed[x] == '*' ? RED : BLACK);
        }
    }
}

// Overwrites the entries that exist and adds none. Before uimon_register_text has built the first
// baseline the list is empty and nothing is stored.
void take_baseline(view_record &v)
{
    const auto regs = mon_collect_registers(v.space);
    for (std::size_t i = 0; i < regs.size() && i < v.baseline.size(); ++i) {
        v.baseline[i] = regs[i].value;
    }
}

std::intptr_t register_proc(int window, const hostui_message &m)
{
    view_record *v = find(window);
    if (v != nullptr && m.kind == hostui_msg::destroy) {
        forget(window);
        return 0;
    }
    if (v != nullptr && m.kind == hostui_msg::mouse_down) {
        activate(window);
        return 0;
    }
    if (v == nullptr || m.kind != hostui_msg::user) {
        return hostui_default_proc(window, m);
    }
    switch (m.wparam) {
    case UIMON_VIEW_SPACE:
        v->space = space_of_choice(m.lparam);
        // The old values belong to another space's registers. Dropping them makes the next
        // uimon_register_text build a new baseline in which everything counts as changed.
        v->have_baseline = false;
        activate(window);
        hostui_invalidate(window);
        return 0;
    case UIMON_VIEW_KIND:
        return UIMON_KIND_REGISTERS;
    case UIMON_VIEW_BASELINE:
        take_baseline(*v);
        return 0;
    default:
        // A refresh message ends here too; uimon_refresh_views invalidates the window itself, and
        // the redraw reads the registers again.
        return 0;
    }
}

int new_view(const char *class_name, const char *title, int x, int y, int width, int height,
             hostui_overlay_fn draw, int kind)
{
    // Registering again is harmless, and the classes come back after the host model was reset.
    hostui_register_class("ZELK:Monitor:Dis", disassembly_proc);
    hostui_register_class("ZELK:Monitor:Reg", register_proc);
    auto v = std::make_unique<view_record>();
    v->kind = kind;
    if (kind == UIMON_KIND_DISASSEMBLY) {
        v->view = mon_view_create();
    }
    // Taken before the move below; the list then owns the record, but its address does not change.
    view_record *record = v.get();
    views().insert(views().begin(), std::move(v));
    const int window = hostui_create_window(class_name, title, x, y, width, height);
    if (window == 0) {
        // The new record was put at the front, so that is the one to drop when the window could
        // not be created.
        views().erase(views().begin());
        return 0;
    }
    // Must be set before the window is shown or activated, because the procedures and the hook's
    // queries look the record up by this number.
    record->window = window;
    hostui_set_panel(window, true);
    hostui_set_overlay(window, draw, 0);
    hostui_show_window(window, HOSTUI_SHOW_NORMAL);
    activate(window);
    return window;
}

} // namespace

int uimon_new_disassembly_view()
{
    return new_view("ZELK:Monitor:Dis", "Disassembly", 0, 0, 300, 300, draw_disassembly,
                    UIMON_KIND_DISASSEMBLY);
}

int uimon_new_register_view()
{
    const int window = new_view("ZELK:Monitor:Reg", "Register", 30, 100, 100, 100, draw_registers,
                                UIMON_KIND_REGISTERS);
    if (window != 0) {
        // The rows carry no gap at the end while fit_register_window expects one, hence the + 1.
        // Fetching the text here also builds the first baseline, so the 100 by 100 size above is
        // only a start.
        fit_register_window(window, static_cast<int>(uimon_register_text(window).values.size()) + 1);
    }
    return window;
}

std::vector<int> uimon_views()
{
    std::vector<int> out;
    for (const auto &v : views()) {
        out.push_back(v->window);
    }
    return out;
}

void uimon_destroy_views()
{
    // Take the list first: a window's destruction must not see a half-emptied list.
    auto list = std::move(views());
    // A moved-from vector has no promised content, so it is emptied explicitly. The destroy
    // messages below then find no record and take the default path.
    views().clear();
    // The hook is told once that no view is active, before the windows go.
    if (active_view != 0) {
        activate(0);
    }
    for (const auto &v : list) {
        hostui_destroy_window(v->window);
    }
}

void uimon_refresh_views()
{
    for (const auto &v : views()) {
        // The loop walks the live list, so handling this message must not open or close a view.
        hostui_send(v->window, hostui_msg::user, UIMON_VIEW_REFRESH, 0);
        hostui_invalidate(v->window);
    }
}

void uimon_save_register_baselines()
{
    for (const auto &v : views()) {
        hostui_send(v->window, hostui_msg::user, UIMON_VIEW_BASELINE, 0);
    }
}

int uimon_active_view()
{
    return active_view;
}

// There is room for one hook: a new one replaces the old, and null turns the calls off.
void uimon_set_activation_hook(void (*hook)(int window))
{
    activation_hook = hook;
}

mon_memspace uimon_view_space(int window)
{
    const view_record *v = find(window);
    if (v == nullptr) {
        return MON_SPACE_COMPUTER;
    }
    // A disassembly view's space can change inside its mon_view, so it is asked there; the
    // record's own field counts only for register views.
    return v->view ? mon_view_current_memspace(v->view.get()) : v->space;
}

std::vector<mon_view_line> uimon_disassembly_lines(int window)
{
    view_record *v = find(window);
    if (v == nullptr || !v->view) {
        return {};
    }
    const int lines = visible_rows(window);
    return mon_view_lines(v->view.get(), lines, lines - 1);
}

// More than a getter: it builds the baseline if there is none and fits the window to the text. The
// three rows have equal length, so one column index serves them all. They are empty for a window
// that is not a register view.
uimon_register_rows uimon_register_text(int window)
{
    uimon_register_rows rows;
    view_record *v = find(window);
    if (v == nullptr || v->kind != UIMON_KIND_REGISTERS) {
        return rows;
    }
    const auto regs = mon_collect_registers(v->space);
    if (!v->have_baseline) {
        // Everything shows as changed until the first baseline is kept.
        v->baseline.clear();
        for (const auto &r : regs) {
            // The complement differs from the value in all bits, so the registers shown bit by bit
            // are marked in full as well.
            v->baseline.push_back(~r.value);
        }
        v->have_baseline = true;
    }
    int total = 0;
    for (const auto &r : regs) {
        // One blank column follows each value. Widths 4, 2 and 8 add up to 17, and leaving off the
        // last blank gives rows of 16.
        total += value_width(r) + 1;
    }
    const std::size_t width = static_cast<std::size_t>(std::max(total - 1, 0));
    rows.names.assign(width, ' ');
    rows.values.assign(width, ' ');
    rows.changed.assign(width, ' ');
    int column = 0;
    for (std::size_t i = 0; i < regs.size(); ++i) {
        const mon_register_entry &r = regs[i];
        const int w = value_width(r);
        const std::uint32_t base = i < v->baseline.size() ? v->baseline[i] : ~r.value;
        std::string value;
        std::string red;
        if (r.flags & 1) {
            // Highest bit first, each digit marked by itself: 0xA0 against a baseline of 0x80
            // shows 10100000 with only the third digit marked.
            for (int b = r.bits - 1; b >= 0; --b) {
                value += ((r.value >> b) & 1) ? '1' : '0';
                red += (((r.value ^ base) >> b) & 1) ? '*' : ' ';
            }
        } else if (r.bits == 8 || r.bits == 16) {
            char buf[16];
            std::snprintf(buf, sizeof buf, r.bits == 8 ? "%02X" : "%04X", static_cast<unsigned>(r.value));
            value = buf;
            // Hex values are marked as a whole: going from 12 to 13 turns both digits red.
            red.assign(value.size(), r.value != base ? '*' : ' ');
        }
        rows.values.replace(static_cast<std::size_t>(column), value.size(), value);
        rows.changed.replace(static_cast<std::size_t>(column), red.size(), red);
        // Centres the name over its value: a name of 3 over 8 digits at column 10 starts at 12. A
        // name longer than its value starts further left, in the gap, but not before column 0.
        const int offset = std::max(column + (w - static_cast<int>(r.name.size())) / 2, 0);
        // Cuts a name at the right edge, so the names row does not grow longer than the other two.
        const std::size_t room = width > static_cast<std::size_t>(offset) ? width - offset : 0;
        rows.names.replace(static_cast<std::size_t>(offset), std::min(r.name.size(), room), r.name.substr(0, room));
        column += w + 1;
    }
    // Register sets differ between spaces, so the window follows the width just worked out; total
    // still includes the last gap, as the function expects.
    fit_register_window(window, total);
    return rows;
}

} // namespace ktr
