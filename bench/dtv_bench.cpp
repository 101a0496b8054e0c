// Benchmark of the whole PAL C64DTV, headless in warp mode as the program runs it: a BASIC program
// fills the screen with a scrolling maze while all eight sprites take their DMA cycles; reported as
// emulated seconds per host second, by processor speed mode (normal, skip-cycle, burst, both).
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

bool machine_up = false;
const char *machine_failure = nullptr;

// Null when the machine is up and running the workload; otherwise why not.
const char *bring_up()
{
    const char *failure = bench::boot_to_prompt(
        c64dtv_machine_ops, {c64dtvcpu_loop_start, c64dtvcpu_loop_run, c64dtvcpu_loop_request_exit});
    return failure != nullptr ? failure : bench::start_workload(c64dtvmem_ram);
}

void set_speed(std::uint8_t mode)
{
    dtv_register_file[DTV_REG_SPEED] = mode;
    maincpu_dtv_registers.reg(DTV_REG_SPEED) = mode;
}

void BM_DtvPalWarp(benchmark::State &state)
{
    if (!machine_up && machine_failure == nullptr) {
        machine_failure = bring_up();
        machine_up = machine_failure == nullptr;
    }
    if (!machine_up) {
        state.SkipWithError(machine_failure);
        return;
    }
    // The speed mode straight into R9 (the loop takes it from the register record): the BASIC program
    // cannot set it.
    set_speed(static_cast<std::uint8_t>(state.range(0)));
    constexpr unsigned frames = 250;
    double emulated = 0;
    for (auto _ : state) {
        bench::run_frames(frames);
        emulated += static_cast<double>(frames * C64_PAL_CYCLES_PER_FRAME) / C64_PAL_CYCLES_PER_SECOND;
    }
    set_speed(0);
    if (!bench::maze_on_screen(c64dtvmem_ram)) {
        state.SkipWithError("the BASIC workload stopped");
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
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
