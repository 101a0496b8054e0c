// Tests of the VIA core: timers, PB7, ports and handshake lines, interrupt flags, clock overflow,
// snapshot module, and a property test of lazy against cycle-by-cycle timer evaluation.
#include "chips/via.h"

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

// A drive-like owner: clock, read-modify-write flag, alarm queue, interrupt status and clock guard,
// with every hook recorded.
struct ViaOwner {
    // Shared by the chip, the clock guard and the alarm dispatch through its address, so moving it
    // moves time for all three.
    CLOCK clk = 1000;
    int rmw = 0;
    std::uint32_t opinfo = 0;
    alarm_queue *queue = nullptr;
    interrupt_status *status = nullptr;
    clock_guard *guard = nullptr;
    via_context *via = nullptr;

    int irq_level = 0;
    std::uint8_t pins_a = 0xff;
    std::uint8_t pins_b = 0xff;
    std::vector<std::string> calls;
    std::vector<int> ca2;
    std::vector<int> cb2;
    std::vector<CLOCK> port_a_write_clocks;

    // Builds the alarm queue, interrupt status and guard first because via_chip_init takes them.
    // The hooks must be in place before the reset, which calls them, and the records are emptied
    // last so that a test starts with none of the reset's entries.
    explicit ViaOwner(const char *module_name = "1541VIA1D0")
    {
        queue = alarm_queue_create("DRIVE#0");
        status = interrupt_status_create();
        interrupt_status_setup(status, &opinfo);
        guard = clock_guard_create(&clk, 0xFFF00000u);
        via = static_cast<via_context *>(heap_alloc_zeroed(1, sizeof(via_context)));
        via->name = heap_copy_string("1541Drive0Via1");
        via->module_name = heap_copy_string(module_name);
        via->irq_kind = 2;
        via->clock = &clk;
        via->rmw_flag = &rmw;
        via->owner = this;
        via->port_a_restore = [](via_context *c, std::uint8_t v) { self(c)->log("ra", v); };
        via->port_b_restore = [](via_context *c, std::uint8_t v) { self(c)->log("rb", v); };
        via->pcr_restore = [](via_context *c, std::uint8_t v) { self(c)->log("rpcr", v); };
        via->acr_restore = [](via_context *c, std::uint8_t v) { self(c)->log("racr", v); };
        // The clock is kept in a list of its own rather than in the text, so tests of the port
        // values need not know the cycle.
        via->port_a_write = [](via_context *c, std::uint8_t v, std::uint8_t old, int reg) {
            self(c)->log("wa", v, old, reg);
            self(c)->port_a_write_clocks.push_back(*c->clock);
        };
        via->port_b_write = [](via_context *c, std::uint8_t v, std::uint8_t old, int reg) {
            self(c)->log("wb", v, old, reg);
        };
        via->pcr_write = [](via_context *c, std::uint8_t v, int reg) { self(c)->log("wpcr", v, reg); };
        via->acr_write = [](via_context *c, std::uint8_t v) { self(c)->log("wacr", v); };
        via->sr_write = [](via_context *c, std::uint8_t v) { self(c)->log("wsr", v); };
        via->t2_low_write = [](via_context *c, std::uint8_t v) { self(c)->log("wt2l", v); };
        via->port_a_input = [](via_context *c) { return self(c)->pins_a; };
        via->port_b_input = [](via_context *c) { return self(c)->pins_b; };
        via->irq_line_set = [](via_context *c, int source, int level) {
            ViaOwner *o = self(c);
            o->irq_level = level;
            interrupt_set_irq(o->status, static_cast<unsigned>(source), level, o->clk);
        };
        // On a load the value is a set of flag bits, 80 in the round trip below, not a line level.
        // It is turned into irq_kind here so that irq_level compares the same way after a load as
        // after irq_line_set.
        via->irq_line_restore = [](via_context *c, int source, int value) {
            ViaOwner *o = self(c);
            o->irq_level = value ? c->irq_kind : 0;
            o->log("rirq", value);
            interrupt_reload_irq_line(o->status, static_cast<unsigned>(source), value);
        };
        via->ca2_output = [](via_context *c, int level) { self(c)->ca2.push_back(level); };
        via->cb2_output = [](via_context *c, int level) { self(c)->cb2.push_back(level); };
        via->on_reset = [](via_context *c) { self(c)->log("reset"); };
        via_fill_defaults(via);
        via_chip_init(via, queue, status, guard);
        via_chip_reset(via);
        calls.clear();
        ca2.clear();
        cb2.clear();
    }
    // The chip goes first, since its alarms and interrupt source belong to the objects freed after
    // it.
    ~ViaOwner()
    {
        via_context_free(via);
        alarm_queue_free(queue);
        clock_guard_free(guard);
        interrupt_status_free(status);
    }
    // The chip points at this object and its clk and rmw, and the destructor frees what it owns,
    // so a copy would free everything twice.
    ViaOwner(const ViaOwner &) = delete;
    ViaOwner &operator=(const ViaOwner &) = delete;

