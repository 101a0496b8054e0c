// The text console: a retained character grid with cursor, line editor, history, marking, copy to
// the clipboard and log file, on a window of the host user-interface layer.
#include "win/console.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <memory>
#include <optional>
#include <vector>

#include "core/translate.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// The exclusive end makes a single marked cell (x, y) read {x, y, x + 1, y + 1}, so widths and
// heights are plain differences.
struct mark_rect {
    int x0, y0, x1, y1;  // cells, end exclusive
};

} // namespace

// State of one console, which outlives its window: closing sets only the window to 0, and opening
// the same title again finds the text, history and log as they were. The handle given to callers
// points back here, so the object must not move in memory; the cache therefore holds it through a
// unique_ptr.
struct console_window {
    console_handle handle;
    // Row after row, x_max cells each. The visible part, handle.columns by handle.rows, may be
    // smaller, so offsets must use x_max as the stride.
    std::vector<char> text;
    std::string title;
    std::array<std::optional<std::string>, CONSOLE_HISTORY> history;
    // The slot the next entered line goes into; the history is a ring, so a full one loses its
    // oldest line.
    int history_next = 0;
    // How many entries back from history_next the user has gone; 0 means no entry is recalled.
    int history_browse = 0;
    int cx = 0, cy = 0;
    // The cell where the typed line begins, just after the prompt. Scrolling moves it up along
    // with the text.
    int input_x = 0, input_y = 0;
    bool input_active = false;
    // Counts scrolled rows. A caller that must return to a saved row zeroes it before printing and
    // subtracts it afterwards.
    int scrolled = 0;
    unsigned x_max = 80, y_max = 25;
    int cell_w = CONSOLE_CELL_WIDTH, cell_h = CONSOLE_CELL_HEIGHT;
    int window = 0;
    bool mdi = false;
    int mdi_client = 0;
    int left = HOSTUI_DEFAULT_POS, top = HOSTUI_DEFAULT_POS;
    bool line_complete = false;
    bool read_taken = false;  // the window took the read for a command of its own (a menu, the toolbar)
    std::string carried;      // what was typed then: it stays on the next prompt, unrun
    bool cursor_drawn = false;
    // Nesting depth of hide_cursor calls; the cursor can blink only at 0. It starts at 1, so a
    // console shows no cursor until a line is read.
    int hide_count = 1;
    // Room for the longest line and its terminator.
    std::array<char, CONSOLE_INPUT_MAX + 1> input{};
    int input_len = 0;
    int input_cursor = 0;
    int insert_mode = 1;
    bool marking = false;
    // 0 marks running text from one cell to another across whole rows, 1 marks a rectangular
    // block.
    int mark_mode = 0;
    bool mark_present = false;
    // The cell where the mouse button went down; it stays inside the mark whichever way the mouse
    // is dragged.
    int anchor_x = 0, anchor_y = 0;
    int mark_x0 = 0, mark_y0 = 0, mark_x1 = 0, mark_y1 = 0;
    std::FILE *log = nullptr;
    bool escape = false;

    // Does no range check: x must be below x_max and y below y_max.
    char &cell(int x, int y) { return text[static_cast<std::size_t>(y) * x_max + static_cast<std::size_t>(x)]; }
};

