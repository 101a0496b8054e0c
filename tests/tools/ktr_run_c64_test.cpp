// ktr_run c64: the real machine boots to the BASIC prompt headless, takes typed text, loads a
// program and reports whether the screen showed what was asked for.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using run_result = ktr::test::command_result;

run_result ktr_run(const std::string &args)
{
    return ktr::test::ktr_run("c64 " + args, "2>/dev/null");
}

std::string roms(const char *set)
{
    auto kernal = ktr::test::shared_file(std::string("roms/") + set + "/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

#define REQUIRE_ROMS(dir, set)                                                   \
    std::string dir = roms(set);                                                 \
    if (dir.empty()) {                                                           \
        GTEST_SKIP() << "the " set " ROM set is not in the shared folder";       \
    }

TEST(KtrRunC64, TheKernalBootsToTheBasicPrompt)
{
    REQUIRE_ROMS(dir, "cbm");
    auto r = ktr_run("--roms " + dir + " --frames 200 --until READY. --warp --screen");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("**** COMMODORE 64 BASIC V2 ****"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("38911 BASIC BYTES FREE"), std::string::npos) << r.out;
}

// The Kernal's RAM test runs with the display off, so no bad line slows it: the prompt is on the screen
// at the end of frame 109, not before.
TEST(KtrRunC64, TheKernalReachesThePromptInFrame109)
{
    REQUIRE_ROMS(dir, "cbm");
    EXPECT_EQ(ktr_run("--roms " + dir + " --frames 108 --until READY. --warp").exit_code, 1);
    EXPECT_EQ(ktr_run("--roms " + dir + " --frames 109 --until READY. --warp").exit_code, 0);
}

TEST(KtrRunC64, TypedTextIsRunByBasic)
{
    REQUIRE_ROMS(dir, "cbm");
    auto r = ktr_run("--roms " + dir + " --frames 400 --type 'PRINT 2+2\\r' --until ' 4' --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunC64, TheFreeRomsBootToo)
{
    REQUIRE_ROMS(dir, "open");
    auto r = ktr_run("--roms " + dir + " --frames 200 --until READY. --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunC64, AProgramLoadedAtReadyRunsWithTheBasicPointersSet)
{
    REQUIRE_ROMS(dir, "cbm");
    std::string prg = ktr::test::asm_fixture("prg_hello").string();
    auto r = ktr_run("--roms " + dir + " --prg " + prg + " --type 'RUN\\r' --frames 400 --until 'LOADED OK' --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    r = ktr_run("--roms " + dir + " --prg " + prg + " --type 'LIST\\r' --frames 400 --until '10 SYS2061' --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunC64, TextThatNeverAppearsEndsWithExitCodeOne)
{
    REQUIRE_ROMS(dir, "cbm");
    auto r = ktr_run("--roms " + dir + " --frames 20 --until NEVER --warp");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    r = ktr_run("--roms " + dir + " --cycles 100000 --warp");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(KtrRunC64, ProgramOptionsFollowTheDoubleDash)
{
    REQUIRE_ROMS(dir, "cbm");
    auto r = ktr_run("--roms " + dir + " --frames 200 --until READY. -- -warp -ntsc");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    r = ktr_run("--roms " + dir + " --frames 10 -- -nosuchoption");
    EXPECT_EQ(r.exit_code, 2) << r.out;
}

TEST(KtrRunC64, MissingRomsFailTheStart)
{
    ktr::test::TempDir empty;
    auto r = ktr_run("--roms " + empty.path().string() + " --frames 10");
    EXPECT_EQ(r.exit_code, 2) << r.out;
    r = ktr_run("--frames 10");
    EXPECT_EQ(r.exit_code, 2) << r.out;
}

} // namespace
