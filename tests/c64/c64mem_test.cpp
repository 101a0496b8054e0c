// Memory map: what every page reads and writes in each of the 32 PLA configurations, the fast-fetch
// limits, the 6510 port with its falling bits 6 and 7, colour RAM and the ROM-trap window.
#include "tests/c64/c64_fixture.h"

#include "c64/c64io.h"
#include "c64/c64rom.h"
#include "cart/cartridge.h"
#include "core/clkguard.h"
#include "sound/sid.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr::test {
namespace {

// Checks the tables that turn an address into memory or a handler, against expectations written
// out by hand and by reading and writing through them. select_config sets the port bits and
// cartridge lines; expected_read and expected_limit then give the source and fetch limit wanted
// for a page. Other tests drive the processor port at chosen clock values, the VIC-II's store
// watching and the monitor's view, and the last compares frames of two programs run in the
// emulator. RAM, ROM images, tables and maincpu_clock are global, so tests fill the bytes they
// compare.
enum class src { ram, basic, kernal, chargen, io, roml, romh, open };

// The map as the hardware has it: what reads see in the page ranges $10-$7F, $80-$9F, $A0-$BF,
// $C0-$CF, $D0-$DF, $E0-$FF ($00-$0F is RAM everywhere).
struct config_row {
    std::vector<int> configs;
    src r[6];
};
// A configuration number holds the port's low three bits in bits 0-2, EXROM in bit 3 and GAME in
// bit 4, set when asserted: 27 is 3 + 8 + 16. Numbers 16 to 23 have GAME without EXROM, where the
// port bits make no difference. Each number from 0 to 31 must stand in one row, as the lookup
// takes the first match.
const config_row map_rows[] = {
    {{0, 4, 8, 12, 24, 28}, {src::ram, src::ram, src::ram, src::ram, src::ram, src::ram}},
    {{1, 9, 25}, {src::ram, src::ram, src::ram, src::ram, src::chargen, src::ram}},
    {{2, 10}, {src::ram, src::ram, src::ram, src::ram, src::chargen, src::kernal}},
    {{3}, {src::ram, src::ram, src::basic, src::ram, src::chargen, src::kernal}},
    {{5, 13, 29}, {src::ram, src::ram, src::ram, src::ram, src::io, src::ram}},
    {{6, 14}, {src::ram, src::ram, src::ram, src::ram, src::io, src::kernal}},
    {{7}, {src::ram, src::ram, src::basic, src::ram, src::io, src::kernal}},
    {{11}, {src::ram, src::roml, src::basic, src::ram, src::chargen, src::kernal}},
    {{15}, {src::ram, src::roml, src::basic, src::ram, src::io, src::kernal}},
    {{16, 17, 18, 19, 20, 21, 22, 23}, {src::open, src::roml, src::open, src::open, src::io, src::romh}},
    {{26}, {src::ram, src::ram, src::romh, src::ram, src::chargen, src::kernal}},
    {{27}, {src::ram, src::roml, src::romh, src::ram, src::chargen, src::kernal}},
    {{30}, {src::ram, src::ram, src::romh, src::ram, src::io, src::kernal}},
    {{31}, {src::ram, src::roml, src::romh, src::ram, src::io, src::kernal}},
};

src expected_read(int config, int page)
{
    if (page < 0x10) {
        return src::ram;
    }
    int group = page < 0x80 ? 0 : page < 0xA0 ? 1 : page < 0xC0 ? 2 : page < 0xD0 ? 3 : page < 0xE0 ? 4 : 5;
    for (const config_row &row : map_rows) {
        for (int c : row.configs) {
            if (c == config) {
                return row.r[group];
            }
        }
    }
    // A missing number fails the test but does not stop the sweep; the RAM returned is only a
    // filler, so more mismatches may follow.
    ADD_FAILURE() << "configuration " << config << " missing from the map";
    return src::ram;
}

// The fast-fetch limits of the page groups $00, $01-$0F, $10-$7F, $80-$9F, $A0-$BF, $C0-$CF,
// $D0-$DF, $E0-$FF.
struct limit_row {
    std::vector<int> configs;
    std::int32_t l[8];
};
// No address is below -1, so a page with this limit is never fetched from directly.
constexpr std::int32_t NO = -1;
// Direct opcode fetches need an address below the limit, which lies two below the end of a run of
// pages. Configuration 1 has RAM up to $CFFF, so pages $01 to $CF share 0xCFFD and $CFFC is the
// last direct address. The limits cannot be derived from the map above: configuration 10 reads RAM
// at $A000-$BFFF but has no direct fetch there.
const limit_row limit_rows[] = {
    {{0, 4, 8, 12, 24, 28}, {NO, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    {{1, 2, 9, 25}, {NO, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, 0xDFFD, 0xFFFD}},
    {{3}, {NO, 0x9FFD, 0x9FFD, 0x9FFD, 0xBFFD, 0xCFFD, 0xDFFD, 0xFFFD}},
    {{5, 6, 13, 29}, {NO, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, NO, 0xFFFD}},
    {{7}, {NO, 0x9FFD, 0x9FFD, 0x9FFD, 0xBFFD, 0xCFFD, NO, 0xFFFD}},
    {{10, 26}, {NO, 0x9FFD, 0x9FFD, 0x9FFD, NO, 0xCFFD, 0xDFFD, 0xFFFD}},
    {{11, 27}, {NO, 0x7FFD, 0x7FFD, NO, NO, 0xCFFD, 0xDFFD, 0xFFFD}},
    {{14, 30}, {NO, 0x9FFD, 0x9FFD, 0x9FFD, NO, 0xCFFD, NO, 0xFFFD}},
    {{15, 31}, {NO, 0x7FFD, 0x7FFD, NO, NO, 0xCFFD, NO, 0xFFFD}},
    {{16, 17, 18, 19, 20, 21, 22, 23}, {NO, 0x0FFD, NO, NO, NO, NO, NO, NO}},
};

std::int32_t expected_limit(int config, int page)
{
    // Page 0 has a column of its own because the port at $0000 and $0001 keeps it on the handlers,
    // even where pages $01 to $0F are fetched directly.
    int group = page == 0 ? 0 : page < 0x10 ? 1 : page < 0x80 ? 2 : page < 0xA0 ? 3 : page < 0xC0 ? 4
                : page < 0xD0 ? 5 : page < 0xE0 ? 6 : 7;
    for (const limit_row &row : limit_rows) {
        for (int c : row.configs) {
            if (c == config) {
                return row.l[group];
            }
        }
    }
    ADD_FAILURE() << "configuration " << config << " missing from the limits";
    return NO;
}

// Meant for pages $D0 to $DF; anything lower would also come out as the VIC-II's. The ranges are
// wide because the chips repeat: the VIC-II fills four pages and the SID the next four.
mem_read_func io_reader(int page)
{
    if (page <= 0xD3) {
        return vicii_register_read;
    }
    if (page <= 0xD7) {
        return sid_io_read;
    }
    if (page <= 0xDB) {
        return c64mem_color_ram_read;
    }
    switch (page) {
    case 0xDC:
        return cia1_read;
    case 0xDD:
        return cia2_read;
    case 0xDE:
        return c64io_io1_read;
    default:
        return c64io_io2_read;
    }
}

// Matches io_reader range by range, so a change to the I/O layout has to be made in both.
mem_store_func io_writer(int page)
{
    if (page <= 0xD3) {
        return vicii_register_write;
    }
    if (page <= 0xD7) {
        return sid_io_store;
    }
    if (page <= 0xDB) {
        return c64mem_color_ram_store;
    }
    switch (page) {
    case 0xDC:
        return cia1_store;
    case 0xDD:
        return cia2_store;
    case 0xDE:
        return c64io_io1_store;
    default:
        return c64io_io2_store;
    }
}

// Splits the number into what decides the map: 27 becomes port value 3 with both cartridge lines
// asserted. The three port bits are made outputs so that the data value counts and not the input
// levels. The apply call comes last, since it works from these fields. Setting the port structure
// directly also avoids the RAM changes that stores to $0000 and $0001 cause.
void select_config(int config)
{
    c64mem_cpu_port.dir = 7;
    c64mem_cpu_port.data = static_cast<std::uint8_t>(config & 7);
    c64mem_exrom_asserted = (config >> 3) & 1;
    c64mem_game_asserted = (config >> 4) & 1;
    c64mem_apply_pla_config();
}

constexpr int PROBE = 0x80; // offset within each page that the table test reads and writes

using PlaTable = C64Machine;

TEST_F(PlaTable, EveryPageOfEveryConfigurationReadsAndWritesWhereThePlaSays)
{
    for (int config = 0; config < C64MEM_NUM_CONFIGS; ++config) {
        SCOPED_TRACE("configuration " + std::to_string(config));
        select_config(config);
        ASSERT_EQ(c64mem.config, config);
        // Page 0 is checked after this loop, as its data reads need the port's handler although
        // the map counts it as RAM.
        for (int page = 1; page < 0x100; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            auto addr = static_cast<std::uint16_t>(page * 256 + PROBE);
            // Each source gets its own byte, so the value read tells where it came from; 0x55
            // would betray a data read that took the execution copy. The 8 KB images are indexed
            // by the low 13 bits and the character ROM by the low 12: $E180 is 0x0180 in the
            // KERNAL. Filling again undoes the 0x99 that the configuration before stored here.
            c64mem_ram[addr] = 0x11;
            c64mem_basic_rom[addr & 0x1FFF] = 0x22;
            c64mem_kernal_rom[addr & 0x1FFF] = 0x33;
            c64mem_chargen_rom[addr & 0x0FFF] = 0x44;
            c64mem_kernal_trap_rom[addr & 0x1FFF] = 0x55;
            src want = expected_read(config, page);
            const mem_read_func reader = c64mem.read[config][page];
            const mem_store_func writer = c64mem.write[0][config][page];
            std::uint8_t *base = c64mem.base[config][page];
            switch (want) {
            case src::ram:
            case src::basic:
            case src::kernal:
            case src::chargen: {
                std::uint8_t expect = want == src::ram ? 0x11 : want == src::basic ? 0x22 : want == src::kernal ? 0x33 : 0x44;
                EXPECT_EQ(c64mem_read_byte(addr), expect);
                EXPECT_EQ(mem_load(addr), expect) << "the processor's direct read";
                // ASSERT, because base is dereferenced below.
                ASSERT_NE(base, nullptr);
                if (want == src::kernal) {
                    // Opcodes come from the execution copy, data from the image as loaded.
                    EXPECT_EQ(base, c64mem_kernal_trap_rom + (page & 0x1F) * 256);
                } else {
                    EXPECT_EQ(base[PROBE], expect);
                }
                c64mem_write_byte(addr, 0x99);
                EXPECT_EQ(c64mem_ram[addr], 0x99) << "writes under ROM go to RAM";
                EXPECT_EQ(c64mem_basic_rom[addr & 0x1FFF], 0x22);
                EXPECT_EQ(c64mem_kernal_rom[addr & 0x1FFF], 0x33);
                EXPECT_EQ(c64mem_chargen_rom[addr & 0x0FFF], 0x44);
                break;
            }
            case src::io:
                // A null base in both tables forces opcode and data reads onto the handlers; a
                // direct pointer would bypass the registers.
                EXPECT_EQ(base, nullptr);
                EXPECT_EQ(mem_map.data_base_tab[page], nullptr);
                if (config >= 16 && config <= 23) {
                    EXPECT_EQ(reader, cartridge_ultimax_io_read);
                    EXPECT_EQ(writer, cartridge_ultimax_io_store);
                } else {
                    EXPECT_EQ(reader, io_reader(page));
                    EXPECT_EQ(writer, io_writer(page));
                }
                break;
            case src::roml:
                EXPECT_EQ(base, nullptr);
                EXPECT_EQ(mem_map.data_base_tab[page], nullptr);
                EXPECT_EQ(reader, cartridge_read_roml);
                // With GAME asserted alone the cartridge takes the writes too; otherwise ROML
                // covers reads only and the store lands in the RAM beneath.
                if (config >= 16 && config <= 23) {
                    EXPECT_EQ(writer, cartridge_store_roml);
                } else {
                    c64mem_write_byte(addr, 0x99);
                    EXPECT_EQ(c64mem_ram[addr], 0x99);
                }
                break;
            case src::romh:
                EXPECT_EQ(base, nullptr);
                EXPECT_EQ(mem_map.data_base_tab[page], nullptr);
                EXPECT_EQ(reader, cartridge_read_romh);
                if (config >= 16 && config <= 23) {
                    EXPECT_EQ(writer, cartridge_ultimax_e000_ffff_store);
                } else {
                    c64mem_write_byte(addr, 0x99);
                    EXPECT_EQ(c64mem_ram[addr], 0x99);
                }
                break;
            case src::open:
                EXPECT_EQ(base, nullptr);
                EXPECT_EQ(mem_map.data_base_tab[page], nullptr);
                if (page < 0x80) {
                    EXPECT_EQ(reader, cartridge_ultimax_1000_7fff_read);
                    EXPECT_EQ(writer, cartridge_ultimax_1000_7fff_store);
                } else if (page < 0xC0) {
                    EXPECT_EQ(reader, cartridge_ultimax_a000_bfff_read);
                    EXPECT_EQ(writer, cartridge_ultimax_a000_bfff_store);
                } else {
                    EXPECT_EQ(reader, cartridge_ultimax_c000_cfff_read);
                    EXPECT_EQ(writer, cartridge_ultimax_c000_cfff_store);
                }
                // With no cartridge the open bus shows what the VIC-II fetched.
                EXPECT_EQ(c64mem_read_byte(addr), vicii_bus_value_now());
                break;
            }
        }
        for (int page = 0; page < 0x100; ++page) {
            EXPECT_EQ(c64mem.limit[config][page], expected_limit(config, page)) << "page " << page;
        }
        // The tables hold a 257th entry for index 256, which an address just past $FFFF gives. It
        // repeats page 0 for reads and bases, as such an address wraps round, and has no direct
        // fetch.
        EXPECT_EQ(c64mem.limit[config][256], -1);
        EXPECT_EQ(c64mem.read[config][256], c64mem.read[config][0]);
        EXPECT_EQ(c64mem.base[config][256], c64mem.base[config][0]);
        EXPECT_EQ(mem_map.data_base_tab[0], nullptr) << "the port needs its handler";
        EXPECT_EQ(mem_map.data_base_tab[256], nullptr);
    }
}

TEST_F(PlaTable, StoresIntoTheVicWindowGoThroughTheWatchedStoresOfThatBank)
{
    for (int bank = 0; bank < 4; ++bank) {
        for (int page = 1; page < 0xFF; ++page) {
            mem_store_func w = c64mem.write[bank][0][page]; // configuration 0: RAM everywhere
            // The top two bits of a page number give its 16 KB bank: bank 2 owns pages $80 to $BF.
            // Stores outside the selected bank cannot change what the VIC-II fetches, so they must
            // not take the watched route.
            if ((page & 0xC0) != bank * 0x40) {
                EXPECT_NE(w, vicii_ram_store_watched) << "bank " << bank << " page " << page;
                EXPECT_NE(w, vicii_ram_store_watched_idle) << "bank " << bank << " page " << page;
                EXPECT_NE(w, vicii_ram_store_watched_ecm) << "bank " << bank << " page " << page;
                continue;
            }
            // Idle fetches read $3FFF of the bank, or $39FF in extended colour mode, so the pages
            // holding these bytes have stores of their own. In bank 1 they are pages $79 and $7F.
            mem_store_func want = (page & 0x3F) == 0x39 ? vicii_ram_store_watched_ecm
                                  : (page & 0x3F) == 0x3F ? vicii_ram_store_watched_idle
                                                          : vicii_ram_store_watched;
            EXPECT_EQ(w, want) << "bank " << bank << " page " << page;
        }
    }
    // Selecting a bank moves the processor's stores and the VIC-II's window.
    c64mem_select_vic_bank(2);
    EXPECT_EQ(mem_map.write_tab, c64mem.write[2][7]);
    EXPECT_EQ(vicii.bank_phi2, 0x8000);
}

// ---- The 6510 port --------------------------------------------------------------------------

using CpuPort = C64Machine;

TEST_F(CpuPort, PowerUpStateIsConfigurationSevenAndPortSetupSelectsIt)
{
    EXPECT_EQ(c64mem.config, 7);
    // The direction register is 0, so the port drives nothing and the 7 comes from its inputs
    // reading high.
    EXPECT_EQ(c64mem_read_byte(0x0000), 0x00);
    c64mem_write_byte(0x0000, 0xFF);
    c64mem_write_byte(0x0001, 0x37);
    EXPECT_EQ(c64mem.config, 7);
    EXPECT_EQ(c64mem_exrom_asserted, 0);
    EXPECT_EQ(c64mem_game_asserted, 0);
    c64mem_write_byte(0x0001, 0x34);
    EXPECT_EQ(c64mem.config, 4);
    EXPECT_EQ(mem_map.read_tab, c64mem.read[4]);
}

TEST_F(CpuPort, RamUnderThePortReceivesTheVicBusValue)
{
    // The fill starts at address 2 and so does not itself put $AB at 0 and 1, where the port
    // stores must leave it instead of their own 0x2F and 0x37.
    std::memset(c64mem_ram + 2, 0xAB, sizeof c64mem_ram - 2); // whatever the VIC-II fetches reads $AB
    maincpu_clock = 63 * 10 + 5; // a cycle in which the VIC-II reads RAM
    std::uint8_t bus = vicii_bus_value_now();
    EXPECT_EQ(bus, 0xAB);
    c64mem_write_byte(0x0000, 0x2F);
    c64mem_write_byte(0x0001, 0x37);
    EXPECT_EQ(c64mem_ram[0], bus);
    EXPECT_EQ(c64mem_ram[1], bus);
    c64mem_write_byte(0x0002, 0x12);
    EXPECT_EQ(c64mem_ram[2], 0x12);
}

TEST_F(CpuPort, Bit7DrivenHighFallsOff350000CyclesAfterBecomingAnInput)
{
    c64mem_write_byte(0x0000, 0xAF); // bit 7 output
    c64mem_write_byte(0x0001, 0xB7); // drive it high: charged
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x80, 0x80);
    maincpu_clock = 1000;
    c64mem_write_byte(0x0000, 0x2F); // bit 7 input
    // The fall-off time is inclusive: counted from clock 1000, where the bit became an input, it
    // still reads high after exactly that many cycles and low one cycle later.
    maincpu_clock = 1000 + C64_CPU_DATA_PORT_FALL_OFF_CYCLES;
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x80, 0x80);
    maincpu_clock += 1;
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x80, 0x00);
}

