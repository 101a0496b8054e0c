// Tests of the file-system device: error channel, directory listing, raw and P00 files, SAVE, commands and the
// confinement of every path to the unit's directory.
#include "media/fsdevice.h"

#include "core/resources.h"
#include "media/cbmdos.h"
#include "media/vdrive.h"

#include "tests/support/test_support.h"

#include "tests/media/tape_fixture.h"
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ktr {
namespace {

namespace fs = std::filesystem;

// Unit 8 is rooted in a subfolder of the temporary directory, which leaves room beside it for
// files that a path escaping the root would reach.
class FsDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the device's resources must be registered before the factory values
        // are applied, and the root folder is created before the unit is pointed at it. Error 73
        // then puts the start-up message on the channel, where the first status read finds it.
        resource_setup("C64");
        ASSERT_EQ(0, fsdevice_register_resources());
        resource_apply_factory_all();
        fsdevice_alloc_unit_buffers();
        root = dir.path() / "disk";
        fs::create_directory(root);
        fsdevice_set_directory(root.c_str(), 8);
        vd.unit = 8;
        fsdevice_error(&vd, 73);
        cwd = fs::current_path();
    }

    void TearDown() override
    {
        // The working directory belongs to the whole process, so a device that changed it to reach
        // a file would disturb everything else that uses relative paths.
        EXPECT_EQ(cwd, fs::current_path()) << "the process's current directory never moves";
        fsdevice_free_unit_buffers();
        fsdevice_free_resources();
        resource_teardown();
    }

    // Reads one message from channel 15. The last byte arrives together with a nonzero result, so
    // the byte is stored before the result is tested. The limit of 300 ends the loop if no end is
    // signalled. Reading a message to its end also uses it up: the next read gives 00, OK.
    std::string status()
    {
        std::string s;
        for (int i = 0; i < 300; i++) {
            uint8_t b;
            int r = fsdevice_read(&vd, &b, 15);
            s.push_back(static_cast<char>(b));
            if (r != 0) {
                break;
            }
        }
        return s;
    }

    // Writing to channel 15 gathers the bytes, and the flush then carries out the line. The answer
    // is fetched separately with status().
    void command(const std::string &line)
    {
        for (char c : line) {
            fsdevice_write(&vd, static_cast<uint8_t>(c), 15);
        }
        fsdevice_flush(&vd, 15);
    }

    // The name is passed with its length and needs no terminator. Names are given in capitals, as
    // the machine sends them, and match host files in lower case.
    int open(const std::string &name, unsigned secondary)
    {
        return fsdevice_open(&vd, reinterpret_cast<const uint8_t *>(name.data()), static_cast<unsigned>(name.size()),
                             secondary, nullptr);
    }

    // Gives what a reader on this channel would receive. Result 2 ends the loop without keeping
    // the byte, while another nonzero result comes with a last byte that is kept. An empty file
    // therefore gives the single byte 13, and a failed open gives an empty vector.
    std::vector<uint8_t> load(const std::string &name, unsigned secondary = 0)
    {
        std::vector<uint8_t> out;
        if (open(name, secondary) != 0) {
            return out;
        }
        for (int i = 0; i < 100000; i++) {
            uint8_t b;
            int r = fsdevice_read(&vd, &b, secondary);
            if (r == 2) {
                break;
            }
            out.push_back(b);
            if (r != 0) {
                break;
            }
        }
        fsdevice_close(&vd, secondary);
        return out;
    }

    // Returns the result of the open if that fails, 2 if a byte is refused, and otherwise the
    // result of the close.
    int save(const std::string &name, const std::vector<uint8_t> &data, unsigned secondary = 1)
    {
        int r = open(name, secondary);
        if (r != 0) {
            return r;
        }
        for (uint8_t b : data) {
            if (fsdevice_write(&vd, b, secondary) != 0) {
                return 2;
            }
        }
        return fsdevice_close(&vd, secondary);
    }

    void host_file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::ofstream(root / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    test::TempDir dir;
    fs::path root;
    fs::path cwd;
    virtual_drive vd{};
};

TEST_F(FsDevice, ErrorChannel)
{
    EXPECT_EQ("73,ZELK FS DRIVER V2.0,00,00\r", status());
    EXPECT_EQ("00, OK,00,00\r", status());
    EXPECT_EQ(2, open("MISSING", 2));
    // This open fails too, yet the 62 of the open before it is still what the channel reports: an
    // unread error is not replaced. Once it has been read, the same open reports its own error 60.
    EXPECT_EQ(2, open("$", 2));
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", status());
    EXPECT_EQ(2, open("$", 2));
    EXPECT_EQ("60,WRITE FILE OPEN,00,00\r", status());
    command("UI");
    EXPECT_EQ("73,ZELK FS DRIVER V2.0,00,00\r", status());
    command("XYZ");
    EXPECT_EQ("30,SYNTAX ERROR,00,00\r", status());
    // The command buffer takes 258 bytes and refuses the next one with 2. Flushing the overlong
    // line leaves some message, which is read and dropped, and the channel must then be back at
    // OK.
    for (int i = 0; i < 258; i++) {
        ASSERT_EQ(0, fsdevice_write(&vd, 'I', 15));
    }
    EXPECT_EQ(2, fsdevice_write(&vd, 'I', 15));
    fsdevice_flush(&vd, 15);
    status();
    EXPECT_EQ("00, OK,00,00\r", status());
}

TEST_F(FsDevice, RawAndP00FilesLoadAndList)
{
    host_file("hello", {0x01, 0x08, 1, 2, 3});
    // A P00 file has a 26-byte header with its signature at 0 and the CBM name at 8. The program
    // follows at 26, so 29 bytes hold a load address of 0x0801, low byte first, and one byte of
    // data.
    std::vector<uint8_t> p00(29, 0);
    std::memcpy(p00.data(), "C64File", 7);
    std::memcpy(p00.data() + 8, "MY GAME", 7);
    p00[26] = 0x01;
    p00[27] = 0x08;
    p00[28] = 9;
    host_file("MYGAME.P00", p00);
    host_file("empty", {});
    fs::create_directory(root / "sub");

    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x08, 1, 2, 3}), load("HELLO"));
    // The file is found by the name in its header and not by MYGAME.P00, and the header itself is
    // not sent.
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x08, 9}), load("MY GAME"));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x08, 9}), load("MY*"));
    EXPECT_EQ(std::vector<uint8_t>{13}, load("EMPTY")) << "nothing to send";

    auto listing = load("$");
    ASSERT_GE(listing.size(), 64u);
    // The listing is sent as a BASIC program, so it begins with a load address, 0x0401 with the
    // low byte first.
    EXPECT_EQ(0x01, listing[0]);
    EXPECT_EQ(0x04, listing[1]);
    EXPECT_EQ("\" ZELK ", std::string(listing.begin() + 24, listing.begin() + 31));
    std::string text(listing.begin(), listing.end());
    EXPECT_NE(std::string::npos, text.find("\"MY GAME\"          PRG  ")) << "P00: its CBM name";
    EXPECT_NE(std::string::npos, text.find("\"HELLO\"            PRG  ")) << "raw: the host name";
    EXPECT_NE(std::string::npos, text.find("\"EMPTY\"           *PRG  ")) << "no blocks: not closed";
    EXPECT_NE(std::string::npos, text.find("\"SUB\"              DIR"));
    // The closing line's text starts 28 bytes before the end: 12 characters, then padding and the
    // zero bytes that end the line and the program.
    EXPECT_EQ(0, std::memcmp(listing.data() + listing.size() - 28, "BLOCKS FREE.", 12));
    EXPECT_EQ(0, listing.back());
    EXPECT_EQ(0, listing[listing.size() - 2]);

    // The pattern lets through hello alone. The listing is then 96 bytes: 32 for the title with
    // the load address, 32 for the entry and 32 for the closing line.
    auto only = load("$:H*");
    EXPECT_EQ(96u, only.size());
}

