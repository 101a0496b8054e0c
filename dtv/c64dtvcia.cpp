// CIA1 and CIA2 of the C64DTV: keyboard, joysticks and light pen on CIA1; VIC bank, serial bus and
// the user port on CIA2. The DTV's CIAs have no time-of-day clock and no serial port: registers
// $08-$0C read $FF.
#include "dtv/c64dtv.h"

#include "c64/c64.h"
#include "c64/c64cia1scan.h"
#include "c64/c64ciacommon.h"
#include "chips/cia.h"
#include "core/interrupt.h"
#include "dtv/c64dtvmem.h"
#include "dtv/hummeradc.h"
#include "dtv/ps2mouse.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "media/rsuser.h"

namespace ktr {

namespace {

// Time of day and the serial data register do not exist on the DTV.
bool missing_register(std::uint16_t addr)
{
    unsigned r = addr & 0x0F;
    return r >= 0x08 && r <= 0x0C;
}

void cia2_port_a_restore(cia_context *, CLOCK, std::uint8_t value)
{
    c64cia2_userport_port_a_restore(value);
    c64cia2_select_bank((value ^ 3) & 3);
}

void cia2_port_a_write(cia_context *c, CLOCK clk, std::uint8_t value)
{
    c64cia2_port_a_write(c, clk, value);
    c64cia2_userport_port_a(value);
}

void cia2_port_b_write(cia_context *, CLOCK, std::uint8_t value)
{
    c64cia2_userport_port_b(value);
}

std::uint8_t cia2_port_b_input(cia_context *c)
{
    // The CIA's own view of its input lines: the user-port RS232 drives them (the register read of
    // port B answers with the DTV's user-port devices instead).
    const std::uint8_t v = rsuser_enabled() ? rsuser_get_status_lines() : 0xFF;
    return static_cast<std::uint8_t>((c->registers[CIA_PRB] & c->registers[CIA_DDRB]) | (v & ~c->registers[CIA_DDRB]));
}

void cia2_reset(cia_context *c)
{
    c64cia2_reset_hook(c);
    c64cia2_userport_reset();
}

// The joystick on the user port is no longer seen by CIA1.
bool port_on_cia1(int port)
{
    return !(hummer_userport_joy_enabled || hummeradc_enabled) || hummer_userport_joy_port != port;
}

cia1_joysticks joysticks_on_cia1()
{
    const auto seen = [](int port) { return port_on_cia1(port) ? joystick_latched.value[port] : std::uint8_t{0}; };
    return {seen(1), seen(2)};
}

std::uint8_t cia1_port_a_input(cia_context *c)
{
    return c64cia1_scan_port_a(c, joysticks_on_cia1());
}

std::uint8_t cia1_port_b_input(cia_context *c)
{
    const cia1_joysticks joy = joysticks_on_cia1();
    std::uint8_t v = c64cia1_scan_port_b(c, joy);
    // The Hummer's joystick up and down switches sit on the first keyboard column.
    if (hummeradc_enabled && !(c64cia1_port_b_selection(c, joy) & 0x01)) {
        v &= static_cast<std::uint8_t>(~(joystick_latched.value[hummer_userport_joy_port] & 0x03));
    }
    return v;
}

constexpr cia_hooks cia1_wiring{
    .port_a_write = c64cia1_pen_port_a,
    .port_b_write = c64cia1_pen_port_b,
    .port_a_input = cia1_port_a_input,
    .port_b_input = cia1_port_b_input,
};

constexpr cia_hooks cia2_wiring{
    .port_a_restore = cia2_port_a_restore,
    .port_a_write = cia2_port_a_write,
    .port_b_write = cia2_port_b_write,
    .port_a_input = c64cia2_port_a_input,
    .port_b_input = cia2_port_b_input,
    .on_reset = cia2_reset,
};

} // namespace

cia_context *c64dtvcia1_create()
{
    return c64cia_create_context("CIA1", IK_IRQ, cia1_wiring);
}

cia_context *c64dtvcia2_create()
{
    c64cia2_set_bank_switch(c64dtvmem_select_vic_bank);
    return c64cia_create_context("CIA2", IK_NMI, cia2_wiring);
}

void c64dtvcia1_store(std::uint16_t addr, std::uint8_t value)
{
    cia_register_write(c64dtv_cia1, addr, value);
}

std::uint8_t c64dtvcia1_read(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    return cia_register_read(c64dtv_cia1, addr);
}

std::uint8_t c64dtvcia1_register_peek(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    return cia_register_peek(c64dtv_cia1, addr);
}

// The user port's port B: what its devices drive, not the CIA's own output. $DD11, a mirror, reaches
// the CIA only.
bool user_port_b(std::uint16_t addr)
{
    return (addr & 0x1F) == 0x01;
}

void c64dtvcia2_store(std::uint16_t addr, std::uint8_t value)
{
    if (user_port_b(addr)) {
        if (hummeradc_enabled) {
            hummeradc_store(value);
        }
        if (ps2mouse_enabled) {
            ps2mouse_store_lines(value);
        }
    }
    cia_register_write(c64dtv_cia2, addr, value);
}

std::uint8_t c64dtv_userport_lines()
{
    std::uint8_t v = 0xFF;
    if (ps2mouse_enabled) {
        v &= static_cast<std::uint8_t>(ps2mouse_read_lines() | 0x3F);
    }
    if (hummeradc_enabled) {
        v &= static_cast<std::uint8_t>(hummeradc_read() | 0xF8);
    }
    if (hummer_userport_joy_enabled) {
        v &= static_cast<std::uint8_t>(~joystick_latched.value[hummer_userport_joy_port] | 0xE0);
    }
    return v;
}

std::uint8_t c64dtvcia2_read(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    if (user_port_b(addr)) {
        cia_register_read(c64dtv_cia2, addr);
        return c64dtv_userport_lines();
    }
    return cia_register_read(c64dtv_cia2, addr);
}

std::uint8_t c64dtvcia2_register_peek(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    return cia_register_peek(c64dtv_cia2, addr);
}

} // namespace ktr
