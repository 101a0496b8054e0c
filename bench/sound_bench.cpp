// Benchmark of the fast SID engine: one emulated second of three voices through the filter at 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/resources.h"
#include "sound/fastsid.h"
#include "sound/sid.h"

namespace {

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
    const std::uint8_t regs[][2] = {
        // Voice 1 sawtooth, voice 2 pulse, voice 3 triangle with ring modulation; all routed to the
        // low-pass filter with some resonance.
        {0x00, 0x4C}, {0x01, 0x1D}, {0x05, 0x09}, {0x06, 0xF4}, {0x04, 0x21},
        {0x07, 0x00}, {0x08, 0x2B}, {0x09, 0x00}, {0x0A, 0x08}, {0x0C, 0x29}, {0x0D, 0xA8}, {0x0B, 0x41},
        {0x0E, 0x63}, {0x0F, 0x0E}, {0x13, 0x00}, {0x14, 0xF0}, {0x12, 0x15},
        {0x15, 0x05}, {0x16, 0x40}, {0x17, 0x77}, {0x18, 0x1F},
    };
    for (const auto &r : regs) {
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

} // namespace
