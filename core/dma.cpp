// DMA cycle stealing: the VIC-II halts the main processor for bad lines and sprite fetches.
#include "core/dma.h"

#include "core/interrupt.h"
#include "core/maincpu.h"

#include <algorithm>

namespace ktr {

namespace {
// Charges the main processor for stolen cycles: its clock moves forward, the span is recorded for
// the current instruction, and pending interrupt clocks move behind the span. The line timing is
// merely stored here for others to read.
dma_line_timing line_timing;
}

void dma_set_line_timing(int cycles_per_line, int lines_per_frame)
{
    line_timing = {cycles_per_line, lines_per_frame};
}

dma_line_timing dma_get_line_timing()
{
    return line_timing;
}

void dma_take_main_cpu_cycles(CLOCK start_clk, int count, CLOCK offset)
{
    dma_take_main_cpu_cycles_at(maincpu_clock, start_clk, count, offset);
}

void dma_take_main_cpu_cycles_at(CLOCK now, CLOCK start_clk, int count, CLOCK offset)
{
    if (count == 0) {
        return;
    }
    interrupt_status *cs = maincpu_interrupts;
    CLOCK n = static_cast<CLOCK>(count);

    // last_stolen_cycles_clk holds the end of the previous span, so a span starting right there
    // extends it and the counts add up.
    if (cs->last_stolen_cycles_clk == start_clk) {
        cs->num_last_stolen_cycles += count;
    } else {
        cs->num_last_stolen_cycles = count;
    }

    CLOCK e = start_clk + offset;
    unsigned k = cs->num_dma_per_opcode;
    // The records describe one instruction; more than a handful never happen. Extra ones are dropped.
    if (k < INTERRUPT_MAX_DMA_RECORDS) {
        cs->dma_start_clk[k] = e;
        cs->num_cycles_left[k] = now - e;
        cs->num_dma_per_opcode = k + 1;
    }

    std::uint32_t info = cs->last_opcode_info_ptr ? *cs->last_opcode_info_ptr : 0;
    CLOCK t = (info & OPINFO_BRANCH_DELAY) ? 2 : 1;
    bool first = cs->num_dma_per_opcode == 1;
    CLOCK irq_corr = (cs->irq_clk >= start_clk && now - t == e && first) ? 1 : 0;
    CLOCK nmi_corr = (cs->nmi_clk >= start_clk && now - t == e && first) ? 1 : 0;

    maincpu_clock += n;
    cs->last_stolen_cycles_clk = e + n;
    // With e = 105 and n = 40, an interrupt clock of 103 becomes 143 and one of 110 becomes 145,
    // each one less when its correction applies.
    cs->irq_clk = std::min(cs->irq_clk, e) + n - irq_corr;
    cs->nmi_clk = std::min(cs->nmi_clk, e) + n - nmi_corr;
}

} // namespace ktr
