// Tests of the TPI core: ports, CA/CB handshake outputs, the interrupt controller with and without
// priority stacking, read-modify-write stores and the snapshot module.
#include "chips/tpi.h"

#include "core/lib.h"
#include "core/snapshot.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

// Wraps one tpi_context with a clock, a read-modify-write flag and input pins, and records what
// the chip does through its hooks. The tests drive it with w(), r() and tpi_set_input(), then
// compare calls, ca, cb and line with the exact sequence they expect. The hooks are lambdas
// without captures, so they reach their record through self(c), or through irq_context for the
// interrupt line. The lists keep order and repeats, so an extra or swapped hook call fails a test
// even when the final level is right.
struct TpiOwner {
    CLOCK clk = 500;
    int rmw = 0;
    tpi_context *tpi = nullptr;
    int line = 0;
    std::vector<std::string> calls;
    std::vector<int> ca;
    std::vector<int> cb;
    std::uint8_t pins_a = 0xff;
    std::uint8_t pins_b = 0xff;
    std::uint8_t pins_c = 0xff;

    TpiOwner()
    {
        // The zeroed block leaves the fields not set below at null or 0 until tpi_fill_defaults
        // and tpi_reset have run.
        tpi = static_cast<tpi_context *>(heap_alloc_zeroed(1, sizeof(tpi_context)));
        tpi->name = heap_copy_string("TPI");
        tpi->clock = &clk;
        tpi->rmw_flag = &rmw;
        tpi->owner = this;
        tpi->irq_context = this;
        tpi->irq_line_value = 2;
        tpi->log = LOG_ERR;
        // Port A also records the clock, so the read-modify-write test can tell the two stores of
        // one instruction apart by cycle.
        tpi->port_a_write = [](tpi_context *c, std::uint8_t v) { self(c)->log("wa", v, *c->clock); };
        tpi->port_b_write = [](tpi_context *c, std::uint8_t v) { self(c)->log("wb", v); };
        tpi->port_c_write = [](tpi_context *c, std::uint8_t v) { self(c)->log("wc", v); };
        tpi->port_a_input = [](tpi_context *c) { return self(c)->pins_a; };
        tpi->port_b_input = [](tpi_context *c) { return self(c)->pins_b; };
        tpi->port_c_input = [](tpi_context *c) { return self(c)->pins_c; };
        tpi->port_a_restore = [](tpi_context *c, std::uint8_t v) { self(c)->log("ra", v); };
        tpi->port_b_restore = [](tpi_context *c, std::uint8_t v) { self(c)->log("rb", v); };
        tpi->port_c_restore = [](tpi_context *c, std::uint8_t v) { self(c)->log("rc", v); };
        tpi->on_reset = [](tpi_context *c) { self(c)->log("reset"); };
        tpi->ca_output = [](tpi_context *c, int level) { self(c)->ca.push_back(level ? 1 : 0); };
        tpi->cb_output = [](tpi_context *c, int level) { self(c)->cb.push_back(level ? 1 : 0); };
        // The level arrives as the chip passes it: irq_line_value, here 2, while an interrupt is
        // active and 0 otherwise.
        tpi->irq_line_set = [](void *ic, int level) { static_cast<TpiOwner *>(ic)->line = level; };
        tpi->irq_line_restore = [](void *ic, int level) {
            static_cast<TpiOwner *>(ic)->line = level;
            static_cast<TpiOwner *>(ic)->log("rirq", level);
        };
        tpi_fill_defaults(tpi);
        tpi_reset(tpi);
        // The reset above already calls on_reset and drives CA and CB. The records are emptied so
        // that a test sees just the effects of its own steps.
        calls.clear();
        ca.clear();
        cb.clear();
    }
    ~TpiOwner() { tpi_context_free(tpi); }
    // The context holds pointers to clk, rmw and this object, so a copy would share the first
    // owner's clock and free the same context twice.
    TpiOwner(const TpiOwner &) = delete;
    TpiOwner &operator=(const TpiOwner &) = delete;

