// Packed images through the real program: what BASIC saves to a disk image on a true drive reaches the
// .d64.gz file, and what it saves to tape reaches the .tap.gz file, while ktr runs; every look at the file
// finds a whole gzip stream, and a crash (SIGKILL) right after keeps it.
#include "tests/support/gzip_read.h"
#include "tests/drive/truedrive_support.h"
#include "tests/media/tape_fixture.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>
#include <fstream>
#include <zlib.h>

#include "media/tapeimage.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// How the looks at a packed file went while the program ran.
struct watched {
    bool done = false;   // a look found what the test waits for
    bool running = true; // the program still ran at the last look
    int looks = 0;
    int broken = 0; // looks that found no whole stream, or one the look refused
};

enum class look_says { wait, done, broken };

// The ROM folder (roms/cbm of the shared folder) and the ktr program, or why a test of the program cannot run.
struct program_setup {
    std::string roms;
    fs::path bin;
    std::string missing;
};

program_setup program_and_roms()
{
    const auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        return {{}, {}, "the original C64 ROMs (roms/cbm/C64) are not in the shared folder"};
    }
    const fs::path bin = ktr::test::bin_program("ktr");
    if (!fs::exists(bin)) {
        return {{}, {}, "the ktr program is not built"};
    }
    return {kernal->parent_path().parent_path().string(), bin, {}};
}

// Looks at GZ every 100 ms, up to TRIES times, while the program runs: LOOK is given each whole stream. A program
// still running afterwards is killed (a crash: nothing of its own ending runs, nor an image's detach).
template <class Look>
watched watch_packed(const ktr::test::program_run &p, const fs::path &gz, int tries, Look &&look)
{
    watched w;
    bytes stream;
    for (int i = 0; i < tries && !w.done && w.running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++w.looks;
        if (!ktr::test::gunzip_whole(gz, &stream)) {
            ++w.broken;
            continue;
        }
        const look_says says = look(stream);
        w.broken += says == look_says::broken ? 1 : 0;
        w.done = says == look_says::done;
        int status = 0;
        w.running = waitpid(p.pid, &status, WNOHANG) == 0;
    }
    if (w.running) {
        kill(p.pid, SIGKILL);
    }
    return w;
}

constexpr char PRINT = '\x99';
constexpr std::size_t D64_SIZE = 174848;


