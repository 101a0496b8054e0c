// The 1571 with a D71 and the 1581 with a D81 running their own DOS ROMs through the headless runner: the
// directory and a program load, and a snapshot with a 1571 on unit 8 and a 1581 on unit 9 that resumes exactly.
#include "tests/drive/truedrive_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ktr::test::basic_program;
using ktr::test::run_result;

constexpr char PRINT = '\x99', SAVE = '\x94', OPEN = '\x9F', CLOSE = '\xA0', GET = '\xA1';

struct family_case {
    const char *type;
    const char *rom;
    const char *image;    // file name, cbmconvert's option for it
    const char *cbmconvert;
    const char *attached; // the log line of the drive side that took the image
    std::vector<const char *> io; // the monitor's I/O areas in their order
};

const family_case families[] = {
    {"1571", "dos1571", "disk.d71", "-D7", "DriveImage:  Unit 8: D71 disk image attached",
     {"VIA1:\n>8:1800", "VIA2:\n>8:1c00", "WD1770:\n>8:2000", "CIA:\n>8:4000"}},
    {"1581", "dos1581", "disk.d81", "-D8", "WD1770:  Unit 8: D81 disk image attached",
     {"CIA:\n>8:4000", "WD1770:\n>8:6000"}},
};

// The shared ROM folder when the C64 ROMs, cbmconvert and every named DOS ROM are at hand; else empty, with the
// reason to skip in *why.
std::string roms_with(std::initializer_list<const char *> dos_roms, std::string *why)
{
    std::string roms = ktr::test::true_drive_roms(why);
    for (const char *dos : dos_roms) {
        if (!roms.empty() && !ktr::test::shared_file(std::string("roms/cbm/DRIVES/") + dos)) {
            *why = std::string("the DOS ROM roms/cbm/DRIVES/") + dos + " is not in the shared folder";
            roms.clear();
        }
    }
    return roms;
}

class TrueDriveFamily : public ::testing::TestWithParam<family_case> {
protected:
    void SetUp() override
    {
        std::string why;
        roms = roms_with({GetParam().rom}, &why);
        if (roms.empty()) {
            GTEST_SKIP() << why;
        }
    }
    std::string disk(const family_case &f, const std::string &text)
    {
        std::vector<uint8_t> prg = basic_program({{10, std::string(1, PRINT) + " \"" + text + "\""}});
        std::ofstream(dir.path() / "hello", std::ios::binary)
            .write(reinterpret_cast<const char *>(prg.data()), static_cast<std::streamsize>(prg.size()));
        std::string cmd = "cd '" + dir.path().string() + "' && cbmconvert -n " + f.cbmconvert + " " + f.image +
                          " hello >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(cmd.c_str()));
        return dir.file(f.image);
    }
    std::string c64(const std::string &args, const std::string &options)
    {
        return "c64 --roms '" + roms + "' --warp --frames 6000 " + args + " -- -truedrive " + options;
    }

    std::string roms;
    ktr::test::TempDir dir;
};

TEST_P(TrueDriveFamily, DirectoryAndProgramLoadThroughTheDrivesOwnDos)
{
    const family_case &f = GetParam();
    const std::string image = disk(f, std::string("LOADED BY ") + f.type);
    const std::string type = std::string("-drive8type ") + f.type;
    run_result r = ktr::test::run_ktr_run(
        c64("--attach8 '" + image + "' --type 'LOAD\"$\",8\\rLIST\\r' --until 'BLOCKS FREE' --screen", type));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1    \"HELLO\"            PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(f.attached)) << r.out;

    r = ktr::test::run_ktr_run(c64("--attach8 '" + image + "' --type 'LOAD\"HELLO\",8\\rRUN\\r' --until 'LOADED BY " +
                                       f.type + "' --screen",
                                   type));
    EXPECT_EQ(0, r.exit_code) << r.out;
}

// The real program autostarts a program that saves itself as COPY through the drive's own DOS; cbmconvert finds
// the copy on the image.
TEST_P(TrueDriveFamily, ConsoleProgramSavesThroughTheDrive)
{
    const family_case &f = GetParam();
    const fs::path bin = ktr::test::bin_program("ktr");
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "the ktr program is not built";
    }
    // Autostart hands the disk back to the true drive as a disk just put in; the DOS is given the time a disk takes
    // to be ready (line 5) before it saves.
    const std::vector<uint8_t> boot = basic_program({{5, "\x81I\xB2" "1\xA4" "3000:\x82"},
                                                     {10, std::string(1, SAVE) + "\"COPY\",8"},
                                                     {20, std::string(1, OPEN) + "2,8,2,\"HELLO\":" + GET + "#2,A$:" +
                                                              CLOSE + "2"}});
    std::ofstream(dir.path() / "hello", std::ios::binary)
        .write(reinterpret_cast<const char *>(boot.data()), static_cast<std::streamsize>(boot.size()));
    const std::string cmd = "cd '" + dir.path().string() + "' && cbmconvert -n " + f.cbmconvert + " " + f.image +
                            " hello >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    EXPECT_TRUE(ktr::test::console_program_saves_copy(bin, roms, dir.path(), dir.file(f.image), boot,
                                                      {"-drive8type", f.type}))
        << "the copy saved through the " << f.type << " never reached the image";
}

