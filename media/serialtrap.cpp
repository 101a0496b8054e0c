// Kernal serial traps: bus events from the Kernal's serial routines, done in one step each.
#include "media/serialtrap.h"

#include "media/printer.h"

#include "core/log.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/traps.h"
#include "media/fsdrive.h"
#include "media/iecdevice.h"
#include "media/realdevice.h"
#include "media/serial.h"

namespace ktr {

namespace {

constexpr uint16_t KERNAL_STATUS = 0x90;
constexpr uint16_t KERNAL_BSOUR = 0x95;

struct {
    // Kept whole, not just as a number: the upper half tells LISTEN (0x28 for device 8) from TALK
    // (0x48) when the secondary byte arrives later.
    uint8_t device_byte = 0;
    uint8_t secondary_byte = 0;
    int true_drive_mode = 0;
    // True drive emulation owns the bus for everything but the printers: kept in step with the two
    // above, since every call of a trap asks.
    bool left_to_kernal = false;
    uint16_t receive_address = 0xA4;
    void (*eof_hook)() = nullptr;
    void (*attention_hook)() = nullptr;
    // Borrowed, not copied: the table must outlive its installation, since removal walks through
    // it again.
    const trap_record *table = nullptr;
    bool installed = false;
} state;

log_handle serial_log = LOG_DEFAULT;

unsigned current_device()
{
    return state.device_byte & 0x0F;
}

bool printer_device(unsigned device)
{
    return device == 4 || device == 5;
}

bool left_to_kernal()
{
    return state.left_to_kernal;
}

void update_left_to_kernal()
{
    // Has to run after every change of either input, as serial_trap_standing_aside hands out the
    // address of the flag and its readers see just the stored value.
    state.left_to_kernal = state.true_drive_mode && !printer_device(current_device());
}

void set_device_byte(uint8_t b)
{
    state.device_byte = b;
    update_left_to_kernal();
}

void finish()
{
    // A clear carry is how the Kernal's serial routines report success; errors go into the status
    // byte instead.
    maincpu_registers.p &= static_cast<uint8_t>(~(P_CARRY | P_INTERRUPT));
}

} // namespace

const bool *serial_trap_standing_aside()
{
    // The address stays valid for the whole run, so a caller can fetch it once and read the flag
    // from then on.
    return &state.left_to_kernal;
}

int serial_install_traps()
{
    // Repeated calls do nothing, and without a table there is nothing to plant. The flag keeps a
    // trap from being inserted twice.
    if (state.installed || state.table == nullptr) {
        return 0;
    }
    for (const trap_record *t = state.table; t->func != nullptr; t++) {
        trap_insert(t);
    }
    state.installed = true;
    return 0;
}

int serial_remove_traps()
{
    if (!state.installed || state.table == nullptr) {
        return 0;
    }
    for (const trap_record *t = state.table; t->func != nullptr; t++) {
        trap_delete(t);
    }
    state.installed = false;
    return 0;
}

int serial_install_trap_table(const trap_record *table)
{
    serial_log = log_new_handle("Serial");
    // The old traps go while state.table still points to them; after the assignment they could no
    // longer be found.
    serial_remove_traps();
    state.table = table;
    serial_install_traps();
    return printer_serial_attach_enabled();
}

void serial_set_receive_address(uint16_t address)
{
    state.receive_address = address;
    iecdevice_init();
}

void serial_module_init_helpers()
{
    fsdrive_init();
    realdevice_init();
}

int serial_register_iecdevice_resources()
{
    return iecdevice_register_resources();
}

int serial_register_iecdevice_options()
{
    return iecdevice_register_options();
}

void serial_reset_bus_state()
{
    serial_bus_reset();
    iecdevice_reset();
}

void serial_hook_end_of_file(void (*hook)())
{
    state.eof_hook = hook;
}

void serial_hook_attention(void (*hook)())
{
    state.attention_hook = hook;
}

void serial_select_true_drive_mode(int on)
{
    state.true_drive_mode = on;
    update_left_to_kernal();
}

void serial_trap_set_status(uint8_t status)
{
    // Bits add up over several operations, so an end mark set by one byte is still there after the
    // next until something else clears $90.
    mem_store(KERNAL_STATUS, static_cast<uint8_t>(mem_read(KERNAL_STATUS) | status));
}

uint8_t serial_bus_device_byte()
{
    return state.device_byte;
}

uint8_t serial_bus_secondary_byte()
{
    return state.secondary_byte;
}

int serial_trap_attention()
{
    uint8_t b = mem_read(KERNAL_BSOUR);
    // Under true drive emulation the byte is sorted first. With 0x28 the device is recorded and 0
    // returned; recording it also sets the flag that makes the send, receive and ready traps step
    // aside for what follows.
    if (state.true_drive_mode) {
        unsigned upper = b & 0xF0;
        if (upper == 0x20 || upper == 0x40) {
            if (!printer_device(b & 0x0F)) {
                set_device_byte(b);
                return 0;
            }
            // A LISTEN or TALK to a printer is served whatever device was addressed before.
        } else if (!printer_device(current_device())) {
            return 0;
        }
    }
    // UNLISTEN and UNTALK carry no device number, so the remembered device and secondary bytes say
    // whom they concern.
    if (b == 0x3F) {
        serial_bus_unlisten(state.device_byte, state.secondary_byte, serial_trap_set_status);
    } else if (b == 0x5F) {
        serial_bus_untalk(state.device_byte, state.secondary_byte, serial_trap_set_status);
    } else {
        switch (b & 0xF0) {
        case 0x20:
        case 0x40:
            set_device_byte(b);
            break;
        case 0x60:
            state.secondary_byte = b;
            // The secondary byte itself has no direction. 0x28 followed by 0x62 becomes a listen
            // on channel 2, 0x48 followed by 0x62 a talk.
            if ((state.device_byte & 0xF0) == 0x20) {
                serial_bus_listen(state.device_byte, b, serial_trap_set_status);
            } else if ((state.device_byte & 0xF0) == 0x40) {
                serial_bus_talk(state.device_byte, b, serial_trap_set_status);
            }
            break;
        case 0xE0:
            state.secondary_byte = b;
            serial_bus_close(state.device_byte, b, serial_trap_set_status);
            break;
        case 0xF0:
            state.secondary_byte = b;
            serial_bus_open(state.device_byte, b, serial_trap_set_status);
            break;
        default:
            break;
        }
    }
    // Runs after every byte handled here, so an absent device is reported as soon as it is
    // addressed.
    if (!serial_get_device_entry(current_device())->inuse) {
        serial_trap_set_status(SERIAL_STATUS_NOT_PRESENT);
    }
    finish();
    // The hook comes last and finds status and processor flags already set.
    if (state.attention_hook != nullptr) {
        state.attention_hook();
    }
    return 1;
}

int serial_trap_send_byte()
{
    if (left_to_kernal()) {
        return 0;
    }
    serial_bus_write(state.device_byte, state.secondary_byte, mem_read(KERNAL_BSOUR), serial_trap_set_status);
    finish();
    return 1;
}

int serial_trap_receive_byte()
{
    if (left_to_kernal()) {
        return 0;
    }
    uint8_t v = serial_bus_read(state.device_byte, state.secondary_byte, serial_trap_set_status);
    mem_store(state.receive_address, v);
    // Looks at the collected status in $90, not just at this read. The byte is stored before, so
    // the hook finds it at the receive address.
    if ((mem_read(KERNAL_STATUS) & SERIAL_STATUS_EOF) && state.eof_hook != nullptr) {
        state.eof_hook();
    }
    maincpu_registers.a = v;
    // n and z take the value itself and not a flag bit; serial_trap_ready likewise sets z to 1
    // beside an accumulator of 1, which means "not zero".
    maincpu_registers.n = v;
    maincpu_registers.z = v;
    finish();
    return 1;
}

int serial_trap_ready()
{
    if (left_to_kernal()) {
        return 0;
    }
    // Clears the interrupt flag alone; unlike finish(), it leaves the carry as it was.
    maincpu_registers.p &= static_cast<uint8_t>(~P_INTERRUPT);
    maincpu_registers.a = 1;
    maincpu_registers.n = 0;
    maincpu_registers.z = 1;
    return 1;
}

} // namespace ktr
