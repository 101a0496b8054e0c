// Tests of the text console on the scripted back end: output wrapping and scrolling, a typed session
// with the line editor and the 20-line history, marking and copying, resizing, and the log file.
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "tests/support/test_support.h"
#include "win/console.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace ktr {
namespace {

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>();
        script = backend.get();
        hostui_set_backend(std::move(backend));
        ASSERT_EQ(console_register_class(), 0);
        con = console_open_window("Monitor", 0, 0, 0, 0, 0, 0);
        ASSERT_NE(con, nullptr);
        window = console_get_view(con).window;
    }
    void TearDown() override
    {
        console_destroy_all();
        hostui_reset();
    }
    void type(const std::string &text)
    {
        for (char ch : text) {
            hostui_post_simple(window, hostui_msg::char_input, static_cast<unsigned char>(ch));
        }
    }
    void key(int vk) { hostui_post(hostui_key_message(window, hostui_key_of_usage(vk, true))); }
    // Runs the queued messages through a line read; the script must end with Enter.
    std::string read(const char *prompt = "") { return console_read_line(con, prompt); }
    std::string row(int y) { return console_row(con, y).substr(0, static_cast<std::size_t>(con->columns)); }
    static std::string trimmed(std::string s)
    {
        while (!s.empty() && s.back() == ' ') {
            s.pop_back();
        }
        return s;
    }
    // Serves the queued messages without a line read.
    void drain()
    {
        hostui_message m;
        while (hostui_peek(&m, true)) {
            hostui_dispatch(m);
        }
    }
    void drag(int button, int x0, int y0, int x1, int y1)
    {
        auto at = [](int cx, int cy) { return console_mouse_lparam(cx * CONSOLE_CELL_WIDTH + 1, cy * CONSOLE_CELL_HEIGHT + 1); };
        hostui_post_simple(window, hostui_msg::mouse_down, static_cast<std::uintptr_t>(button), at(x0, y0));
        hostui_post_simple(window, hostui_msg::mouse_move, 0, at(x1, y1));
        hostui_post_simple(window, hostui_msg::mouse_up, static_cast<std::uintptr_t>(button), at(x1, y1));
    }

    hostui_script_backend *script = nullptr;
    console_handle *con = nullptr;
    int window = 0;
};

TEST_F(Console, OutputWrapsAtTheLastColumnAndScrollsBeforeTheLastRow)
{
    EXPECT_EQ(con->columns, 80);
    EXPECT_EQ(con->rows, 25);
    EXPECT_EQ(con->can_stay_open, 1);
    const std::string line(80, 'a');
    ASSERT_EQ(console_write_formatted(con, "%s", line.c_str()), 0);
    EXPECT_EQ(console_get_view(con).cursor_x, 0);
    EXPECT_EQ(console_get_view(con).cursor_y, 1);
    console_write_formatted(con, "b\n");
    EXPECT_EQ(trimmed(row(1)), "b");

    console_write_formatted(con, "\f\x01");  // other control bytes are ignored
    EXPECT_EQ(console_get_view(con).cursor_x, 0);
    for (int i = 2; i < 24; ++i) {
        console_write_formatted(con, "L%d\n", i);
    }
    // The 24th line feed scrolled once: the bottom row is never written.
    EXPECT_EQ(trimmed(row(0)), "b");
    EXPECT_EQ(trimmed(row(22)), "L23");
    EXPECT_EQ(trimmed(row(23)), "");
    EXPECT_EQ(trimmed(row(24)), "");
    EXPECT_EQ(console_get_view(con).cursor_y, 23);
    // High bytes are drawn like any printable byte.
    console_write_formatted(con, "x\xC4y");
    EXPECT_EQ(row(23).substr(0, 3), "x\xC4y");
}