// Past the end a read answers a carriage return with end of file and read time-out, again and again; the host
// file is tried again first, so a byte that has come meanwhile is read on.
TEST_F(FsDevice, ReadsPastTheEndAnswerEndAndTimeOut)
{
    host_file("grow", {7});
    // 0x42 is end of file (0x40) together with read time-out (0x02). Clearing b before the read
    // shows that the 13 is delivered anew each time.
    auto drained = [&](unsigned secondary) {
        for (int i = 0; i < 3; i++) {
            uint8_t b = 0;
            EXPECT_EQ(0x42, fsdevice_read(&vd, &b, secondary));
            EXPECT_EQ(13, b);
        }
    };
    ASSERT_EQ(0, open("GROW", 2));
    uint8_t b = 0;
    // The end is signalled with the last real byte and not one read later.
    EXPECT_EQ(0x40, fsdevice_read(&vd, &b, 2));
    EXPECT_EQ(7, b);
    drained(2);
    // The temporary stream closes here, so both bytes are in the host file before the next read.
    // The first of them comes with 0 because another follows, the second with 0x40 again.
    std::ofstream(root / "grow", std::ios::binary | std::ios::app).write("\x08\x09", 2);
    EXPECT_EQ(0, fsdevice_read(&vd, &b, 2));
    EXPECT_EQ(8, b);
    EXPECT_EQ(0x40, fsdevice_read(&vd, &b, 2));
    EXPECT_EQ(9, b);
    drained(2);
    fsdevice_close(&vd, 2);

    ASSERT_EQ(0, open("$", 0));
    int r = 0;
    for (int i = 0; i < 10000 && r == 0; i++) {
        r = fsdevice_read(&vd, &b, 0);
    }
    EXPECT_EQ(0x40, r) << "the listing's last byte";
    drained(0);
    fsdevice_close(&vd, 0);
}

