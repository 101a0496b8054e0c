// ACIA RS232 cartridge: a 6551 in the $DE00 expansion area, as a plain ACIA, a Swiftlink or a Turbo232, that
// exchanges bytes with one of the host RS232 devices once per byte time and interrupts the processor.
//
// Registers (address AND 3; AND 7 for the Turbo232):
//   0  read: receive data (clears "receive full")      write: transmit data
//   1  read: status (bit 7 interrupt, 4 transmit empty, 3 receive full, 2 overrun; drops the interrupt)
//                                                      write: programmed reset
//   2  command (bit 0 DTR, bit 1 receive interrupt off, bits 3-2 = 01 transmit interrupt)
//   3  control (bits 3-0 baud rate)
//   7  Turbo232 enhanced speed (bits 1-0: 230400, 115200, 57600, 28800 baud while control bits 3-0 are 0)
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

enum : int {
    ACIA_MODE_NORMAL = 0,
    ACIA_MODE_SWIFTLINK = 1,
    ACIA_MODE_TURBO232 = 2,
};

// Acia1Irq values.
enum : int {
    ACIA_INT_NONE = 0,
    ACIA_INT_IRQ = 1,
    ACIA_INT_NMI = 2,
};

// Settings "Acia1Dev", "Acia1Irq", "Acia1Mode" and the option -myaciadev.
int acia_register_resources();
int acia_register_options();
// Interrupt source, alarm and clock guard hook of the machine's processor; the machine calls it once they exist.
void acia_init();
// Machine reset: registers cleared, the host device closed, the interrupt dropped.
void acia_reset_chip();
// Machine shutdown: the reset, and the alarm freed before its queue goes.
void acia_shutdown();

// The offset is the address; the register is taken from its low bits.
std::uint8_t acia_read_io(std::uint16_t addr);
void acia_write_register(std::uint16_t addr, std::uint8_t byte);

// Cycles between two byte times at the current baud rate.
int acia_cycles_per_byte();

int acia_snapshot_write(snapshot_file *s);
// 0; 1 when the snapshot has no module of a version this build reads (the machine then switches the
// cartridge off); -1 when the module is short or holds a value out of range (the load fails).
int acia_snapshot_read(snapshot_file *s);

} // namespace ktr
