// Tests of the virtual drive's command channel: status texts and latch, every DOS command, out-of-range arguments.
#include "tests/media/vdrive_fixture.h"

#include "media/mediahooks.h"

namespace ktr {
namespace {

using test::VDriveDisk;

// Builds a command from raw bytes. The memory commands carry zero bytes in their address, which
// would end a C string early.
std::vector<uint8_t> line(std::initializer_list<uint8_t> bytes)
{
    return bytes;
}

// In the expected columns, access is 0 for reading, 1 for writing and 2 for appending. The
// secondary address matters too: a bare NAME on 1 is a write of type 2, NAME,W on 2 falls back to
// type 1, and NAME,S,W on 0 stays a read despite its W.
TEST(VDriveCommand, ParserSplitsNamesTypesAndAccess)
{
    struct row {
        const char *text;
        unsigned secondary;
        int result;
        const char *name;
        int access, type, record_length;
    };
    const row rows[] = {
        {"0:NAME,S,W", 2, 0, "NAME", 1, 1, 0},  {"NAME", 1, 0, "NAME", 1, 2, 0},   {"NAME,W", 2, 0, "NAME", 1, 1, 0},
        {"NAME", 0, 0, "NAME", 0, 0, 0},        {"NAME,S,W", 0, 0, "NAME", 0, 1, 0}, {"$", 0, 0, "", 0, 0, 0},
        {"$0:AB*", 0, 0, "AB*", 0, 0, 0},       {"LOG,A", 2, 0, "LOG", 2, 0, 0},   {"X,U,R", 3, 0, "X", 0, 3, 0},
        {"REL,L,\x64", 2, 0, "REL", 0, 4, 100}, {"REL,L,\x01", 2, 51, "", 0, 4, 0}, {"N,", 2, 31, "", 0, 0, 0},
        {"N,A,Q", 2, 31, "", 0, 0, 0},          {"N,Q", 2, 0, "N", 0, 0, 0},       {"", 2, 34, "", 0, 0, 0},
    };
    for (const row &r : rows) {
        // The request starts zeroed, so a field left over from the previous row cannot make this
        // one pass.
        cbmdos_open_request req{};
        req.text = reinterpret_cast<const uint8_t *>(r.text);
        req.text_length = static_cast<unsigned>(std::strlen(r.text));
        req.secondary = r.secondary;
        ASSERT_EQ(r.result, cbmdos_parse_name(&req)) << r.text;
        // After an error just the result code is checked. The other columns of the failing rows
        // are fillers.
        if (r.result == 0) {
            EXPECT_EQ(r.name, req.name) << r.text;
            EXPECT_EQ(r.access, req.access) << r.text;
            EXPECT_EQ(r.type, req.file_type) << r.text;
            EXPECT_EQ(r.record_length, req.record_length) << r.text;
        }
    }
    EXPECT_STREQ(" OK", cbmdos_status_text(0));
    // A number without a text of its own gets a fixed string, not a null pointer.
    EXPECT_STREQ("UNKNOWN ERROR NUMBER", cbmdos_status_text(99));
}

TEST(VDriveCommand, ScratchCountsFiles)
{
    VDriveDisk d;
    for (const char *name : {"ALPHA", "ABC", "AXE", "BETA"}) {
        ASSERT_EQ(0, d.save(name, test::program_bytes(300)));
    }
    // Files of 300 bytes take two blocks each, so four files use 8. The pattern A* matches three
    // of them and gives back 6.
    EXPECT_EQ(664 - 8, d.free_blocks());
    d.command("S:A*");
    EXPECT_EQ("01,FILES SCRATCHED,03,00\r", d.status()) << "the count is in the track field";
    EXPECT_EQ(664 - 2, d.free_blocks());
    EXPECT_TRUE(d.entry("ALPHA").empty());
    EXPECT_FALSE(d.entry("BETA").empty());
    d.command("S:A*");
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", d.status());
    d.command("S0:BETA");
    EXPECT_EQ("01,FILES SCRATCHED,01,00\r", d.status());
    d.command("S");
    EXPECT_EQ("34,SYNTAX ERROR,00,00\r", d.status());
}

TEST(VDriveCommand, StatusLatchKeepsTheFirstError)
{
    VDriveDisk d;
    // Reading the status also empties it, so the test starts without a message left from setting
    // up the disk.
    d.status();
    EXPECT_EQ(2, d.open("MISSING", 2));
    // Channel 9 is not open, which alone would give error 70. The unread 62 came first and must
    // survive it.
    d.command("B-P 9 1");
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", d.status());
    EXPECT_EQ("00, OK,00,00\r", d.status());

    // Another unit's error is its own.
    VDriveDisk other(DISK_IMAGE_TYPE_D64, "OTHER,ID", 9);
    other.status();
    d.status();
    EXPECT_EQ(2, other.open("MISSING", 2));
    // A command on the first drive must neither show the other drive's 62 nor clear it.
    d.command("I");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", other.status());
}

TEST(VDriveCommand, FormatValidateInitialise)
{
    VDriveDisk d(DISK_IMAGE_TYPE_D64, nullptr);
    d.command("N:TEST,AB");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    EXPECT_EQ(664, d.free_blocks());
    auto listing = d.load("$");
    ASSERT_EQ(64u, listing.size());
    EXPECT_EQ(0, std::memcmp(listing.data() + 8, "TEST", 4));
    // The name starts at byte 8 and fills 16 bytes; a closing quote and a space follow, which puts
    // the id at 8 + 16 + 2 = 26.
    EXPECT_EQ(0, std::memcmp(listing.data() + 26, "AB 2A", 5));
    d.command("N:ONLYNAME");
    // Without an id its two bytes are listed as spaces, followed by the usual separating space and
    // 2A.
    EXPECT_EQ(0, std::memcmp(d.load("$").data() + 26, "   2A", 5));
    d.command("N");
    EXPECT_EQ("30,SYNTAX ERROR,00,00\r", d.status());

    // An unclosed file goes at validation, and its blocks come back.
    ASSERT_EQ(0, d.save("KEEP", test::program_bytes(600)));
    ASSERT_EQ(0, d.open("LOST", 1));
    for (int i = 0; i < 600; i++) {
        vdrive_channel_write(d.vd, 1, 1);
    }
    d.vd->channels[1] = vdrive_channel{};  // the program never closed it
    // Each file of 600 bytes needs 3 blocks: two full ones with 508 bytes and a third for the
    // other 92. The third block of LOST is already counted as used although its channel was never
    // closed.
    EXPECT_EQ(664 - 3 - 3, d.free_blocks());
    d.command("V");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    EXPECT_EQ(664 - 3, d.free_blocks());
    EXPECT_TRUE(d.entry("LOST").empty());
    EXPECT_EQ(test::program_bytes(600), d.load("KEEP"));

    // Initialising frees open channels, so a file is left open here for it to act on.
    ASSERT_EQ(0, d.open("KEEP", 3));
    d.command("I");
    EXPECT_EQ(VDRIVE_MODE_FREE, d.vd->channels[3].mode);
}

TEST(VDriveCommand, RenameKeepsTheClosedBit)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("OLD", test::program_bytes(20)));
    ASSERT_EQ(0, d.save("OTHER", test::program_bytes(20)));
    d.command("R:NEW=OLD");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    // Bit 7 of the type byte marks a closed file and the low bits hold the type, so 0x82 is a
    // closed PRG. Renaming with ,S changes the type alone and gives 0x81.
    EXPECT_EQ(0x82, d.entry("NEW").at(2));
    d.command("R:NEW2,S=NEW");
    EXPECT_EQ(0x81, d.entry("NEW2").at(2));
    EXPECT_EQ(test::program_bytes(20), d.load("NEW2"));
    d.command("R:OTHER=NEW2");
    EXPECT_EQ("63,FILE EXISTS,00,00\r", d.status());
    d.command("R:X=NOPE");
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", d.status());
    d.command("R:NOEQUALS");
    EXPECT_EQ("30,SYNTAX ERROR,00,00\r", d.status());
}

