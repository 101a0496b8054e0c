// 6526 CIA chip core: register stores and reads with their cycle placement, interrupt control,
// timer alarms, the time-of-day clock, the serial register, clock overflow and the snapshot module.
#include "chips/cia.h"

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"

namespace ktr {

namespace {

// Reads through the pointer each time, so a clock stepped back or forward by cia_register_write
// takes effect at once.
inline CLOCK now(const cia_context *c)
{
    return *c->clk_ptr;
}

// A hook the owner left null does nothing: not every owner wires every pin.
template <typename Hook, typename... Args>
inline void call(Hook hook, Args... args)
{
    if (hook != nullptr) {
        hook(args...);
    }
}

// An unwired port reads its pull-ups: every line high.
inline std::uint8_t input(std::uint8_t (*hook)(cia_context *), cia_context *c)
{
    return hook != nullptr ? hook(c) : 0xFF;
}

// Two underflows cancel out, so only an odd count changes the output: 3 underflows flip it once, 4
// leave it as it was.
void flip_toggle(int *toggle, std::uint32_t underflows)
{
    if (underflows & 1) {
        *toggle ^= 1;
    }
}

// The interrupt check that timer events go through. An event in the cycle of an ICR read was taken
// and cleared by that read, so it signals nothing. An event one cycle after the read sets its flag
// after the clear and signals as usual: the chip's output does not know whether it drives IRQ or NMI,
// and an enabled flag left set with the output quiet would hold back that interrupt for good.
void check_irq(cia_context *c, CLOCK t)
{
    // The low seven bits are the event flags and their mask; bit 7 only records that the line was
    // raised and must not count as an event.
    if (!(c->interrupt_flags & c->registers[CIA_ICR] & 0x7F) || c->icr_read_clock == t) {
        return;
    }
    // The line changes one cycle after the event, so an underflow at clock 100 raises it at 101.
    call(c->hooks.irq_line_set, c, c->interrupt_kind, t + 1);
    c->irq_line_state = c->interrupt_kind != 0 ? 1 : 0;
    c->interrupt_flags |= CIA_IM_SET;
}

// TOD alarm, FLAG and serial input signal at once, without the read-clock tests.
void raise_now(cia_context *c, int bit)
{
    // The flag is set even when its interrupt is masked, so a program can poll for it, and a later
    // write to the mask can still signal it.
    c->interrupt_flags |= bit;
    if (c->registers[CIA_ICR] & bit) {
        c->interrupt_flags |= CIA_IM_SET;
        call(c->hooks.irq_line_set, c, c->interrupt_kind, now(c));
        c->irq_line_state = c->interrupt_kind != 0 ? 1 : 0;
    }
}

// Runs when timer A's alarm falls due, either from the alarm queue or from cia_update_timer_a
// catching up. Besides the underflow itself it drives the serial output and feeds timer B, which
// is why these uses need the alarm armed.
void timer_a_event(cia_context *c, CLOCK t)
{
    const std::uint32_t n = cia_timer_advance(&c->timer_a, t);
    if (n != 0) {
        c->interrupt_flags |= CIA_IM_TA;
        flip_toggle(&c->timer_a_toggle, n);
    }
    // The alarm has to go before timer B is served below. cia_update_timer_b can call
    // cia_update_timer_a for the same clock, and a due alarm left in place would enter this event
    // again.
    cia_timer_unset_alarm(&c->timer_a);

    const std::uint8_t cra = c->registers[CIA_CRA];
    const std::uint8_t crb = c->registers[CIA_CRB];
    const bool continuous_clock = (cra & (CIA_CR_START | CIA_CR_ONESHOT | CIA_CRA_INMODE)) == CIA_CR_START;
    // The alarm is renewed only while something depends on the exact cycle: an enabled interrupt
    // not yet signalled, a port B output, the serial register or timer B. Otherwise the timer runs
    // without events and cia_update_timer_a works out its underflows when somebody looks. Once bit
    // 7 is set no new interrupt edge is needed until the ICR is read, and that read arms the alarm
    // again.
    const bool needed = ((c->registers[CIA_ICR] & CIA_IM_TA) && !(c->interrupt_flags & CIA_IM_SET)) ||
                        (cra & (CIA_CR_PBON | CIA_CRA_SPMODE)) || (crb & CIA_CRB_TA);
    if (continuous_clock && needed) {
        cia_timer_update_alarm(&c->timer_a);
    }

    // Timer A clocks the serial output. A byte loaded into the shifter is delivered to the hook
    // fourteen events later, together with the serial interrupt flag.
    if (cra & CIA_CRA_SPMODE) {
        if (c->serial_bits_left != 0) {
            c->serial_bits_left--;
            if (c->serial_bits_left == 0) {
                c->interrupt_flags |= CIA_IM_SDR;
                call(c->hooks.serial_out, c, c->shifter);
            }
        }
        // Tested after the countdown, so a waiting byte is loaded in the same event that finishes
        // the previous one.
        if (c->serial_bits_left == 0 && c->serial_pending) {
            c->serial_pending = 0;
            c->shifter = c->registers[CIA_SDR];
            c->serial_bits_left = 14;
        }
    }

    if ((crb & (CIA_CRB_TA | CIA_CR_START)) == (CIA_CRB_TA | CIA_CR_START)) {
        // Timer B is brought up to this clock first; the step from timer A is then added on top as
        // an external count.
        cia_update_timer_b(c, t);
        if (c->timer_b.state & TS_RUN) {
            c->timer_b.state |= TS_EXT_STEP;
            cia_timer_update_alarm(&c->timer_b);
        }
    }

    // Called once at the end, so a timer flag and a serial flag set in the same event lead to a
    // single change of the line.
    check_irq(c, t);
}

// Handles timer B's due alarm in the manner of timer_a_event, but with nothing further chained to
// it.
void timer_b_event(cia_context *c, CLOCK t)
{
    const std::uint32_t n = cia_timer_advance(&c->timer_b, t);
    // The old 6526 loses a timer B underflow one cycle after an ICR read altogether: neither the flag
    // nor the toggle sees it, so nothing is left pending either.
    if (n != 0 && c->icr_read_clock != t - 1) {
        c->interrupt_flags |= CIA_IM_TB;
        flip_toggle(&c->timer_b_toggle, n);
    }
    cia_timer_unset_alarm(&c->timer_b);
    const std::uint8_t crb = c->registers[CIA_CRB];
    // Only a running, continuous timer that counts the clock can predict its next underflow by
    // itself. When it counts timer A, timer_a_event arms the alarm step by step.
    if ((crb & (CIA_CR_START | CIA_CR_ONESHOT | 0x20 | CIA_CRB_TA)) == CIA_CR_START &&
        (c->registers[CIA_ICR] & CIA_IM_TB)) {
        cia_timer_update_alarm(&c->timer_b);
    }
    check_irq(c, t);
}

// PB6/PB7 as the timers drive them: the toggle, or high in the cycle of an underflow.
std::uint8_t timer_outputs(cia_context *c, std::uint8_t value, CLOCK t)
{
    const std::uint8_t cra = c->registers[CIA_CRA];
    const std::uint8_t crb = c->registers[CIA_CRB];
    if (cra & CIA_CR_PBON) {
        cia_update_timer_a(c, t);
        const bool high = (cra & CIA_CR_TOGGLE) ? c->timer_a_toggle != 0 : (c->timer_a.state & TS_UNDERFLOW) != 0;
        value = static_cast<std::uint8_t>((value & ~0x40) | (high ? 0x40 : 0));
    }
    if (crb & CIA_CR_PBON) {
        cia_update_timer_b(c, t);
        const bool high = (crb & CIA_CR_TOGGLE) ? c->timer_b_toggle != 0 : (c->timer_b.state & TS_UNDERFLOW) != 0;
        value = static_cast<std::uint8_t>((value & ~0x80) | (high ? 0x80 : 0));
    }
    return value;
}

// Converts to binary, adds one and converts back. For seconds, $29 becomes 30 and is stored as
// $30, while $59 becomes 60, sets the carry and wraps to $00.
std::uint8_t bcd_increment(std::uint8_t reg, int modulo, bool *carry)
{
    int v = (reg & 0x0F) + 10 * (reg >> 4) + 1;
    *carry = v >= modulo;
    v %= modulo;
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// All four registers must match, tenths to hours, the AM/PM bit included.
void tod_compare(cia_context *c)
{
    for (int i = 0; i < 4; i++) {
        if (c->registers[CIA_TOD_TEN + i] != c->tod_alarm_time[i]) {
            return;
        }
    }
    raise_now(c, CIA_IM_TOD);
}

void tod_tick(cia_context *c)
{
    bool carry = false;
    c->registers[CIA_TOD_TEN] = bcd_increment(c->registers[CIA_TOD_TEN], 10, &carry);
    // One carry variable serves the whole chain: each increment overwrites it, so the next
    // register moves only if the one before it wrapped.
    if (carry) {
        c->registers[CIA_TOD_SEC] = bcd_increment(c->registers[CIA_TOD_SEC], 60, &carry);
    }
    if (carry) {
        c->registers[CIA_TOD_MIN] = bcd_increment(c->registers[CIA_TOD_MIN], 60, &carry);
    }
    if (carry) {
        // Hours are BCD on a 12-hour dial with PM in bit 7. $91, 11 PM, becomes $12, which is 12
        // AM; the step from 12 to 1 leaves the PM bit alone, and 9 needs its own case to reach
        // $10.
        std::uint8_t pm = c->registers[CIA_TOD_HR] & 0x80;
        std::uint8_t h = c->registers[CIA_TOD_HR] & 0x1F;
        if (h == 0x11) {
            h = 0x12;
            pm ^= 0x80; // 11 to 12 crosses noon or midnight
        } else if (h == 0x12) {
            h = 0x01;
        } else if (h == 0x09) {
            h = 0x10;
        } else {
            h++;
        }
        c->registers[CIA_TOD_HR] = static_cast<std::uint8_t>(h | pm);
    }
    tod_compare(c);
}

void tod_refresh_latch(cia_context *c)
{
    // While the latch is held, the copy stays frozen and the clock runs on in the registers.
    if (!c->tod_latched) {
        for (int i = 0; i < 4; i++) {
            c->tod_latch[i] = c->registers[CIA_TOD_TEN + i];
        }
    }
}

void set_port_a(cia_context *c)
{
    // Lines set as inputs count as high. With $01 in the port and $0F in the direction register
    // the result is $F1. The owner hears of it only when this value changes.
    const std::uint8_t v = static_cast<std::uint8_t>(c->registers[CIA_PRA] | ~c->registers[CIA_DDRA]);
    if (v != c->old_pa) {
        call(c->hooks.port_a_write, c, now(c), v);
        c->old_pa = v;
    }
}

void set_port_b(cia_context *c, CLOCK w)
{
    std::uint8_t v = static_cast<std::uint8_t>(c->registers[CIA_PRB] | ~c->registers[CIA_DDRB]);
    // The timer outputs are merged before the comparison, so a change on PB6 or PB7 is reported
    // even when the port registers did not change.
    v = timer_outputs(c, v, w);
    if (v != c->old_pb) {
        call(c->hooks.port_b_write, c, now(c), v);
        c->old_pb = v;
    }
}

// A store at the write clock, one cycle before the processor's clock.
void store(cia_context *c, unsigned reg, std::uint8_t byte)
{
    const CLOCK w = now(c) - 1;
    switch (reg) {
    case CIA_PRA:
    case CIA_DDRA:
        c->registers[reg] = byte;
        set_port_a(c);
        break;
    case CIA_PRB:
    case CIA_DDRB:
        c->registers[reg] = byte;
        set_port_b(c, w);
        if (reg == CIA_PRB) {
            call(c->hooks.pc_pulse, c, w);
        }
        break;
    case CIA_TAL:
        // The timer must run up to the write clock on its old latch before the new byte goes in;
        // otherwise past underflows would be computed with the new value. The other timer stores
        // keep the same order.
        cia_update_timer_a(c, w);
        cia_timer_latch_low(&c->timer_a, byte);
        cia_timer_update_alarm(&c->timer_a);
        break;
    case CIA_TAH:
        cia_update_timer_a(c, w);
        cia_timer_latch_high(&c->timer_a, byte);
        cia_timer_update_alarm(&c->timer_a);
        break;
    case CIA_TBL:
        cia_update_timer_b(c, w);
        cia_timer_latch_low(&c->timer_b, byte);
        cia_timer_update_alarm(&c->timer_b);
        break;
    case CIA_TBH:
        cia_update_timer_b(c, w);
        cia_timer_latch_high(&c->timer_b, byte);
        cia_timer_update_alarm(&c->timer_b);
        break;
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR: {
        // The alarm bit in control register B decides whether the four time registers set the
        // clock or the alarm.
        const bool to_alarm = (c->registers[CIA_CRB] & CIA_CRB_ALARM) != 0;
        if (reg == CIA_TOD_HR) {
            // Keeps the PM bit and the five hour bits.
            byte &= 0x9F;
            if ((byte & 0x1F) == 0x12 && !to_alarm) {
                byte ^= 0x80; // the chip flips AM/PM when 12 is written to the clock
            }
        }
        if (to_alarm) {
            c->tod_alarm_time[reg - CIA_TOD_TEN] = byte;
        } else {
            // Writing the hours stops the clock and writing the tenths starts it again, so a
            // program that writes from hours down to tenths sets the time without a tick in
            // between. The alarm comparison waits for the restart too.
            if (reg == CIA_TOD_TEN) {
                c->tod_halted = 0;
            }
            if (reg == CIA_TOD_HR) {
                c->tod_halted = 1;
            }
            c->registers[reg] = byte;
        }
        if (!c->tod_halted) {
            tod_compare(c);
        }
        break;
    }
    case CIA_SDR:
        c->registers[CIA_SDR] = byte;
        // In input mode the byte is just stored. In output mode it is queued, and timer A's alarm
        // is brought up to date because the shifting happens in timer_a_event.
        if (c->registers[CIA_CRA] & CIA_CRA_SPMODE) {
            c->serial_pending = 1;
            cia_update_timer_a(c, w);
            cia_timer_update_alarm(&c->timer_a);
        }
        break;
    case CIA_ICR:
        // Both timers catch up first, so underflows up to this clock are judged by the old mask.
        cia_update_timer_a(c, w);
        cia_update_timer_b(c, w);
        // Bit 7 selects whether the other set bits are added or removed: $81 enables timer A's
        // interrupt and $01 disables it.
        if (byte & CIA_IM_SET) {
            c->registers[CIA_ICR] |= byte & 0x7F;
        } else {
            c->registers[CIA_ICR] &= static_cast<std::uint8_t>(~(byte & 0x7F));
        }
        // A flag that was waiting while masked signals now. With the processor at clock 100 the
        // store counts as 99, the check as 100, and the line rises at 101.
        if (c->interrupt_flags & c->registers[CIA_ICR] & 0x7F) {
            check_irq(c, w + 1);
        }
        // A timer whose interrupt was masked may have been running without an alarm, so one has to
        // be set before the next underflow can signal.
        if (c->registers[CIA_ICR] & CIA_IM_TA) {
            cia_timer_update_alarm(&c->timer_a);
        }
        if (c->registers[CIA_ICR] & CIA_IM_TB) {
            cia_timer_update_alarm(&c->timer_b);
        }
        break;
    case CIA_CRA:
        // A timer going from stopped to started begins with its toggle output high; writing the
        // start bit to a running timer leaves the toggle alone.
        if ((byte & CIA_CR_START) && !(c->registers[CIA_CRA] & CIA_CR_START)) {
            c->timer_a_toggle = 1;
        }
        cia_update_timer_a(c, w);
        cia_timer_set_control(&c->timer_a, byte);
        cia_timer_update_alarm(&c->timer_a);
        // The load bit is a strobe: the timer sees it in the written byte, but it is not kept in
        // the register.
        c->registers[CIA_CRA] = byte & static_cast<std::uint8_t>(~CIA_CR_LOAD);
        break;
    case CIA_CRB:
        if ((byte & CIA_CR_START) && !(c->registers[CIA_CRB] & CIA_CR_START)) {
            c->timer_b_toggle = 1;
        }
        // Timer A is brought up to date as well, because its underflows may be what timer B
        // counts.
        cia_update_timer_a(c, w);
        cia_update_timer_b(c, w);
        if (!(byte & CIA_CRB_TA)) {
            cia_timer_set_control(&c->timer_b, byte);
        } else {
            // Timer A's alarm delivers the count steps, so it must run.
            cia_timer_update_alarm(&c->timer_a);
            // The added bit keeps timer B from counting the clock. It goes to the timer alone; the
            // register keeps the byte as written.
            cia_timer_set_control(&c->timer_b, byte | CIA_CRA_INMODE);
        }
        cia_timer_update_alarm(&c->timer_b);
        c->registers[CIA_CRB] = byte & static_cast<std::uint8_t>(~CIA_CR_LOAD);
        break;
    default:
        break;
    }
}

// The clock a read acts at: reads made at one processor clock land on consecutive cycles.
CLOCK read_clock(cia_context *c)
{
    return cia_take_read_clock(c);
}

// Registers whose read has no side effect beyond bringing the timers up to date.
std::uint8_t read_plain(cia_context *c, unsigned reg, CLOCK t)
{
    switch (reg) {
    case CIA_PRA:
        return input(c->hooks.port_a_input, c);
    case CIA_DDRA:
    case CIA_DDRB:
        return c->registers[reg];
    case CIA_TAL:
        cia_update_timer_a(c, t);
        return static_cast<std::uint8_t>(c->timer_a.counter & 0xFF);
    case CIA_TAH:
        cia_update_timer_a(c, t);
        return static_cast<std::uint8_t>(c->timer_a.counter >> 8);
    case CIA_TBL:
        cia_update_timer_b(c, t);
        return static_cast<std::uint8_t>(c->timer_b.counter & 0xFF);
    case CIA_TBH:
        cia_update_timer_b(c, t);
        return static_cast<std::uint8_t>(c->timer_b.counter >> 8);
    case CIA_SDR:
        // The hook runs before the register is fetched, so a byte it brings in is the one
        // returned.
        call(c->hooks.serial_in_read, c);
        return c->registers[CIA_SDR];
    case CIA_CRA:
        cia_update_timer_a(c, t);
        // The start bit is taken from the timer's state, not from the register, because a one-shot
        // timer stops without the register being changed. This relies on TS_RUN occupying the same
        // bit as CIA_CR_START.
        return static_cast<std::uint8_t>((c->registers[CIA_CRA] & ~CIA_CR_START) | (c->timer_a.state & TS_RUN));
    case CIA_CRB:
        cia_update_timer_b(c, t);
        return static_cast<std::uint8_t>((c->registers[CIA_CRB] & ~CIA_CR_START) | (c->timer_b.state & TS_RUN));
    default:
        return 0;
    }
}

// ICR flags without acknowledging them (monitor and snapshot).
std::uint8_t peek_icr(cia_context *c, CLOCK t)
{
    cia_update_timer_a(c, t);
    cia_update_timer_b(c, t);
    // Catching up may have run events that left an alarm cancelled, so both are worked out again.
    cia_timer_update_alarm(&c->timer_a);
    cia_timer_update_alarm(&c->timer_b);
    return static_cast<std::uint8_t>(c->interrupt_flags & 0xFF);
}

// The saved values that are not plain copies of the chip's fields, preset to what a module too old
// or too short to hold them restores.
struct cia_saved {
    std::uint16_t ta_counter = 0xFFFF, tb_counter = 0xFFFF, ta_latch = 0xFFFF, tb_latch = 0xFFFF;
    // The preset 0x02 in tod_flags means a stopped clock, and an icr_age of 0 means that no recent
    // ICR read is known.
    std::uint8_t flags = 0, timer_bits = 0, serial_bits_left = 0, icr_age = 0, tod_flags = 0x02;
    std::uint32_t tod_delta = 0;
    std::uint16_t ta_state = 0, tb_state = 0;
    bool ta_state_known = false, tb_state_known = false;
    std::uint8_t serial_pending = 0, line = 0;
    bool line_known = false;
};

// The module's fields in file order; minor 1 added the timer state words, minor 2 the shifter.
template <class Io>
void cia_fields(Io &io, cia_context &c, cia_saved &s)
{
    for (unsigned r = CIA_PRA; r <= CIA_DDRB; r++) {
        io.u8(c.registers[r]);
    }
    io.u16(s.ta_counter);
    io.u16(s.tb_counter);
    for (unsigned r = CIA_TOD_TEN; r <= CIA_CRB; r++) {
        io.u8(c.registers[r]);
    }
    io.u16(s.ta_latch);
    io.u16(s.tb_latch);
    io.u8(s.flags);
    io.u8(s.timer_bits);
    io.u8(s.serial_bits_left);
    for (auto &b : c.tod_alarm_time) {
        io.u8(b);
    }
    io.u8(s.icr_age);
    io.u8(s.tod_flags);
    for (auto &b : c.tod_latch) {
        io.u8(b);
    }
    io.u32(s.tod_delta);
    if (io.since(1)) {
        // The result tells whether the module really held the word; cia_restore passes a null
        // pointer to the timer otherwise.
        s.ta_state_known = io.u16(s.ta_state);
        s.tb_state_known = io.u16(s.tb_state);
    }
    if (io.since(2)) {
        io.u8(c.shifter);
        io.u8(s.serial_pending);
    }
    s.line_known = io.u8(s.line);
}

// The derived values of a chip brought up to the clock k.
cia_saved cia_capture(cia_context *c, CLOCK k)
{
    cia_saved s;
    s.ta_counter = c->timer_a.counter;
    s.tb_counter = c->timer_b.counter;
    s.ta_latch = c->timer_a.latch;
    s.tb_latch = c->timer_b.latch;
    s.flags = peek_icr(c, k);
    s.timer_bits = static_cast<std::uint8_t>((c->timer_b_toggle ? 0x80 : 0) | (c->timer_a_toggle ? 0x40 : 0)
                                             | ((c->timer_b.state & TS_UNDERFLOW) ? 0x08 : 0)
                                             | ((c->timer_a.state & TS_UNDERFLOW) ? 0x04 : 0));
    s.serial_bits_left = static_cast<std::uint8_t>(c->serial_bits_left);
    // Stored with an offset of 128 so that 0 can mean none. A read 5 cycles ago is saved as 133
    // and comes back as k - 133 + 128, which is k - 5. A read more than 120 cycles old is saved as
    // 0.
    if (c->icr_read_clock != 0 && k - c->icr_read_clock <= 120) {
        s.icr_age = static_cast<std::uint8_t>(k - c->icr_read_clock + 128);
    }
    s.tod_flags = static_cast<std::uint8_t>((c->tod_latched ? 1 : 0) | (c->tod_halted ? 2 : 0));
    // Saved as a distance from k, because the clock at loading time may be a different one.
    s.tod_delta = c->tod_next_tick - k;
    s.ta_state = c->timer_a.state;
    s.tb_state = c->timer_b.state;
    s.serial_pending = static_cast<std::uint8_t>(c->serial_pending);
    s.line = c->irq_line_state;
    return s;
}

// A chip reset with both timers stopped and the TOD alarm off, ready for a module's fields.
void cia_quiet(cia_context *c)
{
    // The reset arms the time-of-day alarm, hence its cancellation below; cia_restore sets it
    // again for the saved tick.
    cia_chip_reset(c);
    cia_timer_set_control(&c->timer_a, 0);
    cia_timer_update_alarm(&c->timer_a);
    cia_timer_set_control(&c->timer_b, 0);
    cia_timer_update_alarm(&c->timer_b);
    alarm_cancel(c->tod_alarm);
}

// Port lines as the chip drives them, told to the owner before the chip's own copy is set.
void cia_restore_ports(cia_context *c, CLOCK k)
{
    std::uint8_t v = static_cast<std::uint8_t>(c->registers[CIA_PRA] | ~c->registers[CIA_DDRA]);
    // The complement makes every line differ from the new value, so a hook that compares with the
    // old lines takes all eight as changed.
    c->old_pa = static_cast<std::uint8_t>(~v);
    call(c->hooks.port_a_restore, c, k, v);
    c->old_pa = v;
    v = static_cast<std::uint8_t>(c->registers[CIA_PRB] | ~c->registers[CIA_DDRB]);
    c->old_pb = static_cast<std::uint8_t>(~v);
    call(c->hooks.port_b_restore, c, k, v);
    c->old_pb = v;
}

// Everything the fields imply, at the clock k.
void cia_restore(cia_context *c, const cia_saved &s, CLOCK k)
{
    cia_restore_ports(c, k);
    c->interrupt_flags = s.flags;
    c->timer_a_toggle = (s.timer_bits & 0x40) ? 1 : 0;
    c->timer_b_toggle = (s.timer_bits & 0x80) ? 1 : 0;
    c->serial_bits_left = s.serial_bits_left;
    c->icr_read_clock = s.icr_age == 0 ? 0 : k - s.icr_age + 128;
    c->tod_latched = s.tod_flags & 0x01;
    c->tod_halted = (s.tod_flags & 0x02) ? 1 : 0;
    c->tod_next_tick = k + s.tod_delta;
    alarm_set(c->tod_alarm, c->tod_next_tick);
    // The control registers must already hold the module's values here, since the timers are
    // rebuilt from them.
    cia_timer_load(&c->timer_a, k, s.ta_counter, s.ta_latch, c->registers[CIA_CRA],
                   s.ta_state_known ? &s.ta_state : nullptr);
    // Timer B counting timer A never counts the clock, whatever bit 5 says.
    std::uint8_t crb = c->registers[CIA_CRB];
    if (crb & CIA_CRB_TA) {
        crb |= CIA_CRA_INMODE;
    }
    cia_timer_load(&c->timer_b, k, s.tb_counter, s.tb_latch, crb, s.tb_state_known ? &s.tb_state : nullptr);
    c->serial_pending = s.serial_pending;
    // Without the line byte the line follows bit 7 of register 13.
    const bool line = s.line_known ? s.line != 0 : (c->registers[CIA_ICR] & 0x80) != 0;
    c->irq_line_state = line ? 1 : 0;
    call(c->hooks.irq_line_restore, c, line ? c->interrupt_kind : 0);
}

} // namespace

// Brings timer A to the clock t. Overdue alarms are run first, one by one and at their own clocks,
// so that interrupts, serial shifts and timer B steps land on the right cycle; the rest of the way
// is a plain advance that only gathers the flag and the toggle.
void cia_update_timer_a(cia_context *c, CLOCK t)
{
    bool ran_at_t = false;
    while (c->timer_a.alarm_clock != CIA_TIMER_NO_ALARM && c->timer_a.alarm_clock <= t) {
        const CLOCK a = c->timer_a.alarm_clock;
        timer_a_event(c, a);
        ran_at_t = a == t;
    }
    // An event at exactly t has already advanced the timer to t, so the plain advance is skipped.
    if (!ran_at_t) {
        const std::uint32_t n = cia_timer_advance(&c->timer_a, t);
        if (n != 0) {
            c->interrupt_flags |= CIA_IM_TA;
            flip_toggle(&c->timer_a_toggle, n);
        }
    }
}

void cia_update_timer_b(cia_context *c, CLOCK t)
{
    // When timer B counts timer A, timer A has to reach t first, because its underflows deliver
    // the steps.
    if ((c->registers[CIA_CRB] & (CIA_CRB_TA | CIA_CR_START)) == (CIA_CRB_TA | CIA_CR_START)) {
        cia_update_timer_a(c, t);
    }
    bool ran_at_t = false;
    while (c->timer_b.alarm_clock != CIA_TIMER_NO_ALARM && c->timer_b.alarm_clock <= t) {
        const CLOCK a = c->timer_b.alarm_clock;
        timer_b_event(c, a);
        ran_at_t = a == t;
    }
    if (!ran_at_t) {
        const std::uint32_t n = cia_timer_advance(&c->timer_b, t);
        if (n != 0) {
            c->interrupt_flags |= CIA_IM_TB;
            flip_toggle(&c->timer_b_toggle, n);
        }
    }
}

void cia_fill_defaults(cia_context *ctx)
{
    // Serves until cia_chip_init opens the chip's own log.
    ctx->log = LOG_ERR;
    ctx->read_clock = 0;
    ctx->read_offset = 0;
    ctx->last_read = 0;
}

// The owner must have set name and clk_ptr before this call. The alarms are created before
// cia_timer_init, which is handed them.
void cia_chip_init(cia_context *ctx, alarm_queue *queue, interrupt_status *status, clock_guard *guard)
{
    cia_timer_build_table();
    ctx->log = log_new_handle(ctx->name);

    char *n = heap_format("%s_TA", ctx->name);
    ctx->timer_a_alarm = alarm_create(queue, n, cia_timer_a_alarm, ctx);
    heap_release(n);
    n = heap_format("%s_TB", ctx->name);
    ctx->timer_b_alarm = alarm_create(queue, n, cia_timer_b_alarm, ctx);
    heap_release(n);
    n = heap_format("%s_TOD", ctx->name);
    ctx->tod_alarm = alarm_create(queue, n, cia_tod_alarm, ctx);
    heap_release(n);

    ctx->interrupt_source = interrupt_register_source(status, ctx->name);
    clock_guard_add_hook(guard, cia_clock_overflow, ctx);

    cia_timer_init(&ctx->timer_a, now(ctx), ctx->timer_a_alarm);
    cia_timer_init(&ctx->timer_b, now(ctx), ctx->timer_b_alarm);
}

void cia_chip_reset(cia_context *ctx)
{
    const CLOCK k = now(ctx);
    ctx->tod_tick_interval = CIA_TOD_TICK_CYCLES;
    for (auto &r : ctx->registers) {
        r = 0;
    }
    ctx->icr_read_clock = 0;
    ctx->read_clock = 0;
    ctx->serial_bits_left = 0;
    // The timers are reset at one clock value taken at the start, and the first time-of-day tick
    // is placed from the same value.
    cia_timer_reset(&ctx->timer_a, k);
    cia_timer_reset(&ctx->timer_b, k);
    for (int i = 0; i < 4; i++) {
        ctx->tod_alarm_time[i] = 0;
        ctx->tod_latch[i] = 0;
    }
    ctx->tod_latched = 0;
    // The clock starts at 1:00:00.0 and stands still until the tenths are written, although its
    // tick alarm already runs.
    ctx->tod_halted = 1;
    ctx->registers[CIA_TOD_HR] = 1;
    ctx->serial_pending = 0;
    ctx->tod_next_tick = k + static_cast<CLOCK>(ctx->tod_tick_interval);
    alarm_set(ctx->tod_alarm, ctx->tod_next_tick);
    ctx->interrupt_flags = 0;
    call(ctx->hooks.irq_line_set, ctx, 0, k);
    ctx->irq_line_state = 0;
    // Matches the cleared registers: with both ports set as inputs every line counts as high, so
    // the first store reports only a real change.
    ctx->old_pa = 0xFF;
    ctx->old_pb = 0xFF;
    call(ctx->hooks.on_reset, ctx);
    ctx->enabled = 1;
}

void cia_chip_disable(cia_context *ctx)
{
    cia_timer_unset_alarm(&ctx->timer_a);
    cia_timer_unset_alarm(&ctx->timer_b);
    alarm_cancel(ctx->tod_alarm);
    // cia_clock_overflow leaves a disabled chip alone; cia_chip_reset enables it again.
    ctx->enabled = 0;
}

void cia_context_free(cia_context *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    // The context owns prv and name, so both are released before the context itself. A null
    // context is accepted.
    heap_release(ctx->prv);
    heap_release(ctx->name);
    heap_release(ctx);
}

void cia_register_write(cia_context *ctx, std::uint16_t addr, std::uint8_t byte)
{
    call(ctx->hooks.sync_before_write);
    const unsigned reg = addr & 0x0F;
    // Read-modify-write instructions such as INC store the old value and then the new one. With
    // the clock set back by one, the first store acts one cycle before the second, which matters
    // for registers where each write has an effect. last_read supplies the old value.
    if (ctx->rmw_flag != nullptr && *ctx->rmw_flag) {
        // The processor's write of the unmodified value, one cycle before the real one.
        (*ctx->clk_ptr)--;
        store(ctx, reg, ctx->last_read);
        (*ctx->clk_ptr)++;
    }
    store(ctx, reg, byte);
}

namespace {

// Every register but port A, at the read's clock r.
[[gnu::noinline]] std::uint8_t read_register(cia_context *ctx, unsigned reg, CLOCK r)
{
    std::uint8_t v;
    switch (reg) {
    case CIA_PRB:
        // The pins are sampled first; the timer outputs then replace bits 6 and 7 of what was
        // read.
        v = input(ctx->hooks.port_b_input, ctx);
        call(ctx->hooks.pc_pulse, ctx, r);
        v = timer_outputs(ctx, v, r);
        break;
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
        // Reading the hours freezes the copy and reading the tenths releases it, so a program
        // reading from hours down to tenths gets one consistent time. The refresh comes first, so
        // the hours read captures the current time, while a tenths read still returns the frozen
        // digit.
        tod_refresh_latch(ctx);
        if (reg == CIA_TOD_TEN) {
            ctx->tod_latched = 0;
        } else if (reg == CIA_TOD_HR) {
            ctx->tod_latched = 1;
        }
        v = ctx->tod_latch[reg - CIA_TOD_TEN];
        break;
    case CIA_ICR:
        // Has to be set before the timers catch up: check_irq compares against it and keeps an
        // underflow in this same cycle from raising the line. Its flag is still returned and then
        // cleared with the others.
        ctx->icr_read_clock = r;
        cia_update_timer_a(ctx, r);
        cia_update_timer_b(ctx, r);
        call(ctx->hooks.icr_read_hook, ctx);
        cia_timer_update_alarm(&ctx->timer_a);
        cia_timer_update_alarm(&ctx->timer_b);
        v = static_cast<std::uint8_t>(ctx->interrupt_flags & 0xFF);
        ctx->interrupt_flags = 0;
        // The line falls one cycle after the read, the same delay with which check_irq raises it.
        call(ctx->hooks.irq_line_set, ctx, 0, r + 1);
        ctx->irq_line_state = 0;
        break;
    default:
        v = read_plain(ctx, reg, r);
        break;
    }
    ctx->last_read = v;
    return v;
}

} // namespace

std::uint8_t cia_register_read(cia_context *ctx, std::uint16_t addr)
{
    call(ctx->hooks.sync_before_read);
    const unsigned reg = addr & 0x0F;
    // Taken before the port A shortcut, so a port A read also uses up its cycle among several
    // reads at one processor clock.
    const CLOCK r = read_clock(ctx);
    if (reg == CIA_PRA) {
        // The register polled most (the serial bus, the keyboard): the pins alone, no timer to bring up.
        const std::uint8_t v = input(ctx->hooks.port_a_input, ctx);
        ctx->last_read = v;
        return v;
    }
    return read_register(ctx, reg, r);
}

// Reads without acknowledging: the interrupt flags stay set, the time-of-day latch is neither held
// nor released, and port B sends no PC pulse.
std::uint8_t cia_register_peek(cia_context *ctx, std::uint16_t addr)
{
    call(ctx->hooks.sync_before_peek);
    const unsigned reg = addr & 0x0F;
    const CLOCK t = now(ctx);
    switch (reg) {
    case CIA_PRB:
        return timer_outputs(ctx, input(ctx->hooks.port_b_input, ctx), t);
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
        tod_refresh_latch(ctx);
        // Returns the running clock, not the latched copy that a real read would deliver.
        return ctx->registers[reg];
    case CIA_ICR:
        return peek_icr(ctx, t);
    default:
        return read_plain(ctx, reg, t);
    }
}

void cia_pulse_flag(cia_context *ctx)
{
    raise_now(ctx, CIA_IM_FLG);
}

void cia_shift_in_byte(cia_context *ctx, std::uint8_t byte)
{
    // While the register is set to output, incoming bytes are ignored and no interrupt flag is
    // set.
    if (ctx->registers[CIA_CRA] & CIA_CRA_SPMODE) {
        return;
    }
    ctx->registers[CIA_SDR] = byte;
    raise_now(ctx, CIA_IM_SDR);
}

void cia_timer_a_alarm(CLOCK offset, void *data)
{
    auto *c = static_cast<cia_context *>(data);
    // The offset tells how many cycles late the alarm is served; subtracting it gives the clock
    // the event belongs to.
    timer_a_event(c, now(c) - offset);
}

void cia_timer_b_alarm(CLOCK offset, void *data)
{
    auto *c = static_cast<cia_context *>(data);
    timer_b_event(c, now(c) - offset);
}

void cia_tod_alarm(CLOCK offset, void *data)
{
    auto *c = static_cast<cia_context *>(data);
    c->tod_next_tick = now(c) + static_cast<CLOCK>(c->tod_tick_interval);
    // Set again even while the clock is halted, so a write to the tenths only has to clear
    // tod_halted for counting to resume.
    alarm_set(c->tod_alarm, c->tod_next_tick);
    if (c->tod_halted) {
        return;
    }
    tod_tick(c);
}

void cia_clock_overflow(CLOCK amount, void *data)
{
    auto *c = static_cast<cia_context *>(data);
    if (!c->enabled) {
        return;
    }
    // The processor's clock has already been reduced here, so adding the amount gives the old
    // clock. The timers must be up to date on that scale before their own clocks are shifted.
    cia_update_timer_a(c, now(c) + amount);
    cia_update_timer_b(c, now(c) + amount);
    cia_timer_shift_clock(&c->timer_a, amount);
    cia_timer_shift_clock(&c->timer_b, amount);
    // Clamps at 0, the value that stands for no remembered read, instead of wrapping to a huge
    // clock.
    c->icr_read_clock = c->icr_read_clock > amount ? c->icr_read_clock - amount : 0;
    c->read_clock = c->read_clock > amount ? c->read_clock - amount : 0;
    if (c->tod_next_tick != 0) {
        c->tod_next_tick = c->tod_next_tick > amount ? c->tod_next_tick - amount : 0;
    }
}

int cia_snapshot_save(cia_context *ctx, snapshot_file *s)
{
    const CLOCK k = now(ctx);
    // cia_capture copies the counters as they stand, so both timers have to reach k first.
    cia_update_timer_a(ctx, k);
    cia_update_timer_b(ctx, k);
    cia_saved saved = cia_capture(ctx, k);
    return snapshot_write_module(s, ctx->name, CIA_SNAPSHOT_MAJOR, CIA_SNAPSHOT_MINOR,
                                 [&](snapshot_writer &w) { cia_fields(w, *ctx, saved); });
}

void cia_snapshot_prepare(cia_context *ctx)
{
    cia_timer_unset_alarm(&ctx->timer_a);
    cia_timer_unset_alarm(&ctx->timer_b);
}

int cia_snapshot_load(cia_context *ctx, snapshot_file *s)
{
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_version(s, ctx->name, CIA_SNAPSHOT_MAJOR, CIA_SNAPSHOT_MINOR, &minor, ctx->log);
    if (m == nullptr) {
        return -1;
    }
    // The reset must come before the fields are read, because cia_fields writes straight into the
    // chip's registers and a later reset would wipe them.
    cia_quiet(ctx);
    // A short module keeps the presets for what it lacks.
    cia_saved saved;
    // A module without this field gets one full tick interval until the next time-of-day tick.
    saved.tod_delta = static_cast<std::uint32_t>(ctx->tod_tick_interval);
    saved.serial_pending = static_cast<std::uint8_t>(ctx->serial_pending);
    snapshot_reader reader(m, minor);
    cia_fields(reader, *ctx, saved);
    cia_restore(ctx, saved, now(ctx));
    return snapshot_end_module(m) < 0 ? -1 : 0;
}

} // namespace ktr