namespace {

struct console_cache {
    std::vector<std::unique_ptr<console_window>> list;  // newest first
    bool registered = false;
    // What was last inverted on screen, shared by all consoles.
    bool drawn = false;
    std::vector<mark_rect> drawn_rects;
    // The dialog's append choice, kept for the next time it opens and used to pick the file mode.
    int append_log = 0;
};

console_cache &cache()
{
    static console_cache c;
    return c;
}

// Window 0 stands for "no window" and is what closed consoles hold, so it must never match one of
// them.
console_window *by_window(int window)
{
    for (auto &c : cache().list) {
        if (c->window == window && window != 0) {
            return c.get();
        }
    }
    return nullptr;
}

// Turns the mark into no, one, two or three rectangles that do not overlap. In a grid 80 wide,
// running text from (70, 2) to the exclusive end (5, 5) gives {70, 2, 80, 3}, {0, 3, 80, 4} and
// {0, 4, 5, 5}.
std::vector<mark_rect> mark_rects(const console_window &c)
{
    std::vector<mark_rect> r;
    if (!c.mark_present) {
        return r;
    }
    const int xmax = static_cast<int>(c.x_max);
    if (c.mark_mode == 1 || c.mark_y1 - c.mark_y0 == 1) {
        r.push_back({c.mark_x0, c.mark_y0, c.mark_x1, c.mark_y1});
    } else {
        r.push_back({c.mark_x0, c.mark_y0, xmax, c.mark_y0 + 1});
        // A mark of just two rows has no full rows between its first and last, so the middle
        // rectangle is left out.
        if (c.mark_y1 - c.mark_y0 > 2) {
            r.push_back({0, c.mark_y0 + 1, xmax, c.mark_y1 - 1});
        }
        r.push_back({0, c.mark_y1 - 1, c.mark_x1, c.mark_y1});
    }
    return r;
}

void undraw_mark()
{
    cache().drawn = false;
    cache().drawn_rects.clear();
}

void draw_mark(const console_window &c)
{
    cache().drawn_rects = mark_rects(c);
    cache().drawn = !cache().drawn_rects.empty();
}

void invalidate(const console_window &c)
{
    if (c.window != 0) {
        hostui_invalidate(c.window);
    }
}

// Calls nest and each needs a matching show_cursor. Only the step from 0 to 1 stops the blink
// timer; deeper calls just count.
void hide_cursor(console_window &c)
{
    if (c.hide_count++ == 0) {
        if (c.window != 0) {
            hostui_kill_timer(c.window, 1);
        }
        c.cursor_drawn = false;
    }
}

// Undoes one hide_cursor. The outermost call starts the 500 ms timer, and the cursor begins in its
// off phase, so it appears with the first tick.
void show_cursor(console_window &c)
{
    c.cursor_drawn = false;
    if (--c.hide_count == 0 && c.window != 0) {
        hostui_set_timer(c.window, 1, 500);
    }
}

// Drops a finished mark when new output arrives, since its cells would no longer hold the marked
// text. A mark still being dragged is left alone.
void remove_mark(console_window &c)
{
    if (!c.marking && c.mark_present) {
        undraw_mark();
        c.mark_present = false;
        invalidate(c);
    }
}

void repaint(console_window &c)
{
    hide_cursor(c);
    invalidate(c);
    show_cursor(c);
}

// Moves the whole grid up one row, including cells outside the visible part, and blanks the last
// row. The cursor and the input start go up with it so that they stay on the same text.
void scroll(console_window &c)
{
    hide_cursor(c);
    ++c.scrolled;
    const std::size_t stride = c.x_max;
    // Source and destination overlap by all but one row, which memmove allows and memcpy does not.
    std::memmove(c.text.data(), c.text.data() + stride, stride * (c.y_max - 1));
    std::memset(c.text.data() + stride * (c.y_max - 1), ' ', stride);
    if (c.cy > 0) {
        --c.cy;
    }
    repaint(c);
    --c.input_y;
    show_cursor(c);
}

void next_row(console_window &c)
{
    ++c.cy;
    // The cursor never rests on the last visible row, which may be cut off because resized rounds
    // up. With 25 rows, leaving row 23 gives 24, and the scroll brings the cursor back to 23.
    if (c.cy >= c.handle.rows - 1) {
        scroll(c);
    }
}

// Wraps at the visible width, not at x_max, so text continues on the next row where the user sees
// the edge.
void cursor_right(console_window &c)
{
    if (++c.cx >= c.handle.columns) {
        c.cx = 0;
        next_row(c);
    }
}

void cursor_left(console_window &c)
{
    if (c.cx > 0) {
        --c.cx;
    } else {
        c.cx = c.handle.columns - 1;
        if (c.cy > 0) {
            --c.cy;
        }
    }
}

// Writes one character at the cursor. Backspace steps back and blanks that cell. CR and LF each
// start a new row, so the pair "\r\n" moves down two. Other control codes change nothing.
void put_char(console_window &c, unsigned char ch)
{
    hide_cursor(c);
    remove_mark(c);
    if (ch >= 0x20) {
        c.cell(c.cx, c.cy) = static_cast<char>(ch);
        invalidate(c);
        cursor_right(c);
    } else if (ch == 8) {
        cursor_left(c);
        c.cell(c.cx, c.cy) = ' ';
        invalidate(c);
    } else if (ch == '\r' || ch == '\n') {
        c.cx = 0;
        next_row(c);
    }
    show_cursor(c);
}

// Prints without logging: the output of formatted writes and of the line editor's redraws.
void emit(console_window &c, const char *s)
{
    hide_cursor(c);
    const char *p = s;
    while (*p != '\0') {
        // As signed values, bytes from 0x80 up are negative and fail this test. They go through
        // put_char one at a time, which takes them unsigned and stores them like other characters.
        if (static_cast<signed char>(*p) > 0x1F) {
            remove_mark(c);
            const char *run = p;
            while (static_cast<signed char>(*p) > 0x1F) {
                ++p;
            }
            std::size_t left = static_cast<std::size_t>(p - run);
            // Splits a run at the right edge: with 80 columns and the cursor at 70, a run of 25 is
            // copied as 10 cells and then 15 on the next row. The cell address is worked out anew
            // for each part, because next_row may have scrolled.
            while (left > 0) {
                const std::size_t room = static_cast<std::size_t>(c.handle.columns - c.cx);
                const std::size_t n = left < room ? left : room;
                std::memcpy(&c.cell(c.cx, c.cy), run, n);
                invalidate(c);
                run += n;
                left -= n;
                c.cx += static_cast<int>(n);
                if (c.cx >= c.handle.columns) {
                    c.cx = 0;
                    next_row(c);
                }
            }
        } else {
            put_char(c, static_cast<unsigned char>(*p));
            ++p;
        }
    }
    show_cursor(c);
}

// Sets the cursor n cells past a start cell, counting wrapped rows: from column 70 with 80
// columns, 25 cells lead to column 15 one row down. It never scrolls, so those rows must already
// be on the grid.
void advance(console_window &c, int from_x, int from_y, int n)
{
    const int x = from_x + n;
    c.cx = x % c.handle.columns;
    c.cy = from_y + x / c.handle.columns;
}

// Prints the input line again from its start and puts the cursor back where it was. Without a read
// in progress, the line is emptied and starts at the cursor.
void redraw_input(console_window &c)
{
    const int saved_x = c.cx;
    const int saved_y = c.cy;
    if (c.input_active) {
        c.cx = c.input_x;
        c.cy = c.input_y;
    } else {
        c.input_x = c.cx;
        c.input_y = c.cy;
        c.input_len = 0;
    }
    c.input[static_cast<std::size_t>(c.input_len)] = '\0';
    c.scrolled = 0;
    emit(c, c.input.data());
    // Covers the cell that a deletion of one character leaves behind at the end. Longer remains
    // are blanked by set_input_text.
    emit(c, " ");
    c.cx = saved_x;
    // If printing scrolled the grid, the saved row now lies that many rows higher.
    c.cy = saved_y - c.scrolled;
}

// Replaces the input line on screen and in the buffer and leaves the cursor at its end. Recalling
// history, resizing and ending a read go through here. Text longer than CONSOLE_INPUT_MAX is cut.
void set_input_text(console_window &c, const char *text)
{
    hide_cursor(c);
    const int old_len = c.input_len;
    std::size_t len = std::strlen(text);
    if (len > CONSOLE_INPUT_MAX) {
        len = CONSOLE_INPUT_MAX;
    }
    std::memcpy(c.input.data(), text, len);
    c.input_len = static_cast<int>(len);
    c.input[len] = '\0';
    redraw_input(c);
    if (!c.input_active) {
        c.input_x = c.cx;
        c.input_y = c.cy;
    }
    // Comes after the redraw because printing may scroll, and input_y then already holds the moved
    // row.
    advance(c, c.input_x, c.input_y, c.input_len);
    c.input_cursor = c.input_len;
    // Wipes what sticks out of a longer old line: going from 12 characters to 5 prints 7 blanks
    // after the new text, then returns the cursor to the end of that text.
    if (old_len > c.input_len) {
        const int x = c.cx;
        const int y = c.cy;
        c.scrolled = 0;
        emit(c, std::string(static_cast<std::size_t>(old_len - c.input_len), ' ').c_str());
        c.cx = x;
        c.cy = y - c.scrolled;
    }
    show_cursor(c);
}

// Builds the text row by row, without the blanks that pad each row. A block gets a line end after
// every row; running text gets none after its last, so a mark within one row can be pasted without
// a break.
void copy_mark(console_window &c)
{
    std::string out;
    std::size_t floor = 0;  // trailing blanks are never removed past the previous line end
    auto piece = [&](int y, int x0, int x1, bool line_end) {
        for (int x = x0; x < x1; ++x) {
            out += c.cell(x, y);
        }
        while (out.size() > floor && out.back() == ' ') {
            out.pop_back();
        }
        if (line_end) {
            out += "\r\n";
        }
        floor = out.size();
    };
    const int xmax = static_cast<int>(c.x_max);
    if (c.mark_mode == 1) {
        for (int y = c.mark_y0; y < c.mark_y1; ++y) {
            piece(y, c.mark_x0, c.mark_x1, true);
        }
    } else if (c.mark_y1 - c.mark_y0 == 1) {
        piece(c.mark_y0, c.mark_x0, c.mark_x1, false);
    } else {
        piece(c.mark_y0, c.mark_x0, xmax, true);
        for (int y = c.mark_y0 + 1; y < c.mark_y1 - 1; ++y) {
            piece(y, 0, xmax, true);
        }
        piece(c.mark_y1 - 1, 0, c.mark_x1, false);
    }
    hostui_set_clipboard(out);
}

void mark_to(console_window &c, std::intptr_t lparam)
{
    // The coordinates are signed 16-bit halves. A captured mouse can be left of or above the
    // window: 0xFFFB must read as -5, which is then clamped to 0, not as 65531.
    int px = static_cast<int>(static_cast<std::int16_t>(lparam & 0xFFFF));
    int py = static_cast<int>(static_cast<std::int16_t>((lparam >> 16) & 0xFFFF));
    if (const hostui_window *w = hostui_find_window(c.window)) {
        px = px < 0 ? 0 : px >= w->client_width ? w->client_width - 1 : px;
        py = py < 0 ? 0 : py >= w->client_height ? w->client_height - 1 : py;
    }
    int x = px < 0 ? 0 : px / c.cell_w;
    int y = py < 0 ? 0 : py / c.cell_h;
    x = x > static_cast<int>(c.x_max) - 1 ? static_cast<int>(c.x_max) - 1 : x;
    y = y > static_cast<int>(c.y_max) - 1 ? static_cast<int>(c.y_max) - 1 : y;
    // On one row or in a block, the columns are sorted and the end is one past the larger. With
    // the anchor at column 10 and the mouse at 4, the mark runs from 4 to 11 and still includes
    // the anchor.
    if (c.mark_mode == 1 || y == c.anchor_y) {
        c.mark_x0 = x < c.anchor_x ? x : c.anchor_x;
        c.mark_x1 = (x > c.anchor_x ? x : c.anchor_x) + 1;
        if (c.mark_mode == 1) {
            c.mark_y0 = y < c.anchor_y ? y : c.anchor_y;
            c.mark_y1 = (y > c.anchor_y ? y : c.anchor_y) + 1;
        } else {
            c.mark_y0 = c.anchor_y;
            c.mark_y1 = c.anchor_y + 1;
        }
    } else if (c.anchor_y < y) {
        c.mark_x0 = c.anchor_x;
        c.mark_y0 = c.anchor_y;
        c.mark_x1 = x + 1;
        c.mark_y1 = y + 1;
    } else {
        c.mark_x0 = x;
        c.mark_y0 = y;
        c.mark_x1 = c.anchor_x + 1;
        c.mark_y1 = c.anchor_y + 1;
    }
    undraw_mark();
    draw_mark(c);
    invalidate(c);
}

// Enlarges both directions by at least 40 columns and 20 rows, even if only one is short, so that
// small steps of a resize do not copy each time. 80 by 25 asked to hold 90 by 20 becomes 120 by
// 45. The grid never shrinks.
void grow_buffer(console_window &c, unsigned columns, unsigned rows)
{
    const unsigned nx = c.x_max + 40 > columns ? c.x_max + 40 : columns;
    const unsigned ny = c.y_max + 20 > rows ? c.y_max + 20 : rows;
    std::vector<char> grown(static_cast<std::size_t>(nx) * ny, ' ');
    // Rows are copied one by one because the stride changes; a single block copy would shear the
    // text.
    for (unsigned y = 0; y < c.y_max; ++y) {
        std::memcpy(&grown[static_cast<std::size_t>(y) * nx], &c.text[static_cast<std::size_t>(y) * c.x_max], c.x_max);
    }
    c.text = std::move(grown);
    c.x_max = nx;
    c.y_max = ny;
}

// Fits the visible part to the window. The typed line is taken off the screen while the old width
// still tells how it wraps, and set again once the new width holds. A minimized window changes
// nothing.
void resized(console_window &c)
{
    hostui_placement p;
    const hostui_window *w = hostui_find_window(c.window);
    if (w == nullptr || (hostui_get_placement(c.window, &p) == 0 && p.show == HOSTUI_SHOW_MINIMIZED)) {
        return;
    }
    // Rounds up so that a partly visible cell is still drawn: with cells 8 pixels wide, 645 pixels
    // give 81 columns.
    int columns = (w->client_width + c.cell_w - 1) / c.cell_w;
    int rows = (w->client_height + c.cell_h - 1) / c.cell_h;
    // A console keeps at least one column and the two rows its cursor needs.
    columns = columns < 1 ? 1 : columns;
    rows = rows < 2 ? 2 : rows;
    hide_cursor(c);
    const bool reading = c.input_active;
    // Must be copied before the next call, which empties the buffer.
    const std::string kept(c.input.data(), static_cast<std::size_t>(c.input_len));
    set_input_text(c, "");
    // The grid has to grow before the handle takes the new size, since printing trusts
    // handle.columns to fit within x_max.
    if (c.x_max < static_cast<unsigned>(columns) || c.y_max < static_cast<unsigned>(rows)) {
        grow_buffer(c, static_cast<unsigned>(columns), static_cast<unsigned>(rows));
    }
    c.handle.columns = columns;
    c.handle.rows = rows;
    // Narrower than before: the cursor and the input start stay inside the grid.
    if (c.cx > columns - 1) {
        c.cx = columns - 1;
    }
    if (c.input_x > columns - 1) {
        c.input_x = columns - 1;
    }
    // A lower window may leave the cursor below its last permitted row. Each scroll raises the
    // cursor by one, keeping the newest text in view.
    while (c.cy >= rows - 1 && c.cy > 0) {
        scroll(c);
    }
    if (c.mdi_client != 0) {
        hostui_send(c.mdi_client, hostui_msg::user, CONSOLE_USER_RESIZED, 0);
    }
    if (reading) {
        set_input_text(c, kept.c_str());
    }
    show_cursor(c);
}

// Editing keys move two positions that must agree: input_cursor, the index in the buffer, and the
// screen cursor, which may be on a later row when the line wraps.
void key_down(console_window &c, int vk)
{
    hide_cursor(c);
    switch (vk) {
    case CONSOLE_VK_END:
        advance(c, c.input_x, c.input_y, c.input_len);
        c.input_cursor = c.input_len;
        break;
    case CONSOLE_VK_HOME:
        c.cx = c.input_x;
        c.cy = c.input_y;
        c.input_cursor = 0;
        break;
    case CONSOLE_VK_LEFT:
        if (c.input_cursor > 0) {
            --c.input_cursor;
            cursor_left(c);
        }
        break;
    case CONSOLE_VK_RIGHT:
        if (c.input_cursor < c.input_len) {
            ++c.input_cursor;
            cursor_right(c);
        }
        break;
    case CONSOLE_VK_UP:
        if (c.history_browse <= CONSOLE_HISTORY - 1) {
            ++c.history_browse;
            // The newest entry lies one slot before history_next. Adding CONSOLE_HISTORY keeps the
            // index from going negative: with history_next 0 and one step back, it is the last
            // slot.
            const auto &entry = c.history[static_cast<std::size_t>(
                (c.history_next - c.history_browse + CONSOLE_HISTORY) % CONSOLE_HISTORY)];
            // An empty slot means there is nothing older, so the step is taken back and the line
            // stays as it is.
            if (!entry) {
                --c.history_browse;
            } else {
                set_input_text(c, entry->c_str());
            }
        }
        break;
    case CONSOLE_VK_DOWN:
        // From the newest entry, or with none recalled, going down leaves an empty line.
        if (c.history_browse < 2) {
            c.history_browse = 0;
            set_input_text(c, "");
        } else {
            --c.history_browse;
            const auto &entry = c.history[static_cast<std::size_t>(
                (c.history_next - c.history_browse + CONSOLE_HISTORY) % CONSOLE_HISTORY)];
            set_input_text(c, entry ? entry->c_str() : "");
        }
        break;
    case CONSOLE_VK_INSERT:
        c.insert_mode = !c.insert_mode;
        break;
    case CONSOLE_VK_DELETE:
        if (c.input_cursor < c.input_len) {
            char *at = c.input.data() + c.input_cursor;
            std::memmove(at, at + 1, static_cast<std::size_t>(c.input_len - c.input_cursor));
            --c.input_len;
            redraw_input(c);
        }
        break;
    default:
        break;
    }
    show_cursor(c);
}

// Handles typed characters and the control codes for copying (0x03), backspace (0x08), logging
// (0x0C) and Enter (0x0D). Codes above 0x7F are ignored.
void char_typed(console_window &c, unsigned ch)
{
    hide_cursor(c);
    if (ch == 0x03) {
        if (c.mark_present) {
            copy_mark(c);
        }
    } else if (ch == 0x08) {
        if (c.input_cursor > 0) {
            // Inside the line the tail moves left over the deleted character: "abcd" with the
            // cursor at 2 becomes "acd" with the cursor at 1. At the end there is no tail, and
            // blanking one cell is enough.
            if (c.input_cursor < c.input_len) {
                char *at = c.input.data() + c.input_cursor;
                std::memmove(at - 1, at, static_cast<std::size_t>(c.input_len - c.input_cursor));
                --c.input_len;
                redraw_input(c);
                cursor_left(c);
            } else {
                put_char(c, 8);
                --c.input_len;
            }
            --c.input_cursor;
        }
    } else if (ch == 0x0C) {
        if (c.log != nullptr) {
            std::fclose(c.log);
            c.log = nullptr;
        } else {
            console_choose_log_file(&c.handle, c.window);
        }
    } else if (ch == 0x0D) {
        // Ends the wait in console_read_line, which takes the text from the buffer afterwards, so
        // the buffer must stay untouched here.
        c.line_complete = true;
        c.input[static_cast<std::size_t>(c.input_len)] = '\0';
        put_char(c, 13);
        c.input_active = false;
    } else if (ch == 0x1B) {
        c.escape = true;
    } else if (ch >= 0x20 && ch <= 0x7F) {
        if (c.insert_mode) {
            // Opens a gap, redraws, then fills it. Inserting "b" at 1 in "ac" gives "acc" first;
            // put_char then overwrites the middle cell with "b" and moves the cursor on. The full
            // line is redrawn first so that any scrolling is done before that character is placed.
            if (c.input_len <= CONSOLE_INPUT_MAX - 1) {
                char *at = c.input.data() + c.input_cursor;
                std::memmove(at + 1, at, static_cast<std::size_t>(c.input_len - c.input_cursor));
                ++c.input_len;
                redraw_input(c);
                c.input[static_cast<std::size_t>(c.input_cursor)] = static_cast<char>(ch);
                ++c.input_cursor;
                put_char(c, static_cast<unsigned char>(ch));
            }
        } else if (c.input_len < CONSOLE_INPUT_MAX) {
            c.input[static_cast<std::size_t>(c.input_cursor)] = static_cast<char>(ch);
            ++c.input_cursor;
            put_char(c, static_cast<unsigned char>(ch));
            // Overtyping inside the line keeps its length; it grows only when the cursor passes
            // the end.
            if (c.input_len < c.input_cursor) {
                ++c.input_len;
            }
        }
    }
    show_cursor(c);
}

void log_dialog_proc(hostui_dialog &dialog, hostui_dialog_event event, int control, void *user)
{
    auto *name = static_cast<std::string *>(user);
    if (event == hostui_dialog_event::init) {
        dialog.set_check(CONSOLE_LOG_APPEND, cache().append_log);
        return;
    }
    // Runs on each event after the first, so the append choice is remembered even when the dialog
    // is cancelled.
    cache().append_log = dialog.check(CONSOLE_LOG_APPEND);
    if (control == HOSTUI_IDOK) {
        *name = dialog.text(CONSOLE_LOG_NAME);
        dialog.end(HOSTUI_IDOK);
    } else if (control == HOSTUI_IDCANCEL) {
        dialog.end(HOSTUI_IDCANCEL);
    }
}

// The dot must come after the last slash of either kind, so a folder such as "logs.dbg/out" does
// not count. Case does not matter.
bool has_dbg_extension(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           strcasecmp(name.c_str() + dot + 1, "dbg") == 0;
}

constexpr std::uint32_t WINDOW_COLOUR = 0xFFFFFF;
constexpr std::uint32_t TEXT_COLOUR = 0x000000;
constexpr std::uint32_t MARK_COLOUR = 0x6A240A;  // the inverted look of a marked cell

// Draws the grid as it stands: the cells, the mark inverted, and the cursor while it blinks on.
void draw_console(int window, const hostui_draw_ops &ops)
{
    console_window *c = by_window(window);
    if (c == nullptr) {
        return;
    }
    const int cols = c->handle.columns;
    const int rows = c->handle.rows;
    ops.fill(ops.context, 0, 0, cols * c->cell_w, rows * c->cell_h, WINDOW_COLOUR);
    char one[2] = {0, 0};
    // Both loops also stop at the grid's own size, so the handle's size alone never leads to a
    // read outside the text.
    for (int y = 0; y < rows && static_cast<unsigned>(y) < c->y_max; ++y) {
        for (int x = 0; x < cols && static_cast<unsigned>(x) < c->x_max; ++x) {
            const int l = x * c->cell_w;
            const int t = y * c->cell_h;
            const bool marked = console_cell_marked(&c->handle, x, y);
            if (marked) {
                ops.fill(ops.context, l, t, l + c->cell_w, t + c->cell_h, MARK_COLOUR);
            }
            one[0] = c->cell(x, y);
            if (one[0] != ' ') {
                ops.text(ops.context, l, t, l + c->cell_w, t + c->cell_h, one, marked ? WINDOW_COLOUR : TEXT_COLOUR);
            }
        }
    }
    if (c->cursor_drawn && c->hide_count == 0) {
        const int l = c->cx * c->cell_w;
        const int b = (c->cy + 1) * c->cell_h;
        // The cursor is a bar at the bottom of its cell, half the cell high when inserting and a
        // quarter when overtyping: 8 or 4 pixels in a cell of 16.
        const int h = c->cell_h >> (c->insert_mode ? 1 : 2);
        ops.fill(ops.context, l, b - h, l + c->cell_w, b, TEXT_COLOUR);
    }
}

} // namespace

