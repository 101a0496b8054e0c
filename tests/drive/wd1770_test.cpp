// The 1581's floppy controller on a D81 made here: which image blocks a side and sector reach, multi-sector
// reads and writes, sectors that do not exist, a write that fails, Write Track by data marks, the head and the
// type I status, busy time and index pulses; all through the drive's own memory map at $6000.
#include "drive/wd1770.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecdrive.h"
#include "media/diskimage.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

// Opens the D81 at path for direct block access and hands the handle to the caller, who gives it
// back through close_image(). read_only is set before diskimage_open() runs. If the open fails,
// the media part and the handle are released here and the result is nullptr, so callers assert on
// it before use.
disk_image_handle *open_image(const std::string &path, int read_only)
{
    disk_image_handle *h = diskimage_handle_new();
    h->read_only = read_only;
    diskimage_media_create(h);
    diskimage_set_name(h, heap_copy_string(path.c_str()));
    if (diskimage_open(h) < 0) {
        diskimage_media_destroy(h);
        diskimage_handle_free(h);
        return nullptr;
    }
    return h;
}

// Accepts nullptr, because TearDown() runs even when an assertion in SetUp() stopped before an
// image was opened.
void close_image(disk_image_handle *h)
{
    if (h) {
        diskimage_close(h);
        diskimage_media_destroy(h);
        diskimage_handle_free(h);
    }
}

// Every block of the image starts with its own track and block number, so a read shows where it came from.
std::vector<std::uint8_t> block_bytes(unsigned track, unsigned block)
{
    std::vector<std::uint8_t> b(256);
    for (unsigned i = 0; i < 256; ++i) {
        // Bytes 0 and 1 are the track and block; the rest is a ramp cut to eight bits. Block 16 of
        // track 3 starts 3, 16, 25, since 2 * 3 + 3 + 16 = 25. Blocks with the same sum of track
        // and block differ only in the first two bytes.
        b[i] = static_cast<std::uint8_t>(i < 2 ? (i == 0 ? track : block) : (i * 3 + track + block));
    }
    return b;
}

// Gives each test a fresh D81 filled with block_bytes() and attached to drive 0 as a 1581. The
// drive context is a global that outlives a test, so SetUp() sets type, clock, side and image
// again.
class Wd1770 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_alloc_contexts();
        drivecpu_timing_init_all();
    }
    void SetUp() override
    {
        ctx = drive_contexts[0];
        // The type is set before the memory tables are built, and read() and store() reach the
        // controller only through those tables.
        ctx->record.type = DRIVE_TYPE_1581;
        drivemem_build_tables(ctx);
        drive_clocks[0] = 1000;
        path = dir.file("disk.d81");
        ASSERT_EQ(0, diskimage_create(path.c_str(), DISK_IMAGE_TYPE_D81));
        image = open_image(path, 0);
        ASSERT_NE(nullptr, image);
        // Image tracks count from 1 and blocks from 0, while the controller's tracks count from 0
        // and its sectors from 1.
        for (unsigned t = 1; t <= 80; ++t) {
            for (unsigned b = 0; b < 40; ++b) {
                ASSERT_EQ(0, diskimage_write_block(image, block_bytes(t, b).data(), t, b));
            }
        }
        wd1770_reset(0);
        wd1770_set_side(0, 0);
        // The clock passed here is the moment of the attach, from which
        // DiskChangeLineSettlesAfterTheAttach counts.
        wd1770_set_image(0, image, drive_clocks[0]);
    }
    void TearDown() override
    {
        // The controller lets go of the image before the handle is freed; the other order would
        // leave it with a dangling pointer.
        wd1770_set_image(0, nullptr, 0);
        close_image(image);
    }
    // Reading is not passive: drain() relies on a read of WD1770_DATA moving on to the next byte.
    std::uint8_t read(unsigned reg) { return ctx->cpu_data.read_table[0x60](ctx, static_cast<std::uint16_t>(0x6000 + reg)); }
    void store(unsigned reg, std::uint8_t v)
    {
        // The registers repeat every four bytes over $6000-$7FFF.
        ctx->cpu_data.store_table[0x7F](ctx, static_cast<std::uint16_t>(0x7FFC + reg), v);
    }
    // Track and sector must be in their registers before the command byte, which starts the
    // operation. Writing to WD1770_STATUS reaches the command register. No Seek is needed first:
    // sector commands use the track register.
    void command(std::uint8_t track, std::uint8_t sector, std::uint8_t cmd)
    {
        store(WD1770_TRACK, track);
        store(WD1770_SECTOR, sector);
        store(WD1770_STATUS, cmd);
    }
    // Bytes while the data request stands.
    std::vector<std::uint8_t> drain()
    {
        std::vector<std::uint8_t> out;
        // The limit ends the loop if the data request never drops; the longest read in these tests
        // is 1024 bytes.
        while ((read(WD1770_STATUS) & WD1770_ST_DRQ) && out.size() < 8000) {
            out.push_back(read(WD1770_DATA));
        }
        return out;
    }

    drive_context *ctx = nullptr;
    ktr::test::TempDir dir;
    std::string path;
    disk_image_handle *image = nullptr;
};

