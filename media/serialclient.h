// Serial bus client: the emulator itself talks to a device through the bus operations (open a channel, send a
// name, read and write bytes, close), for whole-file reads, directory reads and block reads of a unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

int serial_client_open_channel(unsigned device, unsigned secondary, const uint8_t *name, unsigned length);
// The status of the read (0x40 on the last byte).
int serial_client_read_byte(unsigned device, unsigned secondary, uint8_t *data);
int serial_client_write_byte(unsigned device, unsigned secondary, uint8_t data);
int serial_client_close_channel(unsigned device, unsigned secondary);

// The most a whole-file read takes in: more than any Commodore drive holds.
inline constexpr std::size_t SERIAL_CLIENT_READ_LIMIT = 16u * 1024 * 1024;

// Reads a whole file on channel 0; the length, with *data a heap block the caller releases (heap_release);
// -1 with *data null when the device is still sending after SERIAL_CLIENT_READ_LIMIT bytes.
int serial_read_file_via_bus(unsigned device, const char *name, uint8_t **data);
// Block read: "#" on channel 2, "U1 2 0 track sector" on channel 15, 256 bytes from channel 2. Always 0.
int serial_read_sector_via_bus(unsigned device, unsigned track, unsigned sector, uint8_t *buffer);
// Block writes to devices on the bus are not supported; 0.
int serial_write_block_stub(unsigned device, unsigned track, unsigned sector, const uint8_t *buffer);

} // namespace ktr
