// Tests of the CIA timer state machine: table entries, the worked cycle sequences, latch and
// control edge cases, and the closed-form advance and next-underflow against plain stepping.
#include "chips/ciatimer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ktr {
namespace {

// Treats cia_timer_step as the reference: fixed traces pin it down cycle by cycle, and
// cia_timer_advance and cia_timer_next_underflow must then agree with it. Timers are plain values
// from make_timer, so a copy is an independent twin that can be stepped while the first takes the
// shortcut. cia_timer_set_control acts at the current clock w without using up a cycle, so the
// first step afterwards gives w+1. The random tests seed their own generator with a constant, so a
// failing case repeats.
TEST(CiaTimerTable, KnownEntries)
{
    struct Case {
        std::uint16_t from, to;
    };
    // These are raw table entries, before a step has looked at the counter. The traces further
    // down therefore differ in places: 0x00A3 maps to 0x0263 here but steps to 0x0223 when a load
    // takes place, and 0x0863 maps to itself here but becomes 0x0E23 on an underflow. Values
    // cannot be copied from one list to the other.
    const Case cases[] = {
        {0x0031, 0x00A3}, {0x00A3, 0x0263}, {0x0223, 0x0063}, {0x0063, 0x0863}, {0x0863, 0x0863}, {0x0E23, 0x0063},
        {0x0039, 0x01AB}, {0x196B, 0x196B}, {0x1F28, 0x1128}, {0x0005, 0x0041}, {0x0041, 0x0801}, {0x0801, 0x0001},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cia_timer_table[c.from], c.to) << std::hex << c.from;
    }
    // Bit 13 is never produced.
    for (unsigned i = 0; i < CIA_TIMER_TABLE_SIZE; i++) {
        ASSERT_EQ(cia_timer_table[i] & 0x2000, 0) << i;
    }
}

// Latch and counter are assigned after the reset so that the test's values stand whatever the
// reset leaves there. They are written straight into the fields, which avoids the loading side
// effects of the latch functions.
cia_timer_state make_timer(std::uint16_t latch, std::uint16_t counter, CLOCK clock = 1000)
{
    cia_timer_state t{};
    cia_timer_init(&t, clock, nullptr);
    cia_timer_reset(&t, clock);
    t.latch = latch;
    t.counter = counter;
    return t;
}

// A cycle of a worked example: the state, the counter (-1: not checked) and whether it underflowed.
struct Cycle {
    std::uint16_t state;
    int counter;
    bool underflow;
};

struct Example {
    const char *name;
    // Contents before the control write. A counter of 0xFFFF makes it plain that the forced load
    // replaced it.
    std::uint16_t latch, counter;
    std::uint8_t control;
    std::vector<Cycle> cycles; // from the write clock on
};

TEST(CiaTimerStep, WorkedExamples)
{
    // With latch 3 and control 0x11 the load shows at w+2, the count holds 3 for one more cycle,
    // then goes 2, 1. The step that would reach 0 reloads instead, so the underflow row shows 3 at
    // w+6 and again at w+10. With latch 0 it underflows on every cycle from w+3. Without a forced
    // load the start comes one cycle sooner: a counter of 2 is down to 1 at w+3.
    const Example examples[] = {
        {"continuous latch 3",
         3,
         0xFFFF,
         0x11,
         {{0x0031, -1, false},
          {0x00A3, -1, false},
          {0x0223, 3, false},
          {0x0063, 3, false},
          {0x0863, 2, false},
          {0x0863, 1, false},
          {0x0E23, 3, true},
          {0x0063, 3, false},
          {0x0863, 2, false},
          {0x0863, 1, false},
          {0x0E23, 3, true}}},
        {"one-shot latch 3",
         3,
         0xFFFF,
         0x19,
         {{0x0039, -1, false},
          {0x01AB, -1, false},
          {0x132B, 3, false},
          {0x116B, 3, false},
          {0x196B, 2, false},
          {0x196B, 1, false},
          {0x1F28, 3, true},
          {0x1128, 3, false},
          {0x1128, 3, false},
          {0x1128, 3, false}}},
        {"start without load",
         3,
         2,
         0x01,
         {{0x0021, -1, false}, {0x0023, 2, false}, {0x0063, 2, false}, {0x0863, 1, false}, {0x0E23, 3, true}}},
        {"latch 0",
         0,
         0xFFFF,
         0x11,
         {{0x0031, -1, false},
          {0x00A3, -1, false},
          {0x0223, 0, false},
          {0x0623, 0, true},
          {0x0623, 0, true},
          {0x0623, 0, true}}},
        {"latch 1",
         1,
         0xFFFF,
         0x11,
         {{0x0031, -1, false},
          {0x00A3, -1, false},
          {0x0223, 1, false},
          {0x0063, 1, false},
          {0x0E23, 1, true},
          {0x0063, 1, false},
          {0x0E23, 1, true},
          {0x0063, 1, false},
          {0x0E23, 1, true}}},
    };
    for (const auto &ex : examples) {
        SCOPED_TRACE(ex.name);
        cia_timer_state t = make_timer(ex.latch, ex.counter);
        cia_timer_set_control(&t, ex.control);
        for (std::size_t i = 0; i < ex.cycles.size(); i++) {
            SCOPED_TRACE(testing::Message() << "w+" << i);
            const Cycle &c = ex.cycles[i];
            // Row 0 is the write clock itself, where set_control has already produced the state;
            // stepping there would shift the whole trace by one cycle.
            const int underflow = i == 0 ? 0 : cia_timer_step(&t);
            EXPECT_EQ(t.state, c.state) << std::hex << t.state;
            if (c.counter >= 0) {
                EXPECT_EQ(t.counter, c.counter);
            }
            EXPECT_EQ(underflow != 0, c.underflow);
        }
    }
}