// A 512-byte sector is two image blocks: image track = track + 1, first block = 20 * side + 2 *
// (sector - 1). Side 1, track 0, sector 3 gives image track 1 and block 20 + 4 = 24, as in the
// second row. The rows also take in both ends of the track range and the last sector.
TEST_F(Wd1770, ReadSectorReachesTheTwoBlocksOfSideAndSector)
{
    struct row {
        int side;
        std::uint8_t track, sector;
        unsigned image_track, first_block;
    };
    static constexpr row rows[] = {
        {0, 0, 3, 1, 4}, {1, 0, 3, 1, 24}, {0, 39, 10, 40, 18}, {1, 79, 1, 80, 20}, {0, 5, 1, 6, 0},
    };
    for (const row &r : rows) {
        wd1770_set_side(0, r.side);
        command(r.track, r.sector, 0x88);
        std::vector<std::uint8_t> expected = block_bytes(r.image_track, r.first_block);
        std::vector<std::uint8_t> second = block_bytes(r.image_track, r.first_block + 1);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(expected, drain()) << "side " << r.side << " track " << int(r.track) << " sector " << int(r.sector);
        EXPECT_EQ(0, read(WD1770_STATUS) & (WD1770_ST_RNF | WD1770_ST_DRQ));
    }
}

TEST_F(Wd1770, MultipleSectorReadRunsToTheLastSectorOfTheSide)
{
    // 0x98 is the read command 0x88 with the multiple-sector bit 0x10. From sector 9 it delivers
    // sectors 9 and 10, blocks 16 to 19 of image track 3, then ends by itself after 4 * 256 = 1024
    // bytes.
    command(2, 9, 0x98);
    std::vector<std::uint8_t> got = drain();
    ASSERT_EQ(1024u, got.size());
    EXPECT_EQ(block_bytes(3, 16), std::vector<std::uint8_t>(got.begin(), got.begin() + 256));
    EXPECT_EQ(block_bytes(3, 19), std::vector<std::uint8_t>(got.begin() + 768, got.end()));
}

TEST_F(Wd1770, SectorsOutsideOneToTenAreNotFound)
{
    for (std::uint8_t sector : {0, 11, 255}) {
        for (std::uint8_t cmd : {0x88, 0xA8}) {
            command(1, sector, cmd);
            std::uint8_t status = read(WD1770_STATUS);
            EXPECT_TRUE(status & WD1770_ST_RNF) << int(sector) << " " << int(cmd);
            EXPECT_FALSE(status & WD1770_ST_DRQ) << int(sector) << " " << int(cmd);
        }
    }
    // Nothing reached the image for a write that found no sector.
    std::uint8_t b[256];
    // Controller track 1 is image track 2. Put through the block formula, sector 0 would start two
    // blocks before that track, at blocks 38 and 39 of image track 1, so a missing range check
    // would show here.
    ASSERT_EQ(0, diskimage_read_block(image, b, 1, 39));
    EXPECT_EQ(block_bytes(1, 39), std::vector<std::uint8_t>(b, b + 256));
}

