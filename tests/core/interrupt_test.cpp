// Interrupt status and lines: counting sources, edge-triggered NMI, clocks, requests, snapshots.
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/snapshot.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace ktr {
namespace {

// Checks how interrupt lines from several sources combine into counts, clocks and pending
// requests, and how that state survives a snapshot. The fixture makes a status with two registered
// sources, and the tests raise and drop their lines and read the fields directly. A source's bits
// in pending_int say which lines it holds, nirq and nnmi count the holders, and global_pending_int
// is what the processor still has to serve. IRQ follows its count, while NMI is requested when its
// count leaves zero. Setup has to come before sources are registered or lines are set.
class InterruptStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        cs = interrupt_status_create();
        interrupt_status_setup(cs, &info);
        a = interrupt_register_source(cs, "CIA1");
        b = interrupt_register_source(cs, "VIC-II");
    }
    void TearDown() override { interrupt_status_free(cs); }

    // The status keeps a pointer to this word, so it has to live as long as the status does.
    std::uint32_t info = 0;
    interrupt_status *cs = nullptr;
    unsigned a = 0, b = 0;
};

TEST_F(InterruptStatus, SourcesAreNumberedInOrderWithTheirNames)
{
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(cs->num_sources, 2u);
    EXPECT_EQ(cs->int_name[1], "VIC-II");
}

TEST_F(InterruptStatus, IrqIsCountedPerSourceAndTakesTheLatestClock)
{
    interrupt_set_irq(cs, a, 1, 100);
    interrupt_set_irq(cs, a, 1, 120); // already held: counts once, keeps its clock
    EXPECT_EQ(cs->nirq, 1);
    EXPECT_EQ(cs->irq_clk, 100u);
    // A second source does move the clock, from 100 to 150, unlike the repeated raise by the
    // first.
    interrupt_set_irq(cs, b, 1, 150);
    EXPECT_EQ(cs->nirq, 2);
    EXPECT_EQ(cs->irq_clk, 150u);
    // One of two holders lets go, so the count falls to 1 and the request stays. It disappears
    // when the last holder drops its line.
    interrupt_set_irq(cs, a, 0, 160);
    EXPECT_TRUE(cs->global_pending_int & INT_REQ_IRQ);
    EXPECT_EQ(cs->irq_clk, 150u);
    interrupt_set_irq(cs, b, 0, 170);
    EXPECT_FALSE(cs->global_pending_int & INT_REQ_IRQ);
    EXPECT_EQ(cs->nirq, 0);
}

TEST_F(InterruptStatus, LineCallsWithNoStatusOrUnknownSourcesDoNothing)
{
    interrupt_set_irq(nullptr, a, 1, 1);
    interrupt_set_nmi(nullptr, a, 1, 1);
    // Sources 0 and 1 are registered, so 7 is outside the valid range and must be turned away
    // before it is used as an index.
    interrupt_set_irq(cs, 7, 1, 1);
    interrupt_set_nmi(cs, 7, 1, 1);
    interrupt_request_reset(nullptr);
    EXPECT_EQ(cs->global_pending_int, 0u);
}

TEST_F(InterruptStatus, WrongCountIsReportedAndChangesNothing)
{
    interrupt_set_irq(cs, a, 1, 10);
    cs->nirq = 0; // corrupt on purpose
    // Dropping the line would take the count from 0 to -1. The call gives up before touching
    // anything, so the source's bit and the request both stay set.
    interrupt_set_irq(cs, a, 0, 20);
    EXPECT_EQ(cs->pending_int[a], static_cast<std::uint32_t>(IK_IRQ));
    EXPECT_TRUE(cs->global_pending_int & INT_REQ_IRQ);
}

