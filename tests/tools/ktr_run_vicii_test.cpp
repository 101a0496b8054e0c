// ktr_run c64 and the VIC-II on the whole machine: the frame of the boot screen against the character ROM,
// and the CPU test programs that wait for the raster.
#include "tests/support/pgm_frame.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using ktr::test::shared_file;

using run_result = ktr::test::command_result;

run_result ktr_run(const std::string &args)
{
    return ktr::test::ktr_run(args, "2>/dev/null");
}

std::string roms(const char *set)
{
    auto kernal = shared_file(std::string("roms/") + set + "/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

using frame = ktr::test::pgm_frame;


// The screen code an upper-case ASCII character of --screen stands for.
unsigned screen_code(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A' + 1);
    }
    return static_cast<unsigned char>(c);
}

TEST(KtrRunVicii, BootScreenFrameShowsBordersBackgroundAndTheCharacterRomsText)
{
    const std::string dir = roms("cbm");
    auto chargen_path = shared_file("roms/cbm/C64/chargen");
    if (dir.empty() || !chargen_path) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    const std::vector<unsigned char> chargen = ktr::test::read_file_bytes(*chargen_path);
    ASSERT_EQ(chargen.size(), 4096u);
    ktr::test::TempDir tmp;
    const std::string path = tmp.file("boot.pgm");
    // A few frames past the prompt, so that the frame drawn last shows the whole banner: the frame in
    // which READY. appears was partly drawn before the text was written.
    run_result r = ktr_run("c64 --roms " + dir + " --warp --frames 125 --screen --frame " + path);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    frame f;
    ASSERT_TRUE(ktr::test::read_pgm_frame(path, &f));
    // PAL with normal borders: 384 x 272 from line 16; the text window starts 32 pixels in, at line 51.
    ASSERT_EQ(f.width, 384u);
    ASSERT_EQ(f.height, 272u);
    constexpr int border = 14;      // light blue
    constexpr int background = 6;   // blue
    constexpr int text_color = 14;  // light blue
    for (unsigned x = 0; x < f.width; x += 5) {
        EXPECT_EQ(f.at(x, 0), border);
        EXPECT_EQ(f.at(x, 34), border);
        EXPECT_EQ(f.at(x, 235), border);
        EXPECT_EQ(f.at(x, 271), border);
    }
    for (unsigned y = 35; y < 235; y += 3) {
        EXPECT_EQ(f.at(0, y), border);
        EXPECT_EQ(f.at(31, y), border);
        EXPECT_EQ(f.at(352, y), border);
        EXPECT_EQ(f.at(383, y), border);
    }
    // Rows 0-5 of the text (the banner and READY.) pixel by pixel.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (lines.size() < 25 && pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        lines.push_back(r.out.substr(pos, end - pos));
        pos = end + 1;
    }
    ASSERT_EQ(lines.size(), 25u);
    ASSERT_NE(lines[5].find("READY."), std::string::npos);
    for (unsigned row = 0; row < 6; ++row) {
        ASSERT_GE(lines[row].size(), 40u);
        for (unsigned col = 0; col < 40; ++col) {
            const unsigned code = screen_code(lines[row][col]);
            for (unsigned j = 0; j < 8; ++j) {
                const unsigned pattern = chargen[code * 8 + j];
                for (unsigned i = 0; i < 8; ++i) {
                    const int expected = ((pattern >> (7 - i)) & 1) != 0 ? text_color : background;
                    ASSERT_EQ(f.at(32 + 8 * col + i, 35 + 8 * row + j), expected)
                        << "row " << row << " column " << col << " line " << j << " pixel " << i;
                }
            }
        }
    }
    // Below the cursor line the screen is empty background.
    for (unsigned y = 35 + 8 * 7; y < 235; y += 2) {
        for (unsigned x = 32; x < 352; x += 3) {
            ASSERT_EQ(f.at(x, y), background) << x << "," << y;
        }
    }
}

TEST(KtrRunVicii, RasterWaitingCpuTestsPassOnTheMachine)
{
    const std::string dir = roms("cbm");
    if (dir.empty()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    for (const char *name : {"aneb", "lasay", "shaay", "shaiy", "shxay", "shyax", "shsay"}) {
        auto prg = shared_file(std::string("testdata/lorenz-2.15/") + name);
        if (!prg) {
            GTEST_SKIP() << "the CPU test suite is not in the shared folder";
        }
        run_result r = ktr_run("c64 --roms " + dir + " --warp --frames 20000 --prg " + prg->string() +
                               " --type \"RUN\\r\" --until \"- OK\" --screen");
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find("RIGHT"), std::string::npos) << name << "\n" << r.out;
    }
}

}  // namespace
