// Emulated side of the serial bus: channel open states, OPEN name collection, handler calls.
#include "media/fsdrive.h"

#include "core/log.h"
#include "media/attach.h"

namespace ktr {

namespace {

// Turns serial bus events into calls of the handlers in the addressed device entry, with an open
// state kept for each channel. An OPEN just marks its channel as name pending; the bytes written
// next collect in the name buffer, and the unlisten or a later command byte hands them to the open
// handler. From then on writes and reads go straight to the put and get handlers. The name buffer
// is shared by all units and channels, so one name has to be completed before the bytes of another
// arrive.
log_handle fsdrive_log = LOG_DEFAULT;

struct {
    // The extra byte holds the zero that open_with_name puts at bytes[count], even when count has
    // reached 255.
    uint8_t bytes[FSDRIVE_NAME_MAX + 1];
    unsigned count;
} name_buffer;

// Only units 8-11 have a virtual drive record; printers and unknown numbers get none.
virtual_drive *context_of(unsigned unit)
{
    return unit >= 8 && unit <= 11 ? attach_unit_vdrive(unit) : nullptr;
}

// Completes a pending OPEN with the name collected so far.
int open_with_name(serial_device_entry &e, virtual_drive *context, unsigned channel)
{
    e.isopen[channel] = SERIAL_CHANNEL_OPEN;
    name_buffer.bytes[name_buffer.count] = 0;
    int status = e.openf(context, name_buffer.bytes, name_buffer.count, channel, nullptr);
    // Emptied after success and failure alike, so the next name starts at byte 0.
    name_buffer.count = 0;
    if (status != 0) {
        e.isopen[channel] = SERIAL_CHANNEL_CLOSED;
        // The close handler runs after a failed open too, so it has to cope with a channel that
        // never opened.
        e.closef(context, channel);
        log_write_error(fsdrive_log, "Cannot open file. Status $%02x.", static_cast<unsigned>(status));
    }
    return status;
}

} // namespace

void fsdrive_init()
{
    fsdrive_log = log_new_handle("FSDrive");
}

void fsdrive_open(unsigned device, uint8_t secondary, serial_set_status_func)
{
    // The low four bits alone count: device 0x28 is unit 8, and secondary 0xF2 is channel 2.
    unsigned unit = device & 0x0F;
    unsigned channel = secondary & 0x0F;
    serial_device_entry &e = *serial_get_device_entry(unit);
    if (e.isopen[channel] == SERIAL_CHANNEL_OPEN) {
        e.closef(context_of(unit), channel);
    }
    e.isopen[channel] = SERIAL_CHANNEL_NAME_PENDING;
}

void fsdrive_write(unsigned device, uint8_t secondary, uint8_t data, serial_set_status_func st)
{
    unsigned unit = device & 0x0F;
    unsigned channel = secondary & 0x0F;
    serial_device_entry &e = *serial_get_device_entry(unit);
    if (!e.inuse) {
        st(SERIAL_STATUS_WRITE_ABSENT);
        return;
    }
    if (e.isopen[channel] == SERIAL_CHANNEL_NAME_PENDING) {
        // Name bytes past 255 are dropped, and no status is reported for any name byte.
        if (name_buffer.count < FSDRIVE_NAME_MAX) {
            name_buffer.bytes[name_buffer.count++] = data;
        }
        return;
    }
    st(static_cast<uint8_t>(e.putf(context_of(unit), data, channel)));
}

uint8_t fsdrive_read(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    unsigned unit = device & 0x0F;
    unsigned channel = secondary & 0x0F;
    serial_device_entry &e = *serial_get_device_entry(unit);
    int status = e.getf(context_of(unit), &e.nextbyte[channel], channel);
    e.nextok[channel] = 0;
    st(static_cast<uint8_t>(status));
    return e.nextbyte[channel];
}

void fsdrive_listentalk(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    unsigned unit = device & 0x0F;
    serial_device_entry &e = *serial_get_device_entry(unit);
    // The command goes first, so a pending OPEN is completed before the listen handler hears of
    // the channel.
    st(static_cast<uint8_t>(fsdrive_command(device, secondary)));
    if (e.listenf != nullptr && unit >= 8) {
        e.listenf(context_of(unit), secondary & 0x0F);
    }
}

void fsdrive_unlisten(unsigned device, uint8_t secondary, serial_set_status_func st)
{
    unsigned unit = device & 0x0F;
    unsigned channel = secondary & 0x0F;
    serial_device_entry &e = *serial_get_device_entry(unit);
    // The kind 0xF0 ends the name of an OPEN, so 0xF2 opens channel 2 here. Channel 15 takes this
    // path with other kinds too: 0x6F reaches the data case of fsdrive_command, which ends in a
    // flush.
    if ((secondary & 0xF0) == 0xF0 || channel == 15) {
        st(static_cast<uint8_t>(fsdrive_command(device, secondary)));
        e.nextok[channel] = 0;
    } else if (e.listenf != nullptr && unit >= 8) {
        e.listenf(context_of(unit), channel);
    }
}

int fsdrive_command(unsigned device, uint8_t secondary)
{
    unsigned unit = device & 0x0F;
    unsigned channel = secondary & 0x0F;
    serial_device_entry &e = *serial_get_device_entry(unit);
    virtual_drive *context = context_of(unit);
    unsigned kind = secondary & 0xF0;
    if (kind != 0x60) {
        e.nextok[channel] = 0;
    }
    int status = 0;
    switch (kind) {
    case 0xE0:
        e.isopen[channel] = SERIAL_CHANNEL_CLOSED;
        // Leaves at once, so no flush follows a close.
        return e.closef(context, channel);
    case 0xF0:
        if (e.isopen[channel] == SERIAL_CHANNEL_OPEN) {
            log_write_warning(fsdrive_log, "Bogus close?");
            e.closef(context, channel);
            status = open_with_name(e, context, channel);
        } else if (e.isopen[channel] == SERIAL_CHANNEL_NAME_PENDING) {
            status = open_with_name(e, context, channel);
        }
        break;
    case 0x60:
        if (e.isopen[channel] == SERIAL_CHANNEL_NAME_PENDING) {
            // A data secondary instead of UNLISTEN: the channel opens without a name and the bytes are data.
            e.isopen[channel] = SERIAL_CHANNEL_OPEN;
            status = e.openf(context, nullptr, 0, channel, nullptr);
            // Replays in order of arrival the bytes that fsdrive_write had taken for a name.
            for (unsigned i = 0; i < name_buffer.count; i++) {
                e.putf(context, name_buffer.bytes[i], channel);
            }
            name_buffer.count = 0;
        }
        break;
    default:
        log_write_error(fsdrive_log, "Unknown command %02X.", static_cast<unsigned>(secondary));
        return 0;
    }
    if (e.flushf != nullptr) {
        e.flushf(context, channel);
    }
    return status;
}

void fsdrive_close_all()
{
    for (unsigned unit = 0; unit < SERIAL_DEVICES; unit++) {
        serial_device_entry &e = *serial_get_device_entry(unit);
        if (!e.inuse) {
            continue;
        }
        for (unsigned channel = 0; channel < SERIAL_CHANNELS; channel++) {
            // Channels still waiting for a name are closed as well, not just the open ones.
            if (e.isopen[channel] != SERIAL_CHANNEL_CLOSED) {
                e.isopen[channel] = SERIAL_CHANNEL_CLOSED;
                e.closef(context_of(unit), channel);
            }
        }
    }
}

} // namespace ktr
