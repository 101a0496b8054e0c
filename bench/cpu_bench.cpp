// Benchmark of the bare main processor: the 6502 functional test image over flat RAM.
#include "core/bringup.h"
#include "core/alarm.h"
#include "core/maincpu.h"
#include "core/mem.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ktr;

// The test reaches its success loop after this many cycles.
constexpr CLOCK FUNCTIONAL_TEST_CYCLES = 96241364;

// Alarm handler that ends a run: it takes its own alarm through data, cancels it so that it does
// not stay pending, and asks the loop to leave, which lets maincpu_loop_run return to the
// benchmark.
void stop_run(CLOCK, void *data)
{
    alarm_cancel(static_cast<ktr::alarm *>(data));
    maincpu_loop_request_exit();
}

bool load_image(std::vector<std::uint8_t> &image)
{
    std::string path = std::string(KTR_SHARED_DIR) + "/testdata/dormann/6502_functional_test.bin";
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    // Room for the full 64 KiB address space, which also caps the read; the second resize trims it
    // to the bytes really read.
    image.resize(0x10000);
    std::size_t n = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    image.resize(n);
    // An empty file counts as a missing one.
    return n > 0;
}

void BM_FunctionalTest(benchmark::State &state)
{
    std::vector<std::uint8_t> image;
    if (!load_image(image)) {
        state.SkipWithError("the 6502 functional test image is not in the shared folder");
        return;
    }
    bringup_harness_processor();
    mem_flat_install();
    ktr::alarm *stop = alarm_create(maincpu_alarm_queue, "Stop", stop_run, nullptr);
    // The alarm's address is not known until alarm_create returns, so the handler's data is filled
    // in afterwards.
    stop->data = stop;

    std::uint64_t cycles = 0;
    for (auto _ : state) {
        // The program can change its own memory, so each run starts from a fresh copy.
        std::memcpy(mem_flat_ram(), image.data(), image.size());
        maincpu_registers = cpu_registers{};
        maincpu_registers.pc = 0x0400;
        // With the clock back at zero the alarm falls due at the same cycle in every run, and the
        // clock afterwards is that run's cycle count.
        maincpu_clock = 0;
        alarm_set(stop, FUNCTIONAL_TEST_CYCLES);
        maincpu_loop_run();
        cycles += maincpu_clock;
    }
    alarm_free(stop);
    state.counters["cycles_per_second"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
    state.counters["final_pc"] = maincpu_registers.pc;
}
BENCHMARK(BM_FunctionalTest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
