// Tests of the CIA chip core with a fake owner: interrupt timing around ICR reads and mask writes,
// timer outputs, timer B counting timer A, TOD, serial register, read-modify-write stores, clock
// overflow, snapshots, and a lazy CIA against one stepped cycle by cycle.
#include "chips/cia.h"

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/snapshot.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ktr {
namespace {

struct Irq {
    int level;
    CLOCK clock;
    bool operator==(const Irq &) const = default;
};

struct Port {
    CLOCK clock;
    std::uint8_t value;
    bool operator==(const Port &) const = default;
};

void PrintTo(const Irq &i, std::ostream *os)
{
    *os << "{" << i.level << " @" << i.clock << "}";
}

void PrintTo(const Port &p, std::ostream *os)
{
    *os << "{$" << std::hex << int(p.value) << std::dec << " @" << p.clock << "}";
}

// The processor side of one CIA: its clock, alarm queue, interrupt status, clock guard, and a
// record of every hook call.
struct Owner {
    CLOCK clk;
    int rmw = 0;
    std::uint32_t opinfo = 0;
    alarm_queue *queue;
    interrupt_status *status;
    clock_guard *guard;
    cia_context *cia;

    std::vector<Irq> irq;
    std::vector<Port> pa_writes, pb_writes, pa_restores, pb_restores;
    std::vector<CLOCK> pc_pulses;
    std::vector<std::uint8_t> serial_bytes;
    std::vector<CLOCK> serial_clocks;
    std::vector<int> line_restores;
    int icr_hooks = 0;
    int sdr_hooks = 0;
    int resets = 0;
    std::uint8_t pa_in = 0xFF;
    std::uint8_t pb_in = 0xFF;

    explicit Owner(int kind = IK_IRQ, CLOCK start = 10, const char *name = "CIA1", CLOCK limit = 0xFFF00000)
        : clk(start)
    {
        queue = alarm_queue_create("MainCPU");
        status = interrupt_status_create();
        interrupt_status_setup(status, &opinfo);
        guard = clock_guard_create(&clk, limit);
        // The processor's own hook goes first, so that it runs after the chip's (newest first).
        clock_guard_add_hook(
            guard,
            [](CLOCK amount, void *data) {
                auto *o = static_cast<Owner *>(data);
                alarm_queue_shift_clocks(o->queue, amount, -1);
            },
            this);

        cia = static_cast<cia_context *>(heap_alloc_zeroed(1, sizeof(cia_context)));
        cia->name = heap_copy_string(name);
        cia->interrupt_kind = kind;
        cia->clk_ptr = &clk;
        cia->rmw_flag = &rmw;
        cia->tod_tick_interval = CIA_TOD_TICK_CYCLES;
        cia->owner = this;
        cia->prv = heap_alloc(16);
        cia->hooks = cia_hooks{
            [](cia_context *c, CLOCK k, std::uint8_t v) { self(c)->pa_restores.push_back({k, v}); },
            [](cia_context *c, CLOCK k, std::uint8_t v) { self(c)->pb_restores.push_back({k, v}); },
            [](cia_context *c, CLOCK k, std::uint8_t v) { self(c)->pa_writes.push_back({k, v}); },
            [](cia_context *c, CLOCK k, std::uint8_t v) { self(c)->pb_writes.push_back({k, v}); },
            [](cia_context *c, std::uint8_t b) {
                self(c)->serial_bytes.push_back(b);
                self(c)->serial_clocks.push_back(self(c)->clk);
            },
            [](cia_context *c) -> std::uint8_t { return self(c)->pa_in; },
            [](cia_context *c) -> std::uint8_t { return self(c)->pb_in; },
            [](cia_context *c) { self(c)->icr_hooks++; },
            [](cia_context *c) { self(c)->sdr_hooks++; },
            [](cia_context *c, int level, CLOCK k) { self(c)->irq.push_back({level, k}); },
            [](cia_context *c, int level) { self(c)->line_restores.push_back(level); },
            [](cia_context *c) { self(c)->resets++; },
            [](cia_context *c, CLOCK k) { self(c)->pc_pulses.push_back(k); },
            nullptr,
            nullptr,
            nullptr,
        };
        cia_fill_defaults(cia);
        cia_chip_init(cia, queue, status, guard);
        cia_chip_reset(cia);
        clear();
    }

    ~Owner()
    {
        cia_context_free(cia);
        alarm_queue_free(queue);
        interrupt_status_free(status);
        clock_guard_free(guard);
    }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;

    static Owner *self(cia_context *c) { return static_cast<Owner *>(c->owner); }

    void clear()
    {
        irq.clear();
        pa_writes.clear();
        pb_writes.clear();
        pc_pulses.clear();
        serial_bytes.clear();
        serial_clocks.clear();
    }

    // An ideal processor: every alarm is served in its own cycle.
    void run_to(CLOCK k)
    {
        while (clk < k) {
            clk++;
            alarm_dispatch_due(queue, &clk);
        }
    }

    // Accesses at processor clock `at`; alarms due up to the cycle before have been served.
    void at(CLOCK k)
    {
        ASSERT_GE(k, clk);
        if (k > clk) {
            run_to(k - 1);
            clk = k;
        }
    }
    void write(CLOCK k, unsigned reg, std::uint8_t v)
    {
        at(k);
        cia_register_write(cia, static_cast<std::uint16_t>(0xDC00 + reg), v);
    }
    std::uint8_t read(CLOCK k, unsigned reg)
    {
        at(k);
        return cia_register_read(cia, static_cast<std::uint16_t>(0xDC00 + reg));
    }
    std::uint8_t peek(CLOCK k, unsigned reg)
    {
        at(k);
        return cia_register_peek(cia, static_cast<std::uint16_t>(reg));
    }

    // Latch and start timer A (or B) at clock k, the latch written just before.
    void start_timer(bool b, CLOCK k, std::uint16_t latch, std::uint8_t control)
    {
        write(k - 2, b ? CIA_TBL : CIA_TAL, static_cast<std::uint8_t>(latch & 0xFF));
        write(k - 1, b ? CIA_TBH : CIA_TAH, static_cast<std::uint8_t>(latch >> 8));
        write(k, b ? CIA_CRB : CIA_CRA, control);
    }
};

// ---------------------------------------------------------------------------------------------
// Interrupt control

TEST(CiaInterrupt, ContinuousTimerRaisesAtUnderflowPlusOneAndReadReleases)
{
    Owner o;
    o.write(100, CIA_ICR, 0x81);
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x11);
    o.run_to(s + 4);
    EXPECT_TRUE(o.irq.empty());
    o.run_to(s + 5);
    ASSERT_EQ(o.irq, (std::vector<Irq>{{IK_IRQ, s + 6}}));
    EXPECT_EQ(o.cia->interrupt_flags, 0x81);
    EXPECT_EQ(o.cia->irq_line_state, 1);

    // Underflows go on every 4 cycles: the timer reads back its count.
    EXPECT_EQ(o.peek(s + 9, CIA_TAL), 3);
    EXPECT_EQ(o.peek(s + 10, CIA_TAL), 3);
    EXPECT_EQ(o.peek(s + 11, CIA_TAL), 2);

    const CLOCK r = s + 14;
    EXPECT_EQ(o.read(r, CIA_ICR), 0x81);
    EXPECT_EQ(o.icr_hooks, 1);
    EXPECT_EQ(o.irq.back(), (Irq{0, r + 1}));
    EXPECT_EQ(o.cia->irq_line_state, 0);
    EXPECT_EQ(o.cia->interrupt_flags, 0);
    // The next underflow (s + 17) raises again on time.
    o.run_to(s + 17);
    EXPECT_EQ(o.irq.back(), (Irq{IK_IRQ, s + 18}));
}

TEST(CiaInterrupt, ReadInTheUnderflowCycleReturnsTheFlagWithoutInterrupt)
{
    Owner o;
    o.write(100, CIA_ICR, 0x81);
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x11);
    EXPECT_EQ(o.read(s + 5, CIA_ICR), 0x01);
    EXPECT_EQ(o.irq, (std::vector<Irq>{{0, s + 6}}));
    o.run_to(s + 8);
    EXPECT_EQ(o.irq.size(), 1u);
    o.run_to(s + 9);
    EXPECT_EQ(o.irq.back(), (Irq{IK_IRQ, s + 10}));
}

