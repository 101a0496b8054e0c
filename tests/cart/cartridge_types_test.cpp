// Tests of the ROM and bank-switching cartridge types on the whole machine: for each type a table of
// register accesses and what $8000, $A000 and $E000 show after each (and after a reset), the I/O reads
// the boards drive, the Magic Formel's Ultimax window, StarDOS's own Kernal and the IEEE-488 interface.
#include <gtest/gtest.h>

#include <string>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "cart/cartridge.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/cart/banked_images.h"

namespace {

using ktr::test::bank_bytes;
using ktr::test::banked_image;
using ktr::test::c64_machine_run;
using ktr::test::marker_bank;

// The three markers are negative and so stay clear of the byte values 0 to 255 that the banks are
// filled with.
constexpr int BASIC = -1;  // the BASIC ROM shows
constexpr int RAM = -2;    // the computer's RAM shows
constexpr int KERNAL = -3; // the Kernal ROM shows

enum class access { none, write, read, reset };

// One access and the memory view expected after it. Rows that stop after at_a000 expect the Kernal
// at $E000 and leave the read unchecked; a row that checks its read must spell out at_e000 to
// reach read_value.
struct step {
    access kind;
    std::uint16_t address;
    std::uint8_t value; // written, or for a read the value the bus shows (-1: not checked)
    int at_8000;
    int at_a000;
    int at_e000 = KERNAL;
    // Compared with the byte the access returns, for read steps only. A negative number turns the
    // check off.
    int read_value = -1;
};

struct type_case {
    const char *what;
    int type;
    banked_image image;
    std::vector<step> steps; // the first shows the mapping right after the attach
};

// Banks of 8 KB marked 0x40 + n (ROML) for the 512 KB switchers and the EPROM boards.
banked_image eight_kb_banks(int count)
{
    banked_image img;
    for (int n = 0; n < count; ++n) {
        // The marker gives the bank away: 64 banks run from 0x40 to 0x7F, and the 33 of the Dela
        // EP256 end at 0x60. More than 192 banks would not fit in a byte.
        img.roml.push_back(marker_bank(0x40 + n));
    }
    return img;
}

// 16 KB banks: ROML bank n marked 0x10 + n, ROMH bank n 0x20 + n.
banked_image sixteen_kb_banks(int count)
{
    banked_image img;
    for (int n = 0; n < count; ++n) {
        img.roml.push_back(marker_bank(0x10 + n));
        img.romh.push_back(marker_bank(0x20 + n));
    }
    return img;
}

// One ROML bank marked 0x10 whose pages $1E and $1F read 0x1E and 0x1F, and one ROMH bank 0x20.
banked_image single_bank()
{
    // Boards that show their ROM in I/O take $DExx from page $1E and $DFxx from page $1F. Distinct
    // fillings tell the two apart, and from the 0x10 at $8000: a read of $DE42 must give 0x1E and
    // one of $DF42 0x1F.
    banked_image img = sixteen_kb_banks(1);
    std::fill(img.roml[0].begin() + 0x1E00, img.roml[0].begin() + 0x1F00, 0x1E);
    std::fill(img.roml[0].begin() + 0x1F00, img.roml[0].end(), 0x1F);
    return img;
}

// Bank 0 is the board's own, followed by 1 + 2 + 4 banks for the sockets, eight in all. In the
// value written to $DFA0 the low digit picks the socket and the high digit the bank inside it.
// 0x32 is socket 2, bank 3, so 4 + 3 = 7 and marker 0x47. 0x21 asks the two-bank socket 1 for bank
// 2, which wraps to its first bank, marker 0x42.
banked_image rex_ep256_image()
{
    banked_image img = eight_kb_banks(8);
    img.rex_sockets = {0x2000, 0x4000, 0x8000}; // sockets 0-2: banks 1, 2-3, 4-7
    return img;
}

// Works on the mapping alone: CartridgeReset is 0 and no frames are run here, so no start code
// interferes and the accesses the tests make are what changes the board's state.
class CartridgeTypes : public testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        // Set before the removal, so that taking out a leftover cartridge does not reset the
        // machine either.
        ktr::resource_assign_int("CartridgeReset", 0);
        ktr::cartridge_remove_image();
    }

    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        // The cartridge goes while resets are still off, then the setting returns to 1, and the
        // rebuild at the end leaves the next test a memory map without a cartridge.
        ktr::cartridge_remove_image();
        ktr::resource_assign_int("CartridgeReset", 1);
        ktr::c64mem_build_tables();
    }

    int attach(int type, const std::vector<std::uint8_t> &bytes, const char *name = "cart.crt")
    {
        const std::string path = dir.file(name);
        ktr::test::write_bytes(path, bytes);
        return ktr::cartridge_insert_image(type, path.c_str());
    }

    ktr::test::TempDir dir;
};

