// Benchmark of the whole PAL C64, headless in warp mode with every raster line drawn: a BASIC program
// fills the screen with a scrolling maze while all eight sprites take their DMA cycles; reported as
// emulated seconds per host second, with the line cache on and off.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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
#include "vicii/vicii.h"

namespace {

using namespace ktr;

unsigned frames_left = 0;
bool machine_up = false;
bool machine_failed = false;

void count_frame()
{
    if (frames_left > 0 && --frames_left == 0) {
        maincpu_loop_request_exit();
    }
}

void run_frames(unsigned n)
{
    frames_left = n;
    while (frames_left > 0) {
        maincpu_loop_run();
    }
}

bool bring_up()
{
    const std::string roms = std::string(KTR_SHARED_DIR) + "/roms/cbm";
    if (std::FILE *f = std::fopen((roms + "/C64/kernal").c_str(), "rb")) {
        std::fclose(f);
    } else {
        return false;
    }
    static test::machine_session session;
    if (!session.open(c64_machine_ops, roms)) {
        return false;
    }
    framesync_host host = framesync_get_host();
    host.pump_messages = count_frame;
    framesync_set_host(host);
    maincpu_loop_start();
    run_frames(150);  // to the BASIC prompt
    keybuf_push_text("POKE53269,255:FORI=0TO7:POKE53248+2*I,40+I*32:POKE53249+2*I,60+I*20:NEXT\r"
                     "10 PRINTCHR$(205.5+RND(1));:GOTO10\rRUN\r");
    run_frames(100);
    return true;
}

// Brings the machine up once; false (and the benchmark skipped) when it cannot start.
bool machine_ready(benchmark::State &state)
{
    if (!machine_up && !machine_failed) {
        machine_up = bring_up();
        machine_failed = !machine_up;
    }
    if (!machine_up) {
        state.SkipWithError("the cbm ROMs are not in the shared folder, or the machine did not start");
    }
    return machine_up;
}

// Runs 5 emulated seconds per iteration and reports emulated seconds per second.
void run_warp(benchmark::State &state)
{
    constexpr unsigned frames = 250;
    double emulated = 0;
    for (auto _ : state) {
        run_frames(frames);
        emulated += static_cast<double>(frames * C64_PAL_CYCLES_PER_FRAME) / C64_PAL_CYCLES_PER_SECOND;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void BM_C64PalWarp(benchmark::State &state)
{
    if (!machine_ready(state)) {
        return;
    }
    resource_assign_int("VICIIVideoCache", static_cast<int>(state.range(0)));
    run_warp(state);
}
BENCHMARK(BM_C64PalWarp)->ArgName("cache")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same machine by SID engine (0 fast, 1 the resampling engine, the factory choice), line cache on.
void BM_C64PalWarpSidEngine(benchmark::State &state)
{
    if (!machine_ready(state)) {
        return;
    }
    resource_assign_int("VICIIVideoCache", 1);
    resource_assign_int("SidEngine", static_cast<int>(state.range(0)));
    run_frames(2);  // the sound core reopens with the engine
    run_warp(state);
    resource_assign_int("SidEngine", 1);
}
BENCHMARK(BM_C64PalWarpSidEngine)->ArgName("sidengine")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
