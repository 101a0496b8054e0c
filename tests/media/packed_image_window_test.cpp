// A packed disk image in the real program's window, stopped while BASIC writes to it (paused, in the
// monitor, or waiting for the answer of a box): the rewrite of the .d64.gz that was put off to keep its
// pace (at most once a second) is done while the machine stands still, so that the packed file holds
// everything the machine wrote, also after a crash (SIGKILL) meanwhile.
#include "tests/support/gzip_read.h"
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <zlib.h>

namespace ktr {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

constexpr std::uintmax_t D64_SIZE = 174848;


// The unpacked working copy of the image in the temporary folder (empty when there is none yet).
bytes working_copy(const fs::path &tmp)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(tmp, ec)) {
        if (e.is_regular_file(ec) && e.file_size(ec) == D64_SIZE) {
            return test::read_file_bytes(e.path());
        }
    }
    return {};
}

// The disassembly view's current line: white on pure blue, no colour of the machine's palette.
constexpr long CURRENT_LINE = 0x0000FF;

// Ways to stop the machine from the keyboard, and how the test sees that it stands still.
enum class still { paused, monitor, box };
struct stop_way {
    const char *name;
    const char *keys;
    still how;
};

void PrintTo(const stop_way &way, std::ostream *out)
{
    *out << way.name;
}

class PackedImageWindow : public test::WindowProgram, public ::testing::WithParamInterface<stop_way> {
protected:
    // True while the machine is stopped the way of the case.
    bool standing_still()
    {
        switch (GetParam().how) {
        case still::paused:
            return x.title_of(id).find("paused") != std::string::npos;
        case still::monitor: {
            const test::screen_shot shot = x.take_screen(dir.path());
            return std::count(shot.pixels.begin(), shot.pixels.end(), CURRENT_LINE) > 200;
        }
        case still::box:
            return test::ui_state(errors()).rfind("ZELK##box", 0) == 0;
        }
        return false;
    }
};

const stop_way stop_ways[] = {
    {"Paused", "alt+Pause", still::paused},
    {"InTheMonitor", "alt+m", still::monitor},
    {"AskedWhetherToExit", "alt+x", still::box},
};

INSTANTIATE_TEST_SUITE_P(Stopped, PackedImageWindow, ::testing::ValuesIn(stop_ways),
                         [](const ::testing::TestParamInfo<stop_way> &way) { return std::string(way.param.name); });

TEST_P(PackedImageWindow, AStoppedMachinesWritesReachTheGzipImageAndSurviveACrash)
{
    const std::string why = prepare("ktr", "C64", "", {"xdotool", "cbmconvert", "gzip", "import"});
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    std::ofstream(dir.path() / "kept") << "kept";
    ASSERT_EQ(test::run_command("cd '" + dir.path().string() +
                                "' && cbmconvert -n -D4 disk.d64 kept >/dev/null 2>&1 && gzip -9 disk.d64")
                  .exit_code,
              0);
    const fs::path gz = dir.path() / "disk.d64.gz";
    bytes original;
    ASSERT_TRUE(test::gunzip_whole(gz, &original));
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);

    // The unpacked copy goes to the test's own folder, where the test can see it. BASIC writes a file
    // on the virtual drive without end, at warp speed:
    // sectors follow each other closely.
    const char *old_tmp = std::getenv("TMPDIR");
    const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    start({"-sounddev", "dummy", "-warp", "-confirmexit", "-directory", rom_path(), "+truedrive", "-virtualdev", "-8",
           gz.string(), "-keybuf", "10 OPEN2,8,2,\"LOG,S,W\":FORI=0TO1E9:PRINT#2,I:NEXT\\0dRUN\\0d"},
          "ZELKplus");
    if (old_tmp != nullptr) {
        setenv("TMPDIR", saved_tmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }

    // Stopped once the writing has reached the packed file and gone on past it: the sectors written
    // since are in the working copy only, and their packing is due within the second.
    bytes seen;
    ASSERT_TRUE(test::wait_for(
        "the packed image to change", [&] { return test::gunzip_whole(gz, &seen) && seen != original; },
        [&] { return errors(); }));
    ASSERT_TRUE(test::wait_for("the working copy to run ahead of the packed image", [&] {
        const bytes copy = working_copy(tmp);
        return copy.size() == D64_SIZE && test::gunzip_whole(gz, &seen) && seen != copy;
    }));
    x.xdotool({"key", "--window", id, GetParam().keys});
    ASSERT_TRUE(test::wait_for(std::string(GetParam().keys) + " to stop the machine", [&] { return standing_still(); },
                               [&] { return errors(); }));
    bytes copy;
    const bool caught_up = test::poll_until(
        [&] {
            copy = working_copy(tmp);
            return copy.size() == D64_SIZE && test::gunzip_whole(gz, &seen) && seen == copy;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    EXPECT_TRUE(caught_up) << "the packed image waited for the machine to run on";
    EXPECT_TRUE(standing_still()) << "the machine ran on meanwhile";

    // A crash while it stands still: nothing of the program's own ending runs.
    kill(p.pid, SIGKILL);
    test::wait_for_end(p, 10000);
    ended = true;
    ASSERT_TRUE(test::gunzip_whole(gz, &seen)) << "the packed image is cut off after the crash";
    EXPECT_EQ(seen, copy);
    for (const auto &e : fs::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".ktr-", 0), 0u) << "left beside the image: " << e.path();
    }
}

} // namespace
} // namespace ktr
