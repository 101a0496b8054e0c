// Tests of the IDE64 on the whole machine with a temporary hard-disk image: the geometry the image's
// header gives, the IDENTIFY data, sector reads and writes by LBA and CHS within the disk's capacity, the
// clock chip's RAM, the ROM banks and mappings, and which files are used as a disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "c64/c64mem.h"
#include "cart/cartridge.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/cart/crt_writer.h"

namespace {

using ktr::test::c64_machine_run;
using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// ATA register numbers as the IDE64 places them at $DE20 + n.
enum : int { DATA = 0, ERROR = 1, COUNT = 2, SECTOR = 3, CYL_LOW = 4, CYL_HIGH = 5, DRIVE_HEAD = 6, STATUS = 7 };

void store(std::uint16_t addr, std::uint8_t value)
{
    ktr::c64mem_write_byte(addr, value);
}

std::uint8_t load(std::uint16_t addr)
{
    return ktr::c64mem_read_byte(addr);
}

// Register writes take their value from the latch at $DE30.
void set_reg(int reg, std::uint8_t value)
{
    store(0xDE30, value);
    store(static_cast<std::uint16_t>(0xDE20 + reg), 0);
}

// Register reads leave their value in the latch.
std::uint8_t get_reg(int reg)
{
    load(static_cast<std::uint16_t>(0xDE20 + reg));
    return load(0xDE30);
}

unsigned read_word()
{
    load(0xDE20);
    return load(0xDE30) | load(0xDE31) << 8;
}

void write_word(unsigned w)
{
    store(0xDE30, static_cast<std::uint8_t>(w));
    store(0xDE31, static_cast<std::uint8_t>(w >> 8));
    store(0xDE20, 0);
}

void address_lba(std::uint32_t lba, int count)
{
    set_reg(DRIVE_HEAD, static_cast<std::uint8_t>(0x40 | (lba >> 24)));
    set_reg(CYL_HIGH, static_cast<std::uint8_t>(lba >> 16));
    set_reg(CYL_LOW, static_cast<std::uint8_t>(lba >> 8));
    set_reg(SECTOR, static_cast<std::uint8_t>(lba));
    set_reg(COUNT, static_cast<std::uint8_t>(count));
}

void address_chs(int cylinder, int head, int sector, int count)
{
    set_reg(DRIVE_HEAD, static_cast<std::uint8_t>(head));
    set_reg(CYL_HIGH, static_cast<std::uint8_t>(cylinder >> 8));
    set_reg(CYL_LOW, static_cast<std::uint8_t>(cylinder));
    set_reg(SECTOR, static_cast<std::uint8_t>(sector));
    set_reg(COUNT, static_cast<std::uint8_t>(count));
}

bool drq()
{
    return (get_reg(STATUS) & 0x08) != 0;
}

bytes read_sector()
{
    bytes data;
    for (int i = 0; i < 256; ++i) {
        const unsigned w = read_word();
        data.push_back(static_cast<std::uint8_t>(w));
        data.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return data;
}

void write_sector(const bytes &data)
{
    for (std::size_t i = 0; i < 512; i += 2) {
        write_word(data[i] | data[i + 1] << 8);
    }
}

bytes pattern(int salt)
{
    bytes data(512);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(salt * 7 + i * 3);
    }
    return data;
}

// A "C64-IDE V" image header for the geometry, then sectors whose bytes tell their number.
bytes chs_image(int cylinders, int heads, int sectors, int sectors_written)
{
    bytes image(static_cast<std::size_t>(sectors_written) * 512);
    for (int s = 1; s < sectors_written; ++s) {
        for (int i = 0; i < 512; ++i) {
            image[static_cast<std::size_t>(s) * 512 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(s + i);
        }
    }
    const std::string magic = "C64-IDE V1.0";
    std::copy(magic.begin(), magic.end(), image.begin());
    image[16] = static_cast<std::uint8_t>((cylinders - 1) >> 8);
    image[17] = static_cast<std::uint8_t>(cylinders - 1);
    image[18] = static_cast<std::uint8_t>(heads - 1);
    image[19] = static_cast<std::uint8_t>(sectors);
    return image;
}

bytes file_bytes(const std::string &path, std::size_t offset, std::size_t size)
{
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    bytes data(size);
    f.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(size));
    data.resize(static_cast<std::size_t>(f.gcount()));
    return data;
}

class Ide64 : public testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        ktr::cartridge_remove_image();
        ktr::resource_assign_int("CartridgeReset", 0);
        ktr::resource_assign_int("IDE64AutodetectSize", 1);
        rom = dir.file("ide64.rom");
        // Bank n of the ROM holds 0x50 + n in its lower and 0x60 + n in its upper 8 KB.
        bytes image;
        for (int n = 0; n < 4; ++n) {
            image.insert(image.end(), 0x2000, static_cast<std::uint8_t>(0x50 + n));
            image.insert(image.end(), 0x2000, static_cast<std::uint8_t>(0x60 + n));
        }
        ktr::test::write_bytes(rom, image);
    }

    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        ktr::cartridge_remove_image();
        ktr::resource_assign_int("CartridgeReset", 1);
        ktr::resource_assign_int("IDE64AutodetectSize", 1);
    }

    // Attaches with the disk image and returns what the log said.
    std::string attach(const std::string &disk)
    {
        ktr::resource_assign_string("IDE64Image", disk.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ktr::cartridge_insert_image(ktr::CARTRIDGE_IDE64, rom.c_str()), 0);
        std::string log = testing::internal::GetCapturedStdout();
        log += testing::internal::GetCapturedStderr();
        EXPECT_EQ(ktr::cartridge_attached_type(), ktr::CARTRIDGE_IDE64);
        // The reset mapping: registers and clock as after a machine reset.
        ktr::c64mem_build_tables();
        return log;
    }

    std::string disk_with(const bytes &image)
    {
        const std::string path = dir.file("disk.hdd");
        ktr::test::write_bytes(path, image);
        return path;
    }

    ktr::test::TempDir dir;
    std::string rom;
};

