// The two VIAs of a 1541: VIA1 at $1800 (serial port, device-number jumpers, ATN input on CA1) and VIA2 at
// $1C00 (head stepper, motor, LED, speed zone, byte-ready, GCR data port, SYNC and write-protect sense).
#include "drive/drivevia.h"

#include <cstring>

#include "chips/via.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "drive/drive.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/driveimage.h"
#include "drive/iecbus.h"
#include "drive/rotation.h"

namespace ktr {

namespace {

drive_context *owner_of(via_context *v)
{
    return static_cast<drive_context *>(v->owner);
}


// The disk is moved on here just when mechanics_bits is exactly 6: 0x04 comes from port B's motor
// bit and 0x02 from the PCR's CA2 level. A caller that is about to clear either bit has to call
// this first, since afterwards it does nothing.
void rotate_first(drive_record &rec)
{
    if (rec.mechanics_bits == 6) {
        gcr_rotate(&rec);
    }
}

// ---- VIA1: serial port -------------------------------------------------------------------------

void via1_port_b_store(via_context *v, std::uint8_t value, std::uint8_t old_value, int)
{
    // A store that leaves the byte as it was changes no line, so the bus is not touched.
    if (value == old_value) {
        return;
    }
    iecbus_drive_port_store(static_cast<unsigned>(owner_of(v)->unit), static_cast<std::uint8_t>(~value));
}

// A restore has no earlier byte to compare with, so the lines are put on the bus whatever they
// were.
void via1_port_b_restore(via_context *v, std::uint8_t value)
{
    iecbus_drive_port_store(static_cast<unsigned>(owner_of(v)->unit), static_cast<std::uint8_t>(~value));
}

std::uint8_t via1_port_b_input(via_context *v)
{
    drive_context *ctx = owner_of(v);
    std::uint8_t orb = v->registers[VIA_PRB];
    std::uint8_t view = iecbus_lines()->drive_view;
    // The unit index lands in bits 5 and 6 as the jumpers, and the XOR turns over bits 0, 2 and 7,
    // the DATA, CLK and ATN inputs, which reach the port inverted. Example: unit index 1, port
    // latch 0x02 and a bus view of 0 give 0x02 ^ 0x85 = 0x87, then 0x20 is added for 0xA7.
    return static_cast<std::uint8_t>((ctx->unit << 5) | (((orb & 0x1A) | view) ^ 0x85));
}

// Port A through register 1 with CA2 in pulse-output mode hands the byte over with a strobe.
int cable_handshake(via_context *v, int reg)
{
    return reg == VIA_PRA && (v->registers[VIA_PCR] & 0x0E) == 0x0A ? 1 : 0;
}

// On the 1571 family port A holds control lines, so just the bits that changed act. On other types
// it goes to the parallel cable, even when the byte is the same as before, because the handshake
// strobe may matter by itself.
void via1_port_a_store(via_context *v, std::uint8_t value, std::uint8_t old_value, int reg)
{
    drive_context *ctx = owner_of(v);
    drive_record &rec = ctx->record;
    if (drive_type_is_1571(rec.type)) {
        std::uint8_t changed = value ^ old_value;
        if (changed & 0x20) {
            drive_set_clock_mhz(ctx, (value & 0x20) ? 2 : 1);
        }
        // The 1570 has a single head, so its side bit is ignored.
        if ((changed & 0x04) && rec.type != DRIVE_TYPE_1570) {
            drive_set_side((value >> 2) & 1, &rec);
        }
        // The fast-serial direction (PA1) has no partner on this machine.
        return;
    }
    drive_parallel_write(ctx, value, cable_handshake(v, reg));
}

// Clock rate and side are set from the levels alone, with no test for a change. The cable gets the
// byte with handshake 0, so restoring a snapshot sends no strobe.
void via1_port_a_restore(via_context *v, std::uint8_t value)
{
    drive_context *ctx = owner_of(v);
    drive_record &rec = ctx->record;
    if (drive_type_is_1571(rec.type)) {
        drive_set_clock_mhz(ctx, (value & 0x20) ? 2 : 1);
        if (rec.type != DRIVE_TYPE_1570) {
            drive_set_side((value >> 2) & 1, &rec);
        }
        return;
    }
    drive_parallel_write(ctx, value, 0);
}

std::uint8_t via1_port_a_input(via_context *v)
{
    drive_context *ctx = owner_of(v);
    drive_record &rec = ctx->record;
    const std::uint8_t ddra = v->registers[VIA_DDRA];
    const std::uint8_t pra = v->registers[VIA_PRA];
    if (drive_type_is_1571(rec.type)) {
        // Must come before the pins are put together, as turning the disk can change
        // byte_ready_line.
        rotate_first(rec);
        // Both senses are active low: bit 7 reads 0 while a byte is ready, and bit 0 reads 0 at
        // half track 2, which is track 1.
        std::uint8_t pins = static_cast<std::uint8_t>((rec.byte_ready_line ? 0 : 0x80) |
                                                      (rec.current_half_track == 2 ? 0 : 0x01));
        return static_cast<std::uint8_t>((pra & ddra) | (~ddra & pins));
    }
    if (drive_parallel_cable_active(ctx)) {
        return drive_parallel_read(ctx, (v->registers[VIA_PCR] & 0x0E) == 0x0A ? 1 : 0);
    }
    // With no cable, input pins read high and output pins read their latch: ddra 0x0F with pra
    // 0x05 gives 0xF5.
    return static_cast<std::uint8_t>(~ddra | pra);
}

// ---- VIA2: mechanics ---------------------------------------------------------------------------

void via2_port_b_store(via_context *v, std::uint8_t value, std::uint8_t old_value, int)
{
    drive_context *ctx = owner_of(v);
    drive_record &rec = ctx->record;
    CLOCK now = *ctx->clock;
    // The lit time up to now is added under the old LED state before the new one is taken; the
    // start mark moves at every store, so no stretch is counted twice.
    if (rec.led_status) {
        rec.led_on_cycles += now - rec.led_on_since;
    }
    rec.led_on_since = now;
    rec.led_status = (value & 0x08) ? 1 : 0;

    // The head steps only if the new byte has the motor bit set, and only to a neighbouring phase.
    // From 0 to 3 is a step of -1, from 3 to 0 a step of +1; a jump of two phases, such as 0 to 2,
    // matches neither test and leaves the head where it is.
    if (((value ^ old_value) & 0x03) && (value & 0x04)) {
        int new_phase = value & 3;
        int old_phase = old_value & 3;
        if (old_phase == ((new_phase + 1) & 3)) {
            drive_move_head(-1, &rec);
        } else if (old_phase == ((new_phase - 1) & 3)) {
            drive_move_head(1, &rec);
        }
    }
    if ((value ^ old_value) & 0x60) {
        gcr_select_speed_zone((value >> 5) & 3, static_cast<unsigned>(ctx->unit));
    }
    if ((value ^ old_value) & 0x04) {
        const bool stopping = (old_value & 0x04) != 0;
        // The order matters: the disk is turned up to now while the motor bit is still set, then
        // the bit is cleared, and then the track is written back with those last bits in it.
        if (stopping) {
            rotate_first(rec);
        }
        rec.mechanics_bits = (rec.mechanics_bits & ~0x04) | (value & 0x04);
        if (stopping) {
            // The disk stops turning: what the drive wrote to this track is complete, save it now.
            drive_write_back_track(&rec);
        }
    }
    rec.byte_ready_line = 0;
}

// Takes levels only: no step, no LED time and no write-back, since the half track comes from the
// snapshot's own field and a step here would shift it.
void via2_port_b_restore(via_context *v, std::uint8_t value)
{
    drive_context *ctx = owner_of(v);
    drive_record &rec = ctx->record;
    rec.led_status = (value & 0x08) ? 1 : 0;
    gcr_select_speed_zone((value >> 5) & 3, static_cast<unsigned>(ctx->unit));
    rec.mechanics_bits = (rec.mechanics_bits & ~0x04) | (value & 0x04);
}

// Bit 5 (CB2) selects reading when set, and bit 1 (CA2) enables byte-ready. The motor bit in
// mechanics_bits is kept, as port B owns it.
void apply_pcr(drive_record &rec, std::uint8_t pcr)
{
    rec.read_mode = pcr & 0x20;
    rec.mechanics_bits = (rec.mechanics_bits & ~0x02) | (pcr & 0x02);
}

void via2_pcr_store(via_context *v, std::uint8_t value, int)
{
    drive_context *ctx = owner_of(v);
    drive_record &rec = ctx->record;
    // The register still holds the old value while this hook runs; the comparison depends on that.
    std::uint8_t current = v->registers[VIA_PCR];
    if (value == current) {
        return;
    }
    std::uint8_t effective = value;
    // CA2 follows bit 1 only in manual output mode (bits 2 and 3 both set); in other modes it is
    // taken as high. CB2 is treated alike with bits 6, 7 and 5. So 0x00 acts as 0x22, while 0xCC
    // keeps both lines low.
    if ((value & 0x0C) != 0x0C) {
        effective |= 0x02;
    }
    if ((value & 0xC0) != 0xC0) {
        effective |= 0x20;
    }
    apply_pcr(rec, effective);
    if ((value ^ current) & 0x20) {
        rotate_first(rec);
        gcr_request_finish_byte(static_cast<unsigned>(ctx->unit));
    }
}

void via2_pcr_restore(via_context *v, std::uint8_t pcr)
{
    apply_pcr(owner_of(v)->record, pcr);
}

void via2_port_a_store(via_context *v, std::uint8_t value, std::uint8_t, int)
{
    drive_record &rec = owner_of(v)->record;
    // Bits that passed the head before this store must be written from the old latch, so the disk
    // is turned before write_latch changes.
    rotate_first(rec);
    rec.write_latch = value;
    rec.byte_ready_line = 0;
}

std::uint8_t via2_port_a_input(via_context *v)
{
    drive_record &rec = owner_of(v)->record;
    // The latch is brought up to date before it is read; output bits then come from the port's own
    // register and input bits from the latch.
    gcr_read_latch_update(&rec);
    rec.byte_ready_line = 0;
    std::uint8_t ddra = v->registers[VIA_DDRA];
    return static_cast<std::uint8_t>((v->registers[VIA_PRA] & ddra) | (~ddra & rec.read_latch));
}

std::uint8_t via2_port_b_input(via_context *v)
{
    drive_record &rec = owner_of(v)->record;
    std::uint8_t sense = gcr_port_sense(&rec);
    // Cleared after the sense call, so a byte-ready raised during that call is dropped too.
    rec.byte_ready_line = 0;
    return via_port_b_read_value(v, sense);
}

void via2_reset_hook(via_context *v)
{
    owner_of(v)->record.led_status = 1;
    drive_report_ui_status();
}

// Defaults are filled in first so that the fields set here and by the two builders stand. The
// context keeps pointers into the drive, to its clock and rmw_flag, so the drive's clock pointer
// must be set beforehand and the drive must outlive the VIA. Both names are kept as passed, not
// copied.
via_context *new_via(drive_context *ctx, char *name, char *module_name)
{
    auto *v = static_cast<via_context *>(heap_alloc_zeroed(1, sizeof(via_context)));
    via_fill_defaults(v);
    v->name = name;
    v->module_name = module_name;
    v->irq_kind = IK_IRQ;
    v->clock = ctx->clock;
    v->rmw_flag = &ctx->cpu.rmw_flag;
    v->owner = ctx;
    v->irq_line_set = drivevia_irq_line_set;
    v->irq_line_restore = drivevia_irq_line_restore;
    return v;
}

} // namespace

void drivevia_irq_line_set(via_context *v, int source, int level)
{
    drive_context *ctx = owner_of(v);
    interrupt_set_irq(ctx->cpu.interrupts, static_cast<unsigned>(source), level, *ctx->clock);
}

// Unlike the set call, this passes no clock: the line's state is reloaded, not raised as a new
// event.
void drivevia_irq_line_restore(via_context *v, int source, int value)
{
    interrupt_reload_irq_line(owner_of(v)->cpu.interrupts, static_cast<unsigned>(source), value);
}

via_context *via1d_build_context(drive_context *ctx)
{
    // The unit here is the index from 0, so the first drive's modules are 1541VIA1D0 and VIA1D0.
    via_context *v = new_via(ctx, heap_format("1541Drive%dVia1", ctx->unit), heap_format("1541VIA1D%d", ctx->unit));
    v->alt_module_name1 = heap_format("VIA1D%d", ctx->unit);
    v->alt_module_name2 = heap_copy_string("VIA1D1541");
    v->port_b_write = via1_port_b_store;
    v->port_b_restore = via1_port_b_restore;
    v->port_b_input = via1_port_b_input;
    v->port_a_write = via1_port_a_store;
    v->port_a_restore = via1_port_a_restore;
    v->port_a_input = via1_port_a_input;
    return v;
}

via_context *via2d_build_context(drive_context *ctx)
{
    via_context *v = new_via(ctx, heap_format("Drive%dVia2", ctx->unit), heap_format("VIA2D%d", ctx->unit));
    v->port_b_write = via2_port_b_store;
    v->port_b_restore = via2_port_b_restore;
    v->pcr_write = via2_pcr_store;
    v->pcr_restore = via2_pcr_restore;
    v->port_a_write = via2_port_a_store;
    v->port_a_input = via2_port_a_input;
    v->port_b_input = via2_port_b_input;
    v->on_reset = via2_reset_hook;
    return v;
}

// Port B is the register the drive's code polls (the serial lines on VIA 1, SYNC on VIA 2): read plainly, it takes
// the pins straight from the wiring.
std::uint8_t via1d_read(drive_context *ctx, std::uint16_t address)
{
    via_context *v = ctx->via1;
    // The short path is taken only while the port's hook is the one above; with another hook
    // installed, the read goes through the general register code. The mask folds mirrored
    // addresses, so $1810 reads as $1800.
    if ((address & 15) == VIA_PRB && v->port_b_input == via1_port_b_input && via_port_b_read_is_plain(v)) {
        return via_read_port_b_plain(v, via1_port_b_input(v));
    }
    return via_register_read(v, address & 15);
}

// Gives the value a port B read would return, without making the read. On false, value is left
// unset.
bool via1d_port_b_steady(drive_context *ctx, std::uint8_t *value)
{
    via_context *v = ctx->via1;
    // A pending CB1 or CB2 flag would be cleared by a real read, and ACR bit 7 lets timer 1 drive
    // PB7, so in those cases repeated reads are not all alike.
    if (v->port_b_input != via1_port_b_input || (v->ifr & (VIA_IM_CB1 | VIA_IM_CB2)) ||
        (v->registers[VIA_ACR] & 0x80)) {
        return false;
    }
    *value = via_port_b_read_value(v, via1_port_b_input(v));
    return true;
}

// Leaves the VIA as if reads returning this value had been made. The pins are sampled now, so call
// it before the bus lines change.
void via1d_port_b_note_reads(drive_context *ctx, std::uint8_t value)
{
    via_context *v = ctx->via1;
    v->last_port_b_input = via1_port_b_input(v);
    v->last_read = value;
}

// The drive's serial port lines: a plain store of port B goes straight to the bus.
void via1d_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    via_context *v = ctx->via1;
    if ((address & 15) == VIA_PRB && v->port_b_write == via1_port_b_store && via_port_b_store_is_plain(v)) {
        via_store_port_b_plain(v, value, via1_port_b_store);
        return;
    }
    via_register_write(v, address & 15, value);
}