TEST(CiaTimerStep, FirstUnderflowAtLatchPlusThreeThenEveryLatchPlusOne)
{
    for (std::uint16_t latch : {2, 3, 10, 200}) {
        // The clock starts at 0 and the control is written there, so the clock of the first
        // underflow is also its distance from the write. Latch 2 gives 5, 8 and 11.
        cia_timer_state t = make_timer(latch, 0xFFFF, 0);
        cia_timer_set_control(&t, 0x11);
        std::vector<CLOCK> at;
        while (at.size() < 3) {
            if (cia_timer_step(&t)) {
                at.push_back(t.clock);
            }
        }
        EXPECT_EQ(at[0], latch + 3u);
        EXPECT_EQ(at[1] - at[0], latch + 1u);
        EXPECT_EQ(at[2] - at[1], latch + 1u);
    }
}

// The high byte is what triggers a load on a stopped timer, and it loads the whole latch, so the
// low byte has to be written first. On a running timer the same write waits in the latch for the
// next reload.
TEST(CiaTimerLatch, HighWriteLoadsWhenStoppedOnlyLatchWhenRunning)
{
    cia_timer_state t = make_timer(0xFFFF, 0xFFFF);
    cia_timer_latch_low(&t, 0x34);
    EXPECT_EQ(t.counter, 0xFFFF); // a low byte alone never loads outside the load cycle
    cia_timer_latch_high(&t, 0x12);
    EXPECT_EQ(t.latch, 0x1234);
    EXPECT_EQ(t.counter, 0x1234); // stopped: loaded at once

    cia_timer_set_control(&t, 0x01);
    // Ten steps get past the start delay and into plain counting: the first decrement comes at
    // w+3, so the counter stands at 0x122C, far from an underflow that would reload it.
    for (int i = 0; i < 10; i++) {
        cia_timer_step(&t);
    }
    const std::uint16_t running = t.counter;
    cia_timer_latch_high(&t, 0x05);
    EXPECT_EQ(t.latch, 0x0534);
    EXPECT_EQ(t.counter, running);
}

// The timer is already running here, yet both bytes reach the counter, because in the load cycle
// the counter follows the latch. Each write replaces its own byte only: 0x0100 becomes 0x0142,
// then 0x0742.
TEST(CiaTimerLatch, WritesInTheLoadCycleReachTheCounter)
{
    cia_timer_state t = make_timer(0x0100, 0x8000);
    cia_timer_set_control(&t, 0x11);
    cia_timer_step(&t);
    cia_timer_step(&t); // w+2: the load cycle
    ASSERT_TRUE(t.state & TS_LOAD_NOW);
    ASSERT_EQ(t.counter, 0x0100);
    cia_timer_latch_low(&t, 0x42);
    EXPECT_EQ(t.counter, 0x0142);
    cia_timer_latch_high(&t, 0x07);
    EXPECT_EQ(t.counter, 0x0742);
}

TEST(CiaTimerControl, ForceLoadWhileStoppedLoadsTwoCyclesLaterWithoutStarting)
{
    cia_timer_state t = make_timer(0x0050, 0x1234);
    // Control 0x10 asks for a load without the run bit. The counter must keep its old value at w+1
    // and take the latch at w+2.
    cia_timer_set_control(&t, 0x10);
    cia_timer_step(&t);
    EXPECT_EQ(t.counter, 0x1234);
    cia_timer_step(&t);
    EXPECT_EQ(t.counter, 0x0050);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(cia_timer_step(&t), 0);
    }
    EXPECT_EQ(t.counter, 0x0050);
    EXPECT_FALSE(t.state & TS_RUN);
}