TEST_F(InterruptStatus, NmiIsEdgeTriggeredOnTheFreeLine)
{
    // The count goes from 0 to 1, which is the edge: the request is set and the clock becomes 100.
    interrupt_set_nmi(cs, a, 1, 100);
    EXPECT_TRUE(cs->global_pending_int & INT_REQ_NMI);
    interrupt_set_nmi(cs, b, 1, 120); // joins the held line: no new edge
    EXPECT_EQ(cs->nmi_clk, 100u);
    EXPECT_EQ(cs->nnmi, 2);
    // The processor takes it; B drops and raises again while A still holds the line.
    cs->global_pending_int &= ~INT_REQ_NMI;
    // The count goes 2, 1, 2 and never reaches zero, so raising B again makes no edge and the
    // served request does not return.
    interrupt_set_nmi(cs, b, 0, 130);
    interrupt_set_nmi(cs, b, 1, 140);
    EXPECT_FALSE(cs->global_pending_int & INT_REQ_NMI);
    // An NMI raised and dropped before the processor saw it stays requested.
    interrupt_set_nmi(cs, a, 0, 150);
    interrupt_set_nmi(cs, b, 0, 150);
    // Both lines were dropped, so this raise starts from zero and is a new edge at 160. The drop
    // at 161 lowers the count but, unlike with an IRQ, leaves the request in place.
    interrupt_set_nmi(cs, a, 1, 160);
    interrupt_set_nmi(cs, a, 0, 161);
    EXPECT_TRUE(cs->global_pending_int & INT_REQ_NMI);
    EXPECT_EQ(cs->nmi_clk, 160u);
}

TEST_F(InterruptStatus, ClearAllKeepsSourcesAndForgetsEverythingElse)
{
    interrupt_set_irq(cs, a, 1, 10);
    interrupt_set_nmi(cs, b, 1, 20);
    // Both hooks are set so that the null checks below prove they were removed.
    interrupt_set_nmi_hook(cs, [] {});
    interrupt_set_reset_hook(cs, [](interrupt_status *) {});
    interrupt_request_monitor(cs);
    interrupt_status_clear_all(cs);
    EXPECT_EQ(cs->num_sources, 2u);
    EXPECT_EQ(cs->pending_int[a], 0u);
    EXPECT_EQ(cs->nirq, 0);
    EXPECT_EQ(cs->nnmi, 0);
    EXPECT_EQ(cs->global_pending_int, 0u);
    EXPECT_EQ(cs->nmi_trap_func, nullptr);
    EXPECT_EQ(cs->reset_trap_func, nullptr);
    // The opcode info pointer was given at setup and survives together with the sources, so the
    // status can be used again without another setup.
    EXPECT_EQ(cs->last_opcode_info_ptr, &info);
}

TEST_F(InterruptStatus, ShiftClampsAtZero)
{
    cs->irq_clk = 1000;
    cs->nmi_clk = 300;
    cs->last_stolen_cycles_clk = 500;
    // The third argument is the direction. Moving back by 500 takes 1000 to 500, while 300 would
    // go below zero and wrap to a huge unsigned clock, so it stops at 0.
    interrupt_status_shift_clocks(cs, 500, -1);
    EXPECT_EQ(cs->irq_clk, 500u);
    EXPECT_EQ(cs->nmi_clk, 0u);
    EXPECT_EQ(cs->last_stolen_cycles_clk, 0u);
    interrupt_status_shift_clocks(cs, 7, 1);
    EXPECT_EQ(cs->irq_clk, 507u);
    // A direction of 0 leaves the clocks alone, whatever the amount.
    interrupt_status_shift_clocks(cs, 7, 0);
    EXPECT_EQ(cs->irq_clk, 507u);
}

// Kept outside the test so that a lambda without captures can count in it.
int reset_hook_calls = 0;

TEST_F(InterruptStatus, ResetRequestCallsTheResetHookWhenCleared)
{
    // Zeroed here because the counter would otherwise keep its value if the test ran again in the
    // same process.
    reset_hook_calls = 0;
    interrupt_set_reset_hook(cs, [](interrupt_status *) { reset_hook_calls++; });
    interrupt_request_reset(cs);
    EXPECT_TRUE(cs->global_pending_int & INT_REQ_RESET);
    interrupt_clear_reset_request(cs);
    EXPECT_FALSE(cs->global_pending_int & INT_REQ_RESET);
    // Request and clear together make exactly one call to the hook.
    EXPECT_EQ(reset_hook_calls, 1);
}

