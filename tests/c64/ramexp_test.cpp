// The RAM expansions inside the computer (256K, PLUS60K, PLUS256K) in the running machine: their
// banking registers, the VIC-II's view, the $FF00 trigger of the REU, the register pages, and the
// mutual exclusion on the processor's lines.
#include <gtest/gtest.h>

#include <string>

#include "c64/c64_256k.h"
#include "c64/plus256k.h"
#include "c64/plus60k.h"
#include "cart/reu.h"
#include "tests/cart/expansion_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "vicii/vicii.h"

namespace ktr {
namespace {

using test::c64_machine_run;
using test::peek;
using test::poke;

class RamExpansion : public test::ExpansionTest {
protected:
    void on(const char *setting)
    {
        ASSERT_EQ(resource_assign_int(setting, 1), 0);
        // The hard reset that follows runs every expansion's reset and rebuilds the tables.
        c64_machine_run::frames(1);
    }
};

TEST_F(RamExpansion, TheyExcludeEachOtherNamingTheOneThatIsOn)
{
    struct row {
        const char *on;
        const char *refused;
        const char *message;
    };
    const row rows[] = {
        {"PLUS60K", "C64_256K", "Resource CPU-LINES blocked by PLUS60K."},
        {"PLUS256K", "C64_256K", "Resource CPU-LINES blocked by PLUS256K."},
        {"C64_256K", "PLUS60K", "Resource CPU-LINES blocked by 256K."},
        {"PLUS256K", "PLUS60K", "Resource CPU-LINES blocked by PLUS256K."},
        {"PLUS60K", "PLUS256K", "Resource CPU-LINES blocked by PLUS60K."},
        {"C64_256K", "PLUS256K", "Resource CPU-LINES blocked by 256K."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.refused);
        on(r.on);
        test::start_log_capture();
        EXPECT_EQ(resource_assign_int(r.refused, 1), -1);
        test::stop_log_capture();
        EXPECT_TRUE(test::logged(r.message));
        int value = 1;
        resource_fetch_int(r.refused, &value);
        EXPECT_EQ(value, 0);
        resource_fetch_int(r.on, &value);
        EXPECT_EQ(value, 1);
        ASSERT_EQ(resource_assign_int(r.on, 0), 0);
    }
}

TEST_F(RamExpansion, The256KMapsSegmentsIntoTheQuartersAndMovesTheVicii)
{
    on("C64_256K");
    std::uint8_t *ram = c64_256k_ram();
    // After reset the whole 64 KB are segments 12-15, the VIC-II's on segment 12.
    struct quarter {
        std::uint16_t addr;
        int segment;
    };
    for (const quarter &q : {quarter{0x0400, 12}, quarter{0x4000, 13}, quarter{0x8000, 14}, quarter{0xC000, 15}}) {
        ram[q.segment * 16384 + (q.addr & 0x3FFF)] = static_cast<std::uint8_t>(q.segment);
        EXPECT_EQ(peek(q.addr), q.segment) << q.addr;
    }
    EXPECT_EQ(vicii.ram_base_phi1, ram + 12 * 16384);
    // Control A set: a write maps segments; clear: only data direction A changes and reads back.
    ram[0 * 16384 + 0x0123] = 0xA0;
    ram[1 * 16384 + 0x0123] = 0xA1;
    poke(0xDF81, 0);
    poke(0xDF80, 0x10);
    EXPECT_EQ(peek(0xDF80), 0x10);
    EXPECT_EQ(peek(0x4123), ram[13 * 16384 + 0x0123]);
    poke(0xDF81, 4);
    EXPECT_EQ(peek(0xDF80), 0xDC);
    poke(0xDFFC, 0x1C);  // the registers repeat through 128 bytes: S0 stays 12, S1 = 1
    EXPECT_EQ(peek(0xDF84), 0x1C);
    EXPECT_EQ(peek(0x4123), 0xA1);
    // Port B bits 7-6 add 4 segments per step to the VIC-II's bank.
    struct vic_row {
        std::uint8_t port_b;
        int segment;
    };
    for (const vic_row &v : {vic_row{0x3E, 0}, vic_row{0x7E, 4}, vic_row{0xFE, 12}}) {
        poke(0xDF82, v.port_b);
        EXPECT_EQ(vicii.ram_base_phi1, ram + v.segment * 16384) << int(v.port_b);
    }
    // CIA2's bank adds to it.
    poke(0xDD00, static_cast<std::uint8_t>((peek(0xDD00) & 0xFC) | 1));
    EXPECT_EQ(vicii.ram_base_phi1, ram + 14 * 16384);
    poke(0xDD00, static_cast<std::uint8_t>(peek(0xDD00) | 3));
    EXPECT_EQ(vicii.ram_base_phi1, ram + 12 * 16384);
    // The stack lives in segment S0.
    EXPECT_EQ(mem_map.ram, ram + 12 * 16384);
    poke(0xDF80, 0xD3);
    EXPECT_EQ(mem_map.ram, ram + 3 * 16384);
    poke(0xDF80, 0xDC);
}

TEST_F(RamExpansion, ANewImageWhileOnLeavesTheMachineOnTheNewRam)
{
    struct row {
        const char *enable;
        const char *filename;
        std::uint8_t *(*low_ram)();
    };
    const row rows[] = {{"C64_256K", "C64_256Kfilename", c64_256k_low_ram},
                        {"PLUS256K", "PLUS256Kfilename", plus256k_low_ram}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.enable);
        test::TempDir tmp;
        on(r.enable);
        ASSERT_EQ(resource_assign_string(r.filename, tmp.file("unit.img").c_str()), 0);
        // The RAM was given back and taken anew: the stack and the VIC-II follow it.
        EXPECT_EQ(mem_map.ram, r.low_ram());
        EXPECT_NE(vicii.ram_base_phi1, c64mem_ram);
        c64_machine_run::frames(3);
        ASSERT_EQ(resource_assign_int(r.enable, 0), 0);
        EXPECT_EQ(mem_map.ram, c64mem_ram);
        EXPECT_EQ(vicii.ram_base_phi1, c64mem_ram);
        ASSERT_EQ(resource_assign_string(r.filename, ""), 0);
    }
}

TEST_F(RamExpansion, APlus256KLockHoldsUntilTheNextReset)
{
    on("PLUS256K");
    std::uint8_t *ram = plus256k_ram();
    ram[2 * 65536 + 0x2000] = 0x22;
    ram[3 * 65536 + 0x2000] = 0x33;
    ram[1 * 65536 + 0x0800] = 0x11;
    EXPECT_EQ(peek(0xD100), 0xFF);
    EXPECT_EQ(peek(0xD3FF), 0xD3);
    poke(0xD1A0, 0x80);
    EXPECT_EQ(peek(0x2000), 0x22);
    // $14: locked, low bank 0, VIC-II bank 1; a later $C0 is ignored.
    poke(0xD100, 0x14);
    EXPECT_EQ(vicii.ram_base_phi1, ram + 65536);
    poke(0xD100, 0xC1);
    EXPECT_EQ(peek(0x2000), ram[0x2000]);
    EXPECT_EQ(peek(0x0800), ram[0x0800]);
    plus256k_reset();
    poke(0xD100, 0xC1);
    EXPECT_EQ(peek(0x2000), 0x33);
    EXPECT_EQ(peek(0x0800), 0x11);
    poke(0xD100, 0);
}

TEST_F(RamExpansion, ThePlus60KRegisterAtEitherBase)
{
    struct row {
        int base;
        std::uint16_t reg;
        std::uint16_t ff_read;
        std::uint16_t page_read;
    };
    const row rows[] = {{0xD100, 0xD1C3, 0xD100, 0xD200}, {0xD040, 0xD07F, 0xD040, 0xD090}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.base);
        ASSERT_EQ(resource_assign_int("PLUS60Kbase", r.base), 0);
        on("PLUS60K");
        plus60k_ram()[0x3000 - 0x1000] = 0x60;
        c64mem_ram[0x3000] = 0x64;
        EXPECT_EQ(peek(0x3000), 0x64);
        poke(r.reg, 0x80);
        EXPECT_EQ(peek(0x3000), 0x60);
        EXPECT_EQ(peek(r.ff_read), 0xFF);
        EXPECT_EQ(peek(r.page_read), r.page_read >> 8);
        // The VIC-II keeps its registers below $D040 and the computer's RAM.
        poke(0xD020, 0x05);
        EXPECT_EQ(peek(0xD020) & 0x0F, 0x05);
        EXPECT_EQ(vicii.ram_base_phi1, c64mem_ram);
        poke(r.reg, 0x00);
        EXPECT_EQ(peek(0x3000), 0x64);
        ASSERT_EQ(resource_assign_int("PLUS60K", 0), 0);
    }
    ASSERT_EQ(resource_assign_int("PLUS60Kbase", 0xD100), 0);
    EXPECT_EQ(resource_assign_int("PLUS60Kbase", 0xD200), -1);
    EXPECT_EQ(resource_assign_int("C64_256Kbase", 0xDE40), -1);
}