    static ViaOwner *self(via_context *c) { return static_cast<ViaOwner *>(c->owner); }
    void log(const char *what, int a = -1, int b = -1, int c = -1)
    {
        std::string s = what;
        // Arguments left at -1 are not printed, which lets hooks with one to three numbers share
        // this function.
        for (int v : {a, b, c}) {
            if (v >= 0) {
                s += " " + std::to_string(v);
            }
        }
        calls.push_back(s);
    }

    // The processor loop's view: the clock reaches c and due alarms are dispatched.
    void at(CLOCK c)
    {
        clk = c;
        // Alarms run after the clock has moved, so a flag due exactly at c is set when this
        // returns. Tests that assign clk directly leave due alarms waiting.
        alarm_dispatch_due(queue, &clk);
    }
    void w(int reg, std::uint8_t v) { via_register_write(via, reg, v); }
    std::uint8_t r(int reg) { return via_register_read(via, reg); }
    std::uint8_t peek(int reg) { return via_register_peek(via, reg); }
    // Peeks are used because a real read of VIA_T1CL acknowledges the timer 1 flag, and checking
    // the count would then change the test.
    unsigned t1() { return via_register_peek(via, VIA_T1CL) | (via_register_peek(via, VIA_T1CH) << 8); }
    unsigned t2() { return via_register_peek(via, VIA_T2CL) | (via_register_peek(via, VIA_T2CH) << 8); }
    // Takes the field as it is. Unlike r(VIA_IFR) it runs no alarm that is due but not yet
    // dispatched.
    int ifr() const { return via->ifr; }
};

// Starts timer 1 with a latch at store clock s.
void start_t1(ViaOwner &o, CLOCK s, unsigned latch, std::uint8_t acr)
{
    // The mode and low latch are stored one cycle early, because the store of the high byte at s
    // is what starts the count and needs both in place.
    o.at(s - 1);
    o.w(VIA_ACR, acr);
    o.w(VIA_T1LL, static_cast<std::uint8_t>(latch & 0xff));
    o.at(s);
    o.w(VIA_T1CH, static_cast<std::uint8_t>(latch >> 8));
}

TEST(ViaTimer1, CountsDownThroughUnderflowAndReloads)
{
    // Latch 3 stored at s: 3, 2, 1, 0, 0xFFFF (flag at that clock), then the latch again.
    struct Step {
        CLOCK k;
        unsigned value;
        bool flag;
    };
    // The counter reloads in one-shot mode too: 0xffff at k = 4 comes again at k = 9, a period of
    // latch + 2 = 5. The flag stays true to the end because nothing here acknowledges it.
    const Step one_shot[] = {{0, 3, false}, {1, 2, false}, {2, 1, false}, {3, 0, false},
                             {4, 0xffff, true}, {5, 3, true}, {6, 2, true}, {9, 0xffff, true}};
    ViaOwner o;
    const CLOCK s = 2000;
    start_t1(o, s, 3, 0x00);
    for (const Step &st : one_shot) {
        o.at(s + st.k);
        EXPECT_EQ(o.t1(), st.value) << "k=" << st.k;
        EXPECT_EQ((o.ifr() & VIA_IM_T1) != 0, st.flag) << "k=" << st.k;
    }
}

TEST(ViaTimer1, FreeRunningInterruptsEveryLatchPlusTwo)
{
    ViaOwner o;
    const CLOCK s = 2000;
    o.w(VIA_IER, 0x80 | VIA_IM_T1);
    start_t1(o, s, 3, 0x40);
    std::vector<CLOCK> flags;
    for (CLOCK k = 0; k < 20; k++) {
        o.at(s + k);
        if (o.ifr() & VIA_IM_T1) {
            flags.push_back(k);
            EXPECT_EQ(o.irq_level, 2);
            // Checks that the request also reached the interrupt status, not just the hook's own
            // copy of the level.
            EXPECT_EQ(o.status->global_pending_int & INT_REQ_IRQ, static_cast<std::uint32_t>(INT_REQ_IRQ));
            o.w(VIA_IFR, VIA_IM_T1);
            EXPECT_EQ(o.irq_level, 0);
        }
    }
    // The first flag comes latch + 1 = 4 cycles after the start, the later ones every latch + 2 =
    // 5.
    EXPECT_EQ(flags, (std::vector<CLOCK>{4, 9, 14, 19}));
}

TEST(ViaTimer1, OneShotFlagsOnlyOncePerStart)
{
    ViaOwner o;
    const CLOCK s = 2000;
    start_t1(o, s, 10, 0x00);
    o.at(s + 12);
    EXPECT_TRUE(o.ifr() & VIA_IM_T1);
    // The flag was set at s + 11. After this clear the counter underflows several more times
    // before s + 100, but a one-shot timer must not flag them, and its alarm must be gone.
    o.w(VIA_IFR, VIA_IM_T1);
    o.at(s + 100);
    EXPECT_FALSE(o.ifr() & VIA_IM_T1);
    EXPECT_FALSE(alarm_is_pending(o.via->t1_alarm));
}