TEST(CiaInterrupt, UnderflowOneCycleAfterReadRaisesForIrqAndNmiAlike)
{
    for (int kind : {IK_IRQ, IK_NMI}) {
        SCOPED_TRACE(kind);
        Owner o(kind);
        o.write(100, CIA_ICR, 0x81);
        const CLOCK s = 200;
        o.start_timer(false, s, 3, 0x11);
        EXPECT_EQ(o.read(s + 4, CIA_ICR), 0x00); // underflow at s + 5
        o.run_to(s + 8);
        EXPECT_EQ(o.irq, (std::vector<Irq>{{0, s + 5}, {kind, s + 6}}));
        EXPECT_EQ(o.peek(s + 8, CIA_ICR), 0x81);
    }
}

TEST(CiaInterrupt, TimerBUnderflowRightAfterReadIsLostTimerAIsNot)
{
    Owner o;
    const CLOCK s = 200;
    o.write(s - 4, CIA_TAL, 4);
    o.write(s - 3, CIA_TAH, 0);
    o.write(s - 2, CIA_TBL, 3);
    o.write(s - 1, CIA_TBH, 0);
    o.write(s, CIA_CRA, 0x11);     // timer A underflows at s + 6
    o.write(s + 1, CIA_CRB, 0x17); // timer B too, PB7 in toggle mode (toggle now 1)
    o.read(s + 5, CIA_ICR);
    EXPECT_EQ(o.peek(s + 7, CIA_ICR), 0x01);
    EXPECT_EQ(o.peek(s + 7, CIA_PRB) & 0x80, 0x80); // the toggle did not flip
    // Timer B's next underflow (s + 10) is counted again.
    EXPECT_EQ(o.peek(s + 10, CIA_ICR) & 0x02, 0x02);
    EXPECT_EQ(o.peek(s + 10, CIA_PRB) & 0x80, 0x00);
}

// Every interrupt source against an ICR read in each of the 16 cycles around its event, with its mask
// bit on and off: the value the read returns, whether and when the output is raised, and the flags a
// later look finds. Whatever the offset, a flag whose mask bit is set never stays without bit 7.
enum class icr_source { timer_a, timer_b, serial_out, tod_alarm, flag, serial_in };

struct icr_source_case {
    icr_source source;
    const char *name;
    std::uint8_t bit;
    bool timed; // set by a timer event inside the chip (else raised at once when it comes)
};

constexpr icr_source_case ICR_SOURCES[] = {
    {icr_source::timer_a, "timer A", CIA_IM_TA, true},      {icr_source::timer_b, "timer B", CIA_IM_TB, true},
    {icr_source::serial_out, "serial out", CIA_IM_SDR, true}, {icr_source::tod_alarm, "TOD alarm", CIA_IM_TOD, false},
    {icr_source::flag, "FLAG", CIA_IM_FLG, false},          {icr_source::serial_in, "serial in", CIA_IM_SDR, false},
};

// Prepares the source so that its event comes at the returned clock (the outside lines: the clock at
// which the owner signals them).
CLOCK prepare_icr_source(Owner &o, icr_source source)
{
    const CLOCK s = 200;
    switch (source) {
    case icr_source::timer_a:
        o.start_timer(false, s, 12, 0x19); // one-shot: a single underflow at s + 14
        return s + 14;
    case icr_source::timer_b:
        o.start_timer(true, s, 12, 0x19);
        return s + 14;
    case icr_source::serial_out: {
        // Latch 1: an underflow every other cycle. The byte's last underflow is found on a twin chip.
        const auto send = [=](Owner &c) {
            c.start_timer(false, s, 1, 0x51);
            c.write(s + 1, CIA_SDR, 0xA5);
        };
        Owner twin(o.cia->interrupt_kind);
        send(twin);
        while (twin.serial_clocks.empty() && twin.clk < s + 200) {
            twin.run_to(twin.clk + 1);
        }
        send(o);
        return twin.serial_clocks.empty() ? 0 : twin.serial_clocks[0];
    }
    case icr_source::tod_alarm:
        // Alarm at 1:00:00.1 AM; the clock starts at 1:00:00.0 and ticks at the reset's first tick clock.
        o.write(s, CIA_CRB, 0x80);
        o.write(s + 1, CIA_TOD_HR, 0x01);
        o.write(s + 2, CIA_TOD_MIN, 0x00);
        o.write(s + 3, CIA_TOD_SEC, 0x00);
        o.write(s + 4, CIA_TOD_TEN, 0x01);
        o.write(s + 5, CIA_CRB, 0x00);
        o.write(s + 6, CIA_TOD_HR, 0x01);
        o.write(s + 7, CIA_TOD_TEN, 0x00);
        return o.cia->tod_next_tick;
    case icr_source::flag:
    case icr_source::serial_in:
        return 5000;
    }
    return 0;
}

void signal_icr_source(Owner &o, icr_source source, CLOCK k)
{
    o.at(k);
    if (source == icr_source::flag) {
        cia_pulse_flag(o.cia);
    } else {
        cia_shift_in_byte(o.cia, 0x3C);
    }
}

