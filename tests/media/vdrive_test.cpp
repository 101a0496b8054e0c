// Tests of the virtual drive core: unit set-up, attach per image type, internal drives, blank formatted images,
// the snapshot markers of the units.
#include "tests/media/vdrive_fixture.h"

#include "core/snapshot.h"
#include "media/attach.h"
#include "media/serial.h"
#include "media/vdrive_dir.h"
#include "media/vdrive_snapshot.h"

#include <cstring>
#include <filesystem>

namespace ktr {
namespace {

using test::VDriveDisk;

TEST(VDrive, SetUpUnitAnnouncesItself)
{
    test::init_media_modules();
    // The record is built by hand because the fixture would attach an image, and this test needs a
    // unit without one.
    virtual_drive *vd = vdrive_record_new();
    vdrive_setup_unit(vd, 8);
    EXPECT_EQ(VDRIVE_MODE_COMMAND, vd->channels[15].mode);
    for (unsigned i = 0; i < 15; i++) {
        EXPECT_EQ(VDRIVE_MODE_FREE, vd->channels[i].mode);
    }
    std::string s;
    // The last byte, the carriage return, arrives together with 0x40, so each byte is stored
    // before the status is tested. The loop has no other way out.
    for (;;) {
        uint8_t b;
        int r = vdrive_channel_read(vd, &b, 15);
        s.push_back(static_cast<char>(b));
        if (r == 0x40) {
            break;
        }
    }
    EXPECT_EQ("73,VIRTUAL DRIVE EMULATION V2.2,00,00\r", s);

    // Without an image only the command channel and direct buffers open.
    EXPECT_EQ(2, vdrive_channel_open(vd, reinterpret_cast<const uint8_t *>("FILE"), 4, 2, nullptr));
    EXPECT_EQ(0, vdrive_channel_open(vd, reinterpret_cast<const uint8_t *>("#"), 1, 3, nullptr));
    // A null name of length 0 gives 0x80, which callers can tell from the 2 of a file that could
    // not be opened.
    EXPECT_EQ(0x80, vdrive_channel_open(vd, nullptr, 0, 2, nullptr));
    // The unit is released while its record still exists; the fixture's detach keeps the same
    // order.
    vdrive_release_unit(vd);
    vdrive_record_free(vd);
}

TEST(VDrive, LayoutFollowsTheImageType)
{
    struct row {
        unsigned type;
        int format, tracks, bam_track, dir_track, dir_sector, name_offset, id_offset;
    };
    // The KTR and G64 rows equal the D64 row because all three are served as a 1541. The 70 and
    // 154 tracks of the D71 and D82 are two sides of 35 and 77 numbered in one run, with the
    // directory still on the first side.
    const row rows[] = {
        {DISK_IMAGE_TYPE_D64, VDRIVE_FORMAT_1541, 35, 18, 18, 1, 144, 162},
        {DISK_IMAGE_TYPE_KTR, VDRIVE_FORMAT_1541, 35, 18, 18, 1, 144, 162},
        {DISK_IMAGE_TYPE_G64, VDRIVE_FORMAT_1541, 35, 18, 18, 1, 144, 162},
        {DISK_IMAGE_TYPE_D71, VDRIVE_FORMAT_1571, 70, 18, 18, 1, 144, 162},
        {DISK_IMAGE_TYPE_D81, VDRIVE_FORMAT_1581, 80, 40, 40, 3, 4, 22},
        {DISK_IMAGE_TYPE_D80, VDRIVE_FORMAT_8050, 77, 39, 39, 1, 6, 24},
        {DISK_IMAGE_TYPE_D82, VDRIVE_FORMAT_8250, 154, 39, 39, 1, 6, 24},
        {DISK_IMAGE_TYPE_D67, VDRIVE_FORMAT_2040, 35, 18, 18, 1, 144, 162},
    };
    for (const row &r : rows) {
        VDriveDisk d(r.type);
        EXPECT_EQ(r.format, d.vd->format) << r.type;
        EXPECT_EQ(r.tracks, d.vd->tracks) << r.type;  // a G64 of 42 tracks is served as 35
        EXPECT_EQ(r.bam_track, d.vd->bam_track) << r.type;
        EXPECT_EQ(r.dir_track, d.vd->dir_track) << r.type;
        EXPECT_EQ(r.dir_sector, d.vd->dir_sector) << r.type;
        EXPECT_EQ(r.name_offset, d.vd->name_offset) << r.type;
        EXPECT_EQ(r.id_offset, d.vd->id_offset) << r.type;
        // Every format keeps a file.
        auto data = test::program_bytes(700);
        // 700 bytes need three blocks (254 + 254 + 192), so each format must allocate and follow a
        // chain, not just fill a single sector.
        ASSERT_EQ(0, d.save("KEEP", data)) << r.type;
        EXPECT_EQ(data, d.load("KEEP")) << r.type;
    }
}

TEST(VDrive, BlankFormattedImagesReadBackWithTheirGeometry)
{
    test::init_media_modules();
    test::TempDir dir;
    struct row {
        unsigned type;
        int tracks;
        int free;
        const char *header_id;
    };
    // The free counts leave out the directory tracks: a D64 has 683 blocks, and without the 19 of
    // track 18 there are 664. The header ID is the XY from the format name, a space and the DOS
    // version of the format.
    const row rows[] = {{DISK_IMAGE_TYPE_D64, 35, 664, "XY 2A"},
                        {DISK_IMAGE_TYPE_D71, 70, 1328, "XY 2A"},
                        {DISK_IMAGE_TYPE_D81, 80, 3160, "XY 3D"},
                        {DISK_IMAGE_TYPE_G64, 35, 664, "XY 2A"}};
    for (const row &r : rows) {
        std::string path = dir.file("blank" + std::to_string(r.type));
        ASSERT_EQ(0, vdrive_create_formatted_image(path.c_str(), "BLANK,XY", r.type)) << r.type;
        // Opening the file again through an internal drive makes the checks read what was written
        // to disk, not state left over from creating it.
        virtual_drive *vd = vdrive_internal_open(path.c_str(), 0, 1);
        ASSERT_NE(nullptr, vd) << r.type;
        EXPECT_EQ(r.type, vd->image->type);
        EXPECT_EQ(r.tracks, vd->tracks);
        EXPECT_EQ(r.free, vdrive_bam_free_blocks(vd)) << r.type;
        std::vector<uint8_t> listing(VDRIVE_LISTING_SIZE);
        // An empty directory lists as two lines of 32 bytes, the header and the blocks-free line.
        ASSERT_EQ(64, vdrive_dir_listing(vd, nullptr, 0, 0, listing.data()));
        // The name is padded to 16 characters from offset 8; the closing quote and a space follow,
        // which puts the ID at 8 + 18 = 26.
        EXPECT_EQ(0, std::memcmp(listing.data() + 8, "BLANK           \" ", 18)) << r.type;
        EXPECT_EQ(0, std::memcmp(listing.data() + 26, r.header_id, 5)) << r.type;
        EXPECT_EQ(r.free, listing[34] | listing[35] << 8);
        EXPECT_EQ(0, vdrive_internal_close(vd));
    }
    // Failure shows as a null drive when opening and as -1 when creating.
    EXPECT_EQ(nullptr, vdrive_internal_open(dir.file("missing").c_str(), 0, 1));
    EXPECT_EQ(-1, vdrive_create_formatted_image(dir.file("bad").c_str(), nullptr, 5));
}

TEST(VDrive, SnapshotMarksUnitsWithImages)
{
    VDriveDisk d8(DISK_IMAGE_TYPE_D64, "A,B", 8);
    VDriveDisk d10(DISK_IMAGE_TYPE_D64, "A,B", 10);
    // The fixtures only make the two image files. They let go of them here so that the attach
    // module can open the same files, but stay in scope because their directories hold them.
    d8.detach();
    d10.detach();
    serial_reset_device_table();
    attach_module_init();
    ASSERT_EQ(0, attach_disk_image_now(8, d8.path().c_str()));
    ASSERT_EQ(0, attach_disk_image_now(10, d10.path().c_str()));

    test::TempDir dir;
    std::string path = dir.file("s.zsf");
    snapshot_file *s = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(nullptr, s);
    // Neither call names unit 10, yet its marker is expected below beside that of unit 8. Unit 11
    // has no image and must have none.
    EXPECT_EQ(0, vdrive_snapshot_write_images(s, 8));
    EXPECT_EQ(0, vdrive_snapshot_write_images(s, 12));
    // Unit 9 has no image, so this marker is written by hand as version 1.1, while the real ones
    // carry 1.0. Reading the images back must still return 0 with it in the file.
    snapshot_module *m = snapshot_begin_module(s, "VDRIVEIMAGE9", 1, 1);  // a newer minor version
    snapshot_end_module(m);
    snapshot_file_close(s);

    uint8_t major, minor;
    s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(nullptr, s);
    // The lookup overwrites major and minor, which held the version of the whole snapshot until
    // now, with those of the module.
    m = snapshot_find_module(s, "VDRIVEIMAGE8", &major, &minor);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1, major);
    EXPECT_EQ(0, minor);
    snapshot_end_module(m);
    m = snapshot_find_module(s, "VDRIVEIMAGE10", &major, &minor);
    ASSERT_NE(nullptr, m);
    snapshot_end_module(m);
    EXPECT_EQ(nullptr, snapshot_find_module(s, "VDRIVEIMAGE11", &major, &minor));
    EXPECT_EQ(0, vdrive_snapshot_read_images(s, 8));
    snapshot_file_close(s);

