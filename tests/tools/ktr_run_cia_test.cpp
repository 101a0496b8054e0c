// ktr_run c64 with a CIA interrupt timing program: the return address that an IRQ from CIA1 and an NMI
// from CIA2 stack, for timer A and timer B underflows at each cycle of a runway of instructions.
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

TEST(KtrRunCia, IrqAndNmiFromEitherTimerAreTakenAtTheSameInstructionBoundary)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const std::string prg = ktr::test::asm_fixture("cia_int_timing").string();
    run_result r = ktr_run("--roms " + roms + " --prg " + prg + " --type 'RUN\\r' --frames 400 --until DONE --warp --screen");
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

}  // namespace
