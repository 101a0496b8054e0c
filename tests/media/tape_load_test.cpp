// Tapes on the whole machine with the original ROMs: a T64 loads through the tape traps, a TAP made by our own
// encoder loads through the Kernal's own pulse routines, a SAVE to tape records a TAP that decodes and loads
// again, and a snapshot taken in the middle of a TAP load resumes to the same program.
#include "tests/media/tape_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/tap.h"
#include "media/tapeimage.h"

namespace {

namespace fs = std::filesystem;
using ktr::test::basic_line_body;
using ktr::test::kernal_tape_encoder;

void write_file(const fs::path &p, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// PRINT "text" with PRINT as its token.
std::string print_text(const std::string &text)
{
    return "\x99 \"" + text + "\"";
}

std::vector<std::uint8_t> tap_with(const std::string &name, const std::vector<std::uint8_t> &body)
{
    kernal_tape_encoder enc;
    // Type 1 marks a relocatable BASIC program, which a plain LOAD puts at the start of BASIC. The
    // bodies used here are linked for $0801, so both agree.
    enc.program(name, 0x0801, body, 1);
    return enc.image();
}

class TapeLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "the original C64 ROMs (roms/cbm/C64) are not in the shared folder";
        }
        roms = kernal->parent_path().parent_path().string();
    }
    ktr::test::command_result run(const std::string &args, unsigned frames = 6000)
    {
        // The frame count bounds a run whose --until text never shows up: 6000 frames are about
        // two minutes of a PAL machine's time. Error output is merged into out, so one string
        // holds log messages and screen text.
        return ktr::test::ktr_run("c64 --roms '" + roms + "' --warp --frames " + std::to_string(frames) + " " + args,
                                  "2>&1");
    }

    std::string roms;
    ktr::test::TempDir dir;
};

TEST_F(TapeLoad, T64LoadsWithLoadAndRunsAndAutostarts)
{
    write_file(dir.path() / "game.t64",
               ktr::test::make_t64({{"GAME", 0x0801, basic_line_body(10, print_text("T64 RAN OK"))}}));
    // The doubled backslash leaves \r as two characters for --type to turn into RETURN. The
    // program is never listed, so the awaited text reaches the screen through RUN and not through
    // LOAD.
    auto r = run("--type 'LOAD\\rRUN\\r' --until 'T64 RAN OK' --screen -- -1 '" + dir.file("game.t64") + "'", 1500);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("FOUND GAME")) << r.out;

    r = run("--autostart '" + dir.file("game.t64") + "' --until 'T64 RAN OK' --screen", 1500);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LOAD:")) << r.out;
}

TEST_F(TapeLoad, T64EntryEndingBelowItsStartGivesALoadError)
{
    ktr::test::t64_entry_spec bad{"BAD", 0xC000, std::vector<std::uint8_t>(16, 0xEA)};
    // Sixteen bytes from $C000 would end at $C010; the override writes $0900 into the directory
    // instead, below the start.
    bad.end_override = 0x0900;
    write_file(dir.path() / "bad.t64", ktr::test::make_t64({bad}));
    auto r = run("--type 'LOAD\\r' --until 'ERROR' --screen -- -1 '" + dir.file("bad.t64") + "'", 1500);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("below its start")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LOAD  ERROR")) << r.out;
}

// The Kernal's own loader times the FLAG edges: this proves the pulse lengths end to end.
TEST_F(TapeLoad, TapFromOurEncoderLoadsThroughTheKernal)
{
    write_file(dir.path() / "prog.tap", tap_with("PULSES", basic_line_body(10, print_text("TAP RAN OK"))));
    // A TAP plays on the deck, without the traps that serve a T64, so the monitor command has to
    // start the tape at frame 50 while LOAD waits for it.
    auto r = run("--type 'LOAD\\rRUN\\r' --monitor 'tapectrl 1;x' --monitor-frame 50 --until 'TAP RAN OK' --screen"
                 " -- -1 '" + dir.file("prog.tap") + "'");
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("FOUND PULSES")) << r.out;

    // Autostart gets no monitor command here and must start the deck by itself.
    r = run("--autostart '" + dir.file("prog.tap") + "' --until 'TAP RAN OK' --screen");
    EXPECT_EQ(0, r.exit_code) << r.out;
}

TEST_F(TapeLoad, BadDataChecksumGivesTheKernalsLoadError)
{
    kernal_tape_encoder enc;
    // The flip of $5A goes into the checksum of both data copies. byte() computes the check bit
    // from the flipped value, so each byte looks whole and nothing but the checksum can reveal the
    // damage. The header stays good, so the file is still found.
    enc.program("BROKEN", 0x0801, basic_line_body(10, print_text("NEVER")), 1, 0x5A);
    write_file(dir.path() / "broken.tap", enc.image());
    auto r = run("--type 'LOAD\\r' --monitor 'tapectrl 1;x' --monitor-frame 50 --until 'ERROR' --screen"
                 " -- -1 '" + dir.file("broken.tap") + "'");
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LOAD  ERROR")) << r.out;

    // Our decoder refuses the file as well instead of handing out its bytes.
    ktr::tape_image_handle *t = ktr::tape_image_open_by_name(dir.file("broken.tap").c_str(), 1);
    ASSERT_NE(nullptr, t);
    std::uint8_t buf[64];
    // No seek comes first: reading a freshly opened tape goes to its first file, as the SAVE test
    // relies on too.
    EXPECT_EQ(-1, ktr::tape_image_read(t, buf, sizeof buf));
    EXPECT_EQ(0, ktr::tape_image_free(t));
}

