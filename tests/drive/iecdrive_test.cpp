// The 1571 and 1581 on their own processors with ROMs of our own (tests/drive/asm/rom1571.s, rom1581.s): the
// 1571's 2 MHz mode, side switch and track-0 sensor; the 1581's memory map and its CIA's port A and B; the
// serial bus lines of the 1581's port B.
#include "drive/drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chips/cia.h"
#include "chips/via.h"
#include "core/maincpu.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "drive/wd1770.h"
#include "media/diskimage.h"
#include "media/gcr.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

class DriveFamily : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_alloc_contexts();
        drivecpu_timing_init_all();
        for (drive_context *c : drive_contexts) {
            if (!c->record.gcr) {
                c->record.gcr = gcr_track_image_new();
            }
        }
    }
    void TearDown() override
    {
        for (drive_context *c : drive_contexts) {
            c->record.type = DRIVE_TYPE_NONE;
            c->record.clock_mhz = 1;
            c->record.side = 0;
            drivecpu_build_sync_tables(c);
        }
        iecbus_reset_lines();
        for (unsigned u = 0; u < DRIVE_NUM; ++u) {
            iecbus_release_unit(u);
        }
    }
    // Unit index UNIT becomes a TYPE running the fixture ROM from its reset vector.
    drive_context *start(unsigned unit, int type, const char *rom)
    {
        drive_context *c = drive_contexts[unit];
        std::vector<unsigned char> bytes = ktr::test::read_file_bytes(ktr::test::asm_fixture(rom));
        EXPECT_EQ(2u + DRIVE_ROM_SIZE, bytes.size()) << rom;
        if (bytes.size() == 2 + DRIVE_ROM_SIZE) {
            std::memcpy(c->record.rom, bytes.data() + 2, DRIVE_ROM_SIZE);
        }
        c->record.type = type;
        c->record.clock_mhz = drive_default_clock_mhz(type);
        c->record.side = 0;
        drivecpu_build_sync_tables(c);
        drivemem_build_tables(c);
        drive_set_half_track(36, &c->record);
        drivecpu_reset(c);
        return c;
    }
    void run(drive_context *c, CLOCK machine_cycles)
    {
        drivecpu_run_until(c, c->cpu.last_sync_main_clock + machine_cycles);
    }
};

TEST_F(DriveFamily, The1571SwitchesTo2MHzAndToSideOneThroughItsSerialPortVia)
{
    drive_context *c = start(0, DRIVE_TYPE_1571, "rom1571");
    run(c, 200);
    ASSERT_EQ(2, c->record.clock_mhz) << "PA5 selects 2 MHz";
    EXPECT_EQ(106, c->record.current_half_track) << "PA2 selects side 1: half track 36 + 70";
    EXPECT_EQ(1, c->cpu_data.ram[0x12] & 1) << "the track-0 sensor reads 1 away from track 1";

    // Drive cycles per machine cycle double (PAL: 1.015 at 1 MHz).
    const CLOCK before = *c->clock;
    const unsigned rounds_before = c->cpu_data.ram[0x10] | c->cpu_data.ram[0x11] << 8;
    run(c, 98525);
    const CLOCK cycles = *c->clock - before;
    EXPECT_NEAR(200000.0, static_cast<double>(cycles), 20.0);
    const unsigned rounds = (c->cpu_data.ram[0x10] | c->cpu_data.ram[0x11] << 8) - rounds_before;
    EXPECT_NEAR(cycles / 8.0, rounds, 300.0) << "the program ran those cycles";

    // Back to side 0 at the same track; on track 1 the sensor reads 0.
    via_register_write(c->via1, VIA_PRA, 0x20);
    EXPECT_EQ(36, c->record.current_half_track);
    drive_set_half_track(2, &c->record);
    EXPECT_EQ(0, via_register_read(c->via1, VIA_PRA) & 0x01);
    via_register_write(c->via1, VIA_PRA, 0x00);
    EXPECT_EQ(1, c->record.clock_mhz);
}

TEST_F(DriveFamily, The1571HeadStaysOnItsSideAndStopsAtHalfTrack140)
{
    drive_context *c = start(0, DRIVE_TYPE_1571, "rom1571");
    drive_set_half_track(70, &c->record);
    drive_move_head(1, &c->record);
    EXPECT_EQ(70, c->record.current_half_track);
    drive_set_half_track(72, &c->record);
    drive_move_head(-1, &c->record);
    EXPECT_EQ(72, c->record.current_half_track);
    drive_set_half_track(150, &c->record);
    EXPECT_EQ(140, c->record.current_half_track);
    c->record.type = DRIVE_TYPE_1570;
    drive_set_half_track(150, &c->record);
    EXPECT_EQ(84, c->record.current_half_track) << "the 1570 is single-sided";
}

TEST_F(DriveFamily, The1581SeesItsRamCiaAndControllerWhereTheyBelong)
{
    drive_context *c = start(2, DRIVE_TYPE_1581, "rom1581");
    run(c, 2000);
    const std::uint8_t *result = c->cpu_data.ram + 0x300;
    ASSERT_EQ(0xA5, result[6]) << "the program ran to its end";
    EXPECT_EQ(0x11, result[0]);
    EXPECT_EQ(0x22, result[1]) << "8 KB of RAM: $1800 is not $0800";
    EXPECT_EQ(0x10, result[2] & 0x18) << "unit 10's jumpers";
    EXPECT_EQ(0x40, result[2] & 0x40) << "the LED output reads back";
    EXPECT_EQ(0x00, result[2] & 0x80) << "no disk: no disk-change line";
    EXPECT_EQ(0x41, result[3]) << "the CIA repeats every 16 bytes";
    EXPECT_EQ(0x27, result[4]) << "the WD1770 repeats every 4 bytes";
    EXPECT_EQ(0x30, result[5]) << "an empty page reads its high byte";
    EXPECT_EQ(1, c->record.led_status);
    EXPECT_EQ(2, c->record.clock_mhz);
}

