// Benchmark of the true 1541: the whole PAL C64 in warp through the headless runner, without a true drive, with
// an idle one (no disk, and a disk with the motor off), while the Kernal loads a 150-block file over and over,
// and while our own two-bit fast loader reads it over and over; reported as emulated seconds per host second.
//
// The machine is shared and noisy, so every case runs as several short whole-process repetitions and reports
// their minimum (the figure to compare) beside the median and maximum (the spread). The disk image is made once,
// before any timing, and is never written: each run starts from the same bytes, and every run emulates exactly
// the same cycles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 200 emulated seconds idle, 60 busy: the machine's and the drive's start-up are noise beside either.
constexpr unsigned IDLE_FRAMES = 10000;
constexpr unsigned BUSY_FRAMES = 3000;
constexpr int REPETITIONS = 7;
constexpr double PAL_FRAMES_PER_SECOND = 985248.0 / 19656.0; // cycles per second / cycles per frame

fs::path runner()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "ktr_run";
}

std::string roms()
{
    return std::string(KTR_SHARED_DIR) + "/roms/cbm";
}

std::string fast_loader()
{
    return std::string(KTR_ASM_DIR) + "/fastload.bin";
}

// The folder of the disk image, removed when the program ends.
struct scratch_dir {
    fs::path path = fs::temp_directory_path() / ("ktr-drive-bench-" + std::to_string(getpid()));
    ~scratch_dir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A D64 holding one 150-block file loading at $2000, made by cbmconvert and read-only from then on (no run may
// change what the next one reads); empty when it cannot be made.
std::string loading_disk()
{
    static scratch_dir dir;
    static std::string made;
    if (!made.empty()) {
        return made;
    }
    fs::create_directories(dir.path);
    std::vector<char> data(254 * 150);
    data[0] = 0x00;
    data[1] = 0x20; // $2000
    for (std::size_t i = 2; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 13);
    }
    std::ofstream(dir.path / "big", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string cmd = "cd '" + dir.path.string() + "' && cbmconvert -n -D4 big.d64 big >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        fs::permissions(dir.path / "big.d64", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        made = (dir.path / "big.d64").string();
    }
    return made;
}

void run_machine(benchmark::State &state, const std::string &args, unsigned frames = IDLE_FRAMES)
{
    if (!fs::exists(runner()) || !fs::exists(roms() + "/C64/kernal") || !fs::exists(roms() + "/DRIVES/dos1541")) {
        state.SkipWithError("ktr_run, or the C64 and 1541 ROMs in the shared folder, are missing");
        return;
    }
    const std::string cmd = "'" + runner().string() + "' c64 --roms '" + roms() + "' --warp --frames " +
                            std::to_string(frames) + " " + args + " >/dev/null 2>&1";
    double emulated = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("the runner failed");
            return;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        emulated += frames / PAL_FRAMES_PER_SECOND;
    }
    state.counters["emulated_seconds_per_second"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

// Each case: one iteration per process run, several runs, and their minimum, median and maximum.
void repeated(benchmark::internal::Benchmark *b)
{
    b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(REPETITIONS)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

std::string attached_disk(benchmark::State &state)
{
    std::string disk = loading_disk();
    if (disk.empty()) {
        state.SkipWithError("cbmconvert is not installed");
    }
    return disk;
}

void BM_C64WithoutTrueDrive(benchmark::State &state)
{
    run_machine(state, "-- +truedrive");
}
BENCHMARK(BM_C64WithoutTrueDrive)->Apply(repeated);

// Idle method 2 ("trap idle") is the factory setting.
void BM_C64WithIdleTrueDrive(benchmark::State &state)
{
    run_machine(state, "-- -truedrive -drive8idle " + std::to_string(state.range(0)));
}
BENCHMARK(BM_C64WithIdleTrueDrive)->ArgName("idle")->Arg(2)->Arg(1)->Arg(0)->Apply(repeated);

// A disk in the drive, the motor off.
void BM_C64WithIdleTrueDriveAndDisk(benchmark::State &state)
{
    std::string disk = attached_disk(state);
    if (!disk.empty()) {
        run_machine(state, "--attach8 '" + disk + "' -- -truedrive");
    }
}
BENCHMARK(BM_C64WithIdleTrueDriveAndDisk)->Apply(repeated);

// A program that LOADs inside itself runs again after every load: the drive sends the file the whole time. With
// the true drive off (range 0) the same frames load through the virtual drive's traps.
void BM_C64KernalLoad(benchmark::State &state)
{
    std::string disk = attached_disk(state);
    if (!disk.empty()) {
        run_machine(state, "--attach8 '" + disk + "' --type '10 LOAD\"BIG\",8,1\\rRUN\\r' -- " +
                               (state.range(0) ? "-truedrive" : "+truedrive"),
                    BUSY_FRAMES);
    }
}
BENCHMARK(BM_C64KernalLoad)->ArgName("truedrive")->Arg(1)->Arg(0)->Apply(repeated);

// Our own two-bit fast loader (tests/drive/asm/fastload.s) reads the file again and again from a loop in direct
// mode: drive code of its own, bytes moved over CLK and DATA in cycle-timed slots.
void BM_C64FastLoader(benchmark::State &state)
{
    std::string disk = attached_disk(state);
    if (disk.empty()) {
        return;
    }
    if (!fs::exists(fast_loader())) {
        state.SkipWithError("the fast loader was not assembled (ca65 missing?)");
        return;
    }
    // The upload counts its chunk count down to zero: each pass puts it back first. The count is the byte after
    // the message text, and the channel is closed after each pass so that the next one opens it afresh.
    std::ifstream in(fast_loader(), std::ios::binary);
    const std::string prg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string message = "\rFASTLOAD ";
    const std::size_t at = prg.find(message + '\0');
    if (prg.size() < 2 || at == std::string::npos || at + message.size() + 1 >= prg.size()) {
        state.SkipWithError("the fast loader's chunk count was not found");
        return;
    }
    const unsigned load = static_cast<unsigned char>(prg[0]) | static_cast<unsigned char>(prg[1]) << 8;
    const std::size_t count_at = at + message.size() + 1;
    const std::string poke = "POKE" + std::to_string(load + count_at - 2) + "," +
                             std::to_string(static_cast<unsigned char>(prg[count_at]));
    run_machine(state, "--attach8 '" + disk + "' --prg '" + fast_loader() + "' --type 'FORI=1TO9999:" + poke +
                           ":SYS2061:CLOSE15:NEXT\\r' -- -truedrive",
                BUSY_FRAMES);
}
BENCHMARK(BM_C64FastLoader)->Apply(repeated);

}  // namespace
