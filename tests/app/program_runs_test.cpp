// The features of the start-up through the real program: the tune player records its tune, a
// snapshot autostarts, a recorded history plays back; each run is ended with SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class ProgramRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        roms = kernal->parent_path().parent_path().string();
        // A private copy: the settings file and the default log live beside the program.
        program = dir.path() / "ktr";
        fs::copy_file(ktr::test::bin_program("ktr"), program);
        fs::copy(ktr::test::bin_program("C64"), dir.path() / "C64", fs::copy_options::recursive);
    }

    // The program in console mode with the shared ROMs, without sound output unless asked for.
    ktr::test::program_run start(std::vector<std::string> args)
    {
        std::vector<std::string> all = {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES;$$"};
        all.insert(all.end(), args.begin(), args.end());
        return ktr::test::program_start(program, all, dir.path() / ("out-" + std::to_string(runs++)));
    }

    ktr::test::TempDir dir;
    fs::path program;
    std::string roms;
    int runs = 0;
};

// A PSID file around the tune fixture: init $1000, play $1003, three songs, the second the default.
std::vector<unsigned char> psid_of(const std::vector<unsigned char> &prg)
{
    std::vector<unsigned char> file(0x7C, 0);
    const unsigned char magic[] = {'P', 'S', 'I', 'D'};
    std::copy(std::begin(magic), std::end(magic), file.begin());
    auto put16 = [&](std::size_t at, unsigned v) {
        file[at] = static_cast<unsigned char>(v >> 8);
        file[at + 1] = static_cast<unsigned char>(v & 0xFF);
    };
    put16(4, 2);      // version
    put16(6, 0x7C);   // data offset
    put16(8, 0);      // load address: the data's first two bytes
    put16(10, 0x1000);
    put16(12, 0x1003);
    put16(14, 3);
    put16(16, 2);
    file.insert(file.end(), prg.begin(), prg.end());
    return file;
}