    static TpiOwner *self(tpi_context *c) { return static_cast<TpiOwner *>(c->owner); }
    void log(const char *what, long a = -1, long b = -1)
    {
        std::string s = what;
        // Negative values are left out, so one function serves hooks with no, one or two numbers:
        // "reset", "wb 255", "wa 240 500".
        for (long v : {a, b}) {
            if (v >= 0) {
                s += " " + std::to_string(v);
            }
        }
        calls.push_back(s);
    }
    void w(int reg, std::uint8_t v) { tpi_register_write(tpi, reg, v); }
    std::uint8_t r(int reg) { return tpi_register_read(tpi, reg); }
    // Looks at the register array directly, because r(TPI_AIR) acknowledges the active interrupt
    // and so changes what is being checked.
    std::uint8_t air() const { return tpi->registers[TPI_AIR]; }
};

// Interrupt mode with all inputs unmasked.
void interrupt_mode(TpiOwner &o, bool priority)
{
    o.w(TPI_CREG, priority ? (TPI_CREG_MC | TPI_CREG_IP) : TPI_CREG_MC);
    // In interrupt mode DDRC is the mask of the five inputs, a 1 letting the input through. The
    // control register is stored first, so this store is taken as a mask and port C's write hook
    // stays out of it.
    o.w(TPI_DDRC, 0x1f);
}

TEST(TpiInterrupts, PriorityModeStacksLowerInterrupts)
{
    TpiOwner o;
    interrupt_mode(o, true);
    tpi_set_input(o.tpi, 1, 1);
    EXPECT_EQ(o.air(), 0x02);
    EXPECT_EQ(o.line, 2);
    tpi_set_input(o.tpi, 3, 1);
    EXPECT_EQ(o.air(), 0x08) << "the higher input takes over";
    // The read returns the active bit and acknowledges it: AIR and the line drop to 0, while input
    // 1 waits on the stack as 0x02.
    EXPECT_EQ(o.r(TPI_AIR), 0x08);
    EXPECT_EQ(o.air(), 0x00);
    EXPECT_EQ(o.tpi->irq_stack, 0x02);
    EXPECT_EQ(o.line, 0);
    // A store to AIR ends the current interrupt whatever its value, and the stacked 0x02 becomes
    // active again with the line raised.
    o.w(TPI_AIR, 0x00);
    EXPECT_EQ(o.air(), 0x02);
    EXPECT_EQ(o.line, 2);
    EXPECT_EQ(o.r(TPI_AIR), 0x02);
    EXPECT_EQ(o.line, 0);
    o.w(TPI_AIR, 0x00);
    EXPECT_EQ(o.air(), 0x00) << "nothing left on the stack";
    EXPECT_EQ(o.line, 0);

    // A lower input arriving while a higher one is latched waits on the stack.
    TpiOwner p;
    interrupt_mode(p, true);
    tpi_set_input(p.tpi, 3, 1);
    tpi_set_input(p.tpi, 1, 1);
    EXPECT_EQ(p.air(), 0x08);
}

TEST(TpiInterrupts, WithoutPriorityTheFirstStaysActive)
{
    TpiOwner o;
    interrupt_mode(o, false);
    tpi_set_input(o.tpi, 1, 1);
    tpi_set_input(o.tpi, 3, 1);
    // Input 3 has the higher number but does not displace input 1 here; it stays latched until the
    // AIR read below makes room.
    EXPECT_EQ(o.air(), 0x02);
    EXPECT_EQ(o.r(TPI_AIR), 0x02);
    EXPECT_EQ(o.air(), 0x08) << "the rest becomes active at once";
    EXPECT_EQ(o.line, 2);
    EXPECT_EQ(o.r(TPI_AIR), 0x08);
    EXPECT_EQ(o.air(), 0x00);
    EXPECT_EQ(o.line, 0);
}

TEST(TpiInterrupts, MaskLatchesAndPortCView)
{
    TpiOwner o;
    o.w(TPI_CREG, TPI_CREG_MC);
    o.w(TPI_DDRC, 0x00);
    tpi_set_input(o.tpi, 2, 1);
    EXPECT_EQ(o.air(), 0);
    EXPECT_EQ(o.line, 0);
    EXPECT_EQ(o.r(TPI_PRC), 0xc4) << "latched though masked";
    o.w(TPI_DDRC, 0x04);
    EXPECT_EQ(o.air(), 0x04) << "unmasking a latched input raises it at once";
    EXPECT_EQ(o.line, 2);
    // Bit 5 of the PRC view follows the interrupt line: 0xc4 while the line was low becomes 0xe4
    // once input 2 is unmasked.
    EXPECT_EQ(o.r(TPI_PRC), 0xe4);
    // Writing PRC clears the latches at its 0 bits.
    tpi_set_input(o.tpi, 0, 1);
    // Input 0 is still masked by DDRC 0x04 but latches all the same, giving 0x01 | 0x04. The 0x1f
    // drops the status bits above the five latches.
    EXPECT_EQ(o.r(TPI_PRC) & 0x1f, 0x05);
    o.w(TPI_PRC, 0xfe);
    EXPECT_EQ(o.r(TPI_PRC) & 0x1f, 0x04);
    // Port C hooks are not used in interrupt mode.
    for (const std::string &c : o.calls) {
        // rfind with start 0 returns 0 just when the text begins with "wc", so this holds for
        // calls of other hooks too.
        EXPECT_NE(c.rfind("wc", 0), 0u) << c;
    }
}

