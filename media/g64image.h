// G64 images: a 1541 disk stored as the GCR bytes of its tracks, with track lengths and speed zones.
//
// Layout (little-endian):  0 "GCR-1541" | 8 version 0 | 9 half tracks H (70-84) | 10 largest track size 7928
//   12: H x u32 offsets of the track records (0: no data)   12 + 4H: H x u32 speed zone (0-3) or offset of a map
//   track record: u16 length, 7928 GCR bytes.   Full track t is half track 2(t - 1).
#pragma once

#include <cstdint>

namespace ktr {

struct disk_image_handle;

inline constexpr unsigned G64_MIN_TRACK_LENGTH = 5000;
inline constexpr unsigned G64_MAX_TRACKS = 42;

int g64image_read_track(disk_image_handle *image, unsigned track, uint8_t *buf, unsigned *size);
int g64image_read_image(disk_image_handle *image);
int g64image_read_sector(disk_image_handle *image, uint8_t *buf, unsigned track, unsigned sector);
int g64image_write_sector(disk_image_handle *image, const uint8_t *buf, unsigned track, unsigned sector);
int g64image_write_track(disk_image_handle *image, unsigned track, unsigned size, const uint8_t *speed_zones,
                         uint8_t *data);
void g64image_init();

} // namespace ktr
