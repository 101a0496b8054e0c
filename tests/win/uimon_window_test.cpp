// The monitor in the real program on a private X display: Alt+M stops the machine and opens the
// monitor's frame, console, disassembly and register views inside the window; typed commands run,
// and "x" lets the machine go on.
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ktr {
namespace {

using test::ProgramWindow;
using test::eventually;
namespace fs = std::filesystem;

// The disassembly view's current line: white on pure blue; values the register view shows as
// changed: pure red. Neither is a colour of the machine's palette.
constexpr long CURRENT_LINE = 0x0000FF;
constexpr long CHANGED_VALUE = 0xFF0000;

// The panels read keys once a frame: Return is held long enough for a frame to see it.
void hold_return(const test::Xvfb &x)
{
    x.xdotool({"keydown", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    x.xdotool({"keyup", "Return"});
}

TEST_F(ProgramWindow, AltMOpensTheMonitorWithItsViewsWhichTakesTypedCommandsUntilX)
{
    ASSERT_EQ(pixels_of_colour(CURRENT_LINE), 0);
    key("alt+m");
    ASSERT_TRUE(eventually([&] { return pixels_of_colour(CURRENT_LINE) > 200; }, 20000))
        << "no disassembly view with its current line appeared\n" << errors();
    EXPECT_GT(pixels_of_colour(CHANGED_VALUE), 20) << "no register view with its values appeared";

    // A click gives the console the keyboard; a save of the screen's second line lands in the
    // test's folder.
    x.xdotool({"mousemove", "--window", id, "30", "160"});
    x.xdotool({"click", "1"});
    const fs::path saved = dir.path() / "line.bin";
    x.xdotool({"type", "--delay", "60", "bsave \"" + saved.string() + "\" 0 0428 044f"});
    hold_return(x);
    EXPECT_TRUE(eventually([&] { return fs::exists(saved) && fs::file_size(saved) == 40; }, 10000))
        << "the typed command did not run\n" << errors();
    // The screen's second line: "    **** COMMODORE 64 BASIC V2 ****" in screen codes.
    const std::string line = test::read_text_file(saved);
    ASSERT_EQ(line.size(), 40u);
    EXPECT_EQ(line.substr(0, 8), std::string("    ****"));
    EXPECT_EQ(line[9], '\x03');  // C

    x.xdotool({"type", "--delay", "60", "x"});
    hold_return(x);
    EXPECT_TRUE(eventually([&] { return pixels_of_colour(CURRENT_LINE) == 0; }, 10000))
        << "the monitor's views stayed after x";
    // The machine runs again: the quicksnapshot is taken at the end of a frame.
    key("alt+s");
    const fs::path quicksnap = dir.path() / "C64" / "quicksnap0.zsf";
    EXPECT_TRUE(eventually([&] { return fs::exists(quicksnap) && fs::file_size(quicksnap) > 65536; }, 10000))
        << "the machine did not run on after x\n" << errors();
}

} // namespace
} // namespace ktr
