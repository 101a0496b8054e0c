// Benchmarks of the CIA timer: a free-running timer polled once per PAL frame, for the latches
// that take the steady-counting, latch-1 and latch-0 paths.
#include "chips/ciatimer.h"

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

} // namespace