TEST_F(Console, TypedSessionWithHistory)
{
    // Up with an empty history changes nothing.
    key(CONSOLE_VK_UP);
    type("one\r");
    EXPECT_EQ(read("> "), "one");
    EXPECT_EQ(trimmed(row(0)), "> one");
    type("\r");
    EXPECT_EQ(read(), "") << "empty lines are returned";
    type("two\r");
    EXPECT_EQ(read(), "two");
    type("three\r");
    EXPECT_EQ(read(), "three");

    // Up three times gives the oldest; a fourth changes nothing; empty lines were not stored.
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_UP);
    type("\r");
    EXPECT_EQ(read(), "one");
    // Down from browse 1 clears the input.
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_DOWN);
    type("x\r");
    EXPECT_EQ(read(), "x");
    // Lines taken from the history are stored again: one, two, three, one, x. Down from further
    // back steps forward again.
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_UP);
    key(CONSOLE_VK_DOWN);
    type("\r");
    EXPECT_EQ(read(), "one");

    // Twenty slots: the 21st line pushes out the oldest.
    for (int i = 0; i < 20; ++i) {
        type("h" + std::to_string(i) + "\r");
        read();
    }
    for (int i = 0; i < 21; ++i) {
        key(CONSOLE_VK_UP);
    }
    type("\r");
    EXPECT_EQ(read(), "h0");
}

TEST_F(Console, LineEditorInsertOverwriteAndLimit)
{
    type("abd");
    key(CONSOLE_VK_LEFT);
    type("c");  // insert before the d
    key(CONSOLE_VK_HOME);
    key(CONSOLE_VK_DELETE);
    key(CONSOLE_VK_END);
    type("\x08" "e");
    key(CONSOLE_VK_HOME);
    key(CONSOLE_VK_INSERT);
    type("Z");
    key(CONSOLE_VK_RIGHT);
    type("\x08");  // inside the text: removes the character before the cursor
    type("\r");
    EXPECT_EQ(read("$ "), "Ze");
    EXPECT_EQ(trimmed(row(0)), "$ Ze");

    // 256 characters fit (with room for the terminator); the 257th is ignored in both modes.
    const std::string full(256, 'q');
    type(full + "r\r");
    EXPECT_EQ(read(), full);
    type(full);
    key(CONSOLE_VK_INSERT);
    key(CONSOLE_VK_END);
    type("s\r");
    EXPECT_EQ(read(), full);
}

TEST_F(Console, MarkingAndCopy)
{
    for (int y = 0; y < 8; ++y) {
        console_write_formatted(con, "row%d %s\n", y, std::string(72, static_cast<char>('A' + y)).c_str());
    }
    drag(1, 10, 2, 3, 5);
    type("\x03");
    drain();
    console_view v = console_get_view(con);
    EXPECT_EQ(v.mark_mode, 1);
    EXPECT_EQ((std::vector<int>{v.mark_start_x, v.mark_start_y, v.mark_end_x, v.mark_end_y}),
              (std::vector<int>{3, 2, 11, 6}));
    EXPECT_TRUE(console_cell_marked(con, 3, 5));
    EXPECT_FALSE(console_cell_marked(con, 11, 5));
    EXPECT_EQ(hostui_clipboard(), "2 CCCCCC\r\n3 DDDDDD\r\n4 EEEEEE\r\n5 FFFFFF\r\n");

    // A stream mark from (70,3) to (5,4): the rest of row 3, CR LF, columns 0-5 of row 4.
    drag(0, 70, 3, 5, 4);
    type("\x03");
    drain();
    EXPECT_EQ(hostui_clipboard(), std::string(7, 'D') + "\r\nrow4 E");
    EXPECT_TRUE(console_cell_marked(con, 79, 3));
    EXPECT_FALSE(console_cell_marked(con, 69, 3));
    EXPECT_TRUE(console_get_view(con).mark_present);

    // Trailing blanks go, never the line ends; a mark on blank rows copies empty lines.
    drag(1, 0, 20, 3, 21);
    type("\x03");
    drain();
    EXPECT_EQ(hostui_clipboard(), "\r\n\r\n");

    // Output removes the mark once the mouse is up.
    console_write_formatted(con, "x");
    EXPECT_FALSE(console_get_view(con).mark_present);
}

