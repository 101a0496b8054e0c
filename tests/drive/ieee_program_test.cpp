// The IEEE-488 interface cartridge on the real bus: a program of ours drives the cartridge's TPI as a
// controller (ATN, LISTEN/TALK, secondary addresses, the handshake of each byte), and the virtual drive
// answers through the bridge: the program prints the first file name of the disk's directory and writes
// it into a file on the same disk. Run by the headless runner and by `ktr -console -cartieee488`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/diskimage.h"
#include "tests/cart/crt_writer.h"
#include "tests/media/vdrive_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

// A D64 whose first file is NAME (holding DATA), and the cartridge's 4 KB image, in DIR.
struct ieee_setup {
    ieee_setup(const std::string &name, const std::vector<std::uint8_t> &data)
    {
        test::VDriveDisk d(DISK_IMAGE_TYPE_D64, "IEEE DISK,IE", 8);
        EXPECT_EQ(0, d.save(name, data));
        EXPECT_EQ(0, d.save("SECOND", {0x01, 0x08, 0x00}));
        d.detach();
        disk = dir.file("disk.d64");
        std::filesystem::copy_file(d.path(), disk);
        cart = dir.file("ieee.bin");
        test::write_bytes(cart, std::vector<std::uint8_t>(4096, 0));
    }
    // The contents of the SEQ file FOUND the program wrote, or empty.
    std::string found() const
    {
        test::VDriveDisk d(disk, 8, 1);
        auto bytes = d.load("FOUND,S", 2);
        return std::string(bytes.begin(), bytes.end());
    }
    test::TempDir dir;
    std::string disk;
    std::string cart;
};

std::vector<std::uint8_t> program_bytes()
{
    return test::read_file_bytes(test::asm_fixture("ieee_dir"));
}

// A fixture's bytes without its load address (ROM images).
std::vector<std::uint8_t> rom_image(const char *fixture)
{
    std::vector<std::uint8_t> image = test::read_file_bytes(test::asm_fixture(fixture));
    EXPECT_GT(image.size(), 2u);
    image.erase(image.begin(), image.begin() + std::min<std::size_t>(2, image.size()));
    return image;
}

// The headless runner types RUN for the directory program; `runner` says how long it runs, `machine`
// holds the machine's options (the disk goes to unit 8).
test::command_result run_dir_program(const std::string &roms, const ieee_setup &s, const std::string &runner,
                                     const std::string &machine)
{
    return test::ktr_run("c64 --roms " + roms + " --prg " + test::asm_fixture("ieee_dir").string() +
                             " --type 'RUN\\r' " + runner + " --warp --screen -- " + machine + " -8 " + s.disk,
                         "2>&1");
}

TEST(IeeeProgram, TheVirtualDriveAnswersOverTheBus)
{
    REQUIRE_ROMS(roms);
    ieee_setup s("HELLO FILE", {0x01, 0x08, 0x60});
    auto r = run_dir_program(roms, s, "--frames 900 --until 'DONE'", "+truedrive -cartieee488 " + s.cart);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("NAME:HELLO FILE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("TIMEOUT"), std::string::npos) << r.out;
    EXPECT_EQ(s.found(), "HELLO FILE");
}

TEST(IeeeProgram, WithoutTheCartridgeNoDeviceAnswers)
{
    REQUIRE_ROMS(roms);
    ieee_setup s("HELLO FILE", {0x01, 0x08, 0x60});
    auto r = run_dir_program(roms, s, "--frames 300", "+truedrive");
    // The open bus at $DF00 answers no handshake with a byte of the disk.
    EXPECT_EQ(r.out.find("NAME:HELLO"), std::string::npos) << r.out;
    EXPECT_EQ(s.found(), "");
}

TEST(IeeeProgram, WithTheVirtualDevicesOffNoEmulatedDeviceAnswers)
{
    REQUIRE_ROMS(roms);
    ieee_setup s("HELLO FILE", {0x01, 0x08, 0x60});
    auto r = run_dir_program(roms, s, "--frames 900 --until 'TIMEOUT'", "+truedrive +virtualdev -cartieee488 " + s.cart);
    EXPECT_EQ(r.out.find("NAME:HELLO"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TIMEOUT"), std::string::npos) << r.out;
    EXPECT_EQ(s.found(), "");
}

// No IEEE drive ROMs are at hand: ROMs of our own answer LISTEN and TALK through the 2031's VIA or the
// 4040's RIOTs and serve one directory; the bridge steps aside for the true drive.
struct true_drive_case {
    const char *type;
    const char *rom;
};

class IeeeTrueDrive : public ::testing::TestWithParam<true_drive_case> {};

TEST_P(IeeeTrueDrive, TheDriveProcessorAnswersOverTheBus)
{
    REQUIRE_ROMS(roms);
    const true_drive_case c = GetParam();
    ieee_setup s("HELLO FILE", {0x01, 0x08, 0x60});
    const std::string rom = s.dir.file(std::string(c.rom) + ".bin");
    test::write_bytes(rom, rom_image(c.rom));
    auto r = run_dir_program(roms, s, "--frames 900 --until 'DONE'",
                             std::string("-truedrive -cartieee488 ") + s.cart + " -drive8type " + c.type + " -dos" +
                                 c.type + " " + rom);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("NAME:DRIVE FILE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DONE"), std::string::npos) << r.out;
    EXPECT_EQ(s.found(), "") << "the virtual drive was not asked";
}

INSTANTIATE_TEST_SUITE_P(Types, IeeeTrueDrive,
                         ::testing::Values(true_drive_case{"2031", "rom2031"}, true_drive_case{"4040", "rom4040"}));

// `ktr -console` autostarts the disk with the cartridge attached; the name the program wrote into FOUND
// (empty when it never ran) and the program's output.
std::string console_autostart(const std::string &roms, const ieee_setup &s, std::string *text)
{
    test::keep_user_files_in(s.dir.path());
    auto run = test::program_start(test::bin_program("ktr"),
                                   {"-console", "-warp", "+truedrive", "-directory", roms + "/C64;$$", "-sounddev",
                                    "dummy", "-cartieee488", s.cart, "-autostart", s.disk},
                                   s.dir.path() / "run.out");
    std::string found;
    for (int i = 0; i < 300 && found.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        found = s.found();
    }
    test::program_end(run);
    *text = run.text;
    return found;
}

TEST(IeeeProgram, ConsoleProgramWritesTheNameItRead)
{
    REQUIRE_ROMS(roms);
    // Autostarted from the disk, the program is the disk's first file.
    ieee_setup s("IEEEDIR", program_bytes());
    std::string text;
    EXPECT_EQ(console_autostart(roms, s, &text), "IEEEDIR") << text;
}

// A cartridge ROM of ours loads device 8's files over the bus: autostart's LOAD then never touches the
// serial bus, and only the bus's attention and end-of-file reports make it type RUN and finish.
TEST(IeeeProgram, ConsoleAutostartLoadsOverTheBus)
{
    REQUIRE_ROMS(roms);
    ieee_setup s("IEEEDIR", program_bytes());
    const std::vector<std::uint8_t> rom = rom_image("ieee_loadcart");
    ASSERT_EQ(rom.size(), 4096u);
    test::write_bytes(s.cart, rom);
    std::string text;
    EXPECT_EQ(console_autostart(roms, s, &text), "IEEEDIR") << text;
    EXPECT_NE(text.find("Starting program."), std::string::npos) << text;
}

} // namespace
} // namespace ktr
