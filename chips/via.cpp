// VIA core: registers, handshake lines, closed-form timers with their alarms, PB7, snapshot module.
#include "chips/via.h"

#include <cstring>

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"

namespace ktr {

namespace {

// Written by via_snapshot_save and checked by via_snapshot_load; the numbers describe the field
// order in via_fields, so a change there concerns these too.
constexpr std::uint8_t VIA_SNAP_MAJOR = 1;
constexpr std::uint8_t VIA_SNAP_MINOR = 0;

// ACR and PCR fields the core acts on.
constexpr std::uint8_t ACR_T1_FREE_RUN = 0x40;
constexpr std::uint8_t ACR_T1_PB7 = 0x80;

// Recomputes the line from the flags that are both raised and enabled. It keeps no memory of the
// level, so the hook also runs when nothing changed, and code that alters ifr or ier must call it
// afterwards or the processor sees a stale line.
void update_irq(via_context *c)
{
    if (c->irq_line_set != nullptr) {
        c->irq_line_set(c, c->int_source, (c->ifr & c->ier & 0x7f) ? c->irq_kind : 0);
    }
}

// The state is stored before the hook runs, so a hook that looks at the context finds the new
// level. The hook is called even when the level stays the same.
void set_ca2(via_context *c, int level)
{
    c->ca2_state = level;
    if (c->ca2_output != nullptr) {
        c->ca2_output(c, level);
    }
}

void set_cb2(via_context *c, int level)
{
    c->cb2_state = level;
    if (c->cb2_output != nullptr) {
        c->cb2_output(c, level);
    }
}

// Reads the processor performs at one clock value happen in consecutive cycles.
CLOCK next_read_clock(via_context *c)
{
    // A later clock starts a new run with offset 0; an unchanged clock adds one for each further
    // read. Three reads at clock 100 therefore yield 100, 101 and 102.
    const CLOCK now = *c->clock;
    if (now > c->read_clock) {
        c->read_clock = now;
        c->read_offset = 0;
        return now;
    }
    c->read_offset++;
    return c->read_clock + static_cast<CLOCK>(c->read_offset);
}

// Timer 1 counts U - t - 1 down to its underflow cycle U (0xFFFF), then reloads the latch in the
// next cycle and repeats every latch + 2 cycles.
unsigned t1_value_at(const via_context *c, CLOCK t)
{
    // With latch 4 and U = 100, the value is 3 at clock 96, 0 at 99 and 0xFFFF at 100. Past U the
    // period is 6: 4 at clock 101, 0 at 105, 0xFFFF at 106 and 4 again at 107.
    const CLOCK u = c->t1_reference;
    if (t <= u) {
        return (u - t - 1) & 0xffffu;
    }
    const CLOCK period = c->t1_latch + 2;
    return (c->t1_latch - ((t - u - 1) % period)) & 0xffffu;
}

// Counts the access in t1_touches; t1_value_at is the variant for callers that must leave the
// context alone or do their own counting.
unsigned t1_value(via_context *c, CLOCK t)
{
    ++c->t1_touches;
    return t1_value_at(c, t);
}

// The reference lies one cycle past the underflow, hence the 2 where timer 1 has 1. The mask lets
// the counter run on through 0xFFFF without a reload, so the result holds however far t is past
// the reference.
unsigned t2_value(via_context *c, CLOCK t)
{
    ++c->t2_touches;
    return (c->t2_reference - t - 2) & 0xffffu;
}

// Brings the PB7 model and timer 1's reference up to clock t.
void t1_evaluate(via_context *c, CLOCK t)
{
    ++c->t1_touches;
    const std::uint64_t latch = c->t1_latch;
    if (c->t1_reference < t) {
        // n is the number of underflows strictly before t. With latch 4 and reference 100, t = 101
        // and t = 106 give 1, and t = 107 gives 2; an underflow at t itself is left to
        // pb7_at_underflow.
        const std::uint64_t n = (latch + (t - c->t1_reference) + 1) / (latch + 2);
        if (!(c->registers[VIA_ACR] & ACR_T1_FREE_RUN)) {
            // In one-shot mode the first underflow after a T1CH store finds the toggle at 0 and
            // latches PB7 high. The mark is 1 when the last ACR store fell on an underflow cycle;
            // n counts that underflow again, so it is subtracted here.
            if (static_cast<std::int64_t>(n) - c->pb7_mode_change_mark >= 2 || c->pb7_toggle == 0) {
                c->pb7_oneshot_high = 1;
                c->pb7_mode_change_mark = 0;
            }
        }
        // Each underflow inverts the level, so an even number of them cancels out.
        if (n & 1) {
            c->pb7_toggle ^= 1;
        }
        const CLOCK period = static_cast<CLOCK>(latch + 2);
        // Moves the reference to the first underflow at or after t without losing phase. Latch 4,
        // reference 100 and t = 101 give 4 + 1 + 101 - 0 = 106; t = 106 gives 5 + 106 - 5 = 106 as
        // well. The count n above must be taken before this, since it needs the old reference.
        c->t1_reference = static_cast<CLOCK>(latch) + 1 + t - ((t - c->t1_reference - 1) % period);
        // True in the cycle right after an underflow, when the counter shows the latch again:
        // reference 106 with latch 4 makes that cycle 101.
        c->pb7_at_reload = (c->t1_reference - static_cast<CLOCK>(latch) - 1 == t) ? 1 : 0;
    } else {
        c->pb7_at_reload = 0;
    }
    c->pb7_at_underflow = (c->t1_reference == t) ? 1 : 0;
}

// Valid for the clock last passed to t1_evaluate. The toggle has not yet counted an underflow in
// that very cycle, so the exclusive-or supplies the flip; the one-shot latch overrides both with
// high.
int pb7_output(const via_context *c)
{
    return (c->pb7_toggle ^ c->pb7_at_underflow) | c->pb7_oneshot_high;
}

// Raises the timer 1 flag. Free-running, the next alarm is placed one period after the previous
// due time rather than after the current clock, so a late dispatch does not shift the phase. The
// counter's own reference is not touched here; t1_evaluate moves it.
void via_t1_alarm(CLOCK /*offset*/, void *data)
{
    auto *c = static_cast<via_context *>(data);
    if (c->registers[VIA_ACR] & ACR_T1_FREE_RUN) {
        c->t1_alarm_clock += c->t1_latch + 2;
        alarm_set(c->t1_alarm, c->t1_alarm_clock);
    } else {
        alarm_cancel(c->t1_alarm);
        c->t1_alarm_clock = 0;
    }
    c->ifr |= VIA_IM_T1;
    update_irq(c);
}

// Timer 2 fires once per T2CH store; the counter keeps running from t2_reference, but without an
// alarm it raises no further flag.
void via_t2_alarm(CLOCK /*offset*/, void *data)
{
    auto *c = static_cast<via_context *>(data);
    alarm_cancel(c->t2_alarm);
    c->t2_alarm_clock = 0;
    c->ifr |= VIA_IM_T2;
    update_irq(c);
}

// A read inside an instruction must see the flag of an underflow earlier in that instruction, before
// the processor loop dispatched its alarm.
void run_due_alarms(via_context *c)
{
    const CLOCK now = *c->clock;
    // A loop, because a short free-running latch can underflow more than once before now: latch 0
    // has a period of 2 cycles. In one-shot mode the handler zeroes the alarm clock, which ends
    // it.
    while (c->t1_alarm_clock != 0 && c->t1_alarm_clock <= now) {
        via_t1_alarm(now - c->t1_alarm_clock, c);
    }
    if (c->t2_alarm_clock != 0 && c->t2_alarm_clock <= now) {
        via_t2_alarm(now - c->t2_alarm_clock, c);
    }
}

// Called after the processor clock has been lowered by amount, so every absolute clock held here
// must drop by the same distance. A disabled chip is skipped: its alarms are cancelled and a reset
// sets new references.
void via_clock_overflow(CLOCK amount, void *data)
{
    auto *c = static_cast<via_context *>(data);
    if (!c->enabled) {
        return;
    }
    const CLOCK now = *c->clock;
    // The same moment on the old scale, in which the stored references are still expressed.
    const CLOCK before = now + amount;
    // Timer 1 keeps its phase: a reference in the past is first moved to the next underflow, then
    // lowered exactly (masking it to 16 bits would lose the periodic phase after an underflow).
    if (c->t1_reference < before) {
        t1_evaluate(c, before);
    }
    // The reference is now at or after the old clock, so the subtraction cannot take it below the
    // new one.
    c->t1_reference -= amount;
    // Timer 2 is a plain 16-bit down-counter, so its reference only matters modulo 0x10000.
    c->t2_reference = now + ((c->t2_reference - before) & 0xffffu);
    // Zero stands for no alarm and must stay zero, or the timer would look armed.
    if (c->t1_alarm_clock != 0) {
        c->t1_alarm_clock -= amount;
    }
    if (c->t2_alarm_clock != 0) {
        c->t2_alarm_clock -= amount;
    }
    // Clamped because a read long ago may lie before the new origin; 0 simply lets the next read
    // start a new run.
    c->read_clock = (c->read_clock > amount) ? c->read_clock - amount : 0;
}

// Bits configured as inputs go out as ones: PRA 0x05 with DDRA 0x0F gives 0xF5. The hook runs on
// each call, changed or not, and gets the previous value, so old_port_a is updated after it.
void port_a_changed(via_context *c, int reg)
{
    const std::uint8_t value = c->registers[VIA_PRA] | static_cast<std::uint8_t>(~c->registers[VIA_DDRA]);
    if (c->port_a_write != nullptr) {
        c->port_a_write(c, value, c->old_port_a, reg);
    }
    c->old_port_a = value;
}

// Same rule as port A. The timer's PB7 output is not merged here; read_port_b does that for reads.
void port_b_changed(via_context *c, int reg)
{
    const std::uint8_t value = c->registers[VIA_PRB] | static_cast<std::uint8_t>(~c->registers[VIA_DDRB]);
    if (c->port_b_write != nullptr) {
        c->port_b_write(c, value, c->old_port_b, reg);
    }
    c->old_port_b = value;
}

// Access to ORA (store or read) acknowledges the CA flags and runs the CA2 output handshake.
void ora_access(via_context *c)
{
    const std::uint8_t pcr = c->registers[VIA_PCR];
    c->ifr &= ~VIA_IM_CA1;
    if ((pcr & 0x0a) != 0x02) { // CA2 is not an independent-interrupt input
        c->ifr &= ~VIA_IM_CA2;
    }
    if ((pcr & 0x0c) == 0x08) { // handshake or pulse output
        set_ca2(c, 0);
        // Pulse mode raises CA2 again at once, so the hook sees low then high within one access.
        // Handshake mode leaves it low until the active CA1 edge in via_signal_line.
        if ((pcr & 0x0e) == 0x0a) {
            set_ca2(c, 1);
        }
    }
    // If neither flag is enabled, clearing them cannot change the line, so the hook call is saved.
    if (c->ier & (VIA_IM_CA1 | VIA_IM_CA2)) {
        update_irq(c);
    }
}

// Clears the CB flags but leaves update_irq to the caller. CB2 is spared when PCR makes it an
// independent input. Unlike ora_access it drives no handshake: CB2 is pulled low by a store to
// port B, not by a read.
void orb_ack(via_context *c)
{
    c->ifr &= ~VIA_IM_CB1;
    if ((c->registers[VIA_PCR] & 0xa0) != 0x20) {
        c->ifr &= ~VIA_IM_CB2;
    }
}

// Carries out one register store. Whatever depends on timer 1's latch or mode is first settled
// with t1_evaluate under the old setting, then changed; the other way round, underflows already
// past would be counted with the wrong period or mode.
void store(via_context *c, int reg, std::uint8_t byte)
{
    const CLOCK w = *c->clock - 1; // the VIA acts one cycle before the processor's write clock
    switch (reg) {
    case VIA_PRB: {
        orb_ack(c);
        const std::uint8_t pcr = c->registers[VIA_PCR];
        // The CB2 handshake comes before the data, so the CB2 hook runs while the old port B value
        // is still in place.
        if ((pcr & 0xc0) == 0x80) {
            set_cb2(c, 0);
            if ((pcr & 0xe0) == 0xa0) {
                set_cb2(c, 1);
            }
        }
        if (c->ier & (VIA_IM_CB1 | VIA_IM_CB2)) {
            update_irq(c);
        }
        c->registers[VIA_PRB] = byte;
        port_b_changed(c, VIA_PRB);
        break;
    }
    case VIA_DDRB:
        c->registers[VIA_DDRB] = byte;
        port_b_changed(c, VIA_DDRB);
        break;
    case VIA_PRA:
        ora_access(c);
        [[fallthrough]];
    case VIA_PRA_NHS:
        c->registers[VIA_PRA] = byte;
        c->registers[VIA_PRA_NHS] = byte;
        // Both addresses share one output register, and the hook is told VIA_PRA for either.
        port_a_changed(c, VIA_PRA);
        break;
    case VIA_DDRA:
        c->registers[VIA_DDRA] = byte;
        port_a_changed(c, VIA_DDRA);
        break;
    // Both addresses load just the low latch. The running count goes on to its underflow and takes
    // the new latch at the reload.
    case VIA_T1CL:
    case VIA_T1LL:
        c->registers[VIA_T1LL] = byte;
        t1_evaluate(c, w);
        c->t1_latch = (static_cast<std::uint32_t>(c->registers[VIA_T1LH]) << 8) | byte;
        break;
    // Starts the timer. With latch 4 and processor clock 11, w is 10 and the reference 16: the
    // counter reads 4 at clock 11, 0 at 15 and 0xFFFF at 16, where the alarm is due.
    case VIA_T1CH:
        c->registers[VIA_T1LH] = byte;
        t1_evaluate(c, w);
        c->t1_latch = (static_cast<std::uint32_t>(byte) << 8) | c->registers[VIA_T1LL];
        c->t1_reference = w + c->t1_latch + 2;
        c->t1_alarm_clock = c->t1_reference;
        alarm_set(c->t1_alarm, c->t1_alarm_clock);
        c->ifr &= ~VIA_IM_T1;
        // Together these drive PB7 low until the underflow, which is the start of the one-shot
        // pulse.
        c->pb7_toggle = 0;
        c->pb7_oneshot_high = 0;
        update_irq(c);
        break;
    // Changes the latch and acknowledges the flag, but neither restarts the counter nor moves the
    // alarm.
    case VIA_T1LH:
        c->registers[VIA_T1LH] = byte;
        t1_evaluate(c, w);
        c->t1_latch = (static_cast<std::uint32_t>(byte) << 8) | c->registers[VIA_T1LL];
        c->ifr &= ~VIA_IM_T1;
        update_irq(c);
        break;
    // The low byte waits in the latch; counter and alarm change when T2CH is stored.
    case VIA_T2CL:
        c->registers[VIA_T2CL] = byte;
        c->t2_latch = (c->t2_latch & 0xff00u) | byte;
        if (c->t2_low_write != nullptr) {
            c->t2_low_write(c, byte);
        }
        break;
    case VIA_T2CH:
        c->registers[VIA_T2CH] = byte;
        c->t2_latch = (static_cast<std::uint32_t>(byte) << 8) | c->registers[VIA_T2CL];
        ++c->t2_touches;
        // With latch 4 and processor clock 11, w is 10, the reference 17 and the alarm 16:
        // t2_value gives 4 at clock 11 and 0xFFFF at 16. The reference must stay one cycle after
        // the alarm to match t2_value.
        c->t2_reference = w + c->t2_latch + 3;
        c->t2_alarm_clock = w + c->t2_latch + 2;
        alarm_set(c->t2_alarm, c->t2_alarm_clock);
        c->ifr &= ~VIA_IM_T2;
        update_irq(c);
        break;
    case VIA_SR:
        c->registers[VIA_SR] = byte;
        if (c->sr_write != nullptr) {
            c->sr_write(c, byte);
        }
        break;
    case VIA_ACR: {
        t1_evaluate(c, w);
        const std::uint8_t old = c->registers[VIA_ACR];
        if (!(old & ACR_T1_PB7) && (byte & ACR_T1_PB7)) {
            // Switching the output on makes it start high: the toggle is chosen so that its
            // exclusive-or with pb7_at_underflow is 1 in this cycle.
            c->pb7_toggle = !c->pb7_at_underflow;
        }
        if ((old ^ byte) & ACR_T1_FREE_RUN) {
            c->pb7_toggle = c->pb7_mode_change_mark ^ c->pb7_toggle;
            // Entering free-run exactly on an underflow or reload cycle is special. With a
            // non-zero latch PB7 is held high, and t1_evaluate does not release it; a T1CH store
            // does. With latch 0 the hold is dropped and the toggle may be flipped instead.
            if ((byte & ACR_T1_FREE_RUN) && (c->pb7_at_underflow || c->pb7_at_reload)) {
                if (c->t1_latch != 0) {
                    c->pb7_oneshot_high = 1;
                } else {
                    c->pb7_oneshot_high = 0;
                    if ((old & ACR_T1_PB7) && c->pb7_at_underflow && !c->pb7_at_reload) {
                        c->pb7_toggle ^= 1;
                    }
                }
            }
        }
        // Remembers for the next t1_evaluate, or the next mode change, that this store coincided
        // with an underflow.
        c->pb7_mode_change_mark = c->pb7_at_underflow;
        c->registers[VIA_ACR] = byte;
        // The register already holds the new value when this hook runs; for PCR below it still
        // holds the old one.
        if (c->acr_write != nullptr) {
            c->acr_write(c, byte);
        }
        break;
    }
    case VIA_PCR:
        // Manual-low output (0x0C in the CA2 field, 0xC0 in the CB2 field) is the one mode that
        // drives the line low; the others, inputs included, set the state to high.
        set_ca2(c, ((byte & 0x0e) == 0x0c) ? 0 : 1);
        set_cb2(c, ((byte & 0xe0) == 0xc0) ? 0 : 1);
        if (c->pcr_write != nullptr) {
            c->pcr_write(c, byte, VIA_PCR);
        }
        c->registers[VIA_PCR] = byte;
        break;
    // Writing a one clears that flag: 0x40 drops bit 6 and leaves the others.
    case VIA_IFR:
        c->ifr &= ~byte;
        update_irq(c);
        break;
    case VIA_IER:
        // Bit 7 chooses between setting and clearing: 0xC0 enables bit 6, 0x40 disables it, and
        // bits written as zero keep their state.
        if (byte & 0x80) {
            c->ier |= byte & 0x7f;
        } else {
            c->ier &= ~byte;
        }
        update_irq(c);
        break;
    default:
        break;
    }
}

// Returns the pins as the hook reports them, without merging in ORA for output bits. With no hook
// the pins read as all ones.
std::uint8_t read_port_a_pins(via_context *c)
{
    const std::uint8_t v = (c->port_a_input != nullptr) ? c->port_a_input(c) : 0xff;
    c->last_port_a_input = v;
    return v;
}

// The pin value goes through via_port_b_read_value first; then, if ACR routes timer 1 to PB7, bit
// 7 is replaced by the timer's level at pb7_clock. That clock is separate because consecutive
// reads in one instruction can see different levels.
std::uint8_t read_port_b(via_context *c, CLOCK pb7_clock)
{
    const std::uint8_t v = (c->port_b_input != nullptr) ? c->port_b_input(c) : 0xff;
    c->last_port_b_input = v;
    std::uint8_t result = via_port_b_read_value(c, v);
    if (c->registers[VIA_ACR] & ACR_T1_PB7) {
        t1_evaluate(c, pb7_clock);
        result = static_cast<std::uint8_t>((result & 0x7f) | (pb7_output(c) ? 0x80 : 0));
    }
    return result;
}

// The module's fields, read in full before the chip changes so that a short module leaves it as it was.
struct via_snapshot_fields {
    std::uint8_t ora, ddra, orb, ddrb;
    // Counters are stored as values rather than clocks, so a module can be loaded at a different
    // clock.
    std::uint16_t t1_latch, t1_value;
    std::uint8_t t2_low;
    std::uint16_t t2_value;
    // In alarms bit 7 means timer 1 is armed and bit 6 timer 2; ca2_cb2 holds CA2 in bit 7 and CB2
    // in bit 6; pb7 is 0x80 for high.
    std::uint8_t alarms, sr, acr, pcr, ifr, ier, pb7, reserved, ca2_cb2, last_a, last_b;
};

// One field order serves both the writer and the reader, so the two cannot drift apart. Reordering
// or resizing a field changes the file format.
template <class Io>
void via_fields(Io &io, via_snapshot_fields &f)
{
    io.u8(f.ora);
    io.u8(f.ddra);
    io.u8(f.orb);
    io.u8(f.ddrb);
    io.u16(f.t1_latch);
    io.u16(f.t1_value);
    io.u8(f.t2_low);
    io.u16(f.t2_value);
    for (std::uint8_t *b : {&f.alarms, &f.sr, &f.acr, &f.pcr, &f.ifr, &f.ier, &f.pb7, &f.reserved, &f.ca2_cb2,
                            &f.last_a, &f.last_b}) {
        io.u8(*b);
    }
}

} // namespace

// Belongs before via_chip_init, which opens a log when it finds LOG_ERR here. Alternate module
// names must be set after this call, as it overwrites them.
void via_fill_defaults(via_context *ctx)
{
    ctx->read_clock = 0;
    ctx->read_offset = 0;
    ctx->last_read = 0;
    ctx->log = LOG_ERR;
    ctx->alt_module_name1 = nullptr;
    ctx->alt_module_name2 = nullptr;
}

// Needs name and module_name filled in. The alarms and the overflow hook keep ctx as their
// argument, so the context must outlive their use.
void via_chip_init(via_context *ctx, alarm_queue *queue, interrupt_status *status, clock_guard *guard)
{
    if (ctx->log == LOG_ERR) {
        ctx->log = log_new_handle(ctx->module_name);
    }
    char *t1_name = heap_format("%sT1", ctx->name);
    ctx->t1_alarm = alarm_create(queue, t1_name, via_t1_alarm, ctx);
    heap_release(t1_name);
    char *t2_name = heap_format("%sT2", ctx->name);
    ctx->t2_alarm = alarm_create(queue, t2_name, via_t2_alarm, ctx);
    heap_release(t2_name);
    ctx->int_source = interrupt_register_source(status, ctx->name);
    clock_guard_add_hook(guard, via_clock_overflow, ctx);
}

void via_chip_reset(via_context *ctx)
{
    for (int i = 0; i < 4; i++) {
        ctx->registers[i] = 0;
    }
    // Registers 4 to 9 match the latches of 0xFFFF set below. Register 10 falls between the two
    // loops and keeps its contents.
    for (int i = 4; i < 10; i++) {
        ctx->registers[i] = 0xff;
    }
    for (int i = 11; i < 16; i++) {
        ctx->registers[i] = 0;
    }
    ctx->t1_latch = 0xffff;
    ctx->t2_latch = 0xffff;
    ctx->ier = 0;
    ctx->ifr = 0;
    // The counters start near the top, timer 1 reading 0xFFFF and timer 2 0xFFFE at this clock.
    // They run without alarms, so no flag is raised until a store to T1CH or T2CH.
    ctx->t1_reference = *ctx->clock;
    ctx->t2_reference = *ctx->clock;
    ctx->pb7_toggle = 0;
    ctx->pb7_at_underflow = 0;
    ctx->pb7_oneshot_high = 0;
    ctx->pb7_at_reload = 0;
    ctx->pb7_mode_change_mark = 0;
    ctx->t1_alarm_clock = 0;
    ctx->t2_alarm_clock = 0;
    alarm_cancel(ctx->t1_alarm);
    alarm_cancel(ctx->t2_alarm);
    ctx->read_clock = 0;
    // Follows the clearing of ifr and ier, so it releases a line that was active before the reset.
    update_irq(ctx);
    // With data and direction registers at 0 the port value is all ones; the port write hooks are
    // not called for it.
    ctx->old_port_a = 0xff;
    ctx->old_port_b = 0xff;
    set_ca2(ctx, 1);
    set_cb2(ctx, 1);
    if (ctx->on_reset != nullptr) {
        ctx->on_reset(ctx);
    }
    ctx->enabled = 1;
}

// Stops both alarms and makes via_clock_overflow ignore the chip. The timer references then go
// stale, so via_chip_reset or an applied view must come before further use.
void via_chip_disable(via_context *ctx)
{
    alarm_cancel(ctx->t1_alarm);
    alarm_cancel(ctx->t2_alarm);
    ctx->t1_alarm_clock = 0;
    ctx->t2_alarm_clock = 0;
    ctx->enabled = 0;
}

// Also releases priv, so the owner must not release it separately. Null is accepted.
void via_context_free(via_context *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    heap_release(ctx->priv);
    heap_release(ctx->name);
    heap_release(ctx->module_name);
    heap_release(ctx->alt_module_name1);
    heap_release(ctx->alt_module_name2);
    heap_release(ctx);
}

void via_register_write(via_context *ctx, int address, std::uint8_t byte)
{
    const int reg = address & 15;
    // A read-modify-write instruction writes the unmodified value one cycle before the new one.
    if (ctx->rmw_flag != nullptr && *ctx->rmw_flag) {
        *ctx->rmw_flag = 0;
        (*ctx->clock)--;
        // The store matters for registers that act on each write: on IFR, writing back the value
        // just read clears the flags that were seen, before the new value arrives. The clock is
        // lowered around it so that timers see the earlier cycle.
        store(ctx, reg, ctx->last_read);
        (*ctx->clock)++;
    }
    store(ctx, reg, byte);
}

namespace {

bool alarm_due(const via_context *c, CLOCK now)
{
    return (c->t1_alarm_clock != 0 && c->t1_alarm_clock <= now) || (c->t2_alarm_clock != 0 && c->t2_alarm_clock <= now);
}

// Every register but the commonest plain read.
[[gnu::noinline]] std::uint8_t read_register(via_context *ctx, int reg, CLOCK r)
{
    // Due underflows are settled before timer and flag registers are read; otherwise a T1CL read
    // would clear the flag first and the late alarm would raise it again. Port reads do not depend
    // on these flags.
    if (reg >= VIA_T1CL && reg <= VIA_IER && alarm_due(ctx, *ctx->clock)) {
        run_due_alarms(ctx);
    }
    const CLOCK now = *ctx->clock;
    std::uint8_t result;
    switch (reg) {
    case VIA_PRB:
        orb_ack(ctx);
        if (ctx->ier & (VIA_IM_CB1 | VIA_IM_CB2)) {
            update_irq(ctx);
        }
        // Port B uses the per-read clock r for PB7, while the counters below use the processor
        // clock.
        result = read_port_b(ctx, r);
        break;
    case VIA_PRA:
        ora_access(ctx);
        result = read_port_a_pins(ctx);
        break;
    case VIA_PRA_NHS:
        result = read_port_a_pins(ctx);
        break;
    case VIA_T1CL:
        // Reading the low byte acknowledges the interrupt; reading the high byte does not.
        ctx->ifr &= ~VIA_IM_T1;
        update_irq(ctx);
        result = static_cast<std::uint8_t>(t1_value(ctx, now) & 0xff);
        break;
    case VIA_T1CH:
        result = static_cast<std::uint8_t>(t1_value(ctx, now) >> 8);
        break;
    case VIA_T2CL:
        ctx->ifr &= ~VIA_IM_T2;
        update_irq(ctx);
        result = static_cast<std::uint8_t>(t2_value(ctx, now) & 0xff);
        break;
    case VIA_T2CH:
        result = static_cast<std::uint8_t>(t2_value(ctx, now) >> 8);
        break;
    case VIA_IFR:
        // Bit 7 is not stored but worked out: set when a raised flag is also enabled. Flags 0x40
        // with that bit enabled read as 0xC0.
        result = static_cast<std::uint8_t>(ctx->ifr | ((ctx->ifr & ctx->ier) ? 0x80 : 0));
        break;
    case VIA_IER:
        result = static_cast<std::uint8_t>(ctx->ier | 0x80);
        break;
    default:
        result = ctx->registers[reg];
        break;
    }
    // Kept for via_register_write, which stores it back in the first half of a read-modify-write.
    ctx->last_read = result;
    return result;
}

} // namespace

std::uint8_t via_register_read(via_context *ctx, int address)
{
    const int reg = address & 15;
    // Must run for each read, whichever register it is, or later reads in the same instruction
    // would get too early a clock.
    const CLOCK r = next_read_clock(ctx);
    const CLOCK now = *ctx->clock;
    // Timer 1's high byte, polled by delay loops: with no underflow due before the read, just the counter.
    if (reg == VIA_T1CH && !alarm_due(ctx, now)) {
        const auto result = static_cast<std::uint8_t>(t1_value(ctx, now) >> 8);
        ctx->last_read = result;
        return result;
    }
    return read_register(ctx, reg, r);
}

// Returns the last clock, from t on, up to which the timer 1 counter keeps bit 15 set, or t - 1
// when it can promise nothing. A counter of 0x8002 at clock 100 gives 102. Once t is past the
// reference it gives up rather than work out the periodic value.
CLOCK via_t1_high_bit_set_until(const via_context *ctx, CLOCK t)
{
    const CLOCK u = ctx->t1_reference;
    if (t > u) {
        return t - 1;
    }
    const unsigned v = (u - t - 1) & 0xffffu;
    if (v < 0x8000u) {
        return t - 1;
    }
    // One less each cycle: 0x8000 at t + v - 0x8000.
    return t + (v - 0x8000u);
}

// Accounts for n T1CH reads a caller has performed without via_register_read, leaving the context
// as the last of them would. It uses t1_value_at so that the touches are not counted twice.
void via_note_t1_high_reads(via_context *ctx, unsigned n, CLOCK last)
{
    ctx->t1_touches += n;
    ctx->read_clock = last;
    ctx->read_offset = 0;
    ctx->last_read = static_cast<std::uint8_t>(t1_value_at(ctx, last) >> 8);
}

// The port B counterpart. It acknowledges no CB flags and does not insert the timer's PB7 level,
// so it fits reads where neither matters.
void via_note_port_b_reads(via_context *ctx, std::uint8_t pins, CLOCK last)
{
    ctx->read_clock = last;
    ctx->read_offset = 0;
    ctx->last_port_b_input = pins;
    ctx->last_read = via_port_b_read_value(ctx, pins);
}

std::uint8_t via_register_peek(via_context *ctx, int address)
{
    const int reg = address & 15;
    run_due_alarms(ctx);
    const CLOCK now = *ctx->clock;
    switch (reg) {
    // This and the two low counter bytes are worked out directly, because the normal read would
    // acknowledge their flags. Timer touches and last_port_b_input are still updated.
    case VIA_PRB:
        return read_port_b(ctx, now);
    case VIA_T1CL:
        return static_cast<std::uint8_t>(t1_value(ctx, now) & 0xff);
    case VIA_T2CL:
        return static_cast<std::uint8_t>(t2_value(ctx, now) & 0xff);
    default:
        return via_register_read(ctx, reg);
    }
}

void via_signal_line(via_context *ctx, int line, int level)
{
    const std::uint8_t pcr = ctx->registers[VIA_PCR];
    switch (line) {
    case VIA_SIG_CA1:
        // PCR bit 0 selects the active level. No previous level is kept, so callers should report
        // changes: repeating the active level raises the flag again.
        if ((level != 0) == ((pcr & 0x01) != 0)) {
            // In handshake mode the partner's CA1 edge ends the low phase that ora_access began.
            if ((pcr & 0x0e) == 0x08 && ctx->ca2_state == 0) {
                set_ca2(ctx, 1);
            }
            ctx->ifr |= VIA_IM_CA1;
            update_irq(ctx);
        }
        break;
    case VIA_SIG_CA2:
        // CA2 counts as an interrupt source only while PCR makes it an input. Just bit 0 of level
        // is compared, so pass 0 or 1 here; CA1 accepts any non-zero value.
        if (!(pcr & 0x08)) {
            if ((level & 1) == ((pcr >> 2) & 1)) {
                ctx->ifr |= VIA_IM_CA2;
            }
            update_irq(ctx);
        }
        break;
    case VIA_SIG_CB1:
        if ((level != 0) == ((pcr & 0x10) != 0)) {
            if ((pcr & 0xe0) == 0x80 && ctx->cb2_state == 0) {
                set_cb2(ctx, 1);
            }
            ctx->ifr |= VIA_IM_CB1;
            update_irq(ctx);
        }
        break;
    case VIA_SIG_CB2:
        if (!(pcr & 0x80)) {
            if ((level & 1) == ((pcr >> 6) & 1)) {
                ctx->ifr |= VIA_IM_CB2;
            }
            update_irq(ctx);
        }
        break;
    default:
        break;
    }
}

// Takes the state with its clocks as distances from base, so it can be applied at another time: a
// reference of 1050 with base 1000 is kept as 50 and becomes 2050 at base 2000.
void via_relative_capture(const via_context *ctx, CLOCK base, via_relative_view *view)
{
    std::memset(view, 0, sizeof *view);
    std::memcpy(view->registers, ctx->registers, sizeof view->registers);
    view->old_port_a = ctx->old_port_a;
    view->old_port_b = ctx->old_port_b;
    view->last_port_a_input = ctx->last_port_a_input;
    view->last_port_b_input = ctx->last_port_b_input;
    view->last_read = ctx->last_read;
    view->ifr = ctx->ifr;
    view->ier = ctx->ier;
    view->t1_latch = ctx->t1_latch;
    view->t2_latch = ctx->t2_latch;
    view->t1_reference = ctx->t1_reference - base;
    view->t2_reference = ctx->t2_reference - base;
    // An alarm clock of 0 means none: an armed one is kept with its flag, whatever its distance.
    if (ctx->t1_alarm_clock != 0) {
        view->alarms_set |= 1;
        view->t1_alarm_clock = ctx->t1_alarm_clock - base;
    }
    if (ctx->t2_alarm_clock != 0) {
        view->alarms_set |= 2;
        view->t2_alarm_clock = ctx->t2_alarm_clock - base;
    }
    view->read_clock = ctx->read_clock - base;
    view->pb7_toggle = ctx->pb7_toggle;
    view->pb7_at_underflow = ctx->pb7_at_underflow;
    view->pb7_oneshot_high = ctx->pb7_oneshot_high;
    view->pb7_at_reload = ctx->pb7_at_reload;
    view->pb7_mode_change_mark = ctx->pb7_mode_change_mark;
    view->ca2_state = ctx->ca2_state;
    view->cb2_state = ctx->cb2_state;
    view->read_offset = ctx->read_offset;
    view->enabled = ctx->enabled;
}

// Bits 0 and 1 of keep_counts leave the running reference of timer 1 or timer 2 as it is; alarms
// are replaced regardless. No port, CA2, CB2 or interrupt hook is called, so the surroundings must
// already agree with the view.
void via_relative_apply(via_context *ctx, CLOCK base, const via_relative_view &view, unsigned keep_counts)
{
    std::memcpy(ctx->registers, view.registers, sizeof ctx->registers);
    ctx->old_port_a = view.old_port_a;
    ctx->old_port_b = view.old_port_b;
    ctx->last_port_a_input = view.last_port_a_input;
    ctx->last_port_b_input = view.last_port_b_input;
    ctx->last_read = view.last_read;
    ctx->ifr = view.ifr;
    ctx->ier = view.ier;
    ctx->t1_latch = view.t1_latch;
    ctx->t2_latch = view.t2_latch;
    if (!(keep_counts & 1)) {
        ctx->t1_reference = view.t1_reference + base;
    }
    if (!(keep_counts & 2)) {
        ctx->t2_reference = view.t2_reference + base;
    }
    ctx->read_clock = view.read_clock + base;
    ctx->pb7_toggle = view.pb7_toggle;
    ctx->pb7_at_underflow = view.pb7_at_underflow;
    ctx->pb7_oneshot_high = view.pb7_oneshot_high;
    ctx->pb7_at_reload = view.pb7_at_reload;
    ctx->pb7_mode_change_mark = view.pb7_mode_change_mark;
    ctx->ca2_state = view.ca2_state;
    ctx->cb2_state = view.cb2_state;
    ctx->read_offset = view.read_offset;
    ctx->enabled = view.enabled;
    if (view.alarms_set & 1) {
        ctx->t1_alarm_clock = view.t1_alarm_clock + base;
        alarm_set(ctx->t1_alarm, ctx->t1_alarm_clock);
    } else {
        // Cancelling is needed because the context may have had an alarm armed before the view was
        // applied.
        ctx->t1_alarm_clock = 0;
        alarm_cancel(ctx->t1_alarm);
    }
    if (view.alarms_set & 2) {
        ctx->t2_alarm_clock = view.t2_alarm_clock + base;
        alarm_set(ctx->t2_alarm, ctx->t2_alarm_clock);
    } else {
        ctx->t2_alarm_clock = 0;
        alarm_cancel(ctx->t2_alarm);
    }
}

int via_snapshot_save(via_context *ctx, snapshot_file *file)
{
    // Settles underflows already due, so that the saved flags and alarm bits agree with the
    // counters.
    run_due_alarms(ctx);
    const CLOCK now = *ctx->clock;
    // The PB7 level is that of now, not of the last access that looked at it.
    t1_evaluate(ctx, now);
    via_snapshot_fields f{};
    f.ora = ctx->registers[VIA_PRA];
    f.ddra = ctx->registers[VIA_DDRA];
    f.orb = ctx->registers[VIA_PRB];
    f.ddrb = ctx->registers[VIA_DDRB];
    f.t1_latch = static_cast<std::uint16_t>(ctx->t1_latch);
    f.t1_value = static_cast<std::uint16_t>(t1_value(ctx, now));
    f.t2_low = ctx->registers[VIA_T2CL];
    f.t2_value = static_cast<std::uint16_t>(t2_value(ctx, now));
    f.alarms = static_cast<std::uint8_t>((ctx->t1_alarm_clock != 0 ? 0x80 : 0) | (ctx->t2_alarm_clock != 0 ? 0x40 : 0));
    f.sr = ctx->registers[VIA_SR];
    f.acr = ctx->registers[VIA_ACR];
    f.pcr = ctx->registers[VIA_PCR];
    f.ifr = static_cast<std::uint8_t>(ctx->ifr);
    f.ier = static_cast<std::uint8_t>(ctx->ier);
    // The PB7 model is reduced to its present level; via_restore puts that level into the toggle.
    f.pb7 = pb7_output(ctx) ? 0x80 : 0;
    f.ca2_cb2 = static_cast<std::uint8_t>((ctx->ca2_state ? 0x80 : 0) | (ctx->cb2_state ? 0x40 : 0));
    f.last_a = ctx->last_port_a_input;
    f.last_b = ctx->last_port_b_input;
    return snapshot_write_module(file, ctx->module_name, VIA_SNAP_MAJOR, VIA_SNAP_MINOR,
                                 [&](snapshot_writer &w) { via_fields(w, f); });
}

namespace {

// Everything a module's fields imply, at the chip's clock.
void via_restore(via_context *ctx, const via_snapshot_fields &f)
{
    const CLOCK now = *ctx->clock;
    // Alarms of the previous state must go first, since the ones below are armed just when the
    // module says so.
    alarm_cancel(ctx->t1_alarm);
    alarm_cancel(ctx->t2_alarm);
    ctx->t1_alarm_clock = 0;
    ctx->t2_alarm_clock = 0;

    ctx->registers[VIA_PRA] = f.ora;
    ctx->registers[VIA_PRA_NHS] = f.ora;
    ctx->registers[VIA_DDRA] = f.ddra;
    ctx->registers[VIA_PRB] = f.orb;
    ctx->registers[VIA_DDRB] = f.ddrb;
    const std::uint8_t port_a = f.ora | static_cast<std::uint8_t>(~f.ddra);
    const std::uint8_t port_b = f.orb | static_cast<std::uint8_t>(~f.ddrb);
    // The restore hooks are used instead of the write hooks, and they run while old_port_a and
    // old_port_b still hold the earlier values.
    if (ctx->port_a_restore != nullptr) {
        ctx->port_a_restore(ctx, port_a);
    }
    ctx->old_port_a = port_a;
    if (ctx->port_b_restore != nullptr) {
        ctx->port_b_restore(ctx, port_b);
    }
    ctx->old_port_b = port_b;

    ctx->t1_latch = f.t1_latch;
    ctx->registers[VIA_T1LL] = static_cast<std::uint8_t>(f.t1_latch & 0xff);
    ctx->registers[VIA_T1LH] = static_cast<std::uint8_t>(f.t1_latch >> 8);
    // The inverse of t1_value_at: a saved counter of 4 puts the underflow 5 cycles from now.
    ctx->t1_reference = now + f.t1_value + 1;
    ctx->registers[VIA_T2CL] = f.t2_low;
    // The module has no high latch byte for timer 2, so the chip's present one stays.
    ctx->t2_latch = (ctx->t2_latch & 0xff00u) | f.t2_low;
    ctx->t2_reference = now + f.t2_value + 2;
    if (f.alarms & 0x80) {
        ctx->t1_alarm_clock = ctx->t1_reference;
        alarm_set(ctx->t1_alarm, ctx->t1_alarm_clock);
    }
    if (f.alarms & 0x40) {
        // One cycle before the reference, as after a T2CH store.
        ctx->t2_alarm_clock = now + f.t2_value + 1;
        alarm_set(ctx->t2_alarm, ctx->t2_alarm_clock);
    }
    ctx->registers[VIA_SR] = f.sr;
    ctx->registers[VIA_ACR] = f.acr;
    ctx->registers[VIA_PCR] = f.pcr;
    ctx->ifr = f.ifr & 0x7f;
    ctx->ier = f.ier & 0x7f;
    if (ctx->irq_line_restore != nullptr) {
        // Passes the pending enabled flags themselves, not irq_kind; non-zero means the line is
        // active.
        ctx->irq_line_restore(ctx, ctx->int_source, ctx->ier & ctx->ifr & 0x7f);
    }
    // With the other parts of the model cleared, the toggle alone reproduces the saved level.
    ctx->pb7_toggle = f.pb7 != 0 ? 1 : 0;
    ctx->pb7_at_underflow = 0;
    ctx->pb7_oneshot_high = 0;
    ctx->pb7_at_reload = 0;
    ctx->pb7_mode_change_mark = 0;
    // Set directly instead of through set_ca2 and set_cb2, so the output hooks do not fire.
    ctx->ca2_state = (f.ca2_cb2 & 0x80) ? 1 : 0;
    ctx->cb2_state = (f.ca2_cb2 & 0x40) ? 1 : 0;
    if (ctx->pcr_restore != nullptr) {
        ctx->pcr_restore(ctx, f.pcr);
    }
    if (ctx->sr_write != nullptr) {
        ctx->sr_write(ctx, f.sr);
    }
    if (ctx->acr_restore != nullptr) {
        ctx->acr_restore(ctx, f.acr);
    }
    ctx->last_port_a_input = f.last_a;
    ctx->last_port_b_input = f.last_b;
}

} // namespace

int via_snapshot_load(via_context *ctx, snapshot_file *file)
{
    // Older files name the chip differently.
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = nullptr;
    for (const char *name : {ctx->module_name, ctx->alt_module_name1, ctx->alt_module_name2}) {
        // The first name that finds a module wins, with the present name tried first; unset
        // alternates are skipped.
        if (m == nullptr && name != nullptr) {
            m = snapshot_find_module(file, name, &major, &minor);
        }
    }
    m = snapshot_keep_version(m, major, minor, VIA_SNAP_MAJOR, VIA_SNAP_MINOR, ctx->log);
    if (m == nullptr) {
        return -1;
    }
    via_snapshot_fields f{};
    // A refused version or short data returns -1 before via_restore has touched the chip.
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { via_fields(r, f); })) {
        return -1;
    }
    via_restore(ctx, f);
    // By now the state has been restored, so a failure to close the module returns -1 with the
    // chip already changed.
    return snapshot_end_module(m) < 0 ? -1 : 0;
}

} // namespace ktr
