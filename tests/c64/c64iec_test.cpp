// Serial-bus lines and parallel cable: the combined bus, what the drives see, ATN acknowledge, and
// CIA2's view of its own lines with no drive on the bus.
#include "tests/c64/c64_fixture.h"

#include "c64/c64iec.h"
#include "c64/c64ciacommon.h"
#include "drive/iecdrive.h"
#include "tests/drive/drive_unit_support.h"

namespace ktr::test {
namespace {

TEST(SerialLines, AllReleasedGivesTheDrivesViewOf85)
{
    c64_iec_reset_lines();
    c64_iec_cpu_write(0xFF);
    EXPECT_EQ(c64_iec_drive_view(), 0x85);
    EXPECT_EQ(c64_iec_line_record()->combined, 0xD0);
}

TEST(SerialLines, TheComputerPullingAtnShowsInTheDrivesView)
{
    c64_iec_reset_lines();
    c64_iec_cpu_write(static_cast<std::uint8_t>(~0x08)); // ATN pulled
    EXPECT_EQ(c64_iec_drive_view() & 0x80, 0x00);
    c64_iec_cpu_write(static_cast<std::uint8_t>(~0x20)); // DATA pulled
    EXPECT_EQ(c64_iec_drive_view() & 0x01, 0x00);
}

TEST(SerialLines, ADriveWhoseAtnAcknowledgeDisagreesStillPullsData)
{
    c64_iec_reset_lines();
    c64_iec_cpu_write(0xFF); // ATN released: computer bus bit 4 set
    c64_iec_drive_write(0x1A, 0); // CLK and DATA released, acknowledge bit 4 agrees
    EXPECT_EQ(c64_iec_line_record()->unit_bus[8], 0xC0);
    c64_iec_drive_write(0x0A, 0); // DATA released but the acknowledge disagrees
    EXPECT_EQ(c64_iec_line_record()->unit_bus[8], 0x40);
    EXPECT_EQ(c64_iec_drive_view() & 0x01, 0x00) << "DATA is low on the bus";
    c64_drive_release_bus_lines(0);
    EXPECT_EQ(c64_iec_drive_view(), 0x85);
}

TEST(ParallelCable, ADriveWithoutACableNeverChangesTheValue)
{
    c64_parallel_cpu_restore(0xFF);
    c64_parallel_drive_write(0x12, 0, 1);
    EXPECT_EQ(c64_parallel_cable_value(), 0xFF);
    c64_parallel_cable_enabled[1] = 1;
    EXPECT_EQ(c64_parallel_cable_value(), 0x12);
    c64_parallel_cable_enabled[1] = 0;
}

using Cia2Lines = C64Machine;

TEST_F(Cia2Lines, WithNoDriveTheComputerReadsItsOwnClockAndData)
{
    c64mem_write_byte(0xDD02, 0x3F); // bits 0-5 outputs
    c64mem_write_byte(0xDD00, 0x07); // nothing pulled, bank 0
    EXPECT_EQ(c64mem_read_byte(0xDD00) & 0xC0, 0xC0);
    c64mem_write_byte(0xDD00, 0x27); // DATA out: the line goes low
    EXPECT_EQ(c64mem_read_byte(0xDD00) & 0xC0, 0x40);
    c64mem_write_byte(0xDD00, 0x17); // CLK out
    EXPECT_EQ(c64mem_read_byte(0xDD00) & 0xC0, 0x80);
}

TEST_F(Cia2Lines, PortABitsZeroAndOneSelectTheVicBankInverted)
{
    c64mem_write_byte(0xDD02, 0x03);
    c64mem_write_byte(0xDD00, 0x03);
    EXPECT_EQ(cia2_vic_bank(), 0);
    c64mem_write_byte(0xDD00, 0x00);
    EXPECT_EQ(cia2_vic_bank(), 3);
    EXPECT_EQ(vicii.bank_phi1, 0xC000);
    c64mem_write_byte(0xDD00, 0x02);
    EXPECT_EQ(cia2_vic_bank(), 1);
    cia_chip_reset(machine_cia2);
    EXPECT_EQ(cia2_vic_bank(), 0) << "the reset hook selects bank 0";
}

// CIA2's read of port A answers in line while one drive alone is on the bus; each configuration must still catch
// up exactly the drives its routine does (the one drive alone, every drive with two or with a line-level device,
// none with nobody) and read the same byte as the port's input hook. The steps change the configuration back and
// forth, so that a routine left from the step before shows.
TEST_F(Cia2Lines, TheReadOfPortACatchesUpTheDrivesOfTheBusConfiguration)
{
    test::set_up_true_drive_unit(&maincpu_clock);
    for (drive_context *c : drive_contexts) {
        c->record.enabled = 0;
    }
    // Units 8 and 9 as 1541s whose ROM loops on itself from its reset, every read of the bus catching them up.
    for (int unit = 0; unit < 2; ++unit) {
        drive_context *c = drive_contexts[unit];
        drive_record &rec = c->record;
        std::memset(rec.rom, 0, sizeof rec.rom);
        rec.rom[0] = 0x4C; // JMP $C000
        rec.rom[2] = 0xC0;
        rec.rom[DRIVE_ROM_SIZE - 3] = 0xC0; // reset vector $C000
        test::run_as_plain_1541(c);
        drivecpu_reset(c);
        c->cpu.shortcuts_off = 1;
        c->cpu.last_sync_main_clock = 0;
    }
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, 1);
    c64mem_write_byte(0xDD02, 0x3F);
    c64mem_write_byte(0xDD00, 0x07); // nothing pulled, bank 0