TEST(ViaTimer1, ReadInsideInstructionSeesEarlierUnderflow)
{
    // The alarm is due but not dispatched yet (the instruction started before it).
    ViaOwner o;
    const CLOCK s = 2000;
    start_t1(o, s, 3, 0x00);
    o.clk = s + 6;
    // The flag was due at s + 4 and clk is already s + 6, so the register read has to catch up by
    // itself.
    EXPECT_EQ(o.r(VIA_IFR) & VIA_IM_T1, VIA_IM_T1);
}

TEST(ViaTimer1, FlagAcknowledgeByRegister)
{
    ViaOwner o;
    o.w(VIA_IER, 0x80 | VIA_IM_T1);
    const CLOCK s = 2000;
    start_t1(o, s, 3, 0x00);
    o.at(s + 4);
    ASSERT_EQ(o.irq_level, 2);
    o.r(VIA_T1CH);
    EXPECT_EQ(o.irq_level, 2) << "reading T1C-H keeps the flag";
    o.r(VIA_T1CL);
    EXPECT_EQ(o.irq_level, 0) << "reading T1C-L acknowledges";
    EXPECT_FALSE(o.ifr() & VIA_IM_T1);

    // Writing T1L-H clears the flag without restarting the count.
    start_t1(o, 3000, 100, 0x00);
    o.at(3000 + 200);
    ASSERT_TRUE(o.ifr() & VIA_IM_T1);
    const unsigned before = o.t1();
    // The latch's high byte is already 0, so the store changes no latch value, and a changed count
    // could only come from a restart.
    o.w(VIA_T1LH, 0x00);
    EXPECT_FALSE(o.ifr() & VIA_IM_T1);
    EXPECT_EQ(o.t1(), before);
}

// Timer 2 differs from timer 1 after the underflow: it goes on down from 0xffff instead of taking
// its latch again. Latch 0 gives the shortest run, with the flag one cycle after the start.
TEST(ViaTimer2, OneShotFromLatchZero)
{
    ViaOwner o;
    const CLOCK s = 2000;
    o.at(s - 1);
    o.w(VIA_T2CL, 0);
    EXPECT_EQ(o.calls.back(), "wt2l 0");
    o.at(s);
    o.w(VIA_T2CH, 0);
    EXPECT_EQ(o.t2(), 0u);
    EXPECT_FALSE(o.ifr() & VIA_IM_T2);
    o.at(s + 1);
    EXPECT_EQ(o.t2(), 0xffffu);
    EXPECT_TRUE(o.ifr() & VIA_IM_T2);
    o.at(s + 2);
    EXPECT_EQ(o.t2(), 0xfffeu);
    o.at(s + 3);
    EXPECT_EQ(o.t2(), 0xfffdu);
    // Reading T2C-L acknowledges; timer 2 does not interrupt again by itself.
    o.r(VIA_T2CL);
    EXPECT_FALSE(o.ifr() & VIA_IM_T2);
    // In 0x20000 cycles the 16-bit counter wraps twice more, so a timer that flagged every wrap
    // would be caught.
    o.at(s + 0x20000);
    EXPECT_FALSE(o.ifr() & VIA_IM_T2);
}

// PB7 with ACR bit 7: low while timer 1 runs in one-shot mode, high from the underflow on; in
// free-run mode it toggles at every underflow.
TEST(ViaTimer1, Pb7Output)
{
    ViaOwner o;
    o.w(VIA_DDRB, 0x00);
    // With DDRB and the pins at 0, a 1 in bit 7 can come from the timer alone.
    o.pins_b = 0x00;
    const CLOCK s = 2000;
    start_t1(o, s, 5, 0x80);
    std::string one_shot;
    for (CLOCK k = 0; k < 20; k++) {
        o.at(s + k);
        one_shot += (o.peek(VIA_PRB) & 0x80) ? '1' : '0';
    }
    // Low for k = 0 to 5 and high from the underflow at latch + 1 = 6. The later underflows of the
    // reloaded counter do not change it.
    EXPECT_EQ(one_shot, "00000011111111111111");

    ViaOwner f;
    f.pins_b = 0x00;
    start_t1(f, s, 2, 0xc0);
    std::string free_run;
    for (CLOCK k = 0; k < 16; k++) {
        f.at(s + k);
        free_run += (f.peek(VIA_PRB) & 0x80) ? '1' : '0';
    }
    // Underflows at k = 3, 7, 11, 15.
    EXPECT_EQ(free_run, "0001111000011110");
}