TEST_F(Ide64, TheImageHeaderGivesTheGeometry)
{
    bytes cfs_lba(512, 0);
    std::copy_n("C64 CFS V", 9, cfs_lba.begin() + 8);
    cfs_lba[4] = 0x41; // LBA, top bits 1
    cfs_lba[5] = 0x00;
    cfs_lba[6] = 0x80;
    cfs_lba[7] = 0x00;
    bytes cfs_chs = cfs_lba;
    cfs_chs[4] = 0x07; // 8 heads
    cfs_chs[5] = 0x01;
    cfs_chs[6] = 0x3F; // 320 cylinders
    cfs_chs[7] = 0x20; // 32 sectors
    struct geometry_case {
        const char *what;
        bytes image;
        const char *line;
        unsigned cylinders, heads, sectors;
        std::uint32_t total;
    };
    const geometry_case cases[] = {
        {"C64-IDE header", chs_image(100, 4, 32, 1), "IDE64: using 100/4/32 CHS geometry, 12800 sectors total.", 100,
         4, 32, 12800},
        {"CFS header, LBA", cfs_lba, "IDE64: LBA geometry, 16809984 sectors total.", 1, 1, 1, 16809984},
        {"CFS header, CHS", cfs_chs, "IDE64: using 320/8/32 CHS geometry, 81920 sectors total.", 320, 8, 32, 81920},
        {"no header", bytes(512, 0), "IDE64: Disk is not formatted, using default 8MB.", 320, 8, 32, 81920},
        {"too short", bytes(10, 0), "IDE64: Couldn't read disk geometry from image, using default 8MB.", 320, 8, 32,
         81920},
    };
    for (const geometry_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = disk_with(c.image);
        const std::string log = attach(path);
        EXPECT_NE(log.find("IDE64: Using imagefile `" + path + "'."), std::string::npos) << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        set_reg(DRIVE_HEAD, 0);
        set_reg(STATUS, 0xEC);
        EXPECT_TRUE(drq());
        const bytes id = read_sector();
        EXPECT_FALSE(drq()) << "the transfer ends after 256 words";
        auto word = [&](int w) { return static_cast<unsigned>(id[static_cast<std::size_t>(w) * 2] | id[static_cast<std::size_t>(w) * 2 + 1] << 8); };
        EXPECT_EQ(word(0), 0x0040u);
        EXPECT_EQ(word(49), 0x0200u);
        EXPECT_EQ(word(10), 0x3230u);
        EXPECT_EQ(word(13), 0x3135u);
        EXPECT_EQ(word(23), 0x3220u);
        for (int w : {1, 54}) {
            EXPECT_EQ(word(w), c.cylinders) << w;
        }
        for (int w : {3, 55}) {
            EXPECT_EQ(word(w), c.heads) << w;
        }
        for (int w : {6, 56}) {
            EXPECT_EQ(word(w), c.sectors) << w;
        }
        for (int w : {57, 60}) {
            EXPECT_EQ(word(w) | word(w + 1) << 16, c.total) << w;
        }
        // Past the first 128 bytes the buffer is cleared.
        EXPECT_EQ(word(64), 0u);
        int cylinders = 0;
        ktr::resource_fetch_int("IDE64Cylinders", &cylinders);
        EXPECT_EQ(static_cast<unsigned>(cylinders), c.cylinders);
        ktr::cartridge_remove_image();
    }
}

