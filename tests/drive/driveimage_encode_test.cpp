// The GCR tracks a true drive gets when a disk image is mounted, compared byte for byte with a plain reference
// that writes the format out bit by bit: every sector with the error its image carries, the SYNC between and after
// the sectors, track sizes and speed zones of both sides, and G64 tracks with what the file does not give.
#include "drive/driveimage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "media/diskimage.h"
#include "media/gcr.h"
#include "tests/support/gcr_reference.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;
namespace fs = std::filesystem;

// ---- The reference ------------------------------------------------------------------------------------------

// The DOS error an image's error byte stands for (0: none the encoder shows).
int error_of(uint8_t error_byte)
{
    switch (error_byte) {
    case 2: return 20;
    case 3: return 21;
    case 4: return 22;
    case 5: return 23;
    case 9: return 27;
    case 11: return 29;
    case 15: return 74;
    default: return 0;
    }
}

// The sector as the mount lays it down: the data block built from the image's 256 bytes and its error.
std::vector<uint8_t> reference_sector(const uint8_t *data, unsigned track, unsigned sector, uint8_t id1, uint8_t id2,
                                      int error)
{
    uint8_t block[GCR_DATA_BLOCK_PLAIN] = {};
    block[0] = error == 22 ? 0xff : 0x07;
    std::memcpy(block + 1, data, 256);
    uint8_t sum = 0;
    for (unsigned i = 0; i < 256; i++) {
        sum ^= data[i];
    }
    block[257] = error == 23 ? static_cast<uint8_t>(~sum) : sum;
    return test::reference_sector(block, track, sector, id1, id2, error);
}

unsigned zone_of(unsigned track_on_side)
{
    return track_on_side <= 17 ? 3 : track_on_side <= 24 ? 2 : track_on_side <= 30 ? 1 : 0;
}

// ---- Images ------------------------------------------------------------------------------------------------

struct image_kind {
    const char *what;
    unsigned type;        // image_type_code
    unsigned tracks;      // tracks on the image (both sides for a D71)
    bool errors;          // error bytes after the blocks
    int drive_type;
    bool double_sided;    // the drive's layout
};

unsigned sectors_of(const image_kind &k, unsigned track)
{
    const unsigned t = k.type == DISK_IMAGE_TYPE_D71 && track > 35 ? track - 35 : track;
    if (k.type == DISK_IMAGE_TYPE_D67) {
        return t <= 17 ? 21 : t <= 24 ? 20 : t <= 30 ? 18 : 17;
    }
    return t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17;
}

struct disk_bytes {
    std::vector<uint8_t> blocks;  // 256 bytes each, tracks in order
    std::vector<uint8_t> errors;  // one per block, or empty
    std::vector<unsigned> first;  // first block of each track, index track
};

