// Benchmarks of the SID engines: one emulated second of three voices through the filter at 44100 Hz, by the
// fast engine and by the resampling engine with each sampling method.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/resources.h"
#include "sound/fastsid.h"
#include "sound/sidchip.h"
#include "sound/sid.h"

namespace {

// Voice 1 sawtooth, voice 2 pulse, voice 3 triangle with ring modulation; all routed to the low-pass
// filter with some resonance.
constexpr std::uint8_t tune_regs[][2] = {
    {0x00, 0x4C}, {0x01, 0x1D}, {0x05, 0x09}, {0x06, 0xF4}, {0x04, 0x21},
    {0x07, 0x00}, {0x08, 0x2B}, {0x09, 0x00}, {0x0A, 0x08}, {0x0C, 0x29}, {0x0D, 0xA8}, {0x0B, 0x41},
    {0x0E, 0x63}, {0x0F, 0x0E}, {0x13, 0x00}, {0x14, 0xF0}, {0x12, 0x15},
    {0x15, 0x05}, {0x16, 0x40}, {0x17, 0x77}, {0x18, 0x1F},
};

void BM_FastSidOneSecondThreeVoicesFiltered(benchmark::State &state)
{
    using namespace ktr;
    resource_setup("C64");
    sid_register_resources();
    resource_apply_factory_all();
    resource_assign_int("SidFilters", 1);

    std::uint8_t latch[32] = {};
    sid_engine_state *sid = fastsid_open(latch);
    fastsid_init(sid, 44100, 985248);
    for (const auto &r : tune_regs) {
        fastsid_store(sid, r[0], r[1]);
    }
    std::vector<std::int16_t> buffer(44100);
    for (auto _ : state) {
        int cycles = 0;
        fastsid_calculate_samples(sid, buffer.data(), 44100, 1, &cycles);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 44100);
    fastsid_close(sid);
    resource_teardown();
}
BENCHMARK(BM_FastSidOneSecondThreeVoicesFiltered)->Unit(benchmark::kMillisecond);

// The cycle-exact chip alone at 44100 Hz (PAL clock) with the sampling method given, the pass band and
// the gain at their factory settings (90% of the bandwidth, 97%); reported as emulated seconds per host
// second.
void BM_ResamplingSidOneSecond(benchmark::State &state)
{
    using namespace ktr;
    constexpr int rate = 44100;
    sidchip chip{};
    sidchip_create(chip);
    if (!sidchip_set_sampling_parameters(chip, 985248, static_cast<int>(state.range(0)), rate, rate * 90 / 200.0,
                                         97 / 100.0)) {
        state.SkipWithError("sampling parameters refused");
        return;
    }
    for (const auto &r : tune_regs) {
        sidchip_write(chip, r[0], r[1]);
    }
    std::vector<std::int16_t> buffer(45000);
    double emulated = 0;
    double samples = 0;
    for (auto _ : state) {
        int cycles = 985248;
        samples += sidchip_generate(chip, cycles, buffer.data(), static_cast<int>(buffer.size()), 1);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        emulated += 1.0;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    state.counters["samples_per_emulated_second"] = samples / emulated;
    sidchip_destroy(chip);
}
BENCHMARK(BM_ResamplingSidOneSecond)->ArgName("sampling")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
