// Host user-interface layer: windows with placements, one message queue with timers, menus and
// accelerators as data, dialog templates, a nesting modal runner, message boxes, clipboard, dropped
// files, display modes, a clock with a vertical-blank source and the keyboard, joystick and mouse
// devices. The model is plain code; a back end (scripted for tests, SDL2 + Dear ImGui for people)
// supplies the display, the events and the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ktr {

// ---- Messages ---------------------------------------------------------------------------------

enum class hostui_msg : int {
    none = 0,
    create,
    destroy,
    close,
    move,
    size,
    activate,        // wparam: 1 active, 0 inactive
    paint,
    key_down,        // key: which key went down or up, here and in the three below (no wparam, lparam)
    key_up,
    syskey_down,     // keys while Alt is held, and F10
    syskey_up,
    command,         // wparam: command id, plus 0x10000 when it came from an accelerator
    enter_menu_loop,
    exit_menu_loop,
    enter_size_move,
    exit_size_move,
    drop_files,      // files: the dropped names
    timer,           // wparam: timer id
    sys_color_change,
    display_change,
    nc_lbutton_down,
    sys_command,
    window_pos_changed,
    quit,            // wparam: exit code
    char_input,      // wparam: the typed character (control characters for Enter, Backspace, Ctrl+letter)
    mouse_down,      // wparam: 0 left, 1 right button; lparam: client x in bits 0-15, y in 16-31
    mouse_move,
    mouse_up,
    user,            // wparam: what the window's own protocol says
};

// The key of a key message: its usage (the virtual key below), the PC scan code and extended flag of
// the physical key (host/hostkeys.h), and whether it went down or up.
struct hostui_key {
    int usage = 0;
    int scan = 0;
    bool extended = false;
    bool down = false;
};

struct hostui_message {
    int window = 0;  // 0: the thread itself (quit)
    hostui_msg kind = hostui_msg::none;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    hostui_key key;     // key messages
    int modifiers = 0;  // key messages: the modifiers held when the key went (HOSTUI_MOD_*)
    std::vector<std::string> files;
};

// A window procedure gives the message's result.
using hostui_proc = std::intptr_t (*)(int window, const hostui_message &message);

// ---- Keys ---------------------------------------------------------------------------------------

// Virtual keys are USB HID keyboard usages (layout independent; SDL scancodes have the same values).
enum : int {
    HOSTUI_VK_A = 4,  // A..Z are 4..29
    HOSTUI_VK_1 = 30, // 1..9 are 30..38, 0 is 39
    HOSTUI_VK_0 = 39,
    HOSTUI_VK_RETURN = 40,
    HOSTUI_VK_ESCAPE = 41,
    HOSTUI_VK_EQUALS = 46,  // the key with '=' and '+' on the main keyboard
    HOSTUI_VK_F1 = 58,
    HOSTUI_VK_F10 = 67,
    HOSTUI_VK_PAUSE = 72,
    HOSTUI_VK_KP_PLUS = 87,
    HOSTUI_VK_LCTRL = 224,
    HOSTUI_VK_LSHIFT = 225,
    HOSTUI_VK_LALT = 226,
    HOSTUI_VK_RCTRL = 228,
    HOSTUI_VK_RSHIFT = 229,
    HOSTUI_VK_RALT = 230,
    HOSTUI_VK_COUNT = 256,
};
constexpr int hostui_vk_letter(char c) { return HOSTUI_VK_A + (c - 'A'); }
constexpr int hostui_vk_digit(int d) { return d == 0 ? HOSTUI_VK_0 : HOSTUI_VK_1 + d - 1; }

// The key of a usage, with the scan code and extended flag of its physical key ({0, false} for a
// usage a PC keyboard does not have).
hostui_key hostui_key_of_usage(int usage, bool down);

// Modifiers of an accelerator.
enum : int { HOSTUI_MOD_ALT = 1, HOSTUI_MOD_CTRL = 2, HOSTUI_MOD_SHIFT = 4 };

struct hostui_accel {
    int modifiers;  // exactly these must be held
    int vk;
    int command;
};
// Command ids that come from an accelerator carry this bit.
inline constexpr int HOSTUI_ACCEL_FLAG = 0x10000;

// ---- Menus --------------------------------------------------------------------------------------

enum class hostui_menu_kind : int { end = 0, item, popup, separator };

// A menu is a table of rows ending with kind `end`; a popup row names its sub-table.
struct hostui_menu_item {
    hostui_menu_kind kind;
    int id;
    const char *text;  // "&" marks the mnemonic, "\t" separates the shortcut text
    const hostui_menu_item *sub;
};

