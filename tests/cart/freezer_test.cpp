// Tests of the freezer cartridges, the Retro Replay, the Final cartridges and the Expert on the whole
// machine: each type's registers against a table of mappings, and the freeze button stopping a running
// program whose NMI handler shows what it reads of its cartridge.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "c64/c64mem.h"
#include "cart/cartridge.h"
#include "cart/carttypes.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/cart/crt_writer.h"

namespace {

using ktr::test::c64_machine_run;
using ktr::test::crt_chip;
using bytes = std::vector<std::uint8_t>;

// Checks the freezer cartridges from two sides: tables of register accesses with the mapping
// expected after each, and a fixture program that is frozen while it runs and whose NMI handler
// leaves what it read in screen memory. For the tables, run_cases attaches a cartridge, fills its
// RAM with known bytes and hands the steps to run_step in order; each step builds on the state the
// previous one left. All tests share one machine, so cartridges are removed between cases. This
// helper finds the NMI line by the source name "Cartridge" and gives false if there is none.
bool cart_nmi_held()
{
    const ktr::interrupt_status *cs = ktr::maincpu_interrupt_status;
    for (unsigned i = 0; i < cs->num_sources; ++i) {
        if (cs->int_name[i] == "Cartridge") {
            return (cs->pending_int[i] & ktr::IK_NMI) != 0;
        }
    }
    return false;
}

// Gives each test a machine without a cartridge and with CartridgeReset at 1. Both are put back
// afterwards, because the register tests set CartridgeReset to 0 and the machine is shared.
class Freezers : public testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        // The button tests depend on this setting: they attach a cartridge, ask for no reset
        // themselves and still expect its program to start.
        ktr::resource_assign_int("CartridgeReset", 1);
        ktr::cartridge_remove_image();
        // Gives a reset requested by the removal time to happen before the test attaches its own
        // cartridge.
        c64_machine_run::frames(2);
    }

    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        ktr::cartridge_remove_image();
        ktr::resource_assign_int("CartridgeReset", 1);
    }

    // Attaches the type from a raw file, or from a CRT file of the chips when there are any.
    int attach(int type, const bytes &raw, const std::vector<crt_chip> &chips)
    {
        // The presence of chips decides the format. With chips the type travels inside the CRT
        // file and the call asks for CARTRIDGE_CRT; a raw file carries no type, so the call names
        // it.
        const std::string path = dir.file(chips.empty() ? "cart.bin" : "cart.crt");
        ktr::test::write_bytes(path, chips.empty() ? raw : ktr::test::crt_bytes(type, chips));
        return ktr::cartridge_insert_image(chips.empty() ? type : ktr::CARTRIDGE_CRT, path.c_str());
    }

    // Lives as long as the test object and so outlasts TearDown: the image file is still there
    // when the cartridge is removed.
    ktr::test::TempDir dir;
};

// ---- Register tables ----

// Image block k (8 KB) holds 0x40 + k throughout; cartridge RAM bank b holds 0x30 + b.
bytes blocks(int count)
{
    // As a block is filled with one value, a single byte tells which block is mapped: $42 read at
    // $A000 means block 2 is there.
    bytes image;
    for (int k = 0; k < count; ++k) {
        image.insert(image.end(), 0x2000, static_cast<std::uint8_t>(0x40 + k));
    }
    return image;
}

bytes block_range(int first, int count)
{
    // Built from block 0 and then cut at the front, so the numbering stays absolute:
    // block_range(2, 2) holds $42 and $43, not $40 and $41.
    const bytes all = blocks(first + count);
    return bytes(all.begin() + first * 0x2000, all.end());
}

// The special codes are negative so that they cannot be mistaken for a byte from 0 to 255.
constexpr int BASIC = -1;   // $A000 shows BASIC
constexpr int RAM = -2;     // the computer's RAM shows
constexpr int KERNAL = -3;  // $E000 shows the Kernal
// Meant for a step's read field only, like the two bit 7 codes. In a mapping field expected()
// would return the code itself, and no byte read equals -4.
constexpr int BUS = -4;     // a read gives the open bus
constexpr int ANY = -5;     // not looked at
// Compares bit 7 alone and leaves the other seven bits open.
constexpr int BIT7_SET = -6;
constexpr int BIT7_CLEAR = -7;

// w: write, r: read (value checked), f: the freeze alarm fires, n: the freeze button, a: the NMI line
// raised, d: dropped, x: a machine reset's cartridge steps, m: CartridgeMode = value, i: the processor
// takes an NMI, h: the processor resets (its reset hook).
struct step {
    // The operation is carried out first; the fields from at_8000 on describe the state after it,
    // whichever operation it was.
    char op;
    // Used by w and r only.
    std::uint16_t address;
    // The byte stored by w, or the setting given by m.
    std::uint8_t value;
    // Looked at by r only; other operations carry ANY here.
    int read;
    int at_8000;
    int at_a000;
    int at_e000;
    int nmi; // -1: not looked at
};

struct type_case {
    const char *what;
    // Also compared with the type reported after the attach, which for a CRT file shows that the
    // type in its header was recognised.
    int type;
    bytes raw;                   // raw image, or
    std::vector<crt_chip> chips; // the CRT file's chips
    std::vector<step> steps;     // the first step checks the mapping after the attach
};

// Turns a mapping code into the byte that must be seen at addr. ROM and RAM are looked up at the
// moment of the check, so RAM stands for whatever the computer's memory holds then. Masking with
// $1FFF turns an address into an offset in an 8 KB ROM: $A000 and $E000 both become 0. Any code
// from 0 up is already the byte.
int expected(int code, std::uint16_t addr)
{
    switch (code) {
    case BASIC:
        return ktr::c64mem_basic_rom[addr & 0x1FFF];
    case RAM:
        return ktr::c64mem_ram[addr];
    case KERNAL:
        return ktr::c64mem_kernal_trap_rom[addr & 0x1FFF];
    default:
        return code;
    }
}

// Carries out one access or event and then checks the mapping and the NMI line it left. A failed
// ASSERT in here returns from this function only; run_cases still goes on with the next step.
void run_step(const step &s)
{
    switch (s.op) {
    case 'w':
        ktr::c64mem_write_byte(s.address, s.value);
        break;
    case 'r': {
        const int value = ktr::c64mem_read_byte(s.address);
        if (s.read == BUS) {
            // The bus value is asked for straight after the read with no machine cycle run in
            // between, so both belong to the same moment.
            EXPECT_EQ(value, ktr::vicii_phi1_bus_value());
        } else if (s.read == BIT7_SET || s.read == BIT7_CLEAR) {
            EXPECT_EQ((value & 0x80) != 0, s.read == BIT7_SET);
        } else if (s.read != ANY) {
            // With ANY the value is ignored, but the read has still been made. That matters on the
            // KCS Power, where reading $DE02 by itself changes the mapping.
            EXPECT_EQ(value, s.read) << "read";
        }
        break;
    }
    case 'f':
        // Applies the freeze mapping directly instead of waiting for the alarm, as no cycles run
        // during the tables. The button in n only pulls the line, so a table that wants the
        // mapping too follows it with f.
        ktr::cartridge_apply_freeze(0, nullptr);
        break;
    case 'n':
        ktr::cartridge_request_freeze();
        break;
    case 'a':
        ktr::cartridge_assert_freeze_nmi();
        break;
    case 'd':
        ktr::cartridge_release_freeze_nmi();
        break;
    case 'x':
        // The processor reset frees every interrupt line before the cartridge's reset step.
        ktr::cartridge_release_freeze_nmi();
        ktr::cartridge_reset();
        // The tables are rebuilt after the cartridge's reset step, so that the reads below see the
        // mapping it chose and not the one before.
        ktr::c64mem_build_tables();
        break;
    case 'm':
        ktr::resource_assign_int("CartridgeMode", s.value);
        break;
    case 'i':
        // The hook is called directly, as no processor runs here to take the NMI. Only a cartridge
        // that installs one can be given this step.
        ASSERT_NE(ktr::maincpu_interrupt_status->nmi_trap_func, nullptr);
        ktr::maincpu_interrupt_status->nmi_trap_func();
        break;
    case 'h':
        // Works like the NMI hook and only prepares the cartridge; the mapping of the reset itself
        // comes with a following x step.
        ASSERT_NE(ktr::maincpu_interrupt_status->reset_trap_func, nullptr);
        ktr::maincpu_interrupt_status->reset_trap_func(ktr::maincpu_interrupt_status);
        break;
    default:
        break;
    }
    // One byte at the start of each area stands for all of it, as the blocks and RAM banks are
    // uniform. Table rows that store into cartridge RAM use other offsets, such as $8010 or $DF10,
    // so they do not disturb these views.
    const struct {
        std::uint16_t addr;
        int code;
    } views[] = {{0x8000, s.at_8000}, {0xA000, s.at_a000}, {0xE000, s.at_e000}};
    for (const auto &v : views) {
        if (v.code != ANY) {
            EXPECT_EQ(ktr::c64mem_read_byte(v.addr), expected(v.code, v.addr)) << "at $" << std::hex << v.addr;
        }
    }
    // Negative means the line is not looked at; 0 and 1 demand that it is free or held.
    if (s.nmi >= 0) {
        EXPECT_EQ(cart_nmi_held(), s.nmi != 0) << "NMI line";
    }
}

// Attaches, checks and removes each case in turn. The attach comes in as a function because it is
// a member of the fixture, while this is a free function. A failed attach ends the whole run of
// cases, not just the one.
void run_cases(const std::vector<type_case> &cases, const std::function<int(const type_case &)> &attach)
{
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(attach(c), 0);
        ASSERT_EQ(ktr::cartridge_attached_type(), c.type);
        for (int i = 0; i < ktr::CARTRIDGE_RAM_SIZE; ++i) {
            // Dividing by 0x2000 gives the 8 KB bank, so byte 0x4000 gets $32. The values stay
            // below the $40 of the first ROM block, which lets a view tell RAM from ROM.
            ktr::cartridge_ram[i] = static_cast<std::uint8_t>(0x30 + i / 0x2000);
        }
        int n = 0;
        for (const step &s : c.steps) {
            // The step number is printed before the switch to hexadecimal, so it counts in decimal
            // like the rows of the table. The value is cast to int, as it would otherwise be
            // printed as a character.
            SCOPED_TRACE(testing::Message() << "step " << n++ << " '" << s.op << "' $" << std::hex << s.address << " $"
                                            << int(s.value));
            run_step(s);
        }
        ktr::cartridge_remove_image();
    }
}

