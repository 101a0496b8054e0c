// The text console: a scrolling grid of fixed-font cells in its own window, with a line editor and
// a 20-line history, mouse marking with copy to the clipboard, a blinking insert/overwrite cursor
// and an optional log file of everything printed and typed. Consoles are kept by title for the
// program's lifetime, so reopening one shows its old text and history.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/hostui.h"

namespace ktr {

struct console_window;

struct console_handle {
    int columns = 80;
    int rows = 25;
    int can_stay_open = 0;
    int suspended = 0;
    console_window *window = nullptr;
};

inline constexpr int CONSOLE_HISTORY = 20;
inline constexpr int CONSOLE_INPUT_MAX = 256;
// One cell of the host's fixed font, in pixels.
inline constexpr int CONSOLE_CELL_WIDTH = 8;
inline constexpr int CONSOLE_CELL_HEIGHT = 16;

// A console window takes characters (char_input), mouse messages (mouse_down, mouse_move, mouse_up:
// the button in wparam, 0 left and 1 right, the client position in lparam) and user message 0,
// which ends a pending line read with the text typed so far. To the window that holds a console
// child it sends user message 1 when the console was closed by its close box and 2 after it was
// resized.
enum : int { CONSOLE_USER_END_READ = 0, CONSOLE_USER_CLOSED = 1, CONSOLE_USER_RESIZED = 2 };
inline constexpr std::intptr_t console_mouse_lparam(int x, int y)
{
    return static_cast<std::intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16));
}

// Editing keys (keyboard usages).
enum : int {
    CONSOLE_VK_INSERT = 73,
    CONSOLE_VK_HOME = 74,
    CONSOLE_VK_DELETE = 76,
    CONSOLE_VK_END = 77,
    CONSOLE_VK_RIGHT = 79,
    CONSOLE_VK_LEFT = 80,
    CONSOLE_VK_DOWN = 81,
    CONSOLE_VK_UP = 82,
};

// Ids of the log-file dialog.
inline constexpr int CONSOLE_LOG_DIALOG = 236;
inline constexpr int CONSOLE_LOG_NAME = 1152;
inline constexpr int CONSOLE_LOG_APPEND = 275;

int console_register_class();
// Opens (or reopens) the console of a title; a non-zero parent makes it a child of that window.
console_handle *console_open_window(const char *title, int mdi_client, int style, int x, int y, int width,
                                    int height);
console_handle *console_open_child(const char *title, int *out_window, int mdi_client, int style, int x, int y,
                                   int width, int height);
int console_close_window(console_handle *handle);
int console_destroy_all();
// 0, or -1 when Escape was pressed during the call.
int console_write_formatted(console_handle *handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Prints the prompt and reads one line, serving window messages meanwhile.
std::string console_read_line(console_handle *handle, const char *prompt);
// Asks for a log file; the opened stream (also kept as the console's log), or null.
std::FILE *console_choose_log_file(console_handle *handle, int owner);
std::intptr_t console_window_proc(int window, const hostui_message &message);

// What a console shows, for those who draw it and for tests.
struct console_view {
    unsigned x_max = 0, y_max = 0;
    int cursor_x = 0, cursor_y = 0;
    int hide_count = 0;
    bool cursor_drawn = false;
    int insert_mode = 1;
    bool mark_present = false;
    int mark_mode = 0;
    int mark_start_x = 0, mark_start_y = 0, mark_end_x = 0, mark_end_y = 0;
    int window = 0;
    bool log_open = false;
};
console_view console_get_view(const console_handle *handle);
// Row y of the buffer (x_max cells), or empty past the buffer.
std::string console_row(const console_handle *handle, int y);
// The current input text.
std::string console_input_text(const console_handle *handle);
// Whether a cell lies inside the mark as it is drawn.
bool console_cell_marked(const console_handle *handle, int x, int y);

} // namespace ktr
