// Monitor window: the frame with its menu and toolbar, whose commands become monitor command lines,
// the monitor's console (which keeps its text and history from one session to the next) and the
// disassembly and register views; the windows' places are kept in "MonitorDimensions" when the
// window closes.
#include "win/uimon.h"

#include "win/uilang.h"

#include <algorithm>
#include <iterator>

#include "core/resources.h"
#include "monitor/mon.h"
#include "win/console.h"
#include "win/uimon_layout.h"
#include "win/uimon_views.h"
#include "win/uiwin.h"
#include "win/uiwin_fullscreen.h"

namespace ktr {

namespace {

using K = hostui_menu_kind;
// These two helpers store bare pointers to the text and the submenu, so what they point at must
// outlive the menu. The tables below satisfy this with string literals and namespace-scope arrays.
constexpr hostui_menu_item I(int id, const char *text) { return {K::item, id, text, nullptr}; }
constexpr hostui_menu_item P(const char *text, const hostui_menu_item *sub) { return {K::popup, 0, text, sub}; }
// S is a separator line and E ends a table. An array carries no length of its own once it is
// passed as a pointer, so each table has to finish with E.
constexpr hostui_menu_item S{K::separator, 0, nullptr, nullptr};
constexpr hostui_menu_item E{K::end, 0, nullptr, nullptr};

constexpr hostui_menu_item file_menu[] = {I(UIMON_CMD_OPEN, "&Open"), I(UIMON_CMD_SAVE, "&Save"),
                                          I(UIMON_CMD_PRINT, "&Print"), S, I(UIMON_CMD_EXIT, "E&xit\tAlt+F4"), E};
constexpr hostui_menu_item debug_menu[] = {I(UIMON_CMD_STOP_DEBUG, "&Stop Debug"),
                                           I(UIMON_CMD_STOP_EXECUTION, "Stop E&xecution"),
                                           S,
                                           I(UIMON_CMD_STEP_INTO, "Step &into"),
                                           I(UIMON_CMD_STEP_OVER, "Step &over"),
                                           I(UIMON_CMD_STEP_RETURN, "Step until &return"),
                                           I(UIMON_CMD_GOTO_CURSOR, "Go to &cursor"),
                                           S,
                                           I(UIMON_CMD_EVALUATE, "&Evaluate"),
                                           I(UIMON_CMD_CURRENT_INSTRUCTION, "&Current instruction"),
                                           E};
// The last three items choose the memory space of the active view. Their enabled and checked state
// is set in show_view_memspace, not in update_menu.
constexpr hostui_menu_item view_menu[] = {I(UIMON_CMD_EVALUATION_WINDOW, "Evaluation &window"),
                                          I(UIMON_CMD_REGISTER_WINDOW, "&Register window"),
                                          I(UIMON_CMD_MEMORY_WINDOW, "&Memory window"),
                                          I(UIMON_CMD_DISASSEMBLY_WINDOW, "&Disassembly window"),
                                          I(UIMON_CMD_CONSOLE_WINDOW, "&Console window"),
                                          S,
                                          I(UIMON_SPACE_COMPUTER, "&Computer"),
                                          I(UIMON_SPACE_DRIVE8, "Drive &8"),
                                          I(UIMON_SPACE_DRIVE9, "Drive &9"),
                                          E};
constexpr hostui_menu_item window_menu[] = {I(UIMON_CMD_CASCADE, "&Cascade"),
                                            I(UIMON_CMD_TILE_VERTICALLY, "Tile &vertically"),
                                            I(UIMON_CMD_TILE_HORIZONTALLY, "Tile &horizontally"),
                                            I(UIMON_CMD_ARRANGE_ICONS, "&Arrange icons"), E};
constexpr hostui_menu_item frame_menu[] = {P("&File", file_menu), P("&Debug", debug_menu), P("&View", view_menu),
                                           P("&Window", window_menu), E};

// Left-to-right order of the toolbar, with 0 for a gap. Drawing and hit testing both walk this
// array, so a change here moves the picture and the clickable area together. The 19 buttons and 6
// gaps take 19 * 16 + 6 * 5 = 334 pixels, which fits in FRAME_WIDTH.
constexpr int toolbar[] = {UIMON_CMD_OPEN,
                           UIMON_CMD_SAVE,
                           UIMON_CMD_PRINT,
                           0,
                           UIMON_CMD_STOP_DEBUG,
                           UIMON_CMD_STOP_EXECUTION,
                           UIMON_CMD_CURRENT_INSTRUCTION,
                           0,
                           UIMON_CMD_STEP_INTO,
                           UIMON_CMD_STEP_OVER,
                           UIMON_CMD_STEP_RETURN,
                           UIMON_CMD_GOTO_CURSOR,
                           0,
                           UIMON_CMD_EVALUATE,
                           UIMON_CMD_EVALUATION_WINDOW,
                           UIMON_CMD_REGISTER_WINDOW,
                           UIMON_CMD_MEMORY_WINDOW,
                           UIMON_CMD_DISASSEMBLY_WINDOW,
                           0,
                           UIMON_CMD_CONSOLE_WINDOW,
                           0,
                           UIMON_SPACE_COMPUTER,
                           UIMON_SPACE_DRIVE8,
                           UIMON_SPACE_DRIVE9,
                           0};

// What each toolbar button shows: two characters of the fixed font fill its 16 pixels.
struct button_glyph {
    int id;
    const char *glyph;
};
// Looked up by id, so the order is free. A toolbar command without an entry here would still take
// its button width and react to clicks, but would show no text.
constexpr button_glyph glyphs[] = {
    {UIMON_CMD_OPEN, "Op"},           {UIMON_CMD_SAVE, "Sv"},          {UIMON_CMD_PRINT, "Pr"},
    {UIMON_CMD_STOP_DEBUG, "X "},     {UIMON_CMD_STOP_EXECUTION, "||"}, {UIMON_CMD_CURRENT_INSTRUCTION, "->"},
    {UIMON_CMD_STEP_INTO, "Z "},      {UIMON_CMD_STEP_OVER, "N "},     {UIMON_CMD_STEP_RETURN, "Rt"},
    {UIMON_CMD_GOTO_CURSOR, "Gc"},    {UIMON_CMD_EVALUATE, "Ev"},      {UIMON_CMD_EVALUATION_WINDOW, "EW"},
    {UIMON_CMD_REGISTER_WINDOW, "Rg"}, {UIMON_CMD_MEMORY_WINDOW, "Mm"}, {UIMON_CMD_DISASSEMBLY_WINDOW, "Ds"},
    {UIMON_CMD_CONSOLE_WINDOW, "Cn"}, {UIMON_SPACE_COMPUTER, "C "},    {UIMON_SPACE_DRIVE8, "8 "},
    {UIMON_SPACE_DRIVE9, "9 "},
};

// Commands that this window does not have: greyed in the menu and on the toolbar. The views here
// are panels that are never minimised, so there are no icons to arrange.
constexpr int never_enabled[] = {UIMON_CMD_OPEN,       UIMON_CMD_SAVE,        UIMON_CMD_PRINT,
                                 UIMON_CMD_STOP_EXECUTION, UIMON_CMD_CURRENT_INSTRUCTION, UIMON_CMD_GOTO_CURSOR,
                                 UIMON_CMD_EVALUATE,   UIMON_CMD_EVALUATION_WINDOW, UIMON_CMD_MEMORY_WINDOW,
                                 UIMON_CMD_ARRANGE_ICONS};

// Indexed by the distance from MON_SPACE_COMPUTER, so the order has to follow that of the memory
// spaces: 0 is the computer, 1 drive 8, 2 drive 9.
constexpr int space_items[] = {UIMON_SPACE_COMPUTER, UIMON_SPACE_DRIVE8, UIMON_SPACE_DRIVE9};

constexpr int FRAME_WIDTH = 472;
// 15 + 2 = 17 pixels: one row of buttons with a spare pixel row above, which TOOLBAR_TOP skips,
// and one below.
constexpr int FRAME_HEIGHT = UIMON_BUTTON_HEIGHT + 2;
constexpr int TOOLBAR_TOP = 1;

// Colours, 0x00BBGGRR.
constexpr std::uint32_t LIGHT_GREY = 0xC0C0C0;
// Background of a button whose menu item is checked.
constexpr std::uint32_t PRESSED = 0x909090;
constexpr std::uint32_t GREYED_TEXT = 0x808080;
constexpr std::uint32_t BLACK = 0x000000;

// 0 while no frame is open. Several functions test this before touching the menu or saving the
// layout.
int frame = 0;
// The window that was active when the session opened. Its fullscreen state is suspended on opening
// and resumed on closing, and its client size guides the default layout.
int previous_active = 0;
// Null while no console is shown. It can become null inside a message handler, when the user
// closes the console, so code that has pumped messages or waited for a line must test it again.
console_handle *console = nullptr;
// The monitor is given the address of this object, so it lives outside any session and is updated
// in place instead of being replaced.
mon_console record;

// Copies the console's size and stay-open flag into the record the monitor reads. Without a
// console the previous values stay.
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
    // The 1920 by 1080 set above remains when the host reports no modes.
    const auto modes = hostui_display_modes();
    if (!modes.empty()) {
        const auto largest = std::max_element(modes.begin(), modes.end(), [](const auto &a, const auto &b) {
            // Modes are compared by area. The product is formed in long long so that large
            // dimensions cannot overflow int.
            return static_cast<long long>(a.width) * a.height < static_cast<long long>(b.width) * b.height;
        });
        *width = largest->width;
        *height = largest->height;
    }
}

// The result doubles as the test for an open console: 0 means there is none.
int console_window_id()
{
    return console ? console_get_view(console).window : 0;
}

// Brings the menu in line with what is open. The toolbar reads its greyed and pressed looks from
// the same menu items, so this updates the state behind both.
void update_menu()
{
    for (int id : never_enabled) {
        hostui_enable_menu_item(frame, id, false);
    }
    hostui_check_menu_item(frame, UIMON_CMD_CONSOLE_WINDOW, console_window_id() != 0);
}

// The memory-space items follow the active view; without true drive emulation there is only the
// computer to show.
void show_view_memspace(int view)
{
    if (frame == 0) {
        return;
    }
    // All three items are cleared first, so that at most one is checked afterwards and the early
    // returns below leave no mark from the previous view.
    for (int id : space_items) {
        hostui_enable_menu_item(frame, id, false);
        hostui_check_menu_item(frame, id, false);
    }
    // With no active view the three items stay grey and unchecked.
    if (view == 0) {
        return;
    }
    int true_drive = 0;
    // The type is tested before the value is fetched. A resource that is not an integer, a failed
    // fetch and a value of 0 all count as no true drive emulation; the computer item is then
    // checked but stays grey, as there is nothing to choose.
    if (resource_type_of("DriveTrueEmulation") != RES_INTEGER ||
        resource_fetch_int("DriveTrueEmulation", &true_drive) != 0 || true_drive == 0) {
        hostui_check_menu_item(frame, UIMON_SPACE_COMPUTER, true);
        return;
    }
    for (int id : space_items) {
        hostui_enable_menu_item(frame, id, true);
    }
    const mon_memspace space = uimon_view_space(view);
    // The menu has items for three spaces. A view on drive 10 or 11 therefore leaves all of them
    // unchecked, while its title below still names the drive.
    if (space >= MON_SPACE_COMPUTER && space < MON_SPACE_COMPUTER + 3) {
        hostui_check_menu_item(frame, space_items[space - MON_SPACE_COMPUTER], true);
    }
    static constexpr const char *space_names[] = {"Computer", "Drive 8", "Drive 9", "Drive 10", "Drive 11"};
    // Everything after the first colon is replaced, so repeated calls do not pile up names: a
    // title "A" becomes "A:Drive 8", and on a later change to the computer "A:Computer".
    if (space >= MON_SPACE_COMPUTER && space <= MON_SPACE_DISK11) {
        std::string title = hostui_title(view);
        const std::size_t colon = title.find(':');
        if (colon == std::string::npos) {
            title.push_back(':');
        } else {
            title.resize(colon + 1);
        }
        title.append(space_names[space - MON_SPACE_COMPUTER]);
        hostui_set_title(view, title);
    }
}

// Call with on set only while no console is open, because the handle is overwritten without
// closing an earlier one. Switching off with no console just refreshes the menu.
void toggle_console(bool on, int x, int y, int width, int height)
{
    record.suspended = 0;
    if (on) {
        console = console_open_window("Monitor", frame, 0, x, y, width, height);
        if (console) {
            // Set before the values are taken, so that the record handed to the monitor carries
            // the flag too.
            console->can_stay_open = 1;
            take_console_values();
        }
    } else if (console) {
        // The console keeps its text and history for the next time it is shown.
        console_close_window(console);
        // Cleared before update_menu, which derives the console item's check mark from this
        // handle.
        console = nullptr;
    }
    update_menu();
}

// A command line for the monitor, taken at its next prompt; a line being typed at the console
// is ended so that the prompt comes at once.
void queue_line(const char *text)
{
    // The read ends first, so that what was typed leaves the prompt before the command is echoed.
    if (const int cw = console_window_id(); cw != 0) {
        hostui_send(cw, hostui_msg::user, CONSOLE_USER_END_READ, 0);
    }
    mon_queue_input_line(text);
}

// The console and the views, for arranging.
std::vector<int> arranged_windows()
{
    std::vector<int> list;
    if (const int cw = console_window_id(); cw != 0) {
        list.push_back(cw);
    }
    // uimon_views lists the newest view first. Reversing it gives the console, then the views from
    // oldest to newest, so in a cascade the newest view lies furthest down and right.
    const std::vector<int> views = uimon_views();
    list.insert(list.end(), views.rbegin(), views.rend());
    return list;
}

// Places the windows below the frame's lower edge so that the toolbar stays uncovered. Cascading
// keeps each window's size and shifts by 24 pixels per window; tiling divides the space evenly.
// Three windows side by side on a 1920-pixel screen get 640 pixels each, at x = 0, 640 and 1280.
// Pixels left over by the integer division stay unused at the far edge.
void arrange(int how)
{
    const std::vector<int> list = arranged_windows();
    if (list.empty()) {
        return;
    }
    int sw = 0, sh = 0;
    screen_size(&sw, &sh);
    hostui_placement fp;
    hostui_get_placement(frame, &fp);
    const int top = fp.y + fp.height;
    // Kept at 1 or more, for a frame that has been moved to or beyond the bottom of the screen.
    const int room = std::max(sh - top, 1);
    const int n = static_cast<int>(list.size());
    for (int i = 0; i < n; ++i) {
        hostui_placement p;
        hostui_get_placement(list[static_cast<std::size_t>(i)], &p);
        if (how == UIMON_CMD_CASCADE) {
            hostui_move_window(list[static_cast<std::size_t>(i)], 24 * i, top + 24 * i, p.width, p.height);
        } else if (how == UIMON_CMD_TILE_VERTICALLY) {
            // Side by side.
            hostui_move_window(list[static_cast<std::size_t>(i)], i * (sw / n), top, sw / n, room);
        } else {
            hostui_move_window(list[static_cast<std::size_t>(i)], 0, top + i * (room / n), sw, room / n);
        }
    }
}

// Commands that control the program are turned into the text a user would type, so the monitor
// handles both in one way. Window commands are carried out here at once. Ids without a case, among
// them the greyed ones, do nothing.
void frame_command(int id)
{
    switch (id) {
    case UIMON_CMD_EXIT:
    case UIMON_CMD_STOP_DEBUG:
        queue_line("x");
        break;
    case UIMON_CMD_STEP_INTO:
        queue_line("z");
        break;
    case UIMON_CMD_STEP_OVER:
        queue_line("n");
        break;
    case UIMON_CMD_STEP_RETURN:
        queue_line("ret");
        break;
    case UIMON_CMD_REGISTER_WINDOW:
        uimon_new_register_view();
        break;
    case UIMON_CMD_DISASSEMBLY_WINDOW:
        uimon_new_disassembly_view();
        break;
    case UIMON_CMD_CONSOLE_WINDOW:
        // Asks for the opposite of the present state: with no console open the first argument is
        // true and one is opened.
        toggle_console(console_window_id() == 0, HOSTUI_DEFAULT_POS, 0, 0, 0);
        break;
    case UIMON_SPACE_COMPUTER:
    case UIMON_SPACE_DRIVE8:
    case UIMON_SPACE_DRIVE9:
        // The view is sent the menu id, not a memory space number. With no active view the command
        // is dropped.
        if (const int view = uimon_active_view(); view != 0) {
            hostui_send(view, hostui_msg::user, UIMON_VIEW_SPACE, id);
        }
        break;
    case UIMON_CMD_CASCADE:
    case UIMON_CMD_TILE_VERTICALLY:
    case UIMON_CMD_TILE_HORIZONTALLY:
        arrange(id);
        break;
    default:
        break;
    }
}

// Walks the items with the same start and widths as uimon_toolbar_command_at; the two have to
// agree, or a click would reach a different button from the one seen under the pointer.
void draw_toolbar(int window, const hostui_draw_ops &ops)
{
    const hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return;
    }
    ops.fill(ops.context, 0, 0, w->client_width, w->client_height, LIGHT_GREY);
    int x = 0;
    for (int id : toolbar) {
        if (id == 0) {
            x += UIMON_SEPARATOR_WIDTH;
            continue;
        }
        // Buttons keep no state of their own. Both the pressed background and the text colour come
        // from the menu item with the same id.
        if (hostui_menu_item_checked(window, id)) {
            ops.fill(ops.context, x, TOOLBAR_TOP, x + UIMON_BUTTON_WIDTH, TOOLBAR_TOP + UIMON_BUTTON_HEIGHT, PRESSED);
        }
        const auto g = std::find_if(std::begin(glyphs), std::end(glyphs), [id](const button_glyph &b) { return b.id == id; });
        if (g != std::end(glyphs)) {
            ops.text(ops.context, x, TOOLBAR_TOP, x + UIMON_BUTTON_WIDTH, TOOLBAR_TOP + UIMON_BUTTON_HEIGHT, g->glyph,
                     hostui_menu_item_enabled(window, id) ? BLACK : GREYED_TEXT);
        }
        // Advances even when no glyph was found, so that the later buttons stay at their clickable
        // places.
        x += UIMON_BUTTON_WIDTH;
    }
}