TEST(ViaPorts, PortValuesAndWriteHooks)
{
    ViaOwner o;
    o.w(VIA_DDRA, 0x0f);
    EXPECT_EQ(o.calls.back(), "wa 240 255 3"); // ORA 0 OR NOT DDRA, the old value 0xFF after reset
    // Register 15 stores into the same output register as VIA_PRA, and the hook is given register
    // number 1 for it. The value is 0x05 | 0xf0 = 245, the old one 240.
    o.w(VIA_PRA_NHS, 0x05);
    EXPECT_EQ(o.calls.back(), "wa 245 240 1");
    EXPECT_EQ(o.via->registers[VIA_PRA], 0x05);
    o.w(VIA_PRB, 0x81);
    // DDRB is still 0, so the port stays at 255 whatever is stored; 0x81 shows as 129 once DDRB
    // turns the pins into outputs.
    EXPECT_EQ(o.calls.back(), "wb 255 255 0");
    o.w(VIA_DDRB, 0xff);
    EXPECT_EQ(o.calls.back(), "wb 129 255 2");

    // Input: pins where DDR is 0, the output register where it is 1.
    o.pins_b = 0x3c;
    o.w(VIA_DDRB, 0xf0);
    o.w(VIA_PRB, 0xa5);
    // The upper half comes from the output register, 0xa5 & 0xf0 = 0xa0, the lower from the pins,
    // 0x3c & 0x0f = 0x0c. The raw 0x3c is what last_port_b_input keeps.
    EXPECT_EQ(o.r(VIA_PRB), 0xac);
    EXPECT_EQ(o.via->last_port_b_input, 0x3c);
    o.pins_a = 0x5a;
    EXPECT_EQ(o.r(VIA_PRA), 0x5a); // port A is handed over as the hook gives it
    EXPECT_EQ(o.via->last_port_a_input, 0x5a);
}

TEST(ViaPorts, StoresActOneCycleEarlierAndReadModifyWriteStoresTwice)
{
    ViaOwner o;
    o.w(VIA_DDRA, 0xff);
    o.port_a_write_clocks.clear();
    o.pins_a = 0x11;
    o.at(5000);
    o.r(VIA_PRA_NHS);
    o.at(5005);
    // The chip clears this flag itself once it has done the double store, so the next plain store
    // is single.
    o.rmw = 1;
    o.w(VIA_PRA_NHS, 0x22);
    EXPECT_EQ(o.rmw, 0);
    ASSERT_EQ(o.port_a_write_clocks.size(), 2u);
    // The value read at 5000, 0x11, is stored back at 5004, and the new value follows at 5005. The
    // old-value argument links them: 0 then 17, 17 then 34.
    EXPECT_EQ(o.port_a_write_clocks[0], 5004u);
    EXPECT_EQ(o.port_a_write_clocks[1], 5005u);
    EXPECT_EQ(o.calls[o.calls.size() - 2], "wa 17 0 1");
    EXPECT_EQ(o.calls.back(), "wa 34 17 1");

    // Timer 1 started by a store at s counts from s - 1.
    start_t1(o, 6000, 0x1000, 0);
    o.at(6000);
    EXPECT_EQ(o.t1(), 0x1000u);
}

TEST(ViaHandshake, Ca2HandshakeAndPulse)
{
    ViaOwner o;
    o.w(VIA_PCR, 0x08); // CA2 handshake output, CA1 active on the falling edge
    // The PCR store drives CA2 itself, so its entry is dropped before the handshake is watched.
    o.ca2.clear();
    o.w(VIA_PRA, 0x00);
    EXPECT_EQ(o.ca2, (std::vector<int>{0}));
    via_signal_line(o.via, VIA_SIG_CA1, 1); // wrong edge: nothing
    EXPECT_EQ(o.ca2, (std::vector<int>{0}));
    EXPECT_FALSE(o.ifr() & VIA_IM_CA1);
    via_signal_line(o.via, VIA_SIG_CA1, 0);
    EXPECT_EQ(o.ca2, (std::vector<int>{0, 1}));
    EXPECT_TRUE(o.ifr() & VIA_IM_CA1);
    // A read of ORA acknowledges and starts the next handshake.
    o.r(VIA_PRA);
    EXPECT_FALSE(o.ifr() & VIA_IM_CA1);
    EXPECT_EQ(o.ca2, (std::vector<int>{0, 1, 0}));

    o.w(VIA_PCR, 0x0a); // pulse output
    o.ca2.clear();
    o.w(VIA_PRA, 0x00);
    // The pulse falls and rises within the one store, without waiting for CA1.
    EXPECT_EQ(o.ca2, (std::vector<int>{0, 1}));
    // Register 15 has no handshake.
    o.ca2.clear();
    o.w(VIA_PRA_NHS, 0x00);
    EXPECT_TRUE(o.ca2.empty());
}

TEST(ViaHandshake, Cb2HandshakeOnPortB)
{
    ViaOwner o;
    o.w(VIA_PCR, 0x90); // CB2 handshake output, CB1 rising edge
    o.cb2.clear();
    o.w(VIA_PRB, 0x00);
    EXPECT_EQ(o.cb2, (std::vector<int>{0}));
    via_signal_line(o.via, VIA_SIG_CB1, 1);
    EXPECT_EQ(o.cb2, (std::vector<int>{0, 1}));
    EXPECT_TRUE(o.ifr() & VIA_IM_CB1);
    o.r(VIA_PRB); // acknowledges, but a read drives no CB2 handshake
    EXPECT_FALSE(o.ifr() & VIA_IM_CB1);
    EXPECT_EQ(o.cb2, (std::vector<int>{0, 1}));
}

