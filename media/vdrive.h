// Virtual drive: CBM DOS emulation on a disk image for units 8-11, without running any drive code.
//
// Formats and their fixed layout (T/S; offsets inside the header block):
//   format      header  name  id   first dir  BAM blocks                      interleave  search distance
//   0 1541      18/0    144   162  18/1       18/0                            10          22
//   1 1571      18/0    144   162  18/1       18/0, 53/0                      6           52
//   2 1581      40/0    4     22   40/3       40/0, 40/1, 40/2                1           40
//   3 8050      39/0    6     24   39/1       39/0, 38/0, 38/3                6           39
//   4 8250      39/0    6     24   39/1       39/0, 38/0, 38/3, 38/6, 38/9    7           39
//   5 2040      18/0    144   162  18/1       18/0                            10          22
//
// The six channel handlers (vdrive_channel.h) take the unit's record as their context, in the shape of the serial
// bus device table: read (record, byte*, secondary), write (record, byte, secondary), open (record, name, length,
// secondary, request), close, flush and listen (record, secondary).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ktr {

struct disk_image_handle;

enum vdrive_format : int {
    VDRIVE_FORMAT_1541 = 0,
    VDRIVE_FORMAT_1571 = 1,
    VDRIVE_FORMAT_1581 = 2,
    VDRIVE_FORMAT_8050 = 3,
    VDRIVE_FORMAT_8250 = 4,
    VDRIVE_FORMAT_2040 = 5,
};

// Channel modes.
enum vdrive_channel_mode : int {
    VDRIVE_MODE_FREE = 0,
    VDRIVE_MODE_BUFFER_READ = 1,  // a prepared buffer: the directory listing
    VDRIVE_MODE_SEQUENTIAL = 2,   // program, sequential and user files, the directory read as a file
    VDRIVE_MODE_DIRECT = 3,       // direct-access buffer opened with "#"
    VDRIVE_MODE_RELATIVE = 4,
    VDRIVE_MODE_COMMAND = 5,      // always channel 15
};

enum vdrive_access : int {
    VDRIVE_ACCESS_READ = 0,
    VDRIVE_ACCESS_WRITE = 1,
    VDRIVE_ACCESS_APPEND = 2,
};

inline constexpr unsigned VDRIVE_CHANNELS = 16;
inline constexpr unsigned VDRIVE_COMMAND_CHANNEL = 15;
inline constexpr unsigned VDRIVE_BAM_BLOCKS = 5;
inline constexpr unsigned VDRIVE_LISTING_SIZE = 10240;
inline constexpr unsigned VDRIVE_INTERNAL_UNIT = 100;

// Replace flag of a sequential write channel: the file replaces an older one of the same name ("@" save).
inline constexpr uint8_t VDRIVE_FLAG_REPLACE = 0x01;

// What a relative-file channel keeps beside its data buffer. Side sectors: six slots per group, a slot whose track
// is 0 holds no side sector yet.
struct vdrive_rel_fields {
    unsigned record;                     // current record, counted from 0
    std::vector<uint8_t> side_buffers;   // 256 bytes per side sector slot
    std::vector<uint8_t> side_tracks, side_sectors;
    std::vector<bool> side_changed;
    std::array<uint8_t, 256> super_buffer;
    int super_track, super_sector;       // 0 and 0 when the format keeps no super side sector on disk
    bool super_changed;
    std::vector<uint8_t> next_buffer;    // the next block of a record that crosses a block
    int next_track, next_sector;
    unsigned record_count;
    int record_end;                      // index in the data buffer just after the current record
    uint8_t flags;                       // VDRIVE_REL_* below
    unsigned record_length;
};

inline constexpr uint8_t VDRIVE_REL_BUFFER_CHANGED = 0x01;
inline constexpr uint8_t VDRIVE_REL_RECORD_PARTIAL = 0x02;
inline constexpr uint8_t VDRIVE_REL_RECORD_WRITTEN = 0x04;