// Reads the address exactly once and compares afterwards, because on some boards the read itself
// switches banks.
void expect_shows(std::uint16_t addr, int expected)
{
    const std::uint8_t seen = ktr::c64mem_read_byte(addr);
    switch (expected) {
    case BASIC:
        // The ROM arrays hold 8 KB, so the mask turns an address into an offset: $A000 and $E000
        // both become 0.
        EXPECT_EQ(seen, ktr::c64mem_basic_rom[addr & 0x1FFF]) << "BASIC at $" << std::hex << addr;
        break;
    case KERNAL:
        // This compares with the array as it is now. StarDOS replaces its contents, so that test
        // expects the number 0x5D and not KERNAL.
        EXPECT_EQ(seen, ktr::c64mem_kernal_rom[addr & 0x1FFF]) << "Kernal at $" << std::hex << addr;
        break;
    case RAM:
        EXPECT_EQ(seen, ktr::c64mem_ram[addr]) << "RAM at $" << std::hex << addr;
        break;
    default:
        EXPECT_EQ(seen, expected) << "at $" << std::hex << addr;
        break;
    }
}

// The steps run on the state the previous ones left, including the reads made by the checks
// themselves, so rows cannot be reordered or dropped freely.
void run_steps(const std::vector<step> &steps)
{
    for (const step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(s.kind) << " $" << std::hex << s.address
                                        << " value $" << int(s.value));
        switch (s.kind) {
        case access::write:
            ktr::c64mem_write_byte(s.address, s.value);
            break;
        case access::read: {
            // The byte is kept because reading again for the comparison would repeat the side
            // effect.
            const std::uint8_t got = ktr::c64mem_read_byte(s.address);
            if (s.read_value >= 0) {
                EXPECT_EQ(got, s.read_value) << "the read itself";
            }
            break;
        }
        case access::reset:
            // The reset mapping, as every machine reset applies it when it rebuilds the memory map.
            ktr::c64mem_build_tables();
            break;
        case access::none:
            break;
        }
        // $A000 first: the Zaxxon switches its ROMH bank on every ROML read.
        expect_shows(0xA000, s.at_a000);
        expect_shows(0xE000, s.at_e000);
        // This read puts the Zaxxon back on ROMH bank 0. After the step that reads $9000, $A000
        // shows 0x21 once, and the next step starts from bank 0 again.
        expect_shows(0x8000, s.at_8000);
    }
}

// Short names keep a step on one table row.
constexpr auto W = access::write;
constexpr auto R = access::read;
constexpr auto X = access::reset;
constexpr auto N = access::none;