// A popup menu shown at a point of a window (one at a time): choosing an item that is not greyed posts
// its command to the window; any other click dismisses it.
struct hostui_popup_item {
    int id = 0;  // 0: a separator
    std::string text;
    bool enabled = true;
};
struct hostui_popup {
    int window = 0;
    int x = 0, y = 0;  // client position
    int default_id = 0;
    std::vector<hostui_popup_item> items;
};

// ---- Dialogs and message boxes -------------------------------------------------------------------

// The texts of dialog templates (captions, labels, buttons, group boxes) and popup menus are shown in the
// user's language through winhost_translate; edit fields and text boxes hold the user's data and keep it.

// list: a list box of items (a click selects, a double click is its own event); text_box: read-only
// text of many lines; column: the controls after it are laid out in a column of their own, beside
// those before it.
enum class hostui_control_kind : int { text, edit, button, default_button, check, radio, combo, group, list, text_box, column };

struct hostui_control {
    int id;
    hostui_control_kind kind;
    const char *text;
};

struct hostui_dialog_template {
    int id;
    const char *title;
    std::span<const hostui_control> controls;
};

// What a running dialog holds per control; its procedure reads and changes it.
struct hostui_dialog {
    const hostui_dialog_template *tmpl = nullptr;
    int owner = 0;
    std::string caption;  // the title shown; the template's unless the procedure sets one
    struct value {
        int id = 0;
        std::string text;
        int check = 0;
        int selection = -1;
        std::vector<std::string> items;
        bool enabled = true;
        bool focus = false;  // takes the keyboard when the dialog opens
        int scroll_to = -1;  // a list line to bring into view once
    };
    std::vector<value> values;
    bool ended = false;
    int result = 0;

    value *find(int id);
    void set_text(int id, const std::string &text);
    std::string text(int id);
    void set_check(int id, int check);
    int check(int id);
    void set_items(int id, std::vector<std::string> items, int selection = -1);
    void set_selection(int id, int selection);
    int selection(int id);
    // The text of the selected item of a list or combo ("" when none).
    std::string selected_text(int id);
    void set_enabled(int id, bool enabled);
    bool enabled(int id);
    void end(int code);
};

// Events a dialog procedure sees: init (control 0), then one command per pressed control (buttons,
// check boxes, radios, combo choices), change when an edit's text or a list's selection changed,
// double_click on a list line, and close (control 0) for the close box: a procedure that does not
// end the dialog then has it cancelled. A dialog without controls takes keys: key (control: the usage
// of the key pressed).
enum class hostui_dialog_event : int { init, command, change, double_click, close, key };
using hostui_dialog_proc = void (*)(hostui_dialog &dialog, hostui_dialog_event event, int control, void *user);

// Message box types and results (the PC's numbers, so callers can mix them freely).
enum : unsigned {
    HOSTUI_MB_OK = 0x0,
    HOSTUI_MB_OKCANCEL = 0x1,
    HOSTUI_MB_YESNOCANCEL = 0x3,
    HOSTUI_MB_YESNO = 0x4,
    HOSTUI_MB_ICONERROR = 0x10,
    HOSTUI_MB_ICONQUESTION = 0x20,
    HOSTUI_MB_ICONINFORMATION = 0x40,
    HOSTUI_MB_DEFBUTTON2 = 0x100,
    HOSTUI_MB_TASKMODAL = 0x2000,
};
enum : int { HOSTUI_IDOK = 1, HOSTUI_IDCANCEL = 2, HOSTUI_IDYES = 6, HOSTUI_IDNO = 7 };

// The buttons of a box type, left to right, and the one a plain Enter (or no answer) gives.
std::vector<int> hostui_box_buttons(unsigned type);
int hostui_box_default(unsigned type);
const char *hostui_button_text(int result);

// ---- Windows ------------------------------------------------------------------------------------

inline constexpr int HOSTUI_DEFAULT_POS = static_cast<int>(0x80000000u);

enum : int { HOSTUI_SHOW_NORMAL = 1, HOSTUI_SHOW_MINIMIZED = 2, HOSTUI_SHOW_MAXIMIZED = 3 };

struct hostui_placement {
    int show = HOSTUI_SHOW_NORMAL;
    int x = 0, y = 0;            // restored window position
    int width = 0, height = 0;   // restored client size
};

