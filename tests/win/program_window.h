// The real programs started in a window on a private X display, for tests that work them with keys
// and the mouse through xdotool and look at the screen. Every step waits for what it needs (a window,
// a title, what the interface shows, a pixel, a file) with a generous limit, never for a time.
#pragma once

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ktr::test {

namespace fs = std::filesystem;

inline bool eventually(const std::function<bool()> &done, int timeout_ms)
{
    return poll_until(done, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(100));
}

inline int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

struct geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// A file of the folder whose name starts with the prefix (any case), or an empty path.
inline fs::path file_named(const fs::path &folder, const std::string &prefix)
{
    const auto upper = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
        return s;
    };
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (upper(entry.path().filename().string()).rfind(upper(prefix), 0) == 0) {
            return entry.path();
        }
    }
    return {};
}

// What the interface shows, as the programs' "ui:" lines tell it (see ui_state): a dialog by its
// caption, any list or menu open, a text field with the keyboard, nothing open.
inline bool ui_dialog(const std::string &state, const std::string &caption)
{
    return state.rfind(caption + "##dialog", 0) == 0 && state.find(" > ") == std::string::npos;
}
inline bool ui_list_open(const std::string &state) { return state.find("##Combo_") != std::string::npos; }
inline bool ui_menu_open(const std::string &state) { return state.find("##Menu_") != std::string::npos; }
inline bool ui_typing(const std::string &state) { return state.find("[text]") != std::string::npos; }
inline bool ui_nothing_open(const std::string &state) { return state == "-"; }
// A panel inside the window (the monitor's console, its views) has the keyboard.
inline bool ui_panel_focused(const std::string &state, const std::string &title)
{
    return state.find(" @" + title + "###panel") != std::string::npos;
}