// Empties the list, which ends the life of existing consoles and their handles, so it belongs
// before the first open.
int console_register_class()
{
    cache().list.clear();
    hostui_register_class("ZELK:Console", console_window_proc);
    cache().registered = true;
    return 0;
}

// The title identifies a console: a known one gets a new window on its old contents, an unknown
// one is created. The size comes from the handle's columns and rows, not from width and height.
// Null means the window could not be created; the console itself stays in the list.
console_handle *console_open_window(const char *title, int mdi_client, int style, int x, int y, int width, int height)
{
    (void)style;
    (void)width;
    (void)height;
    const std::string name = title != nullptr ? title : "";
    console_window *c = nullptr;
    for (auto &entry : cache().list) {
        if (entry->title == name) {
            c = entry.get();
            break;
        }
    }
    if (c == nullptr) {
        auto fresh = std::make_unique<console_window>();
        fresh->title = name;
        fresh->handle.window = fresh.get();
        c = fresh.get();
        cache().list.insert(cache().list.begin(), std::move(fresh));
    }
    if (c->text.empty()) {
        c->text.assign(static_cast<std::size_t>(c->x_max) * c->y_max, ' ');
    }
    c->mdi = mdi_client != 0;
    c->mdi_client = mdi_client;
    c->marking = false;
    c->mark_present = false;
    c->hide_count = 1;
    c->cursor_drawn = false;
    if (c->window != 0) {
        hostui_destroy_window(c->window);
        c->window = 0;
    }
    // y counts only when x is given; otherwise the last known position is used for both.
    if (x != HOSTUI_DEFAULT_POS) {
        c->left = x;
        c->top = y;
    }
    c->window = hostui_create_window("ZELK:Console", name.c_str(), c->left, c->top,
                                     c->handle.columns * c->cell_w, c->handle.rows * c->cell_h);
    if (c->window == 0) {
        return nullptr;
    }
    // Reads the position back, because with the default position only the host knows where the
    // window went.
    hostui_placement p;
    if (hostui_get_placement(c->window, &p) == 0) {
        c->left = p.x;
        c->top = p.y;
    }
    // On the display the console is a panel inside the main window, drawn from its grid.
    hostui_set_panel(c->window, true);
    hostui_set_overlay(c->window, draw_console, 0);
    hostui_show_window(c->window, HOSTUI_SHOW_NORMAL);
    c->handle.can_stay_open = 1;
    return &c->handle;
}

