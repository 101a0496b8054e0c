// The real program in a window on a private X display, worked with keys and the mouse through
// xdotool: the accelerators for warp, pause, soft reset and quicksnapshot save, a click on a menu
// item, and fullscreen taken and given back with the picture still there.
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <array>

namespace ktr {
namespace {

using test::ProgramWindow;
using test::count_of;
using test::geometry;
namespace fs = std::filesystem;

TEST_F(ProgramWindow, AcceleratorsAndAMenuClickReachTheirCommands)
{
    key("alt+w");
    EXPECT_TRUE(x.wait_for_title(id, "warp")) << "Alt+W did not turn warp on";

    // The Options menu's "Warp mode" item (found where the interface drew it): a click there turns it off
    // again, once the menu shows.
    EXPECT_TRUE(click_on_then("menu:Options", "the Options menu", test::ui_menu_open));
    const std::array<int, 2> warp_item = place_of("item:204");
    ASSERT_GE(warp_item[0], 0) << "the open menu told no place of Warp mode";
    click(warp_item[0], warp_item[1]);
    EXPECT_TRUE(test::wait_for("the click on Warp mode to reach its command (the title without \"warp\")",
                               [&] { return title_has("fps") && !title_has("warp"); },
                               [&] { return "the title is \"" + x.title_of(id) + "\""; }));

    key("alt+s");
    const fs::path quicksnap = dir.path() / "C64" / "quicksnap0.zsf";
    EXPECT_TRUE(test::wait_for_file(quicksnap, "the quicksnapshot of Alt+S", [](std::uintmax_t n) { return n > 65536; }))
        << errors();

    const int resets = count_of(errors(), "Main CPU: RESET.");
    key("alt+r");
    EXPECT_TRUE(test::wait_for("the reset of Alt+R in the log",
                               [&] { return count_of(errors(), "Main CPU: RESET.") == resets + 1; }))
        << errors();

    key("alt+Pause");
    EXPECT_TRUE(x.wait_for_title(id, "paused")) << "Alt+Pause did not pause";
    key("alt+Pause");
    EXPECT_TRUE(test::wait_for("Alt+Pause to resume", [&] { return title_has("resumed") || title_has("fps"); },
                               [&] { return "the title is \"" + x.title_of(id) + "\""; }));
}

TEST_F(ProgramWindow, FullscreenCoversTheDisplayAndGivesTheWindowBack)
{
    const geometry before = window_geometry();
    ASSERT_GT(before.width, 300);
    key("alt+Return");
    ASSERT_TRUE(x.wait_for_geometry(id, "the window to cover the 1024x768 display",
                                    [](const test::window_geometry &g) { return g.width == 1024 && g.height == 768; }))
        << errors();
    // The picture fills the display: the middle of the screen is the blue BASIC screen.
    EXPECT_TRUE(x.wait_for_pixel(dir.path(), 512, 384, "the blue BASIC screen", bluish));

    key("alt+Return");
    ASSERT_TRUE(x.wait_for_geometry(id, "the window's own size back", [&](const test::window_geometry &g) {
        return g.width == before.width && g.height == before.height;
    }));
    const geometry after = window_geometry();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_TRUE(x.wait_for_pixel(dir.path(), after.x + after.width / 2, after.y + after.height / 2,
                                 "the blue BASIC screen in the window", bluish));
    // Outside the window the display is its own again.
    EXPECT_FALSE(bluish(pixel_at(5, 5)));
}

} // namespace
} // namespace ktr