TEST_F(Freezers, RegistersOfTheFreezerCartridges)
{
    // A row reads like this: a store of $11 to $DE00 on the Action Replay must show block 2 at
    // $8000 and $A000 and the Kernal at $E000. Bits 3 and 4 of $11 give the bank, binary 10. Where
    // a store locks the register, the next one must change nothing, and a freeze or a reset step
    // then has to make the register answer again.
    const std::vector<type_case> cases = {
        {"Action Replay",
         ktr::CARTRIDGE_ACTION_REPLAY,
         blocks(4),
         {},
         {{'r', 0, 0, ANY, 0x40, BASIC, KERNAL, 0},
          {'w', 0xDE00, 0x11, ANY, 0x42, 0x42, KERNAL, -1}, // 16 KB, bank 2
          {'r', 0xDF00, 0, 0x42, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x23, ANY, 0x30, ANY, 0x40, -1}, // Ultimax with RAM at $8000
          {'r', 0xDF00, 0, 0x30, ANY, ANY, ANY, -1},
          {'w', 0xDF00, 0x77, ANY, ANY, ANY, ANY, -1},
          {'r', 0xDF00, 0, 0x77, ANY, ANY, ANY, -1},
          {'a', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'w', 0xDE00, 0x44, ANY, 0x40, BASIC, KERNAL, 0}, // bit 6 drops the NMI, bit 2 locks
          {'w', 0xDE00, 0x01, ANY, 0x40, BASIC, KERNAL, -1},
          {'r', 0xDF00, 0, BUS, ANY, ANY, ANY, -1},
          {'f', 0, 0, ANY, 0x30, ANY, 0x40, -1},
          {'w', 0xDE00, 0x00, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x04, ANY, 0x40, BASIC, KERNAL, -1},
          {'x', 0, 0, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x01, ANY, 0x40, 0x40, KERNAL, -1}}},
        {"Action Replay 4",
         ktr::CARTRIDGE_ACTION_REPLAY4,
         blocks(4),
         {},
         {{'r', 0, 0, ANY, 0x41, BASIC, KERNAL, 0},
          {'w', 0xDE00, 0x19, ANY, 0x43, 0x43, KERNAL, -1}, // bank 3, 16 KB
          {'w', 0xDE00, 0x0A, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x00, ANY, 0x40, ANY, 0x40, -1}, // Ultimax: the ROM, never RAM
          {'w', 0xDE00, 0x02, ANY, RAM, BASIC, KERNAL, -1},
          {'r', 0xDF00, 0, 0x40, ANY, ANY, ANY, -1},
          {'a', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'w', 0xDE00, 0x4A, ANY, 0x40, BASIC, KERNAL, 1}, // no bit drops the NMI
          {'w', 0xDE00, 0x0E, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x19, ANY, 0x40, BASIC, KERNAL, -1},
          {'r', 0xDF00, 0, BUS, ANY, ANY, ANY, -1},
          {'f', 0, 0, ANY, 0x40, ANY, 0x40, -1},
          {'w', 0xDE00, 0x19, ANY, 0x43, 0x43, KERNAL, -1}}},
        {"Action Replay III",
         ktr::CARTRIDGE_ACTION_REPLAY3,
         blocks(2),
         {},
         {{'r', 0, 0, ANY, 0x41, BASIC, KERNAL, 0},
          {'w', 0xDE00, 0x08, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x01, ANY, RAM, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x09, ANY, 0x41, BASIC, KERNAL, -1},
          {'r', 0xDF00, 0, 0x41, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x4C, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDE00, 0x09, ANY, 0x40, BASIC, KERNAL, -1},
          {'r', 0xDF00, 0, BUS, ANY, ANY, ANY, -1},
          {'f', 0, 0, ANY, 0x40, ANY, 0x40, -1},
          {'w', 0xDE00, 0x09, ANY, 0x41, BASIC, KERNAL, -1}}},
        {"Action Power",
         ktr::CARTRIDGE_ATOMIC_POWER,
         blocks(4),
         {},
         {{'r', 0, 0, ANY, 0x40, BASIC, KERNAL, 0},
          {'w', 0xDE00, 0x22, ANY, 0x40, 0x30, 0x30, -1}, // RAM at $A000 and at ROMH
          {'w', 0xA010, 0x99, ANY, ANY, ANY, ANY, -1},
          {'r', 0xA010, 0, 0x99, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x03, ANY, 0x40, 0x55, 0x40, -1},
          {'w', 0xDE00, 0x23, ANY, 0x30, 0x55, 0x40, -1},
          {'r', 0xDF00, 0, 0x30, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x01, ANY, 0x40, 0x40, KERNAL, -1},
          {'f', 0, 0, ANY, 0x30, ANY, 0x40, -1}}},
        {"KCS Power",
         ktr::CARTRIDGE_KCS_POWER,
         {},
         {{0, 0x8000, block_range(0, 1)}, {0, 0xA000, block_range(1, 1)}},
         {{'r', 0, 0, ANY, 0x40, BASIC, KERNAL, 0},
          {'w', 0xDE00, 0x00, ANY, 0x40, 0x41, KERNAL, -1},
          {'r', 0xDE02, 0, 0x40, RAM, BASIC, KERNAL, -1},
          {'r', 0xDE00, 0, 0x40, 0x40, BASIC, KERNAL, -1},
          {'a', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'r', 0xDF80, 0, 0x30, 0x40, ANY, 0x41, 0}, // Ultimax, the NMI dropped
          {'w', 0xDF10, 0x66, ANY, 0x40, ANY, 0x41, -1},
          {'r', 0xDF10, 0, 0x66, 0x40, ANY, 0x41, -1},
          {'r', 0xDE02, 0, ANY, RAM, BASIC, KERNAL, -1},
          {'w', 0xDF20, 0x01, ANY, 0x40, 0x41, KERNAL, -1},
          {'f', 0, 0, ANY, 0x40, ANY, 0x41, -1}}},
        {"Super Snapshot 4",
         ktr::CARTRIDGE_SUPER_SNAPSHOT,
         blocks(4),
         {},
         {{'r', 0, 0, ANY, 0x42, 0x43, KERNAL, 0},
          {'r', 0xDF01, 0, 0xFF, ANY, ANY, ANY, -1},
          {'r', 0xDF00, 0, 0x42, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x5A, ANY, ANY, ANY, ANY, -1},
          {'r', 0xDE00, 0, 0x5A, ANY, ANY, ANY, -1},
          {'w', 0xDF00, 0x00, ANY, 0x30, ANY, 0x41, -1},
          {'a', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'w', 0xDF00, 0x06, ANY, 0x30, ANY, 0x41, 0}, // only the NMI goes
          {'w', 0xDF00, 0x02, ANY, 0x40, 0x41, KERNAL, -1},
          {'w', 0xDF01, 0xFE, ANY, 0x30, ANY, 0x41, -1}, // counting down maps the RAM
          {'r', 0xDF01, 0, 0xFE, ANY, ANY, ANY, -1},
          {'w', 0xDF01, 0xFF, ANY, 0x40, 0x41, KERNAL, -1}, // counting up takes it away
          {'w', 0xDF01, 0x12, ANY, 0x40, 0x41, KERNAL, -1},
          {'w', 0xDF00, 0x09, ANY, RAM, BASIC, KERNAL, -1},
          {'w', 0xDF00, 0x83, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0xDF02, 0x00, ANY, 0x40, BASIC, KERNAL, -1},
          {'f', 0, 0, ANY, 0x30, ANY, 0x41, -1},
          {'x', 0, 0, ANY, 0x42, 0x43, KERNAL, -1}}},
        {"Super Snapshot 5",
         ktr::CARTRIDGE_SUPER_SNAPSHOT_V5,
         blocks(8),
         {},
         {{'r', 0, 0, ANY, 0x40, 0x41, KERNAL, 0},
          {'r', 0xDE00, 0, 0x40, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x16, ANY, 0x46, 0x47, KERNAL, -1}, // 16 KB bank 3
          {'w', 0xDE00, 0x10, ANY, 0x32, ANY, 0x45, -1},    // Ultimax, RAM bank 2
          {'w', 0xDE02, 0x16, ANY, 0x32, ANY, 0x45, -1},
          {'a', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'w', 0xDE01, 0x03, ANY, 0x40, BASIC, KERNAL, 0},
          {'f', 0, 0, ANY, 0x32, ANY, 0x41, -1}, // the RAM bank stays
          {'x', 0, 0, ANY, 0x40, 0x41, KERNAL, -1}}},
    };
    // No frames run during the tables, and where a reset's cartridge steps are wanted the x step
    // performs them. TearDown sets the value back to 1.
    ktr::resource_assign_int("CartridgeReset", 0);
    run_cases(cases, [this](const type_case &c) { return attach(c.type, c.raw, c.chips); });
}