// A running continuous timer that underflows at clock u; one-shot set at write clock w.
struct OneShotCase {
    int write_before_underflow; // u - w
    bool set;                   // set one-shot (else clear it on a one-shot timer)
    bool stops;
};

// The timer is started at clock 0 and rewritten shortly before its first underflow. The second
// write leaves out 0x10, since a forced load would move the underflow away from clock 13.
TEST(CiaTimerControl, OneShotTakesEffectFromTheNextCycle)
{
    const OneShotCase cases[] = {
        {0, true, false}, // written in the underflow cycle itself: too late
        {1, true, true},  {3, true, true},
        {1, false, true}, // clearing takes two cycles: still stops one cycle later
        {2, false, false}, {3, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "u-w=" << c.write_before_underflow << " set=" << c.set);
        cia_timer_state t = make_timer(10, 0xFFFF, 0);
        cia_timer_set_control(&t, c.set ? 0x11 : 0x19);
        // First underflow at latch + 3 = 13.
        const CLOCK u = 13;
        // For a distance of 0 this loop already takes the underflow step, so the write comes after
        // it and the checking loop below does not run at all.
        while (t.clock < u - c.write_before_underflow) {
            cia_timer_step(&t);
        }
        cia_timer_set_control(&t, c.set ? 0x09 : 0x01);
        while (t.clock < u) {
            const int uf = cia_timer_step(&t);
            // The write must not move the underflow: none before u, and one exactly at u.
            ASSERT_EQ(uf != 0, t.clock == u);
        }
        EXPECT_EQ((t.state & TS_RUN) == 0, c.stops);
    }
}

std::uint16_t random_state(std::mt19937 &rng)
{
    // Keeps bit 13 clear, as it is in the table's entries, so the states tried are ones without
    // that bit.
    return static_cast<std::uint16_t>(rng() & 0x1FFF);
}

// Mixes four ranges, because evenly spread 16-bit values would seldom land near zero, where start,
// load and underflow meet: 0 to 3, 0 to 39, 0 to 999 and the full range.
std::uint16_t random_count(std::mt19937 &rng)
{
    switch (rng() % 4) {
    case 0:
        return static_cast<std::uint16_t>(rng() % 4);
    case 1:
        return static_cast<std::uint16_t>(rng() % 40);
    case 2:
        return static_cast<std::uint16_t>(rng() % 1000);
    default:
        return static_cast<std::uint16_t>(rng());
    }
}

// Latch and alarm clock are not compared. The checks do not abort, so one failure can show every
// field that differs.
void expect_same(const cia_timer_state &a, const cia_timer_state &b)
{
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(a.clock, b.clock);
}

TEST(CiaTimerAdvance, OneCallEqualsSteppingFromEveryState)
{
    std::mt19937 rng(0xC1A);
    for (unsigned s = 0; s < CIA_TIMER_TABLE_SIZE / 2; s++) {
        cia_timer_state a = make_timer(random_count(rng), random_count(rng), 5000);
        // The state is forced directly, so combinations are covered that a sequence of control
        // writes might not reach.
        a.state = static_cast<std::uint16_t>(s);
        cia_timer_state b = a;
        const CLOCK span = 1 + rng() % 600;
        // The target is an absolute clock, not a length. The result is the number of underflows
        // passed on the way, which the loop below adds up one step at a time.
        const std::uint32_t n = cia_timer_advance(&a, b.clock + span);
        std::uint32_t m = 0;
        for (CLOCK i = 0; i < span; i++) {
            m += static_cast<std::uint32_t>(cia_timer_step(&b));
        }
        SCOPED_TRACE(testing::Message() << std::hex << "state " << s << " latch " << b.latch);
        expect_same(a, b);
        ASSERT_EQ(n, m);
    }
}