// Puts the same mode into the CA2 bits 1 to 3 and the CB2 bits 5 to 7. Mode 6, PCR 0xcc, takes
// both lines low; the other seven, input modes included, set them high once.
TEST(ViaHandshake, PcrManualLowIsTheOnlyLowLevel)
{
    for (int mode = 0; mode < 8; mode++) {
        ViaOwner o;
        const std::uint8_t pcr = static_cast<std::uint8_t>((mode << 1) | (mode << 5));
        o.w(VIA_PCR, pcr);
        const int expected = (mode == 6) ? 0 : 1;
        EXPECT_EQ(o.ca2, (std::vector<int>{expected})) << "mode " << mode;
        EXPECT_EQ(o.cb2, (std::vector<int>{expected})) << "mode " << mode;
        EXPECT_EQ(o.calls.back(), "wpcr " + std::to_string(pcr) + " 12");
    }
}

TEST(ViaHandshake, Ca2AndCb2Inputs)
{
    struct Case {
        std::uint8_t pcr;
        int line;
        int level;
        int flag;
    };
    // PCR bits 0x01 and 0x10 pick the rising edge for CA1 and CB1, and 0x04 and 0x40 do so for CA2
    // and CB2 as inputs. With 0x08 or 0x80 the line is an output and an outside change sets no
    // flag.
    const Case cases[] = {
        {0x00, VIA_SIG_CA2, 0, VIA_IM_CA2}, {0x00, VIA_SIG_CA2, 1, 0},
        {0x04, VIA_SIG_CA2, 1, VIA_IM_CA2}, {0x04, VIA_SIG_CA2, 0, 0},
        {0x08, VIA_SIG_CA2, 0, 0}, // CA2 is an output
        {0x00, VIA_SIG_CB2, 0, VIA_IM_CB2}, {0x40, VIA_SIG_CB2, 1, VIA_IM_CB2},
        {0x80, VIA_SIG_CB2, 0, 0},
        {0x01, VIA_SIG_CA1, 1, VIA_IM_CA1}, {0x01, VIA_SIG_CA1, 0, 0},
        {0x10, VIA_SIG_CB1, 1, VIA_IM_CB1}, {0x00, VIA_SIG_CB1, 1, 0},
    };
    for (const Case &c : cases) {
        ViaOwner o;
        o.w(VIA_PCR, c.pcr);
        via_signal_line(o.via, c.line, c.level);
        // Compares the whole of ifr, so a flag raised for another line fails as well.
        EXPECT_EQ(o.ifr(), c.flag) << "pcr " << int(c.pcr) << " line " << c.line << " level " << c.level;
    }
    // An independent-interrupt CA2 input keeps its flag over an ORA access.
    ViaOwner o;
    o.w(VIA_PCR, 0x02);
    via_signal_line(o.via, VIA_SIG_CA2, 0);
    ASSERT_TRUE(o.ifr() & VIA_IM_CA2);
    o.w(VIA_PRA, 0);
    EXPECT_TRUE(o.ifr() & VIA_IM_CA2);
    // Changing the mode leaves the flag set; it is the port access after it that now clears it,
    // because bit 0x02 is off.
    o.w(VIA_PCR, 0x00);
    o.w(VIA_PRA, 0);
    EXPECT_FALSE(o.ifr() & VIA_IM_CA2);
}

TEST(ViaInterrupts, IfrAndIer)
{
    ViaOwner o;
    via_signal_line(o.via, VIA_SIG_CA1, 0);
    EXPECT_EQ(o.r(VIA_IFR), VIA_IM_CA1) << "bit 7 only while an enabled flag is set";
    EXPECT_EQ(o.r(VIA_IER), 0x80);
    EXPECT_EQ(o.irq_level, 0);
    // With bit 7 set, the store enables the named sources. CA1 is already flagged, so the line
    // rises at once without a new edge.
    o.w(VIA_IER, 0x80 | VIA_IM_CA1 | VIA_IM_T2);
    EXPECT_EQ(o.r(VIA_IER), 0x80 | VIA_IM_CA1 | VIA_IM_T2);
    EXPECT_EQ(o.r(VIA_IFR), 0x80 | VIA_IM_CA1);
    EXPECT_EQ(o.irq_level, 2);
    // With bit 7 clear, the same register disables the named source and leaves T2 enabled. The
    // line drops but the CA1 flag remains, as the last check shows.
    o.w(VIA_IER, VIA_IM_CA1);
    EXPECT_EQ(o.r(VIA_IER), 0x80 | VIA_IM_T2);
    EXPECT_EQ(o.irq_level, 0);
    EXPECT_EQ(o.r(VIA_IFR), VIA_IM_CA1);
}

TEST(ViaInterrupts, PeekOfPortBKeepsFlagsPeekOfPortAIsARead)
{
    ViaOwner o;
    via_signal_line(o.via, VIA_SIG_CB1, 0);
    via_signal_line(o.via, VIA_SIG_CA1, 0);
    o.peek(VIA_PRB);
    EXPECT_TRUE(o.ifr() & VIA_IM_CB1);
    o.r(VIA_PRB);
    EXPECT_FALSE(o.ifr() & VIA_IM_CB1);
    // Port A has no side-effect-free peek: it acknowledges CA1 just as r() would, so a caller that
    // must not disturb the chip cannot use it.
    o.peek(VIA_PRA);
    EXPECT_FALSE(o.ifr() & VIA_IM_CA1);
}