TEST_F(Freezers, RegistersOfTheRetroReplay)
{
    // The bank number comes from bits 3 and 4 with bit 7 on top: $99 gives 3 + 4 = 7, so $47 is
    // mapped, and the register reads back $98, the bank bits alone. The settings made through
    // $DE01 outlive the lock and the freeze: $4A reads as $42 afterwards, because the store of $27
    // chose bank 0 and so cleared bit 3. Only the reset step brings it to 0 and lets $DE01 be
    // written again.
    const std::vector<type_case> cases = {
        {"Retro Replay",
         ktr::CARTRIDGE_RETRO_REPLAY,
         blocks(8),
         {},
         {{'r', 0, 0, ANY, 0x40, BASIC, KERNAL, 0},
          {'w', 0xDE00, 0x09, ANY, 0x41, 0x41, KERNAL, -1},
          {'r', 0xDE00, 0, 0x08, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x99, ANY, 0x47, 0x47, KERNAL, -1}, // bit 7 reaches banks 4-7
          {'r', 0xDE01, 0, 0x98, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x23, ANY, 0x30, ANY, 0x40, -1},
          {'r', 0xDF00, 0, 0x30, ANY, ANY, ANY, -1},
          {'r', 0xDE02, 0, BUS, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x2B, ANY, 0x31, ANY, 0x41, -1}, // RAM bank 1 at $8000
          {'r', 0xDF00, 0, 0x30, ANY, ANY, ANY, -1},     // the I/O window stays on bank 0
          {'w', 0xDE01, 0x4A, ANY, 0x31, ANY, 0x41, -1}, // bank RAM in I/O, I/O RAM mode
          {'r', 0xDE00, 0, 0x4A, ANY, ANY, ANY, -1},
          {'r', 0xDF00, 0, BUS, ANY, ANY, ANY, -1},
          {'r', 0xDE10, 0, 0x31, ANY, ANY, ANY, -1},
          {'w', 0xDE10, 0x55, ANY, ANY, ANY, ANY, -1},
          {'r', 0xDE10, 0, 0x55, ANY, ANY, ANY, -1},
          {'w', 0xDE01, 0x00, ANY, ANY, ANY, ANY, -1}, // written once only
          {'r', 0xDE00, 0, 0x4A, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x27, ANY, 0x30, ANY, 0x40, -1}, // bit 2 locks both registers
          {'r', 0xDE00, 0, BUS, ANY, ANY, ANY, -1},
          {'w', 0xDE00, 0x00, ANY, 0x30, ANY, 0x40, -1},
          {'n', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'f', 0, 0, ANY, 0x30, ANY, 0x40, -1},
          {'r', 0xDE00, 0, 0x42, ANY, ANY, ANY, -1},
          {'x', 0, 0, ANY, 0x40, BASIC, KERNAL, 0},
          {'r', 0xDE00, 0, 0x00, ANY, ANY, ANY, -1},
          {'w', 0xDE01, 0x04, ANY, ANY, ANY, ANY, -1}, // freeze disabled
          {'n', 0, 0, ANY, ANY, ANY, ANY, 0},
          {'x', 0, 0, ANY, ANY, ANY, ANY, -1},
          {'w', 0xDE01, 0x02, ANY, ANY, ANY, ANY, -1},
          {'r', 0xDE00, 0, 0x02, ANY, ANY, ANY, -1}}},
    };
    ktr::resource_assign_int("CartridgeReset", 0);
    run_cases(cases, [this](const type_case &c) { return attach(c.type, c.raw, c.chips); });
}