console_handle *console_open_child(const char *title, int *out_window, int mdi_client, int style, int x, int y,
                                   int width, int height)
{
    console_handle *h = console_open_window(title, mdi_client, style, x, y, width, height);
    if (h != nullptr && out_window != nullptr) {
        *out_window = h->window->window;
    }
    return h;
}

int console_close_window(console_handle *handle)
{
    if (handle == nullptr || handle->window == nullptr) {
        return 0;
    }
    console_window &c = *handle->window;
    const int w = c.window;
    // Cleared before the window is destroyed, so a destroy message sent meanwhile finds no console
    // by that number.
    c.window = 0;
    if (w != 0) {
        hostui_destroy_window(w);
    }
    return 0;
}

// Besides the windows, this closes the log files and frees the consoles, so handles from earlier
// opens must not be used afterwards.
int console_destroy_all()
{
    for (auto &c : cache().list) {
        console_close_window(&c->handle);
        if (c->log != nullptr) {
            std::fclose(c->log);
            c->log = nullptr;
        }
    }
    cache().list.clear();
    undraw_mark();
    cache().registered = false;
    return 0;
}

int console_write_formatted(console_handle *handle, const char *format, ...)
{
    if (handle == nullptr || handle->window == nullptr) {
        return -1;
    }
    console_window &c = *handle->window;
    c.escape = false;
    va_list ap;
    va_start(ap, format);
    va_list again;
    // Formatting runs twice, first to measure and then to write. The first pass uses up its
    // argument list, so the second needs a copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0u, '\0');
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    if (c.log != nullptr) {
        std::fputs(text.c_str(), c.log);
    }
    emit(c, text.c_str());
    return c.escape ? -1 : 0;
}

