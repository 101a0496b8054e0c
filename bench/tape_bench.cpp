// Benchmark of a tape load: a 200-block program recorded in the Kernal's format plays through the datasette
// into the Kernal's own loader, headless in warp mode; reported as emulated seconds per host second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/tape_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds a TAP image of a 200-block program, works out how many frames its pulses last, and runs
// ktr_run on it in a child process. The program's screen output is captured through a pipe and
// searched for a word that appears only after the load succeeded. Speed is the emulated time of
// the requested frames divided by the wall time of the whole child, its start included.
constexpr double PAL_CYCLES_PER_FRAME = 19656;
constexpr double PAL_FRAMES_PER_SECOND = 50.124542124542124;

fs::path runner()
{
    std::error_code ec;
    // With the error code form a failed lookup yields an empty path instead of throwing; the
    // result is then a bare ktr_run, looked for in the current folder.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / "ktr_run";
}

// The tape and the frames its load needs: boot, the motor start, every pulse, and a margin for the Kernal's
// pauses between the blocks.
struct tape_job {
    fs::path file;
    unsigned frames = 0;
};

tape_job make_tape()
{
    ktr::test::kernal_tape_encoder enc;
    std::vector<std::uint8_t> body(200 * 254, 0xEA);
    enc.program("BENCH", 0x0801, body);
    std::vector<std::uint8_t> image = enc.image();
    double cycles = 0;
    // Pulse data starts after the 20-byte TAP header. A zero byte introduces a 24-bit cycle count,
    // low byte first: 00 10 27 00 adds 10000 cycles. Any other byte counts in units of 8 cycles,
    // so 0x30 adds 8 * 48 + 1 = 385.
    for (std::size_t i = 20; i < image.size(); i++) {
        if (image[i] == 0 && i + 3 < image.size()) {
            cycles += image[i + 1] | (image[i + 2] << 8) | (image[i + 3] << 16);
            i += 3;
        } else {
            cycles += 8.0 * image[i] + 1;
        }
    }
    tape_job job;
    job.file = fs::temp_directory_path() / ("ktr-bench-" + std::to_string(getpid()) + ".tap");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child opens it.
    std::ofstream(job.file, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    // The extra 1200 frames are about 24 emulated seconds.
    job.frames = static_cast<unsigned>(cycles / PAL_CYCLES_PER_FRAME) + 1200;
    return job;
}

void BM_TapLoad200BlocksWarp(benchmark::State &state)
{
    const std::string roms = std::string(KTR_SHARED_DIR) + "/roms/cbm";
    if (!fs::exists(roms + "/C64/kernal") || !fs::exists(runner())) {
        state.SkipWithError("the original C64 ROMs or ktr_run are missing");
        return;
    }
    tape_job job = make_tape();
    // The typed PRINT splits its word as LO""ADED, so the echoed command line cannot match the
    // search for LOADED; only the executed PRINT can.
    const std::string command = "'" + runner().string() + "' c64 --roms '" + roms + "' --warp --frames " +
                                std::to_string(job.frames) +
                                " --type 'LOAD\\rPRINT\"LO\"\"ADED\"\\r' --monitor 'tapectrl 1;x' --monitor-frame 50"
                                " --screen -- -1 '" + job.file.string() + "' 2>/dev/null";
    double emulated = 0;
    double host = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // If popen fails, nothing is read and the search below reports the failure.
        std::FILE *p = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        if (p != nullptr) {
            pclose(p);
        }
        // Wall time is taken by hand because the work runs in a child, whose processor time is not
        // charged to this process.
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        emulated += job.frames / PAL_FRAMES_PER_SECOND;
        if (out.find("LOADED") == std::string::npos) {
            state.SkipWithError("the program did not finish loading");
            break;
        }
    }
    fs::remove(job.file);
    state.counters["emulated_s_per_s"] = host > 0 ? emulated / host : 0;
}

BENCHMARK(BM_TapLoad200BlocksWarp)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