TEST(ViaReset, PowerOnState)
{
    ViaOwner o;
    o.w(VIA_SR, 0x5a);
    o.w(VIA_IER, 0xff);
    start_t1(o, 3000, 50, 0x40);
    via_signal_line(o.via, VIA_SIG_CA1, 0);
    o.calls.clear();
    via_chip_reset(o.via);
    EXPECT_EQ(o.calls, (std::vector<std::string>{"reset"}));
    for (int i = 0; i < 16; i++) {
        // Registers 4 to 9, the timer counters and latches, come up as 0xff. The shift register
        // keeps its 0x5a over a reset, and the others become 0.
        const int expected = (i >= 4 && i <= 9) ? 0xff : (i == VIA_SR) ? 0x5a : 0;
        EXPECT_EQ(o.via->registers[i], expected) << i;
    }
    EXPECT_EQ(o.ifr(), 0);
    EXPECT_EQ(o.via->ier, 0);
    EXPECT_EQ(o.irq_level, 0);
    EXPECT_FALSE(alarm_is_pending(o.via->t1_alarm));
    EXPECT_EQ(o.ca2, (std::vector<int>{1}));
    EXPECT_EQ(o.cb2, (std::vector<int>{1}));
    EXPECT_EQ(o.via->old_port_a, 0xff);
    EXPECT_EQ(o.via->enabled, 1);
    via_chip_disable(o.via);
    EXPECT_EQ(o.via->enabled, 0);
}

TEST(ViaClockOverflow, Timer2AlarmStillFlagsAtItsClock)
{
    ViaOwner o;
    // The start lies 100 cycles below the guard's limit and the flag 157 cycles above it, so the
    // timer is running when the clock is set back.
    const CLOCK s = 0xFFF00000u - 100;
    o.at(s - 1);
    o.w(VIA_T2CL, 0x00);
    o.at(s);
    o.w(VIA_T2CH, 0x01); // latch 256: flag at s + 257
    o.at(0xFFF00000u);
    const CLOCK amount = clock_guard_check(o.guard);
    ASSERT_NE(amount, 0u);
    // The guard has taken amount off clk. The queue is shifted separately by the same amount, or
    // the alarm would remain at its old, now distant clock.
    alarm_queue_shift_clocks(o.queue, amount, -1);
    // Unsigned arithmetic: s + 257 is above the limit but still fits, and taking amount off gives
    // the same moment on the new clock.
    const CLOCK flag_clock = s + 257 - amount;
    o.at(flag_clock - 1);
    EXPECT_FALSE(o.ifr() & VIA_IM_T2);
    EXPECT_EQ(o.t2(), 0u);
    o.clk = flag_clock; // not dispatched: the read runs the due alarm itself
    EXPECT_TRUE(o.r(VIA_IFR) & VIA_IM_T2);
    EXPECT_EQ(o.t2(), 0xffffu);
}

TEST(ViaClockOverflow, FreeRunningTimer1KeepsItsPhase)
{
    // A free-running timer far past its first underflow: the count after the shift continues.
    ViaOwner o;
    const CLOCK s = 0xFFF00000u - 3000000;
    start_t1(o, s, 1000, 0x40);
    // 3000017 cycles have passed, 2994 whole periods of 1002 and 29 more, so the count is 1000 -
    // 29 = 971. The shift must keep this remainder, not just the reload value.
    o.at(0xFFF00000u + 17);
    const unsigned before = o.t1();
    const CLOCK amount = clock_guard_check(o.guard);
    ASSERT_NE(amount, 0u);
    alarm_queue_shift_clocks(o.queue, amount, -1);
    EXPECT_EQ(o.t1(), before);
    o.at(o.clk + 500);
    // From 971, 500 more cycles give 471. The modulo form fits here because the count is not in
    // its 0xffff cycle.
    EXPECT_EQ(o.t1(), (before + 1002 - 500) % 1002);
}