// Drawing that the user interface adds to a window each frame (its status bar, its panels), in client
// coordinates; colours are 0x00BBGGRR. The back end supplies the operations inside its frame.
struct hostui_draw_ops {
    void *context;
    void (*fill)(void *context, int left, int top, int right, int bottom, std::uint32_t colour);
    void (*polygon)(void *context, const int *xy, int points, std::uint32_t colour, bool filled);
    void (*ellipse)(void *context, int left, int top, int right, int bottom, std::uint32_t colour);
    void (*text)(void *context, int left, int top, int right, int bottom, const char *text, std::uint32_t colour);
};
using hostui_overlay_fn = void (*)(int window, const hostui_draw_ops &ops);

struct hostui_window {
    int id = 0;
    std::string class_name;
    std::string title;
    hostui_proc proc = nullptr;
    hostui_placement placement;
    int client_width = 0;   // current client size (the restored size unless maximised)
    int client_height = 0;
    bool visible = false;
    bool active = false;
    bool topmost = false;
    bool accepts_files = false;
    bool default_position = false;  // created without a position: the display places it
    const hostui_menu_item *menu = nullptr;
    std::vector<std::pair<int, bool>> checks;  // menu item check marks
    std::vector<int> greyed;                   // menu items that cannot be chosen
    bool paint_pending = false;
    int bottom_band = 0;  // pixels at the bottom of the client area that the overlay owns
    hostui_overlay_fn overlay = nullptr;
    bool panel = false;   // drawn by its overlay inside the user interface's own window
    bool fullscreen = false;  // covers the whole display (set only when the back end agreed)
    // Room the display lends the window beyond its client area while an open menu, box or dialog
    // needs more than the client area holds: the window is shown that much wider and taller, the
    // client area (the canvas and the status bar) stays as it is, and the room goes when they close.
    int lent_width = 0;
    int lent_height = 0;
};

// How the user interface lays out its boxes, dialogs and menus, as the back ends draw them: a list
// shows this many lines, fields are this wide, a line of text or a control is this high.
inline constexpr int HOSTUI_LIST_ROWS = 15;
inline constexpr int HOSTUI_FIELD_WIDTH = 440;
inline constexpr int HOSTUI_COLUMN_GAP = 16;
inline constexpr int HOSTUI_LINE_HEIGHT = 17;     // a line of a list or a menu item (font 13, spacing 4)
inline constexpr int HOSTUI_CONTROL_HEIGHT = 23;  // a field, button, check box or combo (frame 19, spacing 4)
inline constexpr int HOSTUI_PADDING = 8;          // inside a dialog's, box's or menu's border
inline constexpr int HOSTUI_TITLE_HEIGHT = 19;

struct hostui_extent {
    int width = 0;
    int height = 0;
    int list_rows = 0;  // lines of its tallest list (dialogs)
};
// The size a dialog, a message box and a menu (the popup of a menu bar title, whose sub-menus open
// beside it) need on the display.
hostui_extent hostui_dialog_extent(const hostui_dialog &dialog);
hostui_extent hostui_box_extent(const std::string &text, unsigned type);
hostui_extent hostui_menu_extent(const hostui_menu_item *items);

// ---- Devices ------------------------------------------------------------------------------------

struct hostui_display_mode {
    int width;
    int height;
    int bits;
    int refresh;
};

inline constexpr int HOSTUI_JOY_AXES = 8;
inline constexpr int HOSTUI_JOY_BUTTONS = 32;

struct hostui_joystick_state {
    int axis_count = 0;
    int axis[HOSTUI_JOY_AXES] = {};
    int axis_min[HOSTUI_JOY_AXES] = {};
    int axis_max[HOSTUI_JOY_AXES] = {};
    int button_count = 0;
    std::uint32_t buttons = 0;  // bit n: button n+1 pressed
};

// ---- The back end -------------------------------------------------------------------------------

class hostui_backend {
public:
    virtual ~hostui_backend() = default;
    virtual const char *name() const = 0;

    // Clock: a free-running counter and its frequency.
    virtual std::uint64_t counter() = 0;
    virtual std::uint64_t counter_frequency() = 0;
    virtual void sleep_ms(int ms) = 0;

    // Moves pending host events into the model (posting messages); waits at most timeout_ms
    // (negative: until something arrives) when none is pending.
    virtual void pump(int timeout_ms) = 0;

    // Window changes the back end shows.
    virtual int window_created(hostui_window &w) { return 0; }
    virtual void window_destroyed(hostui_window &w) {}
    virtual void window_changed(hostui_window &w) {}

    // Canvas pixels of a window: 32-bit 0x00RRGGBB rows.
    virtual void upload(hostui_window &w, const std::uint8_t *pixels, int pitch, int width, int height) {}
    // Shows what was uploaded (and the user interface drawn over it); with vsync it waits for the
    // vertical blank. 0, or -1 when the back end has no vertical blank.
    virtual int present(hostui_window &w, bool vsync) { return vsync ? -1 : 0; }
    // Frequency of the window's display in Hz, 0 when unknown.
    virtual double display_refresh(hostui_window &w) { return 0.0; }