TEST(CiaInterrupt, IcrReadAroundEverySourceNeverLeavesAnEnabledFlagWithoutInterrupt)
{
    for (const icr_source_case &src : ICR_SOURCES) {
        for (int kind : {IK_IRQ, IK_NMI}) {
            for (bool masked_on : {true, false}) {
                for (int off = -8; off <= 7; ++off) {
                    SCOPED_TRACE(std::string(src.name) + (kind == IK_NMI ? " NMI" : " IRQ") +
                                 (masked_on ? " mask on" : " mask off") + " read at event " +
                                 (off < 0 ? "" : "+") + std::to_string(off));
                    Owner o(kind);
                    if (masked_on) {
                        o.write(100, CIA_ICR, static_cast<std::uint8_t>(0x80 | src.bit));
                    }
                    const CLOCK e = prepare_icr_source(o, src.source);
                    const CLOCK r = e + static_cast<CLOCK>(off);
                    const bool outside = src.source == icr_source::flag || src.source == icr_source::serial_in;
                    if (outside && off >= 0) {
                        signal_icr_source(o, src.source, e);
                    }
                    o.irq.clear();
                    const std::uint8_t value = o.read(r, CIA_ICR);
                    if (outside && off < 0) {
                        signal_icr_source(o, src.source, e);
                    }
                    o.run_to(r + 40);
                    const std::uint8_t after = o.peek(r + 40, CIA_ICR);

                    // What the chip does: a timer event in the read's cycle is taken by the read without
                    // an interrupt; timer B's underflow one cycle after the read is lost; otherwise the
                    // event flags and, when enabled, signals one cycle later (timers) or at once.
                    const std::uint8_t b = src.bit;
                    const std::uint8_t on = masked_on ? 0x80 : 0x00;
                    std::uint8_t want_value;
                    std::uint8_t want_after;
                    bool want_raise = masked_on;
                    // The clock-driven TOD alarm is served in the cycle after a read in its own cycle.
                    const int seen_from = src.timed ? 0 : (src.source == icr_source::tod_alarm ? 1 : 0);
                    if (src.timed && off == 0) {
                        want_value = b;
                        want_after = 0;
                        want_raise = false;
                    } else if (src.source == icr_source::timer_b && off == -1) {
                        want_value = 0;
                        want_after = 0;
                        want_raise = false;
                    } else if (off < seen_from) {
                        want_value = 0;
                        want_after = static_cast<std::uint8_t>(b | on);
                    } else {
                        want_value = static_cast<std::uint8_t>(b | on);
                        want_after = 0;
                    }
                    const std::uint8_t look = static_cast<std::uint8_t>(0x80 | b);
                    EXPECT_EQ(value & look, want_value);
                    EXPECT_EQ(after & look, want_after);
                    bool raised = false;
                    CLOCK raised_at = 0;
                    for (const Irq &i : o.irq) {
                        if (!raised && i.level == kind) {
                            raised = true;
                            raised_at = i.clock;
                        }
                    }
                    if (!(src.timed && off > 0) && !(!src.timed && off >= seen_from)) {
                        // Raised after the read (else it was raised before, outside the record).
                        EXPECT_EQ(raised, want_raise);
                        if (raised && src.timed) {
                            EXPECT_EQ(raised_at, e + 1);
                        }
                    }
                    const std::uint8_t enabled = static_cast<std::uint8_t>(after & o.cia->registers[CIA_ICR] & 0x1F);
                    EXPECT_FALSE(enabled != 0 && (after & 0x80) == 0) << "flags $" << std::hex << int(after);
                    EXPECT_EQ(o.cia->irq_line_state, (after & 0x80) ? 1 : 0);
                }
            }
        }
    }
}

TEST(CiaInterrupt, MaskWriteOverPendingFlagRaisesTwoCyclesAfterWriteClock)
{
    Owner o;
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x19); // one-shot, underflow at s + 5, mask clear
    EXPECT_EQ(o.peek(s + 20, CIA_ICR), 0x01);
    EXPECT_TRUE(o.irq.empty());
    o.write(s + 30, CIA_ICR, 0x81);
    EXPECT_EQ(o.irq, (std::vector<Irq>{{IK_IRQ, s + 31}})); // write clock s + 29, plus 2
    EXPECT_EQ(o.peek(s + 31, CIA_ICR), 0x81);
    // Clearing the mask does not drop the line; only a read does.
    o.write(s + 32, CIA_ICR, 0x01);
    EXPECT_EQ(o.irq.size(), 1u);
    EXPECT_EQ(o.read(s + 33, CIA_ICR), 0x81);
}

TEST(CiaInterrupt, FlagAndSerialInputRaiseAtOnce)
{
    Owner o;
    o.at(300);
    cia_pulse_flag(o.cia);
    EXPECT_TRUE(o.irq.empty());
    EXPECT_EQ(o.cia->interrupt_flags, CIA_IM_FLG);
    o.write(301, CIA_ICR, 0x88); // serial mask only
    EXPECT_TRUE(o.irq.empty());
    o.at(310);
    cia_shift_in_byte(o.cia, 0x5A);
    EXPECT_EQ(o.irq, (std::vector<Irq>{{IK_IRQ, 310}}));
    EXPECT_EQ(o.read(312, CIA_SDR), 0x5A);
    EXPECT_EQ(o.sdr_hooks, 1);
    EXPECT_EQ(o.read(313, CIA_ICR), 0x98);
    // In output mode an incoming byte is ignored.
    o.write(314, CIA_CRA, 0x40);
    cia_shift_in_byte(o.cia, 0x11);
    EXPECT_EQ(o.peek(315, CIA_SDR), 0x5A);
    EXPECT_EQ(o.peek(315, CIA_ICR), 0x00);
}

TEST(CiaInterrupt, ReadModifyWriteStoresTheReadValueOneCycleEarlier)
{
    Owner o;
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x19); // flag bit 0 set at s + 5, mask clear
    o.write(s + 10, CIA_DDRA, 0x81);
    EXPECT_EQ(o.read(s + 11, CIA_DDRA), 0x81);
    // The store of the old value (0x81: enable timer A) comes first, then the new value clears it.
    o.rmw = 1;
    o.write(s + 20, CIA_ICR, 0x01);
    o.rmw = 0;
    EXPECT_EQ(o.irq, (std::vector<Irq>{{IK_IRQ, s + 20}})); // dummy write clock s + 18, plus 2
    EXPECT_EQ(o.cia->registers[CIA_ICR], 0x00);
    EXPECT_EQ(o.clk, s + 20);

    // On a port the processor's two writes are seen one cycle apart.
    o.write(s + 30, CIA_DDRA, 0xFF);
    o.read(s + 31, CIA_DDRA);
    o.pa_writes.clear();
    o.rmw = 1;
    o.write(s + 40, CIA_PRA, 0x10);
    o.rmw = 0;
    EXPECT_EQ(o.pa_writes, (std::vector<Port>{{s + 39, 0xFF}, {s + 40, 0x10}}));
}

// ---------------------------------------------------------------------------------------------
// Timers as the chip shows them

TEST(CiaTimers, ReadsAtOneClockActOnConsecutiveCycles)
{
    Owner o;
    const CLOCK s = 200;
    o.start_timer(false, s, 1000, 0x11);
    const std::uint8_t first = o.read(s + 50, CIA_TAL);
    const std::uint8_t second = o.read(s + 50, CIA_TAL);
    EXPECT_EQ(first - second, 1);
    EXPECT_EQ(o.read(s + 52, CIA_TAL), first - 2);
}

