// Tests of attaching and detaching cartridges on the whole machine: each generic kind runs its own start
// code, a failed attach leaves the port empty, detach frees the lines and brings BASIC back, and the
// settings follow what is attached.
#include "cart/cartridge.h"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/cart/crt_writer.h"

namespace {

using ktr::test::c64_machine_run;

// Reads the 1000 cells from $0400 straight out of RAM, so the result does not depend on what a
// cartridge maps, but the screen must still be at $0400. Rows are joined without a separator. Code
// 0 becomes a NUL character inside the string, which find() passes over.
std::string screen_text()
{
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        const std::uint8_t code = ktr::c64mem_ram[0x0400 + i] & 0x7F;
        // Screen code 0x92, a reversed R, loses bit 7 above and becomes 0x12 = 18, hence 'A' + 17
        // = 'R'. Codes 0x20 to 0x3F equal their ASCII characters; those from 0x40 up turn into
        // '?'.
        text += code >= 1 && code <= 26 ? static_cast<char>('A' + code - 1) : code < 0x40 ? static_cast<char>(code) : '?';
    }
    return text;
}

bool screen_shows(const std::string &text)
{
    return screen_text().find(text) != std::string::npos;
}

// The tests share one machine through static calls and global memory, so its state outlives a
// test. SetUp therefore puts back the reset setting and empties the port, whatever an earlier test
// left behind when an ASSERT ended it early.
class Cartridge : public testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        ktr::resource_assign_int("CartridgeReset", 1);
        // The result is ignored: with an empty port the call returns -1, which is fine here.
        ktr::cartridge_remove_image();
        c64_machine_run::frames(2);
    }

    void TearDown() override { ktr::cartridge_remove_image(); }

    // The file name matters for refused images, because tests search the captured log for it.
    std::string write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = dir.file(name);
        ktr::test::write_bytes(path, bytes);
        return path;
    }

    // Attaches, lets the machine reset and start for a while.
    int attach_and_run(int type, const std::string &path)
    {
        // The result is kept while the frames run, and they run after a failed attach as well.
        const int result = ktr::cartridge_insert_image(type, path.c_str());
        c64_machine_run::frames(150);
        return result;
    }

    ktr::test::TempDir dir;
};

struct start_case {
    const char *what;
    int type;            // as attached
    const char *fixture; // written as a CRT when the type is 0, else raw
    // What cartridge_attached_type() must report. For a CRT it differs from the type passed in,
    // since the file's contents decide between 8 KB, 16 KB and Ultimax.
    int effective;
    const char *text;
};

// There is no detach between the cases, so from the second on an attach replaces a cartridge still
// in the port. Neighbouring cases expect different texts, so a screen left over from the case
// before cannot pass for a new start.
TEST_F(Cartridge, EachGenericCartridgeRunsItsOwnStartCode)
{
    using ktr::test::crt_bytes;
    using ktr::test::fixture_rom;
    const auto rom8 = fixture_rom("cart8k");
    const auto rom16 = fixture_rom("cart16k");
    const auto upper = fixture_rom("ultimax");
    // The sizes are checked first because the three CRTs share hardware type 0 and differ only in
    // their chips, so a wrong fixture would show up later as a wrong kind.
    ASSERT_EQ(rom8.size(), 0x2000u);
    ASSERT_EQ(rom16.size(), 0x4000u);
    ASSERT_EQ(upper.size(), 0x2000u);
    struct file_case {
        start_case c;
        std::vector<std::uint8_t> bytes;
    };
    const file_case cases[] = {
        {{"CRT 8 KB", ktr::CARTRIDGE_CRT, "a.crt", ktr::CARTRIDGE_GENERIC_8KB, "CARTRIDGE 8K RUNS"},
         crt_bytes(0, {{0, 0x8000, rom8}})},
        {{"CRT 16 KB", ktr::CARTRIDGE_CRT, "b.crt", ktr::CARTRIDGE_GENERIC_16KB, "CARTRIDGE 16K RUNS"},
         crt_bytes(0, {{0, 0x8000, rom16}})},
        {{"CRT Ultimax", ktr::CARTRIDGE_CRT, "c.crt", ktr::CARTRIDGE_ULTIMAX, "ULTIMAX RUNS"},
         crt_bytes(0, {{0, 0x8000, ktr::test::screen_code_chip("ULTIMAX RUNS")}, {0, 0xE000, upper}})},
        {{"raw 8 KB", ktr::CARTRIDGE_GENERIC_8KB, "a.bin", ktr::CARTRIDGE_GENERIC_8KB, "CARTRIDGE 8K RUNS"}, rom8},
        {{"raw 16 KB", ktr::CARTRIDGE_GENERIC_16KB, "b.bin", ktr::CARTRIDGE_GENERIC_16KB, "CARTRIDGE 16K RUNS"},
         rom16},
    };
    for (const file_case &f : cases) {
        SCOPED_TRACE(f.c.what);
        const std::string path = write(f.c.fixture, f.bytes);
        ASSERT_EQ(attach_and_run(f.c.type, path), 0);
        EXPECT_EQ(ktr::cartridge_attached_id(), f.c.type);
        EXPECT_EQ(ktr::cartridge_attached_type(), f.c.effective);
        // 99 is a filler, so that a fetch that stores nothing shows up as a mismatch.
        int setting = 99;
        ktr::resource_fetch_int("CartridgeType", &setting);
        EXPECT_EQ(setting, f.c.type);
        EXPECT_TRUE(screen_shows(f.c.text)) << screen_text();
    }
}

