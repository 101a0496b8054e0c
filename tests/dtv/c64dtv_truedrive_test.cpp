// ktrdtv with the true 1541: the DTV's CIA2 serial lines reach the drive's own processor, which runs code sent to
// it with M-W and M-E (only a drive processor answers 84) and lists a disk made by cbmconvert through its DOS; the
// real program saves through it.
#include "tests/drive/truedrive_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(C64DtvTrueDrive, DirectoryListsThroughTheDrivesOwnDos)
{
    std::string why;
    std::string roms = ktr::test::true_drive_roms(&why);
    if (roms.empty()) {
        GTEST_SKIP() << why;
    }
    ktr::test::TempDir dir;
    // "10 PRINT" as a one-line BASIC program.
    const std::vector<char> prg = {0x01, 0x08, 0x07, 0x08, 0x0A, 0x00, '\x99', 0x00, 0x00, 0x00};
    std::ofstream(dir.path() / "dtvfile", std::ios::binary).write(prg.data(), static_cast<std::streamsize>(prg.size()));
    ASSERT_EQ(0, std::system(("cd '" + dir.path().string() + "' && cbmconvert -n -D4 dtv.d64 dtvfile >/dev/null 2>&1")
                                 .c_str()));
    const std::string typed = ktr::test::drive_code_typed + "LOAD\"$\",8\\rLIST\\r";
    ktr::test::run_result r =
        ktr::test::run_ktr_run("dtv --roms '" + roms + "' --warp --frames 6000 --attach8 '" + dir.file("dtv.d64") +
                               "' --type '" + typed + "' --until 'BLOCKS FREE' --screen -- -truedrive");
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("VALUE 84")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1    \"DTVFILE\"          PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("663 BLOCKS FREE.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Unit 8: D64 disk image attached")) << "the drive took the disk\n" << r.out;
}

// ktrdtv -console autostarts a program that saves a copy of itself through the true drive; cbmconvert finds it.
TEST(C64DtvTrueDrive, ConsoleProgramSavesThroughTheTrueDrive)
{
    std::string why;
    std::string roms = ktr::test::true_drive_roms(&why);
    if (roms.empty()) {
        GTEST_SKIP() << why;
    }
    std::filesystem::path bin = ktr::test::bin_program("ktrdtv");
    if (!std::filesystem::exists(bin)) {
        GTEST_SKIP() << "ktrdtv is not part of this build (KTR_DTV)";
    }
    ktr::test::TempDir dir;
    // It then reads its own file, so that the head leaves the directory track and the track goes to the image.
    const std::vector<std::uint8_t> boot =
        ktr::test::basic_program({{10, "\x94\"COPY\",8"}, {20, "\x9F" "2,8,2,\"BOOT\":\xA1#2,A$:\xA0" "2"}});
    std::ofstream(dir.path() / "boot", std::ios::binary)
        .write(reinterpret_cast<const char *>(boot.data()), static_cast<std::streamsize>(boot.size()));
    ASSERT_EQ(0, std::system(("cd '" + dir.path().string() + "' && cbmconvert -n -D4 boot.d64 boot >/dev/null 2>&1").c_str()));
    EXPECT_TRUE(ktr::test::console_program_saves_copy(bin, roms, dir.path(), dir.file("boot.d64"), boot))
        << "the copy saved through the true drive never reached the image";
}

} // namespace
