// Benchmark of the whole PAL C64DTV, headless in warp mode as the program runs it: idle at the BASIC prompt
// (beside the C64's idle benchmark), then a BASIC program that fills the screen with a scrolling maze while
// all eight sprites take their DMA cycles, by processor speed mode (normal, skip-cycle, burst, both);
// reported as emulated seconds per host second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_machine.h"
#include "c64/c64.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvmem.h"

namespace {

using namespace ktr;

bench::staged_machine machine{
    c64dtv_machine_ops, {c64dtvcpu_loop_start, c64dtvcpu_loop_run, c64dtvcpu_loop_request_exit}, c64dtvmem_ram};
using bench::stage;
using bench::run_warp;

void set_speed(std::uint8_t mode)
{
    dtv_register_file[DTV_REG_SPEED] = mode;
    maincpu_dtv_registers.reg(DTV_REG_SPEED) = mode;
}

// The machine idle at the BASIC prompt, no sprites, in normal speed mode.
void BM_DtvPalWarpIdle(benchmark::State &state)
{
    if (machine.ready(state, stage::prompt)) {
        run_warp(state);
    }
}
BENCHMARK(BM_DtvPalWarpIdle)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DtvPalWarp(benchmark::State &state)
{
    if (!machine.ready(state, stage::workload)) {
        return;
    }
    // The speed mode straight into R9 (the loop takes it from the register record): the BASIC program
    // cannot set it.
    set_speed(static_cast<std::uint8_t>(state.range(0)));
    run_warp(state);
    set_speed(0);
    if (!bench::maze_on_screen(c64dtvmem_ram)) {
        state.SkipWithError("the BASIC workload stopped");
    }
}
BENCHMARK(BM_DtvPalWarp)
    ->ArgName("speed")
    ->Arg(0)
    ->Arg(DTV_SPEED_SKIP_CYCLE)
    ->Arg(DTV_SPEED_BURST)
    ->Arg(DTV_SPEED_SKIP_CYCLE | DTV_SPEED_BURST)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace
