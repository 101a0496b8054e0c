// Tests of the disk image layer: geometry, probe, block access, error bytes, creation and G64 images.
#include "media/diskimage.h"
#include "media/g64image.h"
#include "media/gcr.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace ktr {
namespace {

// Builds image files byte by byte in a temporary folder, opens them through one shared handle and
// compares what the image layer returns with positions worked out by hand. Block images are filled
// by numbered_blocks, so the first two bytes of a block tell which one was really read; G64 files
// come from diskimage_create or small_g64. The fixture's open closes the previous image first, so
// a test can go through many files in a row. Tests that check the file on disk close the image
// before reading it back. A track image passed to open belongs to the test and must outlive the
// handle's use of it.
class DiskImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { diskimage_module_init(); }

    void TearDown() override { close(); }

    std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::string path = dir.file(name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Opens a file image on the fixture's handle; the open's result.
    int open(const std::string &path, int read_only = 0, gcr_track_image *gcr = nullptr)
    {
        close();
        // A fresh handle keeps type, track count and read-only flag of the previous file from
        // leaking into this one.
        image = disk_image_handle{};
        image.device = DISK_IMAGE_DEVICE_FILE;
        image.read_only = read_only;
        image.gcr = gcr;
        diskimage_media_create(&image);
        // The path is often a temporary of the caller, while the handle needs the name for as long
        // as it lives, so it gets a heap copy.
        diskimage_set_name(&image, strdup(path.c_str()));
        // Set before the result is known: after a failed open there is still media to destroy.
        opened = true;
        return diskimage_open(&image);
    }

    void close()
    {
        if (opened) {
            // A failed open leaves no stream, and then the close is skipped and just the media is
            // destroyed.
            if (diskimage_file_stream(&image) != nullptr) {
                diskimage_close(&image);
            }
            diskimage_media_destroy(&image);
            opened = false;
        }
    }

    test::TempDir dir;
    disk_image_handle image{};
    bool opened = false;
};

// A D64-sized file whose every block starts with its own index.
std::vector<uint8_t> numbered_blocks(unsigned blocks, unsigned error_bytes = 0)
{
    std::vector<uint8_t> b(256 * blocks + error_bytes, 0);
    for (unsigned i = 0; i < blocks; i++) {
        // The index is stored low byte first: block 357 is 0x0165 and starts with 0x65, 0x01.
        b[256 * i] = static_cast<uint8_t>(i);
        b[256 * i + 1] = static_cast<uint8_t>(i >> 8);
    }
    return b;
}

TEST_F(DiskImage, SectorsPerTrackAndZones)
{
    struct row {
        unsigned type, track, sectors;
    };
    // The rows sit on both sides of the zone borders, for example 21 sectors on track 17 and 19 on
    // track 18. A result of 0 means no such track or an unknown type. Track 53 of a 1571 is track
    // 18 of the second side, since 53 - 35 = 18.
    const row rows[] = {{1541, 1, 21},  {1541, 17, 21}, {1541, 18, 19}, {1541, 24, 19}, {1541, 25, 18},
                        {1541, 31, 17}, {1541, 42, 17}, {1541, 43, 0},  {1541, 0, 0},   {2040, 18, 20},
                        {2040, 36, 0},  {1571, 53, 19}, {1571, 71, 0},  {8050, 39, 29}, {8050, 40, 27},
                        {8050, 54, 25}, {8050, 77, 23}, {8250, 78, 0},  {5, 1, 0},      {0, 35, 17}};
    for (const row &r : rows) {
        EXPECT_EQ(r.sectors, diskimage_sectors_in_track(r.type, r.track)) << r.type << " " << r.track;
    }
    // The zone functions count tracks from 0, unlike the sector function: 17 means track 18, the
    // first with 19 sectors. For the 1571, 35 is the first track of the second side and starts
    // again at zone 3.
    EXPECT_EQ(3u, diskimage_zone_of_track_1541(0));
    EXPECT_EQ(2u, diskimage_zone_of_track_1541(17));
    EXPECT_EQ(1u, diskimage_zone_of_track_1541(24));
    EXPECT_EQ(0u, diskimage_zone_of_track_1541(30));
    EXPECT_EQ(3u, diskimage_zone_of_track_1571(35));
    EXPECT_EQ(0u, diskimage_zone_of_track_1571(69));
}

TEST_F(DiskImage, BlockOffsets)
{
    struct row {
        unsigned type, tracks, track, sector;
        int index;
    };
    // The offset is the number of blocks before the wanted one: 17 tracks of 21 sectors put 18/0
    // at 357. Track 36 of a 35-track 1541 image still gets 683, the place right after the last
    // block, so the reads and writes must check the image's end themselves. Type 100 does look at
    // the track count: 36/0 gives -1 with 35 tracks and 683 with 42.
    const row rows[] = {
        {1541, 35, 18, 0, 357}, {1541, 35, 35, 16, 682}, {1541, 35, 36, 0, 683}, {1541, 35, 18, 19, -1},
        {1541, 35, 0, 0, -1},   {1541, 35, 43, 0, -1},   {2040, 35, 18, 19, 376}, {1571, 70, 36, 0, 683},
        {1571, 70, 53, 0, 1040}, {1581, 80, 40, 39, 1599}, {1581, 80, 1, 40, -1}, {8250, 154, 78, 0, 2083},
        {8050, 77, 77, 22, 2082}, {8050, 77, 78, 0, -1},   {100, 35, 36, 0, -1},    {100, 42, 36, 0, 683},
    };
    for (const row &r : rows) {
        disk_image_handle h{};
        h.type = r.type;
        h.tracks = r.tracks;
        EXPECT_EQ(r.index, diskimage_block_offset(&h, r.track, r.sector)) << r.type << " " << r.track << "/" << r.sector;
    }
}

TEST_F(DiskImage, ProbeRecognisesTypesBySize)
{
    struct row {
        size_t size;
        unsigned type, tracks;
        bool known;
    };
    // Sizes are blocks times 256, or times 257 with one error byte per block: 683 blocks make
    // 174848 or 175531. The 40-track form has 768 blocks. One byte too many is refused, and so is
    // a 1581 image with error bytes.
    const row rows[] = {
        {174848, 1541, 35, true}, {175531, 1541, 35, true}, {196608, 1541, 40, true}, {197376, 1541, 40, true},
        {176640, 2040, 35, true}, {349696, 1571, 70, true}, {351062, 1571, 70, true}, {819200, 1581, 80, true},
        {533248, 8050, 77, true}, {1066496, 8250, 154, true}, {174849, 0, 0, false}, {819200 + 3200, 0, 0, false},
    };
    for (const row &r : rows) {
        // The content is all zeros, so the size is all that the probe has to go on.
        std::string path = write_file("probe.img", std::vector<uint8_t>(r.size, 0));
        int result = open(path);
        if (r.known) {
            ASSERT_EQ(0, result) << r.size;
            EXPECT_EQ(r.type, image.type) << r.size;
            EXPECT_EQ(r.tracks, image.tracks) << r.size;
        } else {
            EXPECT_EQ(-1, result) << r.size;
            EXPECT_EQ(nullptr, diskimage_file_stream(&image));
        }
    }
}

TEST_F(DiskImage, ReadsBlocksAtTheirPositions)
{
    ASSERT_EQ(0, open(write_file("a.d64", numbered_blocks(683))));
    uint8_t buf[256];
    ASSERT_EQ(0, diskimage_read_block(&image, buf, 18, 0));
    EXPECT_EQ(357, buf[0] | buf[1] << 8);
    ASSERT_EQ(0, diskimage_read_block(&image, buf, 35, 16));
    EXPECT_EQ(682, buf[0] | buf[1] << 8);
    // Two different failures: a track past the end of this image gives -1, while a sector that the
    // track does not have gives the DOS code 66.
    EXPECT_EQ(-1, diskimage_read_block(&image, buf, 36, 0));
    EXPECT_EQ(66, diskimage_read_block(&image, buf, 18, 19));

    // KTR: the blocks follow a 64-byte header.
    std::vector<uint8_t> ktr(64, 0);
    const uint8_t sig[] = {'C', 21, 'A', 'd', 1, 2, 1, 35, 1};
    std::memcpy(ktr.data(), sig, sizeof sig);
    auto blocks = numbered_blocks(683);
    ktr.insert(ktr.end(), blocks.begin(), blocks.end());
    ASSERT_EQ(0, open(write_file("a.ktr", ktr)));
    EXPECT_EQ(0u, image.type);
    EXPECT_EQ(35u, image.tracks);
    // Track 1 sector 1 is block 1, found at 64 + 256 = 320. Without the header offset the first
    // byte would not be 1.
    ASSERT_EQ(0, diskimage_read_block(&image, buf, 1, 1));
    EXPECT_EQ(1, buf[0]);

    // Byte 7 holds the track count. 43 is one more than the 42 tracks that the 1541 layout has
    // sectors for.
    ktr[7] = 43;
    EXPECT_EQ(-1, open(write_file("b.ktr", ktr)));
}

TEST_F(DiskImage, ErrorBytesGiveDosCodesWithTheData)
{
    auto file = numbered_blocks(683, 683);
    // The error bytes follow the last block, one per block in block order, so number 357 belongs
    // to 18/0. The value 5 becomes DOS code 23.
    file[683 * 256 + 357] = 5;
    file[683 * 256 + 0] = 1;  // 1 means no error
    ASSERT_EQ(0, open(write_file("err.d64", file)));
    uint8_t buf[256];
    EXPECT_EQ(23, diskimage_read_block(&image, buf, 18, 0));
    // A nonzero code does not mean an empty buffer: the block's data is delivered along with the
    // error.
    EXPECT_EQ(357, buf[0] | buf[1] << 8);
    EXPECT_EQ(0, diskimage_read_block(&image, buf, 1, 0));

    // The codes do not follow from the byte by a formula, as 15 gives 74 and 16 gives 24. Values
    // without a code, such as 6 and 255, count as no error.
    const std::pair<int, int> codes[] = {{2, 20}, {3, 21}, {4, 22}, {5, 23}, {7, 25}, {8, 26}, {9, 27},
                                         {10, 28}, {11, 29}, {15, 74}, {16, 24}, {1, 0}, {6, 0}, {255, 0}};
    for (auto [byte, code] : codes) {
        EXPECT_EQ(code, diskimage_error_byte_to_code(static_cast<uint8_t>(byte))) << byte;
    }
}

TEST_F(DiskImage, WritesStayInsideTheImage)
{
    // A 35-track D64 with error bytes: writes beyond track 35 neither grow the file nor hit the error bytes.
    auto file = numbered_blocks(683, 683);
    std::memset(file.data() + 683 * 256, 9, 683);
    std::string path = write_file("grow.d64", file);
    ASSERT_EQ(0, open(path));
    uint8_t buf[256];
    std::memset(buf, 0xee, sizeof buf);
    // 36/0 would be block 683, and byte 683 * 256 is exactly where the error bytes begin. A write
    // let through here would overwrite 256 of them.
    EXPECT_EQ(-1, diskimage_write_block(&image, buf, 36, 0));
    EXPECT_EQ(-1, diskimage_write_block(&image, buf, 40, 16));
    EXPECT_EQ(-1, diskimage_write_block(&image, buf, 18, 19));
    // The last block of the image, index 682, is still inside and must be accepted.
    EXPECT_EQ(0, diskimage_write_block(&image, buf, 35, 16));
    close();
    auto after = test::read_file_bytes(path);
    ASSERT_EQ(file.size(), after.size());
    EXPECT_TRUE(std::equal(after.begin() + 683 * 256, after.end(), file.begin() + 683 * 256));
    EXPECT_EQ(0xee, after[682 * 256]);
}

TEST_F(DiskImage, ReadOnlyImagesRefuseWrites)
{
    std::string path = write_file("ro.d64", numbered_blocks(683));
    ASSERT_EQ(0, open(path, 1));
    uint8_t buf[256] = {};
    EXPECT_EQ(-1, diskimage_write_block(&image, buf, 1, 0));
    close();
    EXPECT_EQ(1, test::read_file_bytes(path)[256]);

    // A file the process cannot write is opened for reading and marked read-only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // Root may write in spite of the mode bits, and then the fall back to reading cannot be
    // brought about.
    if (access(path.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "the process may write read-only files (running as root)";
    }
    ASSERT_EQ(0, open(path, 0));
    // The caller asked for writing, so it was the open that set the flag.
    EXPECT_EQ(1, image.read_only);
    EXPECT_EQ(-1, diskimage_write_block(&image, buf, 1, 0));
}

TEST_F(DiskImage, UnknownDeviceFailsEveryOperation)
{
    disk_image_handle h{};
    h.device = 2;
    uint8_t buf[256];
    EXPECT_EQ(-1, diskimage_open(&h));
    EXPECT_EQ(-1, diskimage_close(&h));
    EXPECT_EQ(-1, diskimage_read_block(&h, buf, 1, 0));
    EXPECT_EQ(-1, diskimage_write_block(&h, buf, 1, 0));
    EXPECT_EQ(nullptr, diskimage_name(&h));
    // Closing a null handle counts as success, unlike closing a handle with an unknown device.
    EXPECT_EQ(0, diskimage_close(nullptr));

    // Without a stream: 74 for reads, -1 for writes.
    disk_image_handle closed{};
    // A known device that was set up but not opened has no stream. A read then reports DOS code
    // 74, drive not ready.
    diskimage_media_create(&closed);
    EXPECT_EQ(74, diskimage_read_block(&closed, buf, 1, 0));
    EXPECT_EQ(-1, diskimage_write_block(&closed, buf, 1, 0));
    diskimage_media_destroy(&closed);
}

TEST_F(DiskImage, CreatesBlankImagesOfEveryType)
{
    struct row {
        unsigned type;
        uintmax_t size;
        unsigned tracks;
    };
    // Type 0 is a 1541 layout behind a 64-byte header. Type 100 is a G64: 12 header bytes, 84 * 8
    // bytes of tables and 42 records of 2 + 7928 bytes make 333744.
    const row rows[] = {{1541, 174848, 35}, {1571, 349696, 70}, {1581, 819200, 80}, {2040, 176640, 35},
                        {8050, 533248, 77}, {8250, 1066496, 154}, {0, 174848 + 64, 35}, {100, 333744, 42}};
    for (const row &r : rows) {
        std::string path = dir.file("new" + std::to_string(r.type));
        ASSERT_EQ(0, diskimage_create(path.c_str(), r.type)) << r.type;
        EXPECT_EQ(r.size, std::filesystem::file_size(path)) << r.type;
        // The open is not told the type, so the new file must be recognised from its own size or
        // header.
        ASSERT_EQ(0, open(path)) << r.type;
        EXPECT_EQ(r.type, image.type);
        EXPECT_EQ(r.tracks, image.tracks);
    }
    EXPECT_EQ(-1, diskimage_create(dir.file("bad").c_str(), 5));
    // An unknown type must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad")));

    auto g64 = test::read_file_bytes(dir.file("new100"));
    // After the signature come a zero byte and 0x54, which is 84 half tracks.
    EXPECT_EQ(0, std::memcmp(g64.data(), "GCR-1541\0\x54", 10));
    // The first track record starts at 12 + 84 * 8 = 684 with its length, low byte first: 0x1E0C
    // is 7692.
    EXPECT_EQ(0x0c, g64[684]);
    EXPECT_EQ(0x1e, g64[685]);
}

TEST_F(DiskImage, G64SectorsReadAndWriteThroughGcr)
{
    std::string path = dir.file("disk.g64");
    ASSERT_EQ(0, diskimage_create(path.c_str(), 100));
    ASSERT_EQ(0, open(path));
    uint8_t buf[256];
    for (unsigned t : {1u, 18u, 35u, 42u}) {
        for (unsigned s = 0; s < diskimage_sectors_in_track(1541, t); s++) {
            ASSERT_EQ(0, diskimage_read_block(&image, buf, t, s)) << t << "/" << s;
        }
    }
    EXPECT_EQ(-1, diskimage_read_block(&image, buf, 1, 25));
    EXPECT_EQ(-1, diskimage_read_block(&image, buf, 43, 0));

    uint8_t data[256];
    for (unsigned i = 0; i < 256; i++) {
        // Cut to a byte this pattern takes all 256 values once, starting 1, 4, 7, so a shifted or
        // mixed-up sector cannot match by chance.
        data[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    ASSERT_EQ(0, diskimage_write_block(&image, data, 18, 5));
    // The sector is read back through a fresh open, which proves that it reached the file.
    close();
    EXPECT_EQ(333744u, std::filesystem::file_size(path)) << "the record is rewritten in place";
    ASSERT_EQ(0, open(path));
    ASSERT_EQ(0, diskimage_read_block(&image, buf, 18, 5));
    EXPECT_EQ(0, std::memcmp(buf, data, 256));
    // The neighbour shares the rewritten track and must come through unchanged, still with the
    // zeros from creation.
    ASSERT_EQ(0, diskimage_read_block(&image, buf, 18, 6));
    EXPECT_EQ(0, buf[0]);

    // With a track image attached the sector is stored there too.
    close();
    gcr_track_image *gcr = gcr_track_image_new();
    ASSERT_EQ(0, open(path, 0, gcr));
    // The arrays count tracks from 0, so index 17 is track 18. Its speed zone is kept per byte of
    // the track.
    EXPECT_EQ(7142u, gcr->size[17]);
    EXPECT_EQ(2, gcr->speed_zone[17 * GCR_MAX_TRACK_SIZE + 100]);
    data[0] = 0x99;
    ASSERT_EQ(0, diskimage_write_block(&image, data, 18, 7));
    // Decoded straight from the track image in memory, which shows that the write updated it along
    // with the file.
    ASSERT_EQ(0, gcr_fetch_sector(gcr->data + 17 * GCR_MAX_TRACK_SIZE, gcr->size[17], buf, 18, 7));
    EXPECT_EQ(0x99, buf[0]);
    // The handle still points at the track image, so it is closed before the image is freed.
    close();
    gcr_track_image_free(gcr);
}

// A hand-made G64 of the given half tracks with one track record on track 1.
std::vector<uint8_t> small_g64(unsigned half_tracks, unsigned track1_length, uint32_t speed_entry)
{
    // Two tables with a four-byte entry per half track: first the record offsets, then the speeds.
    unsigned tables = 8 * half_tracks;
    uint32_t rec = 12 + tables;
    // The record has its length field and 7928 bytes of room. The 2000 spare bytes behind it leave
    // space for a packed speed map.
    std::vector<uint8_t> f(rec + 2 + 7928 + 2000, 0);
    std::memcpy(f.data(), "GCR-1541", 8);
    f[9] = static_cast<uint8_t>(half_tracks);
    f[10] = 7928 & 0xff;
    f[11] = 7928 >> 8;
    auto put32 = [&](size_t at, uint32_t v) {
        for (unsigned i = 0; i < 4; i++) {
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put32(12, rec);
    // The first entry of the speed table, which belongs to track 1. With 84 half tracks it lies at
    // 12 + 8 * 42 = 348; half_tracks has to be even for this sum to hit the table.
    put32(12 + 8 * (half_tracks / 2), speed_entry);
    f[rec] = static_cast<uint8_t>(track1_length);
    f[rec + 1] = static_cast<uint8_t>(track1_length >> 8);
    std::memset(f.data() + rec + 2, 0x55, 7928);
    return f;
}

TEST_F(DiskImage, G64TrackRecordsAndSpeedZones)
{
    uint8_t track[GCR_MAX_TRACK_SIZE];
    unsigned size = 0;

    ASSERT_EQ(0, open(write_file("s.g64", small_g64(70, 6000, 2))));
    EXPECT_EQ(35u, image.tracks);
    ASSERT_EQ(0, g64image_read_track(&image, 1, track, &size));
    EXPECT_EQ(6000u, size);
    EXPECT_EQ(0x55, track[5999]);
    // Past the stored length the buffer is filled with 0xff, even though the record itself goes on
    // with 0x55.
    EXPECT_EQ(0xff, track[6000]);
    ASSERT_EQ(0, g64image_read_track(&image, 2, track, &size));
    // Track 2 has offset 0 and thus no record. It reads as a track of 6250 bytes instead of
    // failing.
    EXPECT_EQ(6250u, size);

    gcr_track_image *gcr = gcr_track_image_new();
    // The track image is attached after the open, so it has to be filled by an explicit call.
    image.gcr = gcr;
    ASSERT_EQ(0, g64image_read_image(&image));
    EXPECT_EQ(6000u, gcr->size[0]);
    EXPECT_EQ(2, gcr->speed_zone[7927]);
    // Index 40 is track 41, past the 35 tracks of this file. It is still filled with 0xff, so no
    // old data stays in the track image.
    EXPECT_EQ(6250u, gcr->size[40]);
    EXPECT_EQ(0xff, gcr->data[40 * GCR_MAX_TRACK_SIZE]);

    // A speed entry above 3 is the offset of a packed map, two bits per byte, top bits first.
    auto packed = small_g64(84, 6000, 0);
    // The map starts inside the spare zeros at the end. Its 1600 bytes hold 6400 zones, enough for
    // a track of 6000 bytes.
    uint32_t map_at = static_cast<uint32_t>(packed.size() - 1600);
    for (unsigned i = 0; i < 4; i++) {
        packed[12 + 8 * 42 + i] = static_cast<uint8_t>(map_at >> (8 * i));
    }
    // 0xe4 is 11 10 01 00 in bits, so the first four track bytes get the zones 3, 2, 1 and 0.
    packed[map_at] = 0xe4;
    ASSERT_EQ(0, open(write_file("p.g64", packed), 0, gcr));
    EXPECT_EQ(42u, image.tracks);
    EXPECT_EQ(3, gcr->speed_zone[0]);
    EXPECT_EQ(2, gcr->speed_zone[1]);
    EXPECT_EQ(1, gcr->speed_zone[2]);
    EXPECT_EQ(0, gcr->speed_zone[3]);

    // Track lengths below 5000 are refused when the track is read; a record longer than the header's track
    // field (which would run into the next record) refuses the file.
    ASSERT_EQ(0, open(write_file("bad.g64", small_g64(84, 4999, 0))));
    EXPECT_EQ(-1, g64image_read_track(&image, 1, track, &size));
    image.gcr = gcr;
    EXPECT_EQ(-1, g64image_read_image(&image));
    EXPECT_EQ(-1, open(write_file("long.g64", small_g64(84, 7929, 0))));

    auto wrong = small_g64(84, 6000, 0);
    wrong[9] = 0x45;
    EXPECT_EQ(-1, open(write_file("w.g64", wrong)));
    // The opens after bad.g64 used handles without a track image, so nothing refers to this one
    // when TearDown closes.
    gcr_track_image_free(gcr);
}

// Other tools give each track record less room than 7928 bytes: any track field from 5000 to 7928 that holds
// every track of the file is taken, and a track written back stays within its record.
TEST_F(DiskImage, G64TrackFieldsOtherThan7928)
{
    struct field_case {
        unsigned field;
        unsigned track1;
        bool taken;
    };
    // The pairs test both limits: the field itself must lie between 5000 and 7928, and track 1 may
    // fill it exactly but not pass it, so 7692 is taken and 7693 refused.
    for (const field_case &c : {field_case{7692, 7000, true}, field_case{7692, 7692, true},
                                field_case{7692, 7693, false}, field_case{5000, 5000, true},
                                field_case{4999, 4999, false}, field_case{7929, 6000, false}}) {
        SCOPED_TRACE(std::to_string(c.field) + "/" + std::to_string(c.track1));
        std::vector<uint8_t> f = small_g64(84, c.track1, 2);
        f[10] = static_cast<uint8_t>(c.field);
        f[11] = static_cast<uint8_t>(c.field >> 8);
        // A second record right after the first one's room, as such a tool lays them out.
        const uint32_t rec = 12 + 8 * 84;
        const uint32_t second = rec + 2 + (c.field < 7928 ? c.field : 7928);
        for (unsigned i = 0; i < 4; i++) {
            // Entries are per half track, so track 2 is the third one, 8 bytes into the table.
            f[12 + 8 + i] = static_cast<uint8_t>(second >> (8 * i));
        }
        // The second track has to respect the field as well: with a field of 5000 it is cut from
        // 6000 to 5000.
        const unsigned second_length = std::min(6000u, c.field);
        f.resize(std::max<std::size_t>(f.size(), second + 2 + second_length));
        f[second] = static_cast<uint8_t>(second_length);
        f[second + 1] = static_cast<uint8_t>(second_length >> 8);
        // A write of track 1 that ran past its room, or padded it to 7928 bytes, would damage
        // these first bytes.
        std::memset(f.data() + second + 2, 0xAA, 100);
        const std::string path = write_file("field.g64", f);
        if (!c.taken) {
            EXPECT_EQ(-1, open(path));
            continue;
        }
        ASSERT_EQ(0, open(path));
        uint8_t track[GCR_MAX_TRACK_SIZE];
        unsigned size = 0;
        ASSERT_EQ(0, g64image_read_track(&image, 1, track, &size));
        EXPECT_EQ(c.track1, size);
        // Written back, track 1 leaves track 2's record as it was; a track larger than the field is refused.
        std::memset(track, 0x77, sizeof track);
        // A single zone for all bytes, since a track with mixed zones is refused on writing.
        std::vector<uint8_t> zones(GCR_NUM_TRACKS * GCR_MAX_TRACK_SIZE, 2);
        ASSERT_EQ(0, g64image_write_track(&image, 1, c.track1, zones.data(), track));
        EXPECT_EQ(-1, g64image_write_track(&image, 1, c.field + 1, zones.data(), track));
        ASSERT_EQ(0, g64image_read_track(&image, 2, track, &size));
        EXPECT_EQ(second_length, size);
        EXPECT_EQ(0xAA, track[0]);
        EXPECT_EQ(0xAA, track[99]);
        close();
        EXPECT_EQ(f.size(), std::filesystem::file_size(path));
    }
}

TEST_F(DiskImage, G64TrackWritesKeepOneZonePerTrack)
{
    std::string path = dir.file("z.g64");
    ASSERT_EQ(0, diskimage_create(path.c_str(), 100));
    gcr_track_image *gcr = gcr_track_image_new();
    ASSERT_EQ(0, open(path, 0, gcr));
    uint8_t *t1 = gcr->data;
    uint8_t *zones = gcr->speed_zone;
    std::memset(zones, 1, GCR_MAX_TRACK_SIZE);
    ASSERT_EQ(0, g64image_write_track(&image, 1, gcr->size[0], gcr->speed_zone, t1));
    // One byte with another zone is enough to refuse the track.
    zones[100] = 2;
    EXPECT_EQ(-1, g64image_write_track(&image, 1, gcr->size[0], gcr->speed_zone, t1));
    close();
    auto f = test::read_file_bytes(path);
    // The low byte of track 1's speed entry at 348 still holds the 1 from the first write, so the
    // refused write did not change it.
    EXPECT_EQ(1, f[12 + 8 * 42]) << "the zone of track 1 was stored";
    gcr_track_image_free(gcr);
}

} // namespace
} // namespace ktr
