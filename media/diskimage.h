// Disk image layer: one handle type for every disk image, geometry of each image type, block access by track and
// sector, image creation.
//
// Image types and sizes:
//   0 KTR   64-byte header + 256 per block, 0-42 tracks     1541 D64  35-42 tracks, 256 or 257 per block
//   100 G64 GCR tracks, 35-42 tracks                        2040 D67  35 tracks, 690 blocks, 176640 bytes
//   1571 D71 70 tracks, 1366 blocks (+1366 error bytes)     1581 D81  80 tracks, 3200 blocks, 819200 bytes
//   8050 D80 77 tracks, 2083 blocks, 533248 bytes           8250 D82  154 tracks, 4166 blocks, 1066496 bytes
#pragma once

#include <cstdint>
#include <cstdio>

namespace ktr {

struct gcr_track_image;

enum image_device : int {
    DISK_IMAGE_DEVICE_FILE = 0,
    DISK_IMAGE_DEVICE_REAL = 1,
};

enum image_type_code : unsigned {
    DISK_IMAGE_TYPE_KTR = 0,
    DISK_IMAGE_TYPE_G64 = 100,
    DISK_IMAGE_TYPE_D64 = 1541,
    DISK_IMAGE_TYPE_D71 = 1571,
    DISK_IMAGE_TYPE_D81 = 1581,
    DISK_IMAGE_TYPE_D67 = 2040,
    DISK_IMAGE_TYPE_D80 = 8050,
    DISK_IMAGE_TYPE_D82 = 8250,
};

inline constexpr unsigned DISK_IMAGE_MAX_BLOCKS = 4166;  // largest block count of any type (D82)
inline constexpr unsigned D64_BLOCKS_35 = 683;
inline constexpr unsigned KTR_HEADER_SIZE = 64;

// The media part of a file image.
struct disk_image_file {
    FILE *stream;
    char *name;           // heap copy owned by the record
    uint8_t *error_info;  // DISK_IMAGE_MAX_BLOCKS error bytes, only for D64 and D71 files carrying them
};

// An opened disk image. Copied by value by the attach layer; the media part is shared by the copies.
struct disk_image_handle {
    disk_image_file *media;
    int read_only;
    int device;            // image_device
    unsigned type;         // image_type_code, set by the probe
    unsigned tracks;       // set by the probe (G64: half tracks / 2)
    gcr_track_image *gcr;  // lent by a true drive for G64 images, or null
};

// Geometry.
unsigned diskimage_sectors_in_track(unsigned type, unsigned track);
unsigned diskimage_zone_of_track_1541(unsigned track_index);
unsigned diskimage_zone_of_track_1571(unsigned track_index);
int diskimage_block_offset(const disk_image_handle *image, unsigned track, unsigned sector);

// Handle and media.
disk_image_handle *diskimage_handle_new();
void diskimage_handle_free(disk_image_handle *image);
void diskimage_media_create(disk_image_handle *image);
void diskimage_media_destroy(disk_image_handle *image);
void diskimage_set_name(disk_image_handle *image, char *name);
void diskimage_set_name_if_file(disk_image_handle *image, char *name);
const char *diskimage_name(const disk_image_handle *image);
const char *diskimage_file_name(const disk_image_handle *image);
FILE *diskimage_file_stream(const disk_image_handle *image);
int diskimage_open(disk_image_handle *image);
int diskimage_close(disk_image_handle *image);

// Block access: 0, a DOS error code from the error bytes (data read all the same), 66 out of bounds,
// 74 no file open, -1 other failures.
int diskimage_read_block(disk_image_handle *image, uint8_t *buf, unsigned track, unsigned sector);
int diskimage_write_block(disk_image_handle *image, const uint8_t *buf, unsigned track, unsigned sector);

// Asks the host to put what was written to the image file on its disk (a power cut keeps it); 0 or -1.
int diskimage_sync(disk_image_handle *image);

int diskimage_read_gcr_track(disk_image_handle *image, unsigned track, uint8_t *buf, unsigned *size);
int diskimage_write_gcr_track(disk_image_handle *image, unsigned track, unsigned size, const uint8_t *speed_zones,
                              uint8_t *data);
int diskimage_read_gcr_image(disk_image_handle *image);

// Logging and module hooks.
void diskimage_log_attached(const disk_image_handle *image, int log, unsigned unit, const char *type_word);
void diskimage_log_detached(const disk_image_handle *image, int log, unsigned unit, const char *type_word);
void diskimage_module_init();
int diskimage_register_resources();
int diskimage_register_options();
void diskimage_module_shutdown();

// Creation of new empty image files (not formatted at the DOS level).
int diskimage_create(const char *name, unsigned type);
void diskimage_create_init();

// The error byte of a block in a D64/D71 error table -> DOS error code (0 for a good block).
int diskimage_error_byte_to_code(uint8_t error_byte);

// Logs shared by the image-file parts.
int diskimage_log_access();
int diskimage_log_create();

} // namespace ktr