TEST(VDriveCommand, CopyJoinsFiles)
{
    VDriveDisk d;
    auto a = test::program_bytes(300, 1);
    auto b = test::program_bytes(100, 2);
    ASSERT_EQ(0, d.save("A", a));
    ASSERT_EQ(0, d.save("B", b));
    d.command("C:AB=A,B");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    // The first file ends 46 bytes into its second block, so the joined data must carry on in the
    // middle of that block rather than start B on a new one.
    auto ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(ab, d.load("AB"));
    d.command("C:AB=A");
    EXPECT_EQ("63,FILE EXISTS,00,00\r", d.status());
    d.command("C:Z=NOPE");
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", d.status());
}

TEST(VDriveCommand, BlockCommands)
{
    VDriveDisk d;
    d.command("B-A 0 18 5");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    d.command("B-A 0 18 5");
    EXPECT_EQ("65,NO BLOCK,00,00\r", d.status()) << "files never go on the directory track";
    d.command("B-A 0 1 5");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    // Block 18/5 was allocated too, but the directory track is left out of the free count, so 1/5
    // is the one block missing.
    EXPECT_EQ(663, d.free_blocks());
    d.command("B-A 0 1 5");
    // When the block is taken, the error names the next free one, found 10 sectors further on: 5 +
    // 10 = 15.
    EXPECT_EQ("65,NO BLOCK,01,15\r", d.status());
    d.command("B-F 0 1 5");
    EXPECT_EQ(664, d.free_blocks());

    // Write a block through a direct buffer and read it back.
    ASSERT_EQ(0, d.open("#", 4));
    // Byte 0 is left for the length that B-W fills in. HELLO goes to bytes 1 to 5, the position
    // ends at 6, and B-W stores 6 - 1 = 5.
    d.command("B-P 4 1");
    for (const char c : std::string("HELLO")) {
        vdrive_channel_write(d.vd, static_cast<uint8_t>(c), 4);
    }
    d.command("B-W 4 0 1 7");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    auto blk = d.block(1, 7);
    EXPECT_EQ(5, blk[0]);
    EXPECT_EQ('H', blk[1]);
    // U1 delivers the block from byte 0 on, so the length byte comes first. B-R below starts at
    // byte 1 and stops at the byte that the length names.
    d.command("U1 4 0 1 7");
    uint8_t c;
    ASSERT_EQ(0, vdrive_channel_read(d.vd, &c, 4));
    EXPECT_EQ(5, c);
    d.command("B-R 4 0 1 7");
    std::string got;
    for (;;) {
        int r = vdrive_channel_read(d.vd, &c, 4);
        // The last byte arrives together with the end-of-file result, so it is kept before the
        // result is tested.
        got.push_back(static_cast<char>(c));
        if (r != 0) {
            break;
        }
    }
    EXPECT_EQ("HELLO", got);
    d.command("U2:4,0,1,8");
    EXPECT_EQ(5, d.block(1, 8)[0]);

    d.command("B-P 2 1");
    EXPECT_EQ("70,NO CHANNEL,00,00\r", d.status());
}