TEST(CiaTimers, StoppedOneShotReadsStoppedAndRestartKeepsToggle)
{
    Owner o;
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x1F); // one-shot, PB6 toggle mode: toggle 1 at start
    EXPECT_EQ(o.cia->timer_a_toggle, 1);
    EXPECT_EQ(o.read(s + 10, CIA_CRA) & 0x01, 0);
    EXPECT_EQ(o.cia->registers[CIA_CRA] & 0x01, 1);
    EXPECT_EQ(o.cia->timer_a_toggle, 0); // flipped by the underflow
    o.write(s + 11, CIA_CRA, 0x0F);
    EXPECT_EQ(o.cia->timer_a_toggle, 0); // stored bit 0 still set: no new start edge
    EXPECT_EQ(o.read(s + 12, CIA_CRA) & 0x01, 1);
}

TEST(CiaTimers, PulseOutputIsHighOnlyInTheUnderflowCycle)
{
    Owner o;
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x13); // PB6 on, pulse mode; underflows at s + 5, s + 9
    std::vector<int> high;
    for (CLOCK k = s + 3; k <= s + 10; k++) {
        high.push_back((o.read(k, CIA_PRB) & 0x40) ? 1 : 0);
    }
    EXPECT_EQ(high, (std::vector<int>{0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(o.pc_pulses.size(), high.size());
    EXPECT_EQ(o.pc_pulses.front(), s + 3);
    // A peek shows it too, without a PC pulse.
    EXPECT_EQ(o.peek(s + 13, CIA_PRB) & 0x40, 0x40);
    EXPECT_EQ(o.pc_pulses.size(), high.size());
}

TEST(CiaTimers, ToggleOutputReachesPortWritesButUnderflowsDoNotWrite)
{
    Owner o;
    o.write(100, CIA_DDRB, 0xFF); // 0x00 | ~0xFF = 0x00, differs from 0xFF
    EXPECT_EQ(o.pb_writes, (std::vector<Port>{{100, 0x00}}));
    EXPECT_TRUE(o.pc_pulses.empty()); // DDRB stores give no PC pulse
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x17); // PB6 toggle: 1 at start, flips at s + 5, s + 9
    o.run_to(s + 12);
    EXPECT_EQ(o.pb_writes.size(), 1u);
    o.write(s + 13, CIA_PRB, 0x01);
    EXPECT_EQ(o.pb_writes.back(), (Port{s + 13, 0x41}));
    EXPECT_EQ(o.pc_pulses, (std::vector<CLOCK>{s + 12}));
    o.write(s + 14, CIA_PRB, 0x01); // write clock s + 13: the toggle has flipped
    EXPECT_EQ(o.pb_writes.back(), (Port{s + 14, 0x01}));
    o.write(s + 15, CIA_PRB, 0x01); // same value: no write hook
    EXPECT_EQ(o.pb_writes.size(), 3u);
}

TEST(CiaTimers, PortAWritesOnlyOnChange)
{
    Owner o;
    o.write(100, CIA_PRA, 0x12); // DDRA 0: all inputs read 1, nothing changes
    EXPECT_TRUE(o.pa_writes.empty());
    o.write(101, CIA_DDRA, 0x0F);
    EXPECT_EQ(o.pa_writes, (std::vector<Port>{{101, 0xF2}}));
    o.write(102, CIA_PRA, 0x32);
    EXPECT_EQ(o.pa_writes.size(), 1u);
    o.pa_in = 0x5C;
    EXPECT_EQ(o.read(103, CIA_PRA), 0x5C);
}

// Timer B read in the four cycles after a control-register store: each read against the one before
// (the first against a read in the store's own cycle) keeps the value, counts one down or shows the
// latch loaded, as measured on the hardware for these pairs of old and new control values.
TEST(CiaTimers, ControlStoresStartStopAndLoadTimerBInTheMeasuredCycles)
{
    enum Seen { keep, count, load };
    const struct {
        std::uint8_t old_crb, new_crb;
        Seen seen[4];
    } cases[] = {
        {0x00, 0x01, {keep, keep, count, count}}, {0x00, 0x10, {keep, load, keep, keep}},
        {0x00, 0x11, {keep, load, keep, count}},  {0x01, 0x11, {count, load, keep, count}},
        {0x01, 0x10, {count, load, keep, keep}},  {0x01, 0x00, {count, count, keep, keep}},
    };
    constexpr std::uint8_t LATCH = 0x20;
    for (const auto &c : cases) {
        Owner o;
        o.write(100, CIA_TBL, 0x80); // stopped: the high byte loads the counter, $0080
        o.write(101, CIA_TBH, 0);
        o.write(102, CIA_TBL, LATCH);
        o.write(103, CIA_CRB, c.old_crb);
        const CLOCK w = 120; // the store's write cycle
        std::uint8_t before = o.read(w, CIA_TBL);
        o.write(w + 1, CIA_CRB, c.new_crb);
        for (int i = 0; i < 4; i++) {
            const std::uint8_t now = o.read(w + 1 + i, CIA_TBL);
            const Seen seen = now == before ? keep : now == before - 1 ? count : now == LATCH ? load : Seen(-1);
            EXPECT_EQ(seen, c.seen[i]) << std::hex << "$" << int(c.old_crb) << " then $" << int(c.new_crb)
                                       << ", cycle " << i + 1 << ": $" << int(before) << " -> $" << int(now);
            before = now;
        }
    }
}

TEST(CiaTimers, TimerBCountsTimerAUnderflowsTwoCyclesLate)
{
    Owner o;
    // Timer B: counter 2, latch 5, counting timer A.
    o.write(100, CIA_TBL, 2);
    o.write(101, CIA_TBH, 0);
    o.write(102, CIA_TBL, 5);
    o.write(103, CIA_CRB, 0x41);
    ASSERT_EQ(o.cia->timer_b.counter, 2);
    // Timer A with latch 1 underflows at u, u + 2, u + 4, ...
    const CLOCK s = 200;
    o.start_timer(false, s, 1, 0x11);
    const CLOCK u = s - 1 + 4;
    const int expect[] = {2, 2, 1, 1, 0, 5, 5, 5, 4};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(o.peek(u + i, CIA_TBL), expect[i]) << "u+" << i;
        EXPECT_EQ((o.cia->interrupt_flags & CIA_IM_TB) != 0, i >= 5) << "u+" << i;
    }
}

TEST(CiaTimers, TimerBIrqFromCountedUnderflows)
{
    Owner o;
    o.write(100, CIA_ICR, 0x82);
    o.start_timer(true, 110, 2, 0x51); // count timer A, force load
    const CLOCK s = 200;
    o.start_timer(false, s, 9, 0x11); // underflows at s + 11, s + 21, ...
    // Timer B steps at each; the third step meets counter 0 and underflows one cycle after timer A.
    o.run_to(s + 60);
    ASSERT_FALSE(o.irq.empty());
    EXPECT_EQ(o.irq[0], (Irq{IK_IRQ, s + 31 + 1 + 1}));
}

