// Cartridges through the programs: the headless runner shows each generic cartridge's own line on the
// screen, the help lists the cartridge options, and `ktr -console -cartcrt` runs a good file and ends
// start-up on a bad one with a message naming it.
#include <gtest/gtest.h>

#include <string>

#include "tests/cart/crt_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using ktr::test::crt_bytes;
using ktr::test::fixture_rom;

TEST(CartridgeProgram, TheRunnerShowsEachCartridgesLine)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    struct run_case {
        const char *option;
        const char *file;
        std::vector<std::uint8_t> bytes;
        const char *text;
    };
    const run_case cases[] = {
        {"-cartcrt", "a.crt", crt_bytes(0, {{0, 0x8000, fixture_rom("cart8k")}}), "CARTRIDGE 8K RUNS"},
        {"-cartcrt", "b.crt", crt_bytes(0, {{0, 0x8000, fixture_rom("cart16k")}}), "CARTRIDGE 16K RUNS"},
        {"-cartcrt", "c.crt",
         crt_bytes(0, {{0, 0x8000, ktr::test::screen_code_chip("ULTIMAX RUNS")}, {0, 0xE000, fixture_rom("ultimax")}}),
         "ULTIMAX RUNS"},
        {"-cart8", "a.bin", fixture_rom("cart8k"), "CARTRIDGE 8K RUNS"},
        {"-cart16", "b.bin", fixture_rom("cart16k"), "CARTRIDGE 16K RUNS"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.file);
        ktr::test::write_bytes(tmp.file(c.file), c.bytes);
        auto r = ktr::test::ktr_run("c64 --roms " + dir + " --frames 300 --warp --screen --until '" + c.text + "' -- " +
                                    c.option + " " + tmp.file(c.file));
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST(CartridgeProgram, TheHelpListsTheCartridgeOptions)
{
    auto r = ktr::test::run_command(ktr::test::bin_program("ktr").string() + " -help 2>&1");
    EXPECT_EQ(r.exit_code, 0);
    for (const char *line : {"Attach CRT cartridge image", "Attach generic 8KB cartridge image",
                             "Attach generic 16KB cartridge image", "Reset machine if a cartridge is attached or detached",
                             "Do not reset machine if a cartridge is attached or detached",
                             "Attach raw 64KB Retro Replay cartridge image", "Enable expert cartridge"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    for (const char *option : {"-cartcrt", "-cart8", "-cart16", "-cartreset", "+cartreset", "-cartstardos"}) {
        EXPECT_NE(r.out.find("\n" + std::string(option)), std::string::npos) << option;
    }
}

TEST(CartridgeProgram, TheProgramAttachesACrtFileAndRefusesABadOne)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    ktr::test::keep_user_files_in(tmp.path());
    const std::string good = tmp.file("good.crt");
    const std::string bad = tmp.file("bad.crt");
    ktr::test::write_bytes(good, crt_bytes(0, {{0, 0x8000, fixture_rom("cart8k")}}));
    auto cut = crt_bytes(0, {{0, 0x8000, fixture_rom("cart8k")}});
    cut.resize(100);
    ktr::test::write_bytes(bad, cut);
    const std::vector<std::string> common = {"-console", "-directory", dir + "/C64;" + dir + "/DRIVES;$$",
                                             "-sounddev", "dummy"};
    auto start = [&](const std::string &file, const char *out) {
        std::vector<std::string> args = {"-cartcrt", file};
        args.insert(args.end(), common.begin(), common.end());
        return ktr::test::program_start(ktr::test::bin_program("ktr"), args, tmp.path() / out);
    };
    auto run = start(good, "good.out");
    EXPECT_TRUE(ktr::test::program_wait_for(run, "Main CPU: starting"));
    ktr::test::program_end(run);
    EXPECT_EQ(run.exit_code, 143) << run.text;
    EXPECT_EQ(run.text.find("good.crt"), std::string::npos) << run.text;

    auto refused = start(bad, "bad.out");
    // Start-up ends by itself: wait for the end, not for a text.
    EXPECT_FALSE(ktr::test::program_wait_for(refused, "Main CPU: starting"));
    ktr::test::program_end(refused);
    EXPECT_EQ(refused.exit_code, 1) << refused.text;
    EXPECT_NE(refused.text.find("bad.crt"), std::string::npos) << refused.text;
}

} // namespace