// The monitor's drive space lists the drive's chips in their order.
TEST_P(TrueDriveFamily, MonitorListsTheDrivesIoAreas)
{
    const family_case &f = GetParam();
    run_result r = ktr::test::run_ktr_run("c64 --roms '" + roms + "' --warp --frames 200 --monitor-frame 100 " +
                                          "--monitor 'dev 8:;io;x' -- -truedrive -drive8type " + f.type);
    EXPECT_EQ(0, r.exit_code) << r.out;
    std::size_t at = 0;
    for (const char *area : f.io) {
        at = r.out.find(area, at);
        ASSERT_NE(std::string::npos, at) << area << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, TrueDriveFamily, ::testing::ValuesIn(families),
                         [](const ::testing::TestParamInfo<family_case> &i) {
                             return std::string("Type") + i.param.type;
                         });

// A 1571 on unit 8 and a 1581 on unit 9: a program loads a file from the 1581, then one from the 1571, and sums
// both. The snapshot is taken while the 1571 sends its file (frames 140-850; the 1581's controller has been idle
// since frame 135); resumed, the load ends with the same sums.
TEST(TrueDriveFamilySnapshot, A1571OnUnit8AndA1581OnUnit9ResumeExactly)
{
    std::string why;
    const std::string roms = roms_with({"dos1571", "dos1581"}, &why);
    if (roms.empty()) {
        GTEST_SKIP() << why;
    }
    ktr::test::TempDir dir;
    auto make = [&](const char *image, const char *option, std::uint8_t page, int salt) {
        std::vector<uint8_t> data(254 * 12);
        data[0] = 0x00;
        data[1] = page;
        unsigned long sum = 0;
        for (std::size_t i = 2; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * salt + (i >> 8));
            sum += data[i];
        }
        std::ofstream(dir.path() / "data", std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        std::string cmd = "cd '" + dir.path().string() + "' && rm -f " + image + " && cbmconvert -n " + option + " " +
                          image + " data >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(cmd.c_str()));
        return sum;
    };
    const unsigned long sum8 = make("a.d71", "-D7", 0x40, 7);
    const unsigned long sum9 = make("b.d81", "-D8", 0x60, 13);
    const std::string last8 = std::to_string(0x4000 + 254 * 12 - 3);
    const std::string last9 = std::to_string(0x6000 + 254 * 12 - 3);
    const std::string typed = "10 IFA=0THENA=1:LOAD\"DATA\",9,1\\r20 IFA=1THENA=2:LOAD\"DATA\",8,1\\r"
                              "30 S=0:FORI=16384TO" + last8 + ":S=S+PEEK(I):NEXT\\r40 T=0:FORI=24576TO" + last9 +
                              ":T=T+PEEK(I):NEXT\\r50 PRINT\"SUMS\"S;T:PRINT\"DO\"\"NE\"\\rRUN\\r";
    const std::string sums = "SUMS " + std::to_string(sum8) + "  " + std::to_string(sum9);
    const std::string drives = " -- -truedrive -drive8type 1571 -drive9type 1581 -9 '" + dir.file("b.d81") + "'";
    const std::string snapshot = dir.file("both.zsf");
    run_result whole = ktr::test::run_ktr_run("c64 --roms '" + roms + "' --warp --frames 6000 --attach8 '" +
                                              dir.file("a.d71") + "' --type '" + typed +
                                              "' --until 'DONE' --screen --snapshot-at 600:'" + snapshot + "'" +
                                              drives);
    ASSERT_EQ(0, whole.exit_code) << whole.out;
    EXPECT_NE(std::string::npos, whole.out.find(sums)) << whole.out;
    ASSERT_TRUE(fs::exists(snapshot)) << whole.out;

    run_result resumed = ktr::test::run_ktr_run("c64 --roms '" + roms + "' --warp --frames 6000 --autostart '" +
                                                snapshot + "' --until 'DONE' --screen" + drives);
    EXPECT_EQ(0, resumed.exit_code) << resumed.out;
    EXPECT_NE(std::string::npos, resumed.out.find(sums)) << resumed.out;
}

// A snapshot naming a 1571CR (type 1573, which has no ROM setting) restores it only from the ROM the snapshot
// carries; without one the unit is switched off with a warning. The snapshot is a 1571's with its type changed.
TEST(TrueDriveFamilySnapshot, A1571CRWithoutItsRomInTheSnapshotIsSwitchedOff)
{
    std::string why;
    const std::string roms = roms_with({"dos1571"}, &why);
    if (roms.empty()) {
        GTEST_SKIP() << why;
    }
    ktr::test::TempDir dir;
    const std::string snapshot = dir.file("cr.zsf");
    run_result made = ktr::test::run_ktr_run("c64 --roms '" + roms + "' --warp --frames 120 --snapshot-at 100:'" +
                                             snapshot + "' -- -truedrive -drive8type 1571");
    ASSERT_EQ(0, made.exit_code) << made.out;
    std::vector<unsigned char> bytes = ktr::test::read_file_bytes(snapshot);
    // The "DRIVE" module: 22 header bytes, the video standard, then unit 8's fields, its type at offset 68.
    const std::string name("DRIVE\0", 6);
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(bytes.end(), at);
    const std::size_t type_at = static_cast<std::size_t>(at - bytes.begin()) + 68;
    ASSERT_LT(type_at + 1, bytes.size());
    ASSERT_EQ(0x23, bytes[type_at]);
    ASSERT_EQ(0x06, bytes[type_at + 1]);
    bytes[type_at] = 0x25; // 1573
    std::ofstream(snapshot, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    run_result resumed = ktr::test::run_ktr_run("c64 --roms '" + roms + "' --warp --frames 300 --autostart '" +
                                                snapshot + "' -- -truedrive -drive8type 1571");
    EXPECT_EQ(0, resumed.exit_code) << resumed.out;
    EXPECT_NE(std::string::npos,
              resumed.out.find("The snapshot's 1571CR on unit 8 carries no 32 KB DOS ROM: the unit is switched off."))
        << resumed.out;
}

} // namespace