TEST_F(Ide64, SectorsRoundTripByLbaAndChsWithinTheCapacity)
{
    // 4 cylinders, 2 heads, 8 sectors: 64 sectors; only the first 10 exist in the file.
    const std::string path = disk_with(chs_image(4, 2, 8, 10));
    attach(path);
    // LBA 5 reads the file's sixth sector.
    address_lba(5, 1);
    set_reg(STATUS, 0x20);
    EXPECT_EQ(read_sector(), file_bytes(path, 5 * 512, 512));
    EXPECT_FALSE(drq());
    // Two sectors written by CHS (cylinder 1, head 1, sector 3 is LBA (1 * 2 + 1) * 8 + 2 = 26): past the
    // end of the file, below the capacity, the image grows.
    address_chs(1, 1, 3, 2);
    set_reg(STATUS, 0x30);
    EXPECT_TRUE(drq());
    write_sector(pattern(1));
    EXPECT_TRUE(drq());
    write_sector(pattern(2));
    EXPECT_FALSE(drq());
    EXPECT_EQ(get_reg(STATUS) & 0x01, 0);
    EXPECT_EQ(file_bytes(path, 26 * 512, 512), pattern(1));
    EXPECT_EQ(file_bytes(path, 27 * 512, 512), pattern(2));
    // And they read back by LBA as two consecutive sectors.
    address_lba(26, 2);
    set_reg(STATUS, 0x21);
    EXPECT_EQ(read_sector(), pattern(1));
    EXPECT_EQ(read_sector(), pattern(2));
    EXPECT_FALSE(drq());

    struct refused_case {
        const char *what;
        bool lba;
        int a, b, c;
        std::uint8_t command;
        std::uint8_t error;
    };
    const refused_case refused[] = {
        {"read at LBA = capacity", true, 64, 0, 0, 0x20, 0x10},
        {"write at LBA = capacity", true, 64, 0, 0, 0x30, 0x10},
        {"CHS sector 0", false, 0, 0, 0, 0x20, 0x10},
        {"CHS sector past the track", false, 0, 0, 9, 0x20, 0x10},
        {"CHS head past the heads", false, 0, 2, 1, 0x30, 0x10},
        {"CHS cylinder past the disk", false, 4, 0, 1, 0x20, 0x10},
        {"read past the end of the file", true, 40, 0, 0, 0x20, 0x44},
        {"unknown command", true, 0, 0, 0, 0x50, 0x04},
    };
    for (const refused_case &r : refused) {
        SCOPED_TRACE(r.what);
        if (r.lba) {
            address_lba(static_cast<std::uint32_t>(r.a), 1);
        } else {
            address_chs(r.a, r.b, r.c, 1);
        }
        set_reg(STATUS, r.command);
        EXPECT_EQ(get_reg(STATUS) & 0x01, 0x01);
        EXPECT_EQ(get_reg(ERROR), r.error);
        EXPECT_FALSE(drq());
    }
    // A multi-sector write that runs into the capacity stops there with the address error.
    address_lba(63, 2);
    set_reg(STATUS, 0x30);
    write_sector(pattern(3));
    EXPECT_EQ(get_reg(ERROR), 0x10);
    EXPECT_FALSE(drq());
    EXPECT_EQ(file_bytes(path, 63 * 512, 512), pattern(3));
    EXPECT_LE(fs::file_size(path), 64u * 512);
}