std::intptr_t frame_proc(int window, const hostui_message &m)
{
    switch (m.kind) {
    case hostui_msg::command:
        // The command id is in the low 16 bits; the rest is masked off.
        frame_command(static_cast<int>(m.wparam & 0xFFFF));
        return 0;
    case hostui_msg::mouse_down:
        // A toolbar button sends its command as the menu item does (greyed ones send nothing).
        if (m.wparam == 0) {
            // The position is packed with x in the low 16 bits and y in the high 16. For
            // 0x0008003A that is x = 58, y = 8, which lies on the Stop Debug button, as that one
            // covers x = 53 to 68.
            if (const int id = uimon_toolbar_command_at(static_cast<int>(m.lparam & 0xFFFF),
                                                        static_cast<int>((m.lparam >> 16) & 0xFFFF));
                id != 0) {
                hostui_choose_menu_item(window, id);
            }
        }
        return 0;
    case hostui_msg::close:
        // Closing the frame only queues the monitor's exit command. The message does not reach the
        // default handler; the windows are taken down in close_window, after the layout has been
        // saved.
        queue_line("x");
        return 0;
    case hostui_msg::user:
        // The console reports here when it was closed from its own window. The handle is just
        // dropped, without console_close_window, and read_line sees the null once its read
        // returns.
        if (m.wparam == CONSOLE_USER_CLOSED) {
            console = nullptr;
            update_menu();
        } else if (m.wparam == CONSOLE_USER_RESIZED) {
            // Keeps the record's columns and rows in step with the new console size.
            take_console_values();
        }
        return 0;
    case hostui_msg::paint:
        // Nothing to do here, because the buttons are drawn by the overlay set in open_window.
        return 0;
    default:
        break;
    }
    return hostui_default_proc(window, m);
}

