// ktrdtv with the true 1541: the DTV's CIA2 serial lines reach the drive's own processor, which runs code sent to
// it with M-W and M-E (only a drive processor answers 84) and lists a disk made by cbmconvert through its DOS.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct run_result {
    int exit_code;
    std::string out;
};

run_result ktr_run_dtv(const std::string &args)
{
    std::string cmd = ktr::test::bin_program("ktr_run").string() + " dtv " + args + " 2>&1";
    run_result r{-1, {}};
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return r;
    }
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) {
        r.out += buf.data();
    }
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(C64DtvTrueDrive, DirectoryListsThroughTheDrivesOwnDos)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    auto dos = ktr::test::shared_file("roms/cbm/DRIVES/dos1541");
    if (!kernal || !dos) {
        GTEST_SKIP() << "the original C64 and 1541 ROMs (roms/cbm/C64, roms/cbm/DRIVES) are not in the shared folder";
    }
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    ktr::test::TempDir dir;
    // "10 PRINT" as a one-line BASIC program.
    const std::vector<char> prg = {0x01, 0x08, 0x07, 0x08, 0x0A, 0x00, '\x99', 0x00, 0x00, 0x00};
    std::ofstream(dir.path() / "dtvfile", std::ios::binary).write(prg.data(), static_cast<std::streamsize>(prg.size()));
    ASSERT_EQ(0, std::system(("cd '" + dir.path().string() + "' && cbmconvert -n -D4 dtv.d64 dtvfile >/dev/null 2>&1")
                                 .c_str()));
    std::string roms = kernal->parent_path().parent_path().string();
    const std::string typed = "10 OPEN15,8,15\\r"
                              "20 C$=CHR$(169)+CHR$(42)+CHR$(10)+CHR$(141)+CHR$(0)+CHR$(6)+CHR$(96)\\r"
                              "30 PRINT#15,\"M-W\"CHR$(0)CHR$(5)CHR$(7)C$\\r"
                              "40 PRINT#15,\"M-E\"CHR$(0)CHR$(5)\\r"
                              "50 PRINT#15,\"M-R\"CHR$(0)CHR$(6)CHR$(1)\\r"
                              "60 GET#15,A$:PRINT\"VALUE\"ASC(A$+CHR$(0)):CLOSE15\\r"
                              "RUN\\rLOAD\"$\",8\\rLIST\\r";
    run_result r = ktr_run_dtv("--roms '" + roms + "' --warp --frames 6000 --attach8 '" + dir.file("dtv.d64") +
                               "' --type '" + typed + "' --until 'BLOCKS FREE' --screen -- -truedrive");
    EXPECT_NE(std::string::npos, r.out.find("VALUE 84")) << r.out;
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1    \"DTVFILE\"          PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("663 BLOCKS FREE.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Unit 8: D64 disk image attached")) << "the drive took the disk\n" << r.out;
}

} // namespace