// On this disk the tracks run from 1 to 35, track 1 has sectors 0 to 20 and track 18 has 0 to 18,
// so several rows lie just one past a limit. Channel 4 is open, so the rows that use it fail for
// their other arguments.
TEST(VDriveCommand, OutOfRangeArgumentsGiveErrors)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.open("#", 4));
    struct row {
        const char *command;
        const char *status;
    };
    const row rows[] = {
        {"B-A 0 36 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"}, {"B-A 0 1 21", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
        {"B-F 0 0 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},  {"B-F 0 -3 1", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
        {"B-P 4 300", "30,SYNTAX ERROR,00,00\r"},             {"B-P 4 -1", "30,SYNTAX ERROR,00,00\r"},
        {"B-P 99 1", "70,NO CHANNEL,00,00\r"},                 {"B-R 20 0 1 0", "70,NO CHANNEL,00,00\r"},
        {"B-R 4 0 99 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"}, {"U1 4 0 18 19", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
        {"U2 -4 0 1 0", "70,NO CHANNEL,00,00\r"},              {"M-R", "30,SYNTAX ERROR,00,00\r"},
        {"M-W", "30,SYNTAX ERROR,00,00\r"},                    {"MX", "31,SYNTAX ERROR,00,00\r"},
        {"P", "70,NO CHANNEL,00,00\r"},                         {"P\x04", "70,NO CHANNEL,00,00\r"},
        {"Q", "31,SYNTAX ERROR,00,00\r"},                       {"U7", "74,DRIVE NOT READY,00,00\r"},
    };
    for (const row &r : rows) {
        d.command(r.command);
        EXPECT_EQ(r.status, d.status()) << r.command;
        // A second read clears whatever is left, so an error cannot be held over into the next
        // row.
        d.status();
    }
    d.command(std::string(129, 'I'));
    EXPECT_EQ("32,SYNTAX ERROR,00,00\r", d.status());
}

// Stands in for the drive ROM by answering with the high byte of the address, so a read at 0xc000
// must give 0xc0. Other drive types are refused.
int fake_rom_peek(int type, uint16_t address, uint8_t *out)
{
    if (type != 1541) {
        return -1;
    }
    *out = static_cast<uint8_t>(address >> 8);
    return 0;
}

TEST(VDriveCommand, MemoryReadAndUserCommands)
{
    VDriveDisk d;
    media_machine_hooks hooks{};
    hooks.drive_rom_peek = fake_rom_peek;
    mediahooks_install(hooks);
    d.command(line({'M', '-', 'R', 0x00, 0xc0, 0x03}));
    uint8_t c;
    std::vector<uint8_t> got;
    for (;;) {
        int r = vdrive_channel_read(d.vd, &c, 15);
        got.push_back(c);
        if (r != 0) {
            break;
        }
    }
    // Six bytes of line: six bytes are gathered and all but the last delivered.
    EXPECT_EQ((std::vector<uint8_t>{0xc0, 0xc0, 0xc0, 0xc0, 0xc0}), got);
    // The hook would answer 0x10 for address 0x1000. The expected 0 shows that this address is not
    // read from the ROM.
    d.command(line({'M', '-', 'R', 0x00, 0x10, 0x03}));
    EXPECT_EQ(0, vdrive_channel_read(d.vd, &c, 15));
    EXPECT_EQ(0, c);
    d.status();
    // The hooks are shared by the whole program, so they are reset here. The same read then has no
    // ROM behind it and gives the filler 0x55.
    mediahooks_reset();
    d.command(line({'M', '-', 'R', 0x00, 0xc0, 0x03}));
    EXPECT_EQ(0, vdrive_channel_read(d.vd, &c, 15));
    EXPECT_EQ(0x55, c) << "no drive ROM";
    d.status();

    ASSERT_EQ(0, d.open("#", 3));
    d.command("UJ");
    EXPECT_EQ(VDRIVE_MODE_FREE, d.vd->channels[3].mode);
    EXPECT_EQ("73,VIRTUAL DRIVE EMULATION V2.2,00,00\r", d.status());
    d.command("U0");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    d.command("UI+");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    d.command("UI");
    EXPECT_EQ("73,VIRTUAL DRIVE EMULATION V2.2,00,00\r", d.status());

    // Opening the command channel with a name sends it as a command.
    d.status();
    // The open succeeds even though the command finds no file. Its error shows in the status after
    // the flush.
    EXPECT_EQ(0, vdrive_channel_open(d.vd, reinterpret_cast<const uint8_t *>("S:NONE"), 6, 15, nullptr));
    vdrive_channel_flush(d.vd, 15);
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", d.status());
}

} // namespace
} // namespace ktr
