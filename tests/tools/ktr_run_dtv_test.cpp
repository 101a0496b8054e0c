// ktr_run dtv: the C64DTV boots headless to the BASIC prompt from the C64 ROMs alone (the flash then
// holds them at their C64 addresses), BASIC computes, programs load (also through the serial traps)
// and run, and a flash image given on the command line is what the machine runs.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using run_result = ktr::test::command_result;

run_result ktr_run(const std::string &args)
{
    return ktr::test::ktr_run("dtv " + args, "2>/dev/null");
}

std::string roms()
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

#define REQUIRE_ROMS(dir)                                                                 \
    std::string dir = roms();                                                             \
    if (dir.empty()) {                                                                    \
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";                    \
    }

TEST(KtrRunDtv, TheC64RomsBootToTheBasicPrompt)
{
    REQUIRE_ROMS(dir);
    auto r = ktr_run("--roms " + dir + " --frames 200 --until READY. --warp --screen");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("**** COMMODORE 64 BASIC V2 ****"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("38911 BASIC BYTES FREE"), std::string::npos) << r.out;
}

// Both machines live in the one runner: a copy of it alone in a folder boots each of them, and the
// second mode's banner names its own machine.
TEST(KtrRunDtv, OneRunnerAloneInAFolderHoldsBothMachines)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    const std::filesystem::path alone = tmp.path() / "ktr_run";
    std::filesystem::copy_file(ktr::test::bin_program("ktr_run"), alone);
    for (const char *mode : {"c64", "dtv"}) {
        auto r = ktr::test::run_command(alone.string() + " " + mode + " --roms " + dir +
                                        " --frames 200 --until READY. --warp --screen 2>&1");
        EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("emulating the ") + (mode[0] == 'd' ? "C64DTV." : "C64.")), std::string::npos)
            << mode << "\n" << r.out;
        EXPECT_NE(r.out.find("38911 BASIC BYTES FREE"), std::string::npos) << mode << "\n" << r.out;
    }
}

TEST(KtrRunDtv, BasicComputes)
{
    REQUIRE_ROMS(dir);
    auto r = ktr_run("--roms " + dir + " --frames 400 --type 'PRINT 6*7;2^10;SQR(2)\\r' --until ' 42  1024  1.41421356' "
                     "--warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunDtv, AProgramLoadedAtReadyRuns)
{
    REQUIRE_ROMS(dir);
    std::string prg = ktr::test::asm_fixture("prg_hello").string();
    auto r = ktr_run("--roms " + dir + " --prg " + prg + " --type 'RUN\\r' --frames 400 --until 'LOADED OK' --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunDtv, AutostartLoadsThroughTheSerialTrapsInTheFlashKernal)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    std::string prg = tmp.file("hello.prg");
    std::filesystem::copy_file(ktr::test::asm_fixture("prg_hello"), prg);
    auto r = ktr_run("--roms " + dir + " --autostart " + prg + " --frames 600 --until 'LOADED OK' --warp --screen");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("LOADING"), std::string::npos) << r.out;
}

TEST(KtrRunDtv, AProgramDrivesTheDmaEngineThroughTheVideoExtension)
{
    REQUIRE_ROMS(dir);
    std::string prg = ktr::test::asm_fixture("dtv_dma_screen").string();
    auto r = ktr_run("--roms " + dir + " --prg " + prg + " --type 'RUN\\r' --frames 400 --until 'DTV DMA OK' --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunDtv, AFlashImageIsWhatTheMachineRuns)
{
    REQUIRE_ROMS(dir);
    // The C64 ROMs at their addresses of a 2 MB image, with the banner changed in the KERNAL copy.
    std::vector<unsigned char> image(0x200000, 0xFF);
    auto put = [&](const char *name, std::size_t at) {
        std::vector<unsigned char> rom = ktr::test::read_file_bytes(dir + "/C64/" + name);
        std::copy(rom.begin(), rom.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put("kernal", 0xE000);
    put("basic", 0xA000);
    put("chargen", 0xD000);
    const std::string banner = "COMMODORE 64 BASIC";
    auto it = std::search(image.begin() + 0xE000, image.end(), banner.begin(), banner.end());
    ASSERT_NE(it, image.end());
    it[10] = 'D';
    it[11] = 'T';
    ktr::test::TempDir tmp;
    std::string path = tmp.file("flash.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    auto r = ktr_run("--roms " + dir + " --frames 200 --until READY. --warp --screen -- -c64dtvromimage " + path);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("COMMODORE DT BASIC"), std::string::npos) << r.out;
}

TEST(KtrRunDtv, OnlyPalAndNtsc)
{
    REQUIRE_ROMS(dir);
    EXPECT_EQ(ktr_run("--roms " + dir + " --frames 200 --until READY. --warp -- -ntsc").exit_code, 0);
    EXPECT_EQ(ktr_run("--roms " + dir + " --frames 10 --warp -- -ntscold").exit_code, 2) << "no such option";
}

} // namespace
