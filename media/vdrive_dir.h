// Directory of the virtual drive: the entry layout, the search cursor, new directory blocks, scratching a file
// and the directory listing as a BASIC program.
//
// Entry (32 bytes, entry k of a block at 32 k): 0-1 block link (entry 0 only), 2 type (bits 0-2 type, 6 locked,
// 7 closed; 0 free), 3-4 first data block, 5-20 name padded with 0xA0, 21-22 side sector, 23 record length,
// 28-29 first block of a replacement being saved, 30-31 size in blocks.
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;

inline constexpr unsigned SLOT_TYPE_OFFSET = 2;
inline constexpr unsigned SLOT_FIRST_TRACK = 3;
inline constexpr unsigned SLOT_FIRST_SECTOR = 4;
inline constexpr unsigned SLOT_NAME_OFFSET = 5;
inline constexpr unsigned SLOT_SIDE_TRACK = 21;
inline constexpr unsigned SLOT_SIDE_SECTOR = 22;
inline constexpr unsigned SLOT_RECORD_LENGTH = 23;
inline constexpr unsigned SLOT_REPLACE_TRACK = 28;
inline constexpr unsigned SLOT_REPLACE_SECTOR = 29;
inline constexpr unsigned SLOT_NR_BLOCKS = 30;

// Starts a search: length > 0 a name pattern, -1 a free entry; type 0 any. The first block's read result.
int vdrive_dir_start_search(virtual_drive *record, const uint8_t *name, int length, int type);
// A copy of the next matching entry (valid until the next call), or null. The cursor stays on the entry, so the
// caller may change it in the directory buffer and write the current block back.
const uint8_t *vdrive_dir_next_entry(virtual_drive *record);
uint8_t *vdrive_dir_new_block(virtual_drive *record, int track, int sector);
int vdrive_dir_scratch_entry(virtual_drive *record, const uint8_t *entry);
int vdrive_dir_listing(virtual_drive *record, const uint8_t *pattern, int length, int type, uint8_t *out);
void vdrive_dir_unpad(uint8_t *bytes, unsigned n);
// Writes the directory block under the cursor back to the image; 0 or non-zero.
int vdrive_dir_write_current(virtual_drive *record);
void vdrive_dir_module_init();

} // namespace ktr
