// Tests of the RIOT core: the interval timer with its prescaler and run-out, ports, the PA7 edge
// flag and the interrupt output, clock overflow and the snapshot module.
#include "chips/riot.h"

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/lib.h"
#include "core/snapshot.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ktr {
namespace {

// Timer write addresses: bit 4 and bit 2 set, bits 1-0 the divider, bit 3 the interrupt enable.
constexpr int TIMER_W1 = 0x14;
constexpr int TIMER_W8 = 0x15;
constexpr int TIMER_W64 = 0x16;
constexpr int TIMER_W1024 = 0x17;
// ORed into a timer write address: TIMER_W8 | IRQ_ON is 0x1d.
constexpr int IRQ_ON = 0x08;
constexpr int TIMER_R = 0x04;      // timer read, interrupt off
constexpr int TIMER_R_IRQ = 0x0c;  // timer read, interrupt on
// Reading gives the flags, while a write to the same address sets the PA7 edge control.
constexpr int FLAGS_R = 0x05;

// Stands in for the machine around one chip: it owns the clock, alarm queue, clock guard and
// context, and turns hook calls into text lines that tests compare in order. A test moves time
// with at() and reaches the registers with w() and r().
struct RiotOwner {
    CLOCK clk = 1000;
    // Set by a test before a store to mark it as the write of a read-modify-write instruction; the
    // chip sets it back to 0.
    int rmw = 0;
    alarm_queue *queue = nullptr;
    clock_guard *guard = nullptr;
    riot_context *riot = nullptr;
    // Last level given by either interrupt hook, live or restored.
    int line = 0;
    std::vector<std::string> calls;
    std::uint8_t pins_a = 0xff;
    std::uint8_t pins_b = 0xff;

    explicit RiotOwner(const char *name = "RIOT1D0")
    {
        // Queue and guard have to exist before riot_chip_init, which takes both.
        queue = alarm_queue_create("DRIVE#0");
        guard = clock_guard_create(&clk, 0xFFF00000u);
        riot = static_cast<riot_context *>(heap_alloc(sizeof(riot_context)));
        std::memset(static_cast<void *>(riot), 0xa5, sizeof(riot_context)); // the core must set every field it owns
        riot->name = heap_copy_string(name);
        riot->clock = &clk;
        riot->rmw_flag = &rmw;
        riot->priv = nullptr;
        riot->owner = this;
        // The hooks capture nothing, so they find their test object through the owner pointer by
        // way of self().
        riot->port_a_restore = [](riot_context *c, std::uint8_t v) { self(c)->log("ra", v); };
        riot->port_b_restore = [](riot_context *c, std::uint8_t v) { self(c)->log("rb", v); };
        // The write hooks also log the clock as the chip shows it during the call, which is how a
        // store made one cycle early becomes visible.
        riot->port_a_write = [](riot_context *c, std::uint8_t v) { self(c)->log("wa", v, *c->clock); };
        riot->port_b_write = [](riot_context *c, std::uint8_t v) { self(c)->log("wb", v, *c->clock); };
        riot->port_a_input = [](riot_context *c) { return self(c)->pins_a; };
        riot->port_b_input = [](riot_context *c) { return self(c)->pins_b; };
        riot->on_reset = [](riot_context *c) { self(c)->log("reset"); };
        riot->irq_line_set = [](riot_context *c, int level, CLOCK) {
            self(c)->line = level;
            self(c)->log("irq", level);
        };
        // A tag of its own keeps a level restored from a snapshot apart from a live change of the
        // line.
        riot->irq_line_restore = [](riot_context *c, int level) {
            self(c)->line = level;
            self(c)->log("rirq", level);
        };
        riot_fill_defaults(riot);
        riot_chip_init(riot, queue, guard);
        riot_chip_reset(riot);
        // The reset has just logged its own calls; tests start from an empty list.
        calls.clear();
    }
    ~RiotOwner()
    {
        // The chip goes first, while the queue and guard it was set up with still exist.
        riot_context_free(riot);
        alarm_queue_free(queue);
        clock_guard_free(guard);
    }
    // A copy would free the same objects twice, and the context points back at this object's
    // clock, flag and address.
    RiotOwner(const RiotOwner &) = delete;
    RiotOwner &operator=(const RiotOwner &) = delete;

