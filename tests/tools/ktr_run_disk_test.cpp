// ktr_run c64 with disks: images made by cbmconvert (an independent tool) autostart and list, a program the
// emulator saves extracts byte for byte, and a host directory serves as unit 8. The original Kernal and BASIC
// drive every load and save through the serial traps.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <algorithm>
#include <vector>

namespace {

namespace fs = std::filesystem;

using run_result = ktr::test::command_result;

run_result run(const std::string &args)
{
    return ktr::test::ktr_run(args, "2>&1");
}

bool have_cbmconvert()
{
    return std::system("command -v cbmconvert >/dev/null 2>&1") == 0;
}

int run_in(const fs::path &dir, const std::string &command)
{
    std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A BASIC program of one line at $0801: line number and tokenised text.
std::vector<uint8_t> basic_line(unsigned number, const std::string &text)
{
    unsigned next = 0x0801 + 4 + static_cast<unsigned>(text.size()) + 1;
    std::string p = {0x01, 0x08, static_cast<char>(next & 0xFF), static_cast<char>(next >> 8),
                     static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
    p += text;
    p += std::string(3, '\0');
    return {p.begin(), p.end()};
}

// PRINT "text" (PRINT as its token).
std::string print_text(const std::string &text)
{
    return "\x99 \"" + text + "\"";
}

class KtrRunDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "the original C64 ROMs (roms/cbm/C64) are not in the shared folder";
        }
        roms = kernal->parent_path().parent_path().string();
    }
    std::string c64(const std::string &args) { return "c64 --roms '" + roms + "' --warp --frames 3000 " + args; }

    std::string roms;
    ktr::test::TempDir dir;
};

TEST_F(KtrRunDisk, ImageMadeByCbmconvertAutostarts)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    write_file(dir.path() / "hello", basic_line(10, print_text("AUTOSTARTED OK")));
    ASSERT_EQ(0, run_in(dir.path(), "cbmconvert -n -D4 hello.d64 hello"));
    run_result r = run(c64("--autostart '" + dir.file("hello.d64") + "' --until 'AUTOSTARTED OK' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LOAD\"*\",8,1:")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("RUN:")) << r.out;
}

TEST_F(KtrRunDisk, GzipCompressedImageAutostarts)
{
    if (!have_cbmconvert() || std::system("command -v gzip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cbmconvert or gzip is not installed (Debian packages cbmconvert, gzip)";
    }
    write_file(dir.path() / "packed", basic_line(10, print_text("UNPACKED OK")));
    ASSERT_EQ(0, run_in(dir.path(), "cbmconvert -n -D4 packed.d64 packed && gzip packed.d64"));
    run_result r = run(c64("--autostart '" + dir.file("packed.d64.gz") + "' --until 'UNPACKED OK' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
}

TEST_F(KtrRunDisk, DirectoryListsWithTheBlocksFree)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    write_file(dir.path() / "small", basic_line(10, print_text("S")));
    std::vector<uint8_t> big(254 * 12, 0x55);
    big[0] = 0x01;
    big[1] = 0x08;
    write_file(dir.path() / "big", big);
    ASSERT_EQ(0, run_in(dir.path(), "cbmconvert -n -D4 two.d64 small big"));
    run_result r = run(c64("--attach8 '" + dir.file("two.d64") + "' --type 'LOAD\"$\",8\\rLIST\\r'" +
                           " --until 'BLOCKS FREE' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1    \"SMALL\"            PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("12   \"BIG\"              PRG")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("651 BLOCKS FREE.")) << r.out;
}

TEST_F(KtrRunDisk, ProgramSavedByTheEmulatorExtractsByteForByte)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    write_file(dir.path() / "kept", basic_line(1, print_text("KEPT")));
    ASSERT_EQ(0, run_in(dir.path(), "cbmconvert -n -D4 save.d64 kept"));
    // BASIC keeps the line as typed: PRINT as its token, then " 42".
    run_result r = run(c64("--attach8 '" + dir.file("save.d64") + "' --type '10 PRINT 42\\rSAVE\"SAVED\",8\\r" +
                           "PRINT\"DO\"\"NE\"\\r' --until 'DONE'"));
    ASSERT_EQ(0, r.exit_code) << r.out;
    fs::create_directory(dir.path() / "out");
    ASSERT_EQ(0, run_in(dir.path() / "out", "cbmconvert -N -d ../save.d64"));
    std::vector<uint8_t> expected = basic_line(10, "\x99 42");
    EXPECT_EQ(expected, ktr::test::read_file_bytes(dir.path() / "out" / "saved.prg"));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "kept.prg"));
}

