// Utility library: whole-file load and save, line reading, byte order, path and extension helpers,
// searching a file along a path list, CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ktr {

// load_file flags.
inline constexpr int LOAD_FILE_SKIP_ADDRESS = 1; // a length with bit 1 set carries a 2-byte load address
inline constexpr int LOAD_FILE_REPEAT = 2;       // a shorter file is repeated to fill the buffer

// Fills exactly `size` bytes of the buffer from the file (see the flags). 0, or -1 when the name is
// missing, the file cannot be read, its data length does not fit the rules, or it is empty.
int load_file(const char *name, void *buffer, std::size_t size, int flags);
// Creates or replaces the file with the data; -1 for a missing name, size 0 or a failed write.
int save_file(const char *name, const void *data, std::size_t size);

// Length of an open file in bytes (-1 when it cannot be told); the position is kept.
long util_file_length(std::FILE *file);
// 1 when the file can be opened for reading, else 0.
int util_file_readable(const char *name);
// 0 when the file exists or can be created (it is created and removed again), else -1.
int util_probe_file_creatable(const char *name);
// Reads one line of at most size - 1 characters, strips trailing CR/LF, then trailing and leading
// spaces. The remaining length, or -1 at end of file.
int util_read_line(char *buffer, std::size_t size, std::FILE *file);
// n bytes as little-endian 32-bit values (n a multiple of 4). 0 or -1.
int util_read_u32_array(std::FILE *file, std::uint32_t *values, std::size_t n);
int util_write_u32_array(std::FILE *file, const std::uint32_t *values, std::size_t n);

// Byte order.
void util_put_u32_le(std::uint8_t *bytes, std::uint32_t value);
void util_put_u32_be(std::uint8_t *bytes, std::uint32_t value);
void util_put_u16_le(std::uint8_t *bytes, std::uint16_t value);
void util_put_u16_be(std::uint8_t *bytes, std::uint16_t value);
std::uint32_t util_get_u32_le(const std::uint8_t *bytes);
std::uint16_t util_get_u16_le(const std::uint8_t *bytes);

// Paths ('/' separates folders). New texts for the part before the last '/' (null when there is
// none) and after it; either out-parameter may be null.
void util_split_path(const char *path, char **folder, char **file);
// Appends '.' and the extension unless the name (longer than the extension plus one character)
// already ends with it, ignoring case. Returns 0.
int util_ensure_extension(char **name, const char *extension);
// A copy of the name with the extension ensured (new text).
char *util_with_extension(const char *name, const char *extension);
// The same in a fixed buffer of `size` bytes, in place. 0, or the length the result would need
// (name unchanged) when it does not fit.
int util_ensure_extension_fixed(char *buffer, const char *extension, std::size_t size);
// Finds a file: a name with a '/' is made absolute and cleaned up (not checked); a plain name is
// tried in each ';'-separated folder of the list and the first that passes hostfs_access(mode)
// wins. New text, or null.
char *util_find_path(const char *name, const char *path_list, int mode);

// An I/O address typed by a user: hexadecimal with "$" or "0x" before it or with a digit a-f in it ("$d040",
// "0xd040", "d040"), else decimal ("53312"). 0 and the value, or -1 for anything else (or past $FFFF).
int util_parse_io_address(const char *text, int *value);

// Standard CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, result inverted).
std::uint32_t crc32_of_buffer(const std::uint8_t *bytes, std::size_t n);

} // namespace ktr