    virtual int message_box(int owner, const std::string &text, const std::string &caption, unsigned type) = 0;
    virtual int run_dialog(hostui_dialog &dialog, hostui_dialog_proc proc, void *user) = 0;

    virtual void set_clipboard(const std::string &text) = 0;
    virtual std::string clipboard() = 0;
    virtual std::vector<hostui_display_mode> display_modes() { return {}; }
    // Takes the window to the whole display, in the display mode given (one of display_modes()) or,
    // without one, at the display's own mode; off gives it its window back. 0, or -1 with the reason
    // in *error when the display refuses (the window is then left as it was before the call).
    virtual int set_fullscreen(hostui_window &w, bool on, const hostui_display_mode *mode, std::string *error)
    {
        *error = "this display has no fullscreen";
        return -1;
    }
    virtual void show_cursor(bool on) {}

    virtual int joystick_count() { return 0; }
    virtual std::string joystick_name(int index) { return {}; }
    virtual int joystick_read(int index, hostui_joystick_state *state) { return -1; }

    // Relative mouse movement since the last read, and the buttons (bit 0 left, bit 1 right).
    virtual int mouse_read(int *dx, int *dy, int *buttons) { return -1; }
    virtual int mouse_capture(int window, bool on) { return -1; }
};

// The back end in use; without one installed, a plain one (system clock, no display, message boxes
// answered with their default button) serves.
void hostui_set_backend(std::unique_ptr<hostui_backend> backend);
hostui_backend &hostui_get_backend();
bool hostui_has_backend();
// The display back end of a program with windows: the programs install it at their entry, so that a
// headless tool links no display library. Without one, opening the display fails with a reason.
using hostui_display_opener = std::unique_ptr<hostui_backend> (*)(std::string *error);
void hostui_set_display_opener(hostui_display_opener open);
std::unique_ptr<hostui_backend> hostui_open_display(std::string *error);
// Forgets every window, message, timer and key state (and the back end with them).
void hostui_reset();

// ---- Model interface ---------------------------------------------------------------------------

int hostui_register_class(const char *name, hostui_proc proc);
// Creates a window of a registered class; it gets `create` before this returns. 0 on failure.
int hostui_create_window(const char *class_name, const char *title, int x, int y, int client_width,
                         int client_height);
void hostui_destroy_window(int window);
hostui_window *hostui_find_window(int window);
std::vector<int> hostui_windows();

void hostui_set_title(int window, const std::string &title);
std::string hostui_title(int window);
int hostui_get_placement(int window, hostui_placement *placement);
int hostui_set_placement(int window, const hostui_placement &placement);
// Sets the restored client size (and the current one while shown normally) and the position.
int hostui_move_window(int window, int x, int y, int client_width, int client_height);
void hostui_show_window(int window, int show);
void hostui_set_topmost(int window, bool on);
void hostui_set_menu(int window, const hostui_menu_item *menu);
void hostui_check_menu_item(int window, int id, bool checked);
bool hostui_menu_item_checked(int window, int id);
// A greyed item is shown but cannot be chosen; a popup whose items are all greyed is greyed too.
void hostui_enable_menu_item(int window, int id, bool enabled);
bool hostui_menu_item_enabled(int window, int id);
bool hostui_menu_popup_enabled(int window, const hostui_menu_item *items);
// Why a greyed item cannot be chosen now, as the user interface says it (shown where the user looks
// at the item: a tooltip while the pointer is over it). "" when it is not greyed or nobody says.
using hostui_reason_fn = std::string (*)(int window, int id);
void hostui_set_menu_reasons(hostui_reason_fn reasons);
std::string hostui_menu_item_reason(int window, int id);
// The reason of a greyed popup: that of its first greyed item.
std::string hostui_menu_popup_reason(int window, const hostui_menu_item *items);
// What choosing a menu item does: a command message for an item that is not greyed. False otherwise.
bool hostui_choose_menu_item(int window, int id);
void hostui_open_popup(hostui_popup popup);
// The popup menu shown, or null.
const hostui_popup *hostui_current_popup();
// Chooses an item of the popup menu and closes it; false (and the menu stays) for a greyed item or
// one it does not hold.
bool hostui_choose_popup_item(int id);
void hostui_close_popup();
void hostui_accept_files(int window, bool on);
// The band at the bottom that the canvas leaves free, and what is drawn over the window each frame.
void hostui_set_overlay(int window, hostui_overlay_fn overlay, int bottom_band);
// A panel window has no window of its own on the display: the back end shows it as a movable panel
// inside its main window and feeds it keys, characters and mouse messages.
void hostui_set_panel(int window, bool on);
// The back end's report of the room its open menus, boxes and dialogs need, in client coordinates of
// the window (0, 0 when none is open): what the client area lacks becomes the window's lent room;
// it only grows while any is open, and goes when none is.
void hostui_lend_room(int window, int width, int height);
// The display's report that the window was maximised (with its new client size), minimised or
// restored (by the user, at the window manager): a restored window gets its restored placement back,
// with any size the program gave it meanwhile. Posts size.
void hostui_display_state(int window, int show, int client_width, int client_height);
// Marks the window for painting; one paint message waits at most.
void hostui_invalidate(int window);
// The active window (0: none).
int hostui_active_window();
void hostui_set_active(int window, bool active);

