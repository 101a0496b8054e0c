// Benchmarks of the SID engines: one emulated second of three voices through the filter at 44100 Hz, by the
// fast engine and by the resampling engine with each sampling method; and the resampling engine's chip
// where nothing changes, with its shortcuts and clocked the long way.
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

// Voices 1 and 3 run with their gates off, voice 2 is held by its test bit at a sustained level: the
// output does not change, though the oscillators do.
constexpr std::uint8_t muted_regs[][2] = {
    {0x00, 0x4C}, {0x01, 0x1D}, {0x04, 0x20}, {0x07, 0x00}, {0x08, 0x2B}, {0x0C, 0x00}, {0x0D, 0xF0},
    {0x0B, 0x49}, {0x0E, 0x63}, {0x0F, 0x0E}, {0x12, 0x80}, {0x17, 0x03}, {0x18, 0x1F},
};

// One emulated second of a chip at rest at 44100 Hz with the fast sampling method and both filters:
// registers at zero or the muted voices, with the shortcuts on or off, samples made or not, in the pieces
// a machine hands over (a frame when no program touches the chip, 22 cycles when one reads it often).
void BM_ExactSidOneSecondAtRest(benchmark::State &state)
{
    using namespace ktr;
    sidchip chip{};
    sidchip_create(chip);
    sidchip_set_sampling_parameters(chip, 985248, SID_SAMPLE_FAST, 44100, -1, 0.97);
    if (state.range(0) == 1) {
        for (const auto &r : muted_regs) {
            sidchip_write(chip, r[0], r[1]);
        }
    }
    chip.fast_paths = state.range(1) != 0;
    const int piece = static_cast<int>(state.range(3));
    std::vector<std::int16_t> buffer(1024);
    std::int16_t *const out = state.range(2) != 0 ? buffer.data() : nullptr;
    // Past the attack and the filters' settling.
    for (int i = 0; i < 100; i++) {
        int cycles = 22000;
        sidchip_generate(chip, cycles, out, 1024, 1);
    }
    double emulated = 0;
    for (auto _ : state) {
        for (int i = 0; i < 985248 / piece; i++) {
            int cycles = piece;
            sidchip_generate(chip, cycles, out, 1024, 1);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        emulated += 1.0;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    sidchip_destroy(chip);
}
BENCHMARK(BM_ExactSidOneSecondAtRest)
    ->ArgNames({"muted", "shortcuts", "samples", "piece"})
    ->Args({0, 0, 1, 19656})
    ->Args({0, 1, 1, 19656})
    ->Args({0, 1, 0, 19656})
    ->Args({1, 0, 1, 19656})
    ->Args({1, 1, 1, 19656})
    ->Args({1, 1, 0, 19656})
    ->Args({0, 0, 1, 22})
    ->Args({0, 1, 1, 22})
    ->Unit(benchmark::kMillisecond);

} // namespace
