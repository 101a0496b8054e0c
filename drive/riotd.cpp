// RIOTs of the controller-based IEEE drives: the data byte through RIOT1, and through RIOT2 the
// handshake outputs (gated by the ATN acknowledge), the line inputs, the unit jumper and the LEDs.
#include "drive/riotd.h"

#include "chips/riot.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "drive/drive.h"
#include "drive/ieee488.h"

namespace ktr {

namespace {

// RIOT2 port A bits.
enum : std::uint8_t {
    PA_ATNA = 0x01, PA_NDAC_OUT = 0x02, PA_NRFD_OUT = 0x04, PA_EOI_OUT = 0x08, PA_DAV_OUT = 0x10,
    PA_EOI_IN = 0x20, PA_DAV_IN = 0x40, PA_ATN_IN = 0x80,
};

// Hangs on the RIOT2 context's priv pointer; RIOT1 gets none, so priv2 may only be used on RIOT2.
struct riot2_private {
    int unit_index;
    drive_record *record;
    // Kept apart from ieee488_bus_lines.atn so that riot2d_notify_atn can tell a real change from
    // a repeated level.
    int atn;        // latched ATN state, 1 = ATN low
    unsigned int_source;
};

drive_context *owner_of(riot_context *r)
{
    return static_cast<drive_context *>(r->owner);
}

riot2_private *priv2(riot_context *r)
{
    return static_cast<riot2_private *>(r->priv);
}

// Pins set as inputs count as 1: with PRB 0x00 and DDRB 0x0f the result is 0xf0. On the data lines
// that leaves undriven bits released.
std::uint8_t effective_port_b(riot_context *r)
{
    return static_cast<std::uint8_t>(r->registers[RIOT_PRB] | ~r->registers[RIOT_DDRB]);
}

std::uint8_t effective_port_a(riot_context *r)
{
    return static_cast<std::uint8_t>(r->registers[RIOT_PRA] | ~r->registers[RIOT_DDRA]);
}

// ---- RIOT1: data lines --------------------------------------------------------------------------

void riot1_data_out(riot_context *r, std::uint8_t value)
{
    // While ATN is low the drive's bus drivers are off, whatever it wants to send.
    owner_of(r)->ieee_hooks.set_bus(ieee488_bus_lines.atn ? 0xff : value);
}

// Unlike riot1_data_out, this puts the byte on the bus whatever the state of ATN.
void riot1_data_restore(riot_context *r, std::uint8_t value)
{
    owner_of(r)->ieee_hooks.set_bus(value);
}

std::uint8_t riot1_port_a_input(riot_context *r)
{
    const std::uint8_t ddra = r->registers[RIOT_DDRA];
    // Output bits read back the register, input bits the bus: DDRA 0x0f, PRA 0x05 and bus 0xa3
    // give 0xa5.
    return static_cast<std::uint8_t>((r->registers[RIOT_PRA] & ddra) | (ieee488_bus_lines.bus & ~ddra));
}

std::uint8_t riot1_port_b_input(riot_context *r)
{
    return static_cast<std::uint8_t>(~r->registers[RIOT_DDRB] | r->registers[RIOT_PRB]);
}

void riot1_reset(riot_context *r)
{
    riot1_data_out(r, 0xff);
}

// RIOT1's port A only takes data in, so writes and restores there have no line to drive.
void nothing(riot_context *, std::uint8_t) {}

// ---- RIOT2: control lines -----------------------------------------------------------------------

// NRFD is only released with the ATN acknowledge matching ATN; NDAC is held while ATN is low and
// not yet acknowledged.
void riot2_drive_handshake(riot_context *r, std::uint8_t v)
{
    const ieee488_line_hooks &lines = owner_of(r)->ieee_hooks;
    // The ATN level comes from the latch, not the bus, so the latch must be updated before this is
    // called.
    const int a = priv2(r)->atn;
    const int ack = (v & PA_ATNA) ? 1 : 0;
    // A hook argument of 1 pulls the line low, 0 releases it. With ATN low, v = 0x04 gives ack 0
    // and holds both lines; v = 0x05 acknowledges and releases both. With ATN high, v = 0x05
    // mismatches and holds NRFD.
    lines.nrfd(ack == a && (v & PA_NRFD_OUT) ? 0 : 1);
    lines.ndac((v & PA_NDAC_OUT) || (!ack && a) ? 1 : 0);
}

void riot2_control_out(riot_context *r, std::uint8_t v)
{
    const ieee488_line_hooks &lines = owner_of(r)->ieee_hooks;
    riot2_drive_handshake(r, v);
    // EOI and DAV are released by a 1 bit, as NRFD is, whereas a 1 in the NDAC bit pulls its line
    // low.
    lines.eoi((v & PA_EOI_OUT) ? 0 : 1);
    lines.dav((v & PA_DAV_OUT) ? 0 : 1);
}

std::uint8_t riot2_port_a_input(riot_context *r)
{
    const ieee488_bus_state &bus = ieee488_bus_lines;
    // Bits 0-4 have no line feeding them and read 1 when set as inputs. Of the three line bits,
    // ATN reads 1 while low, but DAV and EOI read 1 while released.
    std::uint8_t s = 0x1f;
    if (bus.atn) {
        s |= PA_ATN_IN;
    }
    if (!bus.dav) {
        s |= PA_DAV_IN;
    }
    if (!bus.eoi) {
        s |= PA_EOI_IN;
    }
    const std::uint8_t ddra = r->registers[RIOT_DDRA];
    return static_cast<std::uint8_t>((r->registers[RIOT_PRA] & ddra) | (~ddra & s));
}

std::uint8_t riot2_port_b_input(riot_context *r)
{
    const ieee488_bus_state &bus = ieee488_bus_lines;
    // Bits 3-5 read 1 when set as inputs, bits 1 and 2 read 0. Bit 0 is the jumper, set for any
    // unit but the first; bits 6 and 7 are 1 while NDAC and NRFD are released.
    std::uint8_t s = 0x38;
    if (priv2(r)->unit_index != 0) {
        s |= 0x01;
    }
    if (!bus.ndac) {
        s |= 0x40;
    }
    if (!bus.nrfd) {
        s |= 0x80;
    }
    const std::uint8_t ddrb = r->registers[RIOT_DDRB];
    return static_cast<std::uint8_t>((r->registers[RIOT_PRB] & ddrb) | (~ddrb & s));
}

void riot2_leds(riot_context *r, std::uint8_t v, bool account)
{
    riot2_private *p = priv2(r);
    drive_record &rec = *p->record;
    rec.led_status = (v >> 4) & 3;
    // On a dual drive unit 0's port also lights the second drive: bit 5 is common to both, bit 4
    // belongs to the first and bit 3 to the second. For example, 0x28 gives status 2 here and 3
    // there.
    if (p->unit_index == 0 && drive_type_is_dual(rec.type) && drive_contexts[1]) {
        drive_contexts[1]->record.led_status = ((v & 0x20) ? 2 : 0) | ((v & 0x08) ? 1 : 0);
    }
    if (account) {
        if (rec.led_status & 1) {
            rec.led_on_cycles += *rec.clock - rec.led_on_since;
        }
        rec.led_on_since = *rec.clock;
    }
}

void riot2_leds_store(riot_context *r, std::uint8_t v) { riot2_leds(r, v, false); }
void riot2_leds_restore(riot_context *r, std::uint8_t v) { riot2_leds(r, v, true); }

void riot2_reset(riot_context *r)
{
    const ieee488_line_hooks &lines = owner_of(r)->ieee_hooks;
    // Cleared before the handshake is worked out, since riot2_drive_handshake compares the
    // acknowledge bit with it.
    priv2(r)->atn = 0;
    lines.dav(0);
    lines.eoi(0);
    riot2_drive_handshake(r, effective_port_a(r));
    priv2(r)->record->led_status = 3;
}

void riot2_irq_set(riot_context *r, int level, CLOCK clock)
{
    interrupt_set_irq(owner_of(r)->cpu.interrupts, priv2(r)->int_source, level, clock);
}

void riot2_irq_restore(riot_context *r, int level)
{
    interrupt_reload_irq_line(owner_of(r)->cpu.interrupts, priv2(r)->int_source, level);
}

riot_context *new_riot(drive_context *ctx, const char *format)
{
    auto *r = static_cast<riot_context *>(heap_alloc_zeroed(1, sizeof(riot_context)));
    riot_fill_defaults(r);
    r->name = heap_format(format, ctx->unit);
    r->clock = ctx->clock;
    // Points into the drive context, so the context must outlive the RIOT.
    r->rmw_flag = &ctx->cpu.rmw_flag;
    r->owner = ctx;
    return r;
}

} // namespace

riot_context *riot1d_build_context(drive_context *ctx)
{
    riot_context *r = new_riot(ctx, "RIOT1D%d");
    r->port_a_restore = nothing;
    r->port_b_restore = riot1_data_restore;
    r->port_a_write = nothing;
    r->port_b_write = riot1_data_out;
    r->port_a_input = riot1_port_a_input;
    r->port_b_input = riot1_port_b_input;
    r->on_reset = riot1_reset;
    // RIOT1's interrupt output is not connected.
    r->irq_line_set = nullptr;
    r->irq_line_restore = nullptr;
    return r;
}

riot_context *riot2d_build_context(drive_context *ctx)
{
    riot_context *r = new_riot(ctx, "RIOT2D%d");
    auto *p = static_cast<riot2_private *>(heap_alloc_zeroed(1, sizeof(riot2_private)));
    p->unit_index = ctx->unit;
    p->record = &ctx->record;
    p->atn = 0;
    // Needs the name set by new_riot and an interrupt state already present in the context.
    p->int_source = interrupt_register_source(ctx->cpu.interrupts, r->name);
    r->priv = p;
    r->port_a_restore = riot2_control_out;
    r->port_b_restore = riot2_leds_restore;
    r->port_a_write = riot2_control_out;
    r->port_b_write = riot2_leds_store;
    r->port_a_input = riot2_port_a_input;
    r->port_b_input = riot2_port_b_input;
    r->on_reset = riot2_reset;
    r->irq_line_set = riot2_irq_set;
    r->irq_line_restore = riot2_irq_restore;
    return r;
}

std::uint8_t riotd_read(drive_context *ctx, std::uint16_t address)
{
    return riot_register_read((address & 0x80) ? ctx->riot2 : ctx->riot1, address);
}

void riotd_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    riot_register_write((address & 0x80) ? ctx->riot2 : ctx->riot1, address, value);
}

void riot2d_notify_atn(drive_context *ctx, int level)
{
    riot_context *r = ctx->riot2;
    riot2_private *p = priv2(r);
    if (p->atn != level) {
        // Signalled only on a change, as a repeated level must not count as another PA7 edge.
        riot_set_pa7_level(r, 0, level);
    }
    // Latched before the handshake is redone, so that an unchanged port A value is judged against
    // the new ATN level.
    p->atn = level;
    // The port B value is unchanged, but riot1_data_out must run again: it takes the byte off the
    // bus when ATN goes low and puts it back when ATN is released.
    riot1_data_out(ctx->riot1, effective_port_b(ctx->riot1));
    riot2_drive_handshake(r, effective_port_a(r));
}

} // namespace ktr
