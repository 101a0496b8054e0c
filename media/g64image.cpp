// G64 images: whole tracks for the true drive, the whole image into a GCR track image, and single sectors.
#include "media/g64image.h"

#include "media/diskimage.h"
#include "media/gcr.h"
#include "core/lib.h"
#include "core/log.h"

#include <cstring>
#include <vector>

namespace ktr {

namespace {

// Reads and writes G64 images through two tables behind the header: the file offset of each
// track's record, and its speed. A record is a two-byte length, low byte first, followed by the
// GCR bytes. Sector calls work on a whole track, taken from the GCR track image when there is one
// and from the file otherwise. A sector write changes that track in memory and then stores all of
// it with g64image_write_track. The functions share one stream position, so an access either seeks
// first or continues right behind the one before it.
log_handle gcr_log = LOG_ERR;

// Length reported for a track that has no record; its bytes are all 0xff.
constexpr unsigned EMPTY_TRACK_SIZE = 6250;
constexpr long HEADER_SIZE = 12;

uint32_t get_u32_le(const uint8_t *p)
{
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    // Bytes AC 02 00 00 give 684.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool read_at(FILE *f, long offset, void *buf, size_t n)
{
    // A short read counts as failure. After success the stream stands right behind the bytes read,
    // which read_record uses to go on without a second seek.
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

bool write_at(FILE *f, long offset, const void *buf, size_t n)
{
    // The seek is also what C demands when an update stream changes from reading to writing.
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(buf, 1, n, f) == n;
}

// Offset and speed tables, 2 x tracks entries each; the speed table follows the offsets of the tracks counted.
bool read_tables(const disk_image_handle *image, std::vector<uint32_t> &offsets, std::vector<uint32_t> &speeds)
{
    FILE *f = image->media->stream;
    // Each track has two entries, and the code uses the first: track t is at index 2 * (t - 1).
    // With 42 tracks there are 84 entries of 4 bytes, so the offsets start at 12 and the speeds at
    // 12 + 336 = 348.
    unsigned entries = 2 * image->tracks;
    std::vector<uint8_t> raw(4 * entries);
    offsets.assign(entries, 0);
    speeds.assign(entries, 0);
    if (entries == 0) {
        return true;
    }
    if (!read_at(f, HEADER_SIZE, raw.data(), raw.size())) {
        return false;
    }
    for (unsigned i = 0; i < entries; i++) {
        offsets[i] = get_u32_le(&raw[4 * i]);
    }
    if (!read_at(f, HEADER_SIZE + 8L * image->tracks, raw.data(), raw.size())) {
        return false;
    }
    for (unsigned i = 0; i < entries; i++) {
        speeds[i] = get_u32_le(&raw[4 * i]);
    }
    return true;
}

// Reads a track record's length and data; false with the message logged on failure. *got is the number of
// bytes that reached data, also when the record is cut short.
bool read_record(FILE *f, uint32_t offset, uint8_t *data, unsigned *size, size_t *got)
{
    *got = 0;
    uint8_t len[2];
    if (!read_at(f, offset, len, 2)) {
        log_write_error(gcr_log, "Could not read GCR disk image.");
        return false;
    }
    unsigned length = len[0] | (len[1] << 8);
    // Checked before any data is read, because the callers' buffers hold GCR_MAX_TRACK_SIZE bytes.
    // A refused length leaves *size as it was and *got at 0.
    if (length < G64_MIN_TRACK_LENGTH || length > GCR_MAX_TRACK_SIZE) {
        log_write_error(gcr_log, "Track field length %i is not supported.", length);
        return false;
    }
    *size = length;
    *got = std::fread(data, 1, length, f);
    if (*got != length) {
        log_write_error(gcr_log, "Could not read GCR disk image.");
        return false;
    }
    return true;
}

bool has_stream(const disk_image_handle *image)
{
    return image->media != nullptr && image->media->stream != nullptr;
}

} // namespace

void g64image_init()
{
    gcr_log = log_new_handle("Filesystem Image GCR");
}

// buf needs room for GCR_MAX_TRACK_SIZE bytes whatever the track's length, as all of it is filled
// with 0xff first. A track without a record is a success with 6250 such bytes; -1 is for track 0,
// a missing stream or a failed read.
int g64image_read_track(disk_image_handle *image, unsigned track, uint8_t *buf, unsigned *size)
{
    if (!has_stream(image)) {
        log_write_error(gcr_log, "Attempt to read without disk image.");
        return -1;
    }
    if (track == 0) {
        log_write_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    std::memset(buf, 0xff, GCR_MAX_TRACK_SIZE);
    *size = EMPTY_TRACK_SIZE;
    if (track > image->tracks) {
        return 0;  // beyond the image's tables: a track without data
    }
    FILE *f = image->media->stream;
    uint8_t raw[4];
    // The same place as 12 + 8 * (track - 1): track 1 has its entry at 12, track 18 at 148.
    if (!read_at(f, 8L * track + 4, raw, 4)) {
        log_write_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    uint32_t offset = get_u32_le(raw);
    if (offset == 0) {
        return 0;
    }
    unsigned length = EMPTY_TRACK_SIZE;
    size_t got = 0;
    if (!read_record(f, offset, buf, &length, &got)) {
        return -1;
    }
    *size = length;
    return 0;
}

// Fills all G64_MAX_TRACKS tracks of the track image, also those beyond the image's own count. It
// stops at the first bad record or zone map, and the tracks after that one keep their earlier
// contents.
int g64image_read_image(disk_image_handle *image)
{
    gcr_track_image *gcr = image->gcr;
    if (!has_stream(image) || gcr == nullptr) {
        log_write_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> speeds;
    if (!read_tables(image, offsets, speeds)) {
        log_write_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    FILE *f = image->media->stream;
    for (unsigned t = 1; t <= G64_MAX_TRACKS; t++) {
        // Each byte of the track and its zone is written once: what the file does not give is SYNC in zone 0.
        uint8_t *data = gcr->data + (t - 1) * GCR_MAX_TRACK_SIZE;
        uint8_t *zones = gcr->speed_zone + (t - 1) * GCR_MAX_TRACK_SIZE;
        gcr->size[t - 1] = EMPTY_TRACK_SIZE;
        // The track count is tested first because the tables have no entries beyond it.
        if (t > image->tracks || offsets[2 * (t - 1)] == 0) {
            std::memset(data, 0xff, GCR_MAX_TRACK_SIZE);
            std::memset(zones, 0, GCR_MAX_TRACK_SIZE);
            continue;
        }
        unsigned length = EMPTY_TRACK_SIZE;
        size_t got = 0;
        const bool read = read_record(f, offsets[2 * (t - 1)], data, &length, &got);
        // Starts at got, not at length: a record cut short keeps the bytes that arrived, and a
        // refused one, with got 0, becomes 0xff throughout.
        std::memset(data + got, 0xff, GCR_MAX_TRACK_SIZE - got);
        if (!read) {
            std::memset(zones, 0, GCR_MAX_TRACK_SIZE);
            return -1;
        }
        gcr->size[t - 1] = length;
        uint32_t speed = speeds[2 * (t - 1)];
        // A value from 0 to 3 is the zone of the whole track; a larger one is the file offset of a
        // packed zone map.
        if (speed <= 3) {
            std::memset(zones, static_cast<int>(speed), GCR_MAX_TRACK_SIZE);
            continue;
        }
        // Two bits for each track byte, rounded up to whole bytes: a length of 7691 needs 1923
        // bytes, which unpack to 7692 zones.
        std::vector<uint8_t> packed((length + 3) / 4);
        if (!read_at(f, speed, packed.data(), packed.size())) {
            std::memset(zones, 0, GCR_MAX_TRACK_SIZE);
            log_write_error(gcr_log, "Could not read GCR disk image.");
            return -1;
        }
        for (size_t i = 0; i < packed.size(); i++) {
            for (unsigned k = 0; k < 4; k++) {
                // The highest bits belong to the first track byte: 0x1B unpacks to zones 0, 1, 2,
                // 3.
                zones[4 * i + k] = (packed[i] >> (6 - 2 * k)) & 3;
            }
        }
        std::memset(zones + 4 * packed.size(), 0, GCR_MAX_TRACK_SIZE - 4 * packed.size());
    }
    return 0;
}

// Prefers the track in memory, so the caller gets the data the drive works with rather than what
// the file holds.
int g64image_read_sector(disk_image_handle *image, uint8_t *buf, unsigned track, unsigned sector)
{
    if (track == 0 || track > image->tracks) {
        log_write_error(gcr_log, "Track %i out of bounds.  Cannot read GCR track.", track);
        return -1;
    }
    const uint8_t *data;
    unsigned size;
    // Declared outside the branch because data points into it until the sector has been fetched.
    std::vector<uint8_t> own;
    if (image->gcr != nullptr) {
        data = image->gcr->data + (track - 1) * GCR_MAX_TRACK_SIZE;
        size = image->gcr->size[track - 1];
    } else {
        own.resize(GCR_MAX_TRACK_SIZE);
        if (g64image_read_track(image, track, own.data(), &size) < 0) {
            log_write_error(gcr_log, "Cannot read track %i from GCR image.", track);
            return -1;
        }
        data = own.data();
    }
    if (gcr_fetch_sector(data, size, buf, track, sector) < 0) {
        log_write_error(gcr_log, "Cannot find track: %i sector: %i within GCR image.", track, sector);
        return -1;
    }
    return 0;
}

int g64image_write_sector(disk_image_handle *image, const uint8_t *buf, unsigned track, unsigned sector)
{
    if (track == 0 || track > image->tracks) {
        log_write_error(gcr_log, "Track %i out of bounds.  Cannot write GCR sector", track);
        return -1;
    }
    uint8_t *data;
    unsigned size;
    // Stays null when the track comes from the file; g64image_write_track then leaves the speed
    // table alone.
    const uint8_t *zones = nullptr;
    std::vector<uint8_t> own;
    if (image->gcr != nullptr) {
        // Stored into the drive's track image so that the true drive sees the change.
        data = image->gcr->data + (track - 1) * GCR_MAX_TRACK_SIZE;
        size = image->gcr->size[track - 1];
        // The start of the whole zone map, not of this track's part: g64image_write_track adds the
        // track's offset itself.
        zones = image->gcr->speed_zone;
    } else {
        own.resize(GCR_MAX_TRACK_SIZE);
        if (g64image_read_track(image, track, own.data(), &size) < 0) {
            log_write_error(gcr_log, "Cannot read track %i from GCR image.", track);
            return -1;
        }
        data = own.data();
    }
    if (gcr_store_sector(data, size, buf, track, sector) < 0) {
        log_write_error(gcr_log, "Could not find track %i sector %i in disk image", track, sector);
        return -1;
    }
    if (g64image_write_track(image, track, size, zones, data) < 0) {
        log_write_error(gcr_log, "Failed writing track %i to disk image.", track);
        return -1;
    }
    return 0;
}

// data must have room for GCR_MAX_TRACK_SIZE bytes, since everything behind size is overwritten
// with zeros. speed_zones is the map of all tracks, or null to keep the stored speed.
int g64image_write_track(disk_image_handle *image, unsigned track, unsigned size, const uint8_t *speed_zones,
                         uint8_t *data)
{
    if (!has_stream(image)) {
        log_write_error(gcr_log, "Attempt to write without disk image.");
        return -1;
    }
    if (image->read_only) {
        log_write_error(gcr_log, "Attempt to write to read-only disk image.");
        return -1;
    }
    if (track == 0 || track > image->tracks || size > GCR_MAX_TRACK_SIZE) {
        log_write_error(gcr_log, "Could not write GCR disk image.");
        return -1;
    }
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> speeds;
    // Read from the file on each call, so a track added by an earlier call is found at its new
    // offset.
    if (!read_tables(image, offsets, speeds)) {
        log_write_error(gcr_log, "Could not read GCR disk image header.");
        return -1;
    }
    FILE *f = image->media->stream;
    long offset = offsets[2 * (track - 1)];
    const bool new_track = offset == 0;
    // A track without a record gets one at the end of the file, and that position becomes its
    // offset.
    if (new_track && (std::fseek(f, 0, SEEK_END) != 0 || (offset = std::ftell(f)) < 0)) {
        log_write_error(gcr_log, "Could not extend GCR disk image.");
        return -1;
    }
    // Each record has the room the header's track field gives (7928 in the files made here, less in some
    // made elsewhere): the next track's record starts right after it.
    uint8_t field_raw[2];
    if (!read_at(f, 10, field_raw, 2)) {
        log_write_error(gcr_log, "Could not read GCR disk image header.");
        return -1;
    }
    const unsigned room = field_raw[0] | (field_raw[1] << 8);
    // The write below takes room bytes from data, so the field may not exceed the buffer, nor the
    // track the field.
    if (room > GCR_MAX_TRACK_SIZE || size > room) {
        log_write_error(gcr_log, "Track %u of %u bytes does not fit the image's track field of %u bytes.", track, size,
                        room);
        return -1;
    }
    uint8_t len[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    // Pads the record to its full room: a track of 7692 bytes in a field of 7928 is followed by
    // 236 zeros. The stored length stays 7692.
    std::memset(data + size, 0, GCR_MAX_TRACK_SIZE - size);
    if (!write_at(f, offset, len, 2) || std::fwrite(data, 1, room, f) != room) {
        log_write_error(gcr_log, "Could not write GCR disk image.");
        return -1;
    }
    if (new_track) {
        // The table points at a new track only once the track is in the file: a write cut short leaves an
        // image that still reads as before.
        uint8_t raw[4] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                          static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
        // The flush comes first so that a failure to store the buffered record shows before the
        // table entry changes.
        if (std::fflush(f) != 0 || !write_at(f, HEADER_SIZE + 8L * (track - 1), raw, 4)) {
            log_write_error(gcr_log, "Could not write GCR disk image.");
            return -1;
        }
    }
    if (speed_zones == nullptr) {
        std::fflush(f);
        return 0;
    }
    const uint8_t *map = speed_zones + (track - 1) * GCR_MAX_TRACK_SIZE;
    unsigned same = 0;
    // Counts how far the zone of the first byte reaches. A change behind size doesn't matter, but
    // one at byte 5000 of a 7692-byte track means mixed zones, and those are refused.
    while (same < GCR_MAX_TRACK_SIZE && map[same] == map[0]) {
        same++;
    }
    if (same < size) {
        log_write_error(gcr_log, "Saving different speed zones is not supported yet.");
        return -1;
    }
    // The present entry points at a packed zone map, which is not replaced by a single zone.
    if (speeds[2 * (track - 1)] > 3) {
        log_write_error(gcr_log, "Adding new speed zones is not supported yet.");
        return -1;
    }
    uint8_t raw[4] = {map[0], 0, 0, 0};
    // The speed table lies behind the offsets: with 42 tracks, the entry of track 18 is at 12 +
    // 336 + 136 = 484.
    if (!write_at(f, HEADER_SIZE + 8L * image->tracks + 8L * (track - 1), raw, 4) || std::fflush(f) != 0) {
        log_write_error(gcr_log, "Could not write GCR disk image.");
        return -1;
    }
    return 0;
}

} // namespace ktr
