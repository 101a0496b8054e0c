// The freeze button through the real program's window: Alt+Z, typed by xdotool on a private X display,
// stops an Action Replay's running program; its NMI handler saves what it found as a file on device 8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/cart/crt_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

TEST(FreezerWindow, AltZFreezesTheRunningProgram)
{
    REQUIRE_ROMS(roms);
    const fs::path bin = ktr::test::bin_program("ktr");
    if (!fs::exists(bin) || !fs::exists(bin.parent_path() / "C64")) {
        GTEST_SKIP() << "the ktr program or its data files are not built";
    }
    if (!ktr::test::have_program("xdotool")) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    ktr::test::Xvfb x;
    if (!x.available()) {
        GTEST_SKIP() << "Xvfb is not installed or does not start";
    }
    ktr::test::TempDir dir;
    fs::copy_file(bin, dir.path() / "ktr");
    fs::copy(bin.parent_path() / "C64", dir.path() / "C64");
    // The handler's save goes to the file-system drive through the Kernal traps.
    std::ofstream(dir.path() / "zelk.ini", std::ios::binary)
        << "[C64]\r\nDriveTrueEmulation=0\r\nFSDevice8SaveP00=0\r\n";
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

    ktr::test::spawned p = ktr::test::spawn_on_display(
        (dir.path() / "ktr").string(),
        {"-sounddev", "dummy", "-directory", "$$;" + roms + "/C64;" + roms + "/DRIVES", "-fs8", dir.file("fs"),
         "-cartar", dir.file("ar.bin")},
        x.display(), dir.path().string());
    ASSERT_GT(p.pid, 0);
    std::string why;
    const std::vector<std::string> windows = x.wait_for_program_window(p, "ZELKplus", 90000, &why);
    if (windows.empty()) {
        ktr::test::kill_group(p);
        const std::vector<unsigned char> err = ktr::test::read_file_bytes(dir.path() / "stderr");
        FAIL() << why << "\n" << std::string(err.begin(), err.end());
    }
    x.xdotool({"windowfocus", windows.front()});
    // The cartridge's start code has long run by then.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    x.xdotool({"key", "alt+z"});
    fs::path saved;
    for (int tries = 0; tries < 150 && saved.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto &entry : fs::directory_iterator(dir.path() / "fs")) {
            std::string name = entry.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
            if (name.rfind("FROZEN", 0) == 0) {
                saved = entry.path();
            }
        }
    }
    // Let the drive finish writing before the program ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(p.pid, SIGTERM);
    const bool ended = ktr::test::wait_for_end(p, 10000);
    ktr::test::kill_group(p);
    ASSERT_FALSE(saved.empty()) << "the freeze handler saved nothing";
    EXPECT_TRUE(ended);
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
