// Snapshots whose modules hold values out of range: each is refused with a message naming the module and the
// field, and a refused drive module leaves the running machine as it was (it is checked before anything is
// loaded). Also through the real program, which once died of such a file.
#include "c64/c64snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64mem.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "drive/drive.h"
#include "media/attach.h"
#include "media/diskimage.h"
#include "media/tape.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using bytes = std::vector<unsigned char>;
using test::c64_machine_run;

long module_body(const bytes &file, const char *name)
{
    const size_t length = std::strlen(name) + 1;
    for (size_t i = 37; i + 22 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, name, length) == 0) {
            return static_cast<long>(i) + 22;
        }
    }
    return -1;
}

void write_file(const std::string &path, const bytes &b)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);
}

void put_le(bytes &b, long at, unsigned value, int width)
{
    for (int i = 0; i < width; i++) {
        b[static_cast<size_t>(at + i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Offsets of unit 8's fields in the "DRIVE" module's body (after the video standard).
constexpr long HALF_TRACK = 4 + 14;
constexpr long HEAD_POSITION = 4 + 24;
constexpr long IDLE_METHOD = 4 + 30;
constexpr long CLOCK_RATE = 4 + 13;
constexpr long TYPE = 4 + 42;
// After both units' fields and their re-attach clocks: each unit's byte-ready overflow and mechanics bits.
constexpr long OVERFLOW_8 = 4 + 2 * 46 + 8;
constexpr long MECHANICS_9 = OVERFLOW_8 + 3;

struct bad_field {
    const char *name;
    long offset;
    unsigned value;
    int width;
    const char *message;
};

const bad_field bad_fields[] = {
    {"HalfTrack0", HALF_TRACK, 0, 2, "Snapshot module DRIVE: half track of unit 8 is 0, outside 2-84."},
    {"HalfTrackFFFF", HALF_TRACK, 0xFFFF, 2, "Snapshot module DRIVE: half track of unit 8 is 65535, outside 2-84."},
    {"HalfTrackPastThe1541", HALF_TRACK, 85, 2, "half track of unit 8 is 85"},
    {"HeadPastTheLongestTrack", HEAD_POSITION, 7928, 4, "head position of unit 8 is 7928, outside 0-7927."},
    {"HeadFFFFFFFF", HEAD_POSITION, 0xFFFFFFFF, 4, "head position of unit 8 is 4294967295"},
    {"IdleMethod", IDLE_METHOD, 7, 1, "idle method of unit 8 is 7, outside 0-2."},
    {"ClockRate", CLOCK_RATE, 3, 1, "clock rate of unit 8 is 3, outside 0-2."},
    {"TypeNotEmulated", TYPE, 9999, 4, "The snapshot holds a drive of type 9999, which is not emulated."},
    {"ByteReadyOverflow", OVERFLOW_8, 2, 1, "byte-ready overflow of unit 8 is 2, outside 0-1."},
    {"MechanicsBitsOfUnit9", MECHANICS_9, 8, 1, "mechanics bits of unit 9 is 8, outside 0-7."},
};

class SnapshotRanges : public ::testing::TestWithParam<bad_field> {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
        }
        int type = 0;
        resource_fetch_int("Drive8Type", &type);
        if (resource_assign_int("DriveTrueEmulation", 1) < 0 || type != DRIVE_TYPE_1541 ||
            !drive_contexts[0]->record.enabled) {
            GTEST_SKIP() << "no true 1541 on unit 8 (the drive ROMs are not in the shared folder)";
        }
        c64_machine_run::frames(5);
    }
    test::TempDir tmp;
};

TEST_P(SnapshotRanges, AFieldOutOfRangeIsRefusedAndTheMachineStays)
{
    const bad_field &c = GetParam();
    const std::string good_path = tmp.file("good.zsf");
    ASSERT_EQ(c64_snapshot_save_file(good_path.c_str(), 0, 0, 0), 0);
    bytes file = test::read_file_bytes(good_path);
    const long body = module_body(file, "DRIVE");
    ASSERT_GT(body, 0);
    put_le(file, body + c.offset, c.value, c.width);
    const std::string bad_path = tmp.file("bad.zsf");
    write_file(bad_path, file);

    c64_machine_run::frames(3);
    const CLOCK clock = maincpu_clock;
    const std::vector<std::uint8_t> ram(c64mem_ram, c64mem_ram + C64_RAM_SIZE);
    const int half_track = drive_contexts[0]->record.current_half_track;
    test::start_log_capture();
    EXPECT_EQ(c64_snapshot_load_file(bad_path.c_str(), 0), -1);
    test::stop_log_capture();
    EXPECT_TRUE(test::logged(c.message)) << c.message;
    EXPECT_EQ(maincpu_clock, clock);
    EXPECT_TRUE(std::memcmp(ram.data(), c64mem_ram, C64_RAM_SIZE) == 0);
    EXPECT_EQ(drive_contexts[0]->record.current_half_track, half_track);
    c64_machine_run::frames(3);

    ASSERT_EQ(c64_snapshot_load_file(good_path.c_str(), 0), 0);
    c64_machine_run::frames(3);
}

INSTANTIATE_TEST_SUITE_P(Drive, SnapshotRanges, ::testing::ValuesIn(bad_fields),
                         [](const ::testing::TestParamInfo<bad_field> &p) { return std::string(p.param.name); });

// A snapshot whose disk module holds a track longer than any track, or a speed zone that is none of the four, is
// refused with the module's name.
TEST_F(SnapshotRanges, ADiskModuleWithATrackTooLongOrAZoneOutOfRangeIsRefused)
{
    constexpr long TRACK_BYTES = 70 * 7928;
    const struct {
        long offset;
        unsigned value;
        int width;
        const char *message;
    } cases[] = {
        {2 * TRACK_BYTES + 4 * 17, 20000, 4, "Snapshot module GCRIMAGE0: size of track 18 is 20000, outside 0-7928."},
        {TRACK_BYTES + 7928 * 17 + 5, 4, 1, "Snapshot module GCRIMAGE0: speed zone is 4, outside 0-3."},
    };
    const std::string disk = tmp.file("disk.d64");
    ASSERT_EQ(0, diskimage_create(disk.c_str(), DISK_IMAGE_TYPE_D64));
    ASSERT_EQ(0, attach_disk_image_now(8, disk.c_str()));
    c64_machine_run::frames(3);
    const std::string good_path = tmp.file("disk.zsf");
    ASSERT_EQ(c64_snapshot_save_file(good_path.c_str(), 0, 1, 0), 0);
    attach_detach_disk_image_now(8);
    const bytes good = test::read_file_bytes(good_path);
    const long body = module_body(good, "GCRIMAGE0");
    ASSERT_GT(body, 0);
    for (const auto &c : cases) {
        bytes file = good;
        put_le(file, body + c.offset, c.value, c.width);
        const std::string bad_path = tmp.file("bad.zsf");
        write_file(bad_path, file);
        test::start_log_capture();
        EXPECT_EQ(c64_snapshot_load_file(bad_path.c_str(), 0), -1) << c.message;
        test::stop_log_capture();
        EXPECT_TRUE(test::logged(c.message)) << c.message;
        c64_machine_run::frames(3);
    }
    ASSERT_EQ(c64_snapshot_load_file(good_path.c_str(), 0), 0);
    c64_machine_run::frames(3);
    attach_detach_disk_image_now(8);
}

// The tape, the datasette and the ACIA modules: a field out of range refuses the snapshot naming the field.
TEST_F(SnapshotRanges, TapeDatasetteAndAciaFieldsAreChecked)
{
    // A short TAP image: a pilot tone.
    std::vector<std::uint8_t> tap = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0};
    const unsigned pulses = 2000;
    for (unsigned i = 0; i < 4; i++) {
        tap.push_back(static_cast<std::uint8_t>(pulses >> (8 * i)));
    }
    tap.insert(tap.end(), pulses, 0x30);
    const std::string tap_path = tmp.file("t.tap");
    write_file(tap_path, tap);
    ASSERT_EQ(0, tape_attach_now(1, tap_path.c_str()));
    ASSERT_EQ(0, resource_assign_int("Acia1Enable", 1));
    const std::string good_path = tmp.file("devices.zsf");
    ASSERT_EQ(c64_snapshot_save_file(good_path.c_str(), 0, 1, 0), 0);
    const bytes good = test::read_file_bytes(good_path);
    struct {
        const char *module;
        long offset;
        unsigned value;
        const char *message;
    } cases[] = {
        {"TAPE", 6, 9, "Snapshot module TAPE: version is 9, outside 0-2."},
        {"DATASETTE", 0, 5, "Snapshot module DATASETTE: motor is 5, outside 0-1."},
        {"Acia1", 5, 7, "Snapshot module Acia1: transmit state is 7, outside 0-2."},
    };
    for (const auto &c : cases) {
        bytes file = good;
        const long body = module_body(file, c.module);
        ASSERT_GT(body, 0) << c.module;
        file[static_cast<size_t>(body + c.offset)] = static_cast<unsigned char>(c.value);
        const std::string bad_path = tmp.file("bad.zsf");
        write_file(bad_path, file);
        test::start_log_capture();
        EXPECT_EQ(c64_snapshot_load_file(bad_path.c_str(), 0), -1) << c.module;
        test::stop_log_capture();
        EXPECT_TRUE(test::logged(c.message)) << c.message;
        c64_machine_run::frames(3);
        ASSERT_EQ(0, tape_attach_now(1, tap_path.c_str()));
        resource_assign_int("Acia1Enable", 1);
    }
    ASSERT_EQ(c64_snapshot_load_file(good_path.c_str(), 0), 0);
    c64_machine_run::frames(3);
    tape_detach_now(1);
    resource_assign_int("Acia1Enable", 0);
}

// The program given a good snapshot with one field spoilt (module, offset in its body, value, width) to start
// with: it must name the field and run on (BASIC prints to the printer); the log is returned.
std::string run_program_on_spoilt_snapshot(const test::TempDir &tmp, const char *module, long offset,
                                           std::uint32_t value, int width, const char *logged_text)
{
    const std::string good_path = tmp.file("good.zsf");
    EXPECT_EQ(c64_snapshot_save_file(good_path.c_str(), 0, 0, 0), 0);
    bytes file = test::read_file_bytes(good_path);
    const long body = module_body(file, module);
    EXPECT_GT(body, 0) << module;
    if (body <= 0) {
        return {};
    }
    put_le(file, body + offset, value, width);
    const std::string bad_path = tmp.file("bad.zsf");
    write_file(bad_path, file);

    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    EXPECT_TRUE(kernal);
    if (!kernal) {
        return {};
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const auto out = tmp.path() / "printed.txt";
    test::program_run run = test::program_start(
        test::bin_program("ktr"),
        {"-console", "-warp", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-device4", "1",
         "-prtxtdev1", out.string(), "-autostart", bad_path, "-keybuf", "OPEN4,4:PRINT#4,\"UP\":CLOSE4\\0d"},
        tmp.path() / "log.txt");
    bool printed = false;
    for (int i = 0; i < 600 && !printed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printed = test::read_file_bytes(out.string()) == bytes{'U', 'P', '\r', '\n'};
    }
    const bool running = program_wait_for(run, logged_text, std::chrono::seconds(5));
    test::program_end(run);
    EXPECT_TRUE(printed) << run.text;
    EXPECT_TRUE(running) << "the program ended: " << run.text;
    return run.text;
}

// The program given such a file to start with says why and runs on.
TEST_F(SnapshotRanges, TheProgramRefusesItAndRunsOn)
{
    const std::string text = run_program_on_spoilt_snapshot(tmp, "DRIVE", HALF_TRACK, 0xFFFF, 2, "Snapshot module DRIVE");
    EXPECT_NE(std::string::npos, text.find("Snapshot module DRIVE: half track of unit 8 is 65535, outside 2-84."))
        << text;
}

// A processor module refused in the program (its stolen cycles would come back negative) is named in the log,
// and the machine starts afresh and runs on.
TEST_F(SnapshotRanges, TheProgramRefusesAProcessorModuleAndRunsOn)
{
    // The last stolen cycles, after the clock, registers and IRQ/NMI clocks.
    const std::string text = run_program_on_spoilt_snapshot(tmp, "MAINCPU", 23, 0xFFFFFFFF, 4, "stolen cycles");
    EXPECT_NE(std::string::npos,
              text.find("Snapshot: the processor's stolen cycles are 4294967295, outside 0-2147483647."))
        << text;
}

} // namespace
} // namespace ktr
