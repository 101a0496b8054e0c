// CIA1's keyboard and joystick scan of both machines.
#include "c64/c64cia1scan.h"

#include "c64/c64ciacommon.h"
#include "c64/keyboard.h"
#include "chips/cia.h"

namespace ktr {

// Works out what CIA1's ports read from the keyboard matrix and joysticks. Each port's scan is
// selected by the other port's lines and joystick, then masked by its own low outputs and
// joystick.
std::uint8_t c64cia1_scan_port_a(const cia_context *c, cia1_joysticks joy)
{
    std::uint8_t v = c64_keyboard_scan(keyboard.latched_cols, static_cast<std::uint8_t>(c->old_pb & ~joy.port1));
    v &= static_cast<std::uint8_t>(c->registers[CIA_PRA] | ~c->registers[CIA_DDRA]);
    return static_cast<std::uint8_t>(v & ~joy.port2);
}

std::uint8_t c64cia1_port_b_selection(const cia_context *c, cia1_joysticks joy)
{
    return static_cast<std::uint8_t>(c->old_pa & ~joy.port2);
}

std::uint8_t c64cia1_scan_port_b(const cia_context *c, cia1_joysticks joy)
{
    std::uint8_t v = c64_keyboard_scan(keyboard.latched_rows, c64cia1_port_b_selection(c, joy));
    v &= static_cast<std::uint8_t>(c->registers[CIA_PRB] | ~c->registers[CIA_DDRB]);
    return static_cast<std::uint8_t>(v & ~joy.port1);
}

} // namespace ktr
