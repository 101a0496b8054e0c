// DMA cycle stealing: the main clock, the steal records and the moved interrupt clocks.
#include "core/dma.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "tests/core/cpu_harness.h"

#include <gtest/gtest.h>

namespace ktr {
namespace {

class DmaSteal : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::cpu_harness_reset();
        cs = maincpu_interrupts;
    }
    interrupt_status *cs = nullptr;
};

TEST_F(DmaSteal, AdvancesTheClockAndRecordsTheSpan)
{
    maincpu_clock = 1003;
    dma_take_main_cpu_cycles(1000, 40, 0);
    EXPECT_EQ(maincpu_clock, 1043u);
    EXPECT_EQ(cs->last_stolen_cycles_clk, 1040u);
    EXPECT_EQ(cs->num_last_stolen_cycles, 40);
    EXPECT_EQ(cs->num_dma_per_opcode, 1u);
    EXPECT_EQ(cs->dma_start_clk[0], 1000u);
    EXPECT_EQ(cs->num_cycles_left[0], 3u);
}

TEST_F(DmaSteal, StealsFromTheSameStartAccumulate)
{
    maincpu_clock = 1003;
    dma_take_main_cpu_cycles(1000, 3, 0); // ends at 1003
    dma_take_main_cpu_cycles(1003, 2, 0); // starts where the last ended
    EXPECT_EQ(cs->num_last_stolen_cycles, 5);
    dma_take_main_cpu_cycles(2000, 4, 0);
    EXPECT_EQ(cs->num_last_stolen_cycles, 4);
    EXPECT_EQ(cs->num_dma_per_opcode, 3u);
}

TEST_F(DmaSteal, PendingInterruptClocksMoveBehindTheStolenCycles)
{
    const struct {
        CLOCK irq_clk;
        CLOCK main_clk;
        CLOCK want;
    } cases[] = {
        {990, 1003, 1030},  // earlier than the span: moved by the count
        {1020, 1003, 1040}, // inside the span: to its end
        {1000, 1001, 1039}, // correction: raised at the start, one cycle before the processor clock
    };
    for (const auto &c : cases) {
        test::cpu_harness_reset();
        cs->irq_clk = c.irq_clk;
        cs->nmi_clk = c.irq_clk;
        maincpu_clock = c.main_clk;
        dma_take_main_cpu_cycles(1000, 40, 0);
        EXPECT_EQ(cs->irq_clk, c.want) << c.irq_clk;
        EXPECT_EQ(cs->nmi_clk, c.want) << c.irq_clk;
    }
    EXPECT_EQ(maincpu_clock, 1041u);
}

TEST_F(DmaSteal, CorrectionNeedsTheBranchDelayDistanceAndTheFirstSteal)
{
    last_opcode_word = OPINFO_BRANCH_DELAY;
    cs->irq_clk = 1000;
    maincpu_clock = 1002; // two cycles after the start when the branch delay is on
    dma_take_main_cpu_cycles(1000, 40, 0);
    EXPECT_EQ(cs->irq_clk, 1039u);

    test::cpu_harness_reset();
    maincpu_clock = 1001;
    dma_take_main_cpu_cycles(990, 1, 0); // an earlier steal in the same instruction
    cs->irq_clk = 1000;
    maincpu_clock = 1001;
    dma_take_main_cpu_cycles(1000, 40, 0);
    EXPECT_EQ(cs->irq_clk, 1040u) << "only the first steal of an instruction corrects";
}

TEST_F(DmaSteal, OffsetMovesTheEffectiveStart)
{
    maincpu_clock = 1010;
    dma_take_main_cpu_cycles(1000, 10, 5);
    EXPECT_EQ(cs->dma_start_clk[0], 1005u);
    EXPECT_EQ(cs->num_cycles_left[0], 5u);
    EXPECT_EQ(cs->last_stolen_cycles_clk, 1015u);
    EXPECT_EQ(maincpu_clock, 1020u);
}

TEST_F(DmaSteal, ZeroCyclesChangeNothing)
{
    maincpu_clock = 500;
    cs->num_last_stolen_cycles = 7;
    cs->irq_clk = 400;
    dma_take_main_cpu_cycles(480, 0, 0);
    EXPECT_EQ(maincpu_clock, 500u);
    EXPECT_EQ(cs->num_last_stolen_cycles, 7);
    EXPECT_EQ(cs->irq_clk, 400u);
    EXPECT_EQ(cs->num_dma_per_opcode, 0u);
}

TEST_F(DmaSteal, RecordsBeyondTheTableAreDropped)
{
    maincpu_clock = 0;
    for (unsigned i = 0; i < INTERRUPT_MAX_DMA_RECORDS + 5; i++) {
        dma_take_main_cpu_cycles(maincpu_clock, 1, 0);
    }
    EXPECT_EQ(cs->num_dma_per_opcode, INTERRUPT_MAX_DMA_RECORDS);
    EXPECT_EQ(maincpu_clock, INTERRUPT_MAX_DMA_RECORDS + 5);
}

} // namespace
} // namespace ktr
