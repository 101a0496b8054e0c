// Serial-bus lines and parallel cable: the combined bus, what the drives see, ATN acknowledge, and
// CIA2's view of its own lines with no drive on the bus.
#include "tests/c64/c64_fixture.h"

#include "c64/c64iec.h"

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

} // namespace
} // namespace ktr::test
