// The main processor as the cartridge devices see it.
#include "cart/cart_cpu.h"

#include "core/maincpu.h"

namespace ktr {

cart_processor_view cart_main_cpu_view()
{
    cart_processor_view v;
    v.clk = &maincpu_clock;
    v.alarms = maincpu_alarm_queue;
    v.guard = maincpu_clock_guard;
    v.interrupts = maincpu_interrupts;
    v.wait_cycles = maincpu_wait_cycles;
    return v;
}

}  // namespace ktr
