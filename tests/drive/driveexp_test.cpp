// The drive expansions with images of our own: the Professional DOS ROM read through its latch of
// address nibbles on a 1571, and the Dolphin DOS 3 port of a 1541 on the parallel cable (registers,
// the cable byte in both directions and the strobe's flag).
#include "drive/driveexp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "drive/drive.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/iecdrive.h"
#include "core/resources.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

// Every ROM byte tells where it lies.
std::uint8_t rom_byte(unsigned offset)
{
    return static_cast<std::uint8_t>((offset & 0xFF) ^ (offset >> 8) * 0x25);
}

std::uint8_t cable_in = 0xFF;
std::vector<std::pair<int, int>> cable_out;  // value, handshake

void write_profdos_image(const std::filesystem::path &name)
{
    std::ofstream out(name, std::ios::binary);
    out.put(0x00).put(0x60);
    for (unsigned i = 0; i < 0x2000; ++i) {
        out.put(static_cast<char>(rom_byte(i)));
    }
}

class DriveExpansions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_alloc_contexts();
        drivecpu_timing_init_all();
    }
    void SetUp() override
    {
        cable_in = 0xFF;
        cable_out.clear();
        drive_parallel_hooks hooks;
        hooks.drive_write = [](std::uint8_t value, int handshake, int) { cable_out.emplace_back(value, handshake); };
        hooks.drive_read = [](int) { return cable_in; };
        drive_set_parallel_hooks(hooks);
    }
    void TearDown() override
    {
        drive_set_parallel_hooks({});
        for (drive_context *c : drive_contexts) {
            c->record.type = DRIVE_TYPE_NONE;
            c->record.parallel_cable = 0;
            c->record.profdos_enabled = 0;
            c->record.enabled = 0;
            drivemem_build_tables(c);
            driveexp_reset_drive(c);
        }
    }
    static drive_context *unit(int type, int cable, int profdos)
    {
        drive_context *c = drive_contexts[0];
        c->record.type = type;
        c->record.parallel_cable = cable;
        c->record.profdos_enabled = profdos;
        drivemem_build_tables(c);
        driveexp_reset_drive(c);
        return c;
    }
    static std::uint8_t read(drive_context *c, std::uint16_t a) { return c->cpu_data.read_table[a >> 8](c, a); }
    static void store(drive_context *c, std::uint16_t a, std::uint8_t v) { c->cpu_data.store_table[a >> 8](c, a, v); }
    test::TempDir dir;
};

TEST_F(DriveExpansions, ProfessionalDosReadsThroughItsNibbleLatch)
{
    const auto name = dir.path() / "profdos.bin";
    write_profdos_image(name);
    ASSERT_EQ(profdos_load_rom(name.c_str()), 0);
    drive_context *c = unit(DRIVE_TYPE_1571, 0, 1);
    // Address read, ROM offset it gives; the reads follow each other, the latch starting at 0.
    struct step {
        std::uint16_t address;
        unsigned offset;
    };
    const step steps[] = {
        {0x7123, 0x1103},  // latch 0 into bits 4-7; the latch takes 3
        {0x7456, 0x1436},  // latch 3; takes 6
        {0x6ABC, 0x0ABC},  // $6000-$6FFF reads straight, the latch stays
        {0x7F05, 0x1F60},  // bits 0-3 from bits 4-7 (0), bits 4-7 from the latch (6); takes 0
        {0x7005, 0x1005},  // latch 0; takes 5
        {0x78A7, 0x185A},  // latch 5: $78A7 reads $185A and leaves 10
        {0x7000, 0x10A0},
    };
    for (const step &s : steps) {
        EXPECT_EQ(read(c, s.address), rom_byte(s.offset)) << std::hex << s.address;
    }
    // Stores change nothing there.
    store(c, 0x6ABC, static_cast<std::uint8_t>(~rom_byte(0x0ABC)));
    EXPECT_EQ(read(c, 0x6ABC), rom_byte(0x0ABC));

    // Without the expansion, or on a 1541, nothing answers there but the drive's own map.
    const drive_read_func mapped = c->cpu_data.read_table[0x70];
    EXPECT_NE(unit(DRIVE_TYPE_1571, 0, 0)->cpu_data.read_table[0x70], mapped);
    EXPECT_NE(unit(DRIVE_TYPE_1541, 0, 1)->cpu_data.read_table[0x70], mapped);

    // A missing image is refused and the loaded one stays.
    EXPECT_EQ(profdos_load_rom((dir.path() / "none.bin").c_str()), -1);
    EXPECT_EQ(profdos_load_rom(""), 0);
    c = unit(DRIVE_TYPE_1571, 0, 1);
    EXPECT_EQ(read(c, 0x6123), rom_byte(0x0123));
}