// Messages.
void hostui_post(hostui_message message);
void hostui_post_simple(int window, hostui_msg kind, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
void hostui_post_quit(int code);
// A waiting message (timers that are due count); with remove it is taken off the queue.
bool hostui_peek(hostui_message *message, bool remove);
// Waits for the next message and takes it (running the idle work each time the wait wakes). False
// for the quit message.
bool hostui_get(hostui_message *message);
// Work that must go on while the program waits for the user and runs no frames (the message wait of
// a pause or a console line, the modal loops of boxes and dialogs): every wait calls it each time it
// wakes, which the display back end does at least 20 times a second. Null: none.
using hostui_idle_fn = void (*)();
void hostui_set_idle(hostui_idle_fn idle);
// Runs the idle work; a call from inside it (a box it opens) does nothing.
void hostui_idle();
std::intptr_t hostui_dispatch(const hostui_message &message);
std::intptr_t hostui_send(int window, hostui_msg kind, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
// What a window procedure passes on: close destroys the window; everything else gives 0.
std::intptr_t hostui_default_proc(int window, const hostui_message &message);
std::size_t hostui_queue_length();

// Timers: a timer message for the window every interval while it is set.
void hostui_set_timer(int window, int id, int interval_ms);
void hostui_kill_timer(int window, int id);

// Accelerators: a key-down message that matches an entry becomes that command (with the
// accelerator flag) sent to the message's window. True when it did.
bool hostui_translate_accelerator(std::span<const hostui_accel> table, const hostui_message &message);

// Keys: the back ends feed presses and releases here; the model keeps what is held and posts the
// key message (system-key messages while Alt is held, and for F10). Gives false when the key was
// not posted (no window).
bool hostui_key_event(int window, const hostui_key &key);
// A plain key message (key_down or key_up) for a window, outside the held-key model: the keys a
// panel of the back end hands on to the window it shows.
hostui_message hostui_key_message(int window, const hostui_key &key);
bool hostui_key_held(int vk);
int hostui_modifiers();
// Releases every held key (posting the key-up messages), e.g. when a window loses the focus.
void hostui_release_keys(int window);

// Dropped files arrive as a drop_files message to the window.
void hostui_drop_files(int window, std::vector<std::string> files);

// Modal parts: message boxes and dialogs nest; while one runs, the depth is above 0.
int hostui_message_box(int owner, const std::string &text, const std::string &caption, unsigned type);
int hostui_run_dialog(int owner, const hostui_dialog_template &tmpl, hostui_dialog_proc proc, void *user);
int hostui_modal_depth();

void hostui_set_clipboard(const std::string &text);
std::string hostui_clipboard();
std::vector<hostui_display_mode> hostui_display_modes();
// Fullscreen as the back end's set_fullscreen; the window's flag follows only a success.
int hostui_set_fullscreen(int window, bool on, const hostui_display_mode *mode, std::string *error);
void hostui_show_cursor(bool on);

// Clock of the back end.
std::uint64_t hostui_counter();
std::uint64_t hostui_counter_frequency();
void hostui_sleep_ms(int ms);

// Canvas pixels and their presentation.
void hostui_upload(int window, const std::uint8_t *pixels, int pitch, int width, int height);
int hostui_present(int window, bool vsync);
double hostui_display_refresh(int window);

// Devices.
int hostui_joystick_count();
std::string hostui_joystick_name(int index);
int hostui_joystick_read(int index, hostui_joystick_state *state);
int hostui_mouse_read(int *dx, int *dy, int *buttons);
int hostui_mouse_capture(int window, bool on);

} // namespace ktr