// The console under the frame and the views over it, inside the window the monitor was called from
// (its panels are shown there): the disassembly view on the right, the register view at the bottom.
void default_layout()
{
    // These sizes stand in when the previously active window cannot be found.
    int width = 640, height = 480;
    if (const hostui_window *main = hostui_find_window(previous_active); main != nullptr) {
        width = main->client_width;
        height = main->client_height;
    }
    toggle_console(true, 0, 80, 0, 0);
    if (const int d = uimon_new_disassembly_view(); d != 0) {
        hostui_move_window(d, width / 2, 100, 300, 100);
    }
    if (const int r = uimon_new_register_view(); r != 0) {
        const hostui_window *w = hostui_find_window(r);
        // The register view starts 70 pixels above the bottom, at y = 410 for a height of 480. The
        // clamp keeps it from starting above the top in a window lower than that. Its own size is
        // kept.
        hostui_move_window(r, 0, std::max(height - 70, 0), w->client_width, w->client_height);
    }
}

// Re-creates the windows of the stored layout and puts every one where it was; without a usable
// layout the console is joined by one disassembly and one register view at their own places.
void restore_layout()
{
    const char *text = nullptr;
    int sw = 0, sh = 0;
    screen_size(&sw, &sh);
    std::optional<uimon_layout> layout;
    // A failed fetch, a null pointer and an empty text all leave the layout unset, as does text
    // that uimon_read_layout rejects, and each leads to the default layout.
    if (resource_fetch_string("MonitorDimensions", &text) == 0 && text != nullptr && *text != '\0') {
        layout = uimon_read_layout(text, sw, sh);
    }
    if (!layout) {
        default_layout();
        return;
    }
    hostui_set_placement(frame, layout->frame);
    // Windows are created in stored order, because the creation order determines the stacking.
    for (const uimon_layout_window &w : layout->windows) {
        int window = 0;
        if (w.kind == UIMON_KIND_CONSOLE) {
            toggle_console(true, w.placement.x, w.placement.y, 0, 0);
            window = console_window_id();
        } else if (w.kind == UIMON_KIND_DISASSEMBLY) {
            window = uimon_new_disassembly_view();
        } else if (w.kind == UIMON_KIND_REGISTERS) {
            window = uimon_new_register_view();
        }
        // Still 0 when the window could not be created or the kind is unknown; such an entry is
        // skipped and the rest are restored.
        if (window != 0) {
            hostui_set_placement(window, w.placement);
        }
    }
}

