// Benchmark of the PAL emulation renderers at 32 bits per pixel: one PAL frame (384 x 272), single and double size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "video/render_pal.h"

namespace {

// Times the PAL renderers, the fast one at single size and the full one at both sizes, and a
// two-pass pair of phase and shade lines. PalFixture supplies hand-made colour tables and a fixed
// picture, built before the timed loop starts. The tables only have to be plausible in size and
// sign, since no benchmark looks at the resulting picture. Items are source pixels throughout, so
// the rates compare directly.
constexpr int frame_width = 384;
constexpr int frame_height = 272;

struct PalFixture {
    PalFixture()
        : tables(std::make_unique<ktr::render_tables>()), source(static_cast<size_t>(frame_width) * frame_height),
          target(4 * 4 * frame_width * frame_height)
    {
        for (unsigned i = 0; i < 256; ++i) {
            tables->physical[i] = 0x010203u * i;
            // The side and centre tables hold the same luma steps with weights 32 and 192; two
            // sides and one centre add up to 256. Entry 15 gives 15 * 256 * 32 = 122880 here and
            // 737280 in the centre table.
            tables->pal_tables[ktr::PAL_Y_SIDE][i] = static_cast<int32_t>(i % 16) * 256 * 32;
            tables->pal_tables[ktr::PAL_Y_CENTRE][i] = static_cast<int32_t>(i % 16) * 256 * 192;
            // U runs from -300 for entry 0 to 300 for entry 15, and V is its exact negative, so
            // both signs of chroma occur.
            tables->pal_tables[ktr::PAL_U][i] = static_cast<int32_t>(i % 16) * 40 - 300;
            tables->pal_tables[ktr::PAL_V][i] = 300 - static_cast<int32_t>(i % 16) * 40;
        }
        for (size_t i = 0; i < source.size(); ++i) {
            // The mask keeps pixels within 16 colours. The shift repeats a value once in eight
            // pixels (0, 0, 1, 2, 3, 4, 5, 6, 7, 7), so neighbours mostly differ.
            source[i] = static_cast<uint8_t>(((i * 7) >> 3) & 15);
        }
    }
    std::unique_ptr<ktr::render_tables> tables;
    std::vector<uint8_t> source;
    std::vector<uint8_t> target;
};

void BM_PalFast1x1_32(benchmark::State &state)
{
    PalFixture f;
    for (auto _ : state) {
        ktr::render_pal_fast_1x1_32(f.tables.get(), f.source.data(), f.target.data(), frame_width, frame_height, 0, 0,
                                    0, 0, frame_width, 4 * frame_width);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_width * frame_height);
}
BENCHMARK(BM_PalFast1x1_32);

void BM_PalFull1x1_32(benchmark::State &state)
{
    PalFixture f;
    for (auto _ : state) {
        ktr::render_pal_full_1x1_32(f.tables.get(), f.source.data(), f.target.data(), frame_width, frame_height, 0, 0,
                                    0, 0, frame_width, 4 * frame_width);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_width * frame_height);
}
BENCHMARK(BM_PalFull1x1_32);

void BM_PalFull2x2_32(benchmark::State &state)
{
    PalFixture f;
    for (auto _ : state) {
        ktr::render_pal_full_2x2_32(f.tables.get(), f.source.data(), f.target.data(), 2 * frame_width,
                                    2 * frame_height, 0, 0, 0, 0, frame_width, 8 * frame_width, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_width * frame_height);
}
BENCHMARK(BM_PalFull2x2_32);

void BM_PalPhaseAndShade2x2_32(benchmark::State &state)
{
    PalFixture f;
    for (auto _ : state) {
        // Both passes get the same source, target and geometry, and together they make one
        // measured frame, which is counted once in the items.
        ktr::render_pal_phase_2x2_32(f.tables.get(), f.source.data(), f.target.data(), 2 * frame_width,
                                     2 * frame_height, 0, 0, 0, 0, frame_width, 8 * frame_width);
        ktr::render_pal_shade_lines_32(f.tables.get(), f.source.data(), f.target.data(), 2 * frame_width,
                                       2 * frame_height, 0, 0, 0, 0, frame_width, 8 * frame_width, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_width * frame_height);
}
BENCHMARK(BM_PalPhaseAndShade2x2_32);

}  // namespace