TEST_F(Cartridge, RawImagesKeepOrSkipTheLoadAddressByLength)
{
    // With its two-byte load address the 8 KB image is 8194 bytes long and still attaches.
    const auto prg = ktr::test::read_file_bytes(ktr::test::asm_fixture("cart8k"));
    // The file is passed on with its load address still in front, unlike the ROM from fixture_rom,
    // which is 0x2000 bytes: 8192 + 2 = 8194.
    ASSERT_EQ(attach_and_run(ktr::CARTRIDGE_GENERIC_8KB, write("a.prg", {prg.begin(), prg.end()})), 0);
    EXPECT_TRUE(screen_shows("CARTRIDGE 8K RUNS"));
    // A file of the wrong size is refused and nothing stays attached.
    testing::internal::CaptureStderr();
    // The 8 KB cartridge from above is still attached here, so the check for CARTRIDGE_NONE below
    // also shows that a refused image takes the old one out. 0x1234 is 4660 bytes, far from the
    // 16384 of a 16 KB image.
    EXPECT_EQ(ktr::cartridge_insert_image(ktr::CARTRIDGE_GENERIC_16KB, write("b.bin", std::vector<std::uint8_t>(0x1234)).c_str()),
              -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("b.bin"), std::string::npos);
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_NONE);
}

// A 16 KB image is used because it claims both ROML and ROMH, so the detach has two owners to
// release.
TEST_F(Cartridge, DetachFreesTheLinesAndBringsBasicBack)
{
    const std::string path = write("a.bin", ktr::test::fixture_rom("cart16k"));
    ASSERT_EQ(attach_and_run(ktr::CARTRIDGE_GENERIC_16KB, path), 0);
    ASSERT_NE(ktr::expport_romh_owner(), nullptr);
    EXPECT_EQ(ktr::cartridge_remove_image(), 0);
    // A second detach finds the port empty and reports that with -1.
    EXPECT_EQ(ktr::cartridge_remove_image(), -1);
    EXPECT_EQ(ktr::expport_roml_owner(), nullptr);
    EXPECT_EQ(ktr::expport_romh_owner(), nullptr);
    EXPECT_EQ(ktr::c64mem_game_asserted, 0);
    EXPECT_EQ(ktr::c64mem_exrom_asserted, 0);
    // The detach resets the machine while CartridgeReset is 1; these frames give BASIC time to
    // print its prompt.
    c64_machine_run::frames(150);
    EXPECT_TRUE(screen_shows("READY.")) << screen_text();
    int setting = 99;
    ktr::resource_fetch_int("CartridgeType", &setting);
    EXPECT_EQ(setting, ktr::CARTRIDGE_NONE);
    // Another owner of the same lines attaches without a conflict.
    EXPECT_EQ(attach_and_run(ktr::CARTRIDGE_CRT,
                             write("u.crt", ktr::test::crt_bytes(0, {{0, 0xE000, ktr::test::fixture_rom("ultimax")}}))),
              0);
    // The owner's name shows that ROMH now belongs to the Ultimax cartridge and not to the 16 KB
    // one removed above.
    EXPECT_STREQ(ktr::expport_romh_owner(), "Generic Ultimax");
}