// The CRT is built for the case's type and filled with marker banks, so one byte at an address
// tells which bank is mapped there.
TEST_F(CartridgeTypes, RegistersSelectBanksAndMappings)
{
    // Some bank numbers need working out. Bank switcher B: 0x09 gives 3 and 0x38 gives 14, which
    // fits bits 0, 3, 4 and 5 read as bank bits 0 to 3. Dela EP64: 0x32 is the second group of
    // four, entry 3, so 1 + 4 + 3 = 8, marker 0x48. Dela EP256: bits 4 and 5 count groups of eight
    // backwards, so 0x30 gives bank 1, while 0x07 gives 1 + 24 + 7 = 32, marker 0x60.
    const type_case cases[] = {
        {"bank switcher A: $A000 shows the ROML area's bank",
         ktr::CARTRIDGE_BANK_SWITCHER_A,
         eight_kb_banks(64),
         {{N, 0, 0, 0x40, 0x40}, {W, 0xDE00, 5, 0x45, 0x45}, {W, 0xDEFF, 0x7F, 0x7F, 0x7F}, {X, 0, 0, 0x40, 0x40}}},
        {"bank switcher B",
         ktr::CARTRIDGE_BANK_SWITCHER_B,
         eight_kb_banks(16),
         {{N, 0, 0, 0x40, 0x00}, {W, 0xDE00, 0x09, 0x43, 0x00}, {W, 0xDE00, 0x38, 0x4E, 0x00}, {X, 0, 0, 0x40, 0x00}}},
        {"bank switcher C: the address picks the bank",
         ktr::CARTRIDGE_BANK_SWITCHER_C,
         eight_kb_banks(64),
         {{N, 0, 0, 0x40, 0x50},
          {W, 0xDE17, 0x99, 0x57, BASIC},
          {R, 0xDE00, 0, 0x40, BASIC},
          {W, 0xDE3F, 0, 0x7F, BASIC},
          {X, 0, 0, 0x40, BASIC}}},
        {"bank switcher D: reads switch, writes do not",
         ktr::CARTRIDGE_BANK_SWITCHER_D,
         eight_kb_banks(64),
         {{N, 0, 0, 0x40, 0x50}, {R, 0xDE05, 0, 0x45, 0x50}, {W, 0xDE03, 3, 0x45, 0x50}, {X, 0, 0, 0x40, BASIC}}},
        {"bank switcher E: bit 7 switches off",
         ktr::CARTRIDGE_BANK_SWITCHER_E,
         eight_kb_banks(64),
         {{N, 0, 0, 0x40, BASIC},
          {W, 0xDE00, 0x80, RAM, BASIC},
          {W, 0xDE00, 0x03, 0x43, BASIC},
          {W, 0xDE00, 0x3F, 0x7F, BASIC},
          {X, 0, 0, 0x40, BASIC}}},
        {"Epyx Fastload: on at $DF18, off at $DF38, other reads leave it",
         ktr::CARTRIDGE_EPYX_FASTLOAD,
         single_bank(),
         {{N, 0, 0, 0x10, BASIC},
          {R, 0xDF38, 0, RAM, BASIC, KERNAL, 0x1F},
          {R, 0xDF00, 0, RAM, BASIC, KERNAL, 0x1F},
          {R, 0xDF18, 0, 0x10, BASIC, KERNAL, 0x1F},
          {R, 0xDF39, 0, 0x10, BASIC},
          {R, 0xDE00, 0, 0x10, BASIC}}},
        {"Westermann: an I/O 2 read leaves 8 KB",
         ktr::CARTRIDGE_WESTERMANN,
         single_bank(),
         {{N, 0, 0, 0x10, 0x20}, {R, 0xDF00, 0, 0x10, BASIC}, {X, 0, 0, 0x10, 0x20}}},
        {"REX: I/O 2 reads below $DFC0 switch off, from $DFC0 on",
         ktr::CARTRIDGE_REX,
         single_bank(),
         {{N, 0, 0, 0x10, BASIC}, {R, 0xDFBF, 0, RAM, BASIC}, {R, 0xDFC0, 0, 0x10, BASIC}, {R, 0xDF00, 0, RAM, BASIC}}},
        {"Warpspeed: its ROM in I/O, writes switch",
         ktr::CARTRIDGE_WARPSPEED,
         single_bank(),
         {{N, 0, 0, 0x10, 0x20},
          {R, 0xDE42, 0, 0x10, 0x20, KERNAL, 0x1E},
          {R, 0xDF42, 0, 0x10, 0x20, KERNAL, 0x1F},
          {W, 0xDF00, 0, RAM, BASIC},
          {W, 0xDE00, 0, 0x10, 0x20}}},
        {"Zaxxon: the ROML half read picks the ROMH bank",
         ktr::CARTRIDGE_ZAXXON,
         sixteen_kb_banks(2),
         {{N, 0, 0, 0x10, 0x20}, {R, 0x9000, 0, 0x10, 0x21}, {R, 0x8FFF, 0, 0x10, 0x20}}},
        {"Structured Basic: $DE00/$DE01 bank 0, $DE02 bank 1, $DE03 off",
         ktr::CARTRIDGE_STRUCTURED_BASIC,
         eight_kb_banks(2),
         {{N, 0, 0, 0x40, BASIC},
          {R, 0xDE02, 0, 0x41, BASIC},
          {W, 0xDE03, 0, RAM, BASIC},
          {R, 0xDE01, 0, 0x40, BASIC},
          {W, 0xDEFE, 0, 0x41, BASIC},
          {W, 0xDE04, 0, 0x40, BASIC}}},
        {"Ross: an I/O 1 read selects bank 1, an I/O 2 read switches off",
         ktr::CARTRIDGE_ROSS,
         sixteen_kb_banks(2),
         {{N, 0, 0, 0x10, BASIC}, {X, 0, 0, 0x10, 0x20}, {R, 0xDE00, 0, 0x11, 0x21}, {R, 0xDF00, 0, RAM, BASIC}}},
        {"Dela EP64",
         ktr::CARTRIDGE_DELA_EP64,
         eight_kb_banks(9),
         {{N, 0, 0, 0x40, BASIC},
          {W, 0xDE00, 0x01, 0x41, BASIC},
          {W, 0xDE00, 0x31, 0x44, BASIC},
          {W, 0xDE00, 0x02, 0x45, BASIC},
          {W, 0xDE00, 0x32, 0x48, BASIC},
          {W, 0xDE00, 0x03, 0x40, BASIC},
          {W, 0xDE00, 0x81, RAM, BASIC},
          {X, 0, 0, 0x40, BASIC}}},
        {"Dela EP7x8: the highest clear bit picks the bank",
         ktr::CARTRIDGE_DELA_EP7X8,
         eight_kb_banks(8),
         {{N, 0, 0, 0x40, BASIC},
          {W, 0xDE00, 0x7F, 0x47, BASIC},
          {W, 0xDE00, 0xFE, 0x40, BASIC},
          {W, 0xDE00, 0xFB, 0x42, BASIC},
          {W, 0xDE00, 0xFF, RAM, BASIC},
          {W, 0xDE00, 0x00, 0x47, BASIC},
          {X, 0, 0, 0x40, BASIC}}},
        {"Dela EP256",
         ktr::CARTRIDGE_DELA_EP256,
         eight_kb_banks(33),
         {{N, 0, 0, 0x40, BASIC},
          {W, 0xDE00, 0x30, 0x41, BASIC},
          {W, 0xDE00, 0x00, 0x59, BASIC},
          {W, 0xDE00, 0x07, 0x60, BASIC},
          {W, 0xDE00, 0x87, RAM, BASIC},
          {X, 0, 0, 0x40, BASIC}}},
        {"REX EP256: sockets of 8, 16 and 32 KB, empty sockets read $FF",
         ktr::CARTRIDGE_REX_EP256,
         rex_ep256_image(),
         {{N, 0, 0, 0x40, BASIC},
          {W, 0xDFA0, 0x00, 0x41, BASIC},
          {W, 0xDFA0, 0x11, 0x43, BASIC},
          {W, 0xDFA0, 0x21, 0x42, BASIC},
          {W, 0xDFA0, 0x32, 0x47, BASIC},
          {W, 0xDFA0, 0x08, 0x47, BASIC},
          {W, 0xDFA1, 0x00, 0x47, BASIC},
          {W, 0xDFA0, 0x03, 0xFF, BASIC},
          {R, 0xDFC0, 0, RAM, BASIC},
          {R, 0xDFE0, 0, 0xFF, BASIC},
          {X, 0, 0, 0x40, BASIC}}},
        {"Mikro Assembler: its ROM in I/O 1 and I/O 2",
         ktr::CARTRIDGE_MIKRO_ASSEMBLER,
         single_bank(),
         {{N, 0, 0, 0x10, BASIC}, {R, 0xDE07, 0, 0x10, BASIC, KERNAL, 0x1E}, {R, 0xDF07, 0, 0x10, BASIC, KERNAL, 0x1F}}},
    };
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(attach(ktr::CARTRIDGE_CRT, ktr::test::banked_crt(c.type, c.image)), 0);
        // The CRT path must report the board itself here, not CARTRIDGE_CRT; the steps would mean
        // nothing for another board.
        ASSERT_EQ(ktr::cartridge_attached_type(), c.type);
        run_steps(c.steps);
        // Frees the lines before the next case. If an ASSERT leaves the loop earlier, TearDown
        // does it.
        ktr::cartridge_remove_image();
    }
}

