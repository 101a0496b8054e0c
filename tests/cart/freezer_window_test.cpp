// The freeze button through the real program's window: Alt+Z, typed by xdotool on a private X display,
// stops an Action Replay's running program; its NMI handler saves what it found as a file on device 8.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/cart/crt_writer.h"
#include "tests/support/test_support.h"
#include "tests/win/program_window.h"

namespace {

namespace fs = std::filesystem;

class FreezerWindow : public ktr::test::WindowProgram {};

TEST_F(FreezerWindow, AltZFreezesTheRunningProgram)
{
    // The handler's save goes to the file-system drive through the Kernal traps.
    const std::string why = prepare("ktr", "C64", "DriveTrueEmulation=0\r\nFSDevice8SaveP00=0\r\n");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    fs::create_directory(dir.path() / "fs");
    // Four banks of the fixture; its handler reads $DF05 and $8006 (the RAM the freeze maps) and $E005,
    // then lets the ROMs back with $DE00 = 6 (invisible, registers locked) and saves.
    std::vector<std::uint8_t> bank = ktr::test::fixture_rom("freezer");
    ASSERT_EQ(bank.size(), 0x2000u);
    const std::uint16_t probes[] = {0xDF05, 0x8006, 0xE005};
    for (int i = 0; i < 3; ++i) {
        bank[0x1FF0 + 2 * i] = static_cast<std::uint8_t>(probes[i]);
        bank[0x1FF1 + 2 * i] = static_cast<std::uint8_t>(probes[i] >> 8);
    }
    bank[0x1FF6] = 0x06;
    std::vector<std::uint8_t> image;
    for (int n = 0; n < 4; ++n) {
        image.insert(image.end(), bank.begin(), bank.end());
    }
    ktr::test::write_bytes(dir.file("ar.bin"), image);

    // Once the title shows the speed the machine has run for frames: the cartridge's start code
    // (the first thing after the reset) has long run.
    ASSERT_NO_FATAL_FAILURE(start({"-sounddev", "dummy", "-directory", rom_path(), "-fs8", dir.file("fs"), "-cartar",
                                   dir.file("ar.bin")},
                                  "ZELKplus"));
    press("alt+z");
    fs::path saved;
    ASSERT_TRUE(ktr::test::wait_for("the freeze handler's file FROZEN on device 8", [&] {
        return !(saved = ktr::test::file_named(dir.path() / "fs", "FROZEN")).empty();
    })) << errors();
    // The drive has finished writing: load address and 43 bytes.
    ASSERT_TRUE(ktr::test::wait_for_file(saved, "the file FROZEN written whole",
                                         [](std::uintmax_t n) { return n >= 2u + 43u; }));
    const std::vector<unsigned char> file = ktr::test::read_file_bytes(saved);
    ASSERT_EQ(file.size(), 2u + 43u);
    EXPECT_EQ(file[0] | file[1] << 8, 0x0400);
    const std::vector<unsigned char> frozen = {6, 18, 15, 26, 5, 14};
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 2, file.begin() + 8), frozen);
    // The RAM at $8000 after power-up is $FF throughout; $E005 is the bank's own byte.
    EXPECT_EQ(file[2 + 40], 0xFF);
    EXPECT_EQ(file[2 + 41], 0xFF);
    EXPECT_EQ(file[2 + 42], bank[5]);
}

} // namespace
