// The CIA glue both machines share: context creation with the processor's IRQ and NMI lines and the
// VIC-II sync, CIA1's keyboard and joystick scans and light-pen trigger, and CIA2's VIC bank and
// serial-bus port. Each machine's c64cia file adds its own devices on top.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

struct cia_context;
struct cia_hooks;

// A zero-filled context on the main processor's clock with the machine's port wiring, the line
// hooks of its kind (IK_IRQ or IK_NMI) and the VIC-II catch-up before every access, defaults filled.
cia_context *c64cia_create_context(const char *name, int kind, const cia_hooks &ports);

// One port's keyboard lines: those of the matrix lines the low bits of `selecting` pick (c64cia1scan.h
// reads CIA1's ports through it).
std::uint8_t c64_keyboard_scan(const std::uint32_t *matrix, std::uint8_t selecting);
// CIA1's light pen, fired by a port A line meeting a key on column 4 or by PB4 falling.
void c64cia1_pen_port_a(cia_context *c, CLOCK clk, std::uint8_t value);
void c64cia1_pen_port_b(cia_context *c, CLOCK clk, std::uint8_t value);

// CIA2 port A: bits 0-1 (inverted) choose the VIC bank, bits 3-5 drive the serial bus, bits 6-7 read
// it. The machine hands its memory map's bank switch before the first access.
void c64cia2_set_bank_switch(void (*select_vic_bank)(int bank));
void c64cia2_select_bank(int bank);
void c64cia2_port_a_write(cia_context *c, CLOCK clk, std::uint8_t value);
std::uint8_t c64cia2_port_a_input(cia_context *c);
// A read of the machine's CIA2's port A (the serial bus, polled more than any register): what cia_register_read
// does for it, with the hooks the machine gave that CIA called directly.
std::uint8_t c64cia2_read_port_a(cia_context *c);
void c64cia2_reset_hook(cia_context *c);

// The user port on CIA2, the same on both machines: PA2 is the RS232 transmit line and, inverted, the
// printer's strobe; port B carries the printer's data and the RS232 control lines.
void c64cia2_userport_port_a(std::uint8_t value);
void c64cia2_userport_port_a_restore(std::uint8_t value);
void c64cia2_userport_port_b(std::uint8_t value);
void c64cia2_userport_reset();

} // namespace ktr