TEST(TpiInterrupts, InputEdges)
{
    struct Case {
        int input;
        std::uint8_t creg; // edge bits
        bool latch_on_assert;
        bool latch_on_release;
    };
    // Edge bit 0x04 belongs to input 3 and 0x08 to input 4: set, they move the latching from
    // assertion to release. The rows {2, 0x0c} and {4, 0x04} check that a bit does not act on
    // another input.
    const Case cases[] = {
        {0, 0x00, true, false}, {2, 0x0c, true, false}, {3, 0x00, true, false}, {3, 0x04, false, true},
        {4, 0x00, true, false}, {4, 0x08, false, true}, {4, 0x04, true, false},
    };
    for (const Case &c : cases) {
        TpiOwner o;
        o.w(TPI_CREG, TPI_CREG_MC | c.creg);
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << c.input);
        tpi_set_input(o.tpi, c.input, 1);
        EXPECT_EQ((o.tpi->registers[TPI_PRC] & bit) != 0, c.latch_on_assert) << c.input << "/" << int(c.creg);
        // Clears the latch left by the assertion, so a bit seen later must come from the next
        // call.
        o.w(TPI_PRC, 0x00);
        tpi_set_input(o.tpi, c.input, 1); // no change: nothing
        EXPECT_EQ(o.tpi->registers[TPI_PRC] & bit, 0);
        tpi_set_input(o.tpi, c.input, 0);
        EXPECT_EQ((o.tpi->registers[TPI_PRC] & bit) != 0, c.latch_on_release) << c.input << "/" << int(c.creg);
    }
    TpiOwner o;
    // Inputs are numbered 0 to 4; number 5 is ignored and the levels stay as reset left them.
    tpi_set_input(o.tpi, 5, 1);
    EXPECT_EQ(o.tpi->input_levels, 0xff);
    // Restoring sets the stored level alone: 0xff without bit 2 is 0xfb, and no latch appears in
    // PRC.
    tpi_restore_input(o.tpi, 2, 0);
    EXPECT_EQ(o.tpi->input_levels, 0xfb);
    EXPECT_EQ(o.tpi->registers[TPI_PRC], 0);
}

TEST(TpiHandshake, CaAndCbModes)
{
    TpiOwner o;
    // CA handshake: a PRA read takes CA low, latching input 3 takes it high again.
    o.w(TPI_CREG, TPI_CREG_MC);
    o.r(TPI_PRA);
    EXPECT_EQ(o.ca, (std::vector<int>{0}));
    tpi_set_input(o.tpi, 3, 1);
    EXPECT_EQ(o.ca, (std::vector<int>{0, 1}));
    // CB handshake: a PRB store takes CB low, input 4 high again.
    o.w(TPI_PRB, 0x12);
    EXPECT_EQ(o.cb, (std::vector<int>{0}));
    tpi_set_input(o.tpi, 4, 1);
    EXPECT_EQ(o.cb, (std::vector<int>{0, 1}));

    struct Case {
        std::uint8_t creg;
        std::vector<int> on_creg;
        std::vector<int> on_access;
    };
    // CREG bits 6 and 7 pick the CB mode: 0x00 handshake, 0x40 pulse, 0x80 held low, 0xc0 held
    // high. on_creg is what the CREG store itself drives; on_access is what a port access adds,
    // which is nothing in the two held modes.
    const Case cb_cases[] = {{0x00, {}, {0}}, {0x40, {1}, {0, 1}}, {0x80, {0}, {}}, {0xc0, {1}, {}}};
    for (const Case &c : cb_cases) {
        TpiOwner t;
        t.w(TPI_CREG, c.creg);
        EXPECT_EQ(t.cb, c.on_creg) << int(c.creg);
        t.cb.clear();
        t.w(TPI_PRB, 0);
        EXPECT_EQ(t.cb, c.on_access) << int(c.creg);
        t.cb.clear();
        t.w(TPI_DDRB, 0); // DDRB stores pulse CB too
        // In handshake mode CB is already low from the PRB store, yet 0 is recorded again: the
        // hook is called per access, not per change of level.
        EXPECT_EQ(t.cb, c.on_access) << int(c.creg);
    }
    // CA has the same four modes in CREG bits 4 and 5, but here the access that triggers them is a
    // PRA read.
    const Case ca_cases[] = {{0x00, {}, {0}}, {0x10, {1}, {0, 1}}, {0x20, {0}, {}}, {0x30, {1}, {}}};
    for (const Case &c : ca_cases) {
        TpiOwner t;
        t.w(TPI_CREG, c.creg);
        EXPECT_EQ(t.ca, c.on_creg) << int(c.creg);
        t.ca.clear();
        t.r(TPI_PRA);
        EXPECT_EQ(t.ca, c.on_access) << int(c.creg);
    }
}

