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

// How far the machine got: started at the BASIC prompt, then running the sprite workload.
enum class stage { none, prompt, workload };
stage machine_stage = stage::none;
const char *machine_failure = nullptr;

// Brings the machine to the wanted stage once; false (and the benchmark skipped) when it cannot. The idle
// machine is measured before the workload starts (benchmarks run in the order they are registered).
bool machine_ready(benchmark::State &state, stage wanted)
{
    if (machine_failure == nullptr && machine_stage == stage::none) {
        machine_failure = bench::boot_to_prompt(
            c64dtv_machine_ops, {c64dtvcpu_loop_start, c64dtvcpu_loop_run, c64dtvcpu_loop_request_exit});
        machine_stage = machine_failure == nullptr ? stage::prompt : stage::none;
    }
    if (machine_failure == nullptr && wanted == stage::workload && machine_stage == stage::prompt) {
        machine_failure = bench::start_workload(c64dtvmem_ram);
        machine_stage = machine_failure == nullptr ? stage::workload : stage::prompt;
    }
    if (machine_failure != nullptr) {
        state.SkipWithError(machine_failure);
        return false;
    }
    if (machine_stage != wanted) {
        state.SkipWithError("the idle machine is measured only before the sprite workload starts");
        return false;
    }
    return true;
}

// Runs 5 emulated seconds per iteration and reports emulated seconds per second.
void run_warp(benchmark::State &state)
{
    constexpr unsigned frames = 250;
    double emulated = 0;
    for (auto _ : state) {
        bench::run_frames(frames);
        emulated += static_cast<double>(frames * C64_PAL_CYCLES_PER_FRAME) / C64_PAL_CYCLES_PER_SECOND;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void set_speed(std::uint8_t mode)
{
    dtv_register_file[DTV_REG_SPEED] = mode;
    maincpu_dtv_registers.reg(DTV_REG_SPEED) = mode;
}

// The machine idle at the BASIC prompt, no sprites, in normal speed mode.
void BM_DtvPalWarpIdle(benchmark::State &state)
{
    if (machine_ready(state, stage::prompt)) {
        run_warp(state);
    }
}
BENCHMARK(BM_DtvPalWarpIdle)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DtvPalWarp(benchmark::State &state)
{
    if (!machine_ready(state, stage::workload)) {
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