TEST_F(KtrRunDisk, HostDirectoryServesListingLoadAndSave)
{
    fs::create_directory(dir.path() / "unit");
    write_file(dir.path() / "unit" / "greet", basic_line(10, print_text("FROM THE HOST")));
    // The host directory is served through the Kernal traps, which give the bus to a true drive while one runs.
    std::string options = " -- -fs8 '" + dir.file("unit") + "' -device8 1 +truedrive";
    run_result r = run(c64("--type 'LOAD\"$\",8\\rLIST\\r' --until 'BLOCKS FREE' --screen" + options));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"GREET\"")) << r.out;

    r = run(c64("--type 'LOAD\"GREET\",8\\rRUN\\r' --until 'FROM THE HOST'" + options));
    EXPECT_EQ(0, r.exit_code) << r.out;

    r = run(c64("--type '10 PRINT 7\\rSAVE\"KEPT\",8\\rPRINT\"DO\"\"NE\"\\r' --until 'DONE'" + options));
    EXPECT_EQ(0, r.exit_code) << r.out;
    std::vector<uint8_t> expected = basic_line(10, "\x99 7");
    // Saved as a P00 file (the factory setting): the data follows the 26-byte header.
    std::vector<uint8_t> saved;
    for (const auto &entry : fs::directory_iterator(dir.path() / "unit")) {
        std::string name = entry.path().filename().string();
        for (char &c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == "kept.p00") {
            saved = ktr::test::read_file_bytes(entry.path());
            ASSERT_GE(saved.size(), 26u);
            saved.erase(saved.begin(), saved.begin() + 26);
        }
    }
    EXPECT_EQ(expected, saved);
}

TEST_F(KtrRunDisk, ProgramFileAutostartsFromItsDirectory)
{
    write_file(dir.path() / "hello.prg", basic_line(10, print_text("FROM A PRG")));
    run_result r = run(c64("--autostart '" + dir.file("hello.prg") + "' --until 'FROM A PRG' --screen"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LOAD\"HELLO.PRG\",8,1:")) << r.out;
}

TEST_F(KtrRunDisk, TrapsPlantOnlyIntoTheOriginalKernal)
{
    write_file(dir.path() / "blank.d64", std::vector<uint8_t>(174848, 0));
    run_result r = run(c64("--attach8 '" + dir.file("blank.d64") + "' --frames 400"));
    EXPECT_EQ(std::string::npos, r.out.find("Incorrect checkbyte")) << r.out;

    // The free Kernal is not byte-compatible: no trap is planted and the Kernal finds no device on the bus.
    auto open_kernal = ktr::test::shared_file("roms/open/C64/kernal");
    if (!open_kernal) {
        GTEST_SKIP() << "the free Kernal (roms/open/C64/kernal) is not in the shared folder";
    }
    std::string open_roms = open_kernal->parent_path().parent_path().string();
    r = run("c64 --roms '" + open_roms + "' --warp --frames 1500 --attach8 '" + dir.file("blank.d64") +
            "' --type 'LOAD\"$\",8\\r' --until 'NOT PRESENT'");
    EXPECT_EQ(0, r.exit_code) << r.out;
    for (const char *name : {"SerialListen", "SerialSaListen", "SerialSendByte", "SerialReceiveByte", "SerialReady"}) {
        EXPECT_NE(std::string::npos, r.out.find(std::string("Incorrect checkbyte for trap `") + name + "'"))
            << name;
    }
}