TEST_F(Ide64, ACountOfZeroMeans256Sectors)
{
    const std::string path = disk_with(chs_image(64, 4, 16, 300));
    attach(path);
    address_lba(1, 0);
    set_reg(STATUS, 0x20);
    for (int s = 0; s < 255; ++s) {
        read_sector();
    }
    EXPECT_TRUE(drq());
    EXPECT_EQ(read_sector(), file_bytes(path, 256 * 512, 512));
    EXPECT_FALSE(drq());
}

TEST_F(Ide64, TheSlaveAndADriveWithoutAnImageAnswerNoCommand)
{
    attach(disk_with(chs_image(4, 2, 8, 10)));
    set_reg(DRIVE_HEAD, 0x10);
    EXPECT_EQ(get_reg(STATUS), 0);
    set_reg(STATUS, 0xEC);
    set_reg(DRIVE_HEAD, 0x00);
    EXPECT_EQ(get_reg(STATUS), 0x50);
    EXPECT_FALSE(drq());
    // Device control: letting go of the reset bit resets the registers.
    set_reg(COUNT, 9);
    store(0xDE2E, 0x04);
    store(0xDE2E, 0x00);
    EXPECT_EQ(get_reg(COUNT), 1);
    EXPECT_EQ(get_reg(ERROR), 1);
    ktr::cartridge_remove_image();

    // A folder, or a device, is no disk: the cartridge works without one.
    for (const std::string &name : {dir.path().string(), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        const std::string log = attach(name);
        EXPECT_NE(log.find("IDE64: Cannot use image file `" + name + "'. NO DRIVE EMULATION!"), std::string::npos)
            << log;
        set_reg(STATUS, 0xEC);
        EXPECT_FALSE(drq());
        set_reg(COUNT, 7);
        EXPECT_EQ(get_reg(COUNT), 7);
        ktr::cartridge_remove_image();
    }
    // A missing image is created.
    const std::string fresh = dir.file("new.hdd");
    const std::string log = attach(fresh);
    EXPECT_NE(log.find("IDE64: Using imagefile"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(fresh));
    address_lba(0, 1);
    set_reg(STATUS, 0x30);
    write_sector(pattern(4));
    EXPECT_EQ(file_bytes(fresh, 0, 512), pattern(4));
}

TEST_F(Ide64, RomBanksMappingsAndTheHiddenRegisters)
{
    attach(disk_with(chs_image(4, 2, 8, 10)));
    struct mapping_case {
        std::uint16_t write;
        int at_8000, at_a000, at_e000; // -1: the computer's own
        std::uint8_t de32;
    };
    const mapping_case cases[] = {
        {0, 0x50, -1, -1, 0x12},      // after reset: 8 KB, bank 0
        {0xDEFC, 0x50, 0x60, -1, 0x10}, // 16 KB
        {0xDE34, 0x52, 0x62, -1, 0x18}, // bank 2
        {0xDEFE, 0x52, 0x62, 0x62, 0x19}, // Ultimax
        {0xDEFF, -1, -1, -1, 0x13 | 8}, // invisible
        {0xDEFD, 0x52, -1, -1, 0x1A},
    };
    for (const mapping_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "write $" << std::hex << c.write);
        if (c.write != 0) {
            store(c.write, 0);
        }
        EXPECT_EQ(load(0x8000), c.at_8000 < 0 ? ktr::c64mem_ram[0x8000] : c.at_8000);
        if (c.at_a000 >= 0) {
            EXPECT_EQ(load(0xA000), c.at_a000);
        }
        EXPECT_EQ(load(0xE000), c.at_e000 < 0 ? ktr::c64mem_kernal_trap_rom[0] : c.at_e000);
        EXPECT_EQ(load(0xDE32), c.de32);
    }
    // Ultimax shows the cartridge RAM at $1000-$7FFF.
    store(0xDEFE, 0);
    store(0x4000, 0xA7);
    EXPECT_EQ(load(0x4000), 0xA7);
    EXPECT_EQ(ktr::cartridge_ram[0x4000], 0xA7);
    store(0xDEFD, 0);
    // $DE60-$DEFF is the ROM's page $1E; control bit 0 hides everything above $DE5E.
    EXPECT_EQ(load(0xDE80), 0x52);
    store(0xDEFB, 0x01);
    EXPECT_EQ(load(0xDE80), ktr::vicii_phi1_bus_value());
    store(0xDEFC, 0);
    EXPECT_EQ(load(0xDE32) & 3, 3) << "the mode stays hidden";
}

// The clock chip, bit by bit through $DE5F with control bit 1 set.
void clock_send(std::uint8_t byte)
{
    for (int bit = 0; bit < 8; ++bit) {
        store(0xDE5F, (byte >> bit) & 1);
    }
}

std::uint8_t clock_receive()
{
    std::uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        byte |= static_cast<std::uint8_t>((load(0xDE5F) & 1) << bit);
    }
    return byte;
}