TEST_F(Console, ResizeGrowsTheBufferAndKeepsTheCursorInside)
{
    console_write_formatted(con, "%s", std::string(70, 'w').c_str());
    hostui_move_window(window, 0, 0, 81 * CONSOLE_CELL_WIDTH, 25 * CONSOLE_CELL_HEIGHT);
    type("\r");
    read();
    EXPECT_EQ(con->columns, 81);
    EXPECT_EQ(console_get_view(con).x_max, 120u);
    EXPECT_EQ(console_get_view(con).y_max, 45u);

    // Narrow and short: the buffer stays, the cursor stays inside the grid.
    console_write_formatted(con, "%s", std::string(70, 'v').c_str());
    hostui_move_window(window, 0, 0, 40 * CONSOLE_CELL_WIDTH, 3 * CONSOLE_CELL_HEIGHT);
    type("\r");
    read();
    EXPECT_EQ(con->columns, 40);
    EXPECT_EQ(con->rows, 3);
    EXPECT_EQ(console_get_view(con).x_max, 120u);
    const console_view v = console_get_view(con);
    EXPECT_LT(v.cursor_x, con->columns);
    EXPECT_LT(v.cursor_y, con->rows - 1);
    console_write_formatted(con, "after");
    EXPECT_NE(console_row(con, console_get_view(con).cursor_y).find("after"), std::string::npos);
}

TEST_F(Console, LogFileTakesOutputAndTypedLines)
{
    ktr::test::TempDir dir;
    const std::string base = dir.file("session");
    script->answer_dialog([&](hostui_dialog &d, hostui_dialog_proc proc, void *user) {
        d.set_text(CONSOLE_LOG_NAME, base);
        proc(d, hostui_dialog_event::command, HOSTUI_IDOK, user);
        return d.result;
    });
    type("\x0c");  // Ctrl+L opens the log
    type("typed\r");
    read("> ");
    EXPECT_TRUE(console_get_view(con).log_open);
    console_write_formatted(con, "printed %d\n", 7);
    type("\x0c\r");  // and closes it
    read();
    EXPECT_FALSE(console_get_view(con).log_open);
    std::ifstream in(base + ".dbg");
    ASSERT_TRUE(in.good()) << "the name got the extension dbg";
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "typed\nprinted 7\n");

    // A name that cannot be written is reported and leaves the console without a log.
    script->answer_dialog([&](hostui_dialog &d, hostui_dialog_proc proc, void *user) {
        d.set_text(CONSOLE_LOG_NAME, dir.file("missing/x.DBG"));
        proc(d, hostui_dialog_event::command, HOSTUI_IDOK, user);
        return d.result;
    });
    EXPECT_EQ(console_choose_log_file(con, window), nullptr);
    ASSERT_FALSE(script->boxes().empty());
    EXPECT_NE(script->boxes().back().text.find("missing/x.DBG'"), std::string::npos);
    EXPECT_FALSE(console_get_view(con).log_open);
}

TEST_F(Console, AReadTheWindowEndsGivesNoLineAndTheTypedTextWaitsOnTheNextPrompt)
{
    // A menu command ends the read while "half" is typed: it is no command, and it leaves the
    // prompt's line until the next prompt gives it back to finish.
    type("half");
    hostui_post_simple(window, hostui_msg::user, CONSOLE_USER_END_READ);
    EXPECT_EQ(read("> "), "");
    EXPECT_EQ(trimmed(row(0)), ">");
    console_write_formatted(con, "%s", "z\n");  // the window's command, echoed
    type("way\r");
    EXPECT_EQ(read("> "), "halfway");
    EXPECT_EQ(trimmed(row(0)), "> z");
    EXPECT_EQ(trimmed(row(1)), "> halfway");
}

TEST_F(Console, ClosedConsoleKeepsTextAndHistoryForTheSameTitle)
{
    type("remember\r");
    read();
    console_write_formatted(con, "kept text\n");
    // The close box ends a pending read with an empty line.
    hostui_post_simple(window, hostui_msg::close);
    EXPECT_EQ(read(), "");
    EXPECT_EQ(console_get_view(con).window, 0);
    console_write_formatted(con, "while closed\n");

    console_handle *again = console_open_window("Monitor", 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(again, con);
    window = console_get_view(con).window;
    EXPECT_NE(window, 0);
    EXPECT_EQ(trimmed(row(1)), "kept text");
    EXPECT_EQ(trimmed(row(2)), "while closed");
    key(CONSOLE_VK_UP);
    type("\r");
    EXPECT_EQ(read(), "remember");

    console_handle *other = console_open_window("Other", 0, 0, 0, 0, 0, 0);
    EXPECT_NE(other, con);
    EXPECT_EQ(trimmed(console_row(other, 0)), "");
}

} // namespace
} // namespace ktr
