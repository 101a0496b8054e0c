// Disk images held in host files: open, close, probe of the image type and block access by file position.
#pragma once

#include <cstdint>

namespace ktr {

struct disk_image_handle;

int fileimage_open(disk_image_handle *image);
int fileimage_close(disk_image_handle *image);
int fileimage_read_block(disk_image_handle *image, uint8_t *buf, unsigned track, unsigned sector);
int fileimage_write_block(disk_image_handle *image, const uint8_t *buf, unsigned track, unsigned sector);

// Decides the type, track count and error bytes of an opened file; 0 or -1.
int fileimage_probe(disk_image_handle *image);
void fileimage_probe_log(const disk_image_handle *image, const char *type_word);
int fileimage_probe_check_blocks(int blocks_read, int blocks_expected);

// Opens the logs "Filesystem Image" and "Filesystem Image Probe" ("Filesystem Image GCR" is the G64 part's).
void fileimage_init();

} // namespace ktr