TEST_F(DriveFamily, The1581CiaPortsAsTheDriveWiresThem)
{
    drive_context *c = start(0, DRIVE_TYPE_1581, "rom1581");
    run(c, 2000);
    cia_context *cia = c->cia1581;
    // Unit 8: jumper bits 0.
    cia_register_write(cia, CIA_DDRA, 0x00);
    EXPECT_EQ(0x00, cia_register_read(cia, CIA_PRA) & 0x18);
    // Write protect: 0 while protected.
    c->record.write_protected = 1;
    EXPECT_EQ(0x00, cia_register_read(cia, CIA_PRB) & 0x40);
    c->record.write_protected = 0;
    EXPECT_EQ(0x40, cia_register_read(cia, CIA_PRB) & 0x40);

    // DATA OUT (PB1) and CLK OUT (PB3) pull their lines; the computer reads them low.
    cia_register_write(cia, CIA_DDRB, 0x1A);
    cia_register_write(cia, CIA_PRB, 0x0A);
    EXPECT_EQ(0x00, iecbus_lines()->combined & 0xC0);
    cia_register_write(cia, CIA_PRB, 0x00);
    EXPECT_EQ(0xC0, iecbus_lines()->combined & 0xC0);
    // ATN acknowledge (PB4) pulls DATA only while the computer holds ATN low; PB7 then reads ATN IN.
    cia_register_write(cia, CIA_PRB, 0x10);
    EXPECT_EQ(0x80, iecbus_lines()->combined & 0x80);
    iecbus_store_cpu_byte(0xFF & ~0x08); // CIA2 PA3: ATN low
    iecbus_drive_port_store(0, static_cast<std::uint8_t>(~0x10));
    EXPECT_EQ(0x00, iecbus_lines()->combined & 0x80);
    EXPECT_EQ(0x80, cia_register_read(cia, CIA_PRB) & 0x80);
}

TEST_F(DriveFamily, The1581DiskChangeLineFollowsTheControllersImage)
{
    drive_context *c = start(0, DRIVE_TYPE_1581, "rom1581");
    run(c, 2000);
    // The line looks only at whether the controller holds an image and since when.
    disk_image_handle image{};
    wd1770_set_image(0, &image, *c->clock);
    cia_register_write(c->cia1581, CIA_DDRA, 0x00);
    EXPECT_EQ(0x00, cia_register_read(c->cia1581, CIA_PRA) & 0x80) << "still settling";
    *c->clock += WD1770_SETTLE_CYCLES;
    EXPECT_EQ(0x80, cia_register_read(c->cia1581, CIA_PRA) & 0x80);
    wd1770_set_image(0, nullptr, 0);
    EXPECT_EQ(0x00, cia_register_read(c->cia1581, CIA_PRA) & 0x80);
}

// What the computer's end of the cable saw.
struct cable_log {
    std::vector<std::pair<int, int>> writes; // value, handshake
    int reads = 0;
};
cable_log cable;

TEST_F(DriveFamily, The1571CiaCarriesTheParallelCableOnPortBAndPc)
{
    drive_context *c = start(0, DRIVE_TYPE_1571, "rom1571");
    run(c, 200);
    cable = {};
    drive_parallel_hooks hooks;
    hooks.drive_write = [](std::uint8_t value, int handshake, int) { cable.writes.emplace_back(value, handshake); };
    hooks.drive_read = [](int) -> std::uint8_t {
        ++cable.reads;
        return 0x5A;
    };
    drive_set_parallel_hooks(hooks);
    cia_context *cia = c->cia1571;
    for (int plugged : {0, 1}) {
        c->record.parallel_cable = plugged;
        cia_register_write(cia, CIA_DDRB, 0xF0);
        cable = {};
        cia_register_write(cia, CIA_PRB, plugged ? 0x30 : 0x60);
        const std::uint8_t in = cia_register_read(cia, CIA_PRB); // also pulses PC
        if (!plugged) {
            EXPECT_TRUE(cable.writes.empty()) << "no cable: the computer sees nothing, not even the PC pulse";
            EXPECT_EQ(0, cable.reads);
            EXPECT_EQ(0x6F, in) << "inputs read high";
            continue;
        }
        // PC pulses after the write and after the read of port B.
        const std::vector<std::pair<int, int>> expected = {{0x3F, 0}, {0x00, 2}, {0x00, 2}};
        EXPECT_EQ(expected, cable.writes) << "the port's byte without handshake, then PC on the computer's FLAG only";
        EXPECT_EQ(1, cable.reads);
        EXPECT_EQ(0x3A, in) << "outputs from the register, inputs from the cable";
    }
    drive_set_parallel_hooks({});
}

TEST_F(DriveFamily, The1571CRHasNoRomSettingAndIsRefused)
{
    EXPECT_EQ(-1, iecdrive_rom_available(DRIVE_TYPE_1571CR));
    EXPECT_EQ(-1, drive_set_type(DRIVE_TYPE_1571CR, nullptr));
}

} // namespace
