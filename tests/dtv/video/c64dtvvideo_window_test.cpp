// ktrdtv in its window on a private X display: a program autostarted there draws mode 13's 320 x 200
// picture of all 256 palette colours, and the window shows them (a C64 screen has 16), in the
// built-in colours or in those of a palette file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/win/program_window.h"

namespace {

namespace fs = std::filesystem;

class DtvVideoWindow : public ktr::test::WindowProgram {
protected:
    // The distinct colours in the middle third of the window's picture (inside the graphics area,
    // away from the menus' lettering); none when no screenshot could be taken.
    std::set<long> window_colours() const
    {
        const ktr::test::screen_shot s = x.take_screen(dir.path(), id);
        std::set<long> colours;
        for (int y = s.height / 3; y < 2 * s.height / 3; ++y) {
            for (int x0 = s.width / 3; x0 < 2 * s.width / 3; ++x0) {
                colours.insert(s.at(x0, y));
            }
        }
        return colours;
    }
    // Runs ktrdtv with the options before the autostart of the mode-13 program and gives the
    // window's colours once its picture shows (at least 200 of them), or the last colours seen.
    std::set<long> mode13_picture(const std::vector<std::string> &options)
    {
        std::set<long> colours;
        const std::string why = prepare("ktrdtv", "C64DTV", "", {"xdotool", "import"});
        if (!why.empty()) {
            skipped = why;
            return colours;
        }
        std::vector<std::string> args = {"-sounddev", "dummy", "-directory", rom_path()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-autostart", ktr::test::asm_fixture("dtv_mode13").string()});
        start(args, "C64DTV");
        if (HasFatalFailure()) {
            return colours;
        }
        // The boot, the autostart and the program's fill of 64 KB take a few seconds at normal speed,
        // longer in a sanitizer build on a busy machine.
        EXPECT_TRUE(ktr::test::wait_for(
            "the window to show the 256-colour picture (200 colours or more)",
            [&] { return (colours = window_colours()).size() >= 200; },
            [&] { return std::to_string(colours.size()) + " colours show\n" + errors(); }, std::chrono::seconds(90)));
        return colours;
    }
    std::string skipped;
};

TEST_F(DtvVideoWindow, AnAutostartedProgramsModeThirteenPictureShowsInTheWindow)
{
    mode13_picture({});
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

TEST_F(DtvVideoWindow, APaletteFileColoursThePicture)
{
    // 256 greys, index i as (i, i, i): every colour in the window is then a grey.
    const fs::path greys = dir.path() / "greys.zpl";
    {
        std::ofstream f(greys);
        for (int i = 0; i < 256; ++i) {
            f << std::hex << i << ' ' << i << ' ' << i << " 0\n";
        }
    }
    // The file first: switching to the external palette reads the file named then.
    const std::set<long> colours = mode13_picture({"-VICIIpalette", greys.string(), "-VICIIextpal"});
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
    ASSERT_GE(colours.size(), 200u);
    for (long c : colours) {
        const long r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        ASSERT_TRUE(r == g && g == b) << std::hex << c;
    }
}

} // namespace
