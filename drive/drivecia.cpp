// The CIAs of the 1570/1571 and the 1581 as these drives wire them, on the shared CIA core, and the drive end
// of the parallel cable.
#include "drive/drivecia.h"

#include "chips/cia.h"
#include "chips/via.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "drive/drive.h"
#include "drive/driveexp.h"
#include "drive/iecbus.h"
#include "drive/wd1770.h"

namespace ktr {

namespace {

// Builds the drives' CIAs and connects their ports to the serial bus, the disk controller, the LED
// state and the computer's parallel port. Register accesses enter through the read, store and peek
// functions, pass through the shared core and come back to the hooks here, which find their drive
// through the chip's owner pointer. Each context has to be built and stored in its drive before
// drivecia_core_init runs. Cable traffic goes through the hook set held here; until one is
// installed, writes are dropped and reads give 0xFF.
drive_parallel_hooks parallel;

drive_context *owner_of(cia_context *c)
{
    return static_cast<drive_context *>(c->owner);
}

void irq_set(cia_context *c, int level, CLOCK clk)
{
    interrupt_set_irq(owner_of(c)->cpu.interrupts, static_cast<unsigned>(c->interrupt_source), level, clk);
}

void irq_restore(cia_context *c, int level)
{
    interrupt_reload_irq_line(owner_of(c)->cpu.interrupts, static_cast<unsigned>(c->interrupt_source), level);
}

// ---- 1570/1571: the parallel cable on port B, its handshake on PC -------------------------------

void cia1571_port_b_write(cia_context *c, CLOCK, std::uint8_t value)
{
    // This also serves as the restore hook, so a restored chip puts its port B byte back on the
    // cable.
    drive_parallel_write(owner_of(c), value, 0);
}

std::uint8_t cia1571_port_b_input(cia_context *c)
{
    const std::uint8_t ddrb = c->registers[CIA_DDRB];
    const std::uint8_t prb = c->registers[CIA_PRB];
    if (!drive_parallel_cable_active(owner_of(c))) {
        // With no cable, input bits read 1 and output bits read the latch: DDRB 0x0F with PRB 0x35
        // gives 0xF5.
        return static_cast<std::uint8_t>(~ddrb | prb);
    }
    std::uint8_t cable = drive_parallel_read(owner_of(c), 1);
    // Output bits come from the latch and input bits from the cable: DDRB 0x0F, PRB 0x35 and cable
    // 0xA2 give 0xA5.
    return static_cast<std::uint8_t>((prb & ddrb) | (cable & ~ddrb));
}

void cia1571_pc_pulse(cia_context *c, CLOCK)
{
    // Only the computer's FLAG input sees the pulse; the cable's byte stays.
    drive_parallel_write(owner_of(c), 0, 2);
}

std::uint8_t cia1571_port_a_input(cia_context *c)
{
    return static_cast<std::uint8_t>(~c->registers[CIA_DDRA] | c->registers[CIA_PRA]);
}

// ---- 1581: the serial bus, side, LED, jumpers and disk change --------------------------------

void led_from(drive_record &rec, std::uint8_t value, CLOCK now)
{
    // The elapsed lit time is added before the state changes. Moving led_on_since on every write
    // keeps a span from being counted twice: lit at 1000 and written at 1500 adds 500, and the
    // next span starts at 1500.
    if (rec.led_status) {
        rec.led_on_cycles += now - rec.led_on_since;
    }
    rec.led_on_since = now;
    rec.led_status = (value & 0x40) ? 1 : 0;
}

void cia1581_port_a_write(cia_context *c, CLOCK now, std::uint8_t value)
{
    drive_context *ctx = owner_of(c);
    wd1770_set_side(static_cast<unsigned>(ctx->unit), value & 0x01);
    led_from(ctx->record, value, now);
}

// Unlike a write, a restore sets the LED state without touching its timing, so no lit time is
// added for the jump in state.
void cia1581_port_a_restore(cia_context *c, CLOCK, std::uint8_t value)
{
    drive_context *ctx = owner_of(c);
    wd1770_set_side(static_cast<unsigned>(ctx->unit), value & 0x01);
    ctx->record.led_status = (value & 0x40) ? 1 : 0;
}

std::uint8_t cia1581_port_a_input(cia_context *c)
{
    drive_context *ctx = owner_of(c);
    const std::uint8_t ddra = c->registers[CIA_DDRA];
    // The unit value sits from bit 3 upwards, so 2 gives 0x10. Bit 7 is added while the disk is
    // not yet settled.
    std::uint8_t pins = static_cast<std::uint8_t>(ctx->unit << 3);
    if (!wd1770_disk_settled(ctx)) {
        pins |= 0x80;
    }
    return static_cast<std::uint8_t>((c->registers[CIA_PRA] & ddra) | (~ddra & pins));
}

void cia1581_port_b_write(cia_context *c, CLOCK, std::uint8_t value)
{
    // The bus code takes the complement of the port value: 0x02 is passed on as 0xFD.
    iecbus_drive_port_store(static_cast<unsigned>(owner_of(c)->unit), static_cast<std::uint8_t>(~value));
    // The fast-serial direction (PB5) has no partner on this machine.
}

std::uint8_t cia1581_port_b_input(cia_context *c)
{
    drive_context *ctx = owner_of(c);
    // Bits 1, 3 and 4 come from the latch whatever DDRB says. The XOR inverts bits 0, 2 and 7: PRB
    // 0x08 with a bus view of 0x80 gives 0x88, then 0x0D.
    std::uint8_t v = static_cast<std::uint8_t>(((c->registers[CIA_PRB] & 0x1A) | iecbus_lines()->drive_view) ^ 0x85);
    // Bit 6 is cleared first so that it depends on write protection alone: low means protected.
    v = static_cast<std::uint8_t>(v & ~0x40);
    if (!ctx->record.write_protected) {
        v |= 0x40;
    }
    return v;
}

void cia1581_reset_hook(cia_context *c)
{
    owner_of(c)->record.led_status = 1;
}

cia_context *new_cia(drive_context *ctx, const char *format, const cia_hooks &wiring)
{
    auto *c = static_cast<cia_context *>(heap_alloc_zeroed(1, sizeof(cia_context)));
    c->name = heap_format(format, ctx->unit);
    c->interrupt_kind = IK_IRQ;
    c->clk_ptr = ctx->clock;
    c->rmw_flag = &ctx->cpu.rmw_flag;
    c->tod_tick_interval = CIA_TOD_TICK_CYCLES;
    c->owner = ctx;
    c->hooks = wiring;
    // The IRQ hooks are the same for both chips, so they are filled in after the copy and the
    // wiring tables leave them out.
    c->hooks.irq_line_set = irq_set;
    c->hooks.irq_line_restore = irq_restore;
    cia_fill_defaults(c);
    return c;
}

constexpr cia_hooks cia1571_wiring{
    .port_b_restore = cia1571_port_b_write,
    .port_b_write = cia1571_port_b_write,
    .port_a_input = cia1571_port_a_input,
    .port_b_input = cia1571_port_b_input,
    .pc_pulse = cia1571_pc_pulse,
};

// There is no port B restore hook, so restoring the chip does not drive the serial lines from
// here.
constexpr cia_hooks cia1581_wiring{
    .port_a_restore = cia1581_port_a_restore,
    .port_a_write = cia1581_port_a_write,
    .port_b_write = cia1581_port_b_write,
    .port_a_input = cia1581_port_a_input,
    .port_b_input = cia1581_port_b_input,
    .on_reset = cia1581_reset_hook,
};

} // namespace

cia_context *cia1571_build_context(drive_context *ctx)
{
    return new_cia(ctx, "CIA1571D%d", cia1571_wiring);
}

cia_context *cia1581_build_context(drive_context *ctx)
{
    return new_cia(ctx, "CIA1581D%d", cia1581_wiring);
}

void drivecia_core_init(drive_context *ctx)
{
    // Both chips are initialised whatever the drive type, so both contexts and the processor's
    // alarms, interrupts and guard must exist by now.
    cia_chip_init(ctx->cia1571, ctx->cpu.alarms, ctx->cpu.interrupts, ctx->cpu.guard);
    cia_chip_init(ctx->cia1581, ctx->cpu.alarms, ctx->cpu.interrupts, ctx->cpu.guard);
}

std::uint8_t cia1571_read(drive_context *ctx, std::uint16_t address)
{
    return cia_register_read(ctx->cia1571, address & 15);
}

void cia1571_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    cia_register_write(ctx->cia1571, address & 15, value);
}

