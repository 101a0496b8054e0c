// Benchmark of the plain renderers at 32 bits per pixel: one PAL frame with normal borders (384 x 272).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "video/render_plain.h"

namespace {

// Times ktr::render_1x1_32 and ktr::render_2x2_32 over one synthetic frame. Each benchmark builds
// a RenderFixture outside the timed loop, so filling the tables and buffers is not measured, and
// then renders the same source into the same target on every pass. Both count source pixels as
// items, which makes the two sizes comparable per emulated pixel.
constexpr int frame_width = 384;
constexpr int frame_height = 272;

struct RenderFixture {
    // The source has two rows more than the frame and the benchmarks start one row in, leaving a
    // readable row above and below the picture. The target is sized for the double-size case: 4
    // output pixels of 4 bytes for each source pixel.
    RenderFixture() : source(static_cast<size_t>(frame_width) * (frame_height + 2)), target(4 * 4 * frame_width * frame_height)
    {
        for (unsigned i = 0; i < 256; ++i) {
            ktr::video_render_set_physical_color(&render, i, 0x010203u * i, 32);
        }
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<uint8_t>((i * 7) >> 3);
        }
    }
    ktr::render_settings render;
    std::vector<uint8_t> source;
    std::vector<uint8_t> target;
};

void BM_Render1x1_32(benchmark::State &state)
{
    RenderFixture f;
    for (auto _ : state) {
        ktr::render_1x1_32(&f.render.tables, f.source.data() + frame_width, f.target.data(), frame_width,
                           frame_height, 0, 0, 0, 0, frame_width, 4 * frame_width);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_width * frame_height);
}
BENCHMARK(BM_Render1x1_32);

void BM_Render2x2_32(benchmark::State &state)
{
    RenderFixture f;
    for (auto _ : state) {
        ktr::render_2x2_32(&f.render.tables, f.source.data() + frame_width, f.target.data(), 2 * frame_width,
                           2 * frame_height, 0, 0, 0, 0, frame_width, 8 * frame_width, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_width * frame_height);
}
BENCHMARK(BM_Render2x2_32);

}  // namespace
