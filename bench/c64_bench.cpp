// Benchmark of the whole PAL C64, headless in warp mode: idle at the BASIC prompt, then a BASIC program
// that fills the screen with a scrolling maze while all eight sprites take their DMA cycles; reported as
// emulated seconds per host second, with the line cache on and off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// How far the machine got: started at the BASIC prompt, then running the sprite workload.
enum class stage { none, prompt, workload };
stage machine_stage = stage::none;
const char *machine_failure = nullptr;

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

// The maze program is running when screen memory holds at least a line of its two diagonal characters and
// no BASIC error text (an error stops the program and leaves "?...ERROR" on the screen instead).
bool maze_on_screen()
{
    constexpr unsigned screen = 0x0400;
    constexpr unsigned cells = 1000;
    unsigned maze = 0;
    for (unsigned i = 0; i < cells; ++i) {
        const std::uint8_t code = c64mem_ram[screen + i];
        maze += code == 77 || code == 78 ? 1 : 0;
        // Screen codes of "ERROR".
        static constexpr std::uint8_t error[] = {5, 18, 18, 15, 18};
        if (i + sizeof error <= cells && std::equal(std::begin(error), std::end(error), &c64mem_ram[screen + i])) {
            return false;
        }
    }
    return maze >= 40;
}

// Null when the machine is up at the BASIC prompt; otherwise why not.
const char *boot_to_prompt()
{
    const std::string roms = std::string(KTR_SHARED_DIR) + "/roms/cbm";
    if (std::FILE *f = std::fopen((roms + "/C64/kernal").c_str(), "rb")) {
        std::fclose(f);
    } else {
        return "the cbm ROMs are not in the shared folder";
    }
    static test::machine_session session;
    if (!session.open(c64_machine_ops, roms)) {
        return "the machine did not start";
    }
    framesync_host host = framesync_get_host();
    host.pump_messages = count_frame;
    framesync_set_host(host);
    maincpu_loop_start();
    run_frames(150);  // to the BASIC prompt
    return nullptr;
}

// Null when the machine is running the sprite workload; otherwise why not.
const char *start_workload()
{
    // Sprite X positions stay within one byte (X bit 8 stays clear): 40 to 208.
    keybuf_push_text("POKE53269,255:FORI=0TO7:POKE53248+2*I,40+I*24:POKE53249+2*I,60+I*20:NEXT\r"
                     "10 PRINTCHR$(205.5+RND(1));:GOTO10\rRUN\r");
    run_frames(100);
    // All eight sprites on, the last one where the loop's last pass put it.
    if (vicii_register_peek(0x15) != 0xFF || vicii_register_peek(0x0E) != 40 + 7 * 24 ||
        vicii_register_peek(0x0F) != 60 + 7 * 20) {
        return "the sprite line of the BASIC workload did not finish";
    }
    if (!maze_on_screen()) {
        return "the BASIC workload is not running (no maze on the screen)";
    }
    return nullptr;
}

// Brings the machine to the wanted stage once; false (and the benchmark skipped) when it cannot. The idle
// machine is measured before the workload starts (benchmarks run in the order they are registered).
bool machine_ready(benchmark::State &state, stage wanted)
{
    if (machine_failure == nullptr && machine_stage == stage::none) {
        machine_failure = boot_to_prompt();
        machine_stage = machine_failure == nullptr ? stage::prompt : stage::none;
    }
    if (machine_failure == nullptr && wanted == stage::workload && machine_stage == stage::prompt) {
        machine_failure = start_workload();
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
        run_frames(frames);
        emulated += static_cast<double>(frames * C64_PAL_CYCLES_PER_FRAME) / C64_PAL_CYCLES_PER_SECOND;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

// The machine at a stage with the line cache on (range 1) or off (range 0).
void run_warp_by_cache(benchmark::State &state, stage wanted)
{
    if (!machine_ready(state, wanted)) {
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
    if (!machine_ready(state, stage::workload)) {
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
