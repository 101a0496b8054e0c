// ktr_run c64: the real machine boots to the BASIC prompt headless, takes typed text, loads a
// program and reports whether the screen showed what was asked for; a program that measures where CIA
// interrupts are taken inside instructions.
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

// The runway of cia_int_timing.s: offset of each instruction, its cycles, and whether it is a branch
// taken within its page.
struct runway_op {
    int offset;
    int cycles;
    bool short_branch;
};
constexpr runway_op RUNWAY[] = {
    {0, 2, false},  {1, 2, false},  {2, 2, false},  {3, 2, false},  {4, 4, false},  {7, 6, false},
    {10, 2, false}, {11, 3, true},  {13, 2, false}, {14, 2, false}, {16, 2, false}, {17, 2, false},
    {18, 2, false}, {19, 2, false}, {20, 2, false}, {21, 2, false}, {22, 2, false}, {23, 2, false},
};
constexpr int LATCH0 = 2;

// Cycles count from the write cycle of the store that starts the one-shot timer. A latch of L underflows
// L + 3 cycles later and the chip's interrupt output goes active one cycle after that. The processor
// takes the interrupt after the instruction during which the line was active at least two cycles before
// its end (three for a taken branch that stays within its page); the stacked address is the next
// instruction's.
int expected_offset(int latch)
{
    const int line = latch + 4;
    int start = 1;
    for (size_t i = 0; i + 1 < std::size(RUNWAY); ++i) {
        const int last = start + RUNWAY[i].cycles - 1;
        if (last >= line + (RUNWAY[i].short_branch ? 2 : 1)) {
            return RUNWAY[i + 1].offset;
        }
        start = last + 1;
    }
    return 0xFF;
}

TEST(KtrRunC64, IrqAndNmiFromEitherTimerAreTakenAtTheSameInstructionBoundary)
{
    REQUIRE_ROMS(dir, "cbm");
    const std::string prg = ktr::test::asm_fixture("cia_int_timing").string();
    run_result r = ktr_run("--roms " + dir + " --prg " + prg + " --type 'RUN\\r' --frames 400 --until DONE --warp --screen");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string offsets;
    for (int d = 0; d < 16; ++d) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", expected_offset(LATCH0 + d));
        offsets += hex;
    }
    for (const char *row : {"IA ", "IB ", "NA ", "NB "}) {
        EXPECT_NE(r.out.find(row + offsets), std::string::npos) << row << offsets << "\n" << r.out;
    }
}

} // namespace
