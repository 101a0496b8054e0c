// CIA interval timer: one 16-bit 6526 timer as a table-driven state machine that keeps the chip's
// pipeline delays to the cycle (start, force load, one-shot, count steps from timer A).
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace ktr {

struct alarm;

// State word bits. One transition per cycle; bit 13 is never set, so 14 bits index the table.
//   RUN, ONE_SHOT and PHI2_SOURCE follow the control register; the others are pipeline stages.
enum : std::uint16_t {
    TS_RUN = 0x0001,         // started (control bit 0); cleared by the one-shot stop
    TS_PHI2_DELAY = 0x0002,  // first stage of a clock count
    TS_EXT_STEP = 0x0004,    // one count step from outside (timer A underflow for timer B)
    TS_ONE_SHOT = 0x0008,    // control bit 3
    TS_FORCE_LOAD = 0x0010,  // control bit 4 strobe
    TS_PHI2_SOURCE = 0x0020, // counts clock cycles (control bit 5 inverted)
    TS_DECREMENT = 0x0040,   // the counter decrements in the step out of this cycle
    TS_LOAD_DELAY = 0x0080,  // the force load of the previous cycle
    TS_ONE_SHOT_D1 = 0x0100, // ONE_SHOT one cycle old
    TS_LOAD_NOW = 0x0200,    // the counter is loaded from the latch in this cycle
    TS_UNDERFLOW = 0x0400,   // underflow in this cycle (the PB6/PB7 pulse output)
    TS_DECREMENTED = 0x0800, // DECREMENT one cycle old
    TS_ONE_SHOT_D2 = 0x1000, // ONE_SHOT two cycles old
};

inline constexpr std::size_t CIA_TIMER_TABLE_SIZE = 16384;
inline constexpr std::uint16_t CIA_TIMER_STATE_MASK = CIA_TIMER_TABLE_SIZE - 1;
// Alarm clock of a timer that will not underflow by itself.
inline constexpr CLOCK CIA_TIMER_NO_ALARM = 0xFFFFFFFFu;

// The next cycle's state for each state, before the counter rules of the step.
constexpr std::uint16_t cia_timer_transition(unsigned i)
{
    unsigned n = i & (TS_RUN | TS_ONE_SHOT | TS_PHI2_SOURCE);
    if ((i & TS_RUN) && (i & TS_PHI2_SOURCE)) {
        n |= TS_PHI2_DELAY;
    }
    if ((i & TS_PHI2_DELAY) || ((i & TS_EXT_STEP) && (i & TS_RUN))) {
        n |= TS_DECREMENT;
    }
    if (i & TS_DECREMENT) {
        n |= TS_DECREMENTED;
    }
    if (i & TS_FORCE_LOAD) {
        n |= TS_LOAD_DELAY;
    }
    if (i & TS_LOAD_DELAY) {
        n |= TS_LOAD_NOW;
    }
    if (i & TS_ONE_SHOT) {
        n |= TS_ONE_SHOT_D1;
    }
    if (i & TS_ONE_SHOT_D1) {
        n |= TS_ONE_SHOT_D2;
    }
    return static_cast<std::uint16_t>(n);
}

constexpr std::array<std::uint16_t, CIA_TIMER_TABLE_SIZE> cia_timer_make_table()
{
    std::array<std::uint16_t, CIA_TIMER_TABLE_SIZE> t{};
    for (unsigned i = 0; i < CIA_TIMER_TABLE_SIZE; i++) {
        t[i] = cia_timer_transition(i);
    }
    return t;
}

// Shared by every timer of every CIA.
inline constexpr std::array<std::uint16_t, CIA_TIMER_TABLE_SIZE> cia_timer_table = cia_timer_make_table();

struct cia_timer_state {
    std::uint16_t state;
    std::uint16_t latch;
    std::uint16_t counter;
    CLOCK alarm_clock; // next underflow the alarm is set for, or CIA_TIMER_NO_ALARM
    CLOCK clock;       // state and counter describe this cycle
    alarm *timer_alarm; // may be null (a timer on its own, as in tests)
};

// The table is a constant; kept so that chip init reads as the lifecycle says.
void cia_timer_build_table();

void cia_timer_init(cia_timer_state *t, CLOCK clock, alarm *timer_alarm);
// State 0, counter and latch 0xFFFF, alarm unset.
void cia_timer_reset(cia_timer_state *t, CLOCK clock);

// Control-register bits: start, one-shot, force load; bit 5 set means counting CNT (not the clock).
// Timer B counting timer A passes its value with bit 5 forced on so that it never counts the clock.
void cia_timer_set_control(cia_timer_state *t, std::uint8_t value);
void cia_timer_latch_low(cia_timer_state *t, std::uint8_t byte);
void cia_timer_latch_high(cia_timer_state *t, std::uint8_t byte);

// One cycle forward; returns 1 when the timer underflowed in the new cycle.
int cia_timer_step(cia_timer_state *t);
// Advances to the target clock (nothing when it is not after the timer's clock); the number of
// underflows on the way.
std::uint32_t cia_timer_advance(cia_timer_state *t, CLOCK target);
// Clock of the next underflow after the timer's clock, or CIA_TIMER_NO_ALARM.
CLOCK cia_timer_next_underflow(const cia_timer_state *t);
// Stores the next underflow as the alarm clock and sets the alarm there (or unsets it).
void cia_timer_update_alarm(cia_timer_state *t);
void cia_timer_unset_alarm(cia_timer_state *t);
// The clock guard lowered the owner's clock by amount.
void cia_timer_shift_clock(cia_timer_state *t, CLOCK amount);

// Restores a timer from its CIA's module. `state` is the saved state word, or null for modules
// without one (minor version 0, or cut short): the state is then rebuilt from the control register.
// Sets or unsets the alarm.
void cia_timer_load(cia_timer_state *t, CLOCK clock, std::uint16_t counter, std::uint16_t latch, std::uint8_t control,
                    const std::uint16_t *state);

} // namespace ktr