uint8_t noise_byte(unsigned block, unsigned i)
{
    uint32_t x = block * 2654435761u ^ (i * 40503u + 17u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    return static_cast<uint8_t>(x >> 24);
}

// Noise in every block, a BAM with ID "Q7", and error bytes that put every kind the encoder knows into each
// speed zone; one track has its "no SYNC" error.
disk_bytes make_disk(const image_kind &k, unsigned no_sync_track)
{
    disk_bytes d;
    d.first.assign(k.tracks + 2, 0);
    unsigned n = 0;
    for (unsigned t = 1; t <= k.tracks; t++) {
        d.first[t] = n;
        n += sectors_of(k, t);
    }
    d.first[k.tracks + 1] = n;
    d.blocks.resize(256u * n);
    for (unsigned b = 0; b < n; b++) {
        for (unsigned i = 0; i < 256; i++) {
            d.blocks[256u * b + i] = noise_byte(b, i);
        }
    }
    uint8_t *bam = d.blocks.data() + 256u * d.first[18];
    bam[162] = 'Q';
    bam[163] = '7';
    if (k.errors) {
        static const uint8_t kinds[] = {1, 2, 4, 5, 9, 11, 15, 0, 7, 8, 10, 16};
        d.errors.resize(n);
        for (unsigned b = 0; b < n; b++) {
            d.errors[b] = kinds[(b * 5 + b / 7) % std::size(kinds)];
        }
        d.errors[d.first[18]] = 0;
        if (no_sync_track != 0) {
            d.errors[d.first[no_sync_track] + 3] = 3;
        }
    }
    return d;
}

std::vector<uint8_t> reference_track(const image_kind &k, const disk_bytes &d, unsigned track, unsigned size)
{
    std::vector<uint8_t> out(GCR_MAX_TRACK_SIZE, 0xff);
    const unsigned n = sectors_of(k, track);
    for (unsigned s = 0; s < n; s++) {
        const unsigned b = d.first[track] + s;
        const int error = d.errors.empty() ? 0 : error_of(d.errors[b]);
        if (error == 74) {
            continue;  // unreadable: the sector's place stays SYNC
        }
        if (error == 21) {
            return std::vector<uint8_t>(GCR_MAX_TRACK_SIZE, 0x00);
        }
        const auto sector = reference_sector(d.blocks.data() + 256u * b, track, s, 'Q', '7', error);
        std::copy(sector.begin(), sector.end(), out.begin() + s * size / n);
    }
    return out;
}

class DriveImageEncode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_alloc_contexts();
        drivecpu_timing_init_all();
        for (drive_context *ctx : drive_contexts) {
            if (!ctx->record.gcr) {
                ctx->record.gcr = gcr_track_image_new();
            }
        }
    }
    void SetUp() override
    {
        rec = &drive_contexts[0]->record;
        saved_type = rec->type;
        // What was there before: a mount that leaves a byte unwritten shows it.
        std::memset(rec->gcr->data, 0x3c, sizeof rec->gcr->data);
        std::memset(rec->gcr->speed_zone, 2, sizeof rec->gcr->speed_zone);
    }
    void TearDown() override
    {
        release();
        rec->type = saved_type;
    }
    void release()
    {
        if (image) {
            driveimage_unmount(image, 8);
            diskimage_close(image);
            diskimage_media_destroy(image);
            diskimage_handle_free(image);
            image = nullptr;
        }
    }
    int mount(const fs::path &path, int drive_type)
    {
        rec->type = drive_type;
        image = diskimage_handle_new();
        image->read_only = 1;
        diskimage_media_create(image);
        diskimage_set_name(image, heap_copy_string(path.c_str()));
        if (diskimage_open(image) < 0) {
            return -2;
        }
        return driveimage_mount(image, 8);
    }
    static void write(const fs::path &path, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b = {})
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(a.size(), std::fwrite(a.data(), 1, a.size(), f));
        if (!b.empty()) {
            ASSERT_EQ(b.size(), std::fwrite(b.data(), 1, b.size(), f));
        }
        ASSERT_EQ(0, std::fclose(f));
    }
    const uint8_t *track_data(unsigned track) const { return rec->gcr->data + (track - 1) * GCR_MAX_TRACK_SIZE; }
    const uint8_t *track_zones(unsigned track) const
    {
        return rec->gcr->speed_zone + (track - 1) * GCR_MAX_TRACK_SIZE;
    }

    drive_record *rec = nullptr;
    int saved_type = 0;
    disk_image_handle *image = nullptr;
    ktr::test::TempDir dir;
};

TEST_F(DriveImageEncode, EveryTrackOfASectorImageMatchesTheReference)
{
    const image_kind kinds[] = {
        {"35-track D64 with error bytes", DISK_IMAGE_TYPE_D64, 35, true, DRIVE_TYPE_1541, false},
        {"40-track D64 with error bytes", DISK_IMAGE_TYPE_D64, 40, true, DRIVE_TYPE_1541, false},
        {"35-track D64 in a 1571", DISK_IMAGE_TYPE_D64, 35, false, DRIVE_TYPE_1571, true},
        {"D71 with error bytes in a 1571", DISK_IMAGE_TYPE_D71, 70, true, DRIVE_TYPE_1571, true},
        // 20 sectors on a 7142-byte track: each sector's start overlaps the tail of the one before.
        {"D67", DISK_IMAGE_TYPE_D67, 35, false, DRIVE_TYPE_1541, false},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        release();
        SetUp();
        const unsigned no_sync_track = k.errors ? 27 : 0;
        const disk_bytes d = make_disk(k, no_sync_track);
        const fs::path path = dir.path() / "disk.img";
        write(path, d.blocks, d.errors);
        ASSERT_EQ(0, mount(path, k.drive_type));
        ASSERT_EQ(k.type, image->type);
        drive_settle_speed_zones(rec);
        const unsigned layout_tracks = k.double_sided ? 70 : 42;
        for (unsigned t = 1; t <= layout_tracks; t++) {
            const unsigned zone = zone_of(k.double_sided && t > 35 ? t - 35 : t);
            ASSERT_EQ(gcr_zone_track_size[zone], rec->gcr->size[t - 1]) << "size of track " << t;
            for (unsigned i = 0; i < GCR_MAX_TRACK_SIZE; i++) {
                ASSERT_EQ(zone, track_zones(t)[i]) << "speed zone of track " << t << " byte " << i;
            }
        }
        for (unsigned t = 1; t <= GCR_NUM_TRACKS; t++) {
            const std::vector<uint8_t> got(track_data(t), track_data(t) + GCR_MAX_TRACK_SIZE);
            if (t > k.tracks) {
                ASSERT_EQ(std::vector<uint8_t>(GCR_MAX_TRACK_SIZE, 0x3c), got)
                    << "track " << t << " is not on the image and stays as it was";
                continue;
            }
            const auto expected = reference_track(k, d, t, rec->gcr->size[t - 1]);
            ASSERT_EQ(expected, got) << "track " << t;
        }
        if (no_sync_track != 0) {
            EXPECT_EQ(std::vector<uint8_t>(GCR_MAX_TRACK_SIZE, 0x00),
                      std::vector<uint8_t>(track_data(no_sync_track), track_data(no_sync_track) + GCR_MAX_TRACK_SIZE));
        }
    }
}

