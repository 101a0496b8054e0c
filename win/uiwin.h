// The main window: program start-up of the user interface, the canvas windows with their titles,
// sizes and remembered positions, the window procedure, the message pump, pause and the message
// boxes through which every subsystem reports.
#pragma once

#include <cstdint>
#include <string>

#include "host/hostui.h"

namespace ktr {

struct machine_ui_descriptor;

// A canvas window by window number (0 for the first made).
struct uiwin_window_slot {
    int window = 0;  // host window id (0 when its creation failed)
    std::string title;
    int width = 0;   // canvas size in pixels, after doubling
    int height = 0;
};
inline constexpr int UIWIN_MAX_WINDOWS = 8;

// The program's show mode for canvas windows (the entry point keeps it).
void uiwin_set_show_mode(int show);

// Start-up steps: before the settings file is read; after the command line (not in console mode);
// after the machine started. 0 or -1 (no display could be opened: the reason was reported).
int uiwin_early_setup();
int uiwin_init_finish();
void uiwin_init_done();
// At exit: frees the titles and the host windows.
void uiwin_release();
// The exit handler: ignores further interrupts, logs "\nExiting..." and runs the shutdown list.
void uiwin_exit_handler();

int uiwin_create_canvas_window(const char *title, int width, int height, int no_status_bar);
void uiwin_resize_window_to_canvas(int window, int width, int height);
void uiwin_reload_menus();
void uiwin_set_always_on_top(int flag);
void uiwin_show_pause_title(int flag);
void uiwin_display_speed(double speed_percent, double frames_per_second, int warp);
int uiwin_canvas_or_main_window();
void uiwin_invalidate_all();
std::intptr_t uiwin_window_proc(int window, const hostui_message &message);
std::intptr_t uiwin_main_window_proc(int window, const hostui_message &message);

int uiwin_window_count();
const uiwin_window_slot *uiwin_slot(int number);
// The window number of a host window, -1 when it is no canvas window.
int uiwin_window_number(int window);
int uiwin_main_window();
// What the window layer shows of this program's machine (the C64's without a machine, or for a
// machine that brings nothing for it).
const machine_ui_descriptor &uiwin_machine_ui();
// The title that frame synchronisation's speed display writes, without the speed.
std::string uiwin_speed_title_format();

// A text of the user interface in the current language; the English wording when the language
// tables have none.
const char *uiwin_text(int id, const char *english);

// ---- Message pump, pause and message boxes -------------------------------------------------------

void uiwin_pump_one_message();
void uiwin_dispatch_events();
int uiwin_is_paused();
void uiwin_toggle_pause();
void uiwin_pause_loop(std::uint16_t pc, void *data);
// Command 104: one frame further.
void uiwin_frame_advance();
int uiwin_frame_advance_pending();

int uiwin_message_box(const char *text, const char *caption, unsigned type);
void uiwin_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
void uiwin_error_box_plain(const char *text);
// The error box of a failed action: its text, then the reason the log was given since the count `since` was
// taken (log_message_count() before the action), when there is one.
void uiwin_error_box_with_reason(const char *text, unsigned long since);
void uiwin_info_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
int uiwin_ask_extend_image();
int uiwin_jam_dialog(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ktr
