// ktrdtv in its window on a private X display: a program autostarted there draws mode 13's 320 x 200
// picture of all 256 palette colours, and the window shows them (a C64 screen has 16).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

// The distinct colours in the middle of the window's picture, from a screenshot of it; 0 when none
// could be taken.
std::size_t window_colours(const ktr::test::Xvfb &x, const std::string &id, const fs::path &shot)
{
    ktr::test::run_command("DISPLAY=" + x.display() + " import -window " + id + " -depth 8 ppm:" + shot.string() +
                           " 2>/dev/null");
    std::ifstream in(shot, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    if (magic != "P6" || max != 255 || width <= 0 || height <= 0) {
        return 0;
    }
    // The middle third of the window lies inside the graphics area, away from the menus' lettering.
    std::set<long> colours;
    for (int y = 0; y < height; ++y) {
        for (int x0 = 0; x0 < width; ++x0) {
            unsigned char rgb[3] = {};
            if (!in.read(reinterpret_cast<char *>(rgb), 3)) {
                return colours.size();
            }
            if (y >= height / 3 && y < 2 * height / 3 && x0 >= width / 3 && x0 < 2 * width / 3) {
                colours.insert((static_cast<long>(rgb[0]) << 16) | (rgb[1] << 8) | rgb[2]);
            }
        }
    }
    return colours.size();
}

TEST(DtvVideoWindow, AnAutostartedProgramsModeThirteenPictureShowsInTheWindow)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const fs::path bin = ktr::test::bin_program("ktrdtv");
    if (!fs::exists(bin) || !fs::exists(bin.parent_path() / "C64DTV")) {
        GTEST_SKIP() << "the ktrdtv program or its data files are not built";
    }
    if (!ktr::test::have_program("xdotool") || !ktr::test::have_program("import")) {
        GTEST_SKIP() << "xdotool or ImageMagick's import is not installed";
    }
    ktr::test::Xvfb x;
    if (!x.available()) {
        GTEST_SKIP() << "Xvfb is not installed or does not start";
    }
    ktr::test::TempDir dir;
    fs::copy_file(bin, dir.path() / "ktrdtv");
    fs::copy(bin.parent_path() / "C64DTV", dir.path() / "C64DTV");
    // The settings file beside the program keeps every file of the run in this folder.
    std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[C64DTV]\r\n";
    const std::string roms = kernal->parent_path().parent_path().string();
    ktr::test::spawned p = ktr::test::spawn_on_display(
        (dir.path() / "ktrdtv").string(),
        {"-sounddev", "dummy", "-directory", "$$;" + roms + "/C64;" + roms + "/DRIVES", "-autostart",
         ktr::test::asm_fixture("dtv_mode13").string()},
        x.display(), dir.path().string());
    ASSERT_GT(p.pid, 0);
    // A sanitizer build on a busy machine takes a while to put its window up.
    std::string why;
    const std::vector<std::string> windows = x.wait_for_program_window(p, "C64DTV", 90000, &why);
    if (windows.empty()) {
        ktr::test::kill_group(p);
        FAIL() << why << "\n" << ktr::test::read_text_file(dir.path() / "stderr");
    }
    // The boot, the autostart and the program's fill of 64 KB take a few seconds at normal speed.
    std::size_t colours = 0;
    for (int tries = 0; tries < 120 && colours < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        colours = window_colours(x, windows.front(), dir.path() / "shot.ppm");
    }
    kill(p.pid, SIGTERM);
    const bool ended = ktr::test::wait_for_end(p, 10000);
    ktr::test::kill_group(p);
    EXPECT_GE(colours, 200u) << "the window shows no 256-colour picture\n"
                             << ktr::test::read_text_file(dir.path() / "stderr");
    EXPECT_TRUE(ended);
}

} // namespace
