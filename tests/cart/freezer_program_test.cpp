// The freezer cartridges and the IDE64 through the programs: the headless runner starts each raw image
// from its option, -cartexpert switches the Expert on without a file, and `ktr -console -cartide` uses
// the hard-disk image the options name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cart/crt_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

// The freezer fixture's 8 KB repeated to the image size: every bank starts the cartridge's own line.
std::vector<std::uint8_t> repeated(std::size_t size)
{
    const std::vector<std::uint8_t> bank = ktr::test::fixture_rom("freezer");
    std::vector<std::uint8_t> image;
    // Only whole banks are added, so the result is the size rounded up to a multiple of the bank:
    // 0x4000 gives two copies of 8 KB. The fixture must not be empty, or the loop would not end.
    while (image.size() < size) {
        image.insert(image.end(), bank.begin(), bank.end());
    }
    return image;
}

TEST(FreezerProgram, EachRawImageStartsFromItsOption)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    struct raw_case {
        const char *option;
        std::size_t size;
    };
    const raw_case cases[] = {
        {"-cartar", 0x8000},  {"-cartar3", 0x4000}, {"-cartar4", 0x8000}, {"-cartrr", 0x10000},
        {"-cartss4", 0x8000}, {"-cartss5", 0x10000}, {"-cartap", 0x8000}, {"-cartide", 0x10000},
    };
    // The test only names this file and does not write it. Every row gets the option, so one
    // command line serves all types.
    const std::string disk = tmp.file("disk.hdd");
    for (const raw_case &c : cases) {
        SCOPED_TRACE(c.option);
        // Adding 1 skips the dash, so "-cartar" becomes "cartar.bin" and each type gets a file of
        // its own.
        const std::string file = tmp.file(std::string(c.option + 1) + ".bin");
        ktr::test::write_bytes(file, repeated(c.size));
        // The run ends when the text appears; 300 frames is the limit if it does not.
        auto r = ktr::test::ktr_run("c64 --roms " + dir + " --frames 300 --warp --screen --until 'FREEZER RUNS' -- " +
                                    c.option + " " + file + " -IDE64image " + disk);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("FREEZER RUNS"), std::string::npos) << r.out;
    }
    // A 32 KB type refuses a 64 KB file.
    const std::string big = tmp.file("big.bin");
    ktr::test::write_bytes(big, repeated(0x10000));
    // The error output is merged in, because the refusal is looked for in r.out by the file's
    // name.
    auto r = ktr::test::ktr_run("c64 --roms " + dir + " --frames 20 --warp -- -cartar " + big, "2>&1");
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("big.bin"), std::string::npos) << r.out;
}

TEST(FreezerProgram, TheExpertNeedsNoFile)
{
    REQUIRE_ROMS(dir);
    auto r = ktr::test::ktr_run("c64 --roms " + dir + " --frames 300 --warp --screen --until 'READY.' -- -cartexpert",
                                "2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The text alone would not show a complaint about a cartridge that could not be switched on,
    // so the merged error output is searched for one.
    EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
}

TEST(FreezerProgram, TheHelpListsTheIde64Options)
{
    auto r = ktr::test::run_command(ktr::test::bin_program("ktr").string() + " -help 2>&1");
    EXPECT_EQ(r.exit_code, 0);
    for (const char *line :
         {"Specify name of IDE64 image file", "Set number of cylinders for the IDE64 emulation",
          "Set number of heads for the IDE64 emulation", "Set number of sectors for the IDE64 emulation",
          "Autodetect geometry of formatted images", "Do not autodetect geometry of formatted images",
          "Attach raw 64KB IDE64 cartridge image", "Attach raw 32KB Action Replay cartridge image"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
}

TEST(FreezerProgram, TheConsoleProgramUsesTheNamedHardDiskImage)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    ktr::test::keep_user_files_in(tmp.path());
    const std::string rom = tmp.file("ide64.bin");
    const std::string disk = tmp.file("disk.hdd");
    ktr::test::write_bytes(rom, repeated(0x10000));
    // The disk file is nothing but this 512-byte header, so the geometry reported below has to
    // come from its fields.
    std::vector<std::uint8_t> header(512, 0);
    const std::string magic = "C64-IDE V1.0";
    std::copy(magic.begin(), magic.end(), header.begin());
    // Cylinders and heads are stored as one less than their number, sectors as they are. 99, 3 and
    // 32 therefore give 100 * 4 * 32 = 12800 sectors, the total expected in the log.
    header[17] = 99; // 100 cylinders
    header[18] = 3;  // 4 heads
    header[19] = 32; // 32 sectors
    ktr::test::write_bytes(disk, header);
    auto run = ktr::test::program_start(ktr::test::bin_program("ktr"),
                                        {"-console", "-directory", dir + "/C64;" + dir + "/DRIVES;$$", "-sounddev",
                                         "dummy", "-IDE64image", disk, "-cartide", rom},
                                        tmp.path() / "ide.out");
    EXPECT_TRUE(ktr::test::program_wait_for(run, "Main CPU: starting"));
    ktr::test::program_end(run);
    // 143 is 128 + 15, the usual status for an end by SIGTERM: the program was still running when
    // it was told to stop and had not quit on an error.
    EXPECT_EQ(run.exit_code, 143) << run.text;
    EXPECT_NE(run.text.find("IDE64: Using imagefile `" + disk + "'."), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("IDE64: using 100/4/32 CHS geometry, 12800 sectors total."), std::string::npos)
        << run.text;
}

} // namespace