// ---------------------------------------------------------------------------------------------
// Serial register

TEST(CiaSerial, OutputByteTakesFourteenUnderflowsAndQueuedByteFollows)
{
    Owner o;
    o.write(100, CIA_ICR, 0x88);
    const CLOCK s = 200;
    o.start_timer(false, s, 3, 0x51); // serial output; underflows at s + 5 + 4k
    o.write(s + 2, CIA_SDR, 0xA5);
    o.write(s + 20, CIA_SDR, 0x3C); // shifter busy: waits
    o.run_to(s + 200);
    EXPECT_EQ(o.serial_bytes, (std::vector<std::uint8_t>{0xA5, 0x3C}));
    EXPECT_EQ(o.serial_clocks, (std::vector<CLOCK>{s + 5 + 14 * 4, s + 5 + 28 * 4}));
    ASSERT_FALSE(o.irq.empty());
    EXPECT_EQ(o.irq[0], (Irq{IK_IRQ, s + 5 + 14 * 4 + 1}));
    EXPECT_EQ(o.cia->serial_bits_left, 0);
}

// ---------------------------------------------------------------------------------------------
// Time of day

void set_time(Owner &o, CLOCK k, std::uint8_t h, std::uint8_t m, std::uint8_t sec, std::uint8_t ten)
{
    o.write(k, CIA_TOD_HR, h);
    o.write(k + 1, CIA_TOD_MIN, m);
    o.write(k + 2, CIA_TOD_SEC, sec);
    o.write(k + 3, CIA_TOD_TEN, ten);
}

TEST(CiaTod, HoursWritesFlipPmOnTwelveOnlyForTheClock)
{
    Owner o;
    o.write(100, CIA_TOD_HR, 0x12);
    EXPECT_EQ(o.cia->registers[CIA_TOD_HR], 0x92);
    o.write(101, CIA_TOD_HR, 0x92);
    EXPECT_EQ(o.cia->registers[CIA_TOD_HR], 0x12);
    o.write(102, CIA_TOD_HR, 0xE5); // bits 5 and 6 dropped
    EXPECT_EQ(o.cia->registers[CIA_TOD_HR], 0x85);
    o.write(103, CIA_CRB, 0x80);
    o.write(104, CIA_TOD_HR, 0x12);
    EXPECT_EQ(o.cia->tod_alarm_time[3], 0x12);
    EXPECT_EQ(o.cia->registers[CIA_TOD_HR], 0x85);
}

TEST(CiaTod, CountsOnlyAfterTenthsWriteAndStopsOnHoursWrite)
{
    Owner o;
    const CLOCK t0 = o.clk; // reset: first tick due at t0 + 100000
    o.run_to(t0 + 250000);
    EXPECT_EQ(o.peek(o.clk, CIA_TOD_TEN), 0x00);
    EXPECT_EQ(o.peek(o.clk, CIA_TOD_HR), 0x01);
    o.write(o.clk + 1, CIA_TOD_TEN, 0x00);
    o.run_to(t0 + 400001);
    EXPECT_EQ(o.peek(o.clk, CIA_TOD_TEN), 0x02);
    o.write(o.clk + 1, CIA_TOD_HR, 0x01);
    o.run_to(t0 + 900001);
    EXPECT_EQ(o.peek(o.clk, CIA_TOD_TEN), 0x02);
}

TEST(CiaTod, CarriesThroughSecondsMinutesAndHours)
{
    struct Case {
        std::uint8_t h, m, s, t;
        std::uint8_t eh, em, es, et;
    };
    const Case cases[] = {
        {0x01, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x06}, {0x01, 0x00, 0x09, 0x09, 0x01, 0x00, 0x10, 0x00},
        {0x01, 0x59, 0x59, 0x09, 0x02, 0x00, 0x00, 0x00}, {0x09, 0x59, 0x59, 0x09, 0x10, 0x00, 0x00, 0x00},
        {0x11, 0x59, 0x59, 0x09, 0x92, 0x00, 0x00, 0x00}, {0x91, 0x59, 0x59, 0x09, 0x12, 0x00, 0x00, 0x00},
        {0x92, 0x59, 0x59, 0x09, 0x81, 0x00, 0x00, 0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.h) << ":" << int(c.m) << ":" << int(c.s));
        Owner o;
        // 0x12 written to the clock flips PM, so the hours are stored directly for the 12 o'clock rows.
        set_time(o, 100, c.h, c.m, c.s, c.t);
        o.cia->registers[CIA_TOD_HR] = c.h;
        o.run_to(10 + CIA_TOD_TICK_CYCLES);
        EXPECT_EQ(o.cia->registers[CIA_TOD_HR], c.eh);
        EXPECT_EQ(o.cia->registers[CIA_TOD_MIN], c.em);
        EXPECT_EQ(o.cia->registers[CIA_TOD_SEC], c.es);
        EXPECT_EQ(o.cia->registers[CIA_TOD_TEN], c.et);
    }
}

TEST(CiaTod, HoursReadLatchesUntilTenthsRead)
{
    Owner o;
    set_time(o, 100, 0x03, 0x15, 0x42, 0x07);
    const CLOCK tick = 10 + CIA_TOD_TICK_CYCLES;
    EXPECT_EQ(o.read(tick - 10, CIA_TOD_HR), 0x03);
    o.run_to(tick + 4 * CIA_TOD_TICK_CYCLES + 10); // five ticks: 3:15:42.7 -> 3:15:43.2
    EXPECT_EQ(o.read(o.clk + 1, CIA_TOD_MIN), 0x15);
    EXPECT_EQ(o.read(o.clk + 1, CIA_TOD_SEC), 0x42);
    EXPECT_EQ(o.peek(o.clk, CIA_TOD_SEC), 0x43); // the monitor sees the live clock
    EXPECT_EQ(o.read(o.clk + 1, CIA_TOD_TEN), 0x07);
    EXPECT_EQ(o.read(o.clk + 1, CIA_TOD_SEC), 0x43);
    EXPECT_EQ(o.read(o.clk + 1, CIA_TOD_TEN), 0x02);
}

