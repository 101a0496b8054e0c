// The CIA glue both machines share: context creation with the processor's IRQ and NMI lines and the
// VIC-II sync, CIA1's keyboard and joystick scans and light-pen trigger, and CIA2's VIC bank and
// serial-bus port. Each machine's c64cia file adds its own devices on top.
#pragma once

#include <cstdint>

#include "chips/cia.h"
#include "core/maincpu.h"
#include "core/types.h"
#include "drive/iecbus.h"
#include "vicii/vicii.h"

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
// CIA2's own bits of port A: PA0-PA5 as the port drives or leaves them.
inline std::uint8_t c64cia2_port_a_own_lines(const cia_context *c)
{
    return static_cast<std::uint8_t>((c->registers[CIA_PRA] | ~c->registers[CIA_DDRA]) & 0x3F);
}
// The parts of c64cia2_read_port_a kept out of line: the read after the VIC-II's catch-up (always first: it may take
// cycles from this very access), the one that catches the single drive up, the one through any other bus.
std::uint8_t c64cia2_read_port_a_after_vicii(cia_context *c);
std::uint8_t c64cia2_read_port_a_after_drive(cia_context *c, std::uint8_t own, drive_context *ctx, CLOCK clk);
std::uint8_t c64cia2_read_port_a_general(cia_context *c, std::uint8_t own, CLOCK clk);
// A read of the machine's CIA2's port A (the serial bus, polled more than any register, in line where its page
// handler reads it): what cia_register_read does for it with the hooks the machine gave that CIA, that is
// vicii_catch_up(0), cia_take_read_clock and c64cia2_port_a_input in that order, serial_bus_cpu_read opened up.
inline std::uint8_t c64cia2_read_port_a(cia_context *c)
{
    if (vicii.initialized != 0 && vicii_events_due()) [[unlikely]] {
        return c64cia2_read_port_a_after_vicii(c);
    }
    // The machine's CIA2 counts the main processor's clock.
    const CLOCK clk = maincpu_clock;
    cia_take_read_clock_at(c, clk);
    const std::uint8_t own = c64cia2_port_a_own_lines(c);
    if (drive_context *ctx = *iecbus_single_drive_slot) [[likely]] {
        if (iecbus_read_catches_up(ctx, clk)) {
            return c64cia2_read_port_a_after_drive(c, own, ctx, clk);
        }
        const auto v = static_cast<std::uint8_t>(own | iecbus_read_lines());
        c->last_read = v;
        return v;
    }
    return c64cia2_read_port_a_general(c, own, clk);
}
void c64cia2_reset_hook(cia_context *c);

// The user port on CIA2, the same on both machines: PA2 is the RS232 transmit line and, inverted, the
// printer's strobe; port B carries the printer's data and the RS232 control lines.
void c64cia2_userport_port_a(std::uint8_t value);
void c64cia2_userport_port_a_restore(std::uint8_t value);
void c64cia2_userport_port_b(std::uint8_t value);
void c64cia2_userport_reset();

} // namespace ktr