TEST(TpiPorts, ValuesHooksAndReadModifyWrite)
{
    TpiOwner o;
    o.w(TPI_DDRA, 0x0f);
    o.w(TPI_PRA, 0x05);
    // Pins set as inputs are driven as 1: 0x00 | 0xf0 is 240, then 0x05 | 0xf0 is 245. A store to
    // the direction register calls the hook as well.
    EXPECT_EQ(o.calls, (std::vector<std::string>{"wa 240 500", "wa 245 500"}));
    o.w(TPI_DDRC, 0x08);
    o.w(TPI_PRC, 0x08);
    EXPECT_EQ(o.calls.back(), "wc 255");
    o.w(TPI_PRC, 0x00);
    EXPECT_EQ(o.calls.back(), "wc 247");
    o.pins_c = 0x3c;
    // The hook's value comes back unmerged. Bit 3 is an output holding 0, but reads as 1 because
    // 0x3c has it set.
    EXPECT_EQ(o.r(TPI_PRC), 0x3c);
    EXPECT_EQ(o.r(TPI_DDRC), 0x08);

    // Each read-modify-write instruction stores the value it read one cycle before the new one.
    o.pins_a = 0x81;
    for (int round = 0; round < 2; round++) {
        o.calls.clear();
        o.clk = 1000 + round * 10;
        o.r(TPI_PRA);
        o.rmw = 1;
        o.w(TPI_PRA, 0x02);
        EXPECT_EQ(o.rmw, 0);
        const std::string c0 = std::to_string(o.clk - 1);
        const std::string c1 = std::to_string(o.clk);
        // The value read, 0x81, goes out first as 0x81 | 0xf0 = 241, then 0x02 as 242. The second
        // round proves that the stored-back value is taken from the new read, not from the last
        // store.
        EXPECT_EQ(o.calls, (std::vector<std::string>{"wa 241 " + c0, "wa 242 " + c1}));
    }
}

TEST(TpiReset, PowerOnState)
{
    TpiOwner o;
    interrupt_mode(o, true);
    tpi_set_input(o.tpi, 1, 1);
    // 0xd0 leaves interrupt mode and takes CA and CB high. The check below shows that the line
    // stays raised through this, so it is the reset that must drop it.
    o.w(TPI_CREG, 0xd0);
    ASSERT_EQ(o.line, 2);
    o.ca.clear();
    o.cb.clear();
    tpi_reset(o.tpi);
    EXPECT_EQ(o.line, 0);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(o.tpi->registers[i], 0) << i;
    }
    EXPECT_EQ(o.tpi->input_levels, 0xff);
    EXPECT_EQ(o.tpi->irq_stack, 0);
    EXPECT_EQ(o.ca, (std::vector<int>{0}));
    EXPECT_EQ(o.cb, (std::vector<int>{0}));
    EXPECT_EQ(o.calls.back(), "reset");
}

// Loads the TPI module of a file into o. It returns -2 when the file cannot be opened, so that
// this is not mistaken for the -1 of a refused module.
int load(TpiOwner &o, const std::string &path)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    if (f == nullptr) {
        return -2;
    }
    const int result = tpi_snapshot_load(o.tpi, f);
    snapshot_file_close(f);
    return result;
}