// An ordinary Ultimax cartridge hides most of the computer's memory. This board must show its ROM
// at $E000 and still leave RAM at $4000 and $8000 and BASIC at $A000.
TEST_F(CartridgeTypes, MagicFormelLeavesTheComputersMemoryAroundItsUltimaxWindow)
{
    ASSERT_EQ(attach(ktr::CARTRIDGE_CRT, ktr::test::banked_crt(ktr::CARTRIDGE_MAGIC_FORMEL, eight_kb_banks(8))), 0);
    // Stores below $E000 reach the computer's RAM; stores into the window reach the cartridge RAM.
    ktr::c64mem_write_byte(0x8123, 0x5A);
    EXPECT_EQ(ktr::c64mem_ram[0x8123], 0x5A);
    ktr::c64mem_write_byte(0x4000, 0xA5);
    EXPECT_EQ(ktr::c64mem_ram[0x4000], 0xA5);
    // Offset $123 in the window is byte $23 of cartridge RAM page 1. Once the write to $DF81 has
    // selected page 1, the steps read it back at $DE23.
    ktr::c64mem_write_byte(0xE123, 0x77);
    // The address carries the command: $DF03 selects bank 3, marker 0x43, and $DF11 switches the
    // window off so that the Kernal returns. The reset brings it back with bank 0.
    run_steps({{N, 0, 0, RAM, BASIC, 0x40},
               {W, 0xDF03, 0, RAM, BASIC, 0x43},
               {W, 0xDF81, 0, RAM, BASIC, 0x43},
               // RAM page 1 in I/O 1: the byte stored at $E123.
               {R, 0xDE23, 0, RAM, BASIC, 0x43, 0x77},
               {W, 0xDE24, 0x66, RAM, BASIC, 0x43},
               {R, 0xDE24, 0, RAM, BASIC, 0x43, 0x66},
               {W, 0xDF11, 0, RAM, BASIC, KERNAL},
               {X, 0, 0, RAM, BASIC, 0x40}});
    // Read after the reset step, to show that neither the bank changes nor the reset disturbed the
    // RAM below the window.
    EXPECT_EQ(ktr::c64mem_read_byte(0x4000), 0xA5);
    // The VIC-II does not see the window in its phi1 fetches.
    EXPECT_EQ(ktr::cart_ultimax_phi1, 0);
    EXPECT_EQ(ktr::cart_ultimax_phi2, 1);
}

