// Serial bus device table and bus operations: real devices go to the host cable, all others to the emulated layer.
#include "media/serial.h"

#include "core/log.h"
#include "media/fsdrive.h"
#include "media/realdevice.h"

namespace ktr {

namespace {

// Keeps one table entry per bus number and routes each bus operation by the kind stored there.
// Kind and handlers are independent: serial_register_device fills in the handlers,
// serial_set_device_kind alone decides between cable and emulation, and neither touches the
// other's part. The bus functions here do not call the handlers themselves; they pass the request
// to realdevice or fsdrive. Handler pointers start out null, so serial_reset_device_table has to
// run before an unregistered entry's handlers are used.
serial_device_entry devices[SERIAL_DEVICES];

// Marks the look-ahead bytes as invalid as well as closing the channels, so a new device does not
// deliver a byte buffered for the previous one.
void clear_channels(serial_device_entry &e)
{
    for (unsigned i = 0; i < SERIAL_CHANNELS; i++) {
        e.isopen[i] = SERIAL_CHANNEL_CLOSED;
        e.nextok[i] = 0;
    }
}

// Takes the whole device byte and keeps its low four bits: 0x28 gives device 8. Only the real kind
// goes to the cable; the virtual, file-system and raw kinds all take the fsdrive path.
bool is_real(unsigned device)
{
    return serial_device_kind(device & 0x0F) == SERIAL_DEVICE_REAL;
}

} // namespace

int device_not_present_read(virtual_drive *, uint8_t *, unsigned)
{
    return SERIAL_STATUS_NOT_PRESENT;
}

int device_not_present_write(virtual_drive *, uint8_t, unsigned)
{
    return SERIAL_STATUS_NOT_PRESENT;
}

int device_not_present_open(virtual_drive *, const uint8_t *, unsigned, unsigned, cbmdos_open_request *)
{
    return SERIAL_STATUS_NOT_PRESENT;
}

int device_not_present_close(virtual_drive *, unsigned)
{
    return SERIAL_STATUS_NOT_PRESENT;
}

// Leaves name, kind and channel state as they are; registration sets the name and clears the
// channels. flushf and listenf become null, as they have no default handler.
void serial_reset_device_table()
{
    // The machine's line record starts with every line released; no device drives a line here.
    for (serial_device_entry &e : devices) {
        e.inuse = 0;
        e.getf = device_not_present_read;
        e.putf = device_not_present_write;
        e.openf = device_not_present_open;
        e.closef = device_not_present_close;
        e.flushf = nullptr;
        e.listenf = nullptr;
    }
}

int serial_register_device(unsigned number, const char *name, serial_read_func getf, serial_write_func putf,
                           serial_open_func openf, serial_close_func closef, serial_flush_func flushf,
                           serial_listen_func listenf)
{
    if (number >= SERIAL_DEVICES) {
        return 1;
    }
    serial_device_entry &e = devices[number];
    // Releasing first drops the old name and marks the entry free before the new handlers go in.
    if (e.inuse) {
        serial_release_device(number);
    }
    e.inuse = 1;
    e.getf = getf;
    e.putf = putf;
    e.openf = openf;
    e.closef = closef;
    e.flushf = flushf;
    e.listenf = listenf;
    // A std::string must not be assigned a null pointer, so a missing name is stored as empty.
    e.name = name != nullptr ? name : "";
    clear_channels(e);
    return 0;
}

int serial_release_device(unsigned number)
{
    if (number >= SERIAL_DEVICES) {
        log_write_error(LOG_DEFAULT, "Illegal device number %d.", static_cast<int>(number));
        return -1;
    }
    serial_device_entry &e = devices[number];
    // Releasing an unused entry is harmless and still returns 0. The handlers stay in place until
    // the next registration or table reset, so inuse is what tells whether the entry is taken.
    if (e.inuse) {
        e.inuse = 0;
        e.name.clear();
        e.name.shrink_to_fit();
    }
    return 0;
}

void serial_release_all_devices()
{
    for (unsigned i = 0; i < SERIAL_DEVICES; i++) {
        serial_release_device(i);
    }
}

serial_device_entry *serial_get_device_entry(unsigned number)
{
    // The mask keeps the index inside the table, so 16 wraps to entry 0 instead of being refused
    // as in serial_register_device.
    return &devices[number & 0x0F];
}

int serial_device_kind(unsigned number)
{
    return devices[number & 0x0F].kind;
}

void serial_set_device_kind(int kind, unsigned number)
{
    // Takes effect at the next bus operation; nothing is opened or closed by the change.
    devices[number & 0x0F].kind = kind;
}

void serial_bus_open(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    if (is_real(device)) {
        realdevice_open(device, secondary, st);
    } else {
        fsdrive_open(device, secondary, st);
    }
}

void serial_bus_close(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    if (is_real(device)) {
        realdevice_close(device, secondary, st);
    } else {
        // fsdrive_command returns its status instead of taking the callback, so it is reported
        // here, cut to the low eight bits.
        st(static_cast<uint8_t>(fsdrive_command(device, secondary)));
    }
}

void serial_bus_listen(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    if (is_real(device)) {
        realdevice_listen(device, secondary, st);
    } else {
        // Listen and talk share one fsdrive call, so the bytes passed on have to tell it which is
        // meant.
        fsdrive_listentalk(device, secondary, st);
    }
}

void serial_bus_talk(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    if (is_real(device)) {
        realdevice_talk(device, secondary, st);
    } else {
        fsdrive_listentalk(device, secondary, st);
    }
}

void serial_bus_unlisten(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    if (is_real(device)) {
        realdevice_unlisten(device, secondary, st);
    } else {
        fsdrive_unlisten(device, secondary, st);
    }
}

void serial_bus_untalk(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    // Emulated devices need no action here, and st is then not called, so the caller's status
    // stays unchanged.
    if (is_real(device)) {
        realdevice_untalk(device, secondary, st);
    }
}

void serial_bus_write(unsigned device, uint8_t secondary, uint8_t data, serial_set_status_func st)
{
    if (is_real(device)) {
        realdevice_write(device, secondary, data, st);
    } else {
        fsdrive_write(device, secondary, data, st);
    }
}

uint8_t serial_bus_read(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    // The byte is the return value; the status travels separately through st.
    if (is_real(device)) {
        return realdevice_read(device, secondary, st);
    }
    return fsdrive_read(device, secondary, st);
}

void serial_bus_reset()
{
    // Both sides are reset whatever the kinds are. The table itself, with its registrations and
    // kinds, is not changed by this function's own code.
    fsdrive_close_all();
    realdevice_reset();
}

} // namespace ktr