// ---- G64 ----------------------------------------------------------------------------------------------------

struct g64_track {
    unsigned track;
    unsigned length;   // 0: no record
    uint32_t speed;    // 0-3, or 4: a packed map of noise zones
};

struct g64_file {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> data;   // per track index, the record's bytes
    std::vector<std::vector<uint8_t>> zones;  // per track index, the zone of each byte the map gives
    std::vector<uint32_t> record_at;
};

// A G64 of 42 tracks built by hand from the file's layout.
g64_file make_g64(const std::vector<g64_track> &tracks)
{
    constexpr unsigned half_tracks = 84;
    g64_file g;
    g.data.resize(42);
    g.zones.resize(42);
    g.record_at.assign(42, 0);
    g.bytes.assign(12 + 8 * half_tracks, 0);
    std::memcpy(g.bytes.data(), "GCR-1541", 8);
    g.bytes[9] = half_tracks;
    g.bytes[10] = GCR_MAX_TRACK_SIZE & 0xff;
    g.bytes[11] = GCR_MAX_TRACK_SIZE >> 8;
    auto put32 = [&](size_t at, uint32_t v) {
        for (unsigned i = 0; i < 4; i++) {
            g.bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    for (const auto &t : tracks) {
        const unsigned index = t.track - 1;
        const auto at = static_cast<uint32_t>(g.bytes.size());
        g.record_at[index] = at;
        put32(12 + 8 * index, at);
        g.bytes.push_back(static_cast<uint8_t>(t.length));
        g.bytes.push_back(static_cast<uint8_t>(t.length >> 8));
        for (unsigned i = 0; i < GCR_MAX_TRACK_SIZE; i++) {
            const uint8_t b = noise_byte(t.track, i);
            g.bytes.push_back(b);
            if (i < t.length) {
                g.data[index].push_back(b);
            }
        }
        if (t.speed <= 3) {
            put32(12 + 4 * half_tracks + 8 * index, t.speed);
            g.zones[index].assign(GCR_MAX_TRACK_SIZE, static_cast<uint8_t>(t.speed));
            continue;
        }
        const auto map_at = static_cast<uint32_t>(g.bytes.size());
        put32(12 + 4 * half_tracks + 8 * index, map_at);
        for (unsigned i = 0; i < (t.length + 3) / 4; i++) {
            uint8_t packed = 0;
            for (unsigned k = 0; k < 4; k++) {
                const uint8_t zone = noise_byte(t.track + 100, 4 * i + k) & 3;
                packed = static_cast<uint8_t>(packed | zone << (6 - 2 * k));
                g.zones[index].push_back(zone);
            }
            g.bytes.push_back(packed);
        }
    }
    return g;
}

// The track as the drive should hold it: the record's bytes, then SYNC; no record is SYNC alone.
std::vector<uint8_t> expected_g64_data(const g64_file &g, unsigned index, size_t read = SIZE_MAX)
{
    std::vector<uint8_t> out(GCR_MAX_TRACK_SIZE, 0xff);
    const auto &data = g.data[index];
    std::copy(data.begin(), data.begin() + static_cast<long>(std::min(read, data.size())), out.begin());
    return out;
}

std::vector<uint8_t> expected_g64_zones(const g64_file &g, unsigned index)
{
    std::vector<uint8_t> out(GCR_MAX_TRACK_SIZE, 0);
    std::copy(g.zones[index].begin(), g.zones[index].end(), out.begin());
    return out;
}

const std::vector<g64_track> g64_tracks = {
    {1, 7692, 3}, {2, 7000, 4}, {5, 6250, 0}, {18, 7928, 2}, {31, 5000, 4}, {35, 6666, 1}, {42, 7001, 4},
};

TEST_F(DriveImageEncode, EveryTrackOfAG64IsTheFilesOwnWithSyncAfterIt)
{
    const g64_file g = make_g64(g64_tracks);
    const fs::path path = dir.path() / "disk.g64";
    write(path, g.bytes);
    ASSERT_EQ(0, mount(path, DRIVE_TYPE_1541));
    for (unsigned index = 0; index < 42; index++) {
        const bool recorded = g.record_at[index] != 0;
        EXPECT_EQ(recorded ? g.data[index].size() : 6250u, rec->gcr->size[index]) << "size of track " << index + 1;
        ASSERT_EQ(expected_g64_data(g, index),
                  std::vector<uint8_t>(track_data(index + 1), track_data(index + 1) + GCR_MAX_TRACK_SIZE))
            << "track " << index + 1;
        ASSERT_EQ(expected_g64_zones(g, index),
                  std::vector<uint8_t>(track_zones(index + 1), track_zones(index + 1) + GCR_MAX_TRACK_SIZE))
            << "zones of track " << index + 1;
    }
}

TEST_F(DriveImageEncode, AG64CutShortInATrackRecordKeepsWhatWasReadAndFailsTheMount)
{
    const g64_file g = make_g64(g64_tracks);
    // The last track with a record: the tracks before it are whole, so the image opens.
    const unsigned cut_index = 41;
    const size_t kept = 1234;
    const std::vector<uint8_t> cut(g.bytes.begin(), g.bytes.begin() + g.record_at[cut_index] + 2 + kept);
    const fs::path path = dir.path() / "cut.g64";
    write(path, cut);
    EXPECT_EQ(-1, mount(path, DRIVE_TYPE_1541));
    for (unsigned index = 0; index < cut_index; index++) {
        ASSERT_EQ(expected_g64_data(g, index),
                  std::vector<uint8_t>(track_data(index + 1), track_data(index + 1) + GCR_MAX_TRACK_SIZE))
            << "track " << index + 1 << ", read before the cut";
    }
    EXPECT_EQ(expected_g64_data(g, cut_index, kept),
              std::vector<uint8_t>(track_data(cut_index + 1), track_data(cut_index + 1) + GCR_MAX_TRACK_SIZE))
        << "the part of the track that was read, then SYNC";
    EXPECT_EQ(std::vector<uint8_t>(GCR_MAX_TRACK_SIZE, 0),
              std::vector<uint8_t>(track_zones(cut_index + 1), track_zones(cut_index + 1) + GCR_MAX_TRACK_SIZE));
    EXPECT_EQ(6250u, rec->gcr->size[cut_index]);
}

TEST_F(DriveImageEncode, ASectorImageAfterAG64HasTheStandardSpeedZonesWhenTheyAreRead)
{
    const g64_file g = make_g64(g64_tracks);
    const fs::path g64 = dir.path() / "first.g64";
    write(g64, g.bytes);
    ASSERT_EQ(0, mount(g64, DRIVE_TYPE_1541));
    ASSERT_EQ(expected_g64_zones(g, 1),
              std::vector<uint8_t>(track_zones(2), track_zones(2) + GCR_MAX_TRACK_SIZE));
    // The unmount leaves the G64's zones in place; the D64 mounted next must not keep them.
    release();
    const image_kind k{"D64", DISK_IMAGE_TYPE_D64, 35, false, DRIVE_TYPE_1541, false};
    const disk_bytes d = make_disk(k, 0);
    const fs::path d64 = dir.path() / "second.d64";
    write(d64, d.blocks);
    ASSERT_EQ(0, mount(d64, DRIVE_TYPE_1541));
    drive_settle_speed_zones(rec);
    for (unsigned t = 1; t <= 42; t++) {
        for (unsigned i = 0; i < GCR_MAX_TRACK_SIZE; i++) {
            ASSERT_EQ(zone_of(t), track_zones(t)[i]) << "speed zone of track " << t << " byte " << i;
        }
    }
}

} // namespace
