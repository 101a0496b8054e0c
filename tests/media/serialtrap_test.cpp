// Tests of the Kernal serial traps with the original Kernal: planting, LOAD, SAVE, the directory, the command
// channel and OPEN/PRINT#/INPUT# through a D64 and a host directory, devices that are not present, true drive
// mode; and the handlers' register and hook effects.
#include "media/serialtrap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/winhost.h"
#include "media/autostart.h"
#include "tests/media/kernal_fixture.h"
#include "tests/media/vdrive_fixture.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::KernalMachine;

std::vector<std::string> log_lines;
void sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}

bool logged(const std::string &text)
{
    for (const std::string &l : log_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string petscii(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class SerialTrapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "the original C64 Kernal (roms/cbm/C64/kernal) is not in the shared folder";
        }
        log_lines.clear();
        // The sink is installed before the Kernal is loaded because the messages about trap check
        // bytes appear during loading. started is set before the assertion, so TearDown cleans up
        // even when loading fails.
        winhost_set_debug_sink(sink, nullptr);
        started = true;
        ASSERT_TRUE(c64.load_kernal(*kernal));
        serial_select_true_drive_mode(0);
    }
    void TearDown() override
    {
        // A skipped SetUp attached nothing and installed no sink.
        if (!started) {
            return;
        }
        attach_detach_disk_image_now(-1);
        winhost_set_debug_sink(nullptr, nullptr);
    }
    bool started = false;

    // A formatted D64 holding the files, attached to unit 8.
    std::string attach_disk(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files)
    {
        // The fixture builds the image and lets go of it before unit 8 attaches the same file by
        // its path. The disk member keeps the fixture alive for the rest of the test, and TearDown
        // detaches the image before the members are destroyed.
        disk = std::make_unique<test::VDriveDisk>(DISK_IMAGE_TYPE_D64, "TRAPS,TR", 8);
        for (const auto &f : files) {
            EXPECT_EQ(0, disk->save(f.first, f.second));
        }
        disk->detach();
        EXPECT_EQ(0, attach_disk_image_now(8, disk->path().c_str()));
        return disk->path();
    }

    KernalMachine c64;
    std::unique_ptr<test::VDriveDisk> disk;
};

TEST_F(SerialTrapTest, TrapsPlantIntoTheOriginalKernalOnly)
{
    // The table ends at the entry without a function. A planted trap shows as a 0x00 byte at its
    // address in the flat memory that also holds the Kernal.
    for (const trap_record *t = test::flat_serial_traps; t->func != nullptr; t++) {
        EXPECT_EQ(0x00, c64.ram()[t->address]) << t->name;
    }
    EXPECT_FALSE(logged("Incorrect checkbyte"));

    // The free Kernal has other code at these addresses: nothing is planted there.
    auto open_kernal = test::shared_file("roms/open/C64/kernal");
    if (!open_kernal) {
        // The checks on the original Kernal have already run at this point; only the second half
        // is skipped.
        GTEST_SKIP() << "the free Kernal (roms/open/C64/kernal) is not in the shared folder";
    }
    KernalMachine other;
    ASSERT_TRUE(other.load_kernal(*open_kernal));
    EXPECT_TRUE(logged("Incorrect checkbyte for trap `SerialListen'.  Not installed."));
    std::vector<uint8_t> rom = test::read_file_bytes(*open_kernal);
    for (const trap_record *t = test::flat_serial_traps; t->func != nullptr; t++) {
        // The ROM file starts at $E000, so a trap at $E100 is compared with file offset $0100.
        EXPECT_EQ(rom[t->address - 0xE000u], other.ram()[t->address]) << t->name;
    }
}