// A window whose place cannot be read gets a default-constructed placement, so the layout can
// still be written.
void placement_of(int window, hostui_placement *p)
{
    if (hostui_get_placement(window, p) != 0) {
        *p = hostui_placement{};
    }
}

// The frame's place, then the console and the views, the oldest view first and the console last,
// so that re-creating them in order restores their stacking.
void save_layout()
{
    uimon_layout layout;
    placement_of(frame, &layout.frame);
    const std::vector<int> list = uimon_views();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        uimon_layout_window w;
        // A view tells its kind in answer to a message. Kinds that restore_layout could not create
        // again are left out.
        w.kind = static_cast<int>(hostui_send(*it, hostui_msg::user, UIMON_VIEW_KIND, 0));
        if (w.kind != UIMON_KIND_DISASSEMBLY && w.kind != UIMON_KIND_REGISTERS) {
            continue;
        }
        placement_of(*it, &w.placement);
        layout.windows.push_back(w);
    }
    if (const int cw = console_window_id(); cw != 0) {
        uimon_layout_window w;
        placement_of(cw, &w.placement);
        layout.windows.push_back(w);
    }
    resource_assign_string("MonitorDimensions", uimon_layout_text(layout).c_str());
}

// Builds the session's windows and returns the record the monitor works with. If the frame cannot
// be created, its setup is skipped, but the layout is still restored and the record is still
// returned.
mon_console *open_window()
{
    // Read before the frame exists, so that it names the window the user came from.
    previous_active = hostui_active_window();
    fullscreen_suspend(previous_active);
    hostui_register_class("ZELK:Monitor", frame_proc);
    frame = hostui_create_window("ZELK:Monitor", "ZELKplus monitor", 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    if (frame != 0) {
        hostui_set_panel(frame, true);
        hostui_set_menu(frame, lang_menu(frame_menu));
        hostui_set_overlay(frame, draw_toolbar, 0);
        // Installed before restore_layout creates the views, so that activating them already
        // updates the memory-space items.
        uimon_set_activation_hook(show_view_memspace);
        update_menu();
        show_view_memspace(0);
        hostui_show_window(frame, HOSTUI_SHOW_NORMAL);
    }
    restore_layout();
    // Sets the items once more for whichever view ended up active after the restore.
    show_view_memspace(uimon_active_view());
    record.suspended = 0;
    // A stored layout may have no console, or opening one may have failed. The monitor then gets
    // 80 columns by 5 rows to format its output for.
    if (!console) {
        record.columns = 80;
        record.rows = 5;
        record.can_stay_open = 1;
        return &record;
    }
    take_console_values();
    return &record;
}

// The order matters: the register baselines and the layout are taken while the views and the
// console still exist, then the views, the console and finally the frame that owns it are closed.
void close_window()
{
    record.suspended = 1;
    uimon_save_register_baselines();
    if (frame != 0) {
        save_layout();
    }
    // Removed before the views are destroyed, so that activation changes during the teardown no
    // longer reach the menu.
    uimon_set_activation_hook(nullptr);
    uimon_destroy_views();
    if (console) {
        console_close_window(console);
        console = nullptr;
    }
    if (frame != 0) {
        hostui_destroy_window(frame);
        frame = 0;
    }
    // Pairs with fullscreen_suspend in open_window, for the same window.
    fullscreen_resume(previous_active);
}

// Returns 1 when the output was stopped and 0 otherwise; text printed without a console is
// dropped. The text goes through a "%s" format, so percent signs in a listing are not taken as
// conversions.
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

// Returns true when the line holds a command. False means no line was read: either there was no
// console to read from, or it was closed during the read, which is why the handle is tested after
// console_read_line returns.
bool read_line(const char *prompt, std::string *line)
{
    if (!console) {
        if (frame == 0) {
            // No window at all: nothing can give a command, so the session ends.
            line->assign(1, 'x');
            return true;
        }
        // The menu and the toolbar still give commands, and the console may be switched on again.
        while (!mon_state.have_pending_line && !console && frame != 0) {
            // Handling a message can queue a command, reopen the console or close the frame, and
            // each of these ends the wait.
            uiwin_pump_one_message();
        }
        return false;
    }
    *line = console_read_line(console, prompt);
    // A read ended by the console's close box gave no line.
    return console != nullptr;
}

} // namespace