TEST(CiaTimerAdvance, ChunkedRunsOverManyPeriodsEqualStepping)
{
    std::mt19937 rng(6526);
    const std::uint8_t controls[] = {0x01, 0x11, 0x09, 0x19, 0x10, 0x00, 0x21};
    for (int round = 0; round < 300; round++) {
        // A third of the rounds use a latch of 0 to 2, where periods are only 1 to 3 cycles long
        // and a division into whole periods is easiest to get wrong.
        cia_timer_state a = make_timer(static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() % 3 : rng() % 300),
                                       random_count(rng), 100);
        cia_timer_state b = a;
        std::uint32_t n = 0;
        std::uint32_t m = 0;
        for (int op = 0; op < 8; op++) {
            const std::uint8_t ctl = controls[rng() % std::size(controls)];
            cia_timer_set_control(&a, ctl);
            cia_timer_set_control(&b, ctl);
            if (rng() % 3 == 0) {
                const auto v = static_cast<std::uint8_t>(rng() % 8);
                // Both twins get the same writes at the same clock, low byte before high, as a
                // stopped timer loads on the high one.
                cia_timer_latch_low(&a, v);
                cia_timer_latch_low(&b, v);
                cia_timer_latch_high(&a, 0);
                cia_timer_latch_high(&b, 0);
            }
            // One span in five may reach 19999 cycles and so cover many periods. The others stay
            // below 50 and often end in the middle of a start or load; a span of 0 puts two
            // control writes on the same clock.
            const CLOCK span = rng() % 5 == 0 ? rng() % 20000 : rng() % 50;
            n += cia_timer_advance(&a, a.clock + span);
            for (CLOCK i = 0; i < span; i++) {
                m += static_cast<std::uint32_t>(cia_timer_step(&b));
            }
            // The totals run across the whole round, so checking after each chunk names the first
            // operation at which the two part.
            ASSERT_EQ(n, m) << "round " << round << " op " << op;
            expect_same(a, b);
        }
    }
}

// An equal and an earlier target are both ignored: no underflow is reported and the clock does not
// move back.
TEST(CiaTimerAdvance, NothingWhenTargetIsNotLater)
{
    cia_timer_state t = make_timer(3, 3, 500);
    cia_timer_set_control(&t, 0x11);
    const cia_timer_state before = t;
    EXPECT_EQ(cia_timer_advance(&t, 500), 0u);
    EXPECT_EQ(cia_timer_advance(&t, 400), 0u);
    expect_same(t, before);
}

// The first underflow by stepping, or none within a horizon after which the state stands still.
CLOCK stepped_next_underflow(cia_timer_state t)
{
    // A pending load may swap the counter for the latch, so the horizon has room for both, plus 16
    // cycles for start delays. The timer is a copy, so the caller's stays where it was.
    const CLOCK limit = t.clock + t.counter + 2u * t.latch + 16;
    while (t.clock < limit) {
        if (cia_timer_step(&t)) {
            return t.clock;
        }
    }
    // One more step must change nothing. If it does, the timer was still on its way and "no alarm"
    // would be an unfounded answer.
    const cia_timer_state before = t;
    cia_timer_step(&t);
    EXPECT_EQ(t.state, before.state) << "no underflow but not at rest";
    EXPECT_EQ(t.counter, before.counter);
    return CIA_TIMER_NO_ALARM;
}

TEST(CiaTimerNextUnderflow, MatchesSteppingFromEveryState)
{
    std::mt19937 rng(1);
    for (unsigned s = 0; s < CIA_TIMER_TABLE_SIZE / 2; s++) {
        for (int k = 0; k < 2; k++) {
            // The first pass takes counters of 0 to 3, so that the underflow competes with the
            // start delay; the second leaves time for plain counting.
            cia_timer_state t = make_timer(static_cast<std::uint16_t>(rng() % 50),
                                           static_cast<std::uint16_t>(k == 0 ? rng() % 4 : rng() % 60), 77);
            t.state = static_cast<std::uint16_t>(s);
            ASSERT_EQ(cia_timer_next_underflow(&t), stepped_next_underflow(t)) << std::hex << s;
        }
    }
    for (int i = 0; i < 200; i++) {
        cia_timer_state t = make_timer(random_count(rng), random_count(rng), 1);
        t.state = random_state(rng);
        ASSERT_EQ(cia_timer_next_underflow(&t), stepped_next_underflow(t));
    }
}

TEST(CiaTimerShift, ClockAndAlarmClockMoveTogether)
{
    cia_timer_state t = make_timer(3, 3, 100000);
    cia_timer_set_control(&t, 0x11);
    cia_timer_update_alarm(&t);
    // Only the difference matters below: the alarm clock has to drop by the same 90000 as the
    // clock.
    const CLOCK next = t.alarm_clock;
    ASSERT_NE(next, CIA_TIMER_NO_ALARM);
    cia_timer_shift_clock(&t, 90000);
    EXPECT_EQ(t.clock, 10000u);
    EXPECT_EQ(t.alarm_clock, next - 90000);
    // The "no alarm" value is a marker, not a time, so a shift must leave it untouched.
    cia_timer_unset_alarm(&t);
    cia_timer_shift_clock(&t, 5000);
    EXPECT_EQ(t.alarm_clock, CIA_TIMER_NO_ALARM);
}

} // namespace
} // namespace ktr