// A BASIC loop reads a two-byte file and two bytes more: the last byte comes with ST 64, and a drive with
// nothing more to send answers a carriage return with ST 66 (end of file and read time-out), on a disk image
// and in a host directory alike.
TEST_F(KtrRunDisk, ReadsPastTheEndOfAFileSetEndAndTimeOut)
{
    const std::string read_back = "10 OPEN2,8,2,\"DATA,S,R\"\\r"
                                  "20 FORI=1TO4:GET#2,A$:PRINTASC(A$+CHR$(0));ST;:NEXT\\r"
                                  "30 CLOSE2:PRINT\"DO\"\"NE\"\\rRUN\\r";
    const std::string expected = " 65  0  66  64  13  66  13  66 DONE";

    write_file(dir.path() / "blank.d64", std::vector<uint8_t>(174848, 0));
    const std::string write_first = "5 OPEN15,8,15,\"N:T,01\":CLOSE15:OPEN2,8,2,\"DATA,S,W\":PRINT#2,\"AB\";:CLOSE2\\r";
    run_result r = run(c64("--attach8 '" + dir.file("blank.d64") + "' --type '" + write_first + read_back +
                           "' --until DONE --screen -- +truedrive"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(expected)) << "disk image\n" << r.out;

    fs::create_directory(dir.path() / "unit");
    write_file(dir.path() / "unit" / "data", {'A', 'B'});
    r = run(c64("--type '" + read_back + "' --until DONE --screen -- -fs8 '" + dir.file("unit") + "' -device8 1 +truedrive"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(expected)) << "host directory\n" << r.out;
}

// Relative files through the Kernal and BASIC: a program writes records with P commands, reads them back in
// reverse, grows the file to record 9 and survives a validate; cbmconvert (an independent tool) extracts the
// records as a REL file of record length 100. The same program then runs in the real program from a disk.
const std::string rel_program = "5 OPEN15,8,15,\"N:T,01\":OPEN2,8,2,\"REL,L,\"+CHR$(100)\\r"
                                "7 P$=\"P\"+CHR$(98):Z$=CHR$(0)\\r"
                                "10 FORR=1TO5:PRINT#15,P$CHR$(R)Z$CHR$(1):PRINT#2,\"REC\"R:NEXT\\r"
                                "20 FORR=5TO1STEP-1:PRINT#15,P$CHR$(R)Z$CHR$(1):INPUT#2,A$:PRINTA$;:NEXT\\r"
                                "30 PRINT#15,P$CHR$(9)Z$CHR$(1):PRINT#2,\"LAST\"\\r"
                                "40 CLOSE2:PRINT#15,\"V\":INPUT#15,E,E$:PRINT:PRINTE;E$\\r"
                                "50 OPEN2,8,2,\"REL\":PRINT#15,P$CHR$(9)Z$CHR$(1):INPUT#2,A$:PRINTA$\\r"
                                "60 CLOSE2:CLOSE15:PRINT\"DO\"\"NE\"\\r";

// The records the program leaves: 1-5 and 9 written, the rest as the drive lays them out (0xFF, then zeros),
// ten records of 100 bytes in four data blocks.
std::vector<uint8_t> rel_program_records()
{
    std::vector<uint8_t> records(1000, 0);
    for (unsigned r = 0; r < 10; ++r) {
        records[100 * r] = 0xFF;
    }
    auto put = [&](unsigned record, const std::string &text) {
        std::copy(text.begin(), text.end(), records.begin() + 100 * (record - 1));
    };
    for (unsigned r = 1; r <= 5; ++r) {
        put(r, "REC " + std::to_string(r) + " \r");
    }
    put(9, "LAST\r");
    return records;
}

TEST_F(KtrRunDisk, RelativeFileWrittenByBasicExtractsAsRel)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    write_file(dir.path() / "rel.d64", std::vector<uint8_t>(174848, 0));
    run_result r = run(c64("--attach8 '" + dir.file("rel.d64") + "' --type '" + rel_program + "RUN\\r" +
                           "' --until DONE --screen -- +truedrive"));
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("REC 5 REC 4 REC 3 REC 2 REC 1")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" 0 OK")) << "validate\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LAST")) << r.out;

    // The directory entry: a closed REL file of record length 100 counting four data blocks and a side sector.
    const auto image = ktr::test::read_file_bytes(dir.path() / "rel.d64");
    const size_t entry = (17 * 21 + 1) * 256;  // 18/1, the first entry
    EXPECT_EQ(0x84, image[entry + 2]);
    EXPECT_EQ(100, image[entry + 23]);
    EXPECT_EQ(5, image[entry + 30] | (image[entry + 31] << 8));

    fs::create_directory(dir.path() / "out");
    ASSERT_EQ(0, run_in(dir.path() / "out", "cbmconvert -N -d ../rel.d64"));
    // The tool names a relative file by its record length in hex.
    EXPECT_EQ(rel_program_records(), ktr::test::read_file_bytes(dir.path() / "out" / "rel.l64"));
}

TEST_F(KtrRunDisk, RelativeFilesWorkInTheProgram)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    // The runner saves the program on a disk; the program autostarts it and it makes the file anew.
    write_file(dir.path() / "prog.d64", std::vector<uint8_t>(174848, 0));
    run_result r = run(c64("--attach8 '" + dir.file("prog.d64") + "' --type 'OPEN15,8,15,\"N:P,01\":CLOSE15\\r" +
                           rel_program + "SAVE\"RELPROG\",8\\rPRINT\"SA\"\"VED\"\\r' --until SAVED -- +truedrive"));
    ASSERT_EQ(0, r.exit_code) << r.out;

    ktr::test::program_run program = ktr::test::program_start(
        ktr::test::bin_program("ktr"),
        {"-console", "-warp", "+truedrive", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy",
         "-autostart", dir.file("prog.d64")},
        dir.path() / "ktr.out");
    fs::create_directory(dir.path() / "out");
    const auto expected = rel_program_records();
    bool found = false;
    for (int i = 0; i < 600 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::remove(dir.path() / "out" / "rel.l64");
        run_in(dir.path() / "out", "cbmconvert -N -d ../prog.d64");
        found = ktr::test::read_file_bytes(dir.path() / "out" / "rel.l64") == expected;
    }
    ktr::test::program_end(program);
    EXPECT_TRUE(found) << program.text;
}

TEST_F(KtrRunDisk, MissingImageIsRefused)
{
    run_result r = run(c64("--attach8 '" + dir.file("missing.d64") + "'"));
    EXPECT_EQ(2, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("cannot attach")) << r.out;
}

} // namespace
