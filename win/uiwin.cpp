// The main window: user-interface start-up, canvas windows, titles and the window procedure.
#include "win/uiwin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/log.h"
#include "core/machine.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "core/translate.h"
#include "core/zfile.h"
#include "drive/drive.h"
#include "host/hostui.h"
#include "host/process.h"
#include "host/winhost.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "win/dimouse.h"
#include "win/keyfeed.h"
#include "win/signals.h"
#include "win/statusbar.h"
#include "win/tuneinfo.h"
#include "win/uilang.h"
#include "win/uiwin_fullscreen.h"
#include "win/uiwin_menu.h"
#include "win/uicanvas.h"
#include "win/uiframe.h"
#include "win/uimon.h"
#include "core/framesync.h"
#include "c64/joystick.h"
#include "c64/psid.h"
#include "core/event.h"
#include "media/mediahooks.h"

namespace ktr {

// The tune player's display hook, where the program links the tune player.
extern psid_tune_display_fn psid_tune_display __attribute__((weak));

namespace {

// Keeps the host windows of the program and turns their messages into calls of the keyboard,
// mouse, status bar, menu and media code. Early setup installs the hooks, picks the menu and makes
// the main window; the finishing step opens the display and registers the release for exit; canvas
// windows are then added one by one to a slot list. The index in that list is the window number
// used for remembered positions, titles and lookups. The window procedure either handles a message
// and returns 0 or lets it go on to the default procedure.
struct ui_state {
    int show_mode = HOSTUI_SHOW_NORMAL;
    int main_window = 0;
    std::vector<uiwin_window_slot> slots;
    const hostui_menu_item *menu = nullptr;
    std::string speed_format;
    bool released = false;
};

// Made on first use, so it is ready for whichever start-up function is called first.
ui_state &ui()
{
    static ui_state s;
    return s;
}

void pause_speed_eval()
{
    framesync_pause_speed_eval();
}

unsigned frame_counter()
{
    return framesync_frame_counter();
}

int jam_dialog_hook(const char *text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    return uiwin_jam_dialog("%s", text);
}

void show_startup_error(const char *text)
{
    uiwin_error_box_plain(text);
}

// Asks first when the setting says so, then destroys the window. The destroy message in
// uiwin_window_proc is what posts the quit.
void close_window(int window)
{
    // Starts at 1 so that the question is asked if the setting cannot be read and the value stays
    // untouched.
    int confirm = 1;
    resource_fetch_int("ConfirmOnExit", &confirm);
    pause_speed_eval();
    if (confirm != 0) {
        // The second button, No, is the default, so that pressing Enter by reflex does not end the
        // program. Any answer but Yes keeps the window.
        const int answer = uiwin_message_box(
            uiwin_text(165, "Do you really want to exit?\n\nAll the data present in the emulated RAM will be lost."),
            "ZELK", HOSTUI_MB_YESNO | HOSTUI_MB_ICONQUESTION | HOSTUI_MB_DEFBUTTON2 | HOSTUI_MB_TASKMODAL);
        if (answer != HOSTUI_IDYES) {
            return;
        }
    }
    // The display gets its own mode back before the window goes; the settings are saved on the way out.
    fullscreen_suspend(window);
    hostui_destroy_window(window);
}

void drop_files(const hostui_message &m)
{
    // Only the first of the dropped files is used, cut to 256 characters. The caller must make
    // sure that the list is not empty, because front() on an empty one is undefined.
    std::string name = m.files.front().substr(0, 256);
    // With Shift held the file is only attached as a disk to unit 8; without it the file is
    // autostarted.
    if (hostui_key_held(HOSTUI_VK_LSHIFT) || hostui_key_held(HOSTUI_VK_RSHIFT)) {
        // Taken before the attach, so that the box can tell the messages this attempt logged from
        // older ones.
        const unsigned long since = log_message_count();
        if (attach_disk_image(8, name.c_str()) < 0) {
            uiwin_error_box_with_reason(uiwin_text(69, "Cannot attach specified file"), since);
        }
    } else if (autostart_detect_and_start(name.c_str(), nullptr, 0, 0) < 0) {
        uiwin_error_box("%s", uiwin_text(173, "Cannot autostart specified file."));
    }
}

void rewrite_titles(const std::string &suffix_format, const std::vector<std::string> &titles)
{
    const ui_state &s = ui();
    // Stops at the shorter of the two lists, so a title is never read past the end. Titles belong
    // to slots by index.
    for (std::size_t i = 0; i < s.slots.size() && i < titles.size(); ++i) {
        hostui_set_title(s.slots[i].window, titles[i]);
    }
    (void)suffix_format;
}

// The status bar and the tune display take the reports of the history, the media layers and the
// tune player; entries the machine installed itself stay.
void install_status_reports()
{
    lang_load_messages();
    // The first of the three entries decides for all of them: a machine that set its own recording
    // hook keeps its playback and time entries as they are, even empty ones.
    if (event_hooks.set_history_recording == nullptr) {
        event_hooks.set_history_recording = uiwin_set_history_recording;
        event_hooks.set_history_playback = uiwin_set_history_playback;
        event_hooks.set_history_time = uiwin_set_history_time;
    }
    if (event_hooks.post_status_text == nullptr) {
        event_hooks.post_status_text = uiwin_post_status_text;
    }
    if (joystick_show_state == nullptr) {
        joystick_show_state = [](const joystick_latch *latched) { uiwin_display_joystick(latched->value); };
    }
    // Works on a copy of the installed hooks and puts the whole set back, so entries not named
    // here keep their values.
    media_machine_hooks h = mediahooks();
    h.show_drive_image_name = uiwin_show_drive_image_name;
    h.show_tape_image_name = uiwin_show_tape_image_name;
    h.set_tape_present = uiwin_set_tape_present;
    h.set_tape_motor = uiwin_set_tape_motor;
    h.set_tape_control = uiwin_set_tape_control;
    h.set_tape_counter = uiwin_set_tape_counter;
    mediahooks_install(h);
    drive_ui_hooks d;
    d.enable_indicators = uiwin_enable_drive_indicators;
    // The hook has a third argument that the status bar does not use; the lambda drops it.
    d.show_led = [](int unit, int per_mille, int) { uiwin_display_drive_led(unit, per_mille); };
    d.show_track = uiwin_display_drive_track;
    drive_set_ui_hooks(d);
    // The tune player exists only in the C64 program; the C64DTV program links without it.
    if (&psid_tune_display != nullptr && psid_tune_display == nullptr) {
        // The address has to be tested before the value. A weak symbol without a definition has a
        // null address, and reading the pointer through it would crash.
        psid_tune_display = uiwin_tune_display;
    }
}

} // namespace

const char *uiwin_text(int id, const char *english)
{
    // The wording is the key: it names the text even where this id and the tables' numbering part.
    if (english != nullptr) {
        // With an English wording the id plays no part in the lookup.
        return lang_translate(english);
    }
    const char *t = lang_text(id);
    // An unknown id gives an empty text instead of null, so the result can go straight into a
    // "%s".
    return t != nullptr ? t : "";
}

void uiwin_set_show_mode(int show)
{
    // Read when a canvas window is first shown, so it has to be set before the window is made.
    ui().show_mode = show;
}

// Runs before the display is opened. The order counts: the menu set is chosen from the machine,
// and the window classes are registered before the first window is made from one of them. Slots
// and the released mark are reset, so a new setup after a release starts fresh.
int uiwin_early_setup()
{
    ui_state &s = ui();
    machine_ui.error_box = uiwin_error_box_plain;
    // uiwin_info_box takes a format, so the finished text is passed as an argument and not as the
    // format itself.
    machine_ui.info_box = [](const char *text) { uiwin_info_box("%s", text); };
    // Logs only when there is a machine without a description. The fallback to the C64 one is made
    // in uiwin_machine_ui, also when there is no machine at all.
    if (machine_current != nullptr && machine_current->ui == nullptr) {
        log_write_default("UI: No menu entries for this machine defined!");
        log_write_default("UI: Using C64 type UI menues.");
    }
    const uiwin_menu_set &menus = uiwin_menus(uiwin_machine_ui().menus);
    s.menu = menus.menu;
    menus.init();
    hostui_set_menu_reasons([](int, int id) { return std::string(uiwin_greyed_reason(id)); });
    // Paused, in the monitor or in a box, the machine runs no frames; a packed image's put-off
    // rewrite is done from the waits all the same.
    hostui_set_idle(zfile_pack_due);
    hostui_register_class("ZELK", uiwin_window_proc);
    hostui_register_class("ZELK:Main", uiwin_main_window_proc);
    // This window is separate from the canvas windows and has no slot. It stands in as the owner
    // while no canvas window exists.
    s.main_window = hostui_create_window("ZELK:Main", "No title", HOSTUI_DEFAULT_POS, HOSTUI_DEFAULT_POS, 1, 1);
    s.slots.clear();
    s.speed_format = uiwin_text(1197, "%s at %d%% speed, %d fps%s");
    s.released = false;
    machine_jam_dialog = jam_dialog_hook;
    install_status_reports();
    return 0;
}

// If the display cannot be opened it returns before anything below is installed or registered, so
// there is nothing to undo.
int uiwin_init_finish()
{
    // The display is opened once the command line was read, so that "-help" and a bad option need
    // none. Tests install their own back end first.
    if (!hostui_has_backend() || std::string(hostui_get_backend().name()) == "plain") {
        std::string error;
        std::unique_ptr<hostui_backend> backend = hostui_open_display(&error);
        if (!backend) {
            winhost_startup_error("Cannot open the display: %s", error.c_str());
            return -1;
        }
        hostui_set_backend(std::move(backend));
    }
    // From here on there is a display, so start-up errors can be shown in a box.
    winhost_set_error_box(show_startup_error);
    fullscreen_enumerate();
    // The state in ui() was already made during early setup. Exit handlers run in reverse order,
    // so the release still finds it alive before its destructor runs.
    std::atexit(uiwin_release);
    uicanvas_install();
    uiframe_install();
    uimon_install();
    return 0;
}

void uiwin_init_done() {}

void uiwin_release()
{
    ui_state &s = ui();
    // The release may be called directly and again from the exit list; the second call does
    // nothing. The mark is set before the work starts, so a call from within returns at once too.
    if (s.released) {
        return;
    }
    s.released = true;
    // The hook is removed first, so that a late error does not try to open a box on windows that
    // are going away. The host layer is reset last, after its users let go.
    winhost_set_error_box(nullptr);
    fullscreen_free_lists();
    uicanvas_uninstall();
    statusbar_destroy_all();
    s.slots.clear();
    hostui_reset();
}

void uiwin_exit_handler()
{
    winhost_exit_handler();
}

// Returns the host window id, or 0 when the limit is reached or the window cannot be made. The
// menu and the status bar are in place before the window is shown.
int uiwin_create_canvas_window(const char *title, int width, int height, int no_status_bar)
{
    ui_state &s = ui();
    const int n = static_cast<int>(s.slots.size());
    // Numbers 0 to 7 are allowed; a ninth window is refused without a slot.
    if (n >= UIWIN_MAX_WINDOWS) {
        log_write_default("Window creation failed");
        return 0;
    }
    int x = HOSTUI_DEFAULT_POS;
    int y = HOSTUI_DEFAULT_POS;
    // Only windows 0 and 1 have position settings; the move message stores them under the same
    // limit. Others get the default position.
    if (n < 2) {
        resource_fetch_int_fmt("Window%dXpos", &x, n);
        resource_fetch_int_fmt("Window%dYpos", &y, n);
    }
    uiwin_window_slot slot;
    slot.title = title != nullptr ? title : "";
    slot.window = hostui_create_window("ZELK", slot.title.c_str(), x, y, width, height + statusbar_height());
    if (slot.window == 0) {
        log_write_default("Window creation failed");
    }
    slot.width = width;
    slot.height = height;
    // A failed window keeps its slot with id 0, so later windows keep their numbers. Until this
    // line the window has no number, so a move message during creation stores no position.
    s.slots.push_back(slot);
    if (slot.window == 0) {
        return 0;
    }
    if (no_status_bar == 0) {
        statusbar_create(slot.window);
    }
    uiwin_resize_window_to_canvas(slot.window, width, height);
    // The menu is set first, because the greying that follows works on the items of the menu in
    // place.
    hostui_set_menu(slot.window, lang_menu(s.menu));
    uiwin_update_menu_state(slot.window);
    hostui_show_window(slot.window, s.show_mode);
    int top = 0;
    if (resource_fetch_int("AlwaysOnTop", &top) == 0 && top != 0) {
        hostui_set_topmost(slot.window, true);
    }
    // "-fullscreen" (or the setting) starts so; a refused mode leaves the window as made.
    if (fullscreen_is_enabled() != 0) {
        fullscreen_enter(slot.window);
    }
    return slot.window;
}

void uiwin_resize_window_to_canvas(int window, int width, int height)
{
    for (uiwin_window_slot &slot : ui().slots) {
        // The slot is updated before the placement is asked for, so the canvas size is remembered
        // even if that request fails.
        if (slot.window == window) {
            slot.width = width;
            slot.height = height;
        }
    }
    hostui_placement p;
    if (hostui_get_placement(window, &p) < 0) {
        return;
    }
    // Only a window in its normal state is resized at once, with the status bar's height added
    // below the canvas.
    if (p.show == HOSTUI_SHOW_NORMAL) {
        hostui_move_window(window, p.x, p.y, width, height + statusbar_height());
        hostui_invalidate(window);
    } else {
        // Minimised or maximised: the new size waits in the restored placement.
        p.width = width;
        p.height = height + statusbar_height();
        hostui_set_placement(window, p);
        hostui_invalidate(window);
    }
}

void uiwin_reload_menus()
{
    for (const uiwin_window_slot &slot : ui().slots) {
        hostui_set_menu(slot.window, lang_menu(ui().menu));
        // A freshly set menu does not carry the old one's greyed items, so they are worked out
        // again for each window.
        uiwin_update_menu_state(slot.window);
    }
    // The format is a translated text too, so it is fetched again for the new language.
    ui().speed_format = uiwin_text(1197, "%s at %d%% speed, %d fps%s");
}

void uiwin_set_always_on_top(int flag)
{
    for (const uiwin_window_slot &slot : ui().slots) {
        hostui_set_topmost(slot.window, flag != 0);
    }
}

// Builds the titles from the plain title kept in the slot, not from what the window shows, so the
// additions do not pile up. Texts longer than 511 characters are cut by snprintf.
void uiwin_show_pause_title(int flag)
{
    std::vector<std::string> titles;
    for (const uiwin_window_slot &slot : ui().slots) {
        char buffer[512];
        if (flag != 0) {
            std::snprintf(buffer, sizeof buffer, "%s (%s: %s%i)", slot.title.c_str(), uiwin_text(141, "paused"),
                          uiwin_text(149, "frame #"), static_cast<int>(frame_counter()));
        } else {
            std::snprintf(buffer, sizeof buffer, "%s (%s)", slot.title.c_str(), uiwin_text(157, "resumed"));
        }
        titles.emplace_back(buffer);
    }
    rewrite_titles("", titles);
}

void uiwin_display_speed(double speed_percent, double frames_per_second, int warp)
{
    std::vector<std::string> titles;
    // The translated text is used as the printf format, so a translation must keep the order %s,
    // %d, %d, %s. The English one stands in while the format is empty, as it is before early
    // setup.
    const std::string &format = ui().speed_format.empty() ? std::string("%s at %d%% speed, %d fps%s") : ui().speed_format;
    for (const uiwin_window_slot &slot : ui().slots) {
        char buffer[512];
        // Adding 0.5 before the cast rounds positive values to the nearest whole number: 99.6
        // becomes 100.1 and shows as 100, while 49.4 becomes 49.9 and shows as 49.
        std::snprintf(buffer, sizeof buffer, format.c_str(), slot.title.c_str(), static_cast<int>(speed_percent + 0.5),
                      static_cast<int>(frames_per_second + 0.5), warp != 0 ? " (warp)" : "");
        titles.emplace_back(buffer);
    }
    rewrite_titles(format, titles);
    statusbar_speed_tick();
}

int uiwin_canvas_or_main_window()
{
    const ui_state &s = ui();
    // The main window is used while there is no canvas window, and also when the first one failed
    // and its slot holds 0.
    return !s.slots.empty() && s.slots[0].window != 0 ? s.slots[0].window : s.main_window;
}

void uiwin_invalidate_all()
{
    for (const uiwin_window_slot &slot : ui().slots) {
        hostui_invalidate(slot.window);
    }
}

int uiwin_window_count()
{
    return static_cast<int>(ui().slots.size());
}

// Gives null for a number out of range. The pointer goes into the slot vector, so do not keep it
// across the making of another window or the release.
const uiwin_window_slot *uiwin_slot(int number)
{
    const ui_state &s = ui();
    return number >= 0 && number < static_cast<int>(s.slots.size()) ? &s.slots[static_cast<std::size_t>(number)]
                                                                     : nullptr;
}

int uiwin_window_number(int window)
{
    const ui_state &s = ui();
    for (std::size_t i = 0; i < s.slots.size(); ++i) {
        // Failed slots hold 0, so 0 has to be ruled out or it would be found as a canvas window.
        if (s.slots[i].window == window && window != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const machine_ui_descriptor &uiwin_machine_ui()
{
    static constexpr machine_ui_descriptor c64_ui = {"ktr: the C64 emulator", machine_menu_set::c64, true};
    // A missing machine and a machine without a description both get the C64 one, so callers
    // always have a valid reference.
    return machine_current != nullptr && machine_current->ui != nullptr ? *machine_current->ui : c64_ui;
}

int uiwin_main_window()
{
    return ui().main_window;
}

std::string uiwin_speed_title_format()
{
    return ui().speed_format;
}

std::intptr_t uiwin_main_window_proc(int window, const hostui_message &message)
{
    return hostui_default_proc(window, message);
}

std::intptr_t uiwin_window_proc(int window, const hostui_message &m)
{
    // This is -1 while the window is still being created, so code that uses it as an index has to
    // check it.
    const int number = uiwin_window_number(window);
    switch (m.kind) {
    case hostui_msg::create:
        // Without this the drop_files message below would not come.
        hostui_accept_files(window, true);
        return 0;
    case hostui_msg::destroy:
        hostui_post_quit(0);
        return 0;
    case hostui_msg::move: {
        hostui_placement p;
        // A minimised or maximised window reports a place that is not the one to restore, so only
        // the normal state is stored.
        if (number >= 0 && number < 2 && hostui_get_placement(window, &p) == 0 && p.show == HOSTUI_SHOW_NORMAL) {
            resource_assign_int_fmt("Window%dXpos", p.x, number);
            resource_assign_int_fmt("Window%dYpos", p.y, number);
        }
        break;
    }
    case hostui_msg::size:
        statusbar_forward_size(window);
        return 0;
    case hostui_msg::activate:
        // The window's state is passed on first, because the update that follows decides from it
        // whether to hold the mouse. The other cases keep the same order.
        dimouse_set_window_active(window, m.wparam != 0);
        dimouse_update_acquire();
        break;
    case hostui_msg::paint:
        ddvideo_paint_window(window);
        return 0;
    case hostui_msg::close:
        close_window(window);
        return 0;
    case hostui_msg::sys_color_change:
    case hostui_msg::display_change:
    case hostui_msg::window_pos_changed:
        uiwin_invalidate_all();
        break;
    case hostui_msg::nc_lbutton_down:
    case hostui_msg::sys_command:
        // Title bar clicks and system commands can hold up the message loop, so the speed
        // measurement is told beforehand, as it is before the exit question.
        pause_speed_eval();
        break;
    case hostui_msg::key_down:
    case hostui_msg::key_up:
        keyfeed_key(m.key);
        return 0;
    case hostui_msg::syskey_down:
        // Alt with a letter is a menu key on a PC; only F10 reaches the machine.
        if (m.key.usage == HOSTUI_VK_F10) {
            keyfeed_key(m.key);
            return 0;
        }
        break;
    case hostui_msg::syskey_up:
        // Every release is passed on, unlike the presses above. A key pressed alone and let go
        // while Alt is down arrives here, and without this the machine would see it held for ever.
        keyfeed_key(m.key);
        if (m.key.usage == HOSTUI_VK_F10) {
            return 0;
        }
        break;
    case hostui_msg::command:
        uiwin_command(window, static_cast<int>(m.wparam));
        return 0;
    case hostui_msg::enter_menu_loop:
        // Greyed and checked items are brought up to date just before the menu can be seen. The
        // mouse is then let go as for moving and sizing, so that the pointer can be used.
        uiwin_update_menu_state(window);
        uiwin_update_menu_checks(window);
        [[fallthrough]];
    case hostui_msg::enter_size_move:
        pause_speed_eval();
        dimouse_set_window_active(window, false);
        dimouse_update_acquire();
        break;
    case hostui_msg::exit_menu_loop:
    case hostui_msg::exit_size_move: {
        hostui_placement p;
        const bool minimised = hostui_get_placement(window, &p) == 0 && p.show == HOSTUI_SHOW_MINIMIZED;
        // The mouse goes back to the machine unless the window is minimised and another one is
        // active. Either condition alone does not stop it.
        if (!(hostui_active_window() != window && minimised)) {
            dimouse_set_window_active(window, true);
        }
        dimouse_update_acquire();
        break;
    }
    case hostui_msg::drop_files:
        if (!m.files.empty()) {
            drop_files(m);
        }
        return 0;
    case hostui_msg::mouse_down:
    case hostui_msg::mouse_move:
    case hostui_msg::mouse_up:
        if (m.wparam == 0) {
            // The position is packed as two signed 16-bit halves. The casts keep the sign, so a
            // low half of 0xFFFF becomes -1, a point just outside the window, and not 65535.
            statusbar_mouse(window, m.kind, static_cast<std::int16_t>(m.lparam & 0xFFFF),
                            static_cast<std::int16_t>((m.lparam >> 16) & 0xFFFF));
        }
        return 0;
    default:
        break;
    }
    // Reached by the cases that end in break, which add something to the usual handling but do not
    // replace it.
    return hostui_default_proc(window, m);
}

} // namespace ktr
