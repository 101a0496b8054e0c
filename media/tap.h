// TAP images: the pulse recording a datasette plays and records, and a decoder of the ROM-loader and turbo
// tape formats that lists, steps through and reads the files on a recording without running the machine.
//
// File layout (little-endian): 0 signature "C64-TAPE-RAW" or "C16-TAPE-RAW" (12 bytes), 12 version (0-2),
// 13 system, 14 reserved (2), 16 size of the pulse data (u32), 20 pulse data: one byte per pulse in units of
// 8 cycles; a 0 is 256 units in version 0, else a marker before a 24-bit length in cycles. Version 2 stores
// every pulse as two half-waves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/tapeimage.h"

namespace ktr {

inline constexpr std::uint32_t TAP_HEADER_SIZE = 20;

enum { DATASETTE_CONTROL_STOP = 0, DATASETTE_CONTROL_START, DATASETTE_CONTROL_FORWARD, DATASETTE_CONTROL_REWIND,
       DATASETTE_CONTROL_RECORD, DATASETTE_CONTROL_RESET, DATASETTE_CONTROL_RESET_COUNTER };

struct tap_image {
    char *file_name = nullptr;
    std::FILE *fd = nullptr;
    std::uint32_t size = 0;  // bytes of pulse data; grows while recording past the end
    std::uint8_t version = 0;
    std::uint8_t system = 0;
    std::uint8_t name[12] = {};
    std::uint32_t offset = TAP_HEADER_SIZE;
    int current_file_number = -1;
    std::uint32_t current_file_seek_position = 0;  // tape position of the current file
    std::uint32_t tap_position = 0;                // next pulse byte, from the start of the pulse data
    std::vector<std::uint8_t> current_file_data;
    bool has_data = false;
    std::size_t current_file_data_pos = 0;
    bool decode_failed = false;
    tape_file_record tap_file_record = {};
    // Kept for the datasette: positions in units of 8 cycles, counter display and deck mode.
    std::uint32_t cycle_counter = 0;
    std::uint32_t cycle_counter_total = 0;
    int counter = 0;
    int mode = DATASETTE_CONTROL_STOP;
    int read_only = 0;
    int has_changed = 0;
    // Recorded since the last write-back: the file on the host is behind the deck.
    int unsaved = 0;
};

tap_image *tap_open(const char *name, int *read_only);
int tap_close(tap_image *tap);
// Puts what was recorded since the last call into the user's file: the pulse-data size into the
// header, the stream onto the disk, and a packed image (.tap.gz) packed again from its working copy
// (now, or a second after its last packing). 0 when nothing was recorded; -1 when it could not be
// saved (the recording is kept and saved again at the next write-back or on close).
int tap_write_back(tap_image *tap);
int tap_create(const char *name);
void tap_get_header(tap_image *tap, dir_listing *listing);
tape_file_record *tap_current_file(tap_image *tap);
int tap_rewind(tap_image *tap);
int tap_seek_next(tap_image *tap, int wrap);
int tap_seek_to_file(tap_image *tap, int n);
int tap_read(tap_image *tap, std::uint8_t *buffer, std::size_t length);
void tap_set_thresholds(int short_min, int short_max, int medium_min, int medium_max, int long_min, int long_max);

} // namespace ktr