TEST_F(CpuPort, MakingTheBitAnOutputAgainCancelsTheFallOff)
{
    c64mem_write_byte(0x0000, 0xEF);
    c64mem_write_byte(0x0001, 0xF7); // bits 6 and 7 high
    // Making both bits inputs starts their fall-off; the 0xEF at clock 100 ends it, so a read long
    // after the deadline still sees them high.
    c64mem_write_byte(0x0000, 0x2F);
    maincpu_clock = 100;
    c64mem_write_byte(0x0000, 0xEF);
    maincpu_clock = 2 * C64_CPU_DATA_PORT_FALL_OFF_CYCLES;
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0xC0, 0xC0);
}

TEST_F(CpuPort, AFallOffPendingAtTheSecondClockRebaseDropsTheBit)
{
    c64mem_write_byte(0x0000, 0x6F);
    c64mem_write_byte(0x0001, 0x77); // bit 6 high
    c64mem_write_byte(0x0000, 0x2F);
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x40, 0x40);
    // The hook is called directly instead of running the clock up to a rebase. maincpu_clock does
    // not move between the calls, so it is the second call and not elapsed time that drops the
    // bit.
    c64mem_cpu_port_clock_hook(0, nullptr);
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x40, 0x40);
    c64mem_cpu_port_clock_hook(0, nullptr);
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x40, 0x00);
}