TEST_F(InterruptStatus, ReloadWithoutCountedRestoreSetsOnlyTheLineBits)
{
    // With irq_delay_restore at zero the counts are taken as already restored. Counting the line
    // here as well would count it twice.
    interrupt_reload_irq_line(cs, a, 1);
    interrupt_reload_nmi_line(cs, b, 1);
    EXPECT_EQ(cs->pending_int[a], static_cast<std::uint32_t>(IK_IRQ));
    EXPECT_EQ(cs->pending_int[b], static_cast<std::uint32_t>(IK_NMI));
    EXPECT_EQ(cs->nirq, 0);
    EXPECT_EQ(cs->global_pending_int, 0u);
}

TEST_F(InterruptStatus, ReloadWithCountedRestoreRebuildsCountsAndRequests)
{
    // The flag says that no counts were restored, so each reload must count its line and set the
    // request itself.
    cs->irq_delay_restore = 1;
    interrupt_reload_irq_line(cs, a, 1);
    interrupt_reload_irq_line(cs, b, 1);
    interrupt_reload_nmi_line(cs, a, 1);
    EXPECT_EQ(cs->nirq, 2);
    EXPECT_EQ(cs->nnmi, 1);
    EXPECT_EQ(cs->global_pending_int, INT_REQ_IRQ | INT_REQ_NMI);
    // Dropping both lines again brings the IRQ count back to zero, which withdraws the request.
    interrupt_reload_irq_line(cs, a, 0);
    interrupt_reload_irq_line(cs, b, 0);
    EXPECT_FALSE(cs->global_pending_int & INT_REQ_IRQ);
}

// Snapshot blocks inside a module of a real snapshot file.
TEST(InterruptSnapshot, BlocksRoundTripAndAMissingCountsBlockIsRebuiltFromTheLines)
{
    test::TempDir dir;
    std::string path = dir.file("int.snap");
    std::uint32_t info = 0;
    interrupt_status *cs = interrupt_status_create();
    interrupt_status_setup(cs, &info);
    unsigned src = interrupt_register_source(cs, "CIA1");
    // The IRQ gives the counts block something to hold. The other fields get distinct values, so a
    // mix-up in the order of reading would show.
    interrupt_set_irq(cs, src, 1, 1234);
    cs->nmi_clk = 77;
    cs->num_last_stolen_cycles = 40;
    cs->last_stolen_cycles_clk = 1040;

    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    // Three modules cover three cases: FULL has clocks and counts, CLOCKS lacks the counts, and
    // SHORT holds a single 32-bit value, too little for the clocks.
    snapshot_module *m = snapshot_begin_module(f, "FULL", 1, 0);
    ASSERT_EQ(interrupt_snapshot_write_clocks(cs, m), 0);
    ASSERT_EQ(interrupt_snapshot_write_counts(cs, m), 0);
    snapshot_end_module(m);
    m = snapshot_begin_module(f, "CLOCKS", 1, 0);
    ASSERT_EQ(interrupt_snapshot_write_clocks(cs, m), 0);
    snapshot_end_module(m);
    m = snapshot_begin_module(f, "SHORT", 1, 0);
    snapshot_put_u32(m, 1);
    snapshot_end_module(m);
    ASSERT_EQ(snapshot_file_close(f), 0);

    std::uint8_t major, minor;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);

    // Everything is cleared first, so the values checked below can have come only from the file.
    interrupt_status_clear_all(cs);
    m = snapshot_find_module(f, "FULL", &major, &minor);
    // Clocks are read before counts, in the order they were written, because each read continues
    // where the last one stopped in the module.
    ASSERT_EQ(interrupt_snapshot_read_clocks(cs, m), 0);
    EXPECT_EQ(interrupt_snapshot_read_counts(cs, m), 0);
    snapshot_end_module(m);
    EXPECT_EQ(cs->irq_clk, 1234u);
    EXPECT_EQ(cs->nmi_clk, 77u);
    EXPECT_EQ(cs->num_last_stolen_cycles, 40);
    EXPECT_EQ(cs->last_stolen_cycles_clk, 1040u);
    EXPECT_EQ(cs->nirq, 1);
    EXPECT_EQ(cs->global_pending_int, INT_REQ_IRQ);
    EXPECT_EQ(cs->irq_delay_restore, 0);
    interrupt_reload_irq_line(cs, src, 1); // the chip's restore only sets its bit
    EXPECT_EQ(cs->nirq, 1);

    m = snapshot_find_module(f, "CLOCKS", &major, &minor);
    ASSERT_EQ(interrupt_snapshot_read_clocks(cs, m), 0);
    // A missing counts block is no error. The pending IRQ left from FULL is dropped and the flag
    // is set, so the reload below rebuilds count and request from the line.
    EXPECT_EQ(interrupt_snapshot_read_counts(cs, m), 0) << "older snapshots lack the counts block";
    snapshot_end_module(m);
    EXPECT_EQ(cs->global_pending_int, 0u);
    EXPECT_EQ(cs->irq_delay_restore, 1);
    interrupt_reload_irq_line(cs, src, 1);
    EXPECT_EQ(cs->nirq, 1);
    EXPECT_EQ(cs->global_pending_int, INT_REQ_IRQ);

    m = snapshot_find_module(f, "SHORT", &major, &minor);
    // Running out of data is reported as -1 here, unlike the missing counts block above.
    EXPECT_EQ(interrupt_snapshot_read_clocks(cs, m), -1);
    snapshot_end_module(m);

    snapshot_file_close(f);
    interrupt_status_free(cs);
}

