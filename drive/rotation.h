// GCR disk rotation: turns the drive clock into head motion over the current track at the bit rate of the
// selected speed zone; byte latching, byte-ready, SYNC detection, writing, and the light barrier and empty head
// seen while a disk is taken out and put in.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

struct drive_record;

// Brings the disk up to the drive clock; callers invoke it only while the motor is on with byte-ready enabled.
void gcr_rotate(drive_record *rec);
// 0 while the head is in a SYNC mark, 0x80 otherwise.
std::uint8_t gcr_sync_state(drive_record *rec);
// Disk-change delays of the read latch, then rotation.
void gcr_read_latch_update(drive_record *rec);
// 0x10 when writing is allowed, 0 when the light barrier is blocked.
std::uint8_t gcr_write_protect_sense(drive_record *rec);
// The mechanics port's two senses as the drive reads them: the disk brought up to the clock while it turns with
// byte-ready enabled, then gcr_sync_state, then gcr_write_protect_sense (which may end a disk-change delay), ORed.
std::uint8_t gcr_port_sense(drive_record *rec);
// A wait for SYNC as a loop of passes of `period` cycles: the disk is brought up at the starts of the instructions
// that meet byte-ready (`rotates` of them, whose V writes take the pending edge away) and the port is read at
// `read`. Runs the passes from clock `start` (at most `most`) up to the first whose read would see SYNC, as
// running them would leave the disk, and returns how many; 0 unless the disk turns in read mode, with no disk change
// under way.
struct gcr_sync_poll {
    CLOCK period;
    CLOCK read;
    CLOCK rotate[2];
    unsigned rotates;
};
unsigned gcr_sync_wait_passes(drive_record *rec, CLOCK start, const gcr_sync_poll &poll, unsigned most);
// While the disk turns in read mode with no disk change under way: no read of the port sees SYNC before this clock
// (the drive clock when it could now).
CLOCK gcr_no_sync_before(const drive_record *rec);
void gcr_select_speed_zone(int zone, unsigned unit_index);
int gcr_speed_zone(unsigned unit_index);
void gcr_request_finish_byte(unsigned unit_index);
void gcr_rotation_build_tables(int two_mhz, unsigned unit_index);
void gcr_rotation_reset(int two_mhz, unsigned unit_index);
void gcr_rotation_init(drive_record *rec);
void gcr_rotation_shift_clock(CLOCK amount, unsigned unit_index);
// Copies of the rotation state for a snapshot, kept in the records' saved_ fields; zone positions in the array.
void gcr_rotation_save(std::uint32_t zone_positions[4]);
void gcr_rotation_restore(const std::uint32_t zone_positions[4]);

// A unit's rotation state as it stands, for a caller that sets it back as it was: every byte set, so that two
// copies compare with memcmp.
struct gcr_rotation_copy {
    const void *tables;
    std::int32_t zone;
    std::uint32_t pending_bits, bit_fraction, bits_into_byte;
    std::int32_t finish_byte, last_mode;
    CLOCK last_rotation_clock;
    std::uint32_t unused;
};
void gcr_rotation_take(unsigned unit_index, gcr_rotation_copy *copy);
void gcr_rotation_put(unsigned unit_index, const gcr_rotation_copy &copy);

} // namespace ktr
