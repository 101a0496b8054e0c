// Block availability map of the virtual drive: layouts of the six formats, taking and releasing sectors, the
// block allocator, the free-block count and a new BAM for the format command.
//
// In-memory BAM: 5 x 256 bytes, block k of the format's BAM list at 256 k. A track entry is a free count and a
// bitmap in which bit (s mod 8) of byte (s div 8) is set while sector s is free.
//   1541/2040  tracks 1-35 at 4t, 1541 tracks 36-42 at 4t + 48
//   1571       tracks 1-35 as 1541; 36-70: count at t + 185, bitmap at 256 + 3(t - 36)
//   1581       tracks 1-40 at 256 + 16 + 6(t - 1), 41-80 at 512 + 16 + 6(t - 41)
//   8050/8250  BAM block k >= 1 covers tracks [byte 4, byte 5), 5 bytes per track from byte 6
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;

// A track's entry: its free count and bitmap, both null when the BAM has no entry for the track.
struct vdrive_bam_track {
    uint8_t *count;
    uint8_t *bitmap;
    unsigned bitmap_bytes;
};

vdrive_bam_track vdrive_bam_entry(int format, uint8_t *bam, unsigned track);
void vdrive_bam_adjust_free_count(vdrive_bam_track entry, int delta);
int vdrive_bam_take_sector(int format, uint8_t *bam, unsigned track, unsigned sector);
int vdrive_bam_release_sector(int format, uint8_t *bam, unsigned track, unsigned sector);
// 1 while the sector is free, 0 when it is in use or the BAM has no entry for it.
int vdrive_bam_sector_free(int format, uint8_t *bam, unsigned track, unsigned sector);
void vdrive_bam_clear(int format, uint8_t *bam);
void vdrive_bam_create(virtual_drive *record, const char *name, const char *id);

int vdrive_bam_read(virtual_drive *record);
int vdrive_bam_write(virtual_drive *record);
int vdrive_reload_unit_bam(unsigned unit);
int vdrive_get_disk_id(unsigned unit, uint8_t *id);
int vdrive_bam_free_blocks(virtual_drive *record);

// Block allocation; 0 with track and sector of the sector taken, -1 when none was found.
int vdrive_bam_take_first_sector(virtual_drive *record, uint8_t *bam, int *track, int *sector);
int vdrive_bam_take_next_sector(virtual_drive *record, uint8_t *bam, int *track, int *sector);
int vdrive_bam_take_upward(virtual_drive *record, uint8_t *bam, int *track, int *sector);
int vdrive_bam_take_downward(virtual_drive *record, uint8_t *bam, int *track, int *sector);

// Chains: take every block of a chain (validation; 0 or a DOS code) or release it (scratch, replace).
int vdrive_bam_take_chain(virtual_drive *record, int track, int sector);
void vdrive_bam_release_chain(virtual_drive *record, int track, int sector);

int vdrive_interleave(int format);
int vdrive_search_distance(int format);
void vdrive_copy_text(uint8_t *destination, const char *source, unsigned n);

// The BAM blocks of a format in memory order: count, and track/sector of block k.
unsigned vdrive_bam_block_count(int format);
void vdrive_bam_block(int format, unsigned k, int *track, int *sector);

} // namespace ktr
