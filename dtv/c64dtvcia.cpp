// CIA1 and CIA2 of the C64DTV: keyboard, joysticks and light pen on CIA1; VIC bank, serial bus and
// the user port on CIA2. The DTV's CIAs have no time-of-day clock and no serial port: registers
// $08-$0C read $FF.
#include "c64/c64cia.h"

#include "c64/c64.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "chips/cia.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/maincpu.h"
#include "drive/iecbus.h"
#include "dtv/c64dtvmem.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

int vic_bank = 0;

void sync_write()
{
    vicii_catch_up_access();
}

void sync_read()
{
    vicii_catch_up(0);
}

void nothing_restore(cia_context *, CLOCK, std::uint8_t)
{
}

void nothing_write(cia_context *, CLOCK, std::uint8_t)
{
}

void nothing_serial(cia_context *, std::uint8_t)
{
}

void nothing_ctx(cia_context *)
{
}

void nothing_pulse(cia_context *, CLOCK)
{
}

void irq_set(cia_context *c, int level, CLOCK clk)
{
    interrupt_set_irq(maincpu_interrupts, static_cast<unsigned>(c->interrupt_source), level, clk);
}

void irq_restore(cia_context *c, int level)
{
    interrupt_reload_irq_line(maincpu_interrupts, static_cast<unsigned>(c->interrupt_source), level);
}

void nmi_set(cia_context *c, int level, CLOCK clk)
{
    interrupt_set_nmi(maincpu_interrupts, static_cast<unsigned>(c->interrupt_source), level, clk);
}

void nmi_restore(cia_context *c, int level)
{
    interrupt_reload_nmi_line(maincpu_interrupts, static_cast<unsigned>(c->interrupt_source), level);
}

cia_context *new_context(const char *name, int kind)
{
    auto *c = static_cast<cia_context *>(heap_alloc_zeroed(1, sizeof(cia_context)));
    c->name = heap_copy_string(name);
    c->interrupt_kind = kind;
    c->clk_ptr = &maincpu_clock;
    c->rmw_flag = &maincpu_rmw_active;
    c->tod_tick_interval = CIA_TOD_TICK_CYCLES;
    c->prv = nullptr;
    c->owner = nullptr;
    return c;
}

// Time of day and the serial data register do not exist on the DTV.
bool missing_register(std::uint16_t addr)
{
    unsigned r = addr & 0x0F;
    return r >= 0x08 && r <= 0x0C;
}

// ---- CIA1 -----------------------------------------------------------------------------------

void cia1_port_a_write(cia_context *, CLOCK, std::uint8_t value)
{
    // A line driven low that meets a key on column 4 is the light pen input going active.
    for (int r = 0; r < 8; ++r) {
        if (!(value & (1 << r)) && (keyboard.latched_rows[r] & 0x10)) {
            vicii_latch_pen_position(maincpu_clock);
        }
    }
}

void cia1_port_b_write(cia_context *c, CLOCK clk, std::uint8_t value)
{
    if ((c->old_pb & 0x10) && !(value & 0x10)) {
        vicii_latch_pen_position(clk);
    }
}

std::uint8_t cia1_port_a_input(cia_context *c)
{
    std::uint8_t v = 0xFF;
    std::uint8_t lines_b = static_cast<std::uint8_t>(c->old_pb & ~joystick_latched.value[1]);
    for (int col = 0; col < 8; ++col) {
        if (!(lines_b & (1 << col))) {
            v &= static_cast<std::uint8_t>(~keyboard.latched_cols[col]);
        }
    }
    v &= static_cast<std::uint8_t>(c->registers[CIA_PRA] | ~c->registers[CIA_DDRA]);
    v &= static_cast<std::uint8_t>(~joystick_latched.value[2]);
    return v;
}

std::uint8_t cia1_port_b_input(cia_context *c)
{
    std::uint8_t v = 0xFF;
    std::uint8_t lines_a = static_cast<std::uint8_t>(c->old_pa & ~joystick_latched.value[2]);
    for (int row = 0; row < 8; ++row) {
        if (!(lines_a & (1 << row))) {
            v &= static_cast<std::uint8_t>(~keyboard.latched_rows[row]);
        }
    }
    v &= static_cast<std::uint8_t>(c->registers[CIA_PRB] | ~c->registers[CIA_DDRB]);
    v &= static_cast<std::uint8_t>(~joystick_latched.value[1]);
    return v;
}

// ---- CIA2 -----------------------------------------------------------------------------------

void select_bank(int bank)
{
    vic_bank = bank;
    c64mem_select_vic_bank(bank);
}

