// CIA interval timer: cycle steps through the transition table, closed-form advancing over steady
// counting, next-underflow prediction for the chip's alarms, and the timer's restore from a snapshot.
#include "chips/ciatimer.h"

#include "core/alarm.h"

namespace ktr {

namespace {

constexpr std::uint16_t ONE_SHOT_BITS = TS_ONE_SHOT | TS_ONE_SHOT_D1 | TS_ONE_SHOT_D2;
// The state of the cycle in which a continuously counting timer underflows and reloads.
constexpr std::uint16_t STATE_UNDERFLOW_CYCLE = 0x0E23;
// The same for latch 0, which underflows in every cycle.
constexpr std::uint16_t STATE_UNDERFLOW_EVERY_CYCLE = 0x0623;

static_assert(cia_timer_table[0x0031] == 0x00A3 && cia_timer_table[0x00A3] == 0x0263);
static_assert(cia_timer_table[0x0863] == 0x0863 && cia_timer_table[0x196B] == 0x196B);
static_assert(cia_timer_table[0x0E23] == 0x0063 && cia_timer_table[0x1F28] == 0x1128);

inline bool one_shot_bits_agree(std::uint16_t s)
{
    const std::uint16_t b = s & ONE_SHOT_BITS;
    return b == 0 || b == ONE_SHOT_BITS;
}

// Started, counting the clock through both stages, no load pending: the table maps such a state
// onto itself (less one-cycle bits) and the counter drops by one each cycle. A counter of 0 is left
// to the single step, which underflows in the very next cycle.
inline bool steady(std::uint16_t s, std::uint16_t counter)
{
    return (s & 0x0AF3) == 0x0863 && one_shot_bits_agree(s) && counter != 0;
}

// Nothing decrements and nothing can start a decrement by itself (a load may still be pending).
inline bool quiet_for_underflow(std::uint16_t s)
{
    return (s & (TS_PHI2_DELAY | TS_DECREMENT | TS_DECREMENTED)) == 0 &&
           !((s & TS_RUN) && (s & (TS_PHI2_SOURCE | TS_EXT_STEP))) && one_shot_bits_agree(s);
}

// A fixed point of the table that does not decrement: the quiet states without a pending load,
// and without one-cycle bits (an external step or underflow pulse) that the next step would drop.
inline bool quiet_for_advance(std::uint16_t s)
{
    return cia_timer_table[s & CIA_TIMER_STATE_MASK] == s && !(s & TS_DECREMENT);
}

// One cycle: the counter rules around the table lookup. Returns 1 on an underflow.
inline int step(std::uint16_t &state, std::uint16_t &counter, std::uint16_t latch)
{
    int underflow = 0;
    if (counter != 0 && (state & TS_DECREMENT)) {
        counter--;
    }
    state = cia_timer_table[state & CIA_TIMER_STATE_MASK];
    if (counter == 0 && (state & TS_DECREMENT)) {
        underflow = 1;
        state |= TS_UNDERFLOW | TS_LOAD_NOW;
    }
    if (state & TS_LOAD_NOW) {
        // The load swallows the pending count.
        counter = latch;
        state &= static_cast<std::uint16_t>(~TS_DECREMENT);
    }
    if ((state & TS_UNDERFLOW) && (state & (TS_ONE_SHOT_D1 | TS_ONE_SHOT_D2))) {
        state &= static_cast<std::uint16_t>(~(TS_RUN | TS_PHI2_DELAY));
    }
    return underflow;
}

} // namespace

void cia_timer_build_table()
{
    // The table is built by the compiler.
}

void cia_timer_init(cia_timer_state *t, CLOCK clock, alarm *timer_alarm)
{
    t->counter = 0xFFFF;
    t->latch = 0xFFFF;
    t->alarm_clock = CIA_TIMER_NO_ALARM;
    t->clock = clock;
    t->timer_alarm = timer_alarm;
}

void cia_timer_reset(cia_timer_state *t, CLOCK clock)
{
    t->state = 0;
    t->counter = 0xFFFF;
    t->latch = 0xFFFF;
    t->clock = clock;
    cia_timer_unset_alarm(t);
}

void cia_timer_set_control(cia_timer_state *t, std::uint8_t value)
{
    constexpr std::uint16_t bits = TS_RUN | TS_ONE_SHOT | TS_FORCE_LOAD | TS_PHI2_SOURCE;
    const std::uint16_t v = static_cast<std::uint16_t>((value & 0x39) ^ 0x20);
    t->state = static_cast<std::uint16_t>((t->state & ~bits) | v);
}

void cia_timer_latch_low(cia_timer_state *t, std::uint8_t byte)
{
    t->latch = static_cast<std::uint16_t>((t->latch & 0xFF00) | byte);
    if (t->state & TS_LOAD_NOW) {
        t->counter = static_cast<std::uint16_t>((t->counter & 0xFF00) | byte);
    }
}

void cia_timer_latch_high(cia_timer_state *t, std::uint8_t byte)
{
    t->latch = static_cast<std::uint16_t>((t->latch & 0x00FF) | (byte << 8));
    if ((t->state & TS_LOAD_NOW) || !(t->state & TS_RUN)) {
        t->counter = t->latch;
    }
}

int cia_timer_step(cia_timer_state *t)
{
    const int underflow = step(t->state, t->counter, t->latch);
    t->clock++;
    return underflow;
}

std::uint32_t cia_timer_advance(cia_timer_state *t, CLOCK target)
{
    if (!(target > t->clock)) {
        return 0;
    }
    CLOCK clk = t->clock;
    std::uint16_t st = t->state;
    std::uint16_t ctr = t->counter;
    const std::uint16_t latch = t->latch;
    std::uint32_t underflows = 0;

    while (clk < target) {
        const CLOCK left = target - clk;
        if (steady(st, ctr)) {
            st = cia_timer_table[st & CIA_TIMER_STATE_MASK];
            if (ctr > left) {
                ctr = static_cast<std::uint16_t>(ctr - left);
                clk = target;
                break;
            }
            // The counter reaches 0 and the timer underflows in that cycle.
            clk += ctr;
            underflows++;
            st = static_cast<std::uint16_t>((st | TS_UNDERFLOW | TS_LOAD_NOW) & ~TS_DECREMENT);
            ctr = latch;
            if (st & (TS_ONE_SHOT_D1 | TS_ONE_SHOT_D2)) {
                st &= static_cast<std::uint16_t>(~(TS_RUN | TS_PHI2_DELAY));
                continue;
            }
            // Continuous: from here every latch + 1 cycles brings one more underflow.
            const std::uint64_t period = static_cast<std::uint64_t>(latch) + 1;
            const std::uint64_t periods = (target - clk) / period;
            if (periods > 0 && st == STATE_UNDERFLOW_CYCLE) {
                clk += static_cast<CLOCK>(periods * period);
                underflows += static_cast<std::uint32_t>(periods);
                st = latch == 0 ? STATE_UNDERFLOW_EVERY_CYCLE : STATE_UNDERFLOW_CYCLE;
            }
            continue;
        }
        if (st == STATE_UNDERFLOW_CYCLE && latch == 1 && ctr == 1 && left >= 2) {
            // Latch 1 never settles into steady counting: an underflow every second cycle.
            const CLOCK pairs = left / 2;
            clk += pairs * 2;
            underflows += pairs;
            continue;
        }
        if (st == STATE_UNDERFLOW_EVERY_CYCLE && latch == 0 && ctr == 0) {
            underflows += left;
            clk = target;
            break;
        }
        if (quiet_for_advance(st)) {
            clk = target;
            break;
        }
        underflows += static_cast<std::uint32_t>(step(st, ctr, latch));
        clk++;
    }

    t->state = st;
    t->counter = ctr;
    t->clock = clk;
    return underflows;
}

CLOCK cia_timer_next_underflow(const cia_timer_state *t)
{
    CLOCK clk = t->clock;
    std::uint16_t st = t->state;
    std::uint16_t ctr = t->counter;
    for (;;) {
        if (steady(st, ctr)) {
            return clk + ctr;
        }
        if (quiet_for_underflow(st)) {
            return CIA_TIMER_NO_ALARM;
        }
        if (ctr != 0 && (st & TS_DECREMENT)) {
            ctr--;
        }
        st = cia_timer_table[st & CIA_TIMER_STATE_MASK];
        clk++;
        if (ctr == 0 && (st & TS_DECREMENT)) {
            return clk;
        }
        if (st & TS_LOAD_NOW) {
            ctr = t->latch;
            st &= static_cast<std::uint16_t>(~TS_DECREMENT);
        }
    }
}

void cia_timer_update_alarm(cia_timer_state *t)
{
    t->alarm_clock = cia_timer_next_underflow(t);
    if (t->timer_alarm == nullptr) {
        return;
    }
    if (t->alarm_clock == CIA_TIMER_NO_ALARM) {
        alarm_cancel(t->timer_alarm);
    } else {
        alarm_set(t->timer_alarm, t->alarm_clock);
    }
}

void cia_timer_unset_alarm(cia_timer_state *t)
{
    t->alarm_clock = CIA_TIMER_NO_ALARM;
    if (t->timer_alarm != nullptr) {
        alarm_cancel(t->timer_alarm);
    }
}

void cia_timer_shift_clock(cia_timer_state *t, CLOCK amount)
{
    t->clock -= amount;
    if (t->alarm_clock != CIA_TIMER_NO_ALARM) {
        t->alarm_clock -= amount;
    }
}

void cia_timer_load(cia_timer_state *t, CLOCK clock, std::uint16_t counter, std::uint16_t latch, std::uint8_t control,
                    const std::uint16_t *state)
{
    t->clock = clock;
    t->counter = counter;
    t->latch = latch;

    std::uint16_t st = 0;
    if (state != nullptr) {
        // Only the table's index bits are meaningful; a file may hold anything.
        st = *state & CIA_TIMER_STATE_MASK;
    } else {
        st = static_cast<std::uint16_t>((control & 0x39) ^ 0x20);
        if ((control & 0x01) && (st & TS_PHI2_SOURCE)) {
            // A running timer counting the clock is in steady counting.
            st |= TS_PHI2_DELAY | TS_DECREMENT | TS_DECREMENTED;
        }
        if (control & 0x08) {
            st |= TS_ONE_SHOT_D1 | TS_ONE_SHOT_D2;
        }
    }
    t->state = st;
    cia_timer_update_alarm(t);
}

} // namespace ktr
