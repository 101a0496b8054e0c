// CBM DOS helpers shared by the virtual drive and the file-system device: status texts, the file-name parser,
// name patterns and file type names.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ktr {

enum cbmdos_file_type : int {
    CBMDOS_FT_DEL = 0,
    CBMDOS_FT_SEQ = 1,
    CBMDOS_FT_PRG = 2,
    CBMDOS_FT_USR = 3,
    CBMDOS_FT_REL = 4,
    CBMDOS_FT_CBM = 5,
};

inline constexpr uint8_t CBMDOS_FT_LOCKED = 0x40;
inline constexpr uint8_t CBMDOS_FT_CLOSED = 0x80;

// A read once a file has nothing more to send: a carriage return with the Kernal's end of file and read
// time-out bits, so a loop that reads until a call delivers nothing ends.
inline constexpr uint8_t CBMDOS_DRAINED_BYTE = 13;
inline constexpr int CBMDOS_STATUS_DRAINED = 0x42;

// DOS status codes used by name.
enum cbmdos_status : int {
    CBMDOS_IPE_OK = 0,
    CBMDOS_IPE_DELETED = 1,
    CBMDOS_IPE_SEL_PARTN = 2,
    CBMDOS_IPE_UNIMPL = 3,
    CBMDOS_IPE_MEMORY_READ = 4,
    CBMDOS_IPE_READ_ERROR_BNF = 20,
    CBMDOS_IPE_WRITE_ERROR_VER = 25,
    CBMDOS_IPE_WRITE_PROTECT_ON = 26,
    CBMDOS_IPE_SYNTAX = 30,
    CBMDOS_IPE_INVAL = 31,
    CBMDOS_IPE_LONG_LINE = 32,
    CBMDOS_IPE_BAD_NAME = 33,
    CBMDOS_IPE_NO_NAME = 34,
    CBMDOS_IPE_NOT_EMPTY_REL = 50,  // RECORD NOT PRESENT
    CBMDOS_IPE_OVERFLOW = 51,
    CBMDOS_IPE_TOOLARGE = 52,
    CBMDOS_IPE_NOT_WRITE = 60,
    CBMDOS_IPE_NOT_OPEN = 61,
    CBMDOS_IPE_NOT_FOUND = 62,
    CBMDOS_IPE_FILE_EXISTS = 63,
    CBMDOS_IPE_BAD_TYPE = 64,
    CBMDOS_IPE_NO_BLOCK = 65,
    CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR = 66,
    CBMDOS_IPE_ILLEGAL_SYSTEM_T_OR_S = 67,
    CBMDOS_IPE_NO_CHANNEL = 70,
    CBMDOS_IPE_DISK_FULL = 72,
    CBMDOS_IPE_DOS_VERSION = 73,
    CBMDOS_IPE_NOT_READY = 74,
    CBMDOS_IPE_BAD_PARTN = 77,
    CBMDOS_IPE_NOT_EMPTY = 80,
    CBMDOS_IPE_PERMISSION = 81,
};

// A file name handed to an open, and what the parser makes of it.
struct cbmdos_open_request {
    const uint8_t *text;
    unsigned text_length;
    std::string name;      // parsed name (PETSCII bytes)
    unsigned secondary;
    unsigned name_length;
    int access;            // 0 read, 1 write, 2 append
    int file_type;         // cbmdos_file_type, 0 any
    int record_length;
};

// The text of a status code ("UNKNOWN ERROR NUMBER" for codes without one).
const char *cbmdos_status_text(int code);

// Splits text into name, access, type and record length; 0 or a DOS status code.
int cbmdos_parse_name(cbmdos_open_request *request);

// A 16-byte field: 0xA0 everywhere, then the first min(length, 16) characters of the text.
std::array<uint8_t, 16> cbmdos_name_pattern(const uint8_t *text, unsigned length);
// 1 when the 16-byte name matches the 16-byte pattern ('*' ends with a match, '?' matches one character).
int cbmdos_name_match(const uint8_t *pattern, const uint8_t *name);
int cbmdos_has_wildcards(const uint8_t *text, unsigned length);
// "DEL", "SEQ", "PRG", "USR", "REL", "CBM" for 0-5; null above.
const char *cbmdos_file_type_name(int type);

} // namespace ktr
