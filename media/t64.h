// T64 images: a container of program files with a directory; always opened read-only.
//
// Layout (little-endian): a 64-byte header (signature area of 32 bytes, version u16 at 32, maximum entries u16
// at 34, used entries u16 at 36, tape name of 24 bytes at 40), then maximum-entries directory records of 32
// bytes (entry type, C64 file type, start u16, end u16, 2 unused, data offset u32, 4 unused, name of 16).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace ktr {

struct dir_listing;

struct t64_file_record {
    std::uint8_t entry_type = 0;  // 1 is a normal tape file
    std::uint8_t name[16] = {};
    std::uint8_t cbm_type = 0;
    std::uint16_t start_addr = 0;
    std::uint16_t end_addr = 0;
    std::uint32_t contents = 0;  // offset of the data from the start of the file
};

struct t64_image {
    char *file_name = nullptr;
    std::FILE *fd = nullptr;
    std::uint8_t magic[32] = {};
    std::uint16_t version = 0;
    std::uint16_t num_entries = 0;
    std::uint16_t num_used = 0;
    std::uint8_t description[24] = {};
    std::vector<t64_file_record> entries;
    int current_file_number = -1;
    std::size_t current_file_position = 0;
};

t64_image *t64_open(const char *name, int *read_only);
int t64_close(t64_image *t64);
void t64_get_header(t64_image *t64, dir_listing *listing);
int t64_seek_to_file(t64_image *t64, int n);
int t64_rewind(t64_image *t64);
int t64_seek_next(t64_image *t64, int wrap);
t64_file_record *t64_entry(t64_image *t64, int n);
t64_file_record *t64_current_entry(t64_image *t64);
// (end - start) mod 65536.
std::size_t t64_file_size(const t64_file_record &entry);
int t64_read(t64_image *t64, std::uint8_t *buffer, long length);

} // namespace ktr