std::uint8_t via2d_read(drive_context *ctx, std::uint16_t address)
{
    via_context *v = ctx->via2;
    if ((address & 15) == VIA_PRB && v->port_b_input == via2_port_b_input && via_port_b_read_is_plain(v)) {
        return via_read_port_b_plain(v, via2_port_b_input(v));
    }
    return via_register_read(v, address & 15);
}

unsigned via2d_sync_wait_passes(drive_context *ctx, CLOCK start, const gcr_sync_poll &poll, unsigned most,
                                std::uint8_t *value)
{
    via_context *v = ctx->via2;
    const std::uint8_t ddrb = v->registers[VIA_DDRB];
    // With PB7 as an output, the value read would show the latch and not SYNC, so the wait cannot
    // be judged from the head. A result of 0 means no pass was skipped and value is untouched.
    if (v->port_b_input != via2_port_b_input || !via_port_b_read_is_plain(v) || (ddrb & 0x80)) {
        return 0;
    }
    drive_record &rec = ctx->record;
    const unsigned done = gcr_sync_wait_passes(&rec, start, poll, most);
    if (done) {
        // Every read saw the head off SYNC; with no disk change under way the light barrier stands still.
        const auto sense = static_cast<std::uint8_t>(0x80 | gcr_write_protect_sense(&rec));
        // The clock noted is that of the last read: with start 1000, 3 passes, period 9 and read
        // offset 2 it is 1000 + 2 * 9 + 2 = 1020. This call must come before value is filled,
        // which is taken from last_read.
        via_note_port_b_reads(v, via_port_b_read_value(v, sense),
                              start + static_cast<CLOCK>(done - 1) * poll.period + poll.read);
        *value = v->last_read;
    }
    return done;
}

void via2d_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    via_register_write(ctx->via2, address & 15, value);
}

} // namespace ktr
