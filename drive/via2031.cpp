// The 2031's IEEE VIA: the talk switch gates the drive's bus drivers; NRFD and NDAC also answer ATN
// until the DOS acknowledges it on PB0.
#include "drive/via2031.h"

#include "chips/via.h"
#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivevia.h"
#include "drive/ieee488.h"

namespace ktr {

namespace {

// NRFD, NDAC, EOI and DAV are active low on the port: a 0 bit means the line is pulled, while the
// line hooks and ieee488_bus_lines use 1 for pulled, so each crossing between the two inverts.
// PB_ATN is the exception and reads 1 while ATN is low.
enum : std::uint8_t {
    PB_ATNA = 0x01, PB_NRFD = 0x02, PB_NDAC = 0x04, PB_EOI = 0x08, PB_TALK = 0x10, PB_DAV = 0x40, PB_ATN = 0x80,
};

// Reached through v->priv. talk follows PB_TALK as last driven, so the port A code and the ATN
// logic can test it without working out port B again.
struct via2031_private {
    int unit_index;
    drive_record *record;
    int talk; // 1 while the drive's bus drivers are on
};

drive_context *owner_of(via_context *v)
{
    return static_cast<drive_context *>(v->owner);
}

via2031_private *priv_of(via_context *v)
{
    return static_cast<via2031_private *>(v->priv);
}

std::uint8_t port_a_output(via_context *v)
{
    // A pin set as input counts as 1 and so pulls nothing: PRA 0x12 with DDRA 0xF0 gives 0x1F.
    return static_cast<std::uint8_t>(v->registers[VIA_PRA] | ~v->registers[VIA_DDRA]);
}

std::uint8_t port_b_output(via_context *v)
{
    return static_cast<std::uint8_t>(v->registers[VIA_PRB] | ~v->registers[VIA_DDRB]);
}

// With talk off the bus gets 0xff, which releases it. The byte is not lost: drive_lines sends port
// A again once the talk switch goes on.
void data_byte(via_context *v, std::uint8_t value)
{
    owner_of(v)->ieee_hooks.set_bus(priv_of(v)->talk ? value : 0xff);
}

// Steps 5 and 6: the listener handshake, and the hold on NRFD and NDAC while ATN is not acknowledged.
void atn_acknowledge_lines(via_context *v, std::uint8_t value)
{
    const ieee488_line_hooks &lines = owner_of(v)->ieee_hooks;
    const int t = priv_of(v)->talk;
    const bool atn_low = ieee488_bus_lines.atn != 0;
    const bool ack = (value & PB_ATNA) != 0;
    // The hold is on whenever ATN and PB0 disagree. ATN low with PB0 at 0 pulls both lines even
    // for a talker; PB0 at 1 ends that. When ATN goes high again, a PB0 left at 1 pulls them once
    // more until it is cleared.
    const bool hold = atn_low ? !ack : ack;
    lines.nrfd((!t && !(value & PB_NRFD)) || hold ? 1 : 0);
    lines.ndac((!t && !(value & PB_NDAC)) || hold ? 1 : 0);
}

void drive_lines(via_context *v, std::uint8_t value)
{
    via2031_private *p = priv_of(v);
    const ieee488_line_hooks &lines = owner_of(v)->ieee_hooks;
    // Must come first: everything below, atn_acknowledge_lines included, depends on the new talk
    // state.
    p->talk = (value & PB_TALK) ? 1 : 0;
    lines.set_bus(p->talk ? port_a_output(v) : 0xff);
    lines.eoi(p->talk && !(value & PB_EOI) ? 1 : 0);
    lines.dav(p->talk && !(value & PB_DAV) ? 1 : 0);
    atn_acknowledge_lines(v, value);
}

void port_a_store(via_context *v, std::uint8_t value, std::uint8_t, int)
{
    data_byte(v, value);
}

void port_b_store(via_context *v, std::uint8_t value, std::uint8_t old_value, int)
{
    // An unchanged output leaves the lines as they are. A change of ATN does not come this way but
    // through via2031_notify_atn, and a restore calls drive_lines directly, so it sets the lines
    // unconditionally.
    if (value != old_value) {
        drive_lines(v, value);
    }
}

std::uint8_t port_a_input(via_context *v)
{
    const std::uint8_t ddra = v->registers[VIA_DDRA];
    // While talking, input pins read 1 instead of what is on the bus.
    const std::uint8_t in = priv_of(v)->talk ? 0xff : ieee488_bus_lines.bus;
    return static_cast<std::uint8_t>((v->registers[VIA_PRA] & ddra) | (~ddra & in));
}

std::uint8_t port_b_input(via_context *v)
{
    const ieee488_bus_state &bus = ieee488_bus_lines;
    via2031_private *p = priv_of(v);
    std::uint8_t s = 0xff;
    // A talker senses the listeners' NRFD and NDAC, a listener the talker's EOI and DAV; the pair
    // that is not sensed reads 1.
    if (p->talk) {
        if (bus.nrfd) {
            s &= static_cast<std::uint8_t>(~PB_NRFD);
        }
        if (bus.ndac) {
            s &= static_cast<std::uint8_t>(~PB_NDAC);
        }
    } else {
        if (bus.eoi) {
            s &= static_cast<std::uint8_t>(~PB_EOI);
        }
        if (bus.dav) {
            s &= static_cast<std::uint8_t>(~PB_DAV);
        }
    }
    if (!bus.atn) {
        s &= static_cast<std::uint8_t>(~PB_ATN);
    }
    const std::uint8_t ddrb = v->registers[VIA_DDRB];
    std::uint8_t answer = static_cast<std::uint8_t>((v->registers[VIA_PRB] & ddrb) | (s & ~ddrb));
    // This comes after the DDRB merge, so it clears bits even on output pins. Unit index 0 forces
    // PB0 to 0, while 1 leaves PB0 as merged.
    if (!v->ca2_state) {
        // CA2 low selects the device-number jumper on PB0.
        answer &= static_cast<std::uint8_t>(0xfe | (p->unit_index & 1));
        answer &= static_cast<std::uint8_t>(~PB_NRFD);
    }
    return answer;
}

void reset_hook(via_context *v)
{
    const ieee488_line_hooks &lines = owner_of(v)->ieee_hooks;
    lines.ndac(0);
    lines.nrfd(0);
    lines.dav(0);
    lines.eoi(0);
    lines.set_bus(0xff);
    // With DDRB at 0 port_b_output has every bit set, PB_TALK among them, so 1 is the value that
    // agrees with an undriven port.
    priv_of(v)->talk = 1;
}

// These fill the hook slots for which this VIA has nothing to do; they differ only in signature.
void no_pcr(via_context *, std::uint8_t, int) {}
void no_byte(via_context *, std::uint8_t) {}
void no_line(via_context *, int) {}

} // namespace

// The context keeps pointers into ctx (clock, rmw_flag, owner, record), so ctx must outlive it.
// The defaults go in first because the assignments after them override single slots.
via_context *via2031_build_context(drive_context *ctx)
{
    auto *v = static_cast<via_context *>(heap_alloc_zeroed(1, sizeof(via_context)));
    via_fill_defaults(v);
    v->name = heap_format("2031Drive%dVia1", ctx->unit);
    v->module_name = heap_format("2031VIA1D%d", ctx->unit);
    v->alt_module_name1 = heap_format("VIA1D%d", ctx->unit);
    v->irq_kind = IK_IRQ;
    v->clock = ctx->clock;
    v->rmw_flag = &ctx->cpu.rmw_flag;
    v->owner = ctx;
    auto *p = static_cast<via2031_private *>(heap_alloc_zeroed(1, sizeof(via2031_private)));
    p->unit_index = ctx->unit;
    p->record = &ctx->record;
    p->talk = 1;
    v->priv = p;
    v->port_a_restore = data_byte;
    v->port_a_write = port_a_store;
    v->port_b_restore = drive_lines;
    v->port_b_write = port_b_store;
    v->pcr_restore = no_byte;
    v->acr_restore = no_byte;
    v->pcr_write = no_pcr;
    v->acr_write = no_byte;
    v->sr_write = no_byte;
    v->t2_low_write = no_byte;
    v->port_a_input = port_a_input;
    v->port_b_input = port_b_input;
    v->irq_line_set = drivevia_irq_line_set;
    v->irq_line_restore = drivevia_irq_line_restore;
    v->ca2_output = no_line;
    v->cb2_output = no_line;
    v->on_reset = reset_hook;
    return v;
}

std::uint8_t via2031_read(drive_context *ctx, std::uint16_t address)
{
    // Sixteen registers repeat through the address range: $1810 reaches the same register as
    // $1800.
    return via_register_read(ctx->via1_ieee, address & 15);
}

void via2031_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    via_register_write(ctx->via1_ieee, address & 15, value);
}

void via2031_notify_atn(drive_context *ctx, int level)
{
    // Checked before via1_ieee is touched, since callers may pass a drive of another type.
    if (ctx->record.type != DRIVE_TYPE_2031) {
        return;
    }
    via_context *v = ctx->via1_ieee;
    via_signal_line(v, VIA_SIG_CA1, level ? 1 : 0);
    // The level argument reaches only CA1; the hold is worked out from ieee488_bus_lines.atn, so
    // the bus state must already hold the new ATN when this is called.
    atn_acknowledge_lines(v, port_b_output(v));
}

} // namespace ktr
