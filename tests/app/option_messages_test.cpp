// What `ktr -console` says about options it refuses or cannot carry out: each message names the real cause
// (the MMC64's BIOS, a drive type's missing ROM and where it was looked for, a base address typed in hex), and
// nothing is said where nothing is wrong (the cable library of real devices while none is asked for).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

class OptionMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        roms = kernal->parent_path().parent_path().string();
        std::ofstream(dir.file("bios.bin"), std::ios::binary) << std::string(8192, '\0');
        std::ofstream(dir.file("short.bin"), std::ios::binary) << std::string(100, '\0');
        std::ofstream(dir.file("ieee.bin"), std::ios::binary) << std::string(4096, '\0');
    }
    // The console program with the options ("{dir}" is the private folder), stopped at its first pass through
    // the Kernal's keyboard loop and ended by its monitor; both output streams.
    ktr::test::command_result console(std::string options)
    {
        for (std::size_t at; (at = options.find("{dir}")) != std::string::npos;) {
            options.replace(at, 5, dir.path().string());
        }
        return ktr::test::run_command("printf 'quit\\n' | HOME=" + quoted(dir.path().string()) +
                                      " XDG_CONFIG_HOME=" + quoted(dir.path().string()) + " " +
                                      ktr::test::bin_program("ktr").string() + " -console -sounddev dummy -directory " +
                                      quoted(roms + "/C64;" + roms + "/DRIVES") + " " + options +
                                      " -initbreak 0xe5cd 2>&1");
    }
    std::string roms;
    ktr::test::TempDir dir;
};

TEST_F(OptionMessages, RefusalsNameTheirCause)
{
    struct message_case {
        const char *options;
        const char *message; // null: the options are taken and the machine starts
    };
    const message_case cases[] = {
        {"-mmc64", "The MMC64 needs its BIOS file: name it with -mmc64bios before -mmc64"},
        {"-mmc64 -mmc64bios {dir}/bios.bin", "The MMC64 needs its BIOS file: name it with -mmc64bios before -mmc64"},
        {"-mmc64bios {dir}/short.bin -mmc64", "The MMC64 BIOS file `{dir}/short.bin' holds 100 bytes; 8192 (or 8194 with "
                                              "a load address) expected."},
        {"-mmc64bios {dir}/bios.bin -mmc64", nullptr},
        {"-plus60kbase 0xd040", nullptr},
        {"-plus60kbase '$d040'", nullptr},
        {"-plus60kbase d100", nullptr},
        {"-plus60kbase 53312", nullptr},
        {"-plus60kbase 0xd200", "Unknown PLUS60K base address $D200: $D040 or $D100 expected."},
        {"-plus60kbase zz", "PLUS60K base address `zz' is not an address"},
        {"-digimaxbase 0xde00", nullptr},
        {"-digimaxbase '$df20'", nullptr},
        {"-digimaxbase dd00", nullptr},
        {"-digimaxbase de10", "Unknown DIGIMAX base address $DE10"},
        {"-digimaxbase 0xfffff", "DIGIMAX base address `0xfffff' is not an address."},
        {"-drive8type 2031", "Drive type 2031 does not fit this machine's bus (the IEEE-488 drives need the IEEE-488 "
                             "interface cartridge): unit 8 becomes type 1541."},
        {"-cartieee488 {dir}/ieee.bin -drive8type 2031", "No 2031 ROM loaded (`dos2031' is not in {roms}): unit 8 is "
                                                         "served by the virtual drive."},
        {"-cartieee488 {dir}/ieee.bin -drive8type 8050", "No 8050 ROM loaded (`dos1001' is not in {roms}): unit 8 is "
                                                         "served by the virtual drive."},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.options);
        const ktr::test::command_result r = console(c.options);
        if (c.message == nullptr) {
            EXPECT_NE(r.out.find("Main CPU: starting"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("not valid"), std::string::npos) << r.out;
            continue;
        }
        std::string message = c.message;
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"{dir}", dir.path().string()},
                                         {"{roms}", roms + "/C64;" + roms + "/DRIVES"}}) {
            for (std::size_t at; (at = message.find(key)) != std::string::npos;) {
                message.replace(at, key.size(), value);
            }
        }
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    }
}

// The cable library of real devices is looked for only when a unit is switched to one.
TEST_F(OptionMessages, TheCableLibraryIsNoNewsUntilARealDeviceIsAskedFor)
{
    ktr::test::command_result r = console("");
    EXPECT_NE(r.out.find("Main CPU: starting"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("opencbm"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cable library"), std::string::npos) << r.out;
    r = console("-device8 2");
    EXPECT_NE(r.out.find("(OpenCBM's libopencbm.so)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Real device emulation is not available!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".dll"), std::string::npos) << r.out;
}

} // namespace

// -saveres writes the settings file at every normal end of the console program (its monitor's quit, SIGTERM),
// and not after a start-up that an option ended.
TEST_F(OptionMessages, SettingsAreSavedAtEveryNormalEnd)
{
    const fs::path ini = dir.path() / "ktr" / "zelk.ini";
    ktr::test::command_result r = console("-saveres -saturation 1234");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(ktr::test::read_text_file(ini).find("ColorSaturation=1234"), std::string::npos) << r.out;

    fs::remove(ini);
    r = console("-saveres -saturation 1500 -nonsense");
    EXPECT_FALSE(fs::exists(ini)) << "a refused start-up saved its settings\n" << r.out;

    // The program's settings folder is the private one (the child takes the environment as it starts).
    const char *old_config = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = old_config != nullptr ? old_config : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ktr::test::program_run run = ktr::test::program_start(
        ktr::test::bin_program("ktr"),
        {"-console", "-sounddev", "dummy", "-directory", roms + "/C64;" + roms + "/DRIVES", "-saveres", "-saturation",
         "1777"},
        dir.path() / "term.out");
    if (old_config != nullptr) {
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    ASSERT_TRUE(ktr::test::program_wait_for(run, "Main CPU: starting"));
    ktr::test::program_end(run);
    EXPECT_NE(ktr::test::read_text_file(ini).find("ColorSaturation=1777"), std::string::npos) << run.text;
}

// Autostart tries the file as a disk, a tape, a snapshot and a program in turn: the probes that do not match
// say nothing.
TEST_F(OptionMessages, AutostartProbesThatDoNotMatchSayNothing)
{
    std::ofstream(dir.file("hello.prg"), std::ios::binary) << std::string("\x01\x08\x00\x00\x00", 5);
    const ktr::test::command_result r = console("-autostart {dir}/hello.prg");
    EXPECT_NE(r.out.find("recognized as program/p00 file."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Tape: Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Cannot open file"), std::string::npos) << r.out;
}
