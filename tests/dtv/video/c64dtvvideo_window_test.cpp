// ktrdtv in its window on a private X display: a program autostarted there draws mode 13's 320 x 200
// picture of all 256 palette colours, and the window shows them (a C64 screen has 16), in the
// built-in colours or in those of a palette file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

// The distinct colours in the middle of the window's picture, from a screenshot of it; none when
// none could be taken.
std::set<long> window_colours(const ktr::test::Xvfb &x, const std::string &id, const fs::path &shot)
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
        return {};
    }
    // The middle third of the window lies inside the graphics area, away from the menus' lettering.
    std::set<long> colours;
    for (int y = 0; y < height; ++y) {
        for (int x0 = 0; x0 < width; ++x0) {
            unsigned char rgb[3] = {};
            if (!in.read(reinterpret_cast<char *>(rgb), 3)) {
                return colours;
            }
            if (y >= height / 3 && y < 2 * height / 3 && x0 >= width / 3 && x0 < 2 * width / 3) {
                colours.insert((static_cast<long>(rgb[0]) << 16) | (rgb[1] << 8) | rgb[2]);
            }
        }
    }
    return colours;
}

// The window's colours once the autostarted mode-13 picture shows (at least 200 of them), or the
// last colours seen. `prepare` writes its files into the run's folder and gives the options that
// go before the autostart.
void run_mode13_picture(const std::function<std::vector<std::string>(const fs::path &folder)> &prepare,
                        std::set<long> *seen)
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
    const std::vector<std::string> options = prepare(dir.path());
    fs::copy_file(bin, dir.path() / "ktrdtv");
    fs::copy(bin.parent_path() / "C64DTV", dir.path() / "C64DTV");
    // The settings file beside the program keeps every file of the run in this folder.
    std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[C64DTV]\r\n";
    const std::string roms = kernal->parent_path().parent_path().string();
    std::vector<std::string> args = {"-sounddev", "dummy", "-directory", "$$;" + roms + "/C64;" + roms + "/DRIVES"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-autostart", ktr::test::asm_fixture("dtv_mode13").string()});
    ktr::test::spawned p = ktr::test::spawn_on_display((dir.path() / "ktrdtv").string(), args, x.display(),
                                                       dir.path().string());
    ASSERT_GT(p.pid, 0);
    // A sanitizer build on a busy machine takes a while to put its window up.
    std::string why;
    const std::vector<std::string> windows = x.wait_for_program_window(p, "C64DTV", 90000, &why);
    if (windows.empty()) {
        ktr::test::kill_group(p);
        FAIL() << why << "\n" << ktr::test::read_text_file(dir.path() / "stderr");
    }
    // The boot, the autostart and the program's fill of 64 KB take a few seconds at normal speed.
    std::set<long> colours;
    for (int tries = 0; tries < 120 && colours.size() < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        colours = window_colours(x, windows.front(), dir.path() / "shot.ppm");
    }
    kill(p.pid, SIGTERM);
    const bool ended = ktr::test::wait_for_end(p, 10000);
    ktr::test::kill_group(p);
    EXPECT_GE(colours.size(), 200u) << "the window shows no 256-colour picture\n"
                                    << ktr::test::read_text_file(dir.path() / "stderr");
    EXPECT_TRUE(ended);
    *seen = colours;
}

TEST(DtvVideoWindow, AnAutostartedProgramsModeThirteenPictureShowsInTheWindow)
{
    std::set<long> colours;
    run_mode13_picture([](const fs::path &) { return std::vector<std::string>{}; }, &colours);
}

TEST(DtvVideoWindow, APaletteFileColoursThePicture)
{
    // 256 greys, index i as (i, i, i): every colour in the window is then a grey.
    auto greys = [](const fs::path &folder) {
        std::ofstream f(folder / "greys.zpl");
        for (int i = 0; i < 256; ++i) {
            f << std::hex << i << ' ' << i << ' ' << i << " 0\n";
        }
        // The file first: switching to the external palette reads the file named then.
        return std::vector<std::string>{"-VICIIpalette", (folder / "greys.zpl").string(), "-VICIIextpal"};
    };
    std::set<long> colours;
    run_mode13_picture(greys, &colours);
    if (HasFatalFailure() || colours.empty()) {
        return;
    }
    for (long c : colours) {
        const long r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        ASSERT_TRUE(r == g && g == b) << std::hex << c;
    }
}

} // namespace