TEST_F(CpuPort, OnlyStoresToTheDataRegisterChargeTheBits)
{
    c64mem_write_byte(0x0000, 0x2F); // bits 6 and 7 inputs
    c64mem_write_byte(0x0001, 0xF7);
    c64mem_write_byte(0x0000, 0xEF); // now outputs with data bits set
    // Both data bits are 1 and now outputs, yet they read low, because changing the direction
    // charges nothing. Storing the same 0xF7 again does, now that the bits are outputs.
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0xC0, 0x00);
    c64mem_write_byte(0x0001, 0xF7);
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0xC0, 0xC0);
}

TEST_F(CpuPort, TapeSenseAndMotorLinesShowInTheDataReadBack)
{
    c64mem_write_byte(0x0000, 0x2F);
    c64mem_write_byte(0x0001, 0x37);
    // Direction 0x2F leaves bit 4 an input, so it shows the tape sense line, which is active low:
    // sense 1 reads as 0.
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x10, 0x10);
    c64_tape_set_sense(1);
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x10, 0x00);
    c64_tape_set_sense(0);
    EXPECT_EQ(c64mem_read_byte(0x0001) & 0x10, 0x10);
}

// ---- Colour RAM, traps, fast fetch ----------------------------------------------------------

using MemoryMap = C64Machine;

