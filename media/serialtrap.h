// Kernal serial traps: the handlers planted in the Kernal's serial-bus routines turn each bus event into one bus
// operation of the device table and resume the Kernal behind the routine. While true drive emulation owns the
// bus they step aside for every device but the printers 4 and 5.
//
// Kernal locations: $90 status byte, $95 byte to send (also the byte under ATN), the receive address ($A4 on the
// C64) where a received byte is left.
#pragma once

#include <cstdint>

namespace ktr {

struct trap_record;

// Opens the log "Serial", removes the traps of an earlier table and installs the given one (ended by a row
// without handler); 0, or -1 when the serial printers cannot be attached.
int serial_install_trap_table(const trap_record *table);
int serial_install_traps();
int serial_remove_traps();
// Also starts the IEC device emulation.
void serial_set_receive_address(uint16_t address);
// The "IECDevice%d" settings and their options.
int serial_register_iecdevice_resources();
int serial_register_iecdevice_options();
// Starts the emulated device layer and the real device.
void serial_module_init_helpers();
// Machine reset: every open channel of the emulated devices is closed, the real device reset.
void serial_reset_bus_state();
void serial_hook_end_of_file(void (*hook)());
void serial_hook_attention(void (*hook)());
void serial_select_true_drive_mode(int on);
// ORs the status into $90.
void serial_trap_set_status(uint8_t status);

// Trap handlers: 1 when the work is done (the processor resumes behind the routine), 0 to run the Kernal's code.
int serial_trap_attention();
int serial_trap_send_byte();
int serial_trap_receive_byte();
int serial_trap_ready();
// Set while the traps but the attention ones step aside (true drive emulation owns the bus and the current device
// is no printer): the stands_aside flag of their trap records.
const bool *serial_trap_standing_aside();

// The last LISTEN/TALK byte and the last secondary byte seen under ATN.
uint8_t serial_bus_device_byte();
uint8_t serial_bus_secondary_byte();

} // namespace ktr