// Prints the prompt, then processes messages until the window procedure sets line_complete through
// Enter, closing or CONSOLE_USER_END_READ. The console must stay in the list throughout, as this
// function keeps a reference to it.
std::string console_read_line(console_handle *handle, const char *prompt)
{
    if (handle == nullptr || handle->window == nullptr) {
        return {};
    }
    console_window &c = *handle->window;
    // The prompt is passed as an argument, so a percent sign in it is printed and not taken as a
    // format.
    console_write_formatted(handle, "%s", prompt != nullptr ? prompt : "");
    c.input_active = true;
    c.insert_mode = 1;
    c.line_complete = false;
    // Taken after the prompt is printed, since printing moves the cursor and may scroll.
    c.input_x = c.cx;
    c.input_y = c.cy;
    c.history_browse = 0;
    c.input_len = 0;
    c.input_cursor = 0;
    c.read_taken = false;
    show_cursor(c);
    if (!c.carried.empty()) {
        const std::string carried = std::move(c.carried);
        c.carried.clear();
        set_input_text(c, carried.c_str());
    }
    while (!c.line_complete) {
        uiwin_pump_one_message();
    }
    hide_cursor(c);
    // A read the window took for itself returns an empty line and goes into neither log nor
    // history.
    if (c.read_taken) {
        c.input_active = false;
        return {};
    }
    std::string line(c.input.data(), static_cast<std::size_t>(c.input_len));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    if (c.log != nullptr) {
        std::fprintf(c.log, "%s\n", line.c_str());
    }
    // Empty lines are not kept, so going up through the history always brings back text; repeated
    // lines are stored again.
    if (!line.empty()) {
        c.history[static_cast<std::size_t>(c.history_next)] = line;
        c.history_next = (c.history_next + 1) % CONSOLE_HISTORY;
    }
    c.input_active = false;
    return line;
}