    static RiotOwner *self(riot_context *c) { return static_cast<RiotOwner *>(c->owner); }
    // Negative arguments are left out, so the defaults give a bare "reset" while log("wa", 31,
    // 1000) gives "wa 31 1000".
    void log(const char *what, long a = -1, long b = -1)
    {
        std::string s = what;
        for (long v : {a, b}) {
            if (v >= 0) {
                s += " " + std::to_string(v);
            }
        }
        calls.push_back(s);
    }
    // Jumps to the clock and then runs the alarms due by then. Setting clk alone would leave a
    // run-out unnoticed, since the timer flag depends on its alarm.
    void at(CLOCK c)
    {
        clk = c;
        alarm_dispatch_due(queue, &clk);
    }
    void w(int address, std::uint8_t v) { riot_register_write(riot, address, v); }
    std::uint8_t r(int address) { return riot_register_read(riot, address); }
    std::uint8_t flags() const { return riot->irq_flags; }
};

TEST(RiotTimer, DivideByEightRunsOutAndCountsOnEveryCycle)
{
    // 10 written to the divide-by-8 address at s: the count of 9 steps every 8 cycles; the run-out
    // at s + 72 is counted from with 255 once its last step of 8 cycles is over.
    const std::pair<CLOCK, int> reads[] = {{0, 9},    {7, 9},   {8, 8},   {71, 1},  {72, 0},
                                           {79, 0},   {80, 247}, {81, 246}, {327, 0}, {328, 255}};
    RiotOwner o;
    const CLOCK s = 2000;
    o.at(s);
    o.w(TIMER_W8 | IRQ_ON, 10);
    // Up to k = 79 the value is 9 - k / 8. From k = 80 it is 255 - (k - 72), so 80 gives 247 and
    // 81 gives 246; at 328, 256 cycles after the run-out, it is back at 255. The reads use the
    // interrupt-on address so that they do not switch the interrupt off.
    for (const auto &[k, value] : reads) {
        o.at(s + k);
        EXPECT_EQ(o.r(TIMER_R_IRQ), value) << "k=" << k;
    }
}

TEST(RiotTimer, FlagSetAtRunOutDrivesTheLine)
{
    RiotOwner o;
    o.at(2000);
    o.w(TIMER_W8 | IRQ_ON, 10);
    // The count starts at 10 - 1 = 9, so the run-out is due at 2000 + 9 * 8 = 2072; one cycle
    // before it the line must still be low.
    o.at(2071);
    EXPECT_EQ(o.line, 0);
    o.at(2072);
    EXPECT_EQ(o.line, 1);
    EXPECT_EQ(o.calls.back(), "irq 1");
    o.r(TIMER_R_IRQ); // a timer read acknowledges
    EXPECT_EQ(o.line, 0);
    // Within the run-out's last count the acknowledged flag stays clear.
    o.at(2075);
    EXPECT_EQ(o.line, 0);
    EXPECT_FALSE(o.flags() & RIOT_IRQ_TIMER);
}

TEST(RiotTimer, ZeroStartsAFreeCountWithoutInterrupt)
{
    RiotOwner o;
    o.at(2000);
    o.w(TIMER_W1024 | IRQ_ON, 5); // an earlier start with its interrupt pending
    o.at(2100);
    // Writing 0 must also cancel the earlier start, whose run-out would be at 2000 + 4 * 1024 =
    // 6096. The check at 7230 lies beyond that.
    o.w(TIMER_W1024 | IRQ_ON, 0);
    EXPECT_FALSE(alarm_is_pending(o.riot->timer_alarm));
    o.at(2100 + 5 * 1024 + 10);
    EXPECT_FALSE(o.flags() & RIOT_IRQ_TIMER);
    EXPECT_EQ(o.line, 0);

    RiotOwner p;
    p.at(2000);
    p.w(TIMER_W1024 | IRQ_ON, 0);
    // 0 - 1 wraps to 255, and the count then drops on every cycle even though the divide-by-1024
    // address was used.
    EXPECT_EQ(p.r(TIMER_R), 255);
    p.at(2001);
    EXPECT_EQ(p.r(TIMER_R), 254);
}

TEST(RiotTimer, FreeCountWrapsEvery256Cycles)
{
    RiotOwner o;
    o.at(2000);
    o.w(TIMER_W1, 0);
    // The longest gap passes many wraps without a read in between: (255 - 70000) & 0xff is 143.
    for (CLOCK k : {0u, 1u, 255u, 256u, 257u, 1000u, 70000u}) {
        o.at(2000 + k);
        EXPECT_EQ(o.r(TIMER_R), (255 - k) & 0xff) << k;
    }
}

TEST(RiotTimer, ReadAddressSelectsTheTimerInterrupt)
{
    RiotOwner o;
    o.at(2000);
    o.w(TIMER_W8 | IRQ_ON, 100);
    ASSERT_TRUE(alarm_is_pending(o.riot->timer_alarm));
    o.at(2010);
    // The value read is of no interest; the address alone turns the interrupt off and takes back
    // the alarm set for 2000 + 99 * 8 = 2792.
    o.r(TIMER_R);
    EXPECT_FALSE(alarm_is_pending(o.riot->timer_alarm));
    EXPECT_EQ(o.riot->timer_irq_enabled, 0);
    o.at(2000 + 99 * 8);
    EXPECT_FALSE(o.flags() & RIOT_IRQ_TIMER);
    // Enabling again with the run-out still ahead re-arms it at the run-out.
    RiotOwner p;
    p.at(2000);
    p.w(TIMER_W8, 100);
    EXPECT_FALSE(alarm_is_pending(p.riot->timer_alarm));
    p.at(2010);
    // The alarm has to aim at the original run-out at 2792, not at a full count from the moment of
    // this read.
    p.r(TIMER_R_IRQ);
    EXPECT_TRUE(alarm_is_pending(p.riot->timer_alarm));
    p.at(2000 + 99 * 8 - 1);
    EXPECT_FALSE(p.flags() & RIOT_IRQ_TIMER);
    p.at(2000 + 99 * 8);
    EXPECT_TRUE(p.flags() & RIOT_IRQ_TIMER);
}

TEST(RiotFlags, FlagReadClearsOnlyThePa7Flag)
{
    RiotOwner o;
    o.at(2000);
    // 3 at divide-by-1 gives a count of 2, so the timer flag is up at 2002, just when the PA7 flag
    // joins it.
    o.w(TIMER_W1 | IRQ_ON, 3);
    o.at(2002);
    riot_set_pa7_level(o.riot, 0, 0); // falling edge selected after reset
    ASSERT_EQ(o.flags(), RIOT_IRQ_TIMER | RIOT_IRQ_PA7);
    // The read returns the flags as they were before it clears PA7. The timer flag stays, as only
    // an access to the timer acknowledges it.
    EXPECT_EQ(o.r(FLAGS_R), RIOT_IRQ_TIMER | RIOT_IRQ_PA7);
    EXPECT_EQ(o.flags(), RIOT_IRQ_TIMER);
    EXPECT_EQ(o.r(FLAGS_R), RIOT_IRQ_TIMER);
}

TEST(RiotFlags, Pa7EdgeAndInterruptOutput)
{
    struct Case {
        int edge_address; // 0x04-0x07: edge control = bits 1-0
        int level;
        bool flag;
        int line;
    };
    // Bit 0 of the address picks the edge, 0 falling and 1 rising; bit 1 lets the flag reach the
    // line. A fresh chip per row keeps an earlier flag or level out of the result.
    const Case cases[] = {
        {0x04, 0, true, 0}, {0x04, 1, false, 0}, {0x05, 1, true, 0}, {0x05, 0, false, 0},
        {0x06, 0, true, 1}, {0x07, 1, true, 1},  {0x07, 0, false, 0},
    };
    for (const Case &c : cases) {
        RiotOwner o;
        o.w(c.edge_address, 0);
        riot_set_pa7_level(o.riot, 7, c.level);
        EXPECT_EQ((o.flags() & RIOT_IRQ_PA7) != 0, c.flag) << c.edge_address << "/" << c.level;
        EXPECT_EQ(o.line, c.line) << c.edge_address << "/" << c.level;
    }
    // Switching the PA7 interrupt on with the flag already set asserts the line at once.
    RiotOwner o;
    riot_set_pa7_level(o.riot, 0, 0);
    EXPECT_EQ(o.line, 0);
    // The store changes no pin level, so the line has to be worked out again from the flag already
    // held.
    o.w(0x06, 0);
    EXPECT_EQ(o.line, 1);
    // Going back to the inactive level clears a flag that was not read.
    riot_set_pa7_level(o.riot, 0, 1);
    EXPECT_EQ(o.line, 0);
    EXPECT_FALSE(o.flags() & RIOT_IRQ_PA7);
}

TEST(RiotPorts, EveryStoreCallsTheWriteHook)
{
    RiotOwner o;
    // The same value is stored twice on purpose: the hook must run even when the output does not
    // change. With the direction register at 0 all pins are inputs and show as 1, hence 255.
    o.w(RIOT_DDRB, 0x00);
    o.w(RIOT_DDRB, 0x00);
    EXPECT_EQ(o.calls, (std::vector<std::string>{"wb 255 1000", "wb 255 1000"}));
    o.w(RIOT_PRA, 0x12);
    // The low four pins are inputs and count as 1: 0x12 | 0x0f is 0x1f, or 31.
    o.w(RIOT_DDRA | 0x18, 0xf0); // bits 3 and 4 do not matter for the ports
    EXPECT_EQ(o.calls.back(), "wa 31 1000");
    EXPECT_EQ(o.riot->old_port_a, 0x1f);
    o.pins_a = 0x5a;
    o.pins_b = 0xa5;
    // A port read gives what the input hook returns, untouched by the direction bits, whereas the
    // direction register reads back as stored.
    EXPECT_EQ(o.r(RIOT_PRA), 0x5a);
    EXPECT_EQ(o.r(RIOT_PRB | 0x08), 0xa5);
    EXPECT_EQ(o.r(RIOT_DDRA), 0xf0);
}

TEST(RiotPorts, ReadModifyWriteStoresTheOldValueOneCycleEarlier)
{
    RiotOwner o;
    // With every pin an output, the hook sees the stored bytes unchanged.
    o.w(RIOT_DDRA, 0xff);
    o.pins_a = 0x40;
    o.at(3000);
    o.r(RIOT_PRA);
    o.calls.clear();
    // The value last read, 0x40, is stored first at clock 2999, then the new 0x80 at 3000. The
    // flag is used up, so the next store is an ordinary one.
    o.rmw = 1;
    o.w(RIOT_PRA, 0x80);
    EXPECT_EQ(o.rmw, 0);
    EXPECT_EQ(o.calls, (std::vector<std::string>{"wa 64 2999", "wa 128 3000"}));
}

TEST(RiotReset, PowerOnState)
{
    RiotOwner o;
    o.w(RIOT_PRA, 1);
    // Writing 1 gives a count of 0, so the run-out falls on the write clock itself.
    o.w(TIMER_W8 | IRQ_ON, 1);
    // Time does not move; this only runs the alarm that is already due.
    o.at(o.clk);
    ASSERT_EQ(o.line, 1);
    o.calls.clear();
    riot_chip_reset(o.riot);
    // The line is released before the owner's reset hook runs, and no port write hook is called.
    EXPECT_EQ(o.calls, (std::vector<std::string>{"irq 0", "reset"}));
    EXPECT_EQ(o.riot->registers[RIOT_PRA], 0);
    EXPECT_EQ(o.riot->old_port_a, 0xff);
    EXPECT_EQ(o.flags(), 0);
    EXPECT_FALSE(alarm_is_pending(o.riot->timer_alarm));
    EXPECT_EQ(o.r(TIMER_R), 255);
    EXPECT_EQ(o.riot->enabled, 1);
    riot_chip_disable(o.riot);
    EXPECT_EQ(o.riot->enabled, 0);
}

TEST(RiotClockOverflow, TimerValuesContinue)
{
    RiotOwner o;
    // Places the start 100 cycles below the guard's limit, so that the clock is cut back in the
    // middle of a run whose end, 49 * 64 = 3136 cycles on, lies past that limit.
    const CLOCK s = 0xFFF00000u - 100;
    o.at(s);
    o.w(TIMER_W64 | IRQ_ON, 50);
    o.at(0xFFF00000u);
    const std::uint8_t before = o.r(TIMER_R_IRQ);
    // The guard check and the queue shift belong together: the first brings down the clock and the
    // chip's stored times, the second the pending alarm, and both must use the same amount.
    // Without the second the run-out would come far too late.
    const CLOCK amount = clock_guard_check(o.guard);
    ASSERT_NE(amount, 0u);
    alarm_queue_shift_clocks(o.queue, amount, -1);
    EXPECT_EQ(o.r(TIMER_R_IRQ), before);
    o.at(s - amount + 49 * 64 - 1);
    EXPECT_FALSE(o.flags() & RIOT_IRQ_TIMER);
    o.at(s - amount + 49 * 64);
    EXPECT_TRUE(o.flags() & RIOT_IRQ_TIMER);
}

// Returns nothing because the ASSERT macros can only be used in void functions.
void save(RiotOwner &o, const std::string &path)
{
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(riot_snapshot_save(o.riot, f), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);
}

int load(RiotOwner &o, const std::string &path)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    if (f == nullptr) {
        // Differs from the -1 of a refused module, so a file that fails to open cannot pass for a
        // refusal.
        return -2;
    }
    const int result = riot_snapshot_load(o.riot, f);
    snapshot_file_close(f);
    return result;
}