TEST_F(Freezers, RegistersOfTheFinalCartridgesAndTheExpert)
{
    // In the Final V3 image bank n holds blocks 2n and 2n + 1, so storing 2 at $DFFF shows $44 and
    // $45. The type 29 chips are numbered in file order, which is why its $E000 chip holds $40 and
    // the one at $8000 starts with $42. In the Expert rows h must come before x: the first x after
    // it starts in Ultimax, the second does not. Mode 5 leaves the mapping as it was.
    const std::vector<type_case> cases = {
        {"Final V1",
         ktr::CARTRIDGE_FINAL_I,
         {},
         {{0, 0x8000, blocks(2)}},
         {{'r', 0, 0, ANY, 0x40, 0x41, KERNAL, 0},
          {'a', 0, 0, ANY, ANY, ANY, ANY, 1},
          {'r', 0xDE00, 0, 0x40, RAM, BASIC, KERNAL, 0}, // hides it and drops the NMI
          {'r', 0xDF00, 0, 0x40, 0x40, 0x41, KERNAL, -1},
          {'w', 0xDE80, 0, ANY, RAM, BASIC, KERNAL, -1},
          {'w', 0xDF80, 0, ANY, 0x40, 0x41, KERNAL, -1},
          {'f', 0, 0, ANY, 0x40, ANY, 0x41, -1},
          {'x', 0, 0, ANY, 0x40, 0x41, KERNAL, -1}}},
        {"Final V3",
         ktr::CARTRIDGE_FINAL_III,
         {},
         {{0, 0x8000, block_range(0, 2)}, {1, 0x8000, block_range(2, 2)}, {2, 0x8000, block_range(4, 2)},
          {3, 0x8000, block_range(6, 2)}},
         {{'r', 0, 0, ANY, 0x40, 0x41, KERNAL, 0},
          {'w', 0xDFFF, 0x02, ANY, 0x44, 0x45, KERNAL, -1},
          {'w', 0xDFFE, 0x33, ANY, 0x44, 0x45, KERNAL, -1},
          {'r', 0xDE00, 0, 0x44, ANY, ANY, ANY, -1},
          {'r', 0xDF00, 0, 0x44, ANY, ANY, ANY, -1},
          {'w', 0xDFFF, 0x10, ANY, 0x40, ANY, 0x41, 1}, // Ultimax pulls the NMI
          {'d', 0, 0, ANY, ANY, ANY, ANY, 0},
          {'w', 0xDFFF, 0x50, ANY, 0x40, ANY, 0x41, 0}, // and bit 6 lets it go in the same write
          {'w', 0xDFFF, 0x30, ANY, RAM, BASIC, KERNAL, -1},
          {'w', 0xDFFF, 0x21, ANY, 0x42, BASIC, KERNAL, -1},
          {'f', 0, 0, ANY, 0x40, ANY, 0x41, -1}}},
        {"Final type 29",
         ktr::CARTRIDGE_FINAL_PLUS,
         {},
         {{0, 0xE000, block_range(0, 1)}, {0, 0xA000, block_range(1, 1)}, {0, 0x8000, block_range(2, 2)}},
         {{'r', 0, 0, ANY, 0x42, 0x43, 0x43, 0},
          {'w', 0xDF00, 0x10, ANY, 0x42, 0x40, KERNAL, -1}, // 16 KB
          {'r', 0xDF00, 0, BIT7_CLEAR, ANY, ANY, ANY, -1},
          {'w', 0xDF00, 0x90, ANY, 0x42, 0x40, KERNAL, -1},
          {'r', 0xDF00, 0, BIT7_SET, ANY, ANY, ANY, -1},
          {'w', 0x0001, 0x37, ANY, ANY, ANY, ANY, 1}, // with bit 4 a store to $0001 pulls the NMI
          {'d', 0, 0, ANY, ANY, ANY, ANY, 0},
          {'w', 0xDF00, 0x70, ANY, ANY, ANY, 0x43, -1}, // Ultimax, $8000 chip's first half off
          {'w', 0xDF00, 0x30, ANY, 0x42, ANY, 0x43, -1},
          {'w', 0xDF00, 0x00, ANY, RAM, BASIC, KERNAL, -1},
          {'w', 0x0001, 0x37, ANY, ANY, ANY, ANY, 0},
          {'w', 0xDF00, 0x50, ANY, RAM, BASIC, KERNAL, -1},
          {'f', 0, 0, ANY, RAM, BASIC, KERNAL, -1}, // the freeze changes no mapping
          {'x', 0, 0, ANY, 0x42, 0x43, 0x43, -1}}},
        {"Expert",
         ktr::CARTRIDGE_EXPERT,
         {},
         {{0, 0x8000, blocks(1)}},
         {{'x', 0, 0, ANY, RAM, BASIC, KERNAL, 0}, // the CRT sets the switch to on
          {'m', 0, 1, ANY, 0x40, BASIC, KERNAL, -1},
          {'w', 0x8010, 0x12, ANY, 0x40, BASIC, KERNAL, -1},
          {'r', 0x8010, 0, 0x12, ANY, ANY, ANY, -1},
          {'m', 0, 0, ANY, RAM, BASIC, KERNAL, -1},
          {'m', 0, 2, ANY, RAM, BASIC, KERNAL, -1},
          {'r', 0xDE00, 0, 0x00, RAM, BASIC, KERNAL, -1},
          {'i', 0, 0, ANY, 0x40, ANY, 0x40, -1}, // an NMI maps the RAM in Ultimax mode
          {'r', 0x8010, 0, 0x12, ANY, ANY, ANY, -1},
          {'r', 0xDE00, 0, 0x00, RAM, BASIC, KERNAL, -1},
          {'i', 0, 0, ANY, 0x40, ANY, 0x40, -1},
          {'h', 0, 0, ANY, ANY, ANY, ANY, -1},
          {'x', 0, 0, ANY, 0x40, ANY, 0x40, -1}, // a reset starts in Ultimax once
          {'x', 0, 0, ANY, RAM, BASIC, KERNAL, -1},
          {'m', 0, 5, ANY, RAM, BASIC, KERNAL, -1},
          {'m', 0, 1, ANY, 0x40, BASIC, KERNAL, -1},
          {'i', 0, 0, ANY, 0x40, BASIC, KERNAL, -1}}}, // prg: the NMI changes nothing
    };
    ktr::resource_assign_int("CartridgeReset", 0);
    run_cases(cases, [this](const type_case &c) { return attach(c.type, c.raw, c.chips); });
}