void clock_start()
{
    store(0xDEFB, 0x00);
    store(0xDEFB, 0x02);
}

TEST_F(Ide64, TheClockRamLivesInTheSettingAndABurstStaysInside)
{
    ktr::resource_assign_string("IDE64Config", "AB");
    attach(disk_with(chs_image(4, 2, 8, 10)));
    // Register 3 (the date) is preset; read it with command 0x87.
    clock_start();
    clock_send(0x87);
    EXPECT_EQ(clock_receive(), 0x15);
    // A RAM burst write (0xFE) of 40 bytes stays inside the 32 bytes.
    clock_start();
    clock_send(0xFE);
    for (int n = 0; n < 40; ++n) {
        clock_send(static_cast<std::uint8_t>(0x10 + n));
    }
    const char *config = nullptr;
    ktr::resource_fetch_string("IDE64Config", &config);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(std::string(config).size(), 64u);
    // The burst ends its count after the 32 bytes: bytes 32-39 all land on byte 0 (the last, 0x37, is
    // "CG"), byte 1 keeps 0x11 = "AA", byte 8 0x18 = "AH".
    EXPECT_EQ(std::string(config).substr(0, 4), "CGAA");
    EXPECT_EQ(std::string(config).substr(16, 2), "AH");
    EXPECT_EQ(std::string(config).substr(62, 2), "BO");
    // A RAM read (0xC3: byte 1) rebuilds the byte from its letters.
    clock_start();
    clock_send(0xC3);
    EXPECT_EQ(clock_receive(), 0x11);
    // Without control bit 1 the port reads 1.
    store(0xDEFB, 0x00);
    EXPECT_EQ(load(0xDE5F), 1);
    // A short setting leaves the rest of the RAM at zero.
    ktr::resource_assign_string("IDE64Config", "AB");
    ktr::resource_fetch_string("IDE64Config", &config);
    EXPECT_EQ(std::string(config), "AB" + std::string(62, '@'));
}

} // namespace