// Asks for a file name and makes that file the console's log. Cancel or an empty name returns null
// and leaves a running log open.
std::FILE *console_choose_log_file(console_handle *handle, int owner)
{
    if (handle == nullptr || handle->window == nullptr) {
        return nullptr;
    }
    static std::string filter_label;
    filter_label = std::string(uiwin_text(261, "ZELK console logging files (*.dbg)")) + " / *.dbg";
    const hostui_control controls[] = {
        {0, hostui_control_kind::text, filter_label.c_str()},
        {CONSOLE_LOG_NAME, hostui_control_kind::edit, ""},
        {CONSOLE_LOG_APPEND, hostui_control_kind::check, "&Append log to existing file"},
        {HOSTUI_IDOK, hostui_control_kind::default_button, "OK"},
        {HOSTUI_IDCANCEL, hostui_control_kind::button, "Cancel"},
    };
    const std::string title = uiwin_text(253, "Logging console output image");
    const hostui_dialog_template tmpl{CONSOLE_LOG_DIALOG, title.c_str(), controls};
    std::string name;
    if (hostui_run_dialog(owner, tmpl, log_dialog_proc, &name) != HOSTUI_IDOK || name.empty()) {
        return nullptr;
    }
    if (name.size() > 260) {
        name.resize(260);
    }
    // Done after the cut to 260 characters, so the extension is never cut off; the name can then
    // reach 264.
    if (!has_dbg_extension(name)) {
        name += ".dbg";
    }
    console_window &c = *handle->window;
    // The old log is closed before the new one is opened, so if opening fails the console is left
    // without a log.
    if (c.log != nullptr) {
        std::fclose(c.log);
    }
    c.log = std::fopen(name.c_str(), cache().append_log ? "a+" : "w");
    if (c.log == nullptr) {
        uiwin_error_box(uiwin_text(269, "Cannot write log file `%s'."), name.c_str());
    }
    return c.log;
}

