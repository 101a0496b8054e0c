// Relative files of the virtual drive: fixed-length records reached by number through side sectors (and, on the
// 1581 and 8250 formats, a super side sector above groups of six side sectors).
//
// Results are Kernal status bits as for the other channel handlers (0, 0x40 last byte, 2 failure); the positioning
// result is a DOS status code.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ktr {

struct virtual_drive;
struct cbmdos_open_request;

// Opens the relative file of the request on a channel (the directory search cursor is on its entry when it exists,
// `found` being that entry); 0, or 2 with the DOS status set.
int vdrive_rel_open(virtual_drive *record, unsigned channel, const cbmdos_open_request *request,
                    const uint8_t *found);
// The P command: record and byte counted from 1 (0 taken as 1); 0, 50, 51 or 66.
int vdrive_rel_position(virtual_drive *record, unsigned channel, unsigned record_low, unsigned record_high,
                        unsigned byte_position);
int vdrive_rel_read(virtual_drive *record, uint8_t *data, unsigned channel);
int vdrive_rel_write(virtual_drive *record, uint8_t data, unsigned channel);
// After a transfer to the channel: a written record is finished and the channel moves on to the next one.
void vdrive_rel_listen(virtual_drive *record, unsigned channel);
// Adds records up to `target` (counted from 0); 0, or 1 after setting status 52 or 72.
int vdrive_rel_grow(virtual_drive *record, unsigned channel, unsigned target);
int vdrive_rel_close(virtual_drive *record, unsigned channel);
// The block chains that hold a relative file's side sectors, from the entry's side-sector field: that chain, and
// on the formats with a super side sector the first side sector of every further group.
std::vector<std::pair<int, int>> vdrive_rel_side_chains(virtual_drive *record, int track, int sector);
// Opens the log "VDriveREL".
void vdrive_rel_module_init();

} // namespace ktr
