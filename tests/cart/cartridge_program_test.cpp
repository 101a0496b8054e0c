// Cartridges through the programs: the headless runner shows each generic cartridge's own line on the
// screen and each bank-switching cartridge's verdict on its own banks, the help lists the cartridge
// options, and `ktr -console -cartcrt` runs a good file (whose check saves its verdict) and ends start-up
// on a bad one with a message naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include "cart/cartridge.h"
#include "tests/cart/banked_images.h"
#include "tests/cart/crt_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using ktr::test::crt_bytes;
using ktr::test::fixture_rom;

// Returns the folder that holds the C64 and DRIVES ROM folders, found by going up two levels from
// the kernal file: roms/cbm/C64/kernal gives roms/cbm. An empty string means that the kernal was
// not found.
std::string roms()
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and so has
// to be expanded in the test body itself. It also declares the folder variable there, so it is a
// statement of its own near the top of a test, before anything that uses the folder.
#define REQUIRE_ROMS(dir)                                                 \
    const std::string dir = roms();                                       \
    if (dir.empty()) {                                                    \
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";      \
    }

// Each case writes its image to a file, attaches it with its own option and looks for the text on
// the printed screen. The same two fixture ROMs go in both as CRT files and as raw images, so the
// two ways of attaching are held to the same result.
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
    // All the CRT cases have hardware type 0, so only the chips tell them apart: one chip at $8000
    // for the 8K and 16K images, and a second one at $E000 for Ultimax. There the text to be found
    // sits in the $8000 chip and the $E000 chip is the ultimax fixture.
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
        // The expected text stands between single quotes in the command, so a case's text must not
        // contain one.
        auto r = ktr::test::ktr_run("c64 --roms " + dir + " --frames 300 --warp --screen --until '" + c.text + "' -- " +
                                    c.option + " " + tmp.file(c.file));
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

// One access of the bank check's table and the byte it expects afterwards at the probe address.
struct check_entry {
    int kind; // 1 store, 2 load, 3 no access
    std::uint16_t address;
    std::uint8_t value;
    std::uint16_t probe;
    std::uint8_t expected;
};
constexpr int STORE = 1;
constexpr int LOAD = 2;
constexpr int PROBE = 3;
constexpr std::uint8_t RAM_MARK = 0x5A; // stored into the RAM under $9FFF first

// ROML bank n ends with 0x40 + n, ROMH bank n with 0xA0 + n.
constexpr int roml_mark(int n) { return 0x40 + n; }
// The two ranges stay apart, so a ROML bank is never taken for a ROMH one: with at most 64 ROML
// banks the marks run from 0x40 to 0x7F, and with at most four ROMH banks from 0xA0 to 0xA3.
constexpr int romh_mark(int n) { return 0xA0 + n; }

// One cartridge type with the number of banks to build and the accesses that prove its switching.
// The table leaves out the opening row, which bank_check_crt puts in front for every type.
struct bank_program {
    const char *what;
    int type;
    int roml_banks;
    int romh_banks;
    std::vector<check_entry> table;
    std::vector<int> rex_sockets = {};
};

// Builds the cartridge that checks itself: the check code at the start of ROML bank 0, its table
// from offset 0x1000 ($9000) and a mark in the last byte of every bank. The code has to fit in the
// first 0x1000 bytes, or the table overwrites it. At seven bytes a row, 584 rows and the end byte
// fit before the mark at 0x1FFF.
std::vector<std::uint8_t> bank_check_crt(const bank_program &p)
{
    ktr::test::banked_image img;
    for (int n = 0; n < p.roml_banks; ++n) {
        img.roml.push_back(ktr::test::marker_bank(0));
        // Offset 0x1FFF is $9FFF for a bank shown at $8000 and $BFFF for one shown at $A000, which
        // are the addresses the tables probe.
        img.roml.back()[0x1FFF] = static_cast<std::uint8_t>(roml_mark(n));
    }
    for (int n = 0; n < p.romh_banks; ++n) {
        img.romh.push_back(ktr::test::marker_bank(0));
        img.romh.back()[0x1FFF] = static_cast<std::uint8_t>(romh_mark(n));
    }
    img.rex_sockets = p.rex_sockets;
    const auto code = fixture_rom("bankcheck");
    std::copy(code.begin(), code.end(), img.roml[0].begin());
    // This row has to come first, while bank 0 is showing. The store puts RAM_MARK in the RAM
    // under the ROM, yet the probe must still read bank 0's mark. Later rows that switch the ROM
    // off rely on finding RAM_MARK there.
    std::vector<check_entry> table = {{STORE, 0x9FFF, RAM_MARK, 0x9FFF, static_cast<std::uint8_t>(roml_mark(0))}};
    table.insert(table.end(), p.table.begin(), p.table.end());
    std::size_t at = 0x1000;
    for (const check_entry &e : table) {
        // A row is seven bytes with the low byte of each address first. The opening row becomes 01
        // FF 9F 5A FF 9F 40.
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(e.kind), static_cast<std::uint8_t>(e.address & 0xFF),
                                      static_cast<std::uint8_t>(e.address >> 8), e.value,
                                      static_cast<std::uint8_t>(e.probe & 0xFF), static_cast<std::uint8_t>(e.probe >> 8),
                                      e.expected};
        std::copy(std::begin(bytes), std::end(bytes), img.roml[0].begin() + static_cast<std::ptrdiff_t>(at));
        at += sizeof bytes;
    }
    // Zero is none of the kinds 1 to 3, so it cannot be mistaken for another row.
    img.roml[0][at] = 0; // the end of the table
    return ktr::test::banked_crt(p.type, img);
}