std::intptr_t console_window_proc(int window, const hostui_message &m)
{
    console_window *c = by_window(window);
    if (c == nullptr) {
        return hostui_default_proc(window, m);
    }
    switch (m.kind) {
    case hostui_msg::key_down:
        key_down(*c, m.key.usage);
        return 0;
    case hostui_msg::char_input:
        char_typed(*c, static_cast<unsigned>(m.wparam & 0xFF));
        return 0;
    case hostui_msg::mouse_down:
        // A press during a drag is ignored, so the anchor cannot change until the button is
        // released.
        if (!c->marking) {
            undraw_mark();
            c->marking = true;
            c->mark_mode = m.wparam == 0 ? 0 : 1;
            c->mark_present = true;
            const int px = static_cast<std::int16_t>(m.lparam & 0xFFFF);
            const int py = static_cast<std::int16_t>((m.lparam >> 16) & 0xFFFF);
            c->anchor_x = px < 0 ? 0 : px / c->cell_w;
            c->anchor_y = py < 0 ? 0 : py / c->cell_h;
            c->mark_x0 = c->anchor_x;
            c->mark_x1 = c->anchor_x + 1;
            c->mark_y0 = c->anchor_y;
            c->mark_y1 = c->anchor_y + 1;
            // With the mouse captured, moves and the release still arrive when the pointer leaves
            // the window; otherwise marking could stay on.
            hostui_mouse_capture(window, true);
            draw_mark(*c);
            invalidate(*c);
        }
        return 0;
    case hostui_msg::mouse_move:
        if (c->marking) {
            mark_to(*c, m.lparam);
        }
        return 0;
    case hostui_msg::mouse_up:
        if (c->marking) {
            mark_to(*c, m.lparam);
            // From here on the mark is finished, and the next output may remove it.
            c->marking = false;
            hostui_mouse_capture(window, false);
        }
        return 0;
    case hostui_msg::user:
        // Acts only while a line is being read. The text must be saved before the line is emptied;
        // console_read_line puts it back at its next call.
        if (m.wparam == CONSOLE_USER_END_READ && c->input_active && !c->line_complete) {
            // The half-typed line leaves the screen (the window's command is echoed in its place)
            // and comes back at the next prompt; it is not a command of its own.
            c->carried.assign(c->input.data(), static_cast<std::size_t>(c->input_len));
            set_input_text(*c, "");
            c->read_taken = true;
            c->line_complete = true;
        }
        return 0;
    case hostui_msg::timer:
        // The count is tested again so that a tick arriving after the cursor was hidden does not
        // draw it.
        if (m.wparam == 1 && c->hide_count == 0) {
            c->cursor_drawn = !c->cursor_drawn;
            invalidate(*c);
        }
        return 0;
    case hostui_msg::size:
        resized(*c);
        return 0;
    case hostui_msg::paint:
        return 0;
    case hostui_msg::close:
        if (c->mdi_client != 0) {
            hostui_send(c->mdi_client, hostui_msg::user, CONSOLE_USER_CLOSED, 0);
        }
        // Releases a read that is still waiting; as the line is emptied next, that read returns an
        // empty string.
        c->line_complete = true;
        set_input_text(*c, "");
        c->window = 0;
        hostui_destroy_window(window);
        return 0;
    case hostui_msg::destroy:
        c->window = 0;
        return 0;
    default:
        break;
    }
    return hostui_default_proc(window, m);
}