TEST(CiaTod, AlarmMatchSetsFlagAndRaisesWhenMasked)
{
    Owner o;
    o.write(100, CIA_CRB, 0x80);
    set_time(o, 101, 0x01, 0x00, 0x00, 0x02); // the alarm
    o.write(105, CIA_CRB, 0x00);
    o.write(106, CIA_ICR, 0x84);
    set_time(o, 107, 0x01, 0x00, 0x00, 0x00);
    o.run_to(10 + CIA_TOD_TICK_CYCLES);
    EXPECT_TRUE(o.irq.empty());
    o.run_to(10 + 2 * CIA_TOD_TICK_CYCLES);
    EXPECT_EQ(o.irq, (std::vector<Irq>{{IK_IRQ, 10 + 2 * CIA_TOD_TICK_CYCLES}}));
    EXPECT_EQ(o.read(o.clk + 1, CIA_ICR), 0x84);
    // Writing the clock to the alarm time matches at once.
    o.write(o.clk + 1, CIA_TOD_HR, 0x01);
    o.write(o.clk + 1, CIA_TOD_TEN, 0x02);
    EXPECT_EQ(o.peek(o.clk, CIA_ICR), 0x84);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle, clock overflow, snapshots

TEST(CiaLifecycle, ResetStateAndHooks)
{
    Owner o;
    EXPECT_EQ(o.resets, 1);
    EXPECT_EQ(o.cia->enabled, 1);
    EXPECT_EQ(o.cia->registers[CIA_TOD_HR], 1);
    EXPECT_EQ(o.cia->tod_halted, 1);
    EXPECT_EQ(o.cia->old_pa, 0xFF);
    EXPECT_EQ(o.peek(20, CIA_TAL), 0xFF);
    EXPECT_EQ(o.cia->tod_next_tick, 10u + CIA_TOD_TICK_CYCLES);
    EXPECT_STREQ(o.cia->timer_a_alarm->name.c_str(), "CIA1_TA");
    EXPECT_STREQ(o.cia->tod_alarm->name.c_str(), "CIA1_TOD");
    EXPECT_EQ(o.status->int_name.at(o.cia->interrupt_source), "CIA1");

    o.write(30, CIA_ICR, 0x81);
    o.start_timer(false, 40, 3, 0x11);
    cia_chip_disable(o.cia);
    EXPECT_EQ(o.cia->enabled, 0);
    EXPECT_FALSE(alarm_is_pending(o.cia->timer_a_alarm));
    EXPECT_FALSE(alarm_is_pending(o.cia->tod_alarm));
    cia_chip_reset(o.cia);
    EXPECT_EQ(o.cia->enabled, 1);
    EXPECT_EQ(o.irq.back(), (Irq{0, 40}));
    EXPECT_TRUE(alarm_is_pending(o.cia->tod_alarm));
}

// An owner that wires no pin at all: every hook null. The chip must still count, flag and shift,
// and its ports read their pull-ups.
TEST(CiaLifecycle, UnwiredHooksDoNothingAndPortsReadHigh)
{
    Owner o;
    o.cia->hooks = cia_hooks{};
    cia_chip_reset(o.cia);
    o.write(20, CIA_DDRA, 0xFF);
    o.write(21, CIA_PRA, 0x00);
    o.write(22, CIA_PRB, 0x00);
    EXPECT_EQ(o.read(23, CIA_PRA), 0xFF);
    EXPECT_EQ(o.peek(24, CIA_PRB), 0xFF);

    o.write(30, CIA_ICR, 0x81);
    o.start_timer(false, 40, 3, CIA_CR_START | CIA_CR_LOAD | CIA_CR_PBON | CIA_CR_TOGGLE);
    o.write(41, CIA_CRA, CIA_CR_START | CIA_CR_PBON | CIA_CR_TOGGLE | CIA_CRA_SPMODE);
    o.write(42, CIA_SDR, 0x5A);
    o.run_to(200);
    EXPECT_EQ(o.read(201, CIA_ICR), 0x80 | CIA_IM_TA | CIA_IM_SDR);
    EXPECT_EQ(o.cia->irq_line_state, 0);
    EXPECT_EQ(o.read(202, CIA_PRB) & 0x40, o.cia->timer_a_toggle ? 0x40 : 0x00) << "timer output still on PB6";
    cia_pulse_flag(o.cia);
    EXPECT_EQ(o.cia->interrupt_flags & CIA_IM_FLG, CIA_IM_FLG);
    cia_chip_reset(o.cia);
    EXPECT_TRUE(o.irq.empty() && o.pa_writes.empty() && o.pc_pulses.empty()) << "no hook of the first wiring ran";
}

TEST(CiaLifecycle, ClockOverflowKeepsEveryPhase)
{
    // Two chips run the same program; one of them crosses its guard's limit on the way.
    const CLOCK limit = CLOCK_GUARD_MIN_LIMIT;
    Owner probe(IK_IRQ, 0, "CIA1", limit);
    const CLOCK amount = clock_guard_amount(probe.guard);
    const CLOCK base = limit - 5000;
    Owner a(IK_IRQ, base, "CIA1", limit);
    Owner b(IK_IRQ, base - amount, "CIA1", limit);
    auto program = [](Owner &o, CLOCK t) {
        o.write(t + 1, CIA_ICR, 0x83);
        o.start_timer(false, t + 10, 97, 0x11);
        o.start_timer(true, t + 20, 1234, 0x11);
        set_time(o, t + 30, 0x01, 0x00, 0x00, 0x00);
    };
    program(a, base);
    program(b, base - amount);
    a.run_to(limit + 100);
    ASSERT_EQ(clock_guard_check(a.guard), amount);
    b.run_to(limit + 100 - amount);
    ASSERT_EQ(a.clk, b.clk);
    a.irq.clear();
    b.irq.clear();
    const CLOCK end = b.clk + 3 * CIA_TOD_TICK_CYCLES;
    for (CLOCK k = b.clk + 1000; k < end; k += 997) {
        EXPECT_EQ(a.read(k, CIA_ICR), b.read(k, CIA_ICR));
        EXPECT_EQ(a.read(k + 3, CIA_TBL), b.read(k + 3, CIA_TBL));
    }
    EXPECT_EQ(a.irq, b.irq);
    EXPECT_EQ(a.peek(end, CIA_TOD_TEN), b.peek(end, CIA_TOD_TEN));
    EXPECT_EQ(a.cia->tod_next_tick, b.cia->tod_next_tick);
    EXPECT_EQ(a.peek(end, CIA_TOD_TEN), 0x03);
}

// Every field a snapshot carries, for comparing two chips.
void expect_same_chip(const cia_context *a, const cia_context *b)
{
    for (unsigned r = 0; r < 16; r++) {
        if (r < CIA_TAL || r > CIA_TBH) {
            EXPECT_EQ(a->registers[r], b->registers[r]) << "register " << r;
        }
    }
    EXPECT_EQ(a->interrupt_flags, b->interrupt_flags);
    EXPECT_EQ(a->irq_line_state, b->irq_line_state);
    EXPECT_EQ(a->icr_read_clock, b->icr_read_clock);
    EXPECT_EQ(a->timer_a_toggle, b->timer_a_toggle);
    EXPECT_EQ(a->timer_b_toggle, b->timer_b_toggle);
    EXPECT_EQ(a->tod_next_tick, b->tod_next_tick);
    EXPECT_EQ(a->serial_bits_left, b->serial_bits_left);
    EXPECT_EQ(a->serial_pending, b->serial_pending);
    EXPECT_EQ(a->shifter, b->shifter);
    EXPECT_EQ(a->tod_halted, b->tod_halted);
    EXPECT_EQ(a->tod_latched, b->tod_latched);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a->tod_alarm_time[i], b->tod_alarm_time[i]);
        EXPECT_EQ(a->tod_latch[i], b->tod_latch[i]);
    }
    for (const auto *pair : {&a->timer_a, &a->timer_b}) {
        const cia_timer_state &x = *pair;
        const cia_timer_state &y = pair == &a->timer_a ? b->timer_a : b->timer_b;
        EXPECT_EQ(x.state, y.state);
        EXPECT_EQ(x.counter, y.counter);
        EXPECT_EQ(x.latch, y.latch);
        EXPECT_EQ(x.clock, y.clock);
        EXPECT_EQ(x.alarm_clock, y.alarm_clock);
    }
}