std::uint8_t cia1571_peek(drive_context *ctx, std::uint16_t address)
{
    return cia_register_peek(ctx->cia1571, address & 15);
}

std::uint8_t cia1581_read(drive_context *ctx, std::uint16_t address)
{
    return cia_register_read(ctx->cia1581, address & 15);
}

void cia1581_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    cia_register_write(ctx->cia1581, address & 15, value);
}

std::uint8_t cia1581_peek(drive_context *ctx, std::uint16_t address)
{
    return cia_register_peek(ctx->cia1581, address & 15);
}

void drive_set_parallel_hooks(const drive_parallel_hooks &hooks)
{
    parallel = hooks;
    // Newly installed hooks have not heard of any cable yet, so each unit's present setting is
    // announced again.
    for (int unit = 0; unit < DRIVE_NUM; ++unit) {
        drive_parallel_cable_changed(unit);
    }
}

void drive_parallel_cable_changed(int unit_index)
{
    if (parallel.cable_changed && drive_contexts[unit_index]) {
        // Either cable joins the computer's user port to the drive.
        parallel.cable_changed(unit_index, drive_contexts[unit_index]->record.parallel_cable != 0);
    }
}

void drive_parallel_strobe()
{

    for (drive_context *ctx : drive_contexts) {
        // This case has to come first: the active test below accepts only cable type 1 and would
        // skip these drives.
        if (ctx && ctx->record.enabled && ctx->record.parallel_cable == 2) {
            // The Dolphin port sees the strobe on CA1.
            parcable_ppi_signal(ctx, 0);
            continue;
        }
        if (!ctx || !ctx->record.enabled || !drive_parallel_cable_active(ctx)) {
            continue;
        }
        if (drive_type_is_1571(ctx->record.type)) {
            cia_pulse_flag(ctx->cia1571);
        } else if (drive_type_is_serial_gcr(ctx->record.type)) {
            // CA1 also carries ATN: the pulse leaves it at ATN's level.
            const int level = iec_last_atn ? 0 : 1;
            // Going to the opposite level and back gives an edge in each direction. With ATN set
            // the line goes to 1 and then 0; with it clear, to 0 and then 1.
            via_signal_line(ctx->via1, VIA_SIG_CA1, !level);
            via_signal_line(ctx->via1, VIA_SIG_CA1, level);
        }
    }
}

int drive_parallel_cable_active(const drive_context *ctx)
{
    // Both hooks are required, so a half-filled set counts as no cable.
    return ctx->record.parallel_cable == 1 && parallel.drive_write && parallel.drive_read ? 1 : 0;
}

void drive_parallel_write(const drive_context *ctx, std::uint8_t value, int handshake)
{

    if (drive_parallel_cable_active(ctx)) {
        parallel.drive_write(value, handshake, ctx->unit);
    }
}

std::uint8_t drive_parallel_read(const drive_context *ctx, int pulse)
{
    return drive_parallel_cable_active(ctx) ? parallel.drive_read(pulse) : 0xFF;
}

void drive_dolphin_cable_write(const drive_context *ctx, std::uint8_t value, int handshake)
{
    // The Dolphin functions test only the hook they call, so either direction works without the
    // other.
    if (ctx->record.parallel_cable == 2 && parallel.drive_write) {
        parallel.drive_write(value, handshake, ctx->unit);
    }
}

std::uint8_t drive_dolphin_cable_read(const drive_context *ctx, int pulse)
{
    return ctx->record.parallel_cable == 2 && parallel.drive_read ? parallel.drive_read(pulse) : 0xFF;
}

} // namespace ktr