struct vdrive_channel {
    int mode;
    int access;                   // files: vdrive_access; command channel: 1 while a command line is collected
    std::vector<uint8_t> buffer;  // empty when the channel has none
    std::vector<uint8_t> entry;   // 32-byte copy of the file's directory entry, or empty
    int position;
    int track, sector;            // the block in the buffer
    int length;
    uint8_t flags;
    uint8_t entry_track, entry_sector, entry_index;  // where the file's entry lives
    std::vector<bool> chain_seen;  // blocks of the file chain read so far: a looping chain ends with an error
    vdrive_rel_fields rel;
};

struct virtual_drive {
    disk_image_handle *image;
    int format;
    int unit;
    int bam_track, bam_sector;
    int name_offset, id_offset;
    int dir_track, dir_sector;
    int tracks;
    std::array<uint8_t, VDRIVE_BAM_BLOCKS * 256> bam;
    std::array<vdrive_channel, VDRIVE_CHANNELS> channels;

    // Directory search cursor.
    std::array<uint8_t, 256> dir_buffer;
    int search_index;
    int search_length;
    std::array<uint8_t, 16> search_pattern;
    int search_type;
    int search_track, search_sector;
    std::vector<bool> search_seen;  // directory blocks visited by the current search
    int search_error;               // DOS code when the current search met a broken directory chain, else 0

    // The command line being collected on channel 15 (kept apart from the status text it will replace).
    std::array<uint8_t, 256> command_line;
    int command_length;

    std::array<uint8_t, 256> memory_read;
    int memory_read_last;

    // The DOS status latch of this unit: while it holds an error, later errors do not replace it.
    int status_latch;

    // The entry handed out by the last search step (valid until the next step).
    std::array<uint8_t, 32> found_entry;

    // The block most recently read by a sequential channel.
    int last_read_track, last_read_sector;
    std::array<uint8_t, 256> last_read_buffer;
};

// Module and unit set-up.
void vdrive_module_init();
int vdrive_setup_unit(virtual_drive *record, int unit);
void vdrive_release_unit(virtual_drive *record);
void vdrive_close_all_channels(virtual_drive *record);
int vdrive_sectors_per_track(int format, unsigned track);

// A zeroed record for a unit (what the attach layer keeps per unit), and its release.
virtual_drive *vdrive_record_new();
void vdrive_record_free(virtual_drive *record);

// Registers the unit's channel handlers on the serial bus under the name ("CBM Disk Drive"); the bus's answer.
int vdrive_register_serial_device(int unit, const char *name);

// Attach and detach of an opened image.
int vdrive_attach_image(disk_image_handle *image, int unit, virtual_drive *record);
void vdrive_detach_image(disk_image_handle *image, int unit, virtual_drive *record);

// The block most recently read by a sequential channel of the unit (for autostart's hand-over to a
// true drive); track and sector 0 with an empty block for no unit.
void vdrive_last_read_block(const virtual_drive *record, int *track, int *sector, const uint8_t **buffer);
void vdrive_remember_read_block(virtual_drive *record, int track, int sector, const uint8_t *buffer);

// Private virtual drives on image files, for the contents listing and image creation.
virtual_drive *vdrive_internal_open(const char *name, int unit, int read_only);
int vdrive_internal_close(virtual_drive *record);
int vdrive_create_formatted_image(const char *name, const char *name_and_id, unsigned type);
void vdrive_internal_init();

// 1 when T/S is a block of the record's disk (1 <= T <= tracks, S below the track's sectors).
bool vdrive_block_valid(const virtual_drive *record, int track, int sector);
// The index of T/S among all blocks of the disk, or -1 (used for loop guards).
int vdrive_block_index(const virtual_drive *record, int track, int sector);
// Number of blocks of the record's disk.
int vdrive_block_count(const virtual_drive *record);

int vdrive_log();

} // namespace ktr
