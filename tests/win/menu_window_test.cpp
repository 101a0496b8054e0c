// The real program in a window on a private X display, worked with keys and the mouse through
// xdotool: the accelerators for warp, pause, soft reset and quicksnapshot save, a click on a menu
// item, and fullscreen taken and given back with the picture still there.
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ktr {
namespace {

using test::ProgramWindow;
using test::count_of;
using test::eventually;
using test::geometry;
namespace fs = std::filesystem;

TEST_F(ProgramWindow, AcceleratorsAndAMenuClickReachTheirCommands)
{
    key("alt+w");
    EXPECT_TRUE(eventually([&] { return title_has("warp"); }, 10000)) << "Alt+W did not turn warp on";

    // The Options menu's third item is "Warp mode": a click there turns it off again.
    const geometry g = window_geometry();
    const long closed = pixel_at(g.x + 160, g.y + 68);
    x.xdotool({"mousemove", "--window", id, "130", "8"});
    x.xdotool({"click", "1"});
    // A busy machine draws the opened menu late: the item is clicked once it shows.
    EXPECT_TRUE(eventually([&] { return pixel_at(g.x + 160, g.y + 68) != closed; }, 10000))
        << "the click on Options did not open its menu";
    x.xdotool({"mousemove", "--window", id, "160", "68"});
    x.xdotool({"click", "1"});
    EXPECT_TRUE(eventually([&] { return title_has("fps") && !title_has("warp"); }, 10000))
        << "the click on Warp mode did not reach its command";

    key("alt+s");
    const fs::path quicksnap = dir.path() / "C64" / "quicksnap0.zsf";
    EXPECT_TRUE(eventually([&] { return fs::exists(quicksnap) && fs::file_size(quicksnap) > 65536; }, 10000))
        << "Alt+S wrote no quicksnapshot\n" << errors();

    const int resets = count_of(errors(), "Main CPU: RESET.");
    key("alt+r");
    EXPECT_TRUE(eventually([&] { return count_of(errors(), "Main CPU: RESET.") == resets + 1; }, 10000))
        << "Alt+R did not reset the machine";

    key("alt+Pause");
    EXPECT_TRUE(eventually([&] { return title_has("paused"); }, 10000)) << "Alt+Pause did not pause";
    key("alt+Pause");
    EXPECT_TRUE(eventually([&] { return title_has("resumed") || title_has("fps"); }, 10000));
}

TEST_F(ProgramWindow, FullscreenCoversTheDisplayAndGivesTheWindowBack)
{
    const geometry before = window_geometry();
    ASSERT_GT(before.width, 300);
    key("alt+Return");
    ASSERT_TRUE(eventually([&] { return window_geometry().width == 1024; }, 10000)) << errors();
    EXPECT_EQ(window_geometry().height, 768);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The picture fills the display: the middle of the screen is the blue BASIC screen.
    EXPECT_TRUE(bluish(pixel_at(512, 384))) << std::hex << pixel_at(512, 384);

    key("alt+Return");
    ASSERT_TRUE(eventually([&] { return window_geometry().width == before.width; }, 10000));
    const geometry after = window_geometry();
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(bluish(pixel_at(after.x + after.width / 2, after.y + after.height / 2)))
        << std::hex << pixel_at(after.x + after.width / 2, after.y + after.height / 2);
    // Outside the window the display is its own again.
    EXPECT_FALSE(bluish(pixel_at(5, 5)));
}

} // namespace
} // namespace ktr
