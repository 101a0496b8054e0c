// What the whole-machine benchmarks share: running a number of frames, bringing the machine up headless
// at the BASIC prompt, the BASIC workload of eight sprites and a scrolling maze with its check, the machine
// brought to one of these stages once, and the warp run that reports emulated seconds per second.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "c64/c64.h"
#include "c64/keybuf.h"
#include "core/framesync.h"
#include "tests/support/machine_session.h"
#include "vicii/vicii.h"

namespace ktr::bench {

// The machine's own loop: one run until asked to leave, and the request to leave.
struct machine_loop {
    void (*start)();
    void (*run)();
    void (*request_exit)();
};

inline unsigned frames_left = 0;
inline machine_loop loop{};

inline void count_frame()
{
    if (frames_left > 0 && --frames_left == 0) {
        loop.request_exit();
    }
}

inline void run_frames(unsigned n)
{
    frames_left = n;
    while (frames_left > 0) {
        loop.run();
    }
}

// Null when the machine is up at the BASIC prompt; otherwise why not.
inline const char *boot_to_prompt(const machine_ops &ops, const machine_loop &machine)
{
    const std::string roms = std::string(KTR_SHARED_DIR) + "/roms/cbm";
    if (std::FILE *f = std::fopen((roms + "/C64/kernal").c_str(), "rb")) {
        std::fclose(f);
    } else {
        return "the cbm ROMs are not in the shared folder";
    }
    static test::machine_session session;
    if (!session.open(ops, roms)) {
        return "the machine did not start";
    }
    // As the program runs: the frames warp shows no window of are not painted (the benchmark reads none).
    raster_skip_unseen_frames(1);
    loop = machine;
    framesync_host host = framesync_get_host();
    host.pump_messages = count_frame;
    framesync_set_host(host);
    loop.start();
    run_frames(150);  // to the BASIC prompt
    return nullptr;
}

// The maze program is running when screen memory holds at least a line of its two diagonal characters and
// no BASIC error text (an error stops the program and leaves "?...ERROR" on the screen instead).
inline bool maze_on_screen(const std::uint8_t *ram)
{
    constexpr unsigned screen = 0x0400;
    constexpr unsigned cells = 1000;
    unsigned maze = 0;
    for (unsigned i = 0; i < cells; ++i) {
        const std::uint8_t code = ram[screen + i];
        maze += code == 77 || code == 78 ? 1 : 0;
        // Screen codes of "ERROR".
        static constexpr std::uint8_t error[] = {5, 18, 18, 15, 18};
        if (i + sizeof error <= cells && std::equal(std::begin(error), std::end(error), &ram[screen + i])) {
            return false;
        }
    }
    return maze >= 40;
}

// Null when the machine at the prompt now runs the sprite workload; otherwise why not.
inline const char *start_workload(const std::uint8_t *ram)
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
    if (!maze_on_screen(ram)) {
        return "the BASIC workload is not running (no maze on the screen)";
    }
    return nullptr;
}

// How far the machine got: started at the BASIC prompt, then running the sprite workload.
enum class stage { none, prompt, workload };

// One machine of a benchmark program, brought to the stage a benchmark wants once.
struct staged_machine {
    const machine_ops &ops;
    machine_loop machine;
    const std::uint8_t *ram;
    stage reached = stage::none;
    const char *failure = nullptr;

    // False (and the benchmark skipped) when the machine cannot be at the wanted stage. The idle machine is
    // measured before the workload starts (benchmarks run in the order they are registered).
    bool ready(benchmark::State &state, stage wanted)
    {
        if (failure == nullptr && reached == stage::none) {
            failure = boot_to_prompt(ops, machine);
            reached = failure == nullptr ? stage::prompt : stage::none;
        }
        if (failure == nullptr && wanted == stage::workload && reached == stage::prompt) {
            failure = start_workload(ram);
            reached = failure == nullptr ? stage::workload : stage::prompt;
        }
        if (failure != nullptr) {
            state.SkipWithError(failure);
            return false;
        }
        if (reached != wanted) {
            state.SkipWithError("the idle machine is measured only before the sprite workload starts");
            return false;
        }
        return true;
    }
};

// Runs 5 emulated seconds per iteration and reports emulated seconds per second.
inline void run_warp(benchmark::State &state)
{
    constexpr unsigned frames = 250;
    double emulated = 0;
    for (auto _ : state) {
        run_frames(frames);
        emulated += static_cast<double>(frames * C64_PAL_CYCLES_PER_FRAME) / C64_PAL_CYCLES_PER_SECOND;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

} // namespace ktr::bench
