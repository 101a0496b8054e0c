// CIA2's NMI on the whole machine when it meets a BRK or an IRQ sequence: where the processor takes it
// and what it stacks, measured by a program that prints its findings.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// nmi_sequence.s, case d = 0..15: CIA2 timer B's line is active from runway cycle 6 + d on (a one-shot
// latch L underflows L + 3 cycles after the store's write cycle and the line follows a cycle later).
// An instruction takes the NMI after it when the line was active by its next-to-last cycle.
//
// BRK row: NOPs at +0..+3 (cycles 1-8), BRK at +4 (cycles 9-15), its handler's NOPs at +$10. The line
// by cycle 7 is taken before the BRK (+4); from cycle 8 (the last of the NOP before it) to cycle 12 (the
// BRK's fourth) the BRK ends as an NMI, stacking +6 with B set; later the NMI waits for the handler's
// first NOP (+$11) and then follows the usual rule. The stacked flags AND $14 show B and I.
//
// IRQ row: CIA1 timer A's line is active from cycle 12, so the IRQ sequence follows the NOP at cycles
// 13-14 (+6) and runs in cycles 15-21, its handler's NOPs at +$20. The NMI line by cycle 13 is taken
// first; from cycle 14 to 18 (the sequence's fourth) it takes the IRQ sequence over (+7 stacked with I
// clear, as the sequence pushed it); later it waits for the handler's first NOP (+$21, I set).
constexpr const char *EXPECTED[] = {
    "NB 04040606060606111111111212131314",
    "BF 04041414141414040404040404040404",
    "NI 04040505060607070707070707212121",
    "IF 00000000000000000000000000040404",
};

TEST(C64Nmi, AnNmiTakesOverABrkOrIrqSequenceInItsFirstFourCyclesAndOtherwiseWaitsForTheHandler)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const std::string prg = ktr::test::asm_fixture("nmi_sequence").string();
    auto r = ktr::test::ktr_run("c64 --roms " + roms + " --prg " + prg +
                                " --type 'RUN\\r' --frames 400 --until DONE --warp --screen");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char *row : EXPECTED) {
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    }
}

} // namespace