TEST_F(Freezers, CrtFilesOfTheFreezersNeedTheirChips)
{
    struct bad_case {
        const char *what;
        int type;
        std::vector<crt_chip> chips;
    };
    // The rows cover a bank that is absent, a bank number beyond the last, a chip at the wrong
    // address, chips that are too small and a file without chip data. Three Action Replay banks
    // are refused because the type needs four.
    const bad_case cases[] = {
        {"Action Replay with three banks", ktr::CARTRIDGE_ACTION_REPLAY,
         {{0, 0x8000, blocks(1)}, {1, 0x8000, blocks(1)}, {2, 0x8000, blocks(1)}}},
        {"Action Replay bank 4", ktr::CARTRIDGE_ACTION_REPLAY,
         {{0, 0x8000, blocks(1)}, {1, 0x8000, blocks(1)}, {2, 0x8000, blocks(1)}, {4, 0x8000, blocks(1)}}},
        {"Super Snapshot 5 chip at $A000", ktr::CARTRIDGE_SUPER_SNAPSHOT_V5,
         {{0, 0x8000, blocks(2)}, {1, 0xA000, blocks(2)}, {2, 0x8000, blocks(2)}, {3, 0x8000, blocks(2)}}},
        {"Final V1 with 8 KB", ktr::CARTRIDGE_FINAL_I, {{0, 0x8000, blocks(1)}}},
        {"Final V3 short chip", ktr::CARTRIDGE_FINAL_III, {{0, 0x8000, blocks(1)}}},
        {"Expert without a chip", ktr::CARTRIDGE_EXPERT, {}},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal may print a message, which would clutter the test's output. The capture has to
        // be ended in every round, as gtest allows only one at a time; its text is dropped.
        testing::internal::CaptureStderr();
        // An empty chip list would make attach write a raw file. The row without chips therefore
        // passes one chip with no data, which keeps it on the CRT path.
        EXPECT_EQ(attach(c.type, {}, c.chips.empty() ? std::vector<crt_chip>{{0, 0x9000, {}}} : c.chips), -1);
        testing::internal::GetCapturedStderr();
        // A refused file must leave no cartridge behind, not even a half-attached one.
        EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_NONE);
    }
}

// ---- The freeze button on a running machine ----

// The fixture's 8 KB with the three addresses its NMI handler reads, repeated to the image size.
bytes freezer_image(std::initializer_list<std::uint16_t> probes, int banks)
{
    bytes bank = ktr::test::fixture_rom("freezer");
    // The probe addresses are stored low byte first from offset $1FF0: $DF05 puts $05 there and
    // $DF at $1FF1. There is room for eight of them before the 8 KB bank ends.
    std::size_t at = 0x1FF0;
    for (std::uint16_t p : probes) {
        bank[at++] = static_cast<std::uint8_t>(p);
        bank[at++] = static_cast<std::uint8_t>(p >> 8);
    }
    bytes image;
    // Every copy carries the same probes and handler, so it does not matter which bank the freeze
    // maps.
    for (int n = 0; n < banks; ++n) {
        image.insert(image.end(), bank.begin(), bank.end());
    }
    return image;
}

std::vector<crt_chip> chips_of(const bytes &image, int chip_size, int address)
{
    std::vector<crt_chip> chips;
    // Cuts the image into chips numbered as banks from 0, all at the same address. The image
    // length must be a multiple of chip_size, since each round copies a whole chip: 64 KB in
    // pieces of 0x4000 gives banks 0 to 3.
    for (std::size_t at = 0, bank = 0; at < image.size(); at += static_cast<std::size_t>(chip_size), ++bank) {
        chips.push_back({static_cast<int>(bank), address, bytes(image.begin() + static_cast<long>(at),
                                                                image.begin() + static_cast<long>(at) + chip_size)});
    }
    return chips;
}