// Ports set, the PA7 flag raised and the timer running with its interrupt on.
void busy_riot(RiotOwner &a)
{
    a.w(RIOT_PRA, 0x12);
    a.w(RIOT_DDRA, 0x0f);
    a.w(RIOT_PRB, 0x34);
    a.w(RIOT_DDRB, 0xf0);
    a.w(0x06, 0); // PA7 falling edge, interrupt on
    riot_set_pa7_level(a.riot, 0, 0);
    a.at(4000);
    a.w(TIMER_W64 | IRQ_ON, 40);
    // Stops 5 cycles into a divider period, with the count at 39 - 10 = 29, so that a snapshot has
    // to keep the part of the period already gone.
    a.at(4000 + 10 * 64 + 5);
}

TEST(RiotSnapshot, RoundTrip)
{
    test::TempDir dir;
    const std::string path = dir.file("riot.zsf");
    RiotOwner a;
    busy_riot(a);
    save(a, path);

    RiotOwner b;
    // A clock far from that of the first chip shows that the timer does not rely on absolute times
    // from the saved machine.
    b.at(90000);
    ASSERT_EQ(load(b, path), 0);
    // Loading goes through the restore hooks and not the write hooks. The port values are worked
    // out again: 0x12 | 0xf0 is 242 and 0x34 | 0x0f is 63.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"ra 242", "rb 63", "rirq 1"}));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(b.riot->registers[i], a.riot->registers[i]);
    }
    EXPECT_EQ(b.riot->edge_control, 2);
    EXPECT_EQ(b.flags(), RIOT_IRQ_PA7);
    EXPECT_EQ(b.line, 1);
    // The timer goes on in step, interrupt included.
    for (CLOCK k = 0; k < 40 * 64; k += 13) {
        a.at(4000 + 10 * 64 + 5 + k);
        b.at(90000 + k);
        ASSERT_EQ(a.flags(), b.flags()) << k;
        // This read clears PA7 on both chips in the first round, leaving the timer flag to watch;
        // the run-out comes 1851 cycles after the save, within the loop. The timer is not read
        // because that would acknowledge its flag.
        ASSERT_EQ(riot_register_read(a.riot, FLAGS_R), riot_register_read(b.riot, FLAGS_R)) << k;
    }
}