// The closed form against a plain counter stepped every cycle: down by one per cycle, 0xFFFF in the
// underflow cycle, the latch in the next. Two chips with the same program agree whether they are
// looked at every cycle or only at the end.
TEST(ViaProperty, LazyTimerEqualsCycleByCycle)
{
    // The fixed seed repeats the same programs on every run, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 rng(6522);
    for (int round = 0; round < 40; round++) {
        // The first five rounds take latches 0 to 4, where underflow and reload follow closest on
        // each other.
        const unsigned latch1 = (round < 5) ? static_cast<unsigned>(round) : rng() % 300;
        const unsigned latch2 = rng() % 300;
        const std::uint8_t acr = static_cast<std::uint8_t>((rng() & 1 ? 0x40 : 0) | 0x80);
        // At 200 to 1099 cycles a run can be shorter than a latch of up to 299, so rounds without
        // any flag are possible too.
        const CLOCK span = 200 + rng() % 900;
        ViaOwner stepped;
        ViaOwner lazy;
        stepped.pins_b = lazy.pins_b = 0;
        const CLOCK s = 5000;
        // Both chips get the same stores at the same clocks; they differ only in how often they
        // are looked at afterwards.
        for (ViaOwner *o : {&stepped, &lazy}) {
            start_t1(*o, s, latch1, acr);
            o->w(VIA_T2CL, static_cast<std::uint8_t>(latch2 & 0xff));
            o->w(VIA_T2CH, static_cast<std::uint8_t>(latch2 >> 8));
        }
        // Reference counters.
        unsigned c1 = latch1 + 1; // value at s - 1: the store happened then
        unsigned c2 = (latch2 + 1) & 0xffff;
        int t1_flags = 0;
        int t2_flags = 0;
        bool t1_armed = true;
        bool t2_armed = true;
        int stepped_flag_count = 0;
        for (CLOCK t = s; t <= s + span; t++) {
            // Advance the reference by one cycle.
            const unsigned prev1 = c1;
            // Order matters for latch 0, where the counter alternates: 0 becomes 0xffff, and
            // 0xffff becomes the latch, 0 again.
            c1 = (prev1 == 0xffff) ? latch1 : (prev1 == 0 ? 0xffff : prev1 - 1);
            if (c1 == 0xffff && prev1 == 0 && t1_armed) {
                t1_flags++;
                // Free-run mode stays armed after an underflow; one-shot mode flags once and then
                // only counts.
                t1_armed = (acr & 0x40) != 0;
            }
            c2 = (c2 - 1) & 0xffff;
            if (c2 == 0xffff && t2_armed) {
                t2_flags++;
                // Timer 2 has no free-run mode here, so it is disarmed for good after its first
                // underflow.
                t2_armed = false;
            }
            stepped.at(t);
            ASSERT_EQ(stepped.t1(), c1) << "round " << round << " t-s " << (t - s);
            ASSERT_EQ(stepped.t2(), c2) << "round " << round << " t-s " << (t - s);
            stepped.peek(VIA_PRB); // evaluate PB7 every cycle
            if (stepped.ifr() & VIA_IM_T1) {
                stepped_flag_count++;
                // Clearing the flag as soon as it is seen lets this chip count every underflow
                // against the reference.
                stepped.w(VIA_IFR, VIA_IM_T1);
            }
        }
        EXPECT_EQ(stepped_flag_count, t1_flags) << "round " << round;
        lazy.at(s + span);
        EXPECT_EQ(lazy.t1(), stepped.t1()) << "round " << round;
        EXPECT_EQ(lazy.t2(), stepped.t2()) << "round " << round;
        EXPECT_EQ(lazy.peek(VIA_PRB) & 0x80, stepped.peek(VIA_PRB) & 0x80) << "round " << round;
        // The lazy chip was never acknowledged, so any number of underflows shows as one set flag.
        // It can be compared with "at least one", not with the count.
        EXPECT_EQ((lazy.ifr() & VIA_IM_T1) != 0, t1_flags > 0) << "round " << round;
        EXPECT_EQ((lazy.ifr() & VIA_IM_T2) != 0, t2_flags > 0) << "round " << round;
    }
}

// Ports, both timers running with PB7 output, handshake lines set and an interrupt pending.
void busy_via(ViaOwner &a)
{
    a.w(VIA_DDRA, 0x0f);
    a.w(VIA_PRA, 0x35);
    a.w(VIA_DDRB, 0xf0);
    a.w(VIA_PRB, 0x9c);
    a.w(VIA_SR, 0x77);
    a.w(VIA_PCR, 0x0c);
    a.w(VIA_IER, 0x80 | VIA_IM_T1 | VIA_IM_CB1);
    start_t1(a, 3000, 700, 0xc0);
    a.w(VIA_T2CL, 0x34);
    a.w(VIA_T2CH, 0x02);
    via_signal_line(a.via, VIA_SIG_CB1, 0);
    // The pins are set before the two reads, so those reads leave 0x42 and 0x24 as the last
    // inputs, which the snapshot must carry.
    a.pins_a = 0x42;
    a.pins_b = 0x24;
    a.r(VIA_PRA_NHS);
    a.r(VIA_PRB);
    // Reading port B acknowledged CB1, so it is signalled again. The flag returns although the
    // level was 0 before: the call counts as an edge and is not compared with an earlier level.
    via_signal_line(a.via, VIA_SIG_CB1, 0);
    // By now 1234 cycles have passed: timer 1, latch 700, flagged at 701 and timer 2, latch 564,
    // at 565. Both flags are set, but T2 is not enabled.
    a.at(3000 + 1234);
}