TEST_F(FsDevice, SaveWritesP00OrRawFiles)
{
    auto data = std::vector<uint8_t>{0x01, 0x08, 0x42, 0x43};
    ASSERT_EQ(0, save("NEW FILE", data));
    // The space in the CBM name becomes an underscore in the host name, while the header keeps the
    // name as given, so the load below finds it.
    EXPECT_TRUE(fs::exists(root / "NEW_FILE.P00"));
    EXPECT_EQ(data, load("NEW FILE"));
    EXPECT_EQ(2, save("NEW FILE", data)) << "an existing name is not replaced silently";
    EXPECT_EQ("63,FILE EXISTS,00,00\r", status());
    // The @: in front of the name asks for replacement, which turns the refusal above into
    // success.
    ASSERT_EQ(0, save("@:NEW FILE", {0x01, 0x08, 7}));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x08, 7}), load("NEW FILE"));
    // A pattern cannot name a file to be written, so the open is refused with a syntax error.
    EXPECT_EQ(2, open("AB*,S,W", 2));
    EXPECT_EQ("33,SYNTAX ERROR,00,00\r", status());

    ASSERT_EQ(0, resource_assign_int("FSDevice8SaveP00", 0));
    // With P00 saving off the data goes to the host file unchanged, with no header and under a
    // lower-case name.
    ASSERT_EQ(0, save("RAW", data));
    EXPECT_EQ(data, test::read_file_bytes(root / "raw"));

    // Append to the raw file.
    ASSERT_EQ(0, save("RAW,P,A", {5, 6}, 2));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x08, 0x42, 0x43, 5, 6}), test::read_file_bytes(root / "raw"));

    ASSERT_EQ(0, resource_assign_int("FSDevice8ConvertP00", 0));
    // The value expected here is negative, which means that the setting was refused: 0 must be
    // greater than the result.
    EXPECT_GT(0, resource_assign_int("FSDevice8HideCBMFiles", 1)) << "hiding raw files needs P00 files";
}

TEST_F(FsDevice, Commands)
{
    host_file("old", {1});
    command("R:NEW=OLD");
    EXPECT_EQ("00, OK,00,00\r", status());
    EXPECT_TRUE(fs::exists(root / "new"));
    // The new name is empty. OLD is gone by now as well, but the answer is a syntax error and not
    // 62, so the form of the command is judged first.
    command("R:=OLD");
    EXPECT_EQ("30,SYNTAX ERROR,00,00\r", status());
    command("S:NEW");
    EXPECT_EQ("01,FILES SCRATCHED,00,00\r", status());
    EXPECT_FALSE(fs::exists(root / "new"));
    command("S:NEW");
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", status());

    // This form creates a directory. The field in the middle has four characters; the two
    // characters in the second command are refused.
    command("/:GAMES,1234,C");
    EXPECT_EQ("00, OK,00,00\r", status());
    EXPECT_TRUE(fs::is_directory(root / "games"));
    command("/:MORE,12,C");
    EXPECT_EQ("30,SYNTAX ERROR,00,00\r", status());
    command("MD:GAMES");
    EXPECT_EQ("63,FILE EXISTS,00,00\r", status());

    command("CD:GAMES");
    EXPECT_EQ("00, OK,00,00\r", status());
    // The path is compared in canonical form because entering a directory stores it with links
    // resolved, and the temporary folder may itself lie behind a link.
    EXPECT_EQ(fs::canonical(root / "games").string(), fsdevice_get_path(8));
    // 0x5F is the left arrow in the machine's character set, the command's way to the parent
    // directory.
    command("CD\x5f");
    EXPECT_EQ("00, OK,00,00\r", status());
    EXPECT_EQ(fs::canonical(root).string(), fsdevice_get_path(8));
    command("RD:GAMES");
    EXPECT_EQ("00, OK,00,00\r", status());
    EXPECT_FALSE(fs::exists(root / "games"));
    EXPECT_EQ(nullptr, fsdevice_get_path(12));
}