void cia2_port_a_write(cia_context *, CLOCK, std::uint8_t value)
{
    int bank = (~value) & 3;
    if (bank != vic_bank) {
        select_bank(bank);
    }
    serial_bus_cpu_write(static_cast<std::uint8_t>(~value), maincpu_clock);
}

void cia2_port_a_restore(cia_context *, CLOCK, std::uint8_t value)
{
    select_bank((value ^ 3) & 3);
}

std::uint8_t cia2_port_a_input(cia_context *c)
{
    return static_cast<std::uint8_t>(((c->registers[CIA_PRA] | ~c->registers[CIA_DDRA]) & 0x3F) |
                                     serial_bus_cpu_read(maincpu_clock));
}

std::uint8_t cia2_port_b_input(cia_context *c)
{
    // Nothing drives the user port (the PS/2 mouse and the Hummer ADC come with the DTV's devices).
    return static_cast<std::uint8_t>(c->registers[CIA_PRB] | ~c->registers[CIA_DDRB]);
}

void cia2_reset_hook(cia_context *)
{
    select_bank(0);
}

} // namespace

cia_context *cia1_create()
{
    cia_context *c = new_context("CIA1", IK_IRQ);
    cia_hooks &h = c->hooks;
    h.port_a_restore = nothing_restore;
    h.port_b_restore = nothing_restore;
    h.port_a_write = cia1_port_a_write;
    h.port_b_write = cia1_port_b_write;
    h.serial_out = nothing_serial;
    h.port_a_input = cia1_port_a_input;
    h.port_b_input = cia1_port_b_input;
    h.icr_read_hook = nothing_ctx;
    h.serial_in_read = nothing_ctx;
    h.irq_line_set = irq_set;
    h.irq_line_restore = irq_restore;
    h.on_reset = nothing_ctx;
    h.pc_pulse = nothing_pulse;
    h.sync_before_write = sync_write;
    h.sync_before_read = sync_read;
    h.sync_before_peek = sync_read;
    cia_fill_defaults(c);
    return c;
}

cia_context *cia2_create()
{
    cia_context *c = new_context("CIA2", IK_NMI);
    cia_hooks &h = c->hooks;
    h.port_a_restore = cia2_port_a_restore;
    h.port_b_restore = nothing_restore;
    h.port_a_write = cia2_port_a_write;
    h.port_b_write = nothing_write;
    h.serial_out = nothing_serial;
    h.port_a_input = cia2_port_a_input;
    h.port_b_input = cia2_port_b_input;
    h.icr_read_hook = nothing_ctx;
    h.serial_in_read = nothing_ctx;
    h.irq_line_set = nmi_set;
    h.irq_line_restore = nmi_restore;
    h.on_reset = cia2_reset_hook;
    h.pc_pulse = nothing_pulse;
    h.sync_before_write = sync_write;
    h.sync_before_read = sync_read;
    h.sync_before_peek = sync_read;
    cia_fill_defaults(c);
    return c;
}

void cia1_init(cia_context *ctx)
{
    cia_chip_init(ctx, maincpu_alarm_queue, maincpu_interrupts, maincpu_clock_guard);
}

void cia2_init(cia_context *ctx)
{
    cia_chip_init(ctx, maincpu_alarm_queue, maincpu_interrupts, maincpu_clock_guard);
}

void cia1_store(std::uint16_t addr, std::uint8_t value)
{
    cia_register_write(machine_cia1, addr, value);
}

std::uint8_t cia1_read(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    return cia_register_read(machine_cia1, addr);
}

std::uint8_t cia1_register_peek(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    return cia_register_peek(machine_cia1, addr);
}

void cia2_store(std::uint16_t addr, std::uint8_t value)
{
    cia_register_write(machine_cia2, addr, value);
}

// The user port's port B: what its devices drive, not the CIA's own output. With none of them on
// (the PS/2 mouse and the Hummer ADC come with the DTV's devices) every line reads high. $DD11, a
// mirror, still reaches the CIA.
bool user_port_b(std::uint16_t addr)
{
    return (addr & 0x1F) == 0x01;
}

std::uint8_t cia2_read(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    if (user_port_b(addr)) {
        cia_register_read(machine_cia2, addr);
        return 0xFF;
    }
    return cia_register_read(machine_cia2, addr);
}

std::uint8_t cia2_register_peek(std::uint16_t addr)
{
    if (missing_register(addr)) {
        return 0xFF;
    }
    return cia_register_peek(machine_cia2, addr);
}

int cia2_vic_bank()
{
    return vic_bank;
}

} // namespace ktr
