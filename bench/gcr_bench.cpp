// Benchmarks of what a disk costs a true drive when it is attached: the GCR encoding of every sector of a
// 35-track disk into its tracks, and the whole mount of a full D64 file (block reads, encoding, layout) with its
// unmount.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/driveimage.h"
#include "media/diskimage.h"
#include "media/gcr.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned TRACKS = 35;

unsigned sectors_of(unsigned track)
{
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

unsigned zone_of(unsigned track)
{
    return track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
}

uint8_t noise(unsigned block, unsigned i)
{
    uint32_t x = block * 2654435761u ^ (i * 40503u + 17u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    return static_cast<uint8_t>(x >> 24);
}

// Every data block of a 35-track disk as the mount prepares it, and the sectors laid down at their places on
// the tracks of the zones' sizes.
void BM_GcrEncodeWholeDisk(benchmark::State &state)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (unsigned b = 0; b < ktr::D64_BLOCKS_35; b++) {
        std::vector<uint8_t> block(ktr::GCR_DATA_BLOCK_PLAIN, 0);
        block[0] = 0x07;
        for (unsigned i = 0; i < 256; i++) {
            block[1 + i] = noise(b, i);
            block[257] ^= block[1 + i];
        }
        blocks.push_back(block);
    }
    std::vector<uint8_t> tracks(TRACKS * ktr::GCR_MAX_TRACK_SIZE, 0xff);
    for (auto _ : state) {
        unsigned b = 0;
        for (unsigned t = 1; t <= TRACKS; t++) {
            uint8_t *data = tracks.data() + (t - 1) * ktr::GCR_MAX_TRACK_SIZE;
            const unsigned size = ktr::gcr_zone_track_size[zone_of(t)];
            const unsigned n = sectors_of(t);
            for (unsigned s = 0; s < n; s++, b++) {
                ktr::gcr_encode_sector(blocks[b].data(), data + s * size / n, t, s, 'A', 'B', 0);
            }
        }
        benchmark::DoNotOptimize(tracks.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ktr::D64_BLOCKS_35);
}

// Unit 8 as a 1541 with its track image, no processor running.
ktr::drive_record *bench_unit()
{
    ktr::drive_alloc_contexts();
    ktr::drivecpu_timing_init_all();
    for (ktr::drive_context *c : ktr::drive_contexts) {
        if (!c->record.gcr) {
            c->record.gcr = ktr::gcr_track_image_new();
        }
    }
    ktr::drive_record *rec = &ktr::drive_contexts[0]->record;
    rec->type = ktr::DRIVE_TYPE_1541;
    return rec;
}

// A full 35-track D64 file mounted into unit 8 and unmounted again.
void BM_DriveMountFullD64(benchmark::State &state)
{
    bench_unit();
    std::string dir_template = (fs::temp_directory_path() / "ktr-bench-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const fs::path dir = dir_template;
    const fs::path path = dir / "full.d64";
    {
        std::vector<uint8_t> bytes(256u * ktr::D64_BLOCKS_35);
        for (unsigned b = 0; b < ktr::D64_BLOCKS_35; b++) {
            for (unsigned i = 0; i < 256; i++) {
                bytes[256u * b + i] = noise(b, i);
            }
        }
        std::FILE *f = std::fopen(path.c_str(), "wb");
        const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f == nullptr || std::fclose(f) != 0 || !written) {
            state.SkipWithError("cannot write the disk image");
            fs::remove_all(dir);
            return;
        }
    }
    ktr::disk_image_handle *image = ktr::diskimage_handle_new();
    image->read_only = 1;
    ktr::diskimage_media_create(image);
    ktr::diskimage_set_name(image, ktr::heap_copy_string(path.c_str()));
    if (ktr::diskimage_open(image) < 0) {
        state.SkipWithError("cannot open the disk image");
    } else {
        for (auto _ : state) {
            if (ktr::driveimage_mount(image, 8) != 0) {
                state.SkipWithError("the mount failed");
                break;
            }
            ktr::driveimage_unmount(image, 8);
        }
        ktr::diskimage_close(image);
    }
    ktr::diskimage_media_destroy(image);
    ktr::diskimage_handle_free(image);
    fs::remove_all(dir);
}

} // namespace

BENCHMARK(BM_GcrEncodeWholeDisk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DriveMountFullD64)->Unit(benchmark::kMicrosecond);