    struct step {
        const char *name;
        bool eight, nine, device10;
        bool eight_runs;
        bool catches_up_8, catches_up_9;
    };
    const step steps[] = {
        {"unit 8 alone", true, false, false, true, true, false},
        {"units 8 and 9", true, true, false, true, true, true},
        {"unit 9 alone", false, true, false, true, false, true},
        {"nobody", false, false, false, true, false, false},
        {"unit 8 alone again", true, false, false, true, true, false},
        {"unit 8 alone, switched off", true, false, false, false, false, false},
        {"unit 8 with a line-level device on 10", true, false, true, true, true, true},
        {"unit 9 alone again", false, true, false, true, false, true},
    };
    for (const step &k : steps) {
        SCOPED_TRACE(k.name);
        drive_contexts[0]->record.enabled = k.eight_runs;
        iecbus_configure_units(IECBUS_DRIVE_PRESENT, 8, k.eight);
        iecbus_configure_units(IECBUS_DRIVE_PRESENT, 9, k.nine);
        iecbus_configure_units(IECBUS_DEVICE_PRESENT, 10, k.device10);
        const CLOCK before_8 = drive_contexts[0]->cpu.last_sync_main_clock;
        const CLOCK before_9 = drive_contexts[1]->cpu.last_sync_main_clock;
        maincpu_clock += 1000;
        const std::uint8_t v = c64mem_read_byte(0xDD00);
        EXPECT_EQ(drive_contexts[0]->cpu.last_sync_main_clock, k.catches_up_8 ? maincpu_clock : before_8);
        EXPECT_EQ(drive_contexts[1]->cpu.last_sync_main_clock, k.catches_up_9 ? maincpu_clock : before_9);
        EXPECT_EQ(v, c64cia2_port_a_input(machine_cia2));
        EXPECT_EQ(v & 0x3F, 0x07);
        EXPECT_EQ(machine_cia2->last_read, v);
        EXPECT_EQ(machine_cia2->read_clock, maincpu_clock);
    }

    iecbus_configure_units(IECBUS_DRIVE_PRESENT, 8, 0);
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, 9, 0);
    iecbus_configure_units(IECBUS_DEVICE_PRESENT, 10, 0);
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, 0);
    for (drive_context *c : drive_contexts) {
        c->record.enabled = 0;
        c->cpu.shortcuts_off = 0;
    }
    iecbus_reset_lines();
}

} // namespace
} // namespace ktr::test