// A program of the build in its own folder (a copy of it and of its data folder, a settings file
// beside it) started on a private display.
class WindowProgram : public ::testing::Test {
protected:
    // Why the program cannot run here (empty when it can): the ROMs, the program and its data, the
    // tools, the X server. Fills the folder when it can.
    std::string prepare(const std::string &program, const std::string &data_folder, const std::string &settings,
                        const std::vector<std::string> &tools = {"xdotool"})
    {
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            return "no C64 ROMs in the shared folder";
        }
        const fs::path bin = test::bin_program(program);
        if (!fs::exists(bin) || !fs::exists(bin.parent_path() / data_folder / "host_sym_us.zkm")) {
            return "the " + program + " program or its keymaps are not built";
        }
        for (const std::string &tool : tools) {
            if (!test::have_program(tool)) {
                return tool + " is not installed";
            }
        }
        if (!x.available()) {
            return "Xvfb is not installed or does not start";
        }
        roms = kernal->parent_path().parent_path().string();
        program_path = dir.path() / program;
        fs::copy_file(bin, program_path);
        fs::copy(bin.parent_path() / data_folder, dir.path() / data_folder);
        // The settings file beside the program keeps every file of the run in this folder.
        std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[" << data_folder << "]\r\n" << settings;
        return {};
    }
    // The ROM folders as -directory takes them.
    std::string rom_path() const { return "$$;" + roms + "/C64;" + roms + "/DRIVES"; }
    // Starts the program, waits for its window (a sanitizer build on a busy machine takes a while to
    // put it up), gives it the keyboard and waits until it runs: frame synchronisation has shown its
    // speed in the title.
    void start(const std::vector<std::string> &args, const std::string &title = "ZELK")
    {
        std::vector<std::string> windows;
        std::string why;
        // A busy server can refuse a client for a moment; the program then says so and ends: it is
        // started again, on a new server when the old one keeps refusing.
        for (int attempt = 0; attempt < 4 && windows.empty(); ++attempt) {
            if (attempt == 2) {
                ASSERT_TRUE(x.restart()) << "Xvfb does not start again";
            }
            p = test::spawn_on_display(program_path.string(), args, x.display(), dir.path().string());
            ASSERT_GT(p.pid, 0);
            windows = x.wait_for_program_window(p, title, 90000, &why);
            if (!windows.empty() || errors().find("no display is reachable") == std::string::npos) {
                break;
            }
            test::kill_group(p);
            test::wait_for_end(p, 10000);
        }
        if (windows.empty()) {
            test::kill_group(p);
            ended = true;
            FAIL() << why << "\n" << errors();
        }
        // The window first shown can be replaced by another as the renderer starts: the one to work
        // with is the one on the screen whose title shows the speed.
        std::vector<std::string> running;
        ASSERT_TRUE(test::wait_for(
            "a window titled \"" + title + "\" that shows the speed (\"fps\")",
            [&] { return !(running = x.find_windows(title + ".*fps", true)).empty(); },
            [&] { return errors(); }));
        id = running.back();
        x.xdotool({"windowfocus", id});
    }
    // A program the test did not end is ended as a person would, with SIGTERM, and must end so.
    void TearDown() override
    {
        if (p.pid > 0 && !ended) {
            kill(p.pid, SIGTERM);
            const bool gone = test::wait_for_end(p, 10000);
            EXPECT_TRUE(gone);
            EXPECT_EQ(p.exit_code, 128 + SIGTERM) << errors();
        }
        if (p.pid > 0) {
            test::kill_group(p);
        }
    }
    std::string errors() const { return test::read_text_file(dir.path() / "stderr"); }

    // Keys and the mouse as a person gives them (xdotool's keys go to the window with the focus).
    void press(const std::string &keys) const { x.xdotool({"key", keys}); }
    // Types the text 60 ms a key, then Return unless told not to.
    void type(const std::string &text, bool end_line = true) const
    {
        x.xdotool({"type", "--delay", "60", text});
        if (end_line) {
            press("Return");
        }
    }
    void click(int px, int py) const
    {
        x.xdotool({"mousemove", "--window", id, std::to_string(px), std::to_string(py), "click", "1"});
    }
    void click(const int (&at)[2]) const { click(at[0], at[1]); }

    // Waits for the interface to show what the check wants; `what` names it for the failure.
    ::testing::AssertionResult wait_ui(const std::string &what, const std::function<bool(const std::string &)> &check)
    {
        return test::wait_for_ui(dir.path() / "stderr", what, check);
    }
    ::testing::AssertionResult wait_dialog(const std::string &caption)
    {
        return wait_ui("the dialog \"" + caption + "\"", [&](const std::string &s) { return ui_dialog(s, caption); });
    }
    // Clicks at the point, then waits for what the click opens or closes.
    ::testing::AssertionResult click_then(const int (&at)[2], const std::string &what,
                                          const std::function<bool(const std::string &)> &check)
    {
        click(at);
        return wait_ui(what + " after the click at " + std::to_string(at[0]) + "," + std::to_string(at[1]), check);
    }
    // Where the interface drew a dialog's control (by its id), a line of its open list ("#" and its text),
    // a menu title ("menu:" and its text) or a menu item ("item:" and its id), as its last "ui-at:" line
    // tells: a point inside it, away from a label beside it; {-1, -1} when not told.
    std::array<int, 2> place_of(const std::string &key) const
    {
        const std::string log = errors();
        const std::size_t line = log.rfind("\nui-at: ");
        if (line == std::string::npos) {
            return {-1, -1};
        }
        const std::string places = "; " + log.substr(line + 8, log.find('\n', line + 1) - line - 8);
        const std::size_t at = places.find("; " + key + "@");
        int px = 0, py = 0, w = 0, h = 0;
        if (at == std::string::npos ||
            std::sscanf(places.c_str() + at + 3 + key.size(), "%d,%d,%d,%d", &px, &py, &w, &h) != 4 || h <= 0) {
            return {-1, -1};
        }
        return {px + std::min(w / 2, 2 * h), py + h / 2};
    }
    // Clicks inside the control, list line or menu entry (see place_of), then waits for what the click
    // opens or closes.
    ::testing::AssertionResult click_on_then(const std::string &key, const std::string &what,
                                             const std::function<bool(const std::string &)> &check)
    {
        std::array<int, 2> at{-1, -1};
        ::testing::AssertionResult told = test::wait_for(
            "the place of \"" + key + "\" in the interface", [&] { return (at = place_of(key))[0] >= 0; },
            [&] { return "the interface shows \"" + ui_state(errors()) + "\""; });
        if (!told) {
            return told;
        }
        click(at[0], at[1]);
        return wait_ui(what + " after the click on \"" + key + "\" at " + std::to_string(at[0]) + "," +
                           std::to_string(at[1]),
                       check);
    }
    // Waits for the program's log (its error output) to hold the text.
    ::testing::AssertionResult wait_log(const std::string &text)
    {
        return test::wait_for_text(dir.path() / "stderr", text);
    }
    // Waits until the machine's BASIC takes typed text: text given with -keybuf (ready_probe()) has
    // saved a program named READY to the file-system drive in the folder.
    std::vector<std::string> ready_probe(int unit) const
    {
        return {"-keybuf", "SAVE\"READY\"," + std::to_string(unit) + "\\0d"};
    }
    ::testing::AssertionResult wait_basic_ready(const fs::path &drive_folder)
    {
        return test::wait_for("BASIC to take typed text (its SAVE\"READY\")",
                              [&] { return !file_named(drive_folder, "READY").empty(); },
                              [&] { return errors(); });
    }
    // Alt+W turns warp off; the title then shows the speed without it.
    ::testing::AssertionResult leave_warp()
    {
        const auto warp_off = [&] {
            const std::string t = x.title_of(id);
            return t.find("fps") != std::string::npos && t.find("warp") == std::string::npos;
        };
        press("alt+w");
        return test::wait_for("warp to end (the title without \"warp\")", warp_off,
                              [&] { return "the title is \"" + x.title_of(id) + "\""; });
    }
    // Alt+X: the program saves its settings (when told to) and ends with 0.
    void quit()
    {
        x.xdotool({"windowfocus", id});
        press("alt+x");
        ended = test::wait_for_end(p, 30000);
        EXPECT_TRUE(ended) << "Alt+X did not end the program\n" << errors();
        EXPECT_EQ(p.exit_code, 0) << errors();
    }

    test::Xvfb x;
    test::TempDir dir;
    test::spawned p;
    std::string id;
    std::string roms;
    fs::path program_path;
    bool ended = false;  // the test ended the program itself
};

