// Host files seen as CBM files: raw files (host name = CBM name in host text, no type of their own) and P00 files
// (26-byte header with the CBM name; 8.3 host name whose extension tells the type).
//
// P00 header: 0 "C64File" and 0 | 8 CBM name, 16 characters, 0-padded, byte 24 always 0 | 25 REL record length | 26 data.
// P00 host names: a base of at most 8 characters, '.', the type letter (D S P U R) and two digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ktr {

struct plainfile;

enum hostfile_format : int {
    HOSTFILE_RAW = 1,
    HOSTFILE_P00 = 2,
};

// Open flags.
inline constexpr unsigned HOSTFILE_FLAG_RAW = 1;
inline constexpr unsigned HOSTFILE_FLAG_P00 = 2;
// Open modes: low four bits 0 read, 1 write, 2 read and write (created empty), 3 append; this bit: the name is
// already a host name (from a host listing or a path).
inline constexpr unsigned HOSTFILE_MODE_HOST_NAME = 0x10;

inline constexpr unsigned P00_HEADER_SIZE = 26;

struct host_file_handle {
    std::string name;  // the CBM name (PETSCII)
    unsigned name_length;
    int type;          // CBM file type 0-4
    int format;        // hostfile_format
    plainfile *file;
};

host_file_handle *hostfile_open(const char *name, const char *dir, unsigned flags, unsigned mode, int type);
void hostfile_close(host_file_handle *handle);
std::size_t hostfile_read(host_file_handle *handle, uint8_t *bytes, std::size_t count);
std::size_t hostfile_write(host_file_handle *handle, const uint8_t *bytes, std::size_t count);
int hostfile_stream_failed(host_file_handle *handle);
// 0 done, 1 not found, 2 the new name exists, 3 not permitted.
int hostfile_rename(const char *old_name, const char *new_name, const char *dir, unsigned flags);
// 4 removed, 1 not found or failed, 3 not permitted.
int hostfile_remove(const char *name, const char *dir, unsigned flags);

// The CBM type of a P00 host name (by its extension), or -1.
int p00_type_of_name(const char *host_name);
// The 8.3 host name for a new P00 file of the CBM name and type in dir ("" when every number is taken).
std::string p00_build_host_name(const char *cbm_name, int type, const char *dir);
// The host name of the first P00 file in dir whose header name matches the CBM name (wildcards allowed), or "".
std::string p00_find(const char *cbm_name, const char *dir);

} // namespace ktr
