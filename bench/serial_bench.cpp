// Benchmark of a LOAD through the Kernal serial traps: the original Kernal on the processor loads a 200-block
// program from a D64 on the virtual drive, with nothing slowing the processor down (as in warp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/attach.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "tests/media/kernal_fixture.h"

namespace {

namespace fs = std::filesystem;

fs::path shared_folder()
{
    const char *env = std::getenv("KTR_SHARED_DIR");
    return env != nullptr && env[0] != '\0' ? fs::path(env) : fs::path(KTR_SHARED_DIR);
}

void BM_SerialTrapLoad200Blocks(benchmark::State &state)
{
    fs::path kernal = shared_folder() / "roms" / "cbm" / "C64" / "kernal";
    ktr::test::KernalMachine c64;
    if (!fs::exists(kernal) || !c64.load_kernal(kernal)) {
        state.SkipWithError("the original C64 Kernal (roms/cbm/C64/kernal) is not in the shared folder");
        return;
    }
    ktr::diskimage_module_init();
    ktr::vdrive_module_init();
    std::string dir_template = (fs::temp_directory_path() / "ktr-bench-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    fs::path dir = dir_template;
    std::string image = (dir / "bench.d64").string();
    if (ktr::vdrive_create_formatted_image(image.c_str(), "BENCH,01", ktr::DISK_IMAGE_TYPE_D64) != 0 ||
        ktr::attach_disk_image_now(8, image.c_str()) != 0) {
        state.SkipWithError("cannot make the disk image");
        fs::remove_all(dir);
        return;
    }
    // 200 blocks: the load address and 50798 bytes of program.
    constexpr uint16_t start = 0x0801;
    constexpr uint16_t end = start + 200 * 254 - 2;
    for (unsigned a = start; a < end; a++) {
        c64.ram()[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    }
    if (c64.save("BIG", 8, start, end).carry) {
        state.SkipWithError("the SAVE failed");
    }
    for (auto _ : state) {
        ktr::test::kernal_result r = c64.load("BIG", 8, 1);
        if (r.carry || (r.x | r.y << 8) != end) {
            state.SkipWithError("the LOAD failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200 * 254);
    ktr::attach_detach_disk_image_now(8);
    fs::remove_all(dir);
}
BENCHMARK(BM_SerialTrapLoad200Blocks)->Unit(benchmark::kMillisecond);

} // namespace
