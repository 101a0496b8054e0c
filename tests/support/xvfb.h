// A private X server (Xvfb) for tests that need a real display, and running the programs on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ktr::test {

struct spawned;

// How long a window test waits for anything it expects to see: generous, so that a loaded machine
// (a sanitizer build, a build beside the tests) is slow but not wrong.
inline constexpr std::chrono::milliseconds WAIT_LIMIT{30000};

// Tries the check until it holds or the limit has passed, pausing `step` between tries; its last answer.
bool poll_until(const std::function<bool()> &check, std::chrono::milliseconds limit = WAIT_LIMIT,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));
// The same as a test result: on failure "waited N s for <what>", then what `now` says of the state seen last.
::testing::AssertionResult wait_for(const std::string &what, const std::function<bool()> &check,
                                    const std::function<std::string()> &now = nullptr,
                                    std::chrono::milliseconds limit = WAIT_LIMIT);

// A window's place and size on the display (-1 when unknown).
struct window_geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// A screenshot, one 0xRRGGBB value per pixel row by row (empty when it could not be taken).
struct screen_shot {
    int width = 0;
    int height = 0;
    std::vector<long> pixels;
    long at(int px, int py) const
    {
        return pixels.empty() || px < 0 || py < 0 || px >= width || py >= height
                   ? -1
                   : pixels[static_cast<std::size_t>(py) * width + px];
    }
};

class Xvfb {
public:
    // Starts the server on a free display; available() is false when Xvfb is not installed or fails.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool available() const { return pid_ > 0 && !display_.empty(); }
    // Whether the server process is still there.
    bool running() const;
    // A new server in place of this one (on a display of its own); false when none starts.
    bool restart();
    const std::string &display() const { return display_; }  // e.g. ":5"

    // Ids of the server's windows whose name contains the text (xdotool); empty when none or no xdotool.
    // Only those on the screen when asked (a window replaced by another stays in the list a while).
    std::vector<std::string> find_windows(const std::string &name, bool visible_only = false) const;
    // The same, waiting at most timeout_ms for such a window to appear.
    std::vector<std::string> wait_for_windows(const std::string &name, int timeout_ms) const;
    // Waits at most timeout_ms for a window of the started program; when none appears, *why says
    // whether the program or the server ended meanwhile.
    std::vector<std::string> wait_for_program_window(spawned &p, const std::string &name, int timeout_ms,
                                                     std::string *why) const;
    // Runs xdotool with the arguments on this display; its exit code.
    int xdotool(const std::vector<std::string> &args) const;
    // The same, with what it printed.
    std::string xdotool_output(const std::vector<std::string> &args) const;

    // A window's title ("" when it has none or is gone), and a wait for it to hold the text.
    std::string title_of(const std::string &id) const;
    ::testing::AssertionResult wait_for_title(const std::string &id, const std::string &text,
                                              std::chrono::milliseconds limit = WAIT_LIMIT) const;
    window_geometry geometry_of(const std::string &id) const;
    // Waits until the window's geometry passes the check; `what` names it for the failure.
    ::testing::AssertionResult wait_for_geometry(const std::string &id, const std::string &what,
                                                 const std::function<bool(const window_geometry &)> &check,
                                                 std::chrono::milliseconds limit = WAIT_LIMIT) const;
    // A screenshot of the whole display ("root") or of one window, taken with ImageMagick's import
    // through a file of the folder.
    screen_shot take_screen(const std::filesystem::path &folder, const std::string &window = "root") const;
    // Waits until the pixel of the display at the point passes the check.
    ::testing::AssertionResult wait_for_pixel(const std::filesystem::path &folder, int px, int py,
                                              const std::string &what, const std::function<bool(long)> &check,
                                              std::chrono::milliseconds limit = WAIT_LIMIT) const;

private:
    bool start();
    bool accepts_clients() const;
    void stop();

    pid_t pid_ = -1;
    std::string display_;
};

// A program started in a process group of its own, with DISPLAY set, output to files of the folder.
struct spawned {
    pid_t pid = -1;
    int exit_code = -1;  // once ended: the exit code, or -1 when a signal ended it
    int signal = 0;      // the signal that ended it
};
spawned spawn_on_display(const std::string &program, const std::vector<std::string> &args, const std::string &display,
                         const std::string &folder);
// Waits at most timeout_ms for the program to end; false when it is still running.
bool wait_for_end(spawned &p, int timeout_ms);
// True when a process of the program's group still exists (a helper it left behind).
bool group_alive(const spawned &p);
// Ends what is left of the program's group.
void kill_group(const spawned &p);
// Whether a program is on the PATH.
bool have_program(const std::string &name);

// The programs started on a display write what their interface shows (open menus, lists, dialogs,
// whether a text field has the keyboard and which panel has it) to their error output, a line
// "ui: <state>" each time it changed and was drawn twice: "-" when nothing is open, else the open
// windows innermost last, e.g. "SID settings##dialog > ##Combo_00"; then " [text]" when a text field
// takes the keys and " @<title>###panel<n>" when a panel has them. (Before it, an open dialog's
// places: "ui-at: <key>@x,y,w,h; ..." with a control by its id and a line of its open list by "#"
// and its text.) The state last written in the text (empty when none yet).
std::string ui_state(const std::string &error_output);
// Waits until the state in the file (the program's error output) passes the check.
::testing::AssertionResult wait_for_ui(const std::filesystem::path &error_output, const std::string &what,
                                       const std::function<bool(const std::string &)> &check,
                                       std::chrono::milliseconds limit = WAIT_LIMIT);
// Waits until the file holds the text.
::testing::AssertionResult wait_for_text(const std::filesystem::path &file, const std::string &text,
                                         std::chrono::milliseconds limit = WAIT_LIMIT);
// Waits until the file is there and its size passes the check and stays so between two looks (the
// writer has finished with it).
::testing::AssertionResult wait_for_file(const std::filesystem::path &file, const std::string &what,
                                         const std::function<bool(std::uintmax_t)> &size_ok,
                                         std::chrono::milliseconds limit = WAIT_LIMIT);

} // namespace ktr::test