// The bytes a busy chip saves: files already written hold exactly this layout.
TEST(RiotSnapshot, SavedBytesKeepTheirLayout)
{
    const std::vector<unsigned char> layout = {
        0x52, 0x49, 0x4F, 0x54, 0x31, 0x44, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x12, 0x0F, 0x34, 0xF0, 0x02, 0x41, 0x1D, 0x40, 0x00, 0x05,
        0x00, 0x01,
    };
    RiotOwner a;
    busy_riot(a);
    const auto bytes = test::saved_module_bytes([&](snapshot_file *f) { return riot_snapshot_save(a.riot, f); });
    // The whole byte string is compared, so a field added, dropped or moved fails as much as a
    // wrong value.
    EXPECT_EQ(bytes, layout) << test::bytes_as_initializer(bytes);
}

// A module written by hand with the given version and divider field.
void write_module(const std::string &path, std::uint8_t major, std::uint16_t divider)
{
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    snapshot_module *m = snapshot_begin_module(f, "RIOT1D0", major, 0);
    ASSERT_NE(m, nullptr);
    // The last byte is the count, which the first timer read after loading returns as 100.
    const std::uint8_t head[] = {0x11, 0xff, 0x22, 0xff, 0x00, 0x00, 100};
    snapshot_put_bytes(m, head, sizeof head);
    snapshot_put_u16(m, divider);
    // With 0 here no part of the current divider period has passed, so the run-out is exactly 100
    // * divider cycles after the load.
    snapshot_put_u16(m, 0);
    snapshot_put_u8(m, 1);
    snapshot_end_module(m);
    snapshot_file_close(f);
}

