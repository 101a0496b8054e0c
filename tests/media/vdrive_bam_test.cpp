// Tests of the virtual drive's BAM: free counts per format, the block allocator, chains and BAM writes.
#include "tests/media/vdrive_fixture.h"

namespace ktr {
namespace {

using test::VDriveDisk;

// Track/sector of the blocks of a file, following its chain.
std::vector<std::pair<int, int>> chain_of(VDriveDisk &d, const std::string &name)
{
    // Bytes 3 and 4 of a directory entry give the first block, and bytes 0 and 1 of each block
    // link to the next. A track of 0 ends the chain.
    std::vector<std::pair<int, int>> blocks;
    auto e = d.entry(name);
    // A missing file yields an empty entry, so at() throws here instead of reading past its end.
    int t = e.at(3), s = e.at(4);
    // The limit of 1000 blocks ends the walk even when a chain links back into itself.
    while (t != 0 && blocks.size() < 1000) {
        blocks.emplace_back(t, s);
        auto b = d.block(t, s);
        t = b[0];
        s = b[1];
    }
    return blocks;
}

TEST(VDriveBam, FreshDisksOfEveryFormat)
{
    struct row {
        unsigned type;
        int free;
    };
    const row rows[] = {{DISK_IMAGE_TYPE_D64, 664}, {DISK_IMAGE_TYPE_D71, 1328}, {DISK_IMAGE_TYPE_D81, 3160},
                        {DISK_IMAGE_TYPE_D67, 670}, {DISK_IMAGE_TYPE_D80, 2052}, {DISK_IMAGE_TYPE_D82, 4133},
                        {DISK_IMAGE_TYPE_G64, 664}};
    for (const row &r : rows) {
        VDriveDisk d(r.type);
        EXPECT_EQ(r.free, d.free_blocks()) << r.type;
        // The BAM read back from the image after attach is the one the format wrote.
        auto before = d.vd->bam;
        EXPECT_EQ(0, vdrive_bam_read(d.vd)) << r.type;
        EXPECT_EQ(before, d.vd->bam) << r.type;
    }
}

// Each block holds 254 data bytes after its two link bytes, so 254 * 4 bytes fill exactly four
// blocks and 664 falls to 660. The sectors step by 10: 0, 10, 20, then 30, which is past the 21
// sectors of track 17 and comes out as 8, one lower than 30 - 21. The D81 steps by 1.
TEST(VDriveBam, FirstFileBlocksFollowTheInterleave)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("FILE", test::program_bytes(254 * 4)));
    auto blocks = chain_of(d, "FILE");
    std::vector<std::pair<int, int>> expect = {{17, 0}, {17, 10}, {17, 20}, {17, 8}};
    EXPECT_EQ(expect, blocks);
    EXPECT_EQ(660, d.free_blocks());

    VDriveDisk d81(DISK_IMAGE_TYPE_D81);
    ASSERT_EQ(0, d81.save("FILE", test::program_bytes(254 * 3)));
    expect = {{39, 0}, {39, 1}, {39, 2}};
    EXPECT_EQ(expect, chain_of(d81, "FILE"));
}

TEST(VDriveBam, FullTracksMoveTheAllocatorOutwards)
{
    VDriveDisk d;
    uint8_t *bam = d.vd->bam.data();
    for (unsigned s = 0; s < 21; s++) {
        vdrive_bam_take_sector(VDRIVE_FORMAT_1541, bam, 17, s);
    }
    // Track and sector are both input and output: the search starts from them, and the block it
    // took replaces them.
    int t = 17, s = 3;
    ASSERT_EQ(0, vdrive_bam_take_next_sector(d.vd, bam, &t, &s));
    EXPECT_EQ(16, t);
    for (unsigned tr = 1; tr <= 16; tr++) {
        for (unsigned sec = 0; sec < 21; sec++) {
            vdrive_bam_take_sector(VDRIVE_FORMAT_1541, bam, tr, sec);
        }
    }
    // With tracks 1 to 16 full as well as 17, a search from track 10 has nothing left below the
    // directory track and must cross to 19.
    t = 10;
    s = 0;
    ASSERT_EQ(0, vdrive_bam_take_next_sector(d.vd, bam, &t, &s));
    EXPECT_EQ(19, t);
    t = 18;
    EXPECT_EQ(-1, vdrive_bam_take_next_sector(d.vd, bam, &t, &s)) << "never from the directory track";

    // Releasing twice changes the count once.
    int before = d.free_blocks();
    // Block 5/5 was taken by the loop above, so the first release returns 1 and the second finds
    // it already free and returns 0.
    EXPECT_EQ(1, vdrive_bam_release_sector(VDRIVE_FORMAT_1541, bam, 5, 5));
    EXPECT_EQ(0, vdrive_bam_release_sector(VDRIVE_FORMAT_1541, bam, 5, 5));
    EXPECT_EQ(before + 1, d.free_blocks());
}

