// Benchmark of the whole PAL C64DTV, headless in warp mode with every raster line drawn: a BASIC program
// fills the screen with a scrolling maze while all eight sprites take their DMA cycles; reported as
// emulated seconds per host second, by processor speed mode (normal, skip-cycle, burst, both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "c64/c64.h"
#include "c64/keybuf.h"
#include "core/framesync.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvmem.h"
#include "tests/support/machine_session.h"
#include "vicii/vicii.h"

namespace {

using namespace ktr;

unsigned frames_left = 0;
bool machine_up = false;
const char *machine_failure = nullptr;

void count_frame()
{
    if (frames_left > 0 && --frames_left == 0) {
        c64dtvcpu_loop_request_exit();
    }
}

void run_frames(unsigned n)
{
    frames_left = n;
    while (frames_left > 0) {
        c64dtvcpu_loop_run();
    }
}

// The maze program runs when screen memory holds at least a line of its two diagonal characters and
// no BASIC error text.
bool maze_on_screen()
{
    constexpr unsigned screen = 0x0400;
    constexpr unsigned cells = 1000;
    unsigned maze = 0;
    for (unsigned i = 0; i < cells; ++i) {
        const std::uint8_t code = c64dtvmem_ram[screen + i];
        maze += code == 77 || code == 78 ? 1 : 0;
        // Screen codes of "ERROR".
        static constexpr std::uint8_t error[] = {5, 18, 18, 15, 18};
        if (i + sizeof error <= cells && std::equal(std::begin(error), std::end(error), &c64dtvmem_ram[screen + i])) {
            return false;
        }
    }
    return maze >= 40;
}

// Null when the machine is up and running the workload; otherwise why not.
const char *bring_up()
{
    const std::string roms = std::string(KTR_SHARED_DIR) + "/roms/cbm";
    if (std::FILE *f = std::fopen((roms + "/C64/kernal").c_str(), "rb")) {
        std::fclose(f);
    } else {
        return "the cbm ROMs are not in the shared folder";
    }
    static test::machine_session session;
    if (!session.open(c64dtv_machine_ops, roms)) {
        return "the machine did not start";
    }
    framesync_host host = framesync_get_host();
    host.pump_messages = count_frame;
    framesync_set_host(host);
    c64dtvcpu_loop_start();
    run_frames(150); // to the BASIC prompt
    keybuf_push_text("POKE53269,255:FORI=0TO7:POKE53248+2*I,40+I*24:POKE53249+2*I,60+I*20:NEXT\r"
                     "10 PRINTCHR$(205.5+RND(1));:GOTO10\rRUN\r");
    run_frames(100);
    if (vicii_register_peek(0x15) != 0xFF || vicii_register_peek(0x0E) != 40 + 7 * 24) {
        return "the sprite line of the BASIC workload did not finish";
    }
    if (!maze_on_screen()) {
        return "the BASIC workload is not running (no maze on the screen)";
    }
    return nullptr;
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
        run_frames(frames);
        emulated += static_cast<double>(frames * C64_PAL_CYCLES_PER_FRAME) / C64_PAL_CYCLES_PER_SECOND;
    }
    set_speed(0);
    if (!maze_on_screen()) {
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
