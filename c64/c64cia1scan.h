// CIA1's keyboard and joystick scan, the same on both machines: a port reads the keyboard matrix lines
// that the other port selects, where the joystick on the other port selects as well, under its own
// output bits and its own joystick.
#pragma once

#include <cstdint>

namespace ktr {

struct cia_context;

// The joysticks as CIA1 sees them (a set bit is a closed switch): port 1 on port B, port 2 on port A.
struct cia1_joysticks {
    std::uint8_t port1;
    std::uint8_t port2;
};

// Port A: the matrix columns of the rows port B selects.
std::uint8_t c64cia1_scan_port_a(const cia_context *c, cia1_joysticks joy);
// Port B: the matrix rows of the columns port A selects.
std::uint8_t c64cia1_scan_port_b(const cia_context *c, cia1_joysticks joy);
// The port A lines that select matrix lines for port B (the first column is bit 0).
std::uint8_t c64cia1_port_b_selection(const cia_context *c, cia1_joysticks joy);

} // namespace ktr
