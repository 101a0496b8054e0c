// The real ktr program started in a window on a private X display, for tests that work it with
// keys and the mouse through xdotool and look at the screen.
#pragma once

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ktr::test {

namespace fs = std::filesystem;

inline bool eventually(const std::function<bool()> &done, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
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

class ProgramWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder";
        }
        const fs::path bin = test::bin_program("ktr");
        if (!fs::exists(bin) || !fs::exists(bin.parent_path() / "C64" / "host_sym_us.zkm")) {
            GTEST_SKIP() << "the ktr program or its keymaps are not built";
        }
        if (!test::have_program("xdotool") || !test::have_program("import")) {
            GTEST_SKIP() << "xdotool or ImageMagick's import is not installed";
        }
        if (!x.available()) {
            GTEST_SKIP() << "Xvfb is not installed or does not start";
        }
        fs::copy_file(bin, dir.path() / "ktr");
        fs::copy(bin.parent_path() / "C64", dir.path() / "C64");
        // The settings file beside the program keeps every file of the run in this folder.
        std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[C64]\r\n";
        const std::string roms = kernal->parent_path().parent_path().string();
        p = test::spawn_on_display((dir.path() / "ktr").string(),
                                   {"-sounddev", "dummy", "-directory", "$$;" + roms + "/C64;" + roms + "/DRIVES"},
                                   x.display(), dir.path().string());
        ASSERT_GT(p.pid, 0);
        // A sanitizer build on a busy machine takes a while to put its window up.
        std::string why;
        const std::vector<std::string> windows = x.wait_for_program_window(p, "ZELKplus", 90000, &why);
        if (windows.empty()) {
            test::kill_group(p);
            FAIL() << why << "\n" << errors();
        }
        id = windows.front();
        x.xdotool({"windowfocus", id});
        // Running: frame synchronisation has shown its speed in the title.
        ASSERT_TRUE(eventually([&] { return title_has("fps"); }, 30000)) << errors();
    }
    void TearDown() override
    {
        if (p.pid <= 0) {
            return;
        }
        kill(p.pid, SIGTERM);
        const bool ended = test::wait_for_end(p, 10000);
        test::kill_group(p);
        EXPECT_TRUE(ended);
        EXPECT_EQ(p.exit_code, 128 + SIGTERM) << errors();
    }
    std::string errors() const { return test::read_text_file(dir.path() / "stderr"); }
    bool title_has(const std::string &text) const { return !x.find_windows("ZELKplus.*" + text).empty(); }
    void key(const std::string &keys) const { x.xdotool({"key", "--window", id, keys}); }
    geometry window_geometry() const
    {
        const test::command_result r =
            test::run_command("DISPLAY=" + x.display() + " xdotool getwindowgeometry --shell " + id);
        geometry g;
        std::stringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string name = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X") {
                g.x = value;
            } else if (name == "Y") {
                g.y = value;
            } else if (name == "WIDTH") {
                g.width = value;
            } else if (name == "HEIGHT") {
                g.height = value;
            }
        }
        return g;
    }
    // The whole screen, one 0xRRGGBB value per pixel row by row (empty when it could not be taken).
    struct screen_shot {
        int width = 0;
        int height = 0;
        std::vector<long> pixels;
    };
    screen_shot take_screen() const
    {
        const fs::path shot = dir.path() / "shot.ppm";
        test::run_command("DISPLAY=" + x.display() + " import -window root -depth 8 ppm:" + shot.string() +
                          " 2>/dev/null");
        std::ifstream in(shot, std::ios::binary);
        std::string magic;
        screen_shot s;
        int max = 0;
        in >> magic >> s.width >> s.height >> max;
        in.get();
        if (magic != "P6" || max != 255 || s.width <= 0 || s.height <= 0) {
            return {};
        }
        std::vector<unsigned char> rgb(static_cast<std::size_t>(s.width) * s.height * 3);
        if (!in.read(reinterpret_cast<char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
            return {};
        }
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            s.pixels.push_back((static_cast<long>(rgb[i]) << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
        }
        return s;
    }
    // The colour of the screen at a point, 0xRRGGBB (-1 when it could not be taken).
    long pixel_at(int px, int py) const
    {
        const screen_shot s = take_screen();
        if (s.pixels.empty() || px < 0 || py < 0 || px >= s.width || py >= s.height) {
            return -1;
        }
        return s.pixels[static_cast<std::size_t>(py) * s.width + px];
    }
    // How many pixels of the screen have exactly this colour, 0xRRGGBB (-1 when it could not be taken).
    long pixels_of_colour(long colour) const
    {
        const screen_shot s = take_screen();
        return s.pixels.empty() ? -1 : static_cast<long>(std::count(s.pixels.begin(), s.pixels.end(), colour));
    }
    static bool bluish(long colour) { return colour >= 0 && (colour & 0xFF) > ((colour >> 16) & 0xFF) + 0x30; }

    test::Xvfb x;
    test::TempDir dir;
    test::spawned p;
    std::string id;
};

} // namespace ktr::test
