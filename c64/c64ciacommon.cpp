// The CIA glue both machines share: contexts on the main processor, CIA1's keyboard, joystick and
// light-pen wiring, CIA2's VIC bank and serial bus.
#include "c64/c64ciacommon.h"

#include "c64/c64cia.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "chips/cia.h"
#include "media/printer.h"
#include "media/rsuser.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/maincpu.h"
#include "drive/iecbus.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

int vic_bank = 0;
void (*bank_switch)(int) = nullptr;

void sync_write()
{
    vicii_catch_up_access();
}

void sync_read()
{
    vicii_catch_up(0);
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

} // namespace

// The other port's lines that are low select matrix lines; a pressed key pulls this port's line low.
std::uint8_t c64_keyboard_scan(const std::uint32_t *matrix, std::uint8_t selecting)
{
    std::uint8_t v = 0xFF;
    for (int line = 0; line < 8; ++line) {
        if (!(selecting & (1 << line))) {
            v &= static_cast<std::uint8_t>(~matrix[line]);
        }
    }
    return v;
}

cia_context *c64cia_create_context(const char *name, int kind, const cia_hooks &ports)
{
    auto *c = static_cast<cia_context *>(heap_alloc_zeroed(1, sizeof(cia_context)));
    c->name = heap_copy_string(name);
    c->interrupt_kind = kind;
    c->clk_ptr = &maincpu_clock;
    // The memory map makes the write of the old value of a read-modify-write.
    c->rmw_flag = nullptr;
    c->tod_tick_interval = CIA_TOD_TICK_CYCLES;
    c->hooks = ports;
    cia_hooks &h = c->hooks;
    h.irq_line_set = kind == IK_NMI ? nmi_set : irq_set;
    h.irq_line_restore = kind == IK_NMI ? nmi_restore : irq_restore;
    h.sync_before_write = sync_write;
    h.sync_before_read = sync_read;
    h.sync_before_peek = sync_read;
    cia_fill_defaults(c);
    return c;
}

void c64cia1_pen_port_a(cia_context *, CLOCK, std::uint8_t value)
{
    // A line driven low that meets a key on column 4 is the light pen input going active.
    for (int r = 0; r < 8; ++r) {
        if (!(value & (1 << r)) && (keyboard.latched_rows[r] & 0x10)) {
            vicii_latch_pen_position(maincpu_clock);
        }
    }
}

void c64cia1_pen_port_b(cia_context *c, CLOCK clk, std::uint8_t value)
{
    if ((c->old_pb & 0x10) && !(value & 0x10)) {
        vicii_latch_pen_position(clk);
    }
}

void c64cia2_set_bank_switch(void (*select_vic_bank)(int bank))
{
    bank_switch = select_vic_bank;
}

void c64cia2_select_bank(int bank)
{
    vic_bank = bank;
    if (bank_switch != nullptr) {
        bank_switch(bank);
    }
}

void c64cia2_port_a_write(cia_context *, CLOCK, std::uint8_t value)
{
    int bank = (~value) & 3;
    if (bank != vic_bank) {
        c64cia2_select_bank(bank);
    }
    serial_bus_cpu_write(static_cast<std::uint8_t>(~value), maincpu_clock);
}

namespace {

std::uint8_t note_port_a_read(cia_context *c, std::uint8_t v)
{
    c->last_read = v;
    return v;
}

} // namespace

std::uint8_t c64cia2_read_port_a_after_vicii(cia_context *c)
{
    vicii_run_due_events(0);
    cia_take_read_clock(c);
    return note_port_a_read(c, static_cast<std::uint8_t>(c64cia2_port_a_own_lines(c) |
                                                         serial_bus_cpu_read(maincpu_clock)));
}

std::uint8_t c64cia2_read_port_a_after_drive(cia_context *c, std::uint8_t own, drive_context *ctx, CLOCK clk)
{
    return note_port_a_read(c, static_cast<std::uint8_t>(own | iecbus_read_after_catch_up(ctx, clk)));
}

std::uint8_t c64cia2_read_port_a_general(cia_context *c, std::uint8_t own, CLOCK clk)
{
    return note_port_a_read(c, static_cast<std::uint8_t>(own | iecbus_cpu_read_routine(clk)));
}

std::uint8_t c64cia2_port_a_input(cia_context *c)
{
    return static_cast<std::uint8_t>(c64cia2_port_a_own_lines(c) | serial_bus_cpu_read(maincpu_clock));
}

void c64cia2_userport_port_a(std::uint8_t value)
{
    static std::uint8_t last_txd = 0x04;
    if (rsuser_enabled() && (value & 0x04) != last_txd) {
        rsuser_store_txd((value & 0x04) ? 1 : 0);
    }
    last_txd = value & 0x04;
    printer_userport_strobe_edge((value & 0x04) ? 0 : 1);
}

void c64cia2_userport_port_a_restore(std::uint8_t value)
{
    if (rsuser_enabled()) {
        rsuser_store_txd((value & 0x04) ? 1 : 0);
    }
}

void c64cia2_userport_port_b(std::uint8_t value)
{
    printer_userport_latch_byte(value);
    rsuser_set_control_lines(value);
}

void c64cia2_userport_reset()
{
    // After a reset PA2 reads high, so the (inverted) strobe rests low: the Kernal's first write of PA2 high
    // is no strobe, and no stray byte is printed at every reset.
    printer_userport_strobe_edge(0);
    printer_userport_latch_byte(0xFF);
    rsuser_set_control_lines(0xFF);
    rsuser_store_txd(1);
}

void c64cia2_reset_hook(cia_context *)
{
    c64cia2_select_bank(0);
}

void cia1_init(cia_context *ctx)
{
    cia_chip_init(ctx, maincpu_alarm_queue, maincpu_interrupts, maincpu_clock_guard);
}

void cia2_init(cia_context *ctx)
{
    cia_chip_init(ctx, maincpu_alarm_queue, maincpu_interrupts, maincpu_clock_guard);
}

int cia2_vic_bank()
{
    return vic_bank;
}

} // namespace ktr
