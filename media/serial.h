// Serial bus device table and bus operations: the 16 device numbers of the Commodore serial bus, each with the
// handlers of an emulated device (virtual drive, file-system device, serial printer) or marked as a real device
// on the host's cable. Every bus event of the Kernal traps (or of the bus client) becomes one bus operation.
//
// Status values are the Kernal's status bits ($90): 0x80 device not present, 0x83 write to an absent device,
// 0x02 read time-out, 0x40 end of file; 0 is success.
#pragma once

#include <cstdint>
#include <string>

namespace ktr {

struct virtual_drive;
struct cbmdos_open_request;

inline constexpr unsigned SERIAL_DEVICES = 16;
inline constexpr unsigned SERIAL_CHANNELS = 16;

inline constexpr int SERIAL_STATUS_EOF = 0x40;
inline constexpr int SERIAL_STATUS_TIMEOUT_READ = 0x02;
inline constexpr int SERIAL_STATUS_NOT_PRESENT = 0x80;
inline constexpr int SERIAL_STATUS_WRITE_ABSENT = 0x83;

// Device kinds, as the attach layer sets them.
enum serial_device_kind_code : int {
    SERIAL_DEVICE_VIRTUAL = 0,
    SERIAL_DEVICE_FS = 1,
    SERIAL_DEVICE_REAL = 2,
    SERIAL_DEVICE_RAW = 3,
};

// Open states of a channel.
enum : int {
    SERIAL_CHANNEL_CLOSED = 0,
    SERIAL_CHANNEL_NAME_PENDING = 1,
    SERIAL_CHANNEL_OPEN = 2,
};

// Handlers of an emulated device; the context is the unit's virtual drive (units 8-11) or null (0-7).
using serial_read_func = int (*)(virtual_drive *context, uint8_t *data, unsigned secondary);
using serial_write_func = int (*)(virtual_drive *context, uint8_t data, unsigned secondary);
using serial_open_func = int (*)(virtual_drive *context, const uint8_t *name, unsigned length, unsigned secondary,
                                 cbmdos_open_request *extra);
using serial_close_func = int (*)(virtual_drive *context, unsigned secondary);
using serial_flush_func = void (*)(virtual_drive *context, unsigned secondary);
using serial_listen_func = void (*)(virtual_drive *context, unsigned secondary);

// Receives one status byte of a bus operation (the traps OR it into $90).
using serial_set_status_func = void (*)(uint8_t status);

struct serial_device_entry {
    int inuse;
    int isopen[SERIAL_CHANNELS];
    std::string name;
    serial_read_func getf;
    serial_write_func putf;
    serial_open_func openf;
    serial_close_func closef;
    serial_flush_func flushf;    // may be null
    serial_listen_func listenf;  // may be null
    uint8_t nextbyte[SERIAL_CHANNELS];
    uint8_t nextok[SERIAL_CHANNELS];
    int nextst[SERIAL_CHANNELS];
    int kind;
    uint8_t lastbyte[SERIAL_CHANNELS];
    uint8_t lastok[SERIAL_CHANNELS];
    int lastst[SERIAL_CHANNELS];
};

// The default handlers of every entry: they answer "device not present" whatever they are given.
int device_not_present_read(virtual_drive *, uint8_t *, unsigned);
int device_not_present_write(virtual_drive *, uint8_t, unsigned);
int device_not_present_open(virtual_drive *, const uint8_t *, unsigned, unsigned, cbmdos_open_request *);
int device_not_present_close(virtual_drive *, unsigned);

// Table management.
void serial_reset_device_table();
// 1 for a number above 15 (nothing changes), else 0; an entry in use is released first.
int serial_register_device(unsigned number, const char *name, serial_read_func getf, serial_write_func putf,
                           serial_open_func openf, serial_close_func closef, serial_flush_func flushf,
                           serial_listen_func listenf);
// -1 for a number above 15 ("Illegal device number %d."), else 0.
int serial_release_device(unsigned number);
void serial_release_all_devices();
// The entry of a device number 0-15 (callers pass 0-15).
serial_device_entry *serial_get_device_entry(unsigned number);
int serial_device_kind(unsigned number);
void serial_set_device_kind(int kind, unsigned number);

// Bus operations: the device byte's low four bits are the device number.
void serial_bus_open(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_close(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_listen(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_talk(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_unlisten(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_untalk(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_write(unsigned device, uint8_t secondary, uint8_t data, serial_set_status_func st);
uint8_t serial_bus_read(unsigned device, uint8_t secondary, serial_set_status_func st);
void serial_bus_reset();

} // namespace ktr
