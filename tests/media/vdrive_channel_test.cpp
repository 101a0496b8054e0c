// Tests of the virtual drive's channels: directory reads, saving, replacing and appending, direct buffers, the
// command line, write protection and broken file chains.
#include "tests/media/vdrive_fixture.h"

#include <cstdio>

namespace ktr {
namespace {

using test::VDriveDisk;

TEST(VDriveChannel, DirectoryAsListingAndAsRawBlocks)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("HELLO", test::program_bytes(1200)));
    auto listing = d.load("$");
    ASSERT_EQ(96u, listing.size());
    EXPECT_EQ(0x01, listing[0]);
    EXPECT_EQ(0x04, listing[1]);
    EXPECT_EQ(5, listing[34]);  // 1200 bytes: 5 blocks
    EXPECT_EQ(659, listing[66] | listing[67] << 8);

    ASSERT_EQ(0, d.open("$", 2));
    auto raw = d.read_all(2);
    vdrive_channel_close(d.vd, 2);
    auto header = d.block(18, 0);
    auto dir = d.block(18, 1);
    ASSERT_EQ(254u * 2, raw.size()) << "both blocks from index 2; the last one ends at its byte 1 (255)";
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 254, header.begin() + 2));
    EXPECT_EQ(dir[2], raw[254]);
}

TEST(VDriveChannel, SavedFilesHaveTheirBlocksAndLinks)
{
    VDriveDisk d;
    auto data = test::program_bytes(300);
    ASSERT_EQ(0, d.save("P300", data));
    auto e = d.entry("P300");
    ASSERT_EQ(32u, e.size());
    EXPECT_EQ(0x82, e[2]);
    EXPECT_EQ(2, e[30]);
    auto first = d.block(e[3], e[4]);
    ASSERT_NE(0, first[0]);
    auto second = d.block(first[0], first[1]);
    EXPECT_EQ(0, second[0]);
    EXPECT_EQ(47, second[1]);
    EXPECT_EQ(data, d.load("P300"));

    // Closing without writing still writes one block.
    ASSERT_EQ(0, d.save("EMPTY", {}));
    e = d.entry("EMPTY");
    EXPECT_EQ(1, e[30]);
    EXPECT_EQ(1, d.block(e[3], e[4])[1]);

    // Reading: the last byte comes with end of file.
    ASSERT_EQ(0, d.open("P300", 2));
    uint8_t b = 0;
    for (int i = 0; i < 299; i++) {
        ASSERT_EQ(0, vdrive_channel_read(d.vd, &b, 2)) << i;
    }
    EXPECT_EQ(0x40, vdrive_channel_read(d.vd, &b, 2));
    EXPECT_EQ(data.back(), b);
    vdrive_channel_close(d.vd, 2);
}

// Once a file has nothing more to send, every further read answers a carriage return with end of file and
// read time-out, so a loop that reads until a call delivers nothing ends.
TEST(VDriveChannel, ReadsPastTheEndAnswerEndAndTimeOut)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("P300", test::program_bytes(300)));
    ASSERT_EQ(0, d.save("EMPTY", {}));
    struct {
        const char *name;
        unsigned secondary;
    } cases[] = {
        {"P300", 2},   // a file of two blocks
        {"EMPTY", 2},  // a file of no data bytes
        {"$", 0},      // the listing
        {"$", 3},      // the directory blocks read as a file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.secondary));
        ASSERT_EQ(0, d.open(c.name, c.secondary));
        auto got = d.read_all(c.secondary);
        ASSERT_FALSE(got.empty());
        for (int i = 0; i < 3; i++) {
            uint8_t b = 0;
            EXPECT_EQ(0x42, vdrive_channel_read(d.vd, &b, c.secondary));
            EXPECT_EQ(13, b);
        }
        vdrive_channel_close(d.vd, c.secondary);
    }
}

TEST(VDriveChannel, ExistingFilesAreReplacedOrAppended)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("FILE", test::program_bytes(254 * 3)));
    int free_before = d.free_blocks();
    EXPECT_EQ(2, d.save("FILE", test::program_bytes(10)));
    EXPECT_EQ("63,FILE EXISTS,00,00\r", d.status());

    auto fresh = test::program_bytes(100, 7);
    ASSERT_EQ(0, d.save("@0:FILE", fresh));
    EXPECT_EQ(fresh, d.load("FILE"));
    EXPECT_EQ(free_before + 3 - 1, d.free_blocks()) << "the old blocks are released";
    EXPECT_EQ(1, d.entry("FILE")[30]);
    EXPECT_EQ(0, d.entry("FILE")[28]);

    // Append to a 3-block sequential file.
    auto part1 = test::program_bytes(254 * 3 - 10, 3);
    ASSERT_EQ(0, d.save("LOG,S,W", part1, 2));
    ASSERT_EQ(0, d.open("LOG,S,A", 2));
    EXPECT_EQ(2, d.vd->channels[2].entry[30]) << "the count starts one below the file's blocks";
    auto part2 = test::program_bytes(40, 9);
    for (uint8_t c : part2) {
        ASSERT_EQ(0, vdrive_channel_write(d.vd, c, 2));
    }
    ASSERT_EQ(0, vdrive_channel_close(d.vd, 2));
    auto all = part1;
    all.insert(all.end(), part2.begin(), part2.end());
    EXPECT_EQ(all, d.load("LOG,S"));
    EXPECT_EQ(4, d.entry("LOG")[30]);
    EXPECT_EQ(0x81, d.entry("LOG")[2]);
}