// Each ROML bank through its register, then the ROMH bank at $BFFF when the type shows one.
std::vector<check_entry> each_bank(int first, int last, auto &&access, bool with_romh = false)
{
    std::vector<check_entry> t;
    for (int n = first; n <= last; ++n) {
        // The callback only chooses the kind, address and value; the probe and expected byte it
        // returns are placeholders, replaced here.
        check_entry e = access(n);
        e.probe = 0x9FFF;
        e.expected = static_cast<std::uint8_t>(roml_mark(n));
        t.push_back(e);
        if (with_romh) {
            // A row without an access, so it looks at the bank that the row just before it
            // selected. The two must stay next to each other.
            t.push_back({PROBE, 0, 0, 0xBFFF, static_cast<std::uint8_t>(romh_mark(n))});
        }
    }
    return t;
}

// Appends the rows of b to a copy of a. The order matters, since a row starts from the bank state
// that the earlier ones left.
std::vector<check_entry> then(std::vector<check_entry> a, const std::vector<check_entry> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These casts are needed because a computed int may not be narrowed inside a braced initializer.
// They keep the low 8 or 16 bits.
auto u8(int v) { return static_cast<std::uint8_t>(v); }
auto u16(int v) { return static_cast<std::uint16_t>(v); }

std::vector<bank_program> bank_programs()
{
    // For the types that switch their ROM off with 0x80 at $DE00: the probe then reads the RAM
    // under it.
    const check_entry off_de00 = {STORE, 0xDE00, 0x80, 0x9FFF, RAM_MARK};
    // Switcher A's extra row selects bank 9 and finds its mark at $BFFF too, so the bank shows at
    // $A000 as well as at $8000. Switcher B keeps the lowest bank bit in bit 0 and moves the
    // others up to bit 3: bank 5 is 0x11. C and D take the bank from the address, C on a store
    // whose value stays 0xFF and D on a load. The closing rows of E check that a bank comes back
    // after the ROM was switched off.
    return {
        {"bank switcher A", ktr::CARTRIDGE_BANK_SWITCHER_A, 64, 0,
         then(each_bank(0, 63, [](int n) { return check_entry{STORE, 0xDE00, u8(n), 0, 0}; }),
              {{STORE, 0xDE00, 9, 0xBFFF, u8(roml_mark(9))}})},
        {"bank switcher B", ktr::CARTRIDGE_BANK_SWITCHER_B, 16, 0,
         each_bank(0, 15, [](int n) { return check_entry{STORE, 0xDE00, u8(((n >> 1) << 3) | (n & 1)), 0, 0}; })},
        {"bank switcher C", ktr::CARTRIDGE_BANK_SWITCHER_C, 64, 0,
         each_bank(0, 63, [](int n) { return check_entry{STORE, u16(0xDE00 + n), 0xFF, 0, 0}; })},
        {"bank switcher D", ktr::CARTRIDGE_BANK_SWITCHER_D, 16, 0,
         each_bank(0, 15, [](int n) { return check_entry{LOAD, u16(0xDE00 + n), 0, 0, 0}; })},
        {"bank switcher E", ktr::CARTRIDGE_BANK_SWITCHER_E, 64, 0,
         then(each_bank(0, 63, [](int n) { return check_entry{STORE, 0xDE00, u8(n), 0, 0}; }),
              {off_de00, {STORE, 0xDE00, 2, 0x9FFF, u8(roml_mark(2))}})},
        {"Super Games", ktr::CARTRIDGE_SUPER_GAMES, 4, 4,
         then(each_bank(0, 3, [](int n) { return check_entry{STORE, 0xDF00, u8(n), 0, 0}; }, true),
              {{STORE, 0xDF00, 0x0C, 0x9FFF, RAM_MARK}})},
        {"Comal-80", ktr::CARTRIDGE_COMAL80, 4, 4,
         each_bank(0, 3, [](int n) { return check_entry{STORE, 0xDE00, u8(0x80 + n), 0, 0}; }, true)},
        {"Zaxxon", ktr::CARTRIDGE_ZAXXON, 1, 2,
         {{LOAD, 0x9000, 0, 0xBFFF, u8(romh_mark(1))}, {LOAD, 0x8000, 0, 0xBFFF, u8(romh_mark(0))},
          {LOAD, 0x9FFE, 0, 0xBFFF, u8(romh_mark(1))}}},
        {"Ross", ktr::CARTRIDGE_ROSS, 2, 2,
         {{PROBE, 0, 0, 0xBFFF, u8(romh_mark(0))},
          {LOAD, 0xDE00, 0, 0x9FFF, u8(roml_mark(1))},
          {PROBE, 0, 0, 0xBFFF, u8(romh_mark(1))},
          {LOAD, 0xDF00, 0, 0x9FFF, RAM_MARK}}},
        {"Structured Basic", ktr::CARTRIDGE_STRUCTURED_BASIC, 2, 0,
         {{LOAD, 0xDE02, 0, 0x9FFF, u8(roml_mark(1))},
          {LOAD, 0xDE03, 0, 0x9FFF, RAM_MARK},
          {STORE, 0xDE01, 0, 0x9FFF, u8(roml_mark(0))}}},
        {"Dela EP64", ktr::CARTRIDGE_DELA_EP64, 9, 0,
         then(each_bank(1, 8,
                        [](int n) {
                            // Banks 1 to 8 become codes 4 to 11. The upper part of the code goes
                            // in the low bits and its lowest two bits in bits 4 and 5: bank 1 is
                            // 0x01, bank 6 is 0x12 and bank 8 is 0x32. The low bits are therefore
                            // never zero here, which leaves 0x00 for bank 0 in the last row.
                            const int code = n + 3;
                            return check_entry{STORE, 0xDE00, u8((code >> 2) | ((code & 3) << 4)), 0, 0};
                        }),
              {off_de00, {STORE, 0xDE00, 0x00, 0x9FFF, u8(roml_mark(0))}})},
        {"Dela EP7x8", ktr::CARTRIDGE_DELA_EP7X8, 8, 0,
         then(each_bank(0, 7, [](int n) { return check_entry{STORE, 0xDE00, u8(0xFF ^ (1 << n)), 0, 0}; }),
              {{STORE, 0xDE00, 0xFF, 0x9FFF, RAM_MARK}})},
        {"Dela EP256", ktr::CARTRIDGE_DELA_EP256, 33, 0,
         then(each_bank(1, 32,
                        [](int n) {
                            const int lo = (n - 1) & 7;
                            // The group of eight is stored inverted in bits 4 and 5. Bank 1 is
                            // 0x30, bank 10 is 0x21 and bank 32 is 0x07.
                            const int hi = (n - 1) >> 3;
                            return check_entry{STORE, 0xDE00, u8(lo | ((~hi & 3) << 4)), 0, 0};
                        }),
              {off_de00})},
        {"REX EP256", ktr::CARTRIDGE_REX_EP256, 8, 0,
         then(each_bank(1, 7,
                        [](int n) {
                            // Sockets 0 (32 KB, banks 1-4), 1 (16 KB, banks 5-6), 2 (8 KB, bank 7).
                            const int value = n <= 4 ? (n - 1) << 4 : n <= 6 ? ((n - 5) << 4) | 1 : 2;
                            // The low bits name the socket and the high four bits the bank inside
                            // it: bank 3 is 0x20, bank 6 is 0x11 and bank 7 is 0x02. Bank 7 must
                            // be selected last, because the $DFE0 row after these expects it back
                            // once $DFC0 has switched the ROM off.
                            return check_entry{STORE, 0xDFA0, u8(value), 0, 0};
                        }),
              {{LOAD, 0xDFC0, 0, 0x9FFF, RAM_MARK}, {LOAD, 0xDFE0, 0, 0x9FFF, u8(roml_mark(7))}}),
         {0x8000, 0x4000, 0x2000}},
    };
}

TEST(CartridgeProgram, EachBankSwitcherReadsItsOwnBanksBack)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    for (const bank_program &p : bank_programs()) {
        SCOPED_TRACE(p.what);
        const std::string file = tmp.file("bank.crt");
        ktr::test::write_bytes(file, bank_check_crt(p));
        // The run stops at BANK, which is shorter than the good verdict, so the search for BANKS
        // OK below is what tells a pass.
        auto r = ktr::test::ktr_run("c64 --roms " + dir + " --frames 300 --warp --screen --until 'BANK' -- -cartcrt " +
                                    file);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("BANKS OK"), std::string::npos) << r.out;
    }
}