TEST(ViaSnapshot, RoundTrip)
{
    test::TempDir dir;
    const std::string path = dir.file("via.zsf");
    ViaOwner a;
    busy_via(a);

    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(via_snapshot_save(a.via, f), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);

    ViaOwner b;
    b.at(a.clk + 50000); // a different clock: the timers are relative to it
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    b.calls.clear();
    ASSERT_EQ(via_snapshot_load(b.via, f), 0);
    snapshot_file_close(f);

    // 245 is 0x35 | 0xf0 and 159 is 0x9c | 0x0f. The 80 holds the enabled flags T1 and CB1,
    // without T2. The shift register goes through its ordinary write hook, while the ports, PCR
    // and ACR have restore hooks.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"ra 245", "rb 159", "rirq 80", "rpcr 12", "wsr 119", "racr 192"}));
    // The counters are left out, since they depend on the clock; the loop at the end compares them
    // as they run.
    for (int reg : {VIA_PRA, VIA_PRA_NHS, VIA_DDRA, VIA_PRB, VIA_DDRB, VIA_SR, VIA_ACR, VIA_PCR, VIA_T1LL, VIA_T1LH,
                    VIA_T2CL}) {
        EXPECT_EQ(b.via->registers[reg], a.via->registers[reg]) << reg;
    }
    EXPECT_EQ(b.via->ifr, a.via->ifr);
    EXPECT_EQ(b.via->ier, a.via->ier);
    EXPECT_EQ(b.via->ca2_state, a.via->ca2_state);
    EXPECT_EQ(b.via->cb2_state, a.via->cb2_state);
    EXPECT_EQ(b.via->last_port_a_input, 0x42);
    EXPECT_EQ(b.via->last_port_b_input, 0x24);
    EXPECT_EQ(b.via->old_port_a, a.via->old_port_a);
    // The timers go on from where they were, interrupts included.
    const CLOCK da = a.clk;
    const CLOCK db = b.clk;
    // The low half of DDRB is input, so the port B peeks below would differ if the two owners had
    // different pins.
    b.pins_b = a.pins_b;
    // 3000 cycles hold four periods of 702, so PB7 toggles several times. Steps of 7 move the
    // sample point through the period.
    for (CLOCK k = 0; k < 3000; k += 7) {
        a.at(da + k);
        b.at(db + k);
        ASSERT_EQ(a.t1(), b.t1()) << k;
        ASSERT_EQ(a.t2(), b.t2()) << k;
        ASSERT_EQ(a.ifr(), b.ifr()) << k;
        ASSERT_EQ(a.peek(VIA_PRB), b.peek(VIA_PRB)) << k;
    }
}

// The bytes a busy chip saves: files already written hold exactly this layout.
TEST(ViaSnapshot, SavedBytesKeepTheirLayout)
{
    const std::vector<unsigned char> layout = {
        0x31, 0x35, 0x34, 0x31, 0x56, 0x49, 0x41, 0x31, 0x44, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x35, 0x0F, 0x9C, 0xF0, 0xBC, 0x02, 0xA8, 0x00, 0x34, 0x62,
        0xFD, 0x80, 0x77, 0xC0, 0x0C, 0x70, 0x50, 0x80, 0x00, 0x40, 0x42, 0x24,
    };
    ViaOwner a;
    busy_via(a);
    const auto bytes = test::saved_module_bytes([&](snapshot_file *f) { return via_snapshot_save(a.via, f); });
    EXPECT_EQ(bytes, layout) << test::bytes_as_initializer(bytes);
}

// Writes a module by hand: name, version and the 22 data bytes of the current layout.
void write_module(const std::string &path, const char *name, std::uint8_t major)
{
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    // A failed ASSERT leaves just this helper; the calling test goes on and meets the problem when
    // it opens or loads the file.
    ASSERT_NE(f, nullptr);
    snapshot_module *m = snapshot_begin_module(f, name, major, 0);
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 22; i++) {
        // The first byte becomes PRA on a load. 0x99 therefore shows whether a module was really
        // used.
        snapshot_put_u8(m, static_cast<std::uint8_t>(i == 0 ? 0x99 : 0));
    }
    snapshot_end_module(m);
    snapshot_file_close(f);
}

TEST(ViaSnapshot, OlderModuleNamesAndVersions)
{
    test::TempDir dir;
    const std::string path = dir.file("old.zsf");
    write_module(path, "VIA1D1541", 1);
    ViaOwner o;
    o.via->alt_module_name1 = heap_copy_string("VIA1D0");
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    // The file holds neither the chip's own name nor alt_module_name1. The same open file serves
    // the second attempt, so a failed search must not use it up.
    EXPECT_EQ(via_snapshot_load(o.via, f), -1) << "no module under either name";
    o.via->alt_module_name2 = heap_copy_string("VIA1D1541");
    EXPECT_EQ(via_snapshot_load(o.via, f), 0);
    EXPECT_EQ(o.via->registers[VIA_PRA], 0x99);
    snapshot_file_close(f);

    const std::string newer = dir.file("new.zsf");
    write_module(newer, "1541VIA1D0", 2);
    f = snapshot_file_open(newer.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    // 0x11 replaces the 0x99 of the earlier load, so a refused module that had still been read
    // would be noticed.
    o.w(VIA_PRA, 0x11);
    EXPECT_EQ(via_snapshot_load(o.via, f), -1);
    EXPECT_EQ(o.via->registers[VIA_PRA], 0x11) << "a refused module changes nothing";
    snapshot_file_close(f);
}

} // namespace
} // namespace ktr
