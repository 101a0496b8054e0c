// Tape images: one handle over the two tape formats, T64 (a container of program files) and TAP (recorded
// pulses), for the datasette, the tape traps, the image contents listing and the file-system device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

struct dir_listing;
struct t64_image;
struct tap_image;

enum { TAPE_TYPE_T64 = 0, TAPE_TYPE_TAP = 1 };

// The file an image is positioned at, refilled by tape_image_current_file.
struct tape_file_record {
    std::uint8_t name[17];  // as stored, PETSCII and padding kept, 0-terminated
    std::uint8_t type;      // T64: 1 for a used entry; TAP: the header type, or 1 for a turbo file
    std::uint8_t encoding;  // 0 T64, 1 ROM-loader format, 2 turbo format
    std::uint16_t start_addr;
    std::uint16_t end_addr;  // the address after the last byte
};

struct tape_image_handle {
    char *name = nullptr;  // heap copy; null while the handle holds no image
    int read_only = 0;     // in: requested; out: effective
    int type = TAPE_TYPE_T64;
    t64_image *t64 = nullptr;
    tap_image *tap = nullptr;
};

int tape_image_open(tape_image_handle *image);
int tape_image_close(tape_image_handle *image);
tape_image_handle *tape_image_open_by_name(const char *name, int read_only);
// Closes and frees the handle; -1 when the close failed (the handle then stays allocated).
int tape_image_free(tape_image_handle *image);
int tape_image_create(const char *name);
void tape_image_get_header(tape_image_handle *image, dir_listing *listing);
tape_file_record *tape_image_current_file(tape_image_handle *image);
int tape_image_rewind(tape_image_handle *image);
int tape_image_seek_to_file(tape_image_handle *image, int n);
int tape_image_seek_next(tape_image_handle *image, int wrap);
int tape_image_read(tape_image_handle *image, std::uint8_t *buffer, std::size_t length);
// The programs of a tape image as a listing (null when it cannot be opened); installed as the image contents'
// tape reader, with the TAP creator, by tape_image_install_listing.
dir_listing *tape_image_read_listing(const char *file);
void tape_image_install_listing();

} // namespace ktr