// The ROM's name setting takes a name only when its image loads: a refused name leaves the setting and
// the ROM as they were, with the reason logged; an empty name is taken and keeps the loaded image.
TEST_F(DriveExpansions, TheRomNameSettingKeepsItsValueWhenTheImageIsRefused)
{
    ASSERT_EQ(resource_setup("C64"), 0);
    ASSERT_EQ(driveexp_resources_register(), 0);
    const std::string good = (dir.path() / "profdos.bin").string();
    write_profdos_image(good);
    const std::string other = (dir.path() / "other.bin").string();
    {
        std::ofstream out(other, std::ios::binary);
        for (unsigned i = 0; i < 0x2000; ++i) {
            out.put(static_cast<char>(~rom_byte(i)));
        }
    }
    const std::string short_image = (dir.path() / "short.bin").string();
    std::ofstream(short_image, std::ios::binary).write("\x00\x60\x01\x02", 4);
    const std::string missing = (dir.path() / "none.bin").string();
    const struct {
        std::string value;
        bool taken;
        const char *logged;  // the reason of a refusal
        std::uint8_t rom_at_123;
    } cases[] = {
        {good, true, nullptr, rom_byte(0x123)},
        {missing, false, "not found", rom_byte(0x123)},
        {short_image, false, "8192 bytes are expected", rom_byte(0x123)},
        {other, true, nullptr, static_cast<std::uint8_t>(~rom_byte(0x123))},
        {missing, false, "not found", static_cast<std::uint8_t>(~rom_byte(0x123))},
        {"", true, nullptr, static_cast<std::uint8_t>(~rom_byte(0x123))},
        {short_image, false, "8192 bytes are expected", static_cast<std::uint8_t>(~rom_byte(0x123))},
    };
    std::string expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        test::start_log_capture();
        const int r = resource_assign_string("DriveProfDOS1571Name", c.value.c_str());
        test::stop_log_capture();
        EXPECT_EQ(r == 0, c.taken);
        if (c.taken) {
            expected = c.value;
        } else {
            EXPECT_EQ(test::count_logged(c.logged), 1);
        }
        const char *now = nullptr;
        ASSERT_EQ(resource_fetch_string("DriveProfDOS1571Name", &now), 0);
        EXPECT_EQ(now, expected);
        drive_context *u = unit(DRIVE_TYPE_1571, 0, 1);
        EXPECT_EQ(read(u, 0x6123), c.rom_at_123);
    }
    driveexp_resources_free();
    resource_teardown();
}

TEST_F(DriveExpansions, TheDolphinPortCarriesTheCableAndItsStrobe)
{
    drive_context *c = unit(DRIVE_TYPE_1541, 2, 0);
    c->record.enabled = 1;
    // Direction register first (control bit 2 clear): the inputs float high on the cable.
    store(c, 0x5000, 0x0F);
    ASSERT_EQ(cable_out.size(), 1u);
    EXPECT_EQ(cable_out[0], std::make_pair(0xF0, 0));
    EXPECT_EQ(read(c, 0x5000), 0x0F);
    store(c, 0x5001, 0x04);
    store(c, 0x5000, 0xA5);
    ASSERT_EQ(cable_out.size(), 2u);
    EXPECT_EQ(cable_out[1], std::make_pair(0xA5, 0));
    // Output bits from the register, input bits from the cable.
    cable_in = 0x3C;
    EXPECT_EQ(read(c, 0x5000), 0x35);

    // The computer's strobe shows in CRA bit 7 until port A is read.
    drive_parallel_strobe();
    EXPECT_EQ(read(c, 0x5001), 0x84);
    read(c, 0x5000);
    EXPECT_EQ(read(c, 0x5001), 0x04);
    parcable_ppi_signal(c, 1);
    EXPECT_EQ(read(c, 0x5001), 0x44);
    parcable_ppi_signal(c, 3);
    EXPECT_EQ(read(c, 0x5003), 0x40);

    // Port B: direction, then data; the register mirrors every four bytes up to $5FFF.
    store(c, 0x5FF6, 0xF0);
    store(c, 0x5FF7, 0x04);
    store(c, 0x5FF6, 0x30);
    EXPECT_EQ(read(c, 0x5002), 0x3F);

    // A reset clears the port; cable type 1 takes the port away.
    driveexp_reset_drive(c);
    EXPECT_EQ(read(c, 0x5001), 0x00);
    const drive_read_func port = c->cpu_data.read_table[0x50];
    EXPECT_NE(unit(DRIVE_TYPE_1541, 1, 0)->cpu_data.read_table[0x50], port);
    EXPECT_NE(unit(DRIVE_TYPE_1581, 2, 0)->cpu_data.read_table[0x50], port);
}

// The program with a 1571 on unit 8 carrying the expansion (and the Dolphin cable, which a 1571
// takes too): the monitor reads the ROM in the drive's space, through the latch above $7000.
TEST_F(DriveExpansions, TheProgramMapsProfessionalDosIntoA1571)
{
    const auto dos = test::shared_file("roms/cbm/DRIVES/dos1571");
    const auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!dos || !kernal) {
        GTEST_SKIP() << "no C64 and 1571 ROMs in the shared folder";
    }
    const auto image = dir.path() / "profdos.bin";
    write_profdos_image(image);
    const std::string roms = kernal->parent_path().parent_path().string();
    const test::command_result r = test::run_command(
        "printf 'm 8:6000 6003\nm 8:7123 7123\nquit\n' | HOME=" + dir.path().string() +
        " XDG_CONFIG_HOME=" + dir.path().string() + " " + test::bin_program("ktr").string() +
        " -console -directory '" + roms + "/C64;" + roms + "/DRIVES' -truedrive -drive8type 1571 -drive8profdos" +
        " -profdos1571 '" + image.string() + "' -parallel8 2 -initbreak 0xe5cd 2>/dev/null");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(">8:6000  00 01 02 03"), std::string::npos) << r.out;
    // $7123 with the latch at 0 reads offset $1103.
    char want[32];
    std::snprintf(want, sizeof want, ">8:7123  %02x", rom_byte(0x1103));
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

} // namespace