TEST_F(RamExpansion, AStoreToFF00StartsAnArmedReuTransferUnlessThePlus60KRamTakesIt)
{
    struct row {
        const char *expansion;
        std::uint16_t bank_register;  // 0: none
        std::uint8_t bank_value;
        bool starts;
    };
    const row rows[] = {
        {"C64_256K", 0, 0, true},
        {"PLUS256K", 0xD100, 0x40, true},
        {"PLUS60K", 0xD100, 0x00, true},
        {"PLUS60K", 0xD100, 0x80, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.expansion << " " << int(r.bank_value));
        on(r.expansion);
        ASSERT_EQ(resource_assign_int("REU", 1), 0);
        if (r.bank_register != 0) {
            poke(r.bank_register, r.bank_value);
        }
        peek(0xDF00);
        poke(0xDF02, 0x00);
        poke(0xDF03, 0x40);
        poke(0xDF07, 0x10);
        poke(0xDF08, 0x00);
        poke(0xDF01, 0x80);  // stash, armed
        poke(0xFF00, 0x00);
        EXPECT_EQ((peek(0xDF00) & 0x40) != 0, r.starts);
        if (r.bank_register != 0) {
            poke(r.bank_register, 0);
        }
        ASSERT_EQ(resource_assign_int("REU", 0), 0);
        ASSERT_EQ(resource_assign_int(r.expansion, 0), 0);
    }
}

} // namespace
} // namespace ktr