// Clocks for lines raised inside cycles stolen by DMA.
TEST(InterruptClockDuringDma, WithoutStealRecordsIsTheLastStolenClock)
{
    std::uint32_t info = 0;
    interrupt_status *cs = interrupt_status_create();
    interrupt_status_setup(cs, &info);
    cs->last_stolen_cycles_clk = 1040;
    CLOCK dest = 0;
    // The clock is returned and also stored through the last argument, which later calls leave
    // out.
    EXPECT_EQ(interrupt_clock_during_dma(cs, 1010, &dest), 1040u);
    EXPECT_EQ(dest, 1040u);
    interrupt_status_free(cs);
}

TEST(InterruptClockDuringDma, ALineRaisedWhileCyclesAreLeftIsMovedBeforeTheEndOfTheSteal)
{
    std::uint32_t info = 0;
    interrupt_status *cs = interrupt_status_create();
    interrupt_status_setup(cs, &info);
    unsigned src = interrupt_register_source(cs, "VIC-II");
    // One steal of 40 cycles from 1000, recorded when the processor clock was 1003.
    cs->num_dma_per_opcode = 1;
    cs->dma_start_clk[0] = 1000;
    cs->num_cycles_left[0] = 3;
    cs->last_stolen_cycles_clk = 1040;
    EXPECT_EQ(interrupt_clock_during_dma(cs, 1010), 1038u); // 3 cycles left >= 1: minus 2
    // The status reads this word through its pointer, so setting the local variable is enough. A
    // delayed branch needs one more cycle and raises the threshold from 1 to 2.
    info = OPINFO_BRANCH_DELAY;
    EXPECT_EQ(interrupt_clock_during_dma(cs, 1010), 1037u); // >= 2: minus 3
    // The branch flag is still set, so one cycle left misses the threshold of 2 and the clock
    // stays at the end of the steal.
    cs->num_cycles_left[0] = 1;
    EXPECT_EQ(interrupt_clock_during_dma(cs, 1010), 1040u); // fewer than 2 left
    // interrupt_set_irq asks for it when the line goes active before the last stolen clock.
    info = 0;
    cs->num_cycles_left[0] = 3;
    // 1010 lies before 1040, so the adjusted clock 1038 is stored instead of the one passed in.
    interrupt_set_irq(cs, src, 1, 1010);
    EXPECT_EQ(cs->irq_clk, 1038u);
    interrupt_status_free(cs);
}

} // namespace
} // namespace ktr