TEST_F(CartridgeTypes, StarDosBringsItsKernalAndCountsItsSwitchReads)
{
    // Taken before the attach, since the board overwrites the Kernal array and the detach must put
    // this byte back.
    const std::uint8_t normal_kernal = ktr::c64mem_kernal_rom[0x100];
    banked_image img;
    img.roml = {marker_bank(0x10)};
    img.romh = {marker_bank(0x5D)}; // the board's Kernal
    ASSERT_EQ(attach(ktr::CARTRIDGE_CRT, ktr::test::banked_crt(ktr::CARTRIDGE_STARDOS, img)), 0);
    // Looks at the array and not at the bus, so it shows that the Kernal image itself was
    // exchanged.
    EXPECT_EQ(ktr::c64mem_kernal_rom[0x100], 0x5D);
    run_steps({{N, 0, 0, RAM, BASIC, 0x5D}});
    // 255 reads are one short of the switch: the steps after the loop still see RAM first, then
    // the 256th read of $DE61 maps the ROM. $DE60 leaves it mapped.
    for (int n = 0; n < 255; ++n) {
        ktr::c64mem_read_byte(0xDE61);
    }
    run_steps({{N, 0, 0, RAM, BASIC, 0x5D}, {R, 0xDE61, 0, 0x10, BASIC, 0x5D}, {R, 0xDE60, 0, 0x10, BASIC, 0x5D}});
    // Brings the switch-off counter to 255, one read short of its effect.
    auto read_off_counter = [] {
        for (int n = 0; n < 255; ++n) {
            ktr::c64mem_read_byte(0xDFA1);
        }
    };
    // Past 255 every further $DE61 read re-applies the mapping and clears the other counter again.
    read_off_counter();
    // The single $DE61 read sets the switch-off counter back to 0. Without that, the first read in
    // the next 255 would already have switched the ROM off.
    run_steps({{N, 0, 0, 0x10, BASIC, 0x5D}, {R, 0xDE61, 0, 0x10, BASIC, 0x5D}});
    read_off_counter();
    // The 256th $DFA1 read in a row takes the ROM away. The Kernal stays the board's own, and the
    // reset step then clears both counters.
    run_steps({{N, 0, 0, 0x10, BASIC, 0x5D}, {R, 0xDFA1, 0, RAM, BASIC, 0x5D}, {X, 0, 0, RAM, BASIC, 0x5D}});
    // The reset cleared the counters: one read does not switch on.
    run_steps({{R, 0xDE61, 0, RAM, BASIC, 0x5D}});
    EXPECT_EQ(ktr::cartridge_remove_image(), 0);
    EXPECT_EQ(ktr::c64mem_kernal_rom[0x100], normal_kernal);
}