TEST_F(TapeLoad, SaveRecordsATapThatDecodesAndLoadsAgain)
{
    ASSERT_EQ(0, ktr::tape_image_create(dir.file("rec.tap").c_str()));
    // DONE must not appear while the line is typed, or --until would end the run before the SAVE.
    // Typed as "DO""NE", it is joined on the screen when PRINT runs, after the tape has been
    // written.
    auto r = run("--type '10 PRINT 42\\rSAVE\"REC\"\\rPRINT\"DO\"\"NE\"\\r' --monitor 'tapectrl 4;x' --monitor-frame 50"
                 " --until 'DONE' --screen -- -1 '" + dir.file("rec.tap") + "'", 4000);
    ASSERT_EQ(0, r.exit_code) << r.out;

    ktr::tape_image_handle *t = ktr::tape_image_open_by_name(dir.file("rec.tap").c_str(), 1);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(ktr::TAPE_TYPE_TAP, t->type);
    std::vector<std::uint8_t> got(512);
    int n = ktr::tape_image_read(t, got.data(), got.size());
    const ktr::tape_file_record *f = ktr::tape_image_current_file(t);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(std::string("REC"), std::string(reinterpret_cast<const char *>(f->name), 3));
    EXPECT_EQ(0x0801, f->start_addr);
    // BASIC saves from $0801 through the two zero bytes that end the program, which is what
    // basic_line_body builds: 4 bytes of link and number, 4 of text and 3 zeros, 11 in all.
    std::vector<std::uint8_t> expected = basic_line_body(10, "\x99 42");
    ASSERT_EQ(static_cast<int>(expected.size()), n);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(expected, got);
    EXPECT_EQ(0, ktr::tape_image_free(t));

    // PRINT puts a blank before a positive number, hence the blank in the awaited text.
    r = run("--type 'LOAD\\rRUN\\r' --monitor 'tapectrl 1;x' --monitor-frame 50 --until ' 42' --screen"
            " -- -1 '" + dir.file("rec.tap") + "'");
    EXPECT_EQ(0, r.exit_code) << r.out;
}

TEST_F(TapeLoad, SnapshotInTheMiddleOfATapLoadResumesToTheSameProgram)
{
    write_file(dir.path() / "prog.tap", tap_with("HALFWAY", basic_line_body(10, print_text("RESUMED OK"))));
    const std::string snap = dir.file("mid.ktr");
    // The header's pilot is 27136 pulses of 384 cycles, about 10.4 million cycles or 530 PAL
    // frames. With the deck started at frame 50, frame 700 falls into the header block, before any
    // program data.
    auto r = run("--type 'LOAD\\rRUN\\r' --monitor 'tapectrl 1;x' --monitor-frame 50 --screen --snapshot-at 700:'" + snap +
                     "' -- -1 '" + dir.file("prog.tap") + "'",
                 701);
    ASSERT_TRUE(fs::exists(snap)) << r.out;
    // Taken in the middle of the load, with the tape's own pulses inside.
    EXPECT_NE(std::string::npos, r.out.find("SEARCHING")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("RESUMED OK")) << r.out;
    std::vector<std::uint8_t> bytes = ktr::test::read_file_bytes(snap);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(std::string::npos, text.find("TAPIMAGE"));
    EXPECT_NE(std::string::npos, text.find("DATASETTE"));
    // The tape came along in the snapshot: the original may go away.
    fs::remove(dir.path() / "prog.tap");
    // This run gets no --type, no tape and no monitor command, so whatever is left of the load has
    // to come from the snapshot.
    r = run("--autostart '" + snap + "' --until 'RESUMED OK' --screen");
    EXPECT_EQ(0, r.exit_code) << r.out;
}

// The real program in console mode autostarts a T64 whose program saves itself to a host folder.
TEST_F(TapeLoad, ConsoleProgramAutostartsAT64)
{
    fs::create_directory(dir.path() / "disk");
    // $94 is the token of SAVE, so the line reads SAVE"RAN",8.
    write_file(dir.path() / "x.t64",
               ktr::test::make_t64({{"SAVER", 0x0801, basic_line_body(10, "\x94\"RAN\",8")}}));
    ktr::test::keep_user_files_in(dir.path());
    auto run = ktr::test::program_start(
        ktr::test::bin_program("ktr"),
        {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES", "-warp", "-sounddev", "dummy", "-fs8",
         (dir.path() / "disk").string(), "+truedrive", "-autostart", dir.file("x.t64")},
        dir.path() / "out.txt");
    bool saved = false;
    // Up to 600 looks with 100 ms between them give the program about a minute; the saved file
    // counts under any of three host names.
    for (int i = 0; i < 600 && !saved; i++) {
        saved = fs::exists(dir.path() / "disk" / "RAN.P00") || fs::exists(dir.path() / "disk" / "ran.prg") ||
                fs::exists(dir.path() / "disk" / "RAN");
        if (!saved) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The program is ended before the check, so it does not outlive a failed test.
    ktr::test::program_end(run);
    EXPECT_TRUE(saved) << run.text;
}

} // namespace
