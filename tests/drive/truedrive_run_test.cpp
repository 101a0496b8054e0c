// True 1541 through the headless runner and the real program: directory, autostart, SAVE extracted by cbmconvert,
// a G64 made by our own converter, drive code sent with M-W/M-E and read back with M-R, switching the emulation
// at run time, and a snapshot taken in the middle of a load.
#include "tests/drive/truedrive_support.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "core/lib.h"
#include "media/diskimage.h"
#include "media/gcr.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

using ktr::test::basic_program;
using ktr::test::run_result;

run_result run(const std::string &args)
{
    return ktr::test::run_ktr_run(args);
}

int run_in(const fs::path &dir, const std::string &command)
{
    return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str());
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

constexpr char PRINT = '\x99', SAVE = '\x94', OPEN = '\x9F', CLOSE = '\xA0', GET = '\xA1';

// BASIC's tokens for the keywords these tests use; text in quotes stays as it is.
std::string tokens(const std::string &text)
{
    static const std::pair<const char *, char> keywords[] = {
        {"PRINT#", '\x98'}, {"PRINT", PRINT}, {"OPEN", OPEN}, {"CLOSE", CLOSE}, {"GET", GET}, {"SAVE", SAVE},
        {"CHR$", '\xC7'},   {"ASC", '\xC6'},  {"+", '\xAA'},  {"=", '\xB2'},
    };
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            quoted = !quoted;
        }
        bool matched = false;
        for (const auto &[word, token] : keywords) {
            if (!quoted && text.compare(i, std::strlen(word), word) == 0) {
                out += token;
                i += std::strlen(word);
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += text[i++];
        }
    }
    return out;
}

// An image opened for the converters below; null when it cannot be opened.
ktr::disk_image_handle *open_image(const fs::path &p, int read_only)
{
    using namespace ktr;
    disk_image_handle *h = diskimage_handle_new();
    h->read_only = read_only;
    diskimage_media_create(h);
    diskimage_set_name(h, heap_copy_string(p.c_str()));
    if (diskimage_open(h) < 0) {
        diskimage_media_destroy(h);
        diskimage_handle_free(h);
        return nullptr;
    }
    return h;
}

void close_image(ktr::disk_image_handle *h)
{
    if (h) {
        ktr::diskimage_close(h);
        ktr::diskimage_media_destroy(h);
        ktr::diskimage_handle_free(h);
    }
}

// Our own D64 to G64 converter: every sector GCR-encoded into the tracks of a fresh G64.
bool convert_d64_to_g64(const fs::path &d64, const fs::path &g64)
{
    using namespace ktr;
    if (diskimage_create(g64.c_str(), DISK_IMAGE_TYPE_G64) < 0) {
        return false;
    }
    disk_image_handle *in = open_image(d64, 1);
    disk_image_handle *out = open_image(g64, 0);
    bool ok = in && out;
    uint8_t bam[256] = {};
    ok = ok && diskimage_read_block(in, bam, 18, 0) == 0;

    for (unsigned t = 1; ok && t <= 35; ++t) {
        unsigned zone = t <= 17 ? 3 : t <= 24 ? 2 : t <= 30 ? 1 : 0;
        unsigned size = gcr_zone_track_size[zone];
        std::vector<uint8_t> track(GCR_MAX_TRACK_SIZE, 0x55);
        // The writer takes the speed-zone map of the whole disk.
        std::vector<uint8_t> zones(GCR_NUM_TRACKS * GCR_MAX_TRACK_SIZE, static_cast<uint8_t>(zone));
        unsigned sectors = diskimage_sectors_in_track(DISK_IMAGE_TYPE_D64, t);
        for (unsigned s = 0; ok && s < sectors; ++s) {
            uint8_t block[GCR_DATA_BLOCK_PLAIN] = {0x07};
            ok = diskimage_read_block(in, block + 1, t, s) == 0;
            uint8_t sum = 0;
            for (unsigned i = 1; i <= 256; ++i) {
                sum ^= block[i];
            }
            block[257] = sum;
            gcr_encode_sector(block, track.data() + s * GCR_SECTOR_SIZE, t, s, bam[162], bam[163], 0);
        }
        ok = ok && diskimage_write_gcr_track(out, t, size, zones.data(), track.data()) == 0;
    }
    close_image(in);
    close_image(out);
    return ok;
}

class TrueDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        roms = ktr::test::true_drive_roms(&why);
        if (roms.empty()) {
            GTEST_SKIP() << why;
        }
    }
    std::string c64(const std::string &args, const std::string &options = "")
    {
        return "c64 --roms '" + roms + "' --warp --frames 6000 " + args + " -- -truedrive " + options;
    }
    // A D64 holding the named files, made by cbmconvert.
    std::string disk(const std::string &name, const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files)
    {
        std::string list;
        for (const auto &[file, bytes] : files) {
            write_file(dir.path() / file, bytes);
            list += " " + file;
        }
        EXPECT_EQ(0, run_in(dir.path(), "cbmconvert -n -D4 " + name + list));
        return dir.file(name);
    }

    std::string roms;
    ktr::test::TempDir dir;
};

TEST_F(TrueDrive, DirectoryListsThroughTheDrivesOwnDos)
{
    std::vector<uint8_t> big(254 * 12, 0x55);
    big[0] = 0x01;
    big[1] = 0x08;
    std::string d64 = disk("two.d64", {{"small", basic_program({{10, std::string(1, PRINT) + " \"S\""}})}, {"big", big}});
    run_result r = run(c64("--attach8 '" + d64 + "' --type 'LOAD\"$\",8\\rLIST\\r' --until 'BLOCKS FREE' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1    \"SMALL\"            PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("12   \"BIG\"              PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("651 BLOCKS FREE.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Unit 8: D64 disk image attached")) << "the drive took the disk" << r.out;
}

TEST_F(TrueDrive, BasicProgramAutostartsFromD64AndFromOurG64)
{
    std::string d64 = disk("hello.d64", {{"hello", basic_program({{10, std::string(1, PRINT) + " \"LOADED BY 1541\""}})}});
    run_result r = run(c64("--autostart '" + d64 + "' --until 'LOADED BY 1541' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;

    ASSERT_TRUE(convert_d64_to_g64(d64, dir.path() / "hello.g64"));
    r = run(c64("--autostart '" + dir.file("hello.g64") + "' --until 'LOADED BY 1541' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Unit 8: G64 disk image attached")) << r.out;
}

// A G64 whose header gives each track record 7692 bytes of room (as other tools write them; every track of a
// 1541 disk fits) loads through the true drive, and a program saved to it is there afterwards.
TEST_F(TrueDrive, AG64WithASmallerTrackFieldLoadsAndSaves)
{
    std::string d64 = disk("field.d64", {{"hello", basic_program({{10, std::string(1, PRINT) + " \"LOADED BY 1541\""}})}});
    const fs::path g64 = dir.path() / "field.g64";
    ASSERT_TRUE(convert_d64_to_g64(d64, g64));
    std::vector<uint8_t> bytes = ktr::test::read_file_bytes(g64);
    ASSERT_GT(bytes.size(), 12u);
    bytes[10] = 7692 & 0xFF;
    bytes[11] = 7692 >> 8;
    write_file(g64, bytes);
    run_result r = run(c64("--autostart '" + g64.string() + "' --until 'LOADED BY 1541' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Invalid track field")) << r.out;
    r = run(c64("--attach8 '" + g64.string() + "' --type '10 PRINT 42\\rSAVE\"SAVED\",8\\rLOAD\"$\",8\\rLIST\\r' " +
                "--until 'BLOCKS FREE' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"SAVED\"")) << r.out;
    const std::vector<uint8_t> after = ktr::test::read_file_bytes(g64);
    EXPECT_EQ(7692, after[10] | (after[11] << 8)) << "the header keeps its field";
    EXPECT_EQ(bytes.size(), after.size());
}

TEST_F(TrueDrive, SavedProgramExtractsByteForByte)
{
    std::string d64 = disk("save.d64", {{"kept", basic_program({{1, std::string(1, PRINT) + " \"KEPT\""}})}});
    run_result r = run(c64("--attach8 '" + d64 + "' --type '10 PRINT 42\\rSAVE\"SAVED\",8\\rPRINT\"DO\"\"NE\"\\r'" +
                           " --until 'DONE'"));
    ASSERT_EQ(0, r.exit_code) << r.out;
    fs::create_directory(dir.path() / "out");
    ASSERT_EQ(0, run_in(dir.path() / "out", "cbmconvert -N -d ../save.d64"));
    EXPECT_EQ(basic_program({{10, std::string(1, PRINT) + " 42"}}),
              ktr::test::read_file_bytes(dir.path() / "out" / "saved.prg"));
    EXPECT_EQ(basic_program({{1, std::string(1, PRINT) + " \"KEPT\""}}),
              ktr::test::read_file_bytes(dir.path() / "out" / "kept.prg"));
}

// Our own G64 to D64 converter, so cbmconvert can list what the drive wrote to a G64.
bool convert_g64_to_d64(const fs::path &g64, const fs::path &d64)
{
    using namespace ktr;
    if (diskimage_create(d64.c_str(), DISK_IMAGE_TYPE_D64) < 0) {
        return false;
    }
    disk_image_handle *in = open_image(g64, 1);
    disk_image_handle *out = open_image(d64, 0);
    bool ok = in && out;
    for (unsigned t = 1; ok && t <= 35; ++t) {
        for (unsigned s = 0; ok && s < diskimage_sectors_in_track(DISK_IMAGE_TYPE_D64, t); ++s) {
            uint8_t block[256];
            ok = diskimage_read_block(in, block, t, s) == 0 && diskimage_write_block(out, block, t, s) == 0;
        }
    }
    close_image(in);
    close_image(out);
    return ok;
}

// A program saved through the true drive is in the image file a few seconds later, while the machine still runs
// with the disk attached (the runner copies the file before anything is detached): the drive's last track, the
// directory, goes back once the drive leaves it alone, without waiting for a detach or the exit.
TEST_F(TrueDrive, SavedProgramReachesTheImageWhileTheMachineRuns)
{
    struct image_case {
        const char *image;
        const char *drive_type;
        const char *rom;
    } cases[] = {{"d64", "1541", "dos1541"}, {"g64", "1541", "dos1541"}, {"d71", "1571", "dos1571"}};
    const auto saved = basic_program({{10, std::string(1, PRINT) + " 42"}});
    for (const image_case &c : cases) {
        SCOPED_TRACE(c.image);
        if (!fs::exists(fs::path(roms) / "DRIVES" / c.rom)) {
            std::printf("skipped %s: no %s ROM in the shared folder\n", c.image, c.rom);
            continue;
        }
        const std::string name = std::string("w.") + c.image;
        const fs::path image = dir.path() / name;
        const auto kept = basic_program({{1, std::string(1, PRINT) + " \"KEPT\""}});
        write_file(dir.path() / "kept", kept);
        fs::remove(image);
        if (std::string(c.image) == "g64") {
            fs::remove(dir.path() / "plain.d64");
            ASSERT_EQ(0, run_in(dir.path(), "cbmconvert -n -D4 plain.d64 kept"));
            ASSERT_TRUE(convert_d64_to_g64(dir.path() / "plain.d64", image));
        } else {
            ASSERT_EQ(0, run_in(dir.path(), std::string("cbmconvert -n ") + (std::string(c.image) == "d71" ? "-D7 " : "-D4 ") +
                                                 name + " kept"));
        }
        const fs::path copy = dir.path() / (std::string("copy.") + c.image);
        fs::remove(copy);
        run_result r = run(c64("--attach8 '" + image.string() + "' --type '10 PRINT 42\\rSAVE\"NEW\",8\\r" +
                                   "PRINT\"DO\"\"NE\"\\r' --until DONE --hold 150 --copy '" + image.string() + ":" +
                                   copy.string() + "'",
                               std::string("-drive8type ") + c.drive_type));
        ASSERT_EQ(0, r.exit_code) << r.out;
        fs::path listed = copy;
        if (std::string(c.image) == "g64") {
            listed = dir.path() / "copy-of-g64.d64";
            fs::remove(listed);
            ASSERT_TRUE(convert_g64_to_d64(copy, listed));
        }
        const fs::path out = dir.path() / (std::string("out-") + c.image);
        fs::remove_all(out);
        fs::create_directory(out);
        run_in(out, "cbmconvert -N -d '" + listed.string() + "'");
        EXPECT_EQ(saved, ktr::test::read_file_bytes(out / "new.prg")) << "NEW is not complete on the running " << c.image;
        EXPECT_EQ(kept, ktr::test::read_file_bytes(out / "kept.prg"));
    }
}

// Six bytes of drive code go in with M-W and run with M-E; M-R reads back what the code stored.
TEST_F(TrueDrive, DriveCodeSentWithMemoryWriteRunsAndIsReadBack)
{
    std::string d64 = disk("code.d64", {{"any", basic_program({{1, std::string(1, PRINT)}})}});
    const std::string program = ktr::test::drive_code_typed + "PRINT\"DO\"\"NE\"\\r";
    run_result r = run(c64("--attach8 '" + d64 + "' --type '" + program + "' --until 'DONE' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("VALUE 84")) << r.out;
}

// Autostart with virtual devices loads through the traps with the true drive off and switches it back on at the
// end of the file; the program then talks to the drive's own DOS.
TEST_F(TrueDrive, AutostartHandsTheDiskBackToTheTrueDrive)
{
    std::vector<uint8_t> boot = basic_program({
        {10, tokens("OPEN15,8,15")},
        {20, tokens("C$=CHR$(169)+CHR$(42)+CHR$(10)+CHR$(141)+CHR$(0)+CHR$(6)+CHR$(96)")},
        {30, tokens("PRINT#15,\"M-W\"CHR$(0)CHR$(5)CHR$(7)C$")},
        {40, tokens("PRINT#15,\"M-E\"CHR$(0)CHR$(5)")},
        {50, tokens("PRINT#15,\"M-R\"CHR$(0)CHR$(6)CHR$(1)")},
        {60, tokens("GET#15,A$:PRINT\"VALUE\"ASC(A$+CHR$(0)):CLOSE15:PRINT\"DO\"\"NE\"")},
    });
    std::string d64 = disk("boot.d64", {{"boot", boot}});
    run_result r = run(c64("--autostart '" + d64 + "' --until 'DONE' --screen", "-virtualdev"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("VALUE 84")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Turning true drive emulation on.")) << r.out;
}

// The snapshot taken while the drive is sending the file holds the drive in the middle of its work; loaded, the
// load completes and the program's checksum of what arrived matches an uninterrupted run.
TEST_F(TrueDrive, SnapshotTakenDuringALoadCompletesWithTheSameBytes)
{
    std::vector<uint8_t> data(254 * 8);
    data[0] = 0x00;
    data[1] = 0x40; // loads at $4000
    for (std::size_t i = 2; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    unsigned long expected = 0;
    for (std::size_t i = 2; i < data.size(); ++i) {
        expected += data[i];
    }
    std::string d64 = disk("snap.d64", {{"data", data}});
    // A program that loads the file and sums what arrived (a LOAD inside a program runs it again from the start
    // with its variables kept); the program is in memory, so it travels in the snapshot.
    const std::string typed = "10 IFA=0THENA=1:LOAD\"DATA\",8,1\\r20 S=0:FORI=16384TO" +
                              std::to_string(0x4000 + data.size() - 3) +
                              ":S=S+PEEK(I):NEXT:PRINT\"SUM\"S:PRINT\"DO\"\"NE\"\\rRUN\\r";
    const std::string sum_line = "SUM " + std::to_string(expected);
    // Taken at several moments while the drive is sending the file (from about frame 200 to 480).
    for (int frame : {260, 333, 407}) {
        const std::string snapshot = dir.file("during" + std::to_string(frame) + ".zsf");
        run_result whole = run(c64("--attach8 '" + d64 + "' --type '" + typed + "' --until 'DONE' --screen" +
                                   " --snapshot-at " + std::to_string(frame) + ":'" + snapshot + "'"));
        ASSERT_EQ(0, whole.exit_code) << whole.out;
        EXPECT_NE(std::string::npos, whole.out.find(sum_line)) << whole.out;
        ASSERT_TRUE(fs::exists(snapshot)) << whole.out;

        run_result resumed = run(c64("--autostart '" + snapshot + "' --until 'DONE' --screen"));
        EXPECT_EQ(0, resumed.exit_code) << frame << resumed.out;
        EXPECT_NE(std::string::npos, resumed.out.find(sum_line)) << frame << resumed.out;
        EXPECT_NE(std::string::npos, resumed.out.find("runs on the disk stored in the snapshot; it is write-protected"))
            << "the snapshot's disk is not the attached file's, so nothing may be written to it" << resumed.out;
    }
}

// Our own two-bit fast loader (tests/drive/asm/fastload.s) reads a file of 20 blocks of pseudo-random bytes with
// drive code of its own and counts both processors' cycles for every bit pair; its two running sums and the byte
// count on the screen match only if the drive processor, its VIA, the lines and the clocks keep step exactly. The
// drives that keep the 1541's serial port at $1800 and its clock run the same drive code.
TEST_F(TrueDrive, FastLoaderOfOurOwnReadsEveryByteInCycleTimedSlots)
{
    std::vector<uint8_t> data(254 * 19 + 77);
    uint32_t start = 0x1541;
    for (auto &b : data) {
        start = start * 1103515245u + 12345u;
        b = static_cast<uint8_t>(start >> 16);
    }
    uint8_t sum1 = 0, sum2 = 0;
    for (uint8_t b : data) {
        sum1 = static_cast<uint8_t>(sum1 + b);
        sum2 = static_cast<uint8_t>(sum2 + sum1);
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "FASTLOAD %02X%02X %04X", sum2, sum1, static_cast<unsigned>(data.size()));
    std::string d64 = disk("fast.d64", {{"random", data}});
    struct drive_case {
        const char *type;
        const char *rom;
    };
    for (const drive_case &d : {drive_case{"1541", "dos1541"}, drive_case{"1542", "d1541II"},
                                drive_case{"1570", "dos1570"}, drive_case{"1571", "dos1571"}}) {
        SCOPED_TRACE(d.type);
        if (!fs::exists(fs::path(roms) / "DRIVES" / d.rom)) {
            std::printf("the %s ROM is not in the shared folder: drive type %s not tried\n", d.rom, d.type);
            continue;
        }
        run_result r = run(c64("--attach8 '" + d64 + "' --prg '" + ktr::test::asm_fixture("fastload").string() +
                                   "' --type 'RUN\\r' --until '" + expected + "' --screen",
                               std::string("-drive8type ") + d.type));
        EXPECT_EQ(0, r.exit_code) << expected << "\n" << r.out;
    }
}

// Our own drive code (tests/drive/asm/byteready.s) reads sector headers of track 18 byte for byte, waiting for each
// byte with BVC and clearing V between two waits with one of the instructions that write V. Every one of them
// takes the pending byte-ready with it, as the processor's overflow input does: each header decodes to the
// header of a sector of track 18 of this disk.
TEST_F(TrueDrive, EveryInstructionThatWritesVTakesThePendingByteReady)
{
    std::string d64 = disk("ready.d64", {{"any", basic_program({{1, std::string(1, PRINT)}})}});
    run_result r = run(c64("--attach8 '" + d64 + "' --prg '" + ktr::test::asm_fixture("byteready").string() +
                           "' --type 'RUN\\r' --until 'BYTEREADY DONE' --screen"));
    ASSERT_EQ(0, r.exit_code) << r.out;
    const char *methods[] = {"CLV", "ADC", "SBC", "BIT", "PLP", "RTI", "ARR", "RRA", "ISC"};
    int id1 = -1, id2 = -1;
    for (int m = 0; m < 9; ++m) {
        SCOPED_TRACE(methods[m]);
        const std::string label = "M" + std::to_string(m) + " ";
        std::size_t at = r.out.find(label);
        ASSERT_NE(std::string::npos, at) << r.out;
        uint8_t gcr[10] = {};
        for (int i = 0; i < 10; ++i) {
            gcr[i] = static_cast<uint8_t>(std::stoul(r.out.substr(at + label.size() + 2 * i, 2), nullptr, 16));
        }
        uint8_t header[8] = {};
        ktr::gcr_decode_group(gcr, header);
        ktr::gcr_decode_group(gcr + 5, header + 4);
        EXPECT_EQ(0x08, header[0]) << r.out.substr(at, 23);
        EXPECT_EQ(18, header[3]) << r.out.substr(at, 23);
        EXPECT_LT(header[2], 19) << r.out.substr(at, 23);
        EXPECT_EQ(header[1], header[2] ^ header[3] ^ header[4] ^ header[5]) << r.out.substr(at, 23);
        EXPECT_EQ(0x0F, header[6]) << r.out.substr(at, 23);
        EXPECT_EQ(0x0F, header[7]) << r.out.substr(at, 23);
        if (id1 < 0) {
            id2 = header[4];
            id1 = header[5];
        }
        EXPECT_EQ(id2, header[4]);
        EXPECT_EQ(id1, header[5]);
    }
}

// Our own exchange over the parallel cable (tests/drive/asm/parallel.s): eight bytes go from the user port to the
// drive's VIA1 port A and come back plus one, each way with its handshake. Without the cable nothing answers.
TEST_F(TrueDrive, ParallelCableCarriesBytesBothWaysWithHandshake)
{
    std::string d64 = disk("par.d64", {{"any", basic_program({{1, std::string(1, PRINT)}})}});
    const std::string program = "--attach8 '" + d64 + "' --prg '" + ktr::test::asm_fixture("parallel").string() +
                                "' --type 'RUN\\r' --screen";
    run_result r = run(c64(program + " --until 'PARALLEL 01 12 23 80 81 A6 FF 00'", "-parallel8 1"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    r = run("c64 --roms '" + roms + "' --warp --frames 400 " + program + " -- -truedrive");
    EXPECT_EQ(std::string::npos, r.out.find("PARALLEL")) << "no cable: the computer waits for a handshake" << r.out;
}

// The monitor's drive space 8: the drive's memory (ROM, its RAM written and read back), disassembly, its I/O
// areas read without side effects, a breakpoint in the DOS's idle loop that stops the drive processor, and a
// step of it.
TEST_F(TrueDrive, MonitorReadsWritesBreaksAndStepsInTheDrive)
{
    std::string d64 = disk("mon.d64", {{"any", basic_program({{1, std::string(1, PRINT)}})}});
    run_result r = run("c64 --roms '" + roms + "' --warp --frames 300 --attach8 '" + d64 +
                       "' --monitor-frame 100 --monitor 'dev 8:;io;m 8:eaa0 eaa3;d 8:eaa0 eaa3;> 8:0300 12 34;"
                       "m 8:0300 0301;dev c:;break 8:ebff;x;dev 8:;step;del;x' -- -truedrive");
    EXPECT_EQ(0, r.exit_code) << r.out;
    for (const char *line : {"VIA1:\n>8:1800", "VIA2:\n>8:1c00", ">8:eaa0  78 d8 a2 ff", ".8:eaa0   78         SEI",
                             ">8:0300  12 34", "#1 (Break) .8:ebff   58         CLI", ".8:ec00   A5 7C      LDA $7C"}) {
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
    }
}

// Watchpoints in drive space 8: the DOS's job loop reads the job queue at $00-$05 and the drive processor stops
// there; a watch on the computer's side does not fire for the drive's accesses.
TEST_F(TrueDrive, MonitorWatchpointsStopTheDriveProcessor)
{
    std::string d64 = disk("watch.d64", {{"any", basic_program({{1, std::string(1, PRINT)}})}});
    run_result r = run("c64 --roms '" + roms + "' --warp --frames 300 --attach8 '" + d64 +
                       "' --monitor-frame 100 --monitor 'watch load 8:0000 8:0005;x;del;watch store 8:0300;x' "
                       "-- -truedrive");
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("#1 (Watch-load) .8:")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("(Watch-store)")) << "nothing stores to $0300 in the drive\n" << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("(Watch-load) .C:")) << r.out;
}

// While the machine runs (the monitor steps in at frame 30, with the drive's DOS up), the true drive emulation is
// switched off and on, the disk is swapped, or the machine or the drive is reset. Afterwards drive code still runs
// in the drive (only the drive's own processor answers 84) and a directory load lists the disk in the drive.
TEST_F(TrueDrive, SwitchingSwappingAndResettingWhileRunningLeaveTheDriveWorking)
{
    std::string first = disk("first.d64", {{"first", basic_program({{1, std::string(1, PRINT)}})}});
    std::string second = disk("second.d64", {{"second", basic_program({{1, std::string(1, PRINT)}})}});
    const std::string typed = ktr::test::drive_code_typed + "LOAD\"$\",8\\rLIST\\r";
    struct {
        const char *what;
        std::string commands;
        const char *listed;
    } cases[] = {
        {"emulation off and on", "resset \"DriveTrueEmulation\" \"0\";resset \"DriveTrueEmulation\" \"1\"",
         "\"FIRST\""},
        {"disk detached and another attached", "detach 8;attach \"" + second + "\" 8", "\"SECOND\""},
        {"soft reset", "reset 0", "\"FIRST\""},
        {"hard reset", "reset 1", "\"FIRST\""},
        {"drive reset", "reset 8", "\"FIRST\""},
    };
    for (const auto &c : cases) {
        run_result r = run(c64("--attach8 '" + first + "' --monitor-frame 30 --monitor '" + c.commands +
                               "' --type '" + typed + "' --until 'BLOCKS FREE' --screen"));
        EXPECT_EQ(0, r.exit_code) << c.what << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find("VALUE 84")) << c.what << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.listed)) << c.what << "\n" << r.out;
    }
}

TEST_F(TrueDrive, MissingOrWrongSizedRomLeavesTheDiskToTheVirtualDrive)
{
    std::string d64 = disk("rom.d64", {{"file", basic_program({{10, std::string(1, PRINT) + " \"X\""}})}});
    write_file(dir.path() / "short.rom", std::vector<uint8_t>(1000, 0xEA));
    struct {
        std::string option;
        const char *message;
    } cases[] = {
        {"-dos1541 nosuchrom -dos1541II nosuchrom", "ROM image `nosuchrom' not found in "},
        {"-dos1541 '" + dir.file("short.rom") + "' -dos1541II '" + dir.file("short.rom") + "'",
         "has 1000 bytes; 16384 to 32768 are expected."},
    };
    for (const auto &c : cases) {
        run_result r = run(c64("--attach8 '" + d64 + "' --type 'LOAD\"$\",8\\rLIST\\r' --until 'BLOCKS FREE'", c.option));
        EXPECT_EQ(0, r.exit_code) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("served by the virtual drive")) << r.out;
    }
}

// ---- The real program ------------------------------------------------------------------------

// ktr -console autostarts a program from the disk that SAVEs a copy of itself and then reads its own file, so the
// head leaves the directory track; the copy is on the image when cbmconvert looks.
TEST_F(TrueDrive, ConsoleProgramSavesThroughTheTrueDrive)
{
    fs::path bin = ktr::test::bin_program("ktr");
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "the ktr program is not built";
    }
    std::vector<uint8_t> boot = basic_program({{10, std::string(1, SAVE) + "\"COPY\",8"},
                                               {20, std::string(1, OPEN) + "2,8,2,\"BOOT\":" + GET + "#2,A$:" + CLOSE +
                                                        "2"}});
    std::string d64 = disk("boot.d64", {{"boot", boot}});
    EXPECT_TRUE(ktr::test::console_program_saves_copy(bin, roms, dir.path(), d64, boot))
        << "the copy saved through the true drive never reached the image";
}

// ktr -console with SAVE typed at the prompt: the program is in the image file while ktr still runs with the disk
// attached, the drive left on the directory track.
TEST_F(TrueDrive, ConsoleProgramsSaveReachesTheImageWhileItRuns)
{
    fs::path bin = ktr::test::bin_program("ktr");
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "the ktr program is not built";
    }
    const auto kept = basic_program({{1, std::string(1, PRINT) + " \"KEPT\""}});
    const std::string d64 = disk("typed.d64", {{"kept", kept}});
    const auto saved = basic_program({{10, std::string(1, PRINT) + " 42"}});
    ktr::test::keep_user_files_in(dir.path());
    ktr::test::program_run p = ktr::test::program_start(
        bin,
        {"-console", "-warp", "-truedrive", "-sounddev", "dummy", "-directory", roms + "/C64;" + roms + "/DRIVES",
         "-8", d64, "-keybuf", "10 PRINT 42\\0dSAVE\"NEW\",8\\0d"},
        dir.path() / "console.log");
    ASSERT_GT(p.pid, 0);
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    bool found = false;
    bool running = false;
    for (int i = 0; i < 600 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::copy_file(d64, dir.path() / "seen.d64", fs::copy_options::overwrite_existing);
        fs::remove(out / "new.prg");
        run_in(out, "cbmconvert -N -d ../seen.d64");
        found = ktr::test::read_file_bytes(out / "new.prg") == saved;
        int status = 0;
        running = waitpid(p.pid, &status, WNOHANG) == 0;
        if (!running) {
            p.pid = -1;
            break;
        }
    }
    ktr::test::program_end(p);
    EXPECT_TRUE(found) << "NEW never reached the image while ktr ran\n" << p.text;
    EXPECT_TRUE(running) << "ktr ended before the program was saved\n" << p.text;
}

} // namespace