TEST_F(CartridgeTypes, TheIeee488InterfaceShowsItsRomAndItsTpiInIo2)
{
    // 0x1400 is 5 KB. The last 1 KB is filled with 0x44, so a tail that got mapped would be seen
    // at $9000, where 0x00 is expected.
    bank_bytes rom(0x1400, 0x33); // longer than 4 KB: only the first 4 KB count
    std::fill(rom.begin() + 0x1000, rom.end(), 0x44);
    ASSERT_EQ(attach(ktr::CARTRIDGE_IEEE488, rom, "ieee.bin"), 0);
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_IEEE488);
    expect_shows(0x8000, 0x33);
    expect_shows(0x8FFF, 0x33);
    expect_shows(0x9000, 0x00);
    // Port B's direction register ($DF04, mirrored every 8 bytes) reads back what was written.
    ktr::c64mem_write_byte(0xDF04, 0x5A);
    EXPECT_EQ(ktr::c64mem_read_byte(0xDF04), 0x5A);
    // $0C and $04 agree in their low three bits, which pick the register.
    EXPECT_EQ(ktr::c64mem_read_byte(0xDF0C), 0x5A);
    // A file shorter than 4 KB is refused.
    testing::internal::CaptureStderr();
    // 0xFFF is 4095 bytes, one short of the limit. The interface attached above is still in the
    // port, so the last check also shows that the refused file removed it.
    EXPECT_EQ(attach(ktr::CARTRIDGE_IEEE488, bank_bytes(0xFFF, 0x33), "short.bin"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("short.bin"), std::string::npos);
    EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_NONE);
}

// The owner name tells under which claim a board holds ROML: three of these boards go by a generic
// name, Structured Basic by its own.
struct raw_case {
    int type;
    std::size_t size;
    int at_8000;
    int at_a000;
    const char *roml_owner;
};

TEST_F(CartridgeTypes, RawImagesOfTheSimpleBoardsAttach)
{
    const raw_case cases[] = {
        {ktr::CARTRIDGE_EPYX_FASTLOAD, 0x2000, 0x10, BASIC, "Generic 8KB"},
        {ktr::CARTRIDGE_WESTERMANN, 0x4000, 0x10, 0x20, "Generic 16KB"},
        {ktr::CARTRIDGE_WARPSPEED, 0x4000, 0x10, 0x20, "Generic 16KB"},
        {ktr::CARTRIDGE_STRUCTURED_BASIC, 0x4000, 0x10, BASIC, "Structured Basic"},
    };
    for (const raw_case &c : cases) {
        SCOPED_TRACE(c.type);
        bank_bytes raw(c.size, 0x10);
        // The second 8 KB get another marker. For the 16 KB boards they appear at $A000; for
        // Structured Basic they are bank 1, so $A000 keeps showing BASIC.
        if (c.size > 0x2000) {
            std::fill(raw.begin() + 0x2000, raw.end(), 0x20);
        }
        ASSERT_EQ(attach(c.type, raw, "raw.bin"), 0);
        EXPECT_EQ(ktr::cartridge_attached_type(), c.type);
        expect_shows(0xA000, c.at_a000);
        expect_shows(0x8000, c.at_8000);
        // Ends the test with a clear failure if no owner is set, before the names are compared.
        ASSERT_NE(ktr::expport_roml_owner(), nullptr);
        EXPECT_STREQ(ktr::expport_roml_owner(), c.roml_owner);
        // The detach releases exactly what the attach claimed.
        EXPECT_EQ(ktr::cartridge_remove_image(), 0);
        EXPECT_EQ(ktr::expport_roml_owner(), nullptr);
    }
    // Structured Basic's raw image must be exactly 16 KB.
    testing::internal::CaptureStderr();
    // 0x4002 is 16 KB plus the two bytes of a load address, so this board does not accept an image
    // that still carries one.
    EXPECT_EQ(attach(ktr::CARTRIDGE_STRUCTURED_BASIC, bank_bytes(0x4002, 0), "stb.bin"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("stb.bin"), std::string::npos);
}

} // namespace
