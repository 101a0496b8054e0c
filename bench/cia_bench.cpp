// Benchmarks of the CIA timer: a free-running timer polled once per PAL frame, for the latches
// that take the steady-counting, latch-1 and latch-0 paths; and of the chip's register reads as a
// processor polling a port or a timer makes them, one every four cycles.
#include "chips/cia.h"
#include "chips/ciatimer.h"
#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/lib.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CiaTimerAdvanceOneFrame(benchmark::State &state)
{
    ktr::cia_timer_state t{};
    ktr::cia_timer_init(&t, 0, nullptr);
    ktr::cia_timer_reset(&t, 0);
    t.latch = static_cast<std::uint16_t>(state.range(0));
    ktr::cia_timer_set_control(&t, 0x11);
    std::uint64_t underflows = 0;
    for (auto _ : state) {
        underflows += ktr::cia_timer_advance(&t, t.clock + 19656);
        if (t.clock > 0xF0000000u) {
            ktr::cia_timer_shift_clock(&t, 0xE0000000u);
        }
    }
    benchmark::DoNotOptimize(underflows);
}
BENCHMARK(BM_CiaTimerAdvanceOneFrame)->Arg(0)->Arg(1)->Arg(3)->Arg(0x4025);

// A CIA on a processor of its own, its port A pins a constant, a sync hook before every access as the
// machine's (which catches the video chip up) and timer A running continuously.
struct polled_cia {
    ktr::CLOCK clk = 10;
    std::uint32_t opinfo = 0;
    ktr::alarm_queue *queue = ktr::alarm_queue_create("MainCPU");
    ktr::interrupt_status *status = ktr::interrupt_status_create();
    ktr::clock_guard *guard = ktr::clock_guard_create(&clk, 0xFFF00000u);
    ktr::cia_context *cia = static_cast<ktr::cia_context *>(ktr::heap_alloc_zeroed(1, sizeof(ktr::cia_context)));

    static inline int syncs = 0;

    polled_cia()
    {
        ktr::interrupt_status_setup(status, &opinfo);
        cia->name = ktr::heap_copy_string("CIA2");
        cia->interrupt_kind = ktr::IK_NMI;
        cia->clk_ptr = &clk;
        cia->tod_tick_interval = ktr::CIA_TOD_TICK_CYCLES;
        cia->hooks.port_a_input = [](ktr::cia_context *) -> std::uint8_t { return 0x97; };
        cia->hooks.sync_before_read = [] { ++syncs; };
        ktr::cia_fill_defaults(cia);
        ktr::cia_chip_init(cia, queue, status, guard);
        ktr::cia_chip_reset(cia);
        ktr::cia_register_write(cia, ktr::CIA_TAL, 0x25);
        ktr::cia_register_write(cia, ktr::CIA_TAH, 0x40);
        ktr::cia_register_write(cia, ktr::CIA_CRA, 0x11);
    }
    ~polled_cia()
    {
        ktr::cia_context_free(cia);
        ktr::alarm_queue_free(queue);
        ktr::interrupt_status_free(status);
        ktr::clock_guard_free(guard);
    }
    polled_cia(const polled_cia &) = delete;
    polled_cia &operator=(const polled_cia &) = delete;
};

// Register 0 (port A, the computer's serial bus poll) and 4 (timer A's low byte).
void BM_CiaRegisterPoll(benchmark::State &state)
{
    polled_cia p;
    const auto reg = static_cast<std::uint16_t>(state.range(0));
    unsigned sum = 0;
    for (auto _ : state) {
        sum += ktr::cia_register_read(p.cia, reg);
        p.clk += 4;
        if (p.clk > 0xF0000000u) {
            ktr::clock_guard_check(p.guard);
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CiaRegisterPoll)->ArgName("reg")->Arg(0)->Arg(4);

} // namespace