void write_bytes(const fs::path &name, const bytes &data)
{
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// The program of that name on the image, as cbmconvert extracts it; empty when it is not there.
bytes program_on(const fs::path &dir, const bytes &image, const std::string &name)
{
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    write_bytes(dir / "seen.d64", image);
    ktr::test::run_command("cd '" + out.string() + "' && cbmconvert -N -d ../seen.d64 >/dev/null 2>&1");
    return ktr::test::read_file_bytes(out / (name + ".prg"));
}

TEST(PackedImageRun, ABasicSaveReachesTheGzipImageWhileKtrRunsAndSurvivesACrash)
{
    std::string why;
    const std::string roms = ktr::test::true_drive_roms(&why);
    if (roms.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path bin = ktr::test::bin_program("ktr");
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "the ktr program is not built";
    }
    ktr::test::TempDir dir;
    const bytes kept = ktr::test::basic_program({{1, std::string(1, PRINT) + " \"KEPT\""}});
    write_bytes(dir.path() / "kept", kept);
    ASSERT_EQ(ktr::test::run_command("cd '" + dir.path().string() +
                                     "' && cbmconvert -n -D4 disk.d64 kept >/dev/null 2>&1 && gzip -9 disk.d64")
                  .exit_code,
              0);
    const fs::path gz = dir.path() / "disk.d64.gz";
    ASSERT_TRUE(fs::exists(gz));
    fs::create_directory(dir.path() / "tmp");
    ktr::test::keep_user_files_in(dir.path());

    // The unpacked copy goes to the test's own folder: a killed program cannot remove it.
    const char *old_tmp = std::getenv("TMPDIR");
    const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    ktr::test::program_run p = ktr::test::program_start(
        bin,
        {"-console", "-warp", "-truedrive", "-sounddev", "dummy", "-directory", roms + "/C64;" + roms + "/DRIVES",
         "-8", gz.string(), "-keybuf", "10 PRINT 42\\0dSAVE\"NEW\",8\\0d"},
        dir.path() / "console.log");
    if (old_tmp != nullptr) {
        setenv("TMPDIR", saved_tmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_GT(p.pid, 0);

    const bytes saved = ktr::test::basic_program({{10, std::string(1, PRINT) + " 42"}});
    const watched w = watch_packed(p, gz, 600, [&](const bytes &image) {
        return image.size() != D64_SIZE                           ? look_says::broken
               : program_on(dir.path(), image, "new") == saved ? look_says::done
                                                                : look_says::wait;
    });
    ktr::test::program_end(p);
    EXPECT_TRUE(w.done) << "NEW never reached the packed image while ktr ran\n" << p.text;
    EXPECT_TRUE(w.running) << "ktr ended before the program was saved\n" << p.text;
    EXPECT_EQ(w.broken, 0) << w.broken << " of " << w.looks << " looks found no whole gzip image";
    bytes image;

    ASSERT_TRUE(ktr::test::gunzip_whole(gz, &image)) << "the packed image is cut off after the crash";
    ASSERT_EQ(image.size(), D64_SIZE);
    EXPECT_EQ(program_on(dir.path(), image, "new"), saved);
    EXPECT_EQ(program_on(dir.path(), image, "kept"), kept);
    for (const auto &e : fs::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".ktr-", 0), 0u) << "left beside the image: " << e.path();
    }
}

// The monitor of ktr -console waits for its next command on the standard input, where no frame runs:
// a block it wrote to the .d64.gz (its packing put off by a moment) reaches the packed file while it
// waits, and a crash during the wait keeps it.
TEST(PackedImageRun, ABlockTheConsoleMonitorWritesReachesTheGzipImageWhileItWaitsForInput)
{
    const auto [roms, bin, missing] = program_and_roms();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ktr::test::TempDir dir;
    std::ofstream(dir.path() / "kept") << "kept";
    ASSERT_EQ(ktr::test::run_command("cd '" + dir.path().string() +
                                     "' && cbmconvert -n -D4 disk.d64 kept >/dev/null 2>&1 && gzip -9 disk.d64")
                  .exit_code,
              0);
    const fs::path gz = dir.path() / "disk.d64.gz";
    bytes original;
    ASSERT_TRUE(ktr::test::gunzip_whole(gz, &original));
    ASSERT_EQ(original.size(), D64_SIZE);
    fs::create_directory(dir.path() / "tmp");
    ktr::test::keep_user_files_in(dir.path());
    // The commands come through a pipe that stays open: the monitor waits for more.
    const fs::path fifo = dir.path() / "commands";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::string command = "TMPDIR='" + (dir.path() / "tmp").string() + "' exec '" + bin.string() +
                                "' -console -sounddev dummy +truedrive -directory '" + roms + "/C64;" + roms +
                                "/DRIVES' -8 '" + gz.string() + "' -initbreak 0xe5cd < '" + fifo.string() + "'";
    ktr::test::program_run p = ktr::test::program_start("/bin/sh", {"-c", command}, dir.path() / "console.log");
    ASSERT_GT(p.pid, 0);
    const int commands = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(commands, 0);
    // Track 35 sector 0 (the monitor reads numbers in hex), far from the directory and the file: 256
    // bytes of $4B.
    const std::string lines = "f c000 c0ff 4b\nbw 23 0 c000\n";
    ASSERT_EQ(write(commands, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    constexpr std::size_t BLOCK = (17 * 21 + 7 * 19 + 6 * 18 + 4 * 17) * 256;
    const auto written = [](const bytes &image) {
        return image.size() == D64_SIZE &&
               std::all_of(image.begin() + BLOCK, image.begin() + BLOCK + 256, [](std::uint8_t b) { return b == 0x4B; });
    };

    const watched w = watch_packed(p, gz, 300, [&](const bytes &image) {
        return written(image) ? look_says::done : look_says::wait;
    });
    const bool wrote = ktr::test::read_text_file(dir.path() / "console.log").find("to track 35 sector 0") !=
                       std::string::npos;
    close(commands);
    ktr::test::program_end(p);
    EXPECT_TRUE(wrote) << "the monitor did not write the block\n" << p.text;
    EXPECT_TRUE(w.done) << "the block never reached the packed image while the monitor waited\n" << p.text;
    EXPECT_TRUE(w.running) << "ktr ended while the monitor waited\n" << p.text;
    EXPECT_EQ(w.broken, 0) << "a look found no whole gzip image";
    bytes image;
    ASSERT_TRUE(ktr::test::gunzip_whole(gz, &image)) << "the packed image is cut off after the crash";
    EXPECT_TRUE(written(image));
    EXPECT_EQ(program_on(dir.path(), image, "kept"), ktr::test::read_file_bytes(dir.path() / "kept"));
}

// The first program on the tape, when the file decodes to one of that name; empty otherwise.
bytes program_on_tape(const fs::path &dir, const bytes &tap, const std::string &name)
{
    write_bytes(dir / "seen.tap", tap);
    ktr::tape_image_handle *t = ktr::tape_image_open_by_name((dir / "seen.tap").c_str(), 1);
    if (t == nullptr) {
        return {};
    }
    bytes body(4096);
    const int n = ktr::tape_image_read(t, body.data(), body.size());
    const ktr::tape_file_record *f = ktr::tape_image_current_file(t);
    const bool named = f != nullptr && std::string(reinterpret_cast<const char *>(f->name), name.size()) == name;
    ktr::tape_image_free(t);
    if (n <= 0 || !named) {
        return {};
    }
    body.resize(static_cast<std::size_t>(n));
    return body;
}

TEST(PackedImageRun, ABasicSaveToTapeReachesTheGzipTapeWhileKtrRunsAndSurvivesACrash)
{
    const auto [roms, bin, missing] = program_and_roms();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ktr::test::TempDir dir;
    const fs::path plain = dir.path() / "rec.tap";
    ASSERT_EQ(ktr::tape_image_create(plain.c_str()), 0);
    ASSERT_EQ(ktr::test::run_command("gzip -9 '" + plain.string() + "'").exit_code, 0);
    const fs::path gz = dir.path() / "rec.tap.gz";
    ASSERT_TRUE(fs::exists(gz));
    fs::create_directory(dir.path() / "tmp");
    ktr::test::keep_user_files_in(dir.path());
    // At BASIC's first wait for a key the monitor presses PLAY and RECORD on the deck and lets the
    // machine go on; then the typed SAVE records onto the tape.
    std::ofstream(dir.path() / "commands") << "tapectrl 4\nx\n";

    // The unpacked copy goes to the test's own folder: a killed program cannot remove it.
    const std::string command = "TMPDIR='" + (dir.path() / "tmp").string() + "' exec '" + bin.string() +
                                "' -console -warp -sounddev dummy -directory '" + roms + "/C64;" + roms +
                                "/DRIVES' -1 '" + gz.string() +
                                "' -initbreak 0xe5cd -keybuf '10 PRINT 42\\0dSAVE\"REC\"\\0d' < commands";
    ktr::test::program_run p = ktr::test::program_start("/bin/sh", {"-c", command}, dir.path() / "console.log");
    ASSERT_GT(p.pid, 0);

    const bytes saved = ktr::test::basic_line_body(10, std::string(1, PRINT) + " 42");
    const watched w = watch_packed(p, gz, 600, [&](const bytes &tap) {
        return program_on_tape(dir.path(), tap, "REC") == saved ? look_says::done : look_says::wait;
    });
    ktr::test::program_end(p);
    EXPECT_TRUE(w.done) << "REC never reached the packed tape while ktr ran\n" << p.text;
    EXPECT_TRUE(w.running) << "ktr ended before the program was saved\n" << p.text;
    EXPECT_EQ(w.broken, 0) << w.broken << " of " << w.looks << " looks found no whole gzip tape";
    bytes tap;

    ASSERT_TRUE(ktr::test::gunzip_whole(gz, &tap)) << "the packed tape is cut off after the crash";
    EXPECT_EQ(program_on_tape(dir.path(), tap, "REC"), saved);
    ASSERT_GE(tap.size(), 20u);
    EXPECT_EQ(tap[16] | (tap[17] << 8u) | (tap[18] << 16u) | (static_cast<unsigned>(tap[19]) << 24u), tap.size() - 20)
        << "the header's size is not the recording's";
    for (const auto &e : fs::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".ktr-", 0), 0u) << "left beside the tape: " << e.path();
    }
}

// A SAVE to tape is a recording of many seconds with the motor on throughout: what it recorded so far
// reaches the .tap.gz while it goes on, again and again, each time as a whole stream whose header's
// size covers no more than its data, and a crash in the middle of it keeps what was saved.
TEST(PackedImageRun, ASaveToTapeReachesTheGzipTapeWhileItIsBeingRecorded)
{
    const auto [roms, bin, missing] = program_and_roms();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ktr::test::TempDir dir;
    const fs::path plain = dir.path() / "rec.tap";
    ASSERT_EQ(ktr::tape_image_create(plain.c_str()), 0);
    ASSERT_EQ(ktr::test::run_command("gzip -9 '" + plain.string() + "'").exit_code, 0);
    const fs::path gz = dir.path() / "rec.tap.gz";
    fs::create_directory(dir.path() / "tmp");
    ktr::test::keep_user_files_in(dir.path());
    std::ofstream(dir.path() / "commands") << "tapectrl 4\nx\n";
    // At the machine's own speed the SAVE records for well over ten seconds.
    const std::string command = "TMPDIR='" + (dir.path() / "tmp").string() + "' exec '" + bin.string() +
                                "' -console -sounddev dummy -directory '" + roms + "/C64;" + roms +
                                "/DRIVES' -1 '" + gz.string() +
                                "' -initbreak 0xe5cd -keybuf '10 PRINT 42\\0dSAVE\"REC\"\\0d' < commands";
    ktr::test::program_run p = ktr::test::program_start("/bin/sh", {"-c", command}, dir.path() / "console.log");
    ASSERT_GT(p.pid, 0);

    // Three different sizes seen while recording: the file followed at least twice after its first
    // write-back, with the tape's motor still on (the SAVE is not over: REC is not on the tape yet).
    std::vector<std::size_t> sizes;
    const watched w = watch_packed(p, gz, 600, [&](const bytes &tap) {
        if (tap.size() < 20) {
            return look_says::broken;
        }
        const std::size_t size = tap[16] | (tap[17] << 8u) | (tap[18] << 16u) | (static_cast<std::size_t>(tap[19]) << 24u);
        if (size > 4 && (sizes.empty() || sizes.back() != size) && program_on_tape(dir.path(), tap, "REC").empty()) {
            sizes.push_back(size);
        }
        return size > tap.size() - 20 ? look_says::broken : sizes.size() >= 3 ? look_says::done : look_says::wait;
    });
    ktr::test::program_end(p);
    EXPECT_GE(sizes.size(), 3u) << "the recording reached the packed tape only " << sizes.size()
                                << " times while it went on\n" << p.text;
    EXPECT_TRUE(w.running) << "ktr ended during the SAVE\n" << p.text;
    EXPECT_EQ(w.broken, 0) << w.broken << " of " << w.looks << " looks found no whole gzip TAP holding its size";
    bytes tap;
    ASSERT_TRUE(ktr::test::gunzip_whole(gz, &tap)) << "the packed tape is cut off after the crash";
    ASSERT_GE(tap.size(), 20u);
    const std::size_t size = tap[16] | (tap[17] << 8u) | (tap[18] << 16u) | (static_cast<std::size_t>(tap[19]) << 24u);
    EXPECT_LE(size, tap.size() - 20);
    EXPECT_GE(size, sizes.empty() ? 5u : sizes.back());
}

} // namespace