// A chip with both timers, serial output, TOD latched and an interrupt asserted.
void busy_chip(Owner &o)
{
    o.write(20, CIA_ICR, 0x8B);
    o.write(21, CIA_DDRA, 0x3F);
    o.write(22, CIA_PRA, 0x15);
    o.write(23, CIA_DDRB, 0xF0);
    o.write(24, CIA_PRB, 0xA0);
    o.write(30, CIA_CRB, 0x80);
    set_time(o, 31, 0x02, 0x00, 0x00, 0x05);
    o.write(35, CIA_CRB, 0x00);
    set_time(o, 40, 0x91, 0x59, 0x58, 0x01);
    o.start_timer(false, 60, 7, 0x53); // serial output, PB6 pulse
    o.start_timer(true, 70, 3, 0x47); // counts timer A, PB7 toggle
    o.write(75, CIA_SDR, 0x96);
    o.run_to(300);
    o.read(301, CIA_TOD_HR);
    o.run_to(CIA_TOD_TICK_CYCLES + 50);
    o.read(CIA_TOD_TICK_CYCLES + 51, CIA_ICR);
    o.write(CIA_TOD_TICK_CYCLES + 60, CIA_SDR, 0x3C);
    o.write(CIA_TOD_TICK_CYCLES + 90, CIA_SDR, 0xC3); // waits behind the byte in the shifter
    o.run_to(CIA_TOD_TICK_CYCLES + 100);
}

TEST(CiaSnapshot, RoundTripRestoresEverythingAndRunsOnIdentically)
{
    test::TempDir dir;
    const std::string path = dir.file("cia.zsf");
    Owner a(IK_NMI, 10, "CIA2");
    busy_chip(a);
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(cia_snapshot_save(a.cia, f), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);

    Owner b(IK_NMI, a.clk, "CIA2");
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(cia_snapshot_load(b.cia, f), 0);
    snapshot_file_close(f);

    expect_same_chip(a.cia, b.cia);
    EXPECT_EQ(b.pa_restores, (std::vector<Port>{{a.clk, 0xD5}}));
    EXPECT_EQ(b.pb_restores, (std::vector<Port>{{a.clk, 0xAF}}));
    EXPECT_EQ(b.cia->old_pa, 0xD5);
    EXPECT_EQ(b.line_restores, (std::vector<int>{a.cia->irq_line_state ? IK_NMI : 0}));

    a.clear();
    b.clear();
    const CLOCK from = a.clk;
    for (CLOCK k = from + 3; k < from + 3000; k += 37) {
        EXPECT_EQ(a.read(k, CIA_ICR), b.read(k, CIA_ICR));
        EXPECT_EQ(a.read(k + 1, CIA_PRB), b.read(k + 1, CIA_PRB));
        EXPECT_EQ(a.read(k + 2, CIA_TBL), b.read(k + 2, CIA_TBL));
    }
    EXPECT_EQ(a.irq, b.irq);
    EXPECT_EQ(a.serial_bytes, b.serial_bytes);
    EXPECT_FALSE(a.serial_bytes.empty());
    expect_same_chip(a.cia, b.cia);
}

// The bytes a busy chip saves: files already written hold exactly this layout.
TEST(CiaSnapshot, SavedBytesKeepTheirLayout)
{
    const std::vector<unsigned char> layout = {
        0x43, 0x49, 0x41, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x02, 0x42, 0x00, 0x00, 0x00, 0x15, 0xA0, 0x3F, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x02, 0x58,
        0x59, 0x91, 0xC3, 0x0B, 0x43, 0x47, 0x07, 0x00, 0x03, 0x00, 0x83, 0x40, 0x0A, 0x05, 0x00, 0x00,
        0x02, 0xB1, 0x01, 0x01, 0x58, 0x59, 0x91, 0x46, 0x86, 0x01, 0x00, 0x63, 0x08, 0x01, 0x00, 0x3C,
        0x01, 0x01,
    };
    Owner a(IK_NMI, 10, "CIA2");
    busy_chip(a);
    const auto bytes = test::saved_module_bytes([&](snapshot_file *f) { return cia_snapshot_save(a.cia, f); });
    EXPECT_EQ(bytes, layout) << test::bytes_as_initializer(bytes);
}

// Writes a CIA module of the given version by hand: the fields of `fields`, then `tail`.
std::string write_module(test::TempDir &dir, const char *name, std::uint8_t major, std::uint8_t minor,
                         const std::vector<std::uint8_t> &data)
{
    const std::string path = dir.file(std::string(name) + std::to_string(major) + std::to_string(minor) + ".zsf");
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    snapshot_module *m = snapshot_begin_module(f, name, major, minor);
    snapshot_put_bytes(m, data.data(), data.size());
    snapshot_end_module(m);
    snapshot_file_close(f);
    return path;
}

int load_from(Owner &o, const std::string &path)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    const int r = cia_snapshot_load(o.cia, f);
    snapshot_file_close(f);
    return r;
}

// Module data up to the TOD next tick (offsets 0-36): timer A running continuously on the clock.
std::vector<std::uint8_t> version_0_data()
{
    std::vector<std::uint8_t> d(37, 0);
    d[4] = 0x20;         // timer A counter 0x0020
    d[11] = 0x01;        // TOD hours
    d[13] = 0x00;        // mask
    d[14] = 0x01;        // CRA: running, continuous, clock
    d[16] = 0x30;        // timer A latch 0x0030
    d[18] = 0xFF;        // timer B latch
    d[19] = 0xFF;
    d[28] = 0x02;        // TOD halted
    d[33] = 0x10;        // next tick in 16 cycles
    return d;
}

TEST(CiaSnapshot, RefusesNewerMajorAndMissingModule)
{
    test::TempDir dir;
    Owner o;
    o.write(20, CIA_PRA, 0x42);
    o.resets = 0;
    auto data = version_0_data();
    EXPECT_EQ(load_from(o, write_module(dir, "CIA1", 2, 0, data)), -1);
    EXPECT_EQ(load_from(o, write_module(dir, "CIA2", 1, 2, data)), -1);
    EXPECT_EQ(o.resets, 0); // the chip is left as it was
    EXPECT_EQ(o.cia->registers[CIA_PRA], 0x42);
}