TEST(VDriveChannel, DirectBufferWrapsAtItsEnd)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.open("#", 5));
    uint8_t b;
    for (int i = 1; i < 255; i++) {
        ASSERT_EQ(0, vdrive_channel_read(d.vd, &b, 5)) << i;
    }
    EXPECT_EQ(0x40, vdrive_channel_read(d.vd, &b, 5));
    EXPECT_EQ(1, d.vd->channels[5].position);
    EXPECT_EQ(2, d.open("#", 5));
    EXPECT_EQ("70,NO CHANNEL,00,00\r", d.status());
}

TEST(VDriveChannel, CommandLineTakes256Bytes)
{
    VDriveDisk d;
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(0, vdrive_channel_write(d.vd, 'X', 15));
    }
    EXPECT_EQ(2, vdrive_channel_write(d.vd, 'X', 15));
}

TEST(VDriveChannel, WriteProtectedAndMissingImages)
{
    VDriveDisk base;
    ASSERT_EQ(0, base.save("KEPT", test::program_bytes(50)));
    std::string copy = base.dir().file("ro.d64");
    base.detach();
    std::filesystem::copy_file(base.path(), copy);
    VDriveDisk ro(copy, 8, 1);
    EXPECT_EQ(2, ro.save("NEW", test::program_bytes(5)));
    EXPECT_EQ("26,WRITE PROTECT ON,00,00\r", ro.status());
    EXPECT_EQ(test::program_bytes(50), ro.load("KEPT"));

    virtual_drive *vd = vdrive_record_new();
    vdrive_setup_unit(vd, 9);
    EXPECT_EQ(2, vdrive_channel_open(vd, reinterpret_cast<const uint8_t *>("X"), 1, 0, nullptr));
    uint8_t b;
    std::string s;
    while (vdrive_channel_read(vd, &b, 15) == 0) {
        s.push_back(static_cast<char>(b));
    }
    EXPECT_EQ("74,DRIVE NOT READY,18,00", s) << "the start-up message does not hold back an error";
    vdrive_release_unit(vd);
    vdrive_record_free(vd);
}

TEST(VDriveChannel, FailedBlockWritesAreReported)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("FIRST", test::program_bytes(50)));
    // The file stays open underneath, but for reading only: every write now fails.
    std::fclose(d.image.media->stream);
    d.image.media->stream = std::fopen(d.path().c_str(), "rb");
    EXPECT_EQ(2, d.save("SECOND", test::program_bytes(600)));
    EXPECT_EQ("25,WRITE ERROR,18,01\r", d.status());
    EXPECT_EQ(test::program_bytes(50), d.load("FIRST"));
}

TEST(VDriveChannel, BrokenFileChainsEndWithAnError)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("LOOP", test::program_bytes(254 * 3)));
    auto e = d.entry("LOOP");
    auto b1 = d.block(e[3], e[4]);
    auto b2 = d.block(b1[0], b1[1]);
    // The second block links back to the first.
    b2[0] = e[3];
    b2[1] = e[4];
    d.write_block(b1[0], b1[1], b2);
    ASSERT_EQ(0, d.open("LOOP", 2));
    auto got = d.read_all(2);
    vdrive_channel_close(d.vd, 2);
    EXPECT_EQ(254u * 2 + 1, got.size());
    EXPECT_EQ(199, got.back());
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,17,00\r", d.status());

    // A link beyond the disk.
    b2[0] = 40;
    b2[1] = 0;
    d.write_block(b1[0], b1[1], b2);
    ASSERT_EQ(0, d.open("LOOP", 2));
    got = d.read_all(2);
    vdrive_channel_close(d.vd, 2);
    EXPECT_EQ(254u * 2 + 1, got.size());
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,40,00\r", d.status());

    // Appending to a looping file fails instead of walking for ever.
    b2[0] = e[3];
    b2[1] = e[4];
    d.write_block(b1[0], b1[1], b2);
    EXPECT_EQ(2, d.open("LOOP,P,A", 2));
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,17,00\r", d.status());
}

} // namespace
} // namespace ktr