// Writes the tune fixture as a PSID file and returns its path.
std::string write_tune(ktr::test::TempDir &dir)
{
    const std::string tune = dir.file("tune.sid");
    const std::vector<unsigned char> data = psid_of(ktr::test::read_file_bytes(ktr::test::asm_fixture("psid_tune")));
    std::ofstream(tune, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    return tune;
}

// Waits for well over a second of recorded sound, then ends the run.
void record_then_end(ktr::test::program_run &r, const std::string &wav)
{
    for (int i = 0; i < 200 && (!fs::exists(wav) || fs::file_size(wav) < 400000); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ktr::test::program_end(r);
}

// The distance between the lowest and the highest sample of a 16-bit mono recording.
int sample_swing(const std::vector<unsigned char> &bytes)
{
    int low = 0, high = 0;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const auto s = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
        low = std::min<int>(low, s);
        high = std::max<int>(high, s);
    }
    return high - low;
}

TEST_F(ProgramRuns, TunePlayerRecordsTheTune)
{
    const std::string tune = write_tune(dir);
    const std::string wav = dir.file("tune.wav");
    ktr::test::program_run r =
        start({"-tunex", "-sidengine", "0", "-sounddev", "wav", "-soundarg", wav, tune});
    ASSERT_TRUE(ktr::test::program_wait_for(r, "Playing tune 2 out of 3")) << ktr::test::read_text_file(r.output);
    // Well over a second of sound, in warp.
    record_then_end(r, wav);
    EXPECT_EQ(r.exit_code, 143) << r.text;
    const std::vector<unsigned char> bytes = ktr::test::read_file_bytes(wav);
    ASSERT_GT(bytes.size(), 400000u) << r.text;
    // The header holds the length once the recording is closed by the shutdown.
    const std::uint32_t data_size =
        bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<std::uint32_t>(bytes[43]) << 24;
    EXPECT_EQ(data_size, bytes.size() - 44);
    // Not silence: the tune's notes swing the samples.
    EXPECT_GT(sample_swing(bytes), 2000);
}

// A BASIC program that holds a note on voice 1: 10 POKE...:POKE 54276,17 / 20 GOTO 20.
std::string write_note_program(ktr::test::TempDir &dir)
{
    const std::string line10 = "\x97 54296,15:\x97 54277,9:\x97 54278,240:\x97 54273,40:\x97 54276,17";
    const std::string line20 = "\x89 20";
    std::string prg = {'\x01', '\x08'};
    unsigned next = 0x0801;
    unsigned number = 10;
    for (const std::string &text : {line10, line20}) {
        next += static_cast<unsigned>(text.size()) + 5;
        prg += {static_cast<char>(next & 0xFF), static_cast<char>(next >> 8), static_cast<char>(number), '\0'};
        prg += text;
        prg += '\0';
        number += 10;
    }
    prg += std::string(2, '\0');
    const std::string path = dir.file("note.prg");
    std::ofstream(path, std::ios::binary) << prg;
    return path;
}

// A speed below 0 runs without a limit, as 0 does: the recording still has sound at a sane rate,
// and the unlimited run is not reported as too slow.
TEST_F(ProgramRuns, ASpeedBelowZeroRecordsSoundWithoutALimit)
{
    const std::string prg = write_note_program(dir);
    const std::string wav = dir.file("fast.wav");
    ktr::test::program_run r = start({"-speed", "-5", "-sidengine", "1", "-sounddev", "dummy", "-soundrecdev", "wav",
                                      "-soundrecarg", wav, "-autostart", prg});
    ASSERT_TRUE(ktr::test::program_wait_for(r, "Starting program.")) << ktr::test::read_text_file(r.output);
    record_then_end(r, wav);
    EXPECT_EQ(r.exit_code, 143) << r.text;
    EXPECT_EQ(r.text.find("sampling rate -"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("too slow"), std::string::npos) << r.text;
    const std::vector<unsigned char> bytes = ktr::test::read_file_bytes(wav);
    ASSERT_GT(bytes.size(), 400000u) << r.text;
    EXPECT_GT(sample_swing(bytes), 2000);
}

// A speed limit far above what any host reaches scales the cycle-exact chip's rate down to a few
// samples a second (at 22050 Hz, 75000 % asks for 29 Hz): the recording still gets its samples.
TEST_F(ProgramRuns, AnExtremeSpeedLimitStillRecordsSound)
{
    const std::string prg = write_note_program(dir);
    const std::string wav = dir.file("extreme.wav");
    ktr::test::program_run r = start({"-speed", "75000", "-warp", "-soundrate", "22050", "-sounddev", "dummy",
                                      "-soundrecdev", "wav", "-soundrecarg", wav, "-autostart", prg});
    ASSERT_TRUE(ktr::test::program_wait_for(r, "Starting program.")) << ktr::test::read_text_file(r.output);
    const std::uintmax_t enough = 44 + 2 * 2048;
    for (int i = 0; i < 1500 && (!fs::exists(wav) || fs::file_size(wav) < enough); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ktr::test::program_end(r);
    EXPECT_EQ(r.exit_code, 143) << r.text;
    EXPECT_EQ(r.text.find("Cannot initialize SID engine"), std::string::npos) << r.text;
    const std::vector<unsigned char> bytes = ktr::test::read_file_bytes(wav);
    ASSERT_GE(bytes.size(), enough) << "only " << bytes.size() << " bytes recorded\n" << r.text;
    EXPECT_GT(sample_swing(bytes), 1000) << "the note is heard";
}

TEST_F(ProgramRuns, SnapshotAutostartsAndARecordedHistoryPlaysBack)
{
    // A history recorded by the runner: its start and end snapshots in the folder.
    const std::string history = dir.file("history");
    fs::create_directory(history);
    ktr::test::command_result rec = ktr::test::ktr_run("c64 --roms " + roms + " --warp --history-record " + history +
                                                       " --history-stop 30 --frames 120");
    ASSERT_EQ(rec.exit_code, 0) << rec.out;
    ASSERT_TRUE(fs::exists(history + "/start.zsf"));

    ktr::test::program_run snap = start({"-sounddev", "dummy", "-warp", "-autostart", history + "/start.zsf"});
    EXPECT_TRUE(ktr::test::program_wait_for(snap, "Restoring snapshot."));
    // The drive's module is among the last the load reads.
    ktr::test::program_wait_for(snap, "RESET (For undump).");
    ktr::test::program_end(snap);
    EXPECT_EQ(snap.exit_code, 143) << snap.text;
    EXPECT_EQ(snap.text.find("Cannot load snapshot file."), std::string::npos) << snap.text;

    // The settings file names the history's folder; -playback starts it.
    std::ofstream(dir.file("zelk.ini")) << "[C64]\nEventSnapshotDir=\"" << history << "/\"\n";
    ktr::test::program_run play = start({"-sounddev", "dummy", "-warp", "-playback"});
    EXPECT_TRUE(ktr::test::program_wait_for(play, "Main CPU: starting"));
    // Playback begins by loading the history's start snapshot.
    ktr::test::program_wait_for(play, "RESET (For undump).");
    ktr::test::program_end(play);
    EXPECT_EQ(play.exit_code, 143) << play.text;
    for (const char *error : {"Could not open end snapshot file", "Error reading start snapshot file",
                              "Could not find event section"}) {
        EXPECT_EQ(play.text.find(error), std::string::npos) << error << "\n" << play.text;
    }

    // Without the folder the same start says why nothing plays.
    fs::remove(dir.file("zelk.ini"));
    ktr::test::program_run none = start({"-sounddev", "dummy", "-warp", "-playback"});
    ktr::test::program_wait_for(none, "Could not open end snapshot file");
    ktr::test::program_end(none);
    EXPECT_NE(none.text.find("Could not open end snapshot file"), std::string::npos) << none.text;
}

} // namespace

// With no display to reach, the windowed program says so and ends: it must not run on in a window
// nobody can see.
TEST_F(ProgramRuns, WithoutAReachableDisplayTheWindowedProgramSaysSoAndEnds)
{
    int number = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    const ktr::test::command_result r = ktr::test::run_command(
        "cd '" + dir.path().string() + "' && env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=:" +
        std::to_string(number) + " timeout 120 ./ktr -sounddev dummy -directory '" + roms + "/C64;" + roms +
        "/DRIVES;$$' 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot open the display: no display is reachable (DISPLAY is \":" +
                         std::to_string(number) + "\")"),
              std::string::npos)
        << r.out;
}

// The ROM sheet's choices of which DOS ROM names a ROM set keeps are settings the program knows for
// every drive type, the serial drives among them.
TEST_F(ProgramRuns, EveryDriveRomSetFlagIsASettingOfTheProgram)
{
    std::ofstream(dir.path() / "zelk.ini", std::ios::binary)
        << "[C64]\r\nRomsetDosName1541=1\r\nRomsetDosName1541ii=1\r\nRomsetDosName1570=1\r\nRomsetDosName1571=1\r\n"
           "RomsetDosName1581=1\r\nRomsetDosName2031=1\r\n";
    ktr::test::program_run r = start({"-sounddev", "dummy"});
    ASSERT_TRUE(ktr::test::program_wait_for(r, "Main CPU: RESET.")) << ktr::test::read_text_file(r.output);
    ktr::test::program_end(r);
    EXPECT_NE(r.text.find("zelk.ini"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("Unknown resource"), std::string::npos) << r.text;
}
