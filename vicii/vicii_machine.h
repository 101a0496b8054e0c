// The main processor as a VIC-II sees it, for the machines that install the chip's view.
#pragma once

#include "core/dma.h"
#include "core/maincpu.h"
#include "vicii/vicii.h"

namespace ktr {

// The main processor as the chip's bus partner; every machine built on the chip installs it. Inline
// here so that the chip's library itself never names the processor.
inline vicii_processor_view vicii_main_cpu_view()
{
    vicii_processor_view p;
    p.clk = &maincpu_clock;
    p.rmw_flag = &maincpu_rmw_active;
    p.last_opcode = &last_opcode_word;
    p.alarms = maincpu_alarm_queue;
    p.guard = maincpu_clock_guard;
    p.interrupts = maincpu_interrupts;
    p.steal_cycles = dma_take_main_cpu_cycles_at;
    return p;
}

}  // namespace ktr
