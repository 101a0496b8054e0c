// IEEE-488 bridge to the emulated devices: address, secondary and name of the pending OPEN, and a
// one-byte read-ahead per channel so that the talker can send EOI together with the last byte.
#include "drive/ieeebridge.h"

#include "core/log.h"
#include "drive/drive.h"
#include "drive/ieee488.h"
#include "media/attach.h"
#include "media/serial.h"

namespace ktr {

namespace {

// Turns bytes from the bus into calls on the serial device table. ParallelAttention keeps the
// address and secondary of the current command, and SerialSendByte and receive use them to find
// the device and channel of each data byte. An OPEN is spread over several calls: 0xF0 marks the
// channel as waiting for a name, data bytes fill the name buffer, and UNLISTEN (0x3F) has
// ieee488_secondary_command open the file. Status words go back to the handshake machine, which
// reads the address byte to learn whether to listen or talk.
struct bridge_state {
    std::uint8_t address = 0;   // last LISTEN (0x20 + device) or TALK (0x40 + device)
    std::uint8_t secondary = 0; // last 0x60 data, 0xE0 close or 0xF0 open, each + channel
    // One byte more than the longest name, for the zero that ieee488_secondary_command puts behind
    // it.
    std::uint8_t name[IEEE488_NAME_MAX + 1] = {};
    unsigned count = 0;
    void (*eof_hook)() = nullptr;
    void (*attention_hook)() = nullptr;
};

bridge_state bridge;

unsigned device_of_address() { return bridge.address & 0x0f; }
unsigned channel() { return bridge.secondary & 0x0f; }
serial_device_entry *entry() { return serial_get_device_entry(device_of_address()); }
// The virtual drive of units 8-11; the other devices' handlers take none.
virtual_drive *context()
{
    const unsigned device = device_of_address();
    return device >= DRIVE_FIRST_UNIT && device < DRIVE_FIRST_UNIT + DRIVE_NUM ? attach_unit_vdrive(device) : nullptr;
}

// Device numbers 8-11 served by a true drive belong to it.
bool owned_by_true_drive()
{
    const unsigned device = device_of_address();
    return device >= DRIVE_FIRST_UNIT && device < DRIVE_FIRST_UNIT + DRIVE_NUM &&
           drive_unit_emulated(device - DRIVE_FIRST_UNIT);
}

// Address 0x48 with status 0x40 gives 0x4840; bits above the low byte of status are dropped.
int with_address(int status)
{
    return (bridge.address << 8) | (status & 0xff);
}

bool is_talk(std::uint8_t b) { return (b & 0xf0) == 0x40; }

} // namespace

void ieee488_set_eof_hook(void (*hook)()) { bridge.eof_hook = hook; }
void ieee488_set_attention_hook(void (*hook)()) { bridge.attention_hook = hook; }

std::uint8_t ieee488_bridge_address() { return bridge.address; }
std::uint8_t ieee488_bridge_secondary() { return bridge.secondary; }
unsigned ieee488_bridge_name_count() { return bridge.count; }

void ieee488_bridge_reset()
{
    // The hooks stay installed, and the name bytes need no clearing since count bounds them.
    bridge.address = bridge.secondary = 0;
    bridge.count = 0;
}

int ParallelAttention(int byte)
{
    const auto b = static_cast<std::uint8_t>(byte);
    if (ieee488_bus_lines.trace) {
        log_write_default("ParallelAttention(%02x).", b);
    }
    int status = 0;
    serial_device_entry *e = entry();
    if (b == 0x3f && ((bridge.secondary & 0xf0) == 0xf0 || (bridge.secondary & 0x0f) == 0x0f)) {
        // The OPEN completes with its name, or the command channel gets what was written to it.
        status = ieee488_secondary_command();
    } else {
        switch (b & 0xf0) {
        case 0x20:
        case 0x40:
            bridge.address = b;
            // The device changed with the address, so the entry fetched at the top no longer
            // applies.
            e = entry();
            break;
        case 0x60:
        case 0xe0:
            bridge.secondary = b;
            status = ieee488_secondary_command();
            break;
        case 0xf0:
            bridge.secondary = b;
            // A channel still open from before is closed, then bytes that follow are collected as
            // the new name instead of being written.
            if (e->isopen[channel()] == SERIAL_CHANNEL_OPEN) {
                e->closef(context(), channel());
            }
            e->isopen[channel()] = SERIAL_CHANNEL_NAME_PENDING;
            break;
        default:
            break;
        }
    }
    if (!e->inuse) {
        status |= SERIAL_STATUS_NOT_PRESENT;
    }
    const unsigned upper = b & 0xf0;
    if ((upper == 0x20 || upper == 0x40 || upper == 0x60 || b == 0x3f) && e->listenf && device_of_address() >= 8) {
        e->listenf(context(), channel());
    }
    // Cleared after listenf, which still needs the device and channel, and before with_address:
    // the zero address byte tells in1_atn_high that nobody is addressed any more.
    if (b == 0x3f || b == 0x5f) {
        bridge.address = 0;
        bridge.secondary = 0;
    }
    status = with_address(status);
    if (bridge.attention_hook) {
        bridge.attention_hook();
    }
    return status;
}

int SerialSendByte(int byte)
{
    const auto b = static_cast<std::uint8_t>(byte);
    serial_device_entry *e = entry();
    if (owned_by_true_drive() || !e->inuse) {
        return with_address(SERIAL_STATUS_WRITE_ABSENT);
    }
    int status = 0;
    if (e->isopen[channel()] == SERIAL_CHANNEL_NAME_PENDING) {
        if (ieee488_bus_lines.trace) {
            log_write_default("SerialSendByte[%2u] = %02x.", bridge.count, b);
        }
        // Longer names are cut at 255 bytes.
        if (bridge.count < IEEE488_NAME_MAX) {
            bridge.name[bridge.count++] = b;
        }
    } else {
        status = e->putf(context(), b, channel());
    }
    return with_address(status);
}

int receive(std::uint8_t *byte, int keep)
{
    serial_device_entry *e = entry();
    if (owned_by_true_drive() || !e->inuse) {
        return with_address(SERIAL_STATUS_WRITE_ABSENT);
    }
    const unsigned ch = channel();
    // Status is stored beside its byte, so end of file arrives with the last byte. A talker's peek
    // with keep 1 and its later call with keep 0 cost one getf between them.
    if (!e->lastok[ch]) {
        e->lastst[ch] = e->getf(context(), &e->lastbyte[ch], ch);
        e->lastok[ch] = 1;
    }
    *byte = e->lastbyte[ch];
    if (!keep) {
        e->lastok[ch] = 0;
    }
    const int status = with_address(e->lastst[ch]);
    if (ieee488_bus_lines.trace) {
        log_write_default("receive: sa=%02x lastb = %02x (data=%02x), ok=%s, st=%04x, nextb = %02x, ok=%s, st=%04x.",
                          bridge.secondary, e->lastbyte[ch], *byte, e->lastok[ch] ? "ok" : "no",
                          static_cast<unsigned>(status), e->nextbyte[ch], e->nextok[ch] ? "ok" : "no",
                          static_cast<unsigned>(e->nextst[ch]));
    }
    if ((status & SERIAL_STATUS_EOF) && bridge.eof_hook) {
        bridge.eof_hook();
    }
    return status;
}

int ieee488_secondary_command()
{
    serial_device_entry *e = entry();
    // A non-zero low byte makes in1_atn_high release the bus, so a true drive at this number is
    // left alone on it.
    if (owned_by_true_drive() || !e->inuse) {
        return with_address(SERIAL_STATUS_WRITE_ABSENT);
    }
    const std::uint8_t s = bridge.secondary;
    const unsigned c = s & 0x0f;
    virtual_drive *ctx = context();
    // Open and close discard the byte read ahead, which belonged to the channel's former file.
    if ((s & 0xf0) != 0x60) {
        e->nextok[c] = 0;
        e->lastok[c] = 0;
    }
    int status = 0;
    switch (s & 0xf0) {
    case 0xe0:
        e->isopen[c] = SERIAL_CHANNEL_CLOSED;
        // The plain device status is enough here, as ParallelAttention adds the address byte.
        return e->closef(ctx, c);
    case 0xf0:
        if (e->isopen[c] == SERIAL_CHANNEL_OPEN) {
            log_write_default("Bogus close?");
            e->closef(ctx, c);
            e->isopen[c] = SERIAL_CHANNEL_NAME_PENDING;
        }
        if (e->isopen[c] == SERIAL_CHANNEL_NAME_PENDING) {
            e->isopen[c] = SERIAL_CHANNEL_OPEN;
            bridge.name[bridge.count] = 0;
            status = e->openf(ctx, bridge.name, bridge.count, c, nullptr);
            bridge.count = 0;
            // A failed open leaves the channel closed, so the next data secondary tries a nameless
            // open.
            if (status) {
                e->isopen[c] = SERIAL_CHANNEL_CLOSED;
                e->closef(ctx, c);
                log_write_error(LOG_DEFAULT, "Cannot open file. Status $%02x.", static_cast<unsigned>(status));
            }
        }
        if (e->flushf) {
            e->flushf(ctx, c);
        }
        return status;
    case 0x60:
        if (e->isopen[c] == SERIAL_CHANNEL_CLOSED) {
            // A channel used without OPEN; what was written before goes to it now.
            e->isopen[c] = SERIAL_CHANNEL_OPEN;
            status = e->openf(ctx, nullptr, 0, c, nullptr);
            for (unsigned i = 0; i < bridge.count; ++i) {
                e->putf(ctx, bridge.name[i], c);
            }
            bridge.count = 0;
        }
        if (e->flushf) {
            e->flushf(ctx, c);
        }
        // Reads ahead so that an error shows while the command is still being answered. End of
        // file is masked out, or a one-byte file would look like a failure: 0x4840 gives 0x00 and
        // the talk starts, 0x4880 gives 0x80 and it does not. keep 1 saves the byte for the
        // talker.
        if (status == 0 && is_talk(bridge.address)) {
            std::uint8_t first = 0;
            status = receive(&first, 1) & 0xbf;
        }
        return status;
    default:
        log_write_error(LOG_DEFAULT, "Unknown command %02X.", static_cast<unsigned>(s));
        return 0;
    }
}

} // namespace ktr