TEST(RiotSnapshot, DividerMustBeOneOfTheFourPrescalers)
{
    test::TempDir dir;
    struct Case {
        unsigned divider;
        int result;
    };
    const Case cases[] = {{1, 0},   {8, 0},  {64, 0},   {1024, 0},   {0, -1},
                          {2, -1},  {7, -1}, {512, -1}, {1025, -1}, {0xffff, -1}};
    for (const Case &c : cases) {
        const std::string path = dir.file("div" + std::to_string(c.divider) + ".zsf");
        write_module(path, 0, static_cast<std::uint16_t>(c.divider));
        RiotOwner o;
        // A value unlike the module's 0x11, so a load that wrote registers before checking the
        // divider would be noticed.
        o.w(RIOT_PRA, 0x77);
        EXPECT_EQ(load(o, path), c.result) << c.divider;
        if (c.result == 0) {
            EXPECT_EQ(o.riot->divider, static_cast<int>(c.divider));
            // The interrupt-on address keeps the alarm armed for the run-out checked next; with
            // divider 8 that is 800 cycles later.
            EXPECT_EQ(o.r(TIMER_R_IRQ), 100);
            o.at(o.clk + 100 * c.divider);
            EXPECT_TRUE(o.flags() & RIOT_IRQ_TIMER) << c.divider;
        } else {
            EXPECT_EQ(o.riot->registers[RIOT_PRA], 0x77) << "a refused module changes nothing";
        }
    }
}

TEST(RiotSnapshot, MissingModuleAndNewerVersionAreRefused)
{
    test::TempDir dir;
    const std::string path = dir.file("new.zsf");
    // The divider is a valid one, leaving the major version of 1 as the reason for refusal.
    write_module(path, 1, 8);
    RiotOwner o;
    EXPECT_EQ(load(o, path), -1);
    // Modules are found by the chip's name, and the file holds only RIOT1D0.
    RiotOwner other("RIOT2D0");
    EXPECT_EQ(load(other, path), -1);
}

} // namespace
} // namespace ktr