TEST(VDriveBam, DoubleSidedDisksUseTheSecondSide)
{
    VDriveDisk d(DISK_IMAGE_TYPE_D71);
    uint8_t *bam = d.vd->bam.data();
    for (unsigned tr = 1; tr <= 35; tr++) {
        for (unsigned sec = 0; sec < 21; sec++) {
            vdrive_bam_take_sector(VDRIVE_FORMAT_1571, bam, tr, sec);
        }
    }
    // With the first side full, what remains is the second side's 683 blocks less the 19 of track
    // 53.
    EXPECT_EQ(683 - 19, d.free_blocks());
    ASSERT_EQ(0, d.save("SIDEB", test::program_bytes(600)));
    auto blocks = chain_of(d, "SIDEB");
    // An empty chain would let the loop below pass without checking a single block.
    ASSERT_FALSE(blocks.empty());
    for (auto [t, s] : blocks) {
        EXPECT_GT(t, 35);
        EXPECT_NE(53, t);
    }
}

TEST(VDriveBam, BamBlocksWrittenPerFormat)
{
    VDriveDisk d80(DISK_IMAGE_TYPE_D80);
    EXPECT_EQ('C', d80.block(38, 0)[2]);
    EXPECT_EQ('C', d80.block(38, 3)[2]);
    // Bytes 4 and 5 hold the first track the block covers and one past the last: 51 and 78 on a
    // disk of 77 tracks, 151 and 155 on one of 154.
    EXPECT_EQ(51, d80.block(38, 3)[4]);
    EXPECT_EQ(78, d80.block(38, 3)[5]);
    EXPECT_EQ(0, d80.block(38, 6)[2]);

    VDriveDisk d82(DISK_IMAGE_TYPE_D82);
    EXPECT_EQ('C', d82.block(38, 6)[2]);
    EXPECT_EQ(151, d82.block(38, 9)[4]);
    EXPECT_EQ(155, d82.block(38, 9)[5]);
    ASSERT_EQ(0, d82.save("FAR", test::program_bytes(1000)));
    EXPECT_EQ(d82.load("FAR"), test::program_bytes(1000));
}

TEST(VDriveBam, LongD64sCountTheirExtraTracks)
{
    // 40 and 42 tracks: 17 more blocks per track, and validation frees all of them exactly once.
    for (unsigned tracks : {40u, 42u}) {
        test::TempDir dir;
        std::string path = dir.file("long.d64");
        {
            // For 40 tracks this is 683 + 85 = 768 blocks of 256 bytes. The content is all zero,
            // so only the file's size can tell the drive how many tracks there are.
            std::vector<uint8_t> zero(256 * (683 + 17 * (tracks - 35)), 0);
            FILE *f = std::fopen(path.c_str(), "wb");
            std::fwrite(zero.data(), 1, zero.size(), f);
            std::fclose(f);
        }
        VDriveDisk d(path, 8);
        EXPECT_EQ(static_cast<int>(tracks), d.vd->tracks);
        EXPECT_EQ(18, d.vd->dir_track);
        ASSERT_EQ(0, vdrive_format_disk(d.vd, "LONG,42"));
        EXPECT_EQ(664 + 17 * static_cast<int>(tracks - 35), d.free_blocks()) << tracks;
        ASSERT_EQ(0, vdrive_validate(d.vd));
        EXPECT_EQ(664 + 17 * static_cast<int>(tracks - 35), d.free_blocks()) << tracks;
    }
}

TEST(VDriveBam, TakingAChainStopsAtLoopsAndBadLinks)
{
    VDriveDisk d;
    std::vector<uint8_t> b(256, 0);
    b[0] = 1;
    b[1] = 1;
    d.write_block(1, 0, b);
    b[0] = 1;
    b[1] = 0;  // back to the first block
    d.write_block(1, 1, b);
    vdrive_bam_clear(VDRIVE_FORMAT_1541, d.vd->bam.data());
    for (unsigned s = 0; s < 21; s++) {
        vdrive_bam_release_sector(VDRIVE_FORMAT_1541, d.vd->bam.data(), 1, s);
    }
    // The walk takes 1/0 and 1/1, then the link leads back to 1/0, which is now taken, so it stops
    // with 65.
    EXPECT_EQ(65, vdrive_bam_take_chain(d.vd, 1, 0));
    b[0] = 36;  // beyond this disk's 35 tracks
    d.write_block(1, 1, b);
    // The first walk left both blocks taken. Without these releases the second would stop at 1/0
    // with 65 and never reach the bad link.
    vdrive_bam_release_sector(VDRIVE_FORMAT_1541, d.vd->bam.data(), 1, 0);
    vdrive_bam_release_sector(VDRIVE_FORMAT_1541, d.vd->bam.data(), 1, 1);
    // The latch keeps the first error, so it is emptied to let the 66 show in the status.
    d.vd->status_latch = 0;
    EXPECT_EQ(66, vdrive_bam_take_chain(d.vd, 1, 0));
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,36,00\r", d.status());
    // Releasing a looping chain ends too.
    vdrive_bam_release_chain(d.vd, 1, 0);
}

} // namespace
} // namespace ktr
