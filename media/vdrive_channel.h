// Channels of the virtual drive: open, read, write and close of the 16 secondary addresses, as called by the
// serial bus for every bus event addressed to a unit, and by the monitor.
//
// Results are Kernal status bits: 0 success, 0x40 the byte delivered is the last one, 2 the operation failed
// (the DOS status tells why), 0x80 an open without a name on a channel other than 15.
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;
struct cbmdos_open_request;

int vdrive_channel_open(virtual_drive *record, const uint8_t *name, unsigned length, unsigned secondary,
                        cbmdos_open_request *request);
int vdrive_channel_close(virtual_drive *record, unsigned secondary);
int vdrive_channel_read(virtual_drive *record, uint8_t *data, unsigned secondary);
int vdrive_channel_write(virtual_drive *record, uint8_t data, unsigned secondary);
void vdrive_channel_flush(virtual_drive *record, unsigned secondary);
void vdrive_channel_listen(virtual_drive *record, unsigned secondary);

int vdrive_open_block_chain(virtual_drive *record, unsigned channel, int track, int sector);
int vdrive_write_file_block(virtual_drive *record, unsigned channel, int last_position);
int vdrive_write_channel_entry(virtual_drive *record, unsigned channel);
void vdrive_new_file_entry(virtual_drive *record, unsigned channel, const uint8_t *name, unsigned length, int type);
void vdrive_channel_module_init();

} // namespace ktr
