// Serial bus client: one LISTEN or TALK kept open between calls, as a program on the computer would.
#include "media/serialclient.h"

#include <cstdio>
#include <cstring>

#include "core/lib.h"
#include "core/log.h"
#include "media/serial.h"

namespace ktr {

namespace {

// Written only through the status callback that goes along with the bus operations. The read and
// write calls return whatever it holds at that moment, so it carries the latest status reported on
// any channel.
uint8_t client_status = 0;
// At most one of the two flags is true: a read ends a LISTEN before it talks, a write ends a TALK
// before it listens. The device number is not remembered, so calls that follow one another must
// name the same device until the channel is closed.
bool listen_active = false;
bool talk_active = false;
unsigned listen_secondary = 0;  // the channel of the LISTEN or TALK kept open
unsigned talk_secondary = 0;

void serial_client_set_status(uint8_t status)
{
    client_status = status;
}

// The secondary bytes as the Kernal sends them under ATN.
uint8_t open_byte(unsigned secondary)
{
    // The mask keeps the channel in the low half: channel 2 gives 0xF2, channel 15 gives 0xFF.
    return static_cast<uint8_t>(0xF0 | (secondary & 0x0F));
}

uint8_t data_byte(unsigned secondary)
{
    // Channel 2 gives 0x62 and channel 15 gives 0x6F, for the data that follows an open.
    return static_cast<uint8_t>(0x60 | (secondary & 0x0F));
}

void end_listen(unsigned device)
{
    if (listen_active) {
        // Uses the remembered channel, not the caller's: the caller may already be on its way to
        // another one.
        serial_bus_unlisten(device, data_byte(listen_secondary), serial_client_set_status);
        listen_active = false;
    }
}

void end_talk(unsigned device)
{
    if (talk_active) {
        serial_bus_untalk(device, data_byte(talk_secondary), serial_client_set_status);
        talk_active = false;
    }
}

} // namespace

int serial_client_open_channel(unsigned device, unsigned secondary, const uint8_t *name, unsigned length)
{
    // The name travels under the same 0xF0 byte as the open and its closing unlisten. This
    // sequence leaves the two active flags as they are.
    serial_bus_open(device, open_byte(secondary), serial_client_set_status);
    // With length 0 the loop is skipped and name may be null, as when the sector read opens
    // channel 15.
    for (unsigned i = 0; i < length; i++) {
        serial_bus_write(device, open_byte(secondary), name[i], serial_client_set_status);
    }
    serial_bus_unlisten(device, open_byte(secondary), serial_client_set_status);
    return 0;
}

int serial_client_read_byte(unsigned device, unsigned secondary, uint8_t *data)
{
    end_listen(device);
    // The secondary byte goes out together with the TALK, so a change of channel needs an untalk
    // and a new TALK; on the same channel the bytes simply follow one another.
    if (talk_active && talk_secondary != secondary) {
        end_talk(device);
    }
    if (!talk_active) {
        // TALK adds 0x40 to the device, so device 8 becomes 0x48; the write side adds 0x20 for
        // LISTEN and gets 0x28. The read and write operations take the plain number.
        serial_bus_talk(device | 0x40, data_byte(secondary), serial_client_set_status);
        talk_active = true;
        talk_secondary = secondary;
    }
    *data = serial_bus_read(device, data_byte(secondary), serial_client_set_status);
    return client_status;
}

int serial_client_write_byte(unsigned device, unsigned secondary, uint8_t data)
{
    end_talk(device);
    if (listen_active && listen_secondary != secondary) {
        end_listen(device);
    }
    if (!listen_active) {
        serial_bus_listen(device | 0x20, data_byte(secondary), serial_client_set_status);
        listen_active = true;
        listen_secondary = secondary;
    }
    serial_bus_write(device, data_byte(secondary), data, serial_client_set_status);
    return client_status;
}

int serial_client_close_channel(unsigned device, unsigned secondary)
{
    // Both states end before the close, so the next read or write on any channel begins with its
    // own TALK or LISTEN.
    end_listen(device);
    end_talk(device);
    serial_bus_close(device, static_cast<uint8_t>(0xE0 | (secondary & 0x0F)), serial_client_set_status);
    return 0;
}

int serial_read_file_via_bus(unsigned device, const char *name, uint8_t **data)
{
    const char *n = name != nullptr ? name : "";
    serial_client_open_channel(device, 0, reinterpret_cast<const uint8_t *>(n),
                               static_cast<unsigned>(std::strlen(n)));
    std::size_t length = 0;
    std::size_t capacity = 0;
    uint8_t *buffer = nullptr;
    for (;;) {
        uint8_t b = 0;
        int status = serial_client_read_byte(device, 0, &b);
        // Tested after the read but before the byte is stored: a file of exactly the limit passes
        // if its last byte carries a status, and the first byte beyond it gives up.
        if (length == SERIAL_CLIENT_READ_LIMIT) {
            // A device that never signals the end would fill the host's memory.
            serial_client_close_channel(device, 0);
            heap_release(buffer);
            *data = nullptr;
            log_write_message(LOG_DEFAULT, "Serial bus read from device %u exceeds %zu bytes, given up.", device,
                              SERIAL_CLIENT_READ_LIMIT);
            return -1;
        }
        if (length == capacity) {
            // Grows by one step of 4096 at a time: 0, 4096, 8192 and so on.
            capacity = capacity / 4096 * 4096 + 4096;
            buffer = static_cast<uint8_t *>(heap_resize(buffer, capacity));
        }
        buffer[length++] = b;
        // Any status ends the file, not just the end mark, and the byte read with it is already
        // stored. A successful call therefore returns at least one byte.
        if (status != 0) {
            break;
        }
    }
    serial_client_close_channel(device, 0);
    *data = buffer;
    return static_cast<int>(length);
}

int serial_read_sector_via_bus(unsigned device, unsigned track, unsigned sector, uint8_t *buffer)
{
    static const uint8_t hash = '#';
    // Channel 2 must be open before the command is sent, because the command names it as the place
    // for the sector.
    serial_client_open_channel(device, 2, &hash, 1);
    serial_client_open_channel(device, 15, nullptr, 0);
    char command[32];
    int n = std::snprintf(command, sizeof command, "U1 2 0 %u %u", track, sector);
    // Track 18, sector 1 sends the 11 characters "U1 2 0 18 1". Even two numbers of ten digits
    // make 28, which fits the 32 bytes.
    for (int i = 0; i < n; i++) {
        serial_client_write_byte(device, 15, static_cast<uint8_t>(command[i]));
    }
    for (unsigned i = 0; i < 256; i++) {
        // The first read sends the unlisten for channel 15, which closes off the command, before
        // the TALK on channel 2. The buffer needs room for 256 bytes.
        serial_client_read_byte(device, 2, &buffer[i]);
    }
    serial_client_close_channel(device, 15);
    serial_client_close_channel(device, 2);
    return 0;
}

int serial_write_block_stub(unsigned, unsigned, unsigned, const uint8_t *)
{
    return 0;
}

} // namespace ktr