TEST(CartridgeProgram, TheProgramRunsABankSwitchersCheck)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    ktr::test::keep_user_files_in(tmp.path());
    const std::string file = tmp.file("ep256.crt");
    const auto programs = bank_programs();
    // The result is used without a test for the end of the list, so bank_programs must keep its
    // Dela EP256 entry.
    const auto p = std::find_if(programs.begin(), programs.end(),
                                [](const bank_program &b) { return b.type == ktr::CARTRIDGE_DELA_EP256; });
    ktr::test::write_bytes(file, bank_check_crt(*p));
    // The folder has to exist before saved looks into it, since a directory_iterator on a missing
    // folder throws.
    std::filesystem::create_directory(tmp.path() / "disk");
    auto run = ktr::test::program_start(ktr::test::bin_program("ktr"),
                                        {"-cartcrt", file, "-console", "-warp", "-directory",
                                         dir + "/C64;" + dir + "/DRIVES;$$", "-sounddev", "dummy", "-fs8",
                                         (tmp.path() / "disk").string(), "-device8", "1", "+truedrive"},
                                        tmp.path() / "run.out");
    // The check saves its verdict as a file on the file system device.
    auto saved = [&](const std::string &verdict) {
        for (const auto &entry : std::filesystem::directory_iterator(tmp.path() / "disk")) {
            std::string name = entry.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // Compares only the start of the lower-cased name, so letter case and anything after
            // the verdict do not matter.
            if (name.rfind(verdict, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    bool passed = false;
    bool failed = false;
    // Looks every 100 ms for up to about 30 seconds and stops at the first verdict. If neither
    // file appears, both flags stay false and the test fails on passed.
    for (int i = 0; i < 300 && !passed && !failed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        passed = saved("pass");
        failed = saved("fail");
    }
    ktr::test::program_end(run);
    EXPECT_TRUE(passed) << run.text;
    EXPECT_FALSE(failed);
}

TEST(CartridgeProgram, TheHelpListsTheCartridgeOptions)
{
    // Joins the error output to the standard output, so the help is found on either. This test
    // needs no ROMs.
    auto r = ktr::test::run_command(ktr::test::bin_program("ktr").string() + " -help 2>&1");
    EXPECT_EQ(r.exit_code, 0);
    for (const char *line : {"Attach CRT cartridge image", "Attach generic 8KB cartridge image",
                             "Attach generic 16KB cartridge image", "Reset machine if a cartridge is attached or detached",
                             "Do not reset machine if a cartridge is attached or detached",
                             "Attach raw 64KB Retro Replay cartridge image", "Enable expert cartridge",
                             "Attach raw 8KB Epyx fastload cartridge image", "Attach CBM IEEE488 cartridge image",
                             "Attach raw 16KB Westermann learning cartridge image",
                             "Attach raw Structured Basic cartridge image", "Attach raw 16KB StarDOS cartridge image"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    for (const char *option : {"-cartcrt", "-cart8", "-cart16", "-cartreset", "+cartreset", "-cartstardos", "-cartepyx",
                               "-cartieee488", "-cartwestermann", "-cartstb"}) {
        // The newline in front requires the option to start a line, so a mention inside another
        // option's description does not count.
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
    // The first 100 bytes still begin like a good CRT file but cannot hold the 8 KB chip, so the
    // file breaks off early.
    cut.resize(100);
    ktr::test::write_bytes(bad, cut);
    const std::vector<std::string> common = {"-console", "-directory", dir + "/C64;" + dir + "/DRIVES;$$",
                                             "-sounddev", "dummy"};
    // Runs the program with one cartridge and the common options. Each run gets its own output
    // file, so the second does not overwrite the first.
    auto start = [&](const std::string &file, const char *out) {
        std::vector<std::string> args = {"-cartcrt", file};
        args.insert(args.end(), common.begin(), common.end());
        return ktr::test::program_start(ktr::test::bin_program("ktr"), args, tmp.path() / out);
    };
    auto run = start(good, "good.out");
    EXPECT_TRUE(ktr::test::program_wait_for(run, "Main CPU: starting"));
    ktr::test::program_end(run);
    // 143 is 128 plus 15, the number of SIGTERM: the program was still running until it was told
    // to stop.
    EXPECT_EQ(run.exit_code, 143) << run.text;
    EXPECT_EQ(run.text.find("good.crt"), std::string::npos) << run.text;

    auto refused = start(bad, "bad.out");
    // Start-up ends by itself: wait for the end, not for a text.
    EXPECT_FALSE(ktr::test::program_wait_for(refused, "Main CPU: starting"));
    ktr::test::program_end(refused);
    // Exit code 1, and not 143, shows that the program gave up by itself and was not stopped by
    // program_end.
    EXPECT_EQ(refused.exit_code, 1) << refused.text;
    EXPECT_NE(refused.text.find("bad.crt"), std::string::npos) << refused.text;
}

} // namespace