// The port is filled first, so the test shows that a failed attach also removes what was there and
// does not fall back to it.
TEST_F(Cartridge, AFailedAttachLeavesThePortEmpty)
{
    ASSERT_EQ(attach_and_run(ktr::CARTRIDGE_GENERIC_8KB, write("a.bin", ktr::test::fixture_rom("cart8k"))), 0);
    // Hardware type 42 without any chips: the refusal must name the type in the log.
    const std::string bad = write("bad.crt", ktr::test::crt_bytes(42, {}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach_and_run(ktr::CARTRIDGE_CRT, bad), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("type 42"), std::string::npos) << log;
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_NONE);
    EXPECT_EQ(ktr::cartridge_crt_type(), ktr::CARTRIDGE_NONE);
    EXPECT_EQ(ktr::expport_roml_owner(), nullptr);
    // An empty name or no type does nothing and succeeds.
    EXPECT_EQ(ktr::cartridge_insert_image(ktr::CARTRIDGE_GENERIC_8KB, ""), 0);
    // The file is the one refused above, so a result of 0 means that its contents did not matter
    // for this type.
    EXPECT_EQ(ktr::cartridge_insert_image(ktr::CARTRIDGE_NONE, bad.c_str()), 0);
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_NONE);
}

TEST_F(Cartridge, SetAsDefaultNamesTheAttachedCartridgeInTheSettings)
{
    const std::string path = write("a.crt", ktr::test::crt_bytes(0, {{0, 0x8000, ktr::test::fixture_rom("cart8k")}}));
    ASSERT_EQ(attach_and_run(ktr::CARTRIDGE_CRT, path), 0);
    // Stores type and file name together. The type stored is CARTRIDGE_CRT, as passed to the
    // attach, not the 8 KB kind found in the file, so that the pair can be attached again.
    ktr::cartridge_set_default();
    int type = 99;
    const char *file = nullptr;
    ktr::resource_fetch_int("CartridgeType", &type);
    ktr::resource_fetch_string("CartridgeFile", &file);
    EXPECT_EQ(type, ktr::CARTRIDGE_CRT);
    // Stops before std::string is built from a null pointer.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file), path);
    // The settings' assignment did not attach a second time or detach it.
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_GENERIC_8KB);
    ktr::cartridge_remove_image();
    // With an empty port the same call clears both settings; the file name becomes an empty
    // string, not null.
    ktr::cartridge_set_default();
    ktr::resource_fetch_int("CartridgeType", &type);
    ktr::resource_fetch_string("CartridgeFile", &file);
    EXPECT_EQ(type, ktr::CARTRIDGE_NONE);
    EXPECT_STREQ(file, "");
}

TEST_F(Cartridge, WithoutCartridgeResetTheMachineRunsOn)
{
    ktr::resource_assign_int("CartridgeReset", 0);
    // BASIC must be up before the attach, or a missing start text could just mean that the machine
    // had not come far enough.
    c64_machine_run::frames(150);
    ASSERT_TRUE(screen_shows("READY."));
    ASSERT_EQ(attach_and_run(ktr::CARTRIDGE_GENERIC_8KB, write("a.bin", ktr::test::fixture_rom("cart8k"))), 0);
    // The cartridge is mapped but its start code never ran.
    EXPECT_FALSE(screen_shows("CARTRIDGE 8K RUNS"));
    // $C3 is the first byte of the signature at $8004 that the Kernal looks for during a reset.
    // Reading it proves that the ROM is mapped even though no reset has acted on it.
    EXPECT_EQ(ktr::c64mem_read_byte(0x8004), 0xC3);
    ktr::resource_assign_int("CartridgeReset", 1);
}

// A banked CRT whose ROML bank n is filled with $10 + n and ROMH bank n with $20 + n.
std::vector<std::uint8_t> banked_crt(int type)
{
    std::vector<ktr::test::crt_chip> chips;
    // Simon's Basic comes as two 8 KB chips at $8000 and $A000. The other types get four 16 KB
    // chips whose upper half is the ROMH bank: bank 2 holds 0x12 up to offset 0x1FFF and 0x22 from
    // 0x2000.
    if (type == ktr::CARTRIDGE_SIMONS_BASIC) {
        chips = {{0, 0x8000, std::vector<std::uint8_t>(0x2000, 0x10)}, {0, 0xA000, std::vector<std::uint8_t>(0x2000, 0x20)}};
    } else {
        for (int n = 0; n < 4; ++n) {
            std::vector<std::uint8_t> data(0x4000, static_cast<std::uint8_t>(0x10 + n));
            std::fill(data.begin() + 0x2000, data.end(), static_cast<std::uint8_t>(0x20 + n));
            chips.push_back({n, 0x8000, data});
        }
    }
    return ktr::test::crt_bytes(type, chips);
}

