// The CIA's ICR read against a timer underflow on the whole machine: cia_icr_read.s run by ktr_run, for
// both CIAs (CIA1 drives IRQ, CIA2 NMI) and both timers, with the read moving across the underflow.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string roms(const char *set)
{
    auto kernal = ktr::test::shared_file(std::string("roms/") + set + "/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

constexpr int LATCH0 = 2;
constexpr int READ_CYCLE = 12; // of the LDA $Dx0D, counted from the control store's write cycle
constexpr int LAST_NOP_END = 8; // the last instruction before the LDA ends in this cycle

struct icr_outcome {
    int value; // what the LDA read
    int after; // the ICR the handler found, with bit 6 set, or what a later read finds
};

// A one-shot timer of latch L underflows in cycle L + 3; its interrupt output is active from the next
// cycle. A read in the underflow's cycle takes the flag without bit 7 and no interrupt follows; timer
// B's underflow in the cycle after a read is lost; otherwise the interrupt comes. The processor takes
// an interrupt after the instruction during which it was active at least two cycles before the end; a
// read releases the IRQ line at once, while an NMI, once its edge came, is taken all the same.
icr_outcome expected(int latch, bool timer_b, bool nmi)
{
    const int bit = timer_b ? 0x02 : 0x01;
    const int underflow = latch + 3;
    const int active = underflow + 1;
    const int offset = READ_CYCLE - underflow;
    if (offset == 0) {
        return {bit, 0x00};
    }
    if (offset == -1 && timer_b) {
        return {0x00, 0x00};
    }
    if (offset < 0) {
        return {0x00, 0x40 | 0x80 | bit};
    }
    if (LAST_NOP_END >= active + 1) {
        return {0x00, 0x40 | 0x80 | bit}; // taken before the read
    }
    return {0x80 | bit, nmi ? 0x40 : 0x00};
}

std::string hex_row(bool values, bool timer_b, bool nmi)
{
    std::string row;
    for (int d = 0; d < 16; ++d) {
        const icr_outcome o = expected(LATCH0 + d, timer_b, nmi);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", values ? o.value : o.after);
        row += hex;
    }
    return row;
}

TEST(CiaIcrProgram, ReadAroundTheUnderflowLosesNoInterruptButTimerBsQuirk)
{
    const std::string dir = roms("cbm");
    if (dir.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string prg = ktr::test::asm_fixture("cia_icr_read").string();
    const auto r = ktr::test::ktr_run("c64 --roms " + dir + " --prg " + prg +
                                      " --type 'RUN\\r' --frames 600 --until DONE --warp --screen");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    struct row {
        const char *label;
        bool values, timer_b, nmi;
    };
    const row rows[] = {
        {"IV ", true, false, false}, {"IA ", false, false, false}, {"JV ", true, true, false},
        {"JA ", false, true, false}, {"NV ", true, false, true},   {"NA ", false, false, true},
        {"MV ", true, true, true},   {"MA ", false, true, true},
    };
    for (const row &w : rows) {
        const std::string want = w.label + hex_row(w.values, w.timer_b, w.nmi);
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    }
}

} // namespace
