// Main processor: its program-wide objects, monitor binding, reset and clock overflow, shared by both
// processor builds (the 6510 of ktr in maincpu6510.cpp, the DTV processor of ktrdtv in dtv/).
#include "core/maincpu.h"

#include "core/machine.h"

namespace ktr {

cpu_registers maincpu_registers;
int maincpu_rmw_active = 0;
std::uint32_t last_opcode_word = 0;
alarm_queue *maincpu_alarm_queue = nullptr;
clock_guard *maincpu_clock_guard = nullptr;

namespace {

monitor_binding *maincpu_binding = nullptr;

} // namespace

void maincpu_create_int_status()
{
    if (!maincpu_interrupts) {
        maincpu_interrupts = interrupt_status_create();
    }
}

void maincpu_create_alarm_queue_and_guard()
{
    maincpu_alarm_queue = alarm_queue_create("MainCPU");
    maincpu_clock_guard = clock_guard_create(&maincpu_clock, MAINCPU_CLOCK_GUARD_LIMIT);
    clock_guard_add_hook(maincpu_clock_guard, maincpu_clock_overflow, nullptr);
}

void maincpu_alloc_monitor_binding()
{
    interrupt_status_setup(maincpu_interrupts, &last_opcode_word);
    if (!maincpu_binding) {
        maincpu_binding = new monitor_binding;
    }
}

monitor_binding *maincpu_monitor_binding()
{
    if (!maincpu_binding) {
        maincpu_binding = new monitor_binding;
    }
    // The memory-bank entries belong to the machine's memory map, which fills them in when it
    // hands the binding to the monitor.
    maincpu_binding->registers = &maincpu_registers;
    maincpu_binding->second_registers = nullptr;
    maincpu_binding->int_status = maincpu_interrupts;
    maincpu_binding->clk = &maincpu_clock;
    maincpu_binding->current_bank = 0;
    maincpu_binding->refresh_fetch = nullptr;
    maincpu_binding->context = nullptr;
    return maincpu_binding;
}

void maincpu_free_int_status()
{
    interrupt_status_free(maincpu_interrupts);
    maincpu_interrupts = nullptr;
}

void maincpu_free_alarm_queue_and_guard()
{
    alarm_queue_free(maincpu_alarm_queue);
    maincpu_alarm_queue = nullptr;
    clock_guard_free(maincpu_clock_guard);
    maincpu_clock_guard = nullptr;
    delete maincpu_binding;
    maincpu_binding = nullptr;
    maincpu_power_on_state();
}

void maincpu_power_on_state()
{
    maincpu_clock = 0;
    maincpu_registers = cpu_registers{};
    maincpu_rmw_active = 0;
    last_opcode_word = 0;
}

void maincpu_reset()
{
    bool monitor = (maincpu_interrupts->global_pending_int & INT_REQ_MONITOR) != 0;
    interrupt_status_clear_all(maincpu_interrupts);
    if (monitor) {
        interrupt_request_monitor(maincpu_interrupts);
    }
    maincpu_clock = 6;
    maincpu_machine_reset_hook();
}

void maincpu_settle_snapshot_clock()
{
    // The frame-end check would come too late: an alarm armed a frame ahead of such a clock wraps
    // below it and fires for ever.
    if (maincpu_clock_guard) {
        clock_guard_check(maincpu_clock_guard);
    }
}

void maincpu_wait_cycles(int cycles)
{
    maincpu_clock += static_cast<CLOCK>(cycles);
}

void maincpu_clock_overflow(CLOCK amount, void *data)
{
    alarm_queue_shift_clocks(maincpu_alarm_queue, amount, -1);
    interrupt_status_shift_clocks(maincpu_interrupts, amount, -1);
}

} // namespace ktr