// Ports set, priority interrupts with one stacked, CA high and CB low.
void busy_tpi(TpiOwner &a)
{
    a.w(TPI_DDRA, 0x3f);
    a.w(TPI_PRA, 0x21);
    a.w(TPI_DDRB, 0xff);
    a.w(TPI_PRB, 0x99);
    interrupt_mode(a, true);
    tpi_set_input(a.tpi, 1, 1);
    tpi_set_input(a.tpi, 3, 1);
    // Acknowledging input 3 leaves AIR at 0 with 0x02 on the stack, a state that a load can only
    // bring back if the stack is saved too.
    a.r(TPI_AIR);
    a.w(TPI_CREG, TPI_CREG_MC | TPI_CREG_IP | 0x30 | 0x80);
}

TEST(TpiSnapshot, RoundTrip)
{
    test::TempDir dir;
    const std::string path = dir.file("tpi.zsf");
    TpiOwner a;
    busy_tpi(a);
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tpi_snapshot_save(a.tpi, f), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);

    TpiOwner b;
    ASSERT_EQ(load(b, path), 0);
    // Loading uses the restore hooks, never the write hooks: 225 is 0x21 | 0xc0 and 153 is 0x99.
    // No "rc" appears, since port C is in interrupt mode.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"rirq 0", "ra 225", "rb 153", "rirq 0"}));
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(b.tpi->registers[i], a.tpi->registers[i]) << i;
    }
    EXPECT_EQ(b.tpi->irq_stack, 0x02);
    EXPECT_EQ(b.ca, (std::vector<int>{1}));
    EXPECT_EQ(b.cb, (std::vector<int>{0}));
    EXPECT_EQ(b.tpi->old_port_a, 0xe1);
    // The stacked interrupt comes back as it would have on the saved chip.
    b.w(TPI_AIR, 0);
    EXPECT_EQ(b.air(), 0x02);
    EXPECT_EQ(b.line, 2);

    // Port C in port mode is restored through its hook.
    TpiOwner c;
    c.w(TPI_DDRC, 0xf0);
    c.w(TPI_PRC, 0x50);
    f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_EQ(tpi_snapshot_save(c.tpi, f), 0);
    snapshot_file_close(f);
    TpiOwner d;
    ASSERT_EQ(load(d, path), 0);
    // With the interrupt mode off, port C adds "rc 95", which is 0x50 | 0x0f; the untouched ports
    // A and B come back as 255.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"rirq 0", "ra 255", "rb 255", "rc 95", "rirq 0"}));
}

// The bytes a busy chip saves: files already written hold exactly this layout.
TEST(TpiSnapshot, SavedBytesKeepTheirLayout)
{
    const std::vector<unsigned char> layout = {
        0x54, 0x50, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x21, 0x99, 0x02, 0x3F, 0xFF, 0x1F, 0xB3, 0x00, 0x02, 0x80,
    };
    TpiOwner a;
    busy_tpi(a);
    const auto bytes = test::saved_module_bytes([&](snapshot_file *f) { return tpi_snapshot_save(a.tpi, f); });
    EXPECT_EQ(bytes, layout) << test::bytes_as_initializer(bytes);
}

TEST(TpiSnapshot, MissingModuleAndNewerVersionAreRefused)
{
    test::TempDir dir;
    const std::string path = dir.file("tpi.zsf");
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    snapshot_module *m = snapshot_begin_module(f, "TPI", 2, 0);
    // The bytes after 0x77 are zero. Had the load used them, PRA would become 0x77 and DDRA 0,
    // which the checks below would notice.
    const std::uint8_t data[10] = {0x77};
    snapshot_put_bytes(m, data, sizeof data);
    snapshot_end_module(m);
    snapshot_file_close(f);
    TpiOwner o;
    o.w(TPI_DDRA, 0x01);
    EXPECT_EQ(load(o, path), -1);
    EXPECT_EQ(o.tpi->registers[TPI_PRA], 0);
    EXPECT_EQ(o.tpi->registers[TPI_DDRA], 0x01);

    const std::string other = dir.file("other.zsf");
    f = snapshot_file_new(other.c_str(), 1, 0, "C64");
    snapshot_file_close(f);
    // The file opens but has no TPI module, so the result is -1 and not -2.
    EXPECT_EQ(load(o, other), -1);
}

} // namespace
} // namespace ktr