TEST_F(FsDevice, PathsStayInsideTheUnitDirectory)
{
    // Both targets lie beside the unit's root under lower-case names, as capitals in a command
    // would be turned into. A path that got through would therefore hit something real.
    fs::path outside = dir.path() / "secret";
    std::ofstream(outside) << "keep";
    fs::create_directory(dir.path() / "other");
    host_file("inside", {1});

    for (const char *name : {"../SECRET", "..", "/ETC/PASSWD", "A/B", "0:C:FILE"}) {
        EXPECT_EQ(2, open(name, 2)) << name;
        std::string s = status();
        EXPECT_TRUE(s.rfind("33,", 0) == 0 || s.rfind("34,", 0) == 0) << name << " " << s;
        // Replacement is requested so that the save cannot fail merely because the file exists:
        // the refusal has to come from the name.
        EXPECT_EQ(2, save(std::string("@:") + name, {1})) << name;
        status();
    }
    command("S:../SECRET");
    EXPECT_EQ("33,SYNTAX ERROR,00,00\r", status());
    // The target leaves the root here and the source does in the next command. INSIDE exists, so
    // this refusal cannot be due to a missing file.
    command("R:../STOLEN=INSIDE");
    EXPECT_EQ("33,SYNTAX ERROR,00,00\r", status());
    command("R:X=../SECRET");
    EXPECT_EQ("33,SYNTAX ERROR,00,00\r", status());
    // Directory commands answer 81 where file commands answer 33. The list covers relative and
    // absolute paths for entering, creating and removing.
    for (const char *cmd : {"CD:..", "CD:../OTHER", "CD:/", "CD:/TMP", "MD:../EVIL", "RD:../OTHER", "/:../OTHER"}) {
        command(cmd);
        EXPECT_EQ("81,PERMISSION DENIED,00,00\r", status()) << cmd;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(dir.path() / "other"));
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_FALSE(fs::exists(dir.path() / "stolen"));
    // No change of directory succeeded, so the path is still the string that SetUp gave and not a
    // canonical form of it.
    EXPECT_EQ(root.string(), fsdevice_get_path(8));
    EXPECT_EQ(2, open("$:..", 0));
    status();
    EXPECT_EQ(2, open("$:../*", 0));
}

// A tape image named on the device serves its first file, its load address first.
TEST_F(FsDevice, TapeImagesServeTheirFirstFile)
{
    std::vector<uint8_t> body = {0xA9, 0x01, 0x60};
    // The entry in front has no data and is passed over, so GAME counts as the first file. Its
    // address 0xC000 is served as 0x00, 0xC0 ahead of the body.
    host_file("game.t64", test::make_t64({{"UNUSED", 0x1000, {}, 0}, {"GAME", 0xC000, body}}));
    test::kernal_tape_encoder enc;
    enc.program("PULSES", 0x0801, body);
    host_file("pulses.tap", enc.image());
    EXPECT_EQ(std::vector<uint8_t>({0x00, 0xC0, 0xA9, 0x01, 0x60}), load("GAME.T64"));
    EXPECT_EQ(std::vector<uint8_t>({0x01, 0x08, 0xA9, 0x01, 0x60}), load("PULSES.TAP"));
    // A file that only looks like a tape image by its name is an ordinary host file.
    host_file("fake.tap", {0x01, 0x08, 7});
    EXPECT_EQ(std::vector<uint8_t>({0x01, 0x08, 7}), load("FAKE.TAP"));
}

} // namespace
} // namespace ktr