    // The unit records give the disk ID as well.
    uint8_t id[2];
    // The images were formatted as "A,B", so the ID starts with B. Unit 12 has no disk to ask and
    // gives -1.
    EXPECT_EQ(0, vdrive_get_disk_id(8, id));
    EXPECT_EQ('B', id[0]);
    EXPECT_EQ(-1, vdrive_get_disk_id(12, id));
    EXPECT_EQ(0, vdrive_reload_unit_bam(10));
    attach_detach_disk_image_now(-1);
    // The same call returned 0 just before; with the image gone the unit answers not ready.
    EXPECT_EQ(CBMDOS_IPE_NOT_READY, vdrive_reload_unit_bam(10));
    attach_module_shutdown();
    EXPECT_EQ(-1, vdrive_get_disk_id(8, id));
}

// Two units at work side by side: neither one's search result nor last read block is the other's.
TEST(VDrive, UnitsKeepTheirOwnSearchEntryAndLastReadBlock)
{
    VDriveDisk a(DISK_IMAGE_TYPE_D64, "ONE,11", 8);
    VDriveDisk b(DISK_IMAGE_TYPE_D64, "TWO,22", 9);
    ASSERT_EQ(0, a.save("ALPHA", std::vector<uint8_t>(300, 'A')));
    ASSERT_EQ(0, b.save("BETA", std::vector<uint8_t>(10, 'B')));

    vdrive_dir_start_search(a.vd, reinterpret_cast<const uint8_t *>("ALPHA"), 5, 0);
    const uint8_t *alpha = vdrive_dir_next_entry(a.vd);
    vdrive_dir_start_search(b.vd, reinterpret_cast<const uint8_t *>("BETA"), 4, 0);
    const uint8_t *beta = vdrive_dir_next_entry(b.vd);
    ASSERT_NE(nullptr, alpha);
    ASSERT_NE(nullptr, beta);
    // Both entries are compared only after both searches have run. If the units shared one result,
    // alpha would point at BETA by now.
    EXPECT_EQ(0, std::memcmp(alpha + SLOT_NAME_OFFSET, "ALPHA", 5));
    EXPECT_EQ(0, std::memcmp(beta + SLOT_NAME_OFFSET, "BETA", 4));

    EXPECT_EQ(std::vector<uint8_t>(300, 'A'), a.load("ALPHA"));
    EXPECT_EQ(std::vector<uint8_t>(10, 'B'), b.load("BETA"));
    const struct {
        VDriveDisk &disk;
        uint8_t fill;
    } units[] = {{a, 'A'}, {b, 'B'}};
    for (const auto &u : units) {
        int track = 0, sector = 0;
        const uint8_t *block = nullptr;
        // Disk a is asked after b has been read, so a shared block would show B for both. Bytes 0
        // and 1 are the link and data starts at 2, so byte 5 is file data even in the short last
        // blocks: 300 - 254 = 46 bytes for ALPHA and 10 for BETA.
        vdrive_last_read_block(u.disk.vd, &track, &sector, &block);
        EXPECT_NE(0, track) << u.fill;
        EXPECT_EQ(u.fill, block[5]) << "the unit's own last block";
    }
}

TEST(VDrive, DetachClosesChannels)
{
    VDriveDisk d;
    ASSERT_EQ(0, d.save("F", test::program_bytes(10)));
    ASSERT_EQ(0, d.open("F", 3));
    ASSERT_EQ(0, d.open("#", 4));
    // Detaches with a file and a direct buffer still open. This clears vd->image, so the fixture's
    // own detach skips this step later but still closes the file and frees the record.
    vdrive_detach_image(&d.image, 8, d.vd);
    EXPECT_EQ(nullptr, d.vd->image);
    EXPECT_EQ(VDRIVE_MODE_FREE, d.vd->channels[3].mode);
    EXPECT_EQ(VDRIVE_MODE_FREE, d.vd->channels[4].mode);
    // The command channel is the exception: it stays in command mode without an image, as after
    // set-up.
    EXPECT_EQ(VDRIVE_MODE_COMMAND, d.vd->channels[15].mode);
}

} // namespace
} // namespace ktr