// ktr up and running in its window with factory settings, for tests that work it as it starts.
class ProgramWindow : public WindowProgram {
protected:
    void SetUp() override
    {
        const std::string why = prepare("ktr", "C64", "", {"xdotool", "import"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        start({"-sounddev", "dummy", "-directory", rom_path()}, "ZELKplus");
    }
    bool title_has(const std::string &text) const { return x.title_of(id).find(text) != std::string::npos; }
    void key(const std::string &keys) const { x.xdotool({"key", "--window", id, keys}); }
    geometry window_geometry() const
    {
        const test::window_geometry g = x.geometry_of(id);
        return {g.x, g.y, g.width, g.height};
    }
    // The whole screen, one 0xRRGGBB value per pixel row by row (empty when it could not be taken).
    using screen_shot = test::screen_shot;
    screen_shot take_screen() const { return x.take_screen(dir.path()); }
    // The colour of the screen at a point, 0xRRGGBB (-1 when it could not be taken).
    long pixel_at(int px, int py) const { return take_screen().at(px, py); }
    // How many pixels of the screen have exactly this colour, 0xRRGGBB (-1 when it could not be taken).
    long pixels_of_colour(long colour) const
    {
        const screen_shot s = take_screen();
        return s.pixels.empty() ? -1 : static_cast<long>(std::count(s.pixels.begin(), s.pixels.end(), colour));
    }
    static bool bluish(long colour) { return colour >= 0 && (colour & 0xFF) > ((colour >> 16) & 0xFF) + 0x30; }
};

} // namespace ktr::test
