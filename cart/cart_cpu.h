// The main processor as the cartridge devices see it: the clock they time their work by, the alarm
// queue and clock guard of their timers, the interrupt status of their lines, and the wait of a device
// that takes the bus away from the processor.
#pragma once

#include "core/types.h"

namespace ktr {

struct alarm_queue;
struct clock_guard;
struct interrupt_status;

struct cart_processor_view {
    const CLOCK *clk = nullptr;
    alarm_queue *alarms = nullptr;
    clock_guard *guard = nullptr;
    interrupt_status *interrupts = nullptr;
    // A device holds the bus for cycles: the processor waits them out, its clock moving on.
    void (*wait_cycles)(int cycles) = nullptr;
};

// The main processor as it stands now: its queue, guard and interrupt status once they exist. A device
// takes it when it registers with them, so that it keeps talking to the ones it registered with.
cart_processor_view cart_main_cpu_view();

}  // namespace ktr