std::string screen_line(int row)
{
    std::string text;
    for (int i = 0; i < 40; ++i) {
        // Dropping bit 7 makes reversed characters read like plain ones. Screen codes 1 to 26 are
        // letters, so 6 becomes 'A' + 5 = 'F'; the others below $40, such as digits and the space,
        // match ASCII, and the rest turn into a question mark.
        const std::uint8_t code = ktr::c64mem_ram[0x0400 + row * 40 + i] & 0x7F;
        text += code >= 1 && code <= 26 ? static_cast<char>('A' + code - 1) : code < 0x40 ? static_cast<char>(code) : '?';
    }
    return text;
}

bool screen_shows(const char *text)
{
    // Each row is searched on its own, so a text that wraps into the next row is not found.
    for (int row = 0; row < 25; ++row) {
        if (screen_line(row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(Freezers, TheFreezeButtonStopsTheProgramAndItsHandlerReadsTheCartridge)
{
    const bytes fixture = ktr::test::fixture_rom("freezer");
    ASSERT_EQ(fixture.size(), 0x2000u);
    const int code = fixture[5];    // a byte of the bank as $8000 or $E000 shows it
    // These are the bytes a cartridge shows at $DE05 and $DF05 when its I/O pages mirror the last
    // two pages of the bank.
    const int page_1e = fixture[0x1E05];
    const int page_1f = fixture[0x1F05];
    // Fixed values make sure the two pages differ from each other and from the $05 that cartridge
    // RAM gives at the same offset, so a result tells which memory was read.
    ASSERT_EQ(page_1e, 0xD5);
    ASSERT_EQ(page_1f, 0xE5);
    struct freeze_case {
        const char *what;
        int type;
        bytes image;
        int chip_size; // 0: a raw image; else CRT chips of this size at $8000
        // The bytes the handler must have read, in probe order. On the Action Replay $DF05 and
        // $8006 come from cartridge RAM and give 5 and 6, while $E005 comes from ROM and gives the
        // bank's own byte.
        std::vector<int> seen;
        // Text that shows the machine is up before the button is pressed. The Expert stays hidden
        // until an NMI, so BASIC's prompt is awaited there.
        const char *running;
    };
    // The handler's three reads, with cartridge RAM byte n holding n AND $FF.
    const freeze_case cases[] = {
        {"Action Replay", ktr::CARTRIDGE_ACTION_REPLAY, freezer_image({0xDF05, 0x8006, 0xE005}, 4), 0,
         {0x05, 0x06, code}, "FREEZER RUNS"},
        {"Action Power", ktr::CARTRIDGE_ATOMIC_POWER, freezer_image({0xDF05, 0x8006, 0xE005}, 4), 0,
         {0x05, 0x06, code}, "FREEZER RUNS"},
        {"Action Replay 4", ktr::CARTRIDGE_ACTION_REPLAY4, freezer_image({0xDF05, 0x8005, 0xE005}, 4), 0,
         {page_1f, code, code}, "FREEZER RUNS"},
        {"Action Replay III", ktr::CARTRIDGE_ACTION_REPLAY3, freezer_image({0xDF05, 0x8005, 0xE005}, 2), 0,
         {page_1f, code, code}, "FREEZER RUNS"},
        {"Super Snapshot 4", ktr::CARTRIDGE_SUPER_SNAPSHOT, freezer_image({0xDE07, 0xDF01, 0x8006}, 4), 0,
         {0x07, 0xFF, 0x06}, "FREEZER RUNS"},
        {"Super Snapshot 5", ktr::CARTRIDGE_SUPER_SNAPSHOT_V5, freezer_image({0xDE05, 0x8006, 0xE005}, 8), 0,
         {page_1e, 0x06, code}, "FREEZER RUNS"},
        {"Retro Replay", ktr::CARTRIDGE_RETRO_REPLAY, freezer_image({0xDE00, 0xDF05, 0x8006}, 8), 0,
         {0x00, 0x05, 0x06}, "FREEZER RUNS"},
        {"KCS Power", ktr::CARTRIDGE_KCS_POWER, freezer_image({0xDF05, 0x8005, 0xE005}, 2), 0x2000,
         {0x05, code, code}, "FREEZER RUNS"},
        {"Final V1", ktr::CARTRIDGE_FINAL_I, freezer_image({0x8005, 0xE005, 0x9E05}, 2), 0x4000,
         {code, code, page_1e}, "FREEZER RUNS"},
        {"Final V3", ktr::CARTRIDGE_FINAL_III, freezer_image({0xDE05, 0xDF05, 0x8005}, 8), 0x4000,
         {page_1e, page_1f, code}, "FREEZER RUNS"},
        {"Expert", ktr::CARTRIDGE_EXPERT, freezer_image({0x8005, 0xE005, 0x9F05}, 1), 0x2000,
         {code, code, page_1f}, "READY."},
    };
    for (const freeze_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<crt_chip> chips;
        if (c.chip_size != 0) {
            chips = chips_of(c.image, c.chip_size, 0x8000);
            // chips_of puts all chips at one address, but the second half of the KCS Power belongs
            // at $A000.
            if (c.type == ktr::CARTRIDGE_KCS_POWER) {
                chips[1].address = 0xA000;
            }
        }
        ASSERT_EQ(attach(c.type, c.image, chips), 0);
        c64_machine_run::frames(150);
        ASSERT_TRUE(screen_shows(c.running)) << screen_line(0) << "\n" << screen_line(1);
        for (int i = 0; i < ktr::CARTRIDGE_RAM_SIZE; ++i) {
            // Filled once the program is up and just before the button, so nothing done during
            // start-up can overwrite the pattern. The cast keeps the low byte: RAM byte $1F05
            // holds $05.
            ktr::cartridge_ram[i] = static_cast<std::uint8_t>(i);
        }
        ktr::cartridge_request_freeze();
        // Leaves time for the NMI, the change of mapping and the handler's output.
        c64_machine_run::frames(3);
        EXPECT_EQ(screen_line(0).substr(0, 6), "FROZEN");
        // $0428 is $0400 + 40, the start of the second screen row. The handler leaves its three
        // results there as plain bytes, so they are compared directly and not through screen_line.
        const std::vector<int> seen = {ktr::c64mem_ram[0x0428], ktr::c64mem_ram[0x0429], ktr::c64mem_ram[0x042A]};
        EXPECT_EQ(seen, c.seen);
        ktr::cartridge_remove_image();
    }
}

// What an alarm callback needs and what it finds. The callback gets only a pointer to this record,
// so the record carries its own alarm for cancelling, and it must stay alive until that alarm is
// freed.
struct probe_record {
    ktr::alarm *alarm = nullptr;
    bool ultimax = false;
    bool stop = false;
};

void record_lines(ktr::CLOCK, void *data)
{
    auto *r = static_cast<probe_record *>(data);
    // Cancelled first so that the probe fires just once.
    ktr::alarm_cancel(r->alarm);
    // GAME pulled without EXROM is the Ultimax configuration, the mapping a freeze is expected to
    // bring.
    r->ultimax = ktr::c64mem_game_asserted && !ktr::c64mem_exrom_asserted;
    if (r->stop) {
        // Only the later probe asks for this; the earlier one has to let the processor go on to
        // the second check.
        ktr::maincpu_loop_request_exit();
    }
}

TEST_F(Freezers, TheFreezeMappingFollowsTheNmiThreeCyclesLater)
{
    ASSERT_EQ(attach(ktr::CARTRIDGE_ACTION_REPLAY, freezer_image({0x8005, 0x8005, 0x8005}, 4), {}), 0);
    c64_machine_run::frames(150);
    ASSERT_TRUE(screen_shows("FREEZER RUNS"));
    probe_record before;
    probe_record after;
    after.stop = true;
    before.alarm = ktr::alarm_create(ktr::maincpu_alarm_queue, "Probe", record_lines, &before);
    after.alarm = ktr::alarm_create(ktr::maincpu_alarm_queue, "Probe", record_lines, &after);
    const ktr::CLOCK now = ktr::maincpu_clock;
    // The two probes lie on either side of the third cycle: at now + 2 the old mapping must still
    // be there, at now + 4 the new one. Both are set before the button is pressed, and no cycle
    // passes until the loop runs.
    ktr::alarm_set(before.alarm, now + 2);
    ktr::alarm_set(after.alarm, now + 4);
    ktr::cartridge_request_freeze();
    // The line is pulled at once; the mapping waits.
    EXPECT_TRUE(cart_nmi_held());
    EXPECT_NE(ktr::maincpu_interrupt_status->global_pending_int & ktr::INT_REQ_NMI, 0u);
    // Pressing the button alone must not change the mapping, or the processor would fetch from the
    // cartridge before it has taken the NMI.
    EXPECT_FALSE(ktr::c64mem_game_asserted && !ktr::c64mem_exrom_asserted);
    // Returns through the exit requested by the second probe, so both records are filled in after
    // this line.
    ktr::maincpu_loop_run();
    EXPECT_FALSE(before.ultimax);
    EXPECT_TRUE(after.ultimax);
    // The alarms point at records on this function's stack and must be gone before it returns.
    ktr::alarm_free(before.alarm);
    ktr::alarm_free(after.alarm);
}

TEST_F(Freezers, TypesWithoutAFreezeButtonIgnoreIt)
{
    ASSERT_EQ(attach(ktr::CARTRIDGE_GENERIC_8KB, ktr::test::fixture_rom("cart8k"), {}), 0);
    c64_machine_run::frames(150);
    ktr::cartridge_request_freeze();
    // Looked at before any cycle runs, so a line that was pulled and soon let go would be noticed
    // as well.
    EXPECT_FALSE(cart_nmi_held());
    c64_machine_run::frames(2);
    // The cartridge's own text is still on the screen after two more frames, so the button did not
    // disturb it.
    EXPECT_TRUE(screen_shows("CARTRIDGE 8K RUNS"));
}

TEST_F(Freezers, AResetFreesTheLineForTheNextFreeze)
{
    ASSERT_EQ(attach(ktr::CARTRIDGE_ACTION_REPLAY4, freezer_image({0x8005, 0x8005, 0x8005}, 4), {}), 0);
    c64_machine_run::frames(150);
    ktr::cartridge_request_freeze();
    c64_machine_run::frames(3);
    ASSERT_EQ(screen_line(0).substr(0, 6), "FROZEN");
    // Nothing on this board lets the line go; a reset does.
    ktr::machine_request_reset(ktr::MACHINE_RESET_MODE_HARD);
    // Takes the machine through the reset and the cartridge's start-up again, so the second freeze
    // meets a running program like the first.
    c64_machine_run::frames(150);
    ASSERT_TRUE(screen_shows("FREEZER RUNS"));
    EXPECT_FALSE(cart_nmi_held());
    // The processor takes an NMI on the edge of the line. If the reset had left it held, this
    // press would make no new edge and the handler would not run a second time.
    ktr::cartridge_request_freeze();
    c64_machine_run::frames(3);
    EXPECT_EQ(screen_line(0).substr(0, 6), "FROZEN");
}

} // namespace