TEST_F(SerialTrapTest, LoadAndSaveThroughTheKernal)
{
    // 6000 bytes include the two of the load address, so 5998 land in memory and the end address
    // is $2000 + 5998 = $376E, returned with its low byte in X and its high byte in Y.
    auto program = test::program_bytes(6000, 7);
    program[0] = 0x00;
    program[1] = 0x20;  // loads at $2000 with ,8,1
    attach_disk({{"GAME", program}});

    test::kernal_result r = c64.load("GAME", 8, 1);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(0x40, r.status) << "end of file";
    EXPECT_EQ(0x2000 + program.size() - 2, static_cast<size_t>(r.x | r.y << 8)) << "end address";
    EXPECT_EQ(std::vector<uint8_t>(program.begin() + 2, program.end()),
              c64.memory(0x2000, static_cast<uint16_t>(0x2000 + program.size() - 2)));

    // SAVE writes the memory with its start address; LOAD"NEW",8 brings it back to $0801.
    for (int i = 0; i < 3000; i++) {
        c64.ram()[0x3000 + i] = static_cast<uint8_t>(i * 7);
    }
    r = c64.save("NEW", 8, 0x3000, 0x3000 + 3000);
    EXPECT_FALSE(r.carry);
    std::vector<uint8_t> saved = c64.memory(0x3000, 0x3000 + 3000);
    // Clears the target first, so the comparison below can succeed only through the load. The 4000
    // bytes end at $17A1, well below the source at $3000.
    std::memset(c64.ram() + 0x0801, 0, 4000);
    // Secondary 0 ignores the $3000 stored in the file and loads to the start of BASIC; secondary
    // 1, as used above, follows the file's own address.
    r = c64.load("NEW", 8, 0);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(saved, c64.memory(0x0801, 0x0801 + 3000));
    // An empty command sends nothing to carry out and just reads the drive's status line.
    EXPECT_EQ("00, OK,00,00\r", c64.command(8, ""));

    r = c64.load("MISSING", 8, 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(4, r.a) << "FILE NOT FOUND";
}

TEST_F(SerialTrapTest, DirectoryShowsTheBlocksFree)
{
    // A disk block holds 254 bytes of file data, so ONE takes exactly 3 blocks and TWO takes 1.
    attach_disk({{"ONE", test::program_bytes(254 * 3)}, {"TWO", test::program_bytes(100)}});
    test::kernal_result r = c64.load("$", 8, 0);
    ASSERT_FALSE(r.carry);
    std::string listing = petscii(c64.memory(0x0801, static_cast<uint16_t>(r.x | r.y << 8)));
    EXPECT_NE(std::string::npos, listing.find("\"TRAPS           \" TR 2A"));
    EXPECT_NE(std::string::npos, listing.find("\"ONE\""));
    EXPECT_NE(std::string::npos, listing.find("\"TWO\""));
    EXPECT_NE(std::string::npos, listing.find("BLOCKS FREE."));
    // The last line's number is the free count: 664 - 3 - 1.
    std::size_t free_line = listing.rfind("BLOCKS FREE.");
    // In a BASIC line the text follows a two-byte link and a two-byte line number, so there must
    // be at least four bytes in front of it.
    ASSERT_GE(free_line, 4u);
    // 660 is $0294, stored as $94 $02. The cast to uint8_t matters because $94 would be negative
    // in a signed char.
    unsigned line_number = static_cast<uint8_t>(listing[free_line - 2]) |
                           static_cast<uint8_t>(listing[free_line - 1]) << 8;
    EXPECT_EQ(660u, line_number);
}

TEST_F(SerialTrapTest, OpenPrintAndInputOnChannels)
{
    attach_disk({});
    ASSERT_FALSE(c64.open(2, 8, 2, "NOTES,S,W").carry);
    c64.print(2, "HELLO WORLD\r");
    // The written file has to be closed before it is opened again for reading.
    c64.close(2);
    ASSERT_FALSE(c64.open(2, 8, 2, "NOTES,S,R").carry);
    EXPECT_EQ("HELLO WORLD\r", c64.input(2));
    c64.close(2);
    EXPECT_EQ("01,FILES SCRATCHED,01,00\r", c64.command(8, "S:NOTES"));
    // The comma runs the failing OPEN first and then reads the status line. The result of the OPEN
    // is not used, because a missing file shows up on the drive's command channel.
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", (c64.open(2, 8, 2, "NOTES,S,R"), c64.command(8, "")));
    // The Kernal still has logical file 2 in its table after the drive's error, so it is closed
    // here.
    c64.close(2);
}

TEST_F(SerialTrapTest, DeviceWithoutAHandlerIsNotPresent)
{
    test::kernal_result r = c64.load("X", 7, 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(5, r.a) << "DEVICE NOT PRESENT";
    // Bit 7 of the Kernal's status byte means that the device is not present.
    EXPECT_NE(0, r.status & 0x80);
}

TEST_F(SerialTrapTest, EmptyVirtualDriveAnswersWithItsError)
{
    // No image is attached in this test, and the 0 takes unit 8 off the host directory, so the
    // drive has nothing to read from. The setting outlasts the test and is put back at the end.
    ASSERT_EQ(0, resource_assign_int("FileSystemDevice8", 0));
    test::kernal_result r = c64.load("X", 8, 0);
    EXPECT_TRUE(r.carry);
    // find returning 0 means that the line starts with this text; the track and sector after it
    // are left open.
    EXPECT_EQ(0u, c64.command(8, "").find("74,DRIVE NOT READY,"));
    ASSERT_EQ(0, resource_assign_int("FileSystemDevice8", 1));
}

// A serial printer on device 4 that keeps what it is sent.
std::string printed;
int printer_write(virtual_drive *, uint8_t data, unsigned)
{
    printed.push_back(static_cast<char>(data));
    return 0;
}
int printer_open(virtual_drive *, const uint8_t *, unsigned, unsigned, cbmdos_open_request *)
{
    return 0;
}
int printer_close(virtual_drive *, unsigned)
{
    return 0;
}

TEST_F(SerialTrapTest, TrueDriveModeLeavesDisksToTheKernalButServesPrinters)
{
    // The printer has nothing to send, so its read handler is the one that answers for an absent
    // device.
    serial_register_device(4, "Printer", device_not_present_read, printer_write, printer_open, printer_close, nullptr,
                           nullptr);
    serial_select_true_drive_mode(1);
    // The Kernal keeps the byte it is about to send in $95, and the trap takes it from there. A
    // result of 0 declines the trap and leaves the work to the Kernal's own code; 1 means that it
    // was handled.
    c64.ram()[0x95] = 0x28;  // LISTEN 8
    EXPECT_EQ(0, serial_trap_attention());
    // The addressed device is remembered although the trap declined. The send and receive traps
    // below get no device of their own, and they decline as well.
    EXPECT_EQ(0x28, serial_bus_device_byte());
    c64.ram()[0x95] = 0xF2;  // OPEN 2
    EXPECT_EQ(0, serial_trap_attention());
    EXPECT_EQ(0, serial_trap_send_byte());
    EXPECT_EQ(0, serial_trap_receive_byte());

    printed.clear();
    // The same mode is still on, yet device 4 is served by its handlers, since only the disk units
    // go to the true drive.
    ASSERT_FALSE(c64.open(4, 4, 0, "").carry);
    c64.print(4, "PRINTED");
    c64.close(4);
    EXPECT_EQ("PRINTED", printed);
    serial_select_true_drive_mode(0);
    serial_release_device(4);
}

// The hooks are set with lambdas that capture nothing, so the counters have to live outside the
// test.
int eof_calls = 0;
int attention_calls = 0;

TEST_F(SerialTrapTest, HandlersSetRegistersAndCallTheHooks)
{
    // The four bytes also cover the flags: $80 is negative, $00 is zero, and $01 and $08 are
    // neither.
    attach_disk({{"F", {0x01, 0x08, 0x80, 0x00}}});
    ASSERT_FALSE(c64.open(2, 8, 2, "F").carry);
    ASSERT_FALSE(c64.call(0xFFC6, 0, 2).carry);  // CHKIN: TALK 8, data secondary 2

    eof_calls = 0;
    attention_calls = 0;
    serial_hook_end_of_file([] { eof_calls++; });
    serial_hook_attention([] { attention_calls++; });
    uint8_t expected[] = {0x01, 0x08, 0x80, 0x00};
    for (int i = 0; i < 4; i++) {
        // Cleared before each byte, so the $40 found after the loop must come from the last one.
        c64.ram()[0x90] = 0;
        // Both flags start set, so the check at the end of the loop body shows that the trap
        // cleared them.
        maincpu_registers.p = P_CARRY | P_INTERRUPT;
        EXPECT_EQ(1, serial_trap_receive_byte());
        EXPECT_EQ(expected[i], maincpu_registers.a);
        EXPECT_EQ(expected[i], c64.ram()[0xA4]);
        EXPECT_EQ(expected[i] & 0x80, maincpu_registers.n & 0x80);
        // N and Z are kept outside p: bit 7 of n is the N flag, and Z counts as set when z is 0.
        // The byte $00 must therefore leave z at 0, and the other three must not.
        EXPECT_EQ(expected[i] == 0, maincpu_registers.z == 0);
        EXPECT_EQ(0, maincpu_registers.p & (P_CARRY | P_INTERRUPT));
    }
    EXPECT_EQ(1, eof_calls) << "only the last byte carries end of file";
    EXPECT_EQ(0x40, c64.ram()[0x90]);

    // Ready: only the interrupt flag is cleared; A = 1 with N and Z clear.
    maincpu_registers.p = P_CARRY | P_INTERRUPT;
    // Carry stays set here, unlike after a received byte.
    EXPECT_EQ(1, serial_trap_ready());
    EXPECT_EQ(P_CARRY, maincpu_registers.p);
    EXPECT_EQ(1, maincpu_registers.a);
    EXPECT_EQ(0, maincpu_registers.n & 0x80);
    EXPECT_NE(0, maincpu_registers.z);

    c64.ram()[0x95] = 0x5F;  // UNTALK
    EXPECT_EQ(1, serial_trap_attention());
    EXPECT_EQ(1, attention_calls);
    // The hooks are global and would otherwise go on counting in later tests.
    serial_hook_end_of_file(nullptr);
    serial_hook_attention(nullptr);
    // $FFCC is CLRCHN, which puts the default input and output back before file 2 is closed.
    c64.call(0xFFCC);
    c64.close(2);
}

// A host directory on unit 8: raw and P00 files, the listing, SAVE, and names that try to leave it.
class HostDirectoryTest : public SerialTrapTest {
protected:
    void SetUp() override
    {
        SerialTrapTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so this one has to check
        // for it and stop too.
        if (IsSkipped()) {
            return;
        }
        std::filesystem::create_directory(dir.path() / "unit");
        unit_dir = (dir.path() / "unit").string();
        ASSERT_EQ(0, resource_assign_string("FSDevice8Dir", unit_dir.c_str()));
        // P00 files are shown under the name in their header, while SAVE writes plain files, which
        // is why the saved file can be compared byte for byte.
        ASSERT_EQ(0, resource_assign_int("FSDevice8ConvertP00", 1));
        ASSERT_EQ(0, resource_assign_int("FSDevice8SaveP00", 0));
        ASSERT_EQ(0, resource_assign_int("FileSystemDevice8", 1));
    }
    void TearDown() override
    {
        // Points unit 8 away from the temporary directory, which goes away with the fixture after
        // TearDown.
        resource_assign_string("FSDevice8Dir", ".");
        SerialTrapTest::TearDown();
    }
    void write(const std::filesystem::path &p, const std::vector<uint8_t> &bytes)
    {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when write returns.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    test::TempDir dir;
    std::string unit_dir;
};

TEST_F(HostDirectoryTest, ServesRawAndP00FilesTheListingAndSave)
{
    auto raw = test::program_bytes(1000, 2);
    // Host names are lower case here and are found under upper-case names: raw loads as RAW, and
    // SAVE of OUT creates out.
    write(dir.path() / "unit" / "raw", raw);
    auto inner = test::program_bytes(500, 4);
    // P00: "C64File", 0, the CBM name padded with zeros to 16, 0, record length 0, then the data.
    std::vector<uint8_t> p00(26 + inner.size(), 0);
    // The header is 8 bytes of signature with its zero, 16 of name and 2 more, 26 in all. The
    // vector starts as zeros, which supplies the padding and the last two fields.
    std::memcpy(p00.data(), "C64File", 7);
    std::memcpy(p00.data() + 8, "WRAPPED", 7);
    std::memcpy(p00.data() + 26, inner.data(), inner.size());
    write(dir.path() / "unit" / "wrapped.p00", p00);

    test::kernal_result r = c64.load("RAW", 8, 0);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 2, raw.end()), c64.memory(0x0801, 0x0801 + 998));
    r = c64.load("WRAPPED", 8, 0);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(std::vector<uint8_t>(inner.begin() + 2, inner.end()), c64.memory(0x0801, 0x0801 + 498));

    r = c64.load("$", 8, 0);
    ASSERT_FALSE(r.carry);
    std::string listing = petscii(c64.memory(0x0801, static_cast<uint16_t>(r.x | r.y << 8)));
    EXPECT_NE(std::string::npos, listing.find("\"RAW\""));
    EXPECT_NE(std::string::npos, listing.find("\"WRAPPED\""));
    EXPECT_NE(std::string::npos, listing.find("BLOCKS FREE."));

    for (int i = 0; i < 700; i++) {
        c64.ram()[0x4000 + i] = static_cast<uint8_t>(i);
    }
    r = c64.save("OUT", 8, 0x4000, 0x4000 + 700);
    ASSERT_FALSE(r.carry);
    // SAVE puts the start address $4000 in front of the data, low byte first.
    std::vector<uint8_t> expected = {0x00, 0x40};
    for (int i = 0; i < 700; i++) {
        expected.push_back(static_cast<uint8_t>(i));
    }
    EXPECT_EQ(expected, test::read_file_bytes(dir.path() / "unit" / "out"));
}

TEST_F(HostDirectoryTest, NamesOutsideTheUnitDirectoryAreRefused)
{
    // The file sits one level above the unit directory and is a valid program with load address
    // $0801, so if a name did reach it the load would succeed and carry would be clear.
    write(dir.path() / "secret", {0x01, 0x08, 0x53});
    std::string cwd = std::filesystem::current_path().string();
    // The names try a parent step, an absolute path, the parent itself, a climb through a
    // subdirectory that does not exist, and a backslash. Each must fail in the Kernal and also
    // leave an error on the command channel.
    for (const char *name : {"../SECRET", "/ETC/PASSWD", "..", "A/../../SECRET", "\\SECRET"}) {
        test::kernal_result r = c64.load(name, 8, 0);
        EXPECT_TRUE(r.carry) << name;
        EXPECT_NE("00, OK,00,00\r", c64.command(8, "")) << name;
    }
    c64.ram()[0x4000] = 1;
    // The result of the SAVE is not looked at; what counts is that no file appears beside the unit
    // directory.
    c64.save("../ESCAPED", 8, 0x4000, 0x4001);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escaped"));
    EXPECT_NE("00, OK,00,00\r", c64.command(8, "CD:.."));
    EXPECT_EQ(cwd, std::filesystem::current_path().string()) << "the process never changes its directory";
    // RD removes a directory, so besides the error the test checks that the unit directory still
    // exists.
    EXPECT_NE("00, OK,00,00\r", c64.command(8, "RD:.."));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "unit"));
}

} // namespace
} // namespace ktr