TEST_F(Wd1770, WriteSectorStoresEveryByteInItsBlocks)
{
    wd1770_set_side(0, 1);
    command(2, 9, 0xB8); // sectors 9 and 10 of side 1 on track 2
    for (int i = 0; i < 1024; ++i) {
        // The request must stand before each byte, also across the boundary between the two
        // sectors, and drop after the last one.
        EXPECT_TRUE(read(WD1770_STATUS) & WD1770_ST_DRQ) << i;
        store(WD1770_DATA, static_cast<std::uint8_t>(i ^ 0x5A));
    }
    EXPECT_FALSE(read(WD1770_STATUS) & (WD1770_ST_DRQ | WD1770_ST_WFAULT));
    for (unsigned k = 0; k < 4; ++k) {
        std::uint8_t b[256];
        ASSERT_EQ(0, diskimage_read_block(image, b, 3, 36 + k));
        for (unsigned i = 0; i < 256; ++i) {
            // The cast drops k * 256, so all four blocks hold i ^ 0x5A: 0x5A, 0x5B, 0x58 and so
            // on.
            ASSERT_EQ(static_cast<std::uint8_t>((k * 256 + i) ^ 0x5A), b[i]) << "block " << 36 + k << " byte " << i;
        }
    }
    std::uint8_t b[256];
    // Block 35 is the second half of sector 8 on side 1, right before the 36 where the write
    // begins.
    ASSERT_EQ(0, diskimage_read_block(image, b, 3, 35));
    EXPECT_EQ(block_bytes(3, 35), std::vector<std::uint8_t>(b, b + 256)) << "the block before stays";
}

TEST_F(Wd1770, AFailedWriteShowsWriteFaultAndTheProtectedDisk)
{
    // Detach, close, reopen read-only, attach: the new handle replaces the old one in image, so
    // TearDown() closes the right one.
    wd1770_set_image(0, nullptr, 0);
    close_image(image);
    image = open_image(path, 1);
    ASSERT_NE(nullptr, image);
    wd1770_set_image(0, image, drive_clocks[0]);
    command(0, 1, 0xA8);
    EXPECT_TRUE(read(WD1770_STATUS) & WD1770_ST_PROTECT);
    // The controller takes the whole sector even though the disk is protected; the fault is looked
    // for after the 512th byte.
    for (int i = 0; i < 512; ++i) {
        store(WD1770_DATA, 0);
    }
    std::uint8_t status = read(WD1770_STATUS);
    EXPECT_TRUE(status & WD1770_ST_WFAULT) << "a write that did not reach the image is not a success";
    // The next command starts clean.
    command(0, 1, 0x88);
    EXPECT_FALSE(read(WD1770_STATUS) & WD1770_ST_WFAULT);
    EXPECT_EQ(512u, drain().size());
}

TEST_F(Wd1770, WriteTrackWritesOneSectorPerDataMark)
{
    std::vector<std::uint8_t> track(WD1770_BUFFER_SIZE, 0x4E);
    for (int s = 0; s < 3; ++s) {
        // The marks sit at 100, 700 and 1300. Data of the first ends at 612, so the sectors do not
        // overlap, and data bytes reach at most 47, so none can pass for the mark 0xFB.
        std::size_t mark = 100 + static_cast<std::size_t>(s) * 600;
        track[mark] = 0xFB;
        for (std::size_t i = 0; i < 512; ++i) {
            track[mark + 1 + i] = static_cast<std::uint8_t>(s * 16 + (i & 15));
        }
    }
    command(4, 1, 0xF8);
    // The command takes a full buffer of WD1770_BUFFER_SIZE bytes before the data request drops.
    for (std::uint8_t b : track) {
        store(WD1770_DATA, b);
    }
    EXPECT_FALSE(read(WD1770_STATUS) & WD1770_ST_DRQ);
    for (unsigned s = 0; s < 3; ++s) {
        std::uint8_t b[256];
        ASSERT_EQ(0, diskimage_read_block(image, b, 5, 2 * s + 1));
        // Block 2 * s + 1 is the second half of sector s + 1, so its last byte is data byte 511:
        // 15, 31 and 47 for the three sectors.
        EXPECT_EQ(static_cast<std::uint8_t>(s * 16 + 15), b[255]) << "sector " << s + 1;
    }
    std::uint8_t b[256];
    ASSERT_EQ(0, diskimage_read_block(image, b, 5, 6));
    EXPECT_EQ(block_bytes(5, 6), std::vector<std::uint8_t>(b, b + 256)) << "sector 4 had no mark";
}