TEST(CiaSnapshot, MinorZeroRestoresARunningTimerThatKeepsCounting)
{
    test::TempDir dir;
    Owner o(IK_IRQ, 1000);
    ASSERT_EQ(load_from(o, write_module(dir, "CIA1", 1, 0, version_0_data())), 0);
    EXPECT_EQ(o.cia->timer_a.state & 0x0863, 0x0863);
    EXPECT_EQ(o.cia->tod_next_tick, 1000u + 0x10);
    EXPECT_EQ(o.peek(1010, CIA_TAL), 0x20 - 10);
    // Underflow at 1000 + 0x20, then the latch every 0x31 cycles.
    EXPECT_EQ(o.peek(1000 + 0x20 + 0x31 + 1, CIA_TAL), 0x30);
    // Without the line state byte the line follows bit 7 of register 13.
    EXPECT_EQ(o.line_restores, (std::vector<int>{0}));
}

TEST(CiaSnapshot, StateWordsAreMaskedToTheTableIndex)
{
    test::TempDir dir;
    Owner o(IK_IRQ, 1000);
    auto data = version_0_data();
    data.push_back(0xFF); // timer A state word 0xFFFF
    data.push_back(0xFF);
    data.push_back(0x00); // timer B state 0xC000: only out-of-range bits
    data.push_back(0xC0);
    ASSERT_EQ(load_from(o, write_module(dir, "CIA1", 1, 1, data)), 0);
    EXPECT_EQ(o.cia->timer_a.state, 0x3FFF);
    EXPECT_EQ(o.cia->timer_b.state, 0x0000);
    o.peek(5000, CIA_TAL);
    o.peek(5000, CIA_TBL);
    EXPECT_LT(o.cia->timer_a.state, CIA_TIMER_TABLE_SIZE);
}

// ---------------------------------------------------------------------------------------------
// A chip advanced lazily against one brought up to date in every cycle

struct Op {
    enum Kind { WRITE, READ, PEEK, FLAG, SHIFT_IN } kind;
    unsigned reg;
    std::uint8_t value;
    bool rmw;
    CLOCK gap;
};

Op random_op(std::mt19937 &rng)
{
    Op op{};
    const unsigned pick = rng() % 100;
    op.gap = rng() % 10 == 0 ? rng() % 400 : rng() % 12;
    op.rmw = rng() % 8 == 0;
    op.value = static_cast<std::uint8_t>(rng());
    if (pick < 50) {
        op.kind = Op::WRITE;
        static const unsigned regs[] = {CIA_CRA, CIA_CRA, CIA_CRB, CIA_CRB, CIA_TAL, CIA_TAH, CIA_TBL, CIA_TBH,
                                        CIA_ICR, CIA_ICR, CIA_SDR, CIA_PRB, CIA_DDRB, CIA_PRA, CIA_TOD_TEN,
                                        CIA_TOD_HR};
        op.reg = regs[rng() % std::size(regs)];
        switch (op.reg) {
        case CIA_CRA:
        case CIA_CRB:
            op.value &= static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : 0xDF); // mostly counting the clock
            break;
        case CIA_TAL:
        case CIA_TBL:
            op.value = static_cast<std::uint8_t>(rng() % 3 == 0 ? op.value : rng() % 6);
            break;
        case CIA_TAH:
        case CIA_TBH:
            op.value = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 3 : 0);
            break;
        default:
            break;
        }
    } else if (pick < 85) {
        op.kind = Op::READ;
        op.reg = rng() % 3 == 0 ? unsigned{CIA_ICR} : static_cast<unsigned>(rng() % 16);
    } else if (pick < 93) {
        op.kind = Op::PEEK;
        op.reg = rng() % 16;
    } else if (pick < 97) {
        op.kind = Op::FLAG;
    } else {
        op.kind = Op::SHIFT_IN;
    }
    return op;
}

std::uint8_t apply(Owner &o, const Op &op)
{
    switch (op.kind) {
    case Op::WRITE:
        o.rmw = op.rmw ? 1 : 0;
        cia_register_write(o.cia, static_cast<std::uint16_t>(op.reg), op.value);
        o.rmw = 0;
        return 0;
    case Op::READ:
        return cia_register_read(o.cia, static_cast<std::uint16_t>(op.reg));
    case Op::PEEK:
        return cia_register_peek(o.cia, static_cast<std::uint16_t>(op.reg));
    case Op::FLAG:
        cia_pulse_flag(o.cia);
        return 0;
    case Op::SHIFT_IN:
        cia_shift_in_byte(o.cia, op.value);
        return 0;
    }
    return 0;
}

TEST(CiaProperty, LazyAdvanceEqualsCycleByCycleOverRandomRegisterSequences)
{
    std::mt19937 rng(0x6526);
    for (int seq = 0; seq < 150; seq++) {
        SCOPED_TRACE(testing::Message() << "sequence " << seq);
        const int kind = seq % 3 == 0 ? IK_NMI : IK_IRQ;
        Owner lazy(kind, 100);
        Owner stepped(kind, 100);
        CLOCK k = 100;
        for (int i = 0; i < 150; i++) {
            const Op op = random_op(rng);
            k += op.gap;
            // The lazy chip's clock jumps from alarm to alarm; its timers advance in closed form.
            while (alarm_queue_next_clock(lazy.queue) < k) {
                lazy.clk = std::max(lazy.clk, alarm_queue_next_clock(lazy.queue));
                alarm_dispatch_due(lazy.queue, &lazy.clk);
            }
            lazy.clk = k;
            // The stepped chip's timers are stepped in every cycle, up to the earliest cycle the
            // access acts at (a read-modify-write store begins two cycles back). Neither chip has the
            // alarms of the access cycle served before the access: the processor serves them between
            // instructions.
            const CLOCK earliest = k - ((op.kind == Op::WRITE && op.rmw) ? 2 : 1);
            while (stepped.clk < k) {
                stepped.clk++;
                if (stepped.clk < k) {
                    alarm_dispatch_due(stepped.queue, &stepped.clk);
                }
                cia_update_timer_a(stepped.cia, std::min(stepped.clk - 1, earliest));
                cia_update_timer_b(stepped.cia, std::min(stepped.clk - 1, earliest));
            }
            const std::uint8_t x = apply(lazy, op);
            const std::uint8_t y = apply(stepped, op);
            ASSERT_EQ(x, y) << "op " << i << " kind " << op.kind << " reg " << op.reg;
            ASSERT_EQ(lazy.irq, stepped.irq) << "op " << i;
            ASSERT_EQ(lazy.serial_bytes, stepped.serial_bytes) << "op " << i;
            ASSERT_EQ(lazy.pb_writes, stepped.pb_writes) << "op " << i;
            ASSERT_EQ(lazy.pc_pulses, stepped.pc_pulses) << "op " << i;
        }
        const CLOCK end = k + 50;
        for (Owner *o : {&lazy, &stepped}) {
            o->clk = end;
            cia_update_timer_a(o->cia, end);
            cia_update_timer_b(o->cia, end);
        }
        expect_same_chip(lazy.cia, stepped.cia);
        ASSERT_FALSE(HasFailure());
    }
}

} // namespace
} // namespace ktr
