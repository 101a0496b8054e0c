// Benchmark of the true 1541: the whole PAL C64 in warp through the headless runner, without a true drive, with
// an idle one (motor off) and while it loads a file over and over; reported as emulated seconds per host second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned FRAMES = 15000;                          // 300 emulated seconds: start-up is noise
constexpr double PAL_FRAMES_PER_SECOND = 985248.0 / 19656.0; // cycles per second / cycles per frame

fs::path runner()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "ktr_run";
}

std::string roms()
{
    return std::string(KTR_SHARED_DIR) + "/roms/cbm";
}

// A D64 holding a 160-block file, made by cbmconvert; empty when it cannot be made.
std::string loading_disk()
{
    static std::string made;
    if (!made.empty()) {
        return made;
    }
    fs::path dir = fs::temp_directory_path() / ("ktr-drive-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<char> data(254 * 160);
    data[0] = 0x00;
    data[1] = 0x20; // $2000
    for (std::size_t i = 2; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 13);
    }
    std::ofstream(dir / "big", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string cmd = "cd '" + dir.string() + "' && cbmconvert -n -D4 big.d64 big >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        made = (dir / "big.d64").string();
    }
    return made;
}

void run_machine(benchmark::State &state, const std::string &args)
{
    if (!fs::exists(runner()) || !fs::exists(roms() + "/C64/kernal") || !fs::exists(roms() + "/DRIVES/dos1541")) {
        state.SkipWithError("ktr_run, or the C64 and 1541 ROMs in the shared folder, are missing");
        return;
    }
    const std::string cmd = "'" + runner().string() + "' c64 --roms '" + roms() + "' --warp --frames " +
                            std::to_string(FRAMES) + " " + args + " >/dev/null 2>&1";
    double emulated = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("the runner failed");
            return;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        emulated += FRAMES / PAL_FRAMES_PER_SECOND;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void BM_C64WithoutTrueDrive(benchmark::State &state)
{
    run_machine(state, "-- +truedrive");
}
BENCHMARK(BM_C64WithoutTrueDrive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_C64WithIdleTrueDrive(benchmark::State &state)
{
    run_machine(state, "-- -truedrive -drive8idle " + std::to_string(state.range(0)));
}
BENCHMARK(BM_C64WithIdleTrueDrive)->ArgName("idle")->Arg(2)->Arg(1)->Arg(0)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(2);

// A program that LOADs inside itself runs again after every load: the drive sends the file the whole time.
void BM_C64LoadingThroughTrueDrive(benchmark::State &state)
{
    std::string disk = loading_disk();
    if (disk.empty()) {
        state.SkipWithError("cbmconvert is not installed");
        return;
    }
    run_machine(state, "--attach8 '" + disk + "' --type '10 LOAD\"BIG\",8,1\\rRUN\\r' -- -truedrive");
}
BENCHMARK(BM_C64LoadingThroughTrueDrive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