TEST_F(MemoryMap, ColourRamKeepsTheLowNibbleAndReadsTheBusInTheHighOne)
{
    std::memset(c64mem_ram, 0xA0, sizeof c64mem_ram);
    maincpu_clock = 63 * 10 + 5;
    c64mem_write_byte(0xD800, 0x37);
    EXPECT_EQ(c64mem_color_ram[0], 0x07);
    // Colour RAM has only four bits, so the upper half of a read is what the bus carries: with RAM
    // full of 0xA0 and a stored 7, the result is 0xA7.
    std::uint8_t high = vicii_bus_value_now() & 0xF0;
    EXPECT_EQ(high, 0xA0);
    EXPECT_EQ(c64mem_read_byte(0xD800), high | 0x07);
    EXPECT_EQ(c64mem_read_byte(0xDC00 - 0x400), high | 0x07) << "the 1 KB repeats up to $DBFF";
}

// The write of the byte a read-modify-write read reaches the SID and the CIAs where the I/O area is
// mapped; the video chip, colour RAM and every RAM or ROM page take the final write alone.
TEST_F(MemoryMap, TheFirstWriteOfAReadModifyWriteReachesTheSidAndTheCiasOnly)
{
    ASSERT_NE(mem_map.rmw_first_store, nullptr);
    struct row {
        const char *what;
        int config;
        std::uint16_t addr;
        bool reaches;
    };
    const row rows[] = {
        {"CIA1 DDRA", 7, 0xDC02, true},
        {"CIA2 DDRB", 7, 0xDD03, true},
        {"CIA1 in its mirror", 5, 0xDCF3, true},
        {"SID", 7, 0xD418, true},
        {"SID in its mirror", 7, 0xD7F8, true},
        {"video chip", 7, 0xD020, false},
        {"colour RAM", 7, 0xD800, false},
        {"character ROM over the CIAs", 3, 0xDC02, false},
        {"RAM over the CIAs", 4, 0xDC03, false},
        {"RAM", 7, 0x1234, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The clearing stores reach the chips only while the I/O area is mapped, so the
        // configuration under test is selected after them.
        select_config(7);
        c64mem_write_byte(0xDC02, 0x00);
        c64mem_write_byte(0xDC03, 0x00);
        c64mem_write_byte(0xDD03, 0x00);
        c64mem_write_byte(0xD418, 0x00);
        c64mem_write_byte(0xD020, 0x00);
        c64mem_write_byte(0xD800, 0x00);
        std::memset(c64mem_ram, 0, sizeof c64mem_ram);
        select_config(r.config);
        mem_map.rmw_first_store(r.addr, 0x5A);
        // The I/O area must be back before the checks, or the read of $D020 would not reach the
        // VIC-II.
        select_config(7);
        const std::uint8_t cia = r.addr >= 0xDC00 && r.addr < 0xDD00   ? cia1_register_peek(r.addr)
                                 : r.addr >= 0xDD00 && r.addr < 0xDE00 ? cia2_register_peek(r.addr)
                                                                       : 0;
        // The SID's 32 addresses repeat, so the low five bits pick the register: $D7F8 is register
        // 0x18, like $D418.
        const std::uint8_t sid = sid_get_latch(0)[r.addr & 0x1F];
        // Looks for 0x5A in the chips, colour RAM and RAM alike, so a store that goes astray
        // counts as reached too. The border colour and colour RAM have four bits, hence the 0x0A.
        const bool reached = cia == 0x5A || sid == 0x5A || (c64mem_read_byte(0xD020) & 0x0F) == 0x0A ||
                             (c64mem_color_ram[0] & 0x0F) == 0x0A || c64mem_ram[r.addr] == 0x5A;
        EXPECT_EQ(reached, r.reaches);
        if (r.reaches) {
            EXPECT_EQ(c64mem_ram[r.addr], 0) << "the RAM beneath stays as it was";
        }
    }
}

TEST_F(MemoryMap, RomTrapsAreCandidatesOnlyWhereTheKernalIsVisible)
{
    EXPECT_EQ(c64mem_rom_trap_allowed(0xD000), 0);
    EXPECT_EQ(c64mem_rom_trap_allowed(0xDFFF), 0);
    EXPECT_EQ(c64mem_rom_trap_allowed(0xE000), 1);
    // Configuration 5 has RAM at $E000 and 18 has ROMH there, while 26 keeps the KERNAL although
    // both cartridge lines are asserted.
    select_config(5);
    EXPECT_EQ(c64mem_rom_trap_allowed(0xE000), 0);
    select_config(26);
    EXPECT_EQ(c64mem_rom_trap_allowed(0xFFFE), 1);
    select_config(18);
    EXPECT_EQ(c64mem_rom_trap_allowed(0xE000), 0);
}

TEST_F(MemoryMap, TheLastTwoBytesOfMemoryAreFetchedThroughTheHandlers)
{
    select_config(0);
    EXPECT_TRUE(0xFFFC < mem_map.read_limit_tab[0xFF]);
    EXPECT_FALSE(0xFFFD < mem_map.read_limit_tab[0xFF]);
}

TEST_F(MemoryMap, WatchTablesStayCurrentAcrossABankSwitch)
{
    c64mem_toggle_watchpoints(1, nullptr);
    EXPECT_EQ(mem_map.read_tab, c64mem.watch_read);
    EXPECT_EQ(mem_map.data_base_tab[0x10], nullptr) << "watched reads reach the monitor";
    // A bank change while watching must keep the watch tables in place but still be remembered:
    // once watching ends, the stores of bank 1 are expected.
    c64mem_select_vic_bank(1);
    EXPECT_EQ(mem_map.write_tab, c64mem.watch_write);
    c64mem_write_byte(0x4123, 0x5A);
    EXPECT_EQ(c64mem_ram[0x4123], 0x5A);
    c64mem_toggle_watchpoints(0, nullptr);
    EXPECT_EQ(mem_map.write_tab, c64mem.write[1][7]);
    EXPECT_NE(mem_map.data_base_tab[0x10], nullptr);
}

// The processor's direct stores follow the VIC-II's bank: RAM it can fetch is watched, other RAM plain,
// I/O through its handlers, and everything through the handlers while the monitor watches memory.
TEST_F(MemoryMap, DirectStoresFollowTheVicBankAndTheWatchpoints)
{
    struct row {
        int bank;
        int page;
        std::uint8_t kind;
    };
    // Page $48 lies in bank 1's range $40-$7F, so it is plain RAM with bank 0 and watched with
    // bank 1. Page $D0 stays with the handlers in bank 3 because configuration 7 has I/O there.
    const row rows[] = {
        {0, 0x08, MEM_STORE_WATCHED}, {0, 0x48, MEM_STORE_RAM}, {1, 0x08, MEM_STORE_RAM},
        {1, 0x48, MEM_STORE_WATCHED}, {3, 0xC8, MEM_STORE_WATCHED}, {3, 0xD0, MEM_STORE_HANDLER},
    };
    select_config(7);
    for (const row &r : rows) {
        c64mem_select_vic_bank(r.bank);
        EXPECT_EQ(mem_map.store_kind_tab[r.page], r.kind) << "bank " << r.bank << " page " << r.page;
    }
    c64mem_toggle_watchpoints(1, nullptr);
    EXPECT_EQ(mem_map.store_kind_tab[0xC8], MEM_STORE_HANDLER);
    EXPECT_FALSE(mem_map.zero_page_direct);
    c64mem_toggle_watchpoints(0, nullptr);
    EXPECT_EQ(mem_map.store_kind_tab[0xC8], MEM_STORE_WATCHED);
    EXPECT_TRUE(mem_map.zero_page_direct);
    c64mem_select_vic_bank(0);
}

TEST_F(MemoryMap, AccessesWithoutTheCartridgeLinesSeeRamUnderRoml)
{
    // 15 asserts EXROM alone, which puts ROML at $8000 for normal reads; without that line the map
    // is that of 7, with RAM there.
    select_config(15);
    c64mem_ram[0x8000] = 0x42;
    EXPECT_EQ(c64mem_read_byte_no_cart(0x8000), 0x42);
    c64mem_write_byte_no_cart(0x8001, 0x43);
    EXPECT_EQ(c64mem_ram[0x8001], 0x43);
}

TEST_F(MemoryMap, BasicPointersAreReadAndSetAsTheMonitorNeedsThem)
{
    c64mem_basic_bounds_set(0x0801, 0x1234);
    std::uint16_t start = 0, end = 0;
    c64mem_basic_bounds_get(&start, &end);
    EXPECT_EQ(start, 0x0801);
    EXPECT_EQ(end, 0x1234);
    // The end address is also kept in these three zero-page pointers, low byte first, so $1234 is
    // stored as 0x34, 0x12.
    for (int at : {0x2F, 0x31, 0xAE}) {
        EXPECT_EQ(c64mem_ram[at] | (c64mem_ram[at + 1] << 8), 0x1234) << at;
    }
    EXPECT_EQ(c64mem_ram[0xAC] | (c64mem_ram[0xAD] << 8), 0x0801);
}

TEST_F(MemoryMap, MonitorBanksShowRamRomAndIoSeparately)
{
    c64mem_ram[0xE000] = 0x01;
    c64mem_kernal_rom[0] = 0x02;
    EXPECT_EQ(c64mem_bank_from_name("rom"), C64MEM_BANK_ROM);
    EXPECT_EQ(c64mem_bank_from_name("nonsense"), -1);
    EXPECT_EQ(c64mem_bank_read(C64MEM_BANK_RAM, 0xE000), 0x01);
    EXPECT_EQ(c64mem_bank_read(C64MEM_BANK_ROM, 0xE000), 0x02);
    EXPECT_EQ(c64mem_bank_read(C64MEM_BANK_CPU, 0xE000), 0x02);
    c64mem_bank_store(C64MEM_BANK_ROM, 0xE000, 0x03);
    EXPECT_EQ(c64mem_ram[0xE000], 0x01) << "ROM-bank stores into ROM areas are dropped";
    c64mem_bank_store(C64MEM_BANK_RAM, 0xE000, 0x03);
    EXPECT_EQ(c64mem_ram[0xE000], 0x03);
    vicii_register_write(0xD020, 0x05);
    // The border colour has four bits and the unused upper ones read as 1, so 0x05 comes back as
    // 0xF5.
    EXPECT_EQ(c64mem_bank_peek(C64MEM_BANK_IO, 0xD020), 0xF5);
    monitor_io_area_list areas = c64mem_io_area_list();
    ASSERT_GE(areas.size(), 4u);
    EXPECT_EQ(areas[0].name, "VIC-II");
    EXPECT_EQ(areas[3].last, 0xDD0F);
}

TEST_F(MemoryMap, ScreenGeometryFollowsTheVicRegisterAndTheCia2Bank)
{
    std::uint16_t start = 0;
    std::uint8_t rows = 0, cols = 0;
    // The upper four bits of $D018 choose the screen in steps of $400: 0x15 gives 1, so $0400
    // within the bank. Bank 3 starts at $C000, which later moves it to $C400.
    vicii_register_write(0xD018, 0x15);
    c64mem_screen_geometry(&start, &rows, &cols);
    EXPECT_EQ(start, 0x0400);
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(cols, 40);
    c64mem_write_byte(0xDD02, 0x03);
    c64mem_write_byte(0xDD00, 0x00); // bank 3
    c64mem_screen_geometry(&start, nullptr, nullptr);
    EXPECT_EQ(start, 0xC400);
    EXPECT_EQ(c64mem.vic_bank, 3);
}

// stack_sweep_push/_store: the same bytes written into page 1, in the same cycles, by PHA and by
// STA abs,X, while the VIC-II reads its character set from page 1. The frames must match: a push is
// a store the chip has to see at its cycle like any other.
TEST(StackStores, APushIntoMemoryTheVicFetchesShowsAtItsCycleAsAStoreDoes)
{
    auto kernal = shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    TempDir dir;
    // Successive frame counts end the runs at different points, so a difference that one final
    // frame happens to hide can show in another.
    for (int frames : {300, 301, 302, 303, 304}) {
        SCOPED_TRACE("frames " + std::to_string(frames));
        std::vector<unsigned char> pictures[2];
        int i = 0;
        for (const char *variant : {"stack_sweep_push", "stack_sweep_store"}) {
            const std::string frame = dir.file(std::string(variant) + ".pgm");
            auto r = ktr_run("c64 --roms " + roms + " --prg " + asm_fixture(variant).string() +
                             " --type 'RUN\\r' --warp --frames " + std::to_string(frames) + " --frame " + frame);
            ASSERT_EQ(r.exit_code, 0) << r.out;
            pictures[i++] = read_file_bytes(frame);
        }
        // Two empty pictures would compare equal, so the comparison means nothing unless this
        // holds.
        ASSERT_FALSE(pictures[0].empty());
        EXPECT_TRUE(pictures[0] == pictures[1]);
    }
}

} // namespace
} // namespace ktr::test
