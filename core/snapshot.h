// Snapshot files: a header naming the machine, then named, versioned modules of little-endian
// fields written and read by each module's owner.
//
// File: 0 magic "ZELK Snapshot File" + 0x1A (19), 19 major, 20 minor, 21 machine name (16, zero
// padded), 37 modules. Module: 0 name (16, zero padded), 16 major, 17 minor, 18 size (dword, the
// whole module with these 22 bytes), 22 data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ktr {

inline constexpr int SNAPSHOT_MACHINE_NAME_LEN = 16;
inline constexpr int SNAPSHOT_MODULE_NAME_LEN = 16;
inline constexpr std::uint32_t SNAPSHOT_MODULE_HEADER_SIZE = 22;
inline constexpr std::uint32_t SNAPSHOT_FIRST_MODULE_OFFSET = 37;

// One open snapshot file; released by snapshot_file_close.
struct snapshot_file {
    std::FILE *stream;
    std::uint32_t first_module_offset; // just after the file header
    int writing;                       // 1 created for writing, 0 opened for reading
};

// One open module; released by snapshot_end_module. At most one is open per file.
struct snapshot_module {
    std::FILE *stream;
    unsigned writing;
    std::uint32_t size;  // whole module; grows while writing, the stored size while reading
    long start;          // stream position of the module's first byte
    long size_field_pos; // stream position of the size field
};

// File level.
snapshot_file *snapshot_file_new(const char *path, std::uint8_t major, std::uint8_t minor, const char *machine_name);
// Null for a missing file, a short header or a wrong magic; "SNAPSHOT: Wrong machine type." on the
// default log and null for another machine's file.
snapshot_file *snapshot_file_open(const char *path, std::uint8_t *major, std::uint8_t *minor,
                                  const char *machine_name);
int snapshot_file_close(snapshot_file *file);

// Module level.
snapshot_module *snapshot_begin_module(snapshot_file *file, const char *name, std::uint8_t major,
                                       std::uint8_t minor);
// The first module of that name; the stream stands after its header. Null (stream back at the
// first module) when it is not there.
snapshot_module *snapshot_find_module(snapshot_file *file, const char *name, std::uint8_t *major,
                                      std::uint8_t *minor);
// Patches the size when writing; leaves the stream after the module; releases the handle.
int snapshot_end_module(snapshot_module *module);

// Typed writes: 0, or -1 when the stream refuses a byte (the size then does not grow).
int snapshot_put_u8(snapshot_module *m, std::uint8_t value);
int snapshot_put_u16(snapshot_module *m, std::uint16_t value);
int snapshot_put_u32(snapshot_module *m, std::uint32_t value);
// Exactly `width` bytes: the text cut at the width, then the pad byte.
int snapshot_put_padded(snapshot_module *m, const char *text, std::uint8_t pad, int width);
int snapshot_put_bytes(snapshot_module *m, const std::uint8_t *data, std::size_t count);
int snapshot_put_u16_array(snapshot_module *m, const std::uint16_t *values, std::size_t count);
int snapshot_put_u32_array(snapshot_module *m, const std::uint32_t *values, std::size_t count);
// A word with the length including the terminator (0 for null), then the text and its terminator.
int snapshot_put_text(snapshot_module *m, const char *text);

// Typed reads: 0, or -1 without reading when the value would reach past the module's end, and -1
// at the end of the stream.
int snapshot_get_u8(snapshot_module *m, std::uint8_t *value);
int snapshot_get_u16(snapshot_module *m, std::uint16_t *value);
int snapshot_get_u32(snapshot_module *m, std::uint32_t *value);
int snapshot_get_bytes(snapshot_module *m, std::uint8_t *data, std::size_t count);
int snapshot_get_u16_array(snapshot_module *m, std::uint16_t *values, std::size_t count);
int snapshot_get_u32_array(snapshot_module *m, std::uint32_t *values, std::size_t count);
// A counted text into a new heap text (*text is released first; a stored length 0 gives null).
int snapshot_get_text(snapshot_module *m, char **text);
int snapshot_get_u8_int(snapshot_module *m, int *value);
int snapshot_get_u16_int(snapshot_module *m, int *value);
int snapshot_get_u32_int(snapshot_module *m, int *value);
int snapshot_get_u32_long(snapshot_module *m, long *value);
int snapshot_get_u32_uint(snapshot_module *m, unsigned int *value);

// Stream level: the same encodings without module bookkeeping or bounds. 0 or -1.
int snapshot_fput_u8(std::FILE *f, std::uint8_t value);
int snapshot_fput_u16(std::FILE *f, std::uint16_t value);
int snapshot_fput_u32(std::FILE *f, std::uint32_t value);
int snapshot_fput_padded(std::FILE *f, const char *text, std::uint8_t pad, int width);
int snapshot_fget_u8(std::FILE *f, std::uint8_t *value);
int snapshot_fget_u16(std::FILE *f, std::uint16_t *value);
int snapshot_fget_u32(std::FILE *f, std::uint32_t *value);
int snapshot_fget_bytes(std::FILE *f, std::uint8_t *data, std::size_t count);

} // namespace ktr
