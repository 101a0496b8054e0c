// CIA1 and CIA2 of the C64: keyboard, joysticks, mouse and light pen on CIA1; VIC bank, serial bus
// and user port on CIA2.
#include "c64/c64cia.h"

#include "c64/c64.h"
#include "c64/c64_256k.h"
#include "c64/c64cia1scan.h"
#include "c64/c64ciacommon.h"
#include "c64/c64iec.h"
#include "c64/joystick.h"
#include "c64/c64mem.h"
#include "c64/mouse.h"
#include "cart/digimax.h"
#include "chips/cia.h"
#include "core/interrupt.h"
#include "drive/iecbus.h"
#include "media/printer.h"
#include "media/rsuser.h"

namespace ktr {

namespace {

// ---- CIA1 -----------------------------------------------------------------------------------

void neos_strobe(int port, std::uint8_t value)
{
    if (mouse_enabled && mouse_type == MOUSE_TYPE_NEOS && mouse_port == port) {
        mouse_neos_strobe(value);
    }
}

void cia1_port_a_write(cia_context *c, CLOCK clk, std::uint8_t value)
{
    c64cia1_pen_port_a(c, clk, value);
    // Control port 2 is wired to port A and control port 1 to port B, hence the crossed numbers
    // here and in the input hooks.
    neos_strobe(2, value);
}

// CIA1's serial port sends the user-port RS232's bytes when the shift register is used.
void cia1_serial_out(cia_context *, std::uint8_t byte)
{
    if (rsuser_enabled()) {
        rsuser_shift_out_byte(byte);
    }
}

void cia1_port_b_write(cia_context *c, CLOCK clk, std::uint8_t value)
{
    c64cia1_pen_port_b(c, clk, value);
    neos_strobe(1, value);
}

std::uint8_t mouse_lines(int port)
{
    if (!mouse_enabled || mouse_port != port) {
        // All ones is neutral, because the callers AND this value into the scan.
        return 0xFF;
    }
    if (mouse_type == MOUSE_TYPE_NEOS) {
        return mouse_neos_read();
    }
    if (mouse_type == MOUSE_TYPE_AMIGA) {
        return mouse_amiga_read();
    }
    return 0xFF;
}

cia1_joysticks joysticks()
{
    return {joystick_latched.value[1], joystick_latched.value[2]};
}

std::uint8_t cia1_port_a_input(cia_context *c)
{
    // Keyboard, joystick and mouse can each pull a line low: a scan of 0xFE and mouse lines of
    // 0xEF read as 0xEE.
    return c64cia1_scan_port_a(c, joysticks()) & mouse_lines(2);
}

std::uint8_t cia1_port_b_input(cia_context *c)
{
    return c64cia1_scan_port_b(c, joysticks()) & mouse_lines(1);
}

// ---- CIA2 -----------------------------------------------------------------------------------

void cia2_port_a_restore(cia_context *, CLOCK, std::uint8_t value)
{
    c64cia2_userport_port_a_restore(value);
    // The bank bits are inverted, so a value ending in binary 01 selects bank 2. Unlike a normal
    // write, this calls the bank switch even if the bank number is unchanged, so the video side is
    // set up again after a restore.
    c64cia2_select_bank((value ^ 3) & 3);
    c64_iec_cpu_write(static_cast<std::uint8_t>(~value));
    // The drives' edge detection takes the restored ATN as already seen.
    iec_last_atn = c64_iec_line_record()->cpu_bus & 0x10;
}

void cia2_port_b_write(cia_context *, CLOCK, std::uint8_t value)
{
    c64_parallel_cpu_write(value);
    c64cia2_userport_port_b(value);
}

void cia2_port_a_write(cia_context *c, CLOCK clk, std::uint8_t value)
{
    c64cia2_port_a_write(c, clk, value);
    c64cia2_userport_port_a(value);
}

void cia2_reset(cia_context *c)
{
    // Bank 0 is selected first, then the printer and RS232 lines go to their resting levels.
    c64cia2_reset_hook(c);
    c64cia2_userport_reset();
}

void cia2_port_b_restore(cia_context *, CLOCK, std::uint8_t value)
{
    // The cable has its own restore call, while the printer and RS232 lines are set as by a normal
    // write.
    c64_parallel_cpu_restore(value);
    c64cia2_userport_port_b(value);
}

std::uint8_t cia2_port_b_input(cia_context *c)
{
    // With RS232 enabled its status lines replace the parallel cable, which is then not read here.
    std::uint8_t v = rsuser_enabled() ? rsuser_get_status_lines() : c64_parallel_cpu_read();
    return static_cast<std::uint8_t>((c->registers[CIA_PRB] & c->registers[CIA_DDRB]) | (v & ~c->registers[CIA_DDRB]));
}

void cia2_icr_read_hook(cia_context *)
{
    // The parallel-cable drives' handshakes must be in the flags about to be read.
    c64_parallel_cpu_read();
}

void cia2_pc_pulse(cia_context *, CLOCK)
{
    c64_parallel_cpu_strobe();
}

// c64cia_create_context copies this table and then sets the interrupt line and sync hooks itself,
// so values for those given here would be overwritten.
constexpr cia_hooks cia1_wiring{
    .port_a_write = cia1_port_a_write,
    .port_b_write = cia1_port_b_write,
    .serial_out = cia1_serial_out,
    .port_a_input = cia1_port_a_input,
    .port_b_input = cia1_port_b_input,
};

constexpr cia_hooks cia2_wiring{
    .port_a_restore = cia2_port_a_restore,
    .port_b_restore = cia2_port_b_restore,
    .port_a_write = cia2_port_a_write,
    .port_b_write = cia2_port_b_write,
    .port_a_input = c64cia2_port_a_input,
    .port_b_input = cia2_port_b_input,
    .icr_read_hook = cia2_icr_read_hook,
    .on_reset = cia2_reset,
    .pc_pulse = cia2_pc_pulse,
};

} // namespace

cia_context *cia1_create()
{
    // The interrupt kind picks the line hooks: CIA1 drives the IRQ, CIA2 the NMI.
    return c64cia_create_context("CIA1", IK_IRQ, cia1_wiring);
}

cia_context *cia2_create()
{
    // While the 256K expansion is on, it places the VIC-II's bank inside its RAM.
    c64cia2_set_bank_switch([](int bank) {
        // Tested at every switch, since the expansion can be turned on or off after this callback
        // is installed.
        if (c64_256k_enabled()) {
            c64_256k_select_video_bank(bank);
        } else {
            c64mem_select_vic_bank(bank);
        }
    });
    // The printer's acknowledge pulse ends on the FLAG input.
    printer_userport_set_busy_callback([](int busy) {
        // The callback is installed before the context below is created, so a pulse may come while
        // machine_cia2 is still null.
        if (!busy && machine_cia2 != nullptr) {
            cia_pulse_flag(machine_cia2);
        }
    });
    return c64cia_create_context("CIA2", IK_NMI, cia2_wiring);
}

void cia1_store(std::uint16_t addr, std::uint8_t value)
{
    cia_register_write(machine_cia1, addr, value);
}

std::uint8_t cia1_read(std::uint16_t addr)
{
    return cia_register_read(machine_cia1, addr);
}

std::uint8_t cia1_register_peek(std::uint16_t addr)
{
    return cia_register_peek(machine_cia1, addr);
}

void cia2_store(std::uint16_t addr, std::uint8_t value)
{
    // The mask keeps bit 4, so a write to $DD11 is reported as 0x11 and not as register 1.
    digimax_track_userport_write(addr & 0x1F, value);
    cia_register_write(machine_cia2, addr, value);
}

std::uint8_t cia2_read(std::uint16_t addr)
{
    // The registers repeat every 16 bytes, so $DD10 is port A too. Its reads carry the serial bus
    // lines and take their own path instead of cia_register_read.
    if ((addr & 0x0F) == CIA_PRA) {
        return c64cia2_read_port_a(machine_cia2);
    }
    return cia_register_read(machine_cia2, addr);
}

std::uint8_t cia2_register_peek(std::uint16_t addr)
{
    return cia_register_peek(machine_cia2, addr);
}

void cia2_rs232_flag()
{
    // A FLAG pulse can raise CIA2's NMI if the program has enabled that source; machine_cia2 must
    // already be set.
    cia_pulse_flag(machine_cia2);
}

void cia2_rs232_byte(std::uint8_t byte)
{
    cia_shift_in_byte(machine_cia2, byte);
}

void cia1_extra_rows_hook()
{
}

} // namespace ktr
