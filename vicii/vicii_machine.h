// The C64 machine as its VIC-II sees it: memory images, cartridge lines, frame synchronisation, timing change.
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

// The view of the C64 machine: its RAM, character ROM, colour RAM, cartridge lines, frame sync and timing.
vicii_machine_view vicii_default_machine_view();

}  // namespace ktr