// The markers are negative so that they cannot equal a byte read from the bus.
constexpr int BASIC = -1; // $A000 shows the BASIC ROM
constexpr int RAM = -2;   // the cartridge is off: RAM shows

// Address 0 means no access, just a look at the mapping. The value is used for writes; a read only
// prints it in the trace.
struct register_step {
    bool write;
    std::uint16_t address;
    std::uint8_t value;
    int at_8000;
    int at_a000;
};

struct register_case {
    const char *what;
    int type;
    std::vector<register_step> steps; // the first step is the mapping right after the attach
};

TEST_F(Cartridge, BankSwitchingRegistersSelectBanksAndMappings)
{
    // Steps build on each other. For Super Games, 0x06 has bank 2 in its low bits and bit 2 set,
    // so $8000 shows 0x12 and BASIC returns at $A000, while 0x0C switches off. For Comal-80, 0x05
    // lacks bit 7 and leaves bank 2 in place. $DF7F and $DEFF check that the registers answer
    // across their I/O page.
    const register_case cases[] = {
        {"Super Games",
         ktr::CARTRIDGE_SUPER_GAMES,
         {{false, 0, 0, 0x10, BASIC},
          {true, 0xDF00, 0x01, 0x11, 0x21},
          {true, 0xDF7F, 0x06, 0x12, BASIC},
          {true, 0xDF00, 0x03, 0x13, 0x23},
          {true, 0xDF00, 0x0C, RAM, BASIC}}},
        {"Comal-80",
         ktr::CARTRIDGE_COMAL80,
         {{false, 0, 0, 0x10, BASIC},
          {true, 0xDE00, 0x82, 0x12, BASIC},
          {true, 0xDE00, 0x05, 0x12, BASIC},
          {true, 0xDEFF, 0x83, 0x13, BASIC}}},
        {"Simon's Basic",
         ktr::CARTRIDGE_SIMONS_BASIC,
         {{false, 0, 0, 0x10, 0x20}, {false, 0xDE00, 0, 0x10, BASIC}, {true, 0xDE00, 0, 0x10, 0x20}}},
    };
    // Without a reset and without running frames, the mapping changes only through the accesses in
    // the table.
    ktr::resource_assign_int("CartridgeReset", 0);
    for (const register_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ktr::cartridge_insert_image(ktr::CARTRIDGE_CRT, write("bank.crt", banked_crt(c.type)).c_str()), 0);
        EXPECT_EQ(ktr::cartridge_attached_type(), c.type);
        for (const register_step &s : c.steps) {
            SCOPED_TRACE(testing::Message() << (s.write ? "write $" : "read $") << std::hex << s.address << " value $"
                                            << int(s.value));
            if (s.address != 0) {
                if (s.write) {
                    ktr::c64mem_write_byte(s.address, s.value);
                } else {
                    // The value read is dropped; the access itself is what switches Simon's Basic
                    // to 8 KB.
                    ktr::c64mem_read_byte(s.address);
                }
            }
            // Fetched after the access, from the RAM array directly, so it holds what $8000 must
            // show once the cartridge is off.
            const int ram = ktr::c64mem_ram[0x8000];
            EXPECT_EQ(ktr::c64mem_read_byte(0x8000), s.at_8000 == RAM ? ram : s.at_8000);
            EXPECT_EQ(ktr::c64mem_read_byte(0xA000), s.at_a000 == BASIC ? ktr::c64mem_basic_rom[0] : s.at_a000);
        }
    }
    ktr::resource_assign_int("CartridgeReset", 1);
}

TEST_F(Cartridge, BankedCrtFilesWithABankPastTheCartridgeAreRefused)
{
    // Both boards take banks 0 to 3, so a chip for bank 4 is the first one out of range.
    for (int type : {ktr::CARTRIDGE_SUPER_GAMES, ktr::CARTRIDGE_COMAL80}) {
        SCOPED_TRACE(type);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ktr::cartridge_insert_image(
                      ktr::CARTRIDGE_CRT,
                      write("b.crt", ktr::test::crt_bytes(type, {{4, 0x8000, std::vector<std::uint8_t>(0x4000)}})).c_str()),
                  -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("b.crt"), std::string::npos);
    }
    // Simon's Basic needs both of its chips.
    EXPECT_EQ(ktr::cartridge_insert_image(
                  ktr::CARTRIDGE_CRT,
                  write("s.crt", ktr::test::crt_bytes(4, {{0, 0x8000, std::vector<std::uint8_t>(0x2000)}})).c_str()),
              -1);
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_NONE);
}

} // namespace
