// The monitor in the real program on a private X display: Alt+M stops the machine and opens the
// monitor's frame, console, disassembly and register views inside the window; typed commands run,
// and "x" lets the machine go on.
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace ktr {
namespace {

using test::ProgramWindow;
using test::geometry;
namespace fs = std::filesystem;

// The disassembly view's current line: white on pure blue; values the register view shows as
// changed: pure red. Neither is a colour of the machine's palette.
constexpr long CURRENT_LINE = 0x0000FF;
constexpr long CHANGED_VALUE = 0xFF0000;

// The panels read keys once a frame: Return is held until what it does shows, so that a frame saw it.
::testing::AssertionResult hold_return_until(const test::Xvfb &x, const std::string &what,
                                             const std::function<bool()> &done)
{
    x.xdotool({"keydown", "Return"});
    ::testing::AssertionResult r = test::wait_for(what, done);
    x.xdotool({"keyup", "Return"});
    return r;
}

TEST_F(ProgramWindow, AltMOpensTheMonitorWithItsViewsWhichTakesTypedCommandsUntilX)
{
    // BASIC's blue screen is up: the Kernal has set the screen up, and BASIC's banner follows within
    // a frame, well before Alt+M can stop the machine.
    const geometry g = window_geometry();
    ASSERT_TRUE(x.wait_for_pixel(dir.path(), g.x + g.width / 2, g.y + g.height / 2, "BASIC's blue screen", bluish));
    ASSERT_EQ(pixels_of_colour(CURRENT_LINE), 0);
    key("alt+m");
    ASSERT_TRUE(test::wait_for("the disassembly view with its current line",
                               [&] { return pixels_of_colour(CURRENT_LINE) > 200; }))
        << errors();
    EXPECT_GT(pixels_of_colour(CHANGED_VALUE), 20) << "no register view with its values appeared";

    // A click gives the console the keyboard; a save of the screen's second line lands in the
    // test's folder.
    ASSERT_TRUE(click_then({30, 160}, "the monitor's console to take the keys",
                           [](const std::string &s) { return test::ui_panel_focused(s, "Monitor"); }));
    const fs::path saved = dir.path() / "line.bin";
    x.xdotool({"type", "--delay", "60", "bsave \"" + saved.string() + "\" 0 0428 044f"});
    EXPECT_TRUE(hold_return_until(x, "the typed bsave to write line.bin", [&] {
        std::error_code ec;
        return fs::file_size(saved, ec) == 40;
    })) << errors();
    // The screen's second line: "    **** COMMODORE 64 BASIC V2 ****" in screen codes.
    const std::string line = test::read_text_file(saved);
    ASSERT_EQ(line.size(), 40u);
    EXPECT_EQ(line.substr(0, 8), std::string("    ****"));
    EXPECT_EQ(line[9], '\x03');  // C

    x.xdotool({"type", "--delay", "60", "x"});
    EXPECT_TRUE(hold_return_until(x, "the monitor to close after x", [&] {
        const std::string state = test::ui_state(errors());
        return state.find("###panel") == std::string::npos;
    }));
    EXPECT_EQ(pixels_of_colour(CURRENT_LINE), 0) << "the monitor's views stayed after x";
    // The machine runs again: the quicksnapshot is taken at the end of a frame.
    key("alt+s");
    const fs::path quicksnap = dir.path() / "C64" / "quicksnap0.zsf";
    EXPECT_TRUE(test::wait_for_file(quicksnap, "the quicksnapshot of a machine that runs on after x",
                                    [](std::uintmax_t n) { return n > 65536; }))
        << errors();
}

} // namespace
} // namespace ktr
