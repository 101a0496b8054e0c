// GCR codec of the Commodore 5.25-inch drives, sector layout on a GCR track, and the GCR image of a whole disk.
//
// One sector on a track (360 bytes):
//   5 x 0xFF SYNC | 10 header bytes (2 groups) | 9 x 0x55 gap | 5 x 0xFF SYNC | 325 data bytes (65 groups) | 6 x 0x55
// Header plain bytes: 0x08, checksum, sector, track, id2, id1, 0x0F, 0x0F.
// Data plain bytes:   0x07, 256 data bytes, XOR checksum, 0x00, 0x00.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

inline constexpr unsigned GCR_MAX_TRACK_SIZE = 7928;     // largest track the system handles
inline constexpr unsigned GCR_NUM_TRACKS = 70;           // both sides of a double-sided disk
inline constexpr unsigned GCR_SECTOR_SIZE = 360;         // one encoded sector with its gaps
inline constexpr unsigned GCR_DATA_BLOCK_PLAIN = 260;    // 0x07, 256 bytes, checksum, 0, 0
inline constexpr unsigned GCR_DATA_BLOCK_ENCODED = 325;  // 65 groups of 5 bytes

// Standard track sizes by speed zone (0 slowest, tracks 31 and up; 3 fastest, tracks 1-17).
inline constexpr unsigned gcr_zone_track_size[4] = {6250, 6666, 7142, 7692};

// The GCR bytes of a whole disk, one per drive. Track n lives at index n - 1.
struct gcr_track_image {
    uint8_t data[GCR_NUM_TRACKS * GCR_MAX_TRACK_SIZE];
    uint8_t speed_zone[GCR_NUM_TRACKS * GCR_MAX_TRACK_SIZE];
    uint32_t size[GCR_NUM_TRACKS];
};

// 4 plain bytes <-> 5 GCR bytes.
void gcr_encode_group(const uint8_t *plain, uint8_t *gcr);
// The XOR of the 256 data bytes of a sector, as its data block carries it.
uint8_t gcr_data_checksum(const uint8_t *data);
// The 260-byte plain data block -> its 325 GCR bytes.
void gcr_encode_data_block(const uint8_t *data_block, uint8_t *gcr);
void gcr_decode_group(const uint8_t *gcr, uint8_t *plain);

// Writes the 360-byte sector layout at out. data_block is the 260-byte plain data block prepared by the
// caller; the header is built here. Error codes 20, 27 and 29 damage the header the way a drive reports them.
void gcr_encode_sector(const uint8_t *data_block, uint8_t *out, unsigned track, unsigned sector, uint8_t id1,
                       uint8_t id2, int error_code);

// Decodes the 65 groups at pos into 260 plain bytes; reads wrap from the track's end to its start.
void gcr_decode_data_block(uint8_t *out, const uint8_t *pos, const uint8_t *track_start, unsigned track_size);

// The position just after the first group of the header of track/sector, or null.
const uint8_t *gcr_locate_header(unsigned track, unsigned sector, const uint8_t *track_start, unsigned track_size);

// The position of the first byte after the next SYNC within 500 bytes of pos, or null.
const uint8_t *gcr_locate_data_sync(const uint8_t *pos, const uint8_t *track_start, unsigned track_size);

// 0 with the 256 data bytes of track/sector copied out; -1 when not found or the data block ID is not 0x07.
int gcr_fetch_sector(const uint8_t *track_start, unsigned track_size, uint8_t *out, unsigned track, unsigned sector);

// Rewrites the data block of track/sector with the given 256 bytes; 0, or -1 when header or SYNC is missing.
int gcr_store_sector(uint8_t *track_start, unsigned track_size, const uint8_t *data, unsigned track, unsigned sector);

gcr_track_image *gcr_track_image_new();
void gcr_track_image_free(gcr_track_image *image);

} // namespace ktr
