// DMA cycle stealing: the VIC-II halts the main processor for bad lines and sprite fetches.
#pragma once

#include "core/types.h"

namespace ktr {

// Steals count cycles from the main processor; the stolen span begins at start_clk + offset.
// Advances the main clock and records the span in the main interrupt status, moving the
// recognition clocks of pending interrupts behind it.
void dma_take_main_cpu_cycles(CLOCK start_clk, int count, CLOCK offset);
// The same for a chip that serves an access now, before the processor's clock: the span and the
// interrupt corrections are reckoned from now, and the processor's clock advances by count.
void dma_take_main_cpu_cycles_at(CLOCK now, CLOCK start_clk, int count, CLOCK offset);

// The video timing the stealing happens in, handed on by the machine's timing change.
struct dma_line_timing {
    int cycles_per_line = 63;
    int lines_per_frame = 312;
};
void dma_set_line_timing(int cycles_per_line, int lines_per_frame);
dma_line_timing dma_get_line_timing();

} // namespace ktr
