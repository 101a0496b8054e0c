// Screenshots of the real machine: ktr_run boots the C64 headless and saves its screen through each driver;
// ImageMagick (netpbm for IFF) reads the pictures back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/video/shot_fixture.h"

namespace ktr {
namespace {

using run_result = ktr::test::command_result;

run_result ktr_run_c64(const std::string &args)
{
    return ktr::test::ktr_run("c64 " + args, "2>&1");
}

std::string rom_dir()
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

// 200 frames: the boot is over and the screen shows READY. for many frames.
std::string boot_args(const std::string &roms)
{
    return "--roms " + test::quoted(roms) + " --frames 200 --warp";
}

using rgb = std::array<uint8_t, 3>;

class BootScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        roms = rom_dir();
        if (roms.empty()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
    }
    std::string roms;
    test::TempDir dir;
};

TEST_F(BootScreen, EveryDriverShowsBorderBackgroundAndText)
{
    if (!test::tool_available("convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    const std::string reference_file = dir.file("boot.png");
    run_result r = ktr_run_c64(boot_args(roms) + " --screenshot " + test::quoted(reference_file));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto ref = test::decode_picture(reference_file, "png");
    ASSERT_TRUE(ref.has_value());
    // A PAL screen with normal borders: 384 x 272, every displayed line.
    ASSERT_EQ(ref->width, 384);
    ASSERT_EQ(ref->height, 272);
    const rgb border = ref->at(0, 0);
    const rgb background = ref->at(200, 150);
    // Light blue on blue: the text is in the border's colour, both blue and the border the lighter one.
    EXPECT_EQ(ref->at(383, 271), border);
    EXPECT_EQ(ref->at(31, 100), border);
    EXPECT_EQ(ref->at(32, 100), background);
    EXPECT_NE(border, background);
    EXPECT_GT(background[2], background[0]);
    EXPECT_GT(background[2], background[1]);
    EXPECT_GT(border[2], border[0]);
    EXPECT_GT(border[0] + border[1] + border[2], background[0] + background[1] + background[2]);
    // "READY." on the sixth text line: the top of its R, and the R's hole.
    EXPECT_EQ(ref->at(33, 75), border);
    EXPECT_EQ(ref->at(37, 75), border);
    EXPECT_EQ(ref->at(35, 76), background);

    struct {
        const char *driver;
        const char *extension;
    } drivers[] = {{"BMP", "bmp"}, {"GIF", "gif"}, {"IFF", "iff"}, {"PCX", "pcx"}, {"PPM", "ppm"}};
    for (const auto &d : drivers) {
        if (!test::tool_available(test::decoder_of(d.extension).c_str())) {
            std::printf("%s is not installed: %s pictures are not read back\n",
                        test::decoder_of(d.extension).c_str(), d.driver);
            continue;
        }
        const std::string base = dir.file(std::string("boot-") + d.extension[0]);
        r = ktr_run_c64(boot_args(roms) + " --screenshot " + test::quoted(base) + " --driver " + d.driver);
        if (r.exit_code == 3 && std::string(d.driver) == "GIF" &&
            r.out.find("Requested graphics output driver GIF not found") != std::string::npos) {
            std::printf("giflib is not installed: no GIF picture\n");
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << d.driver << "\n" << r.out;
        auto img = test::decode_picture(base + "." + d.extension, d.extension);
        ASSERT_TRUE(img.has_value()) << d.driver;
        ASSERT_EQ(img->width, 384) << d.driver;
        ASSERT_EQ(img->height, 272) << d.driver;
        EXPECT_EQ(img->at(0, 0), border) << d.driver;
        EXPECT_EQ(img->at(200, 150), background) << d.driver;
        EXPECT_EQ(img->at(33, 75), border) << d.driver;
        EXPECT_EQ(img->rgb, ref->rgb) << d.driver << ": not the same picture as the PNG";
    }
}

TEST_F(BootScreen, AFailedScreenshotEndsTheRunWithItsOwnCode)
{
    run_result r = ktr_run_c64(boot_args(roms) + " --screenshot " + test::quoted(dir.file("x")) + " --driver JPEG");
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("Requested graphics output driver JPEG not found."), std::string::npos) << r.out;
    if (std::filesystem::exists("/dev/full")) {
        const std::string link = dir.file("full.bmp");
        std::filesystem::create_symlink("/dev/full", link);
        r = ktr_run_c64(boot_args(roms) + " --screenshot " + test::quoted(link));
        EXPECT_EQ(r.exit_code, 3) << r.out;
        EXPECT_NE(r.out.find("Saving failed..."), std::string::npos) << r.out;
    }
    // --driver alone names no picture.
    r = ktr_run_c64(boot_args(roms) + " --driver PNG");
    EXPECT_EQ(r.exit_code, 2) << r.out;
}

}  // namespace
}  // namespace ktr
