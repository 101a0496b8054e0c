// C64 side of the serial-bus trap layer: the Kernal trap rows, the bus switches, and the media layers' start.
#include "c64/c64bus.h"

#include "c64/keybuf.h"
#include "core/event.h"
#include "core/traps.h"
#include "drive/iecbus.h"
#include "drive/ieee488.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/mediahooks.h"
#include "media/serial.h"
#include "media/serialclient.h"
#include "media/serialtrap.h"

namespace ktr {

namespace {

// Autostart may type only once the Kernal has had three seconds of PAL time to start.
constexpr CLOCK AUTOSTART_EARLIEST = 2955744;

} // namespace

// The Kernal's serial routines the traps replace; the machine's ROM accessors are filled in at init.
trap_record c64_serial_traps[] = {
    {"SerialListen", 0xED24, 0xEDAB, {0x20, 0x97, 0xEE}, serial_trap_attention, nullptr, nullptr},
    {"SerialSaListen", 0xED37, 0xEDAB, {0x20, 0x8E, 0xEE}, serial_trap_attention, nullptr, nullptr},
    {"SerialSendByte", 0xED41, 0xEDAB, {0x20, 0x97, 0xEE}, serial_trap_send_byte, nullptr, nullptr,
     serial_trap_standing_aside()},
    {"SerialReceiveByte", 0xEE14, 0xEDAB, {0xA9, 0x00, 0x85}, serial_trap_receive_byte, nullptr, nullptr,
     serial_trap_standing_aside()},
    {"SerialReady", 0xEEA9, 0xEDAB, {0xAD, 0x00, 0xDD}, serial_trap_ready, nullptr, nullptr,
     serial_trap_standing_aside()},
    {},
};

void c64_bus_set_true_drive_emulation(int on)
{
    serial_select_true_drive_mode(on);
}

// The line routing of true drives comes with the drive processors; until then nothing is rerouted.
void c64_bus_set_drive_enabled(unsigned, int) {}

// The emulated devices answer on the IEEE-488 bus only while their traps serve the serial bus.
void c64_bus_set_traps_enabled(int on)
{
    iecbus_configure_units(IECBUS_TRAPS, 0, on);
    ieee488_set_active(on);
}

// A load may come over either bus (the IEEE-488 interface's own routines): both report its progress.
void c64_bus_install_eof_hook(void (*hook)())
{
    serial_hook_end_of_file(hook);
    ieee488_set_eof_hook(hook);
}

void c64_bus_install_attention_hook(void (*hook)())
{
    serial_hook_attention(hook);
    ieee488_set_attention_hook(hook);
}

int c64_bus_read_sector(unsigned unit, unsigned track, unsigned sector, uint8_t *buffer)
{
    return serial_read_sector_via_bus(unit, track, sector, buffer);
}

int c64_bus_read_file(unsigned unit, const char *name, uint8_t **data)
{
    return serial_read_file_via_bus(unit, name, data);
}

int c64_bus_write_sector(unsigned unit, unsigned track, unsigned sector, const uint8_t *buffer)
{
    return serial_write_block_stub(unit, track, sector, buffer);
}

int c64_bus_unit_is_local(unsigned unit)
{
    if (unit < 8) {
        return 1;
    }
    int kind = serial_device_kind(unit);
    return kind != SERIAL_DEVICE_REAL && kind != SERIAL_DEVICE_RAW;
}

int c64_bus_unit_is_real_device(unsigned unit)
{
    return unit >= 8 && serial_device_kind(unit) == SERIAL_DEVICE_REAL;
}

int c64_bus_media_init(mem_read_func rom_read, mem_store_func rom_store)
{
    for (trap_record &t : c64_serial_traps) {
        if (t.func != nullptr) {
            t.readfunc = rom_read;
            t.storefunc = rom_store;
        }
    }
    if (serial_install_trap_table(c64_serial_traps) < 0) {
        return -1;
    }
    trap_bus_traps_enabled = c64_bus_set_traps_enabled;
    // The setting may have been read before the machine existed.
    c64_bus_set_traps_enabled(virtual_devices_enabled);
    serial_set_receive_address(0xA4);
    serial_module_init_helpers();
    autostart_module_init(AUTOSTART_EARLIEST, 1, 0xCC, 0xD1, 0xD3, 0xD5);

    media_machine_hooks hooks{};
    hooks.keybuf_push_text = keybuf_push_text;
    hooks.keybuf_queue_empty = keybuf_machine_queue_empty;
    hooks.install_eof_hook = c64_bus_install_eof_hook;
    hooks.install_attention_hook = c64_bus_install_attention_hook;
    // Autostart restores snapshot files through the machine's own reader.
    hooks.snapshot_load_file = [](const char *name) {
        return event_hooks.snapshot_load ? event_hooks.snapshot_load(name, 0) : -1;
    };
    mediahooks_install(hooks);
    event_hooks.attach_apply_event = attach_apply_event;
    return 0;
}

} // namespace ktr