std::span<const int> uimon_toolbar_items()
{
    return toolbar;
}

// Adds up item widths from the left until one contains x. A gap returns its own id, 0, the same as
// a miss: x = 50 falls in the gap at 48 to 52, while x = 53 is the first pixel of Stop Debug. Rows
// 1 to 15 count as the buttons.
int uimon_toolbar_command_at(int x, int y)
{
    if (y < TOOLBAR_TOP || y >= TOOLBAR_TOP + UIMON_BUTTON_HEIGHT) {
        return 0;
    }
    int left = 0;
    for (int id : toolbar) {
        const int width = id == 0 ? UIMON_SEPARATOR_WIDTH : UIMON_BUTTON_WIDTH;
        if (x >= left && x < left + width) {
            return id;
        }
        left += width;
    }
    return 0;
}

// Hands the monitor its entry points into this window. The open and close hooks build and destroy
// the windows, while the suspend and resume hooks leave them standing and just change the record.
void uimon_install()
{
    mon_ui_hooks hooks;
    hooks.open = open_window;
    hooks.close = close_window;
    hooks.mark_suspended = [] {
        record.suspended = 1;
        // Saved here as well as in close_window, because a suspended session keeps its views and
        // does not pass through there.
        uimon_save_register_baselines();
    };
    hooks.mark_resumed = [] {
        record.suspended = 0;
        // The same record as open_window returns, with the sizes last taken from the console.
        return &record;
    };
    hooks.refresh_views = uimon_refresh_views;
    hooks.print = print;
    hooks.read_line = read_line;
    hooks.echo = [](const char *text) { print(text); };
    mon_set_ui_hooks(hooks);
}

// Fetch this anew for each use: the handle changes when the console is switched off and on again.
console_handle *uimon_console()
{
    return console;
}

int uimon_frame()
{
    return frame;
}

} // namespace ktr
