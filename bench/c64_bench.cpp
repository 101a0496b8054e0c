// Benchmark of the whole PAL C64, headless in warp mode: idle at the BASIC prompt, then a BASIC program
// that fills the screen with a scrolling maze while all eight sprites take their DMA cycles; reported as
// emulated seconds per host second, with the line cache on and off.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "c64/c64.h"
#include "c64/c64mem.h"
#include "c64/c64resources.h"
#include "c64/joystick.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "host/winhost.h"
#include "tests/support/machine_session.h"
#include "video/raster.h"
#include "vicii/vicii.h"

namespace {

using namespace ktr;

bench::staged_machine machine{
    c64_machine_ops, {maincpu_loop_start, maincpu_loop_run, maincpu_loop_request_exit}, c64mem_ram};
using bench::stage;
using bench::run_warp;

// The machine at a stage with the line cache on (range 1) or off (range 0).
void run_warp_by_cache(benchmark::State &state, stage wanted)
{
    if (!machine.ready(state, wanted)) {
        return;
    }
    resource_assign_int("VICIIVideoCache", static_cast<int>(state.range(0)));
    run_warp(state);
}

// The machine idle at the BASIC prompt, no sprites.
void BM_C64PalWarpIdle(benchmark::State &state)
{
    run_warp_by_cache(state, stage::prompt);
}
BENCHMARK(BM_C64PalWarpIdle)->ArgName("cache")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The maze with eight sprites.
void BM_C64PalWarp(benchmark::State &state)
{
    run_warp_by_cache(state, stage::workload);
}
BENCHMARK(BM_C64PalWarp)->ArgName("cache")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same machine by SID engine (0 fast, 1 the resampling engine, the factory choice), line cache on.
void BM_C64PalWarpSidEngine(benchmark::State &state)
{
    if (!machine.ready(state, stage::workload)) {
        return;
    }
    resource_assign_int("VICIIVideoCache", 1);
    resource_assign_int("SidEngine", static_cast<int>(state.range(0)));
    bench::run_frames(2);  // the sound core reopens with the engine
    run_warp(state);
    resource_assign_int("SidEngine", 1);
}
BENCHMARK(BM_C64PalWarpSidEngine)->ArgName("sidengine")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The maze with eight sprites, every frame painted as when a window shows it (warp otherwise leaves the
// unseen frames unpainted): the sprites are drawn line by line. Line cache on and off.
void BM_C64PalWarpPainted(benchmark::State &state)
{
    if (!machine.ready(state, stage::workload)) {
        return;
    }
    raster_skip_unseen_frames(0);
    resource_assign_int("VICIIVideoCache", static_cast<int>(state.range(0)));
    run_warp(state);
    raster_skip_unseen_frames(1);
}
BENCHMARK(BM_C64PalWarpPainted)->ArgName("cache")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