TEST_F(Wd1770, HeadStatusBusyTimeAndIndexPulse)
{
    // After a reset the head stands on track 20 while the track register reads 0; the track 0 bit
    // follows the head, not the register.
    EXPECT_EQ(20, wd1770_head_track(0));
    EXPECT_EQ(0, read(WD1770_TRACK));
    EXPECT_FALSE(read(WD1770_STATUS) & WD1770_ST_TRACK0);
    store(WD1770_STATUS, 0x08); // Restore, motor on
    std::uint8_t status = read(WD1770_STATUS);
    EXPECT_TRUE(status & WD1770_ST_BUSY);
    EXPECT_TRUE(status & WD1770_ST_TRACK0);
    EXPECT_TRUE(status & WD1770_ST_MOTOR);
    // Busy time counts from the command on the drive's clock: still busy one cycle short of
    // WD1770_BUSY_CYCLES, done exactly at it.
    drive_clocks[0] += WD1770_BUSY_CYCLES - 1;
    EXPECT_TRUE(read(WD1770_STATUS) & WD1770_ST_BUSY);
    drive_clocks[0] += 1;
    status = read(WD1770_STATUS);
    EXPECT_FALSE(status & WD1770_ST_BUSY);
    EXPECT_TRUE(status & WD1770_ST_SPINUP);

    // Step out at track 0 and step in at 79 stay; Seek takes the data register.
    store(WD1770_STATUS, 0x78);
    EXPECT_EQ(0, wd1770_head_track(0));
    store(WD1770_DATA, 79);
    store(WD1770_STATUS, 0x18);
    EXPECT_EQ(79, read(WD1770_TRACK));
    store(WD1770_STATUS, 0x58);
    EXPECT_EQ(79, wd1770_head_track(0));
    // The drive record counts in half tracks starting at 2, so track 79 is 160.
    EXPECT_EQ(2 * 79 + 2, ctx->record.current_half_track);

    // The index bit shows once in eleven frames.
    int pulses = 0;
    for (int frame = 0; frame < 33; ++frame) {
        wd1770_index_tick(0);
        pulses += (read(WD1770_STATUS) & WD1770_ST_INDEX) ? 1 : 0;
    }
    EXPECT_EQ(3, pulses);
}

TEST_F(Wd1770, ReadAddressOffersSixBytesOnlyOnThe1581)
{
    store(WD1770_STATUS, 0xC8);
    std::vector<std::uint8_t> got = drain();
    ASSERT_EQ(6u, got.size());
    // The first byte is the head's track, 20, though the track register holds 0. The fourth is the
    // length code: 128 << 2 = 512 bytes.
    EXPECT_EQ(20, got[0]);
    EXPECT_EQ(2, got[3]);
    // Only the type changes; the memory tables stay as built for the 1581, so read() and store()
    // still reach the controller. The next SetUp() puts the type back.
    ctx->record.type = DRIVE_TYPE_1571;
    store(WD1770_STATUS, 0xC8);
    EXPECT_TRUE(read(WD1770_STATUS) & WD1770_ST_RNF);
    EXPECT_TRUE(drain().empty());
}

TEST_F(Wd1770, DiskChangeLineSettlesAfterTheAttach)
{
    // The call answers 1 while the disk is still settling or absent, and 0 once
    // WD1770_SETTLE_CYCLES have passed since the attach.
    EXPECT_EQ(1, wd1770_disk_settled(ctx));
    drive_clocks[0] += WD1770_SETTLE_CYCLES;
    EXPECT_EQ(0, wd1770_disk_settled(ctx));
    wd1770_set_image(0, nullptr, 0);
    EXPECT_EQ(1, wd1770_disk_settled(ctx));
}

} // namespace