// Copies the state at the time of the call; later changes do not show in it. The mark's end stays
// exclusive, and a null handle gives a default view.
console_view console_get_view(const console_handle *handle)
{
    console_view v;
    if (handle == nullptr || handle->window == nullptr) {
        return v;
    }
    const console_window &c = *handle->window;
    v.x_max = c.x_max;
    v.y_max = c.y_max;
    v.cursor_x = c.cx;
    v.cursor_y = c.cy;
    v.hide_count = c.hide_count;
    v.cursor_drawn = c.cursor_drawn;
    v.insert_mode = c.insert_mode;
    v.mark_present = c.mark_present;
    v.mark_mode = c.mark_mode;
    v.mark_start_x = c.mark_x0;
    v.mark_start_y = c.mark_y0;
    v.mark_end_x = c.mark_x1;
    v.mark_end_y = c.mark_y1;
    v.window = c.window;
    v.log_open = c.log != nullptr;
    return v;
}

// Gives the full grid width, x_max characters, so the result includes padding blanks and cells
// right of the visible part.
std::string console_row(const console_handle *handle, int y)
{
    if (handle == nullptr || handle->window == nullptr || y < 0 ||
        static_cast<unsigned>(y) >= handle->window->y_max) {
        return {};
    }
    const console_window &c = *handle->window;
    return std::string(&c.text[static_cast<std::size_t>(y) * c.x_max], c.x_max);
}

std::string console_input_text(const console_handle *handle)
{
    if (handle == nullptr || handle->window == nullptr) {
        return {};
    }
    const console_window &c = *handle->window;
    return std::string(c.input.data(), static_cast<std::size_t>(c.input_len));
}

// Works the rectangles out from the current mark on each call, so drawing needs no stored copy to
// be kept in step.
bool console_cell_marked(const console_handle *handle, int x, int y)
{
    if (handle == nullptr || handle->window == nullptr) {
        return false;
    }
    for (const mark_rect &r : mark_rects(*handle->window)) {
        if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
            return true;
        }
    }
    return false;
}

} // namespace ktr
