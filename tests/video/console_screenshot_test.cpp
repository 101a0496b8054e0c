// Screenshots of the console program (no window) taken by its monitor: an external palette colours them as it
// colours the window, a palette that cannot be read stops the start as it does with a window, PAL-emulated
// screenshots are refused with the reason, and every picture format gets the same file mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/video/shot_fixture.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;
using run_result = test::command_result;

std::string rom_dir()
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

// Sixteen colours no built-in palette has.
std::array<std::array<int, 3>, 16> own_colours()
{
    std::array<std::array<int, 3>, 16> c{};
    for (int i = 0; i < 16; ++i) {
        c[i] = {i * 16 + 3, 250 - i * 13, (i * 37 + 11) & 0xFF};
    }
    return c;
}

class ConsoleScreenshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        roms = rom_dir();
        if (roms.empty()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
    }
    // The console program stopped in the Kernal's keyboard loop, its monitor fed the commands (`\\n` between
    // them); both output streams are captured.
    run_result console(const std::string &commands, const std::string &options)
    {
        return test::run_command("cd " + test::quoted(dir.path().string()) + " && printf '" + commands +
                                 "\\nquit\\n' | HOME=" + dir.path().string() + " XDG_CONFIG_HOME=" +
                                 dir.path().string() + " " + test::bin_program("ktr").string() + " -console " +
                                 options + " -directory " + test::quoted(roms + "/C64;" + roms + "/DRIVES") +
                                 " -initbreak 0xe5cd 2>&1");
    }
    std::string roms;
    test::TempDir dir;
};

TEST_F(ConsoleScreenshot, AnExternalPaletteColoursThePicture)
{
    const auto colours = own_colours();
    {
        std::ofstream pal(dir.file("own.zpl"));
        pal << "# our own colours\n\n";
        for (const auto &c : colours) {
            char line[32];
            std::snprintf(line, sizeof line, "%02X %02X %02X 0\n", c[0], c[1], c[2]);
            pal << line;
        }
    }
    const std::string shot = dir.file("pal.bmp");
    run_result r = console("screenshot \"" + shot + "\"", "-VICIIextpal -VICIIpalette " + test::quoted(dir.file("own.zpl")));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<uint8_t> bmp = test::read_file_bytes(shot);
    ASSERT_GT(bmp.size(), 54u + 64u) << r.out;
    // The colour table after the headers: blue, green, red, 0 for each of the sixteen entries.
    const unsigned table = bmp[14] | (bmp[15] << 8);
    ASSERT_GE(bmp.size(), 14u + table + 64u);
    for (int i = 0; i < 16; ++i) {
        const uint8_t *e = bmp.data() + 14 + table + 4 * i;
        EXPECT_EQ(e[2], colours[i][0]) << "entry " << i;
        EXPECT_EQ(e[1], colours[i][1]) << "entry " << i;
        EXPECT_EQ(e[0], colours[i][2]) << "entry " << i;
    }
}

// A palette file that cannot be read is refused with its reason and name, as with a window; nothing is saved.
TEST_F(ConsoleScreenshot, APaletteThatCannotBeReadIsReported)
{
    struct bad_case {
        const char *name;
        const char *contents; // null: the file is not there
        const char *message;
    };
    const bad_case cases[] = {
        {"missing", nullptr, "Cannot load palette file `"},
        {"three numbers", "00 00 00\n", ", 1: number expected."},
        {"too few", "00 00 00 0\n11 11 11 0\n", "too few entries, 2 found, 16 expected."},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("bad.zpl");
        fs::remove(file);
        if (c.contents != nullptr) {
            std::ofstream(file) << c.contents;
        }
        const std::string shot = dir.file("bad.bmp");
        run_result r = console("screenshot \"" + shot + "\"", "-VICIIextpal -VICIIpalette " + test::quoted(file));
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Cannot load palette file `" + file + "'."), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(shot));
    }
}

TEST_F(ConsoleScreenshot, PalEmulatedScreenshotsAreRefusedWithTheReason)
{
    run_result r = console("", "-palemuscreenshot");
    EXPECT_NE(r.out.find("PAL emulation screenshots are taken from the picture a window shows; there is no window "
                         "in console mode."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Option '-palemuscreenshot' not valid."), std::string::npos) << r.out;

    // Set by a run with a window in the settings file: the plain picture is saved, with a word why.
    fs::create_directories(dir.path() / "ktr");
    std::ofstream(dir.path() / "ktr" / "zelk.ini") << "[C64]\nSavePalemu=1\n";
    const std::string shot = dir.file("plain.bmp");
    r = console("screenshot \"" + shot + "\"", "");
    EXPECT_NE(r.out.find("the picture is saved without PAL emulation."), std::string::npos) << r.out;
    EXPECT_GT(fs::file_size(shot), 1000u) << r.out;
}

// GIF (written by giflib) gets the mode every other format gets.
TEST_F(ConsoleScreenshot, EveryFormatGetsTheSameFileMode)
{
    const std::string bmp = dir.file("mode.bmp");
    const std::string gif = dir.file("mode.gif");
    const std::string png = dir.file("mode.png");
    run_result r = console("screenshot \"" + bmp + "\"\\nscreenshot \"" + gif + "\" 3\\nscreenshot \"" + png + "\" 2",
                           "");
    ASSERT_TRUE(fs::exists(bmp)) << r.out;
    if (!fs::exists(gif)) {
        GTEST_SKIP() << "no GIF driver (giflib is not installed)";
    }
    struct stat b {}, g {}, p {};
    ASSERT_EQ(stat(bmp.c_str(), &b), 0);
    ASSERT_EQ(stat(gif.c_str(), &g), 0);
    ASSERT_EQ(stat(png.c_str(), &p), 0);
    EXPECT_EQ(b.st_mode & 0777, g.st_mode & 0777);
    EXPECT_EQ(b.st_mode & 0777, p.st_mode & 0777);
}

}  // namespace
}  // namespace ktr
