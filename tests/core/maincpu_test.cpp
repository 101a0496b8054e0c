// Main processor loop: interrupt timing, requests, reset, BRK traps, JAM, PC wrap and snapshot.
#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/dma.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/snapshot.h"
#include "core/traps.h"
#include "tests/core/cpu_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace ktr {
namespace {

using test::recording_memory;

// Runs short machine programs through the main processor loop and checks at which clock an address
// is first fetched, what lands on the stack and how the interrupt requests change. The fixture
// fills flat RAM with NOPs and points the three vectors at separate pages, so reaching a handler
// shows up as a fetch at its address. A test sets registers, clock and interrupt lines first and
// then runs a few instructions; some install the recording memory instead, which has its own RAM
// and logs accesses with their clock. The snapshot tests leave the loop out and compare the
// processor's state around a save and a restore.
constexpr std::uint16_t CODE = 0x1000;
constexpr std::uint16_t IRQ_HANDLER = 0x2000;
constexpr std::uint16_t NMI_HANDLER = 0x3000;
constexpr std::uint16_t RESET_ENTRY = 0x4000;

constexpr std::uint8_t NOP = 0xEA;

// Tests with a table call SetUp again for each row, so it has to bring back the full starting
// state and not rely on a fresh object.
class MainCpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::cpu_harness_reset();
        mem_flat_install();
        // NOPs everywhere mean that code runs on in steps of two cycles wherever it lands, which
        // the expected clocks count on.
        mem_flat_clear(NOP);
        ram = mem_flat_ram();
        vector(0xFFFE, IRQ_HANDLER);
        vector(0xFFFA, NMI_HANDLER);
        vector(0xFFFC, RESET_ENTRY);
        // The static registers the source once per process; later tests and repeated SetUp calls
        // reuse the same number.
        static unsigned source = interrupt_register_source(maincpu_interrupts, "Test");
        src = source;
        maincpu_registers.pc = CODE;
        maincpu_registers.sp = 0xFF;
        machine_jam_dialog = nullptr;
        jam_never_ask = 0;
    }

    // Stores a vector low byte first: $2000 at $FFFE puts $00 there and $20 at $FFFF.
    void vector(std::uint16_t at, std::uint16_t to)
    {
        ram[at] = to & 0xFF;
        ram[at + 1] = to >> 8;
    }
    void poke(std::uint16_t at, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes) {
            ram[at++] = b;
        }
    }
    // The clock of the first fetch at the address, or 0 when it was never reached.
    static CLOCK first_fetch_at(const test::fetch_trace &t, std::uint16_t pc)
    {
        // The trace keeps address and clock at the same index. Zero can stand for "never" because
        // the tests that use this start their clocks well above it.
        for (std::size_t i = 0; i < t.pc.size(); i++) {
            if (t.pc[i] == pc) {
                return t.clk[i];
            }
        }
        return 0;
    }

    std::uint8_t *ram = nullptr;
    unsigned src = 0;
};

TEST_F(MainCpu, IrqIsTakenTwoCyclesAfterTheLineRose)
{
    // NOPs from the start clock; the line rises at 1000. The sequence takes 7 cycles.
    const struct {
        CLOCK start;
        CLOCK handler;
    } cases[] = {
        {997, 1010}, // boundary at 1001: too early; taken after the next NOP, at 1003
        {998, 1009}, // boundary at 1002: taken there
    };
    for (const auto &c : cases) {
        SetUp();
        maincpu_clock = c.start;
        interrupt_set_irq(maincpu_interrupts, src, 1, 1000);
        // An interrupt needs its line up for two cycles at an instruction boundary, so 1002 is the
        // first clock that qualifies. From 998 the boundaries are 1000 and 1002, and 1002 + 7
        // gives 1009.
        auto t = test::cpu_run_instructions(4);
        EXPECT_EQ(first_fetch_at(t, IRQ_HANDLER), c.handler) << c.start;
        interrupt_set_irq(maincpu_interrupts, src, 0, 0);
    }
}

TEST_F(MainCpu, ATakenBranchWithinItsPageDelaysTheIrqByOneCycle)
{
    const struct {
        std::uint8_t op;
        CLOCK handler;
    } cases[] = {
        {0xD0, 1011}, // BNE taken, 3 cycles, ends at 1002: waits for 1003, after the next NOP
        {0xA5, 1009}, // LDA zp, 3 cycles, ends at 1002: taken there
    };
    for (const auto &c : cases) {
        SetUp();
        // With operand 0 the branch lands on the instruction after it, so both rows take three
        // cycles and go on to the same NOP. For the branch that NOP ends at 1004, and 1004 + 7 =
        // 1011.
        poke(CODE, {c.op, 0x00});
        maincpu_registers.z = 1; // Z clear: BNE branches to the next instruction
        maincpu_clock = 999;
        interrupt_set_irq(maincpu_interrupts, src, 1, 1000);
        auto t = test::cpu_run_instructions(4);
        EXPECT_EQ(first_fetch_at(t, IRQ_HANDLER), c.handler) << std::hex << int(c.op);
        interrupt_set_irq(maincpu_interrupts, src, 0, 0);
    }
}

TEST_F(MainCpu, SeiStillLetsThePendingIrqInOnceAndCliMakesItWaitOneInstruction)
{
    poke(CODE, {0x78}); // SEI with I clear; the IRQ becomes due as it ends
    maincpu_clock = 1000;
    interrupt_set_irq(maincpu_interrupts, src, 1, 1000);
    auto t = test::cpu_run_instructions(2);
    EXPECT_EQ(first_fetch_at(t, IRQ_HANDLER), 1009u);
    EXPECT_TRUE(ram[0x01FD] & P_INTERRUPT) << "the pushed status has I set";

    SetUp();
    poke(CODE, {0x58}); // CLI with I set and the IRQ long pending
    // Writing the flag straight into the register, without running SEI, avoids the one-instruction
    // grace tested above.
    maincpu_registers.p = P_INTERRUPT;
    maincpu_clock = 1000;
    interrupt_set_irq(maincpu_interrupts, src, 1, 10);
    t = test::cpu_run_instructions(3);
    EXPECT_EQ(t.pc[1], CODE + 1) << "one more instruction runs first";
    // CLI ends at 1002 and the NOP after it at 1004; the seven cycles of the sequence lead to
    // 1011.
    EXPECT_EQ(first_fetch_at(t, IRQ_HANDLER), 1011u);

    SetUp();
    maincpu_registers.p = P_INTERRUPT; // I set, no SEI: never taken
    interrupt_set_irq(maincpu_interrupts, src, 1, 0);
    maincpu_clock = 100;
    t = test::cpu_run_instructions(5);
    EXPECT_EQ(first_fetch_at(t, IRQ_HANDLER), 0u);
    interrupt_set_irq(maincpu_interrupts, src, 0, 0);
}

// Lives outside the tests so that the hooks, which are lambdas without captures, can count into
// it. A test has to zero it before use.
int nmi_hook_calls = 0;

TEST_F(MainCpu, NmiComesFirstAndTheIrqWaitsForTheIFlag)
{
    nmi_hook_calls = 0;
    interrupt_set_nmi_hook(maincpu_interrupts, [] { nmi_hook_calls++; });
    poke(NMI_HANDLER, {0x40}); // RTI
    maincpu_clock = 100;
    // Both lines rose at 10, long before the start at 100, so both are due at the first boundary
    // and priority alone decides.
    interrupt_set_irq(maincpu_interrupts, src, 1, 10);
    interrupt_set_nmi(maincpu_interrupts, src, 1, 10);
    auto t = test::cpu_run_instructions(2);
    ASSERT_GE(t.pc.size(), 2u);
    EXPECT_EQ(t.pc[0], NMI_HANDLER);
    // The sequence itself is not recorded as an instruction: the first entry in the trace is the
    // handler's opcode, 7 cycles after the start.
    EXPECT_EQ(t.clk[0], 107u);
    EXPECT_EQ(t.pc[1], IRQ_HANDLER) << "RTI clears I again, so the IRQ follows";
    EXPECT_EQ(nmi_hook_calls, 1);
    EXPECT_FALSE(maincpu_interrupts->global_pending_int & INT_REQ_NMI) << "taking the NMI clears its request";
    EXPECT_TRUE(maincpu_interrupts->global_pending_int & INT_REQ_IRQ) << "the IRQ stays until the chip drops it";
    // RTI has put the stack pointer back to $FF, so the IRQ sequence wrote its status over the one
    // the NMI had pushed. The byte checked here is therefore the IRQ's.
    EXPECT_EQ(ram[0x01FD] & (P_BREAK | P_UNUSED), P_UNUSED) << "an interrupt pushes B clear";
    interrupt_set_irq(maincpu_interrupts, src, 0, 0);
    interrupt_set_nmi(maincpu_interrupts, src, 0, 0);
}

// The data pointer is the caller's int counter. The trap changes A and asks for a reset in one go,
// so the test can tell that the register change survives the reset that follows.
void trap_requesting_reset(std::uint16_t, void *data)
{
    *static_cast<int *>(data) += 1;
    maincpu_registers.a = 0x99; // registers changed by a trap are taken over
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
}

TEST_F(MainCpu, ATrapThatRequestsAResetIsFollowedByTheResetInTheSameIteration)
{
    // This memory replaces the fixture's flat RAM, so the reset vector and the code at its target
    // have to be written again.
    recording_memory::install(false);
    recording_memory::ram[0xFFFC] = RESET_ENTRY & 0xFF;
    recording_memory::ram[0xFFFD] = RESET_ENTRY >> 8;
    recording_memory::ram[RESET_ENTRY] = NOP;
    maincpu_registers.x = 0x12;
    maincpu_registers.sp = 0x80;
    maincpu_clock = 5000;
    int calls = 0;
    interrupt_request_main_trap(trap_requesting_reset, &calls);
    // Raised together with the trap to show that the reset clears its own request and the trap's
    // but leaves this one.
    interrupt_request_monitor(maincpu_interrupts);
    auto t = test::cpu_run_instructions(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.pc[0], RESET_ENTRY);
    EXPECT_EQ(t.clk[0], 6u) << "the reset sets the clock to 6";
    EXPECT_EQ(maincpu_registers.a, 0x99);
    EXPECT_EQ(maincpu_registers.x, 0x12) << "reset leaves the registers";
    EXPECT_EQ(maincpu_registers.sp, 0x80);
    EXPECT_TRUE(maincpu_interrupts->global_pending_int & INT_REQ_MONITOR) << "a monitor request survives";
    EXPECT_FALSE(maincpu_interrupts->global_pending_int & (INT_REQ_RESET | INT_REQ_TRAP));
    ASSERT_GE(recording_memory::log.size(), 2u);
    EXPECT_EQ(recording_memory::log[0].addr, 0xFFFD) << "high byte of the vector first";
    EXPECT_EQ(recording_memory::log[1].addr, 0xFFFC);
    // The request outlived the reset, so the test has to withdraw it itself.
    interrupt_clear_monitor_request(maincpu_interrupts);
}

TEST_F(MainCpu, ResetClearsTheInterruptStatusAndSetsTheClock)
{
    interrupt_set_irq(maincpu_interrupts, src, 1, 50);
    // A hook that is not null, so that finding null after the reset proves it was removed.
    interrupt_set_nmi_hook(maincpu_interrupts, [] {});
    maincpu_clock = 12345;
    maincpu_reset();
    EXPECT_EQ(maincpu_clock, 6u);
    EXPECT_EQ(maincpu_interrupts->global_pending_int, 0u);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    EXPECT_EQ(maincpu_interrupts->pending_int[src], 0u);
    EXPECT_EQ(maincpu_interrupts->nmi_trap_func, nullptr);
}

TEST_F(MainCpu, PlainBrkPushesBSetAndJumpsThroughTheIrqVector)
{
    recording_memory::install(false);
    std::uint8_t *r = recording_memory::ram;
    r[CODE] = 0x00;
    r[0xFFFE] = IRQ_HANDLER & 0xFF;
    r[0xFFFF] = IRQ_HANDLER >> 8;
    maincpu_clock = 100;
    auto t = test::cpu_run_instructions(1);
    // Entry 0 of the trace is the BRK itself; entry 1 is the first opcode after its seven cycles.
    EXPECT_EQ(t.pc[1], IRQ_HANDLER);
    EXPECT_EQ(t.clk[1], 107u);
    // BRK pushes the address two past its opcode, skipping the byte behind it: $1002 is stored as
    // $10 at $01FF and $02 at $01FE.
    EXPECT_EQ(r[0x01FF], (CODE + 2) >> 8);
    EXPECT_EQ(r[0x01FE], (CODE + 2) & 0xFF);
    EXPECT_EQ(r[0x01FD] & (P_BREAK | P_UNUSED), P_BREAK | P_UNUSED);
    EXPECT_TRUE(maincpu_registers.p & P_INTERRUPT);
    EXPECT_EQ(last_opcode_word & 0xFF, 0u);
}

// A BRK or IRQ sequence starting at clock 1000 picks its vector after pushing the return address: an NMI
// line that went active by its fourth cycle sends it to the NMI handler (B as the sequence pushes it);
// a later one waits until the first instruction of the handler it reached has run (sequences poll no
// interrupt).
TEST_F(MainCpu, AnNmiInTheFirstFourCyclesOfABrkOrIrqSequenceTakesItOver)
{
    // An NMI at 1004 is too late, so the handler is entered at 1007, its first NOP ends at 1009
    // and 7 more cycles give 1016. One at 1007 is just two cycles old at 1009 and still makes that
    // boundary. One at 1008 misses it, waits for the second NOP to end at 1011 and arrives at
    // 1018.
    const struct {
        CLOCK nmi;
        CLOCK irq_handler; // first fetch there, 0 = never
        CLOCK nmi_handler;
        unsigned handler_nops; // NOPs of the IRQ handler run before the NMI
    } cases[] = {
        {999, 0, 1007, 0},     {1000, 0, 1007, 0},    {1003, 0, 1007, 0},    {1004, 1007, 1016, 1},
        {1005, 1007, 1016, 1}, {1007, 1007, 1016, 1}, {1008, 1007, 1018, 2},
    };
    for (bool brk : {true, false}) {
        for (const auto &c : cases) {
            SetUp();
            nmi_hook_calls = 0;
            interrupt_set_nmi_hook(maincpu_interrupts, [] { nmi_hook_calls++; });
            poke(CODE, {brk ? std::uint8_t{0x00} : NOP, 0xEA});
            maincpu_clock = 1000;
            // The BRK rows raise no IRQ, so the BRK is the only thing that can lead to the IRQ
            // handler. In the other rows the IRQ has been due since clock 12 and is taken at 1000,
            // before the NOP at CODE runs.
            if (!brk) {
                interrupt_set_irq(maincpu_interrupts, src, 1, 10);
            }
            interrupt_set_nmi(maincpu_interrupts, src, 1, c.nmi);
            auto t = test::cpu_run_instructions(4);
            const std::string what = (brk ? "BRK, NMI at " : "IRQ, NMI at ") + std::to_string(c.nmi);
            EXPECT_EQ(first_fetch_at(t, IRQ_HANDLER), c.irq_handler) << what;
            EXPECT_EQ(first_fetch_at(t, NMI_HANDLER), c.nmi_handler) << what;
            EXPECT_EQ(nmi_hook_calls, 1) << what;
            // When the NMI takes the sequence over there is a single push. Its return address and
            // B flag still tell which sequence it was: $1002 with B set for BRK, $1000 with B
            // clear for the IRQ.
            if (c.irq_handler == 0) {
                const std::uint16_t ret = brk ? CODE + 2 : CODE;
                EXPECT_EQ(ram[0x01FF] << 8 | ram[0x01FE], ret) << what;
                EXPECT_EQ(ram[0x01FD] & P_BREAK, brk ? P_BREAK : 0) << what;
            } else {
                // The first sequence used $01FF to $01FD, so the NMI's return address lies at
                // $01FC and $01FB. One NOP run in the handler gives $2001, two give $2002.
                EXPECT_EQ(ram[0x01FC] << 8 | ram[0x01FB], IRQ_HANDLER + c.handler_nops) << what;
            }
            interrupt_set_irq(maincpu_interrupts, src, 0, 0);
            interrupt_set_nmi(maincpu_interrupts, src, 0, 0);
        }
    }
}

// Shared with counting_handler, which takes no arguments. A test sets trap_answer before it runs:
// nonzero means the trap was handled, zero hands the instruction back to the processor.
int trap_calls = 0;
int trap_answer = 0;
int counting_handler()
{
    trap_calls++;
    return trap_answer;
}
// The traps get these two to look at and change the flat RAM directly, so planting a trap does not
// pass through the memory map.
std::uint8_t flat_read(std::uint16_t a) { return mem_flat_ram()[a]; }
void flat_store(std::uint16_t a, std::uint8_t v) { mem_flat_ram()[a] = v; }

TEST_F(MainCpu, BrkTrapEitherResumesOrRunsTheReplacedInstruction)
{
    static const trap_record trap = {"test", 0xE100, 0xE200, {0x20, 0xD2, 0xFF}, counting_handler, flat_read, flat_store};
    // The bytes in RAM have to match the record's check bytes before the insertion, or nothing
    // would be planted.
    poke(0xE100, {0x20, 0xD2, 0xFF});
    virtual_devices_enabled = 1;
    ASSERT_EQ(trap_insert(&trap), 0);
    EXPECT_EQ(ram[0xE100], 0x00) << "planted";

    // Handled: the processor continues at the resume address.
    trap_calls = 0;
    trap_answer = 1;
    maincpu_registers.pc = 0xE100;
    maincpu_clock = 100;
    auto t = test::cpu_run_instructions(1);
    EXPECT_EQ(trap_calls, 1);
    // The resume address need not follow the trap: execution jumps from $E100 to $E200, and the
    // whole trap costs two cycles.
    EXPECT_EQ(t.pc[1], 0xE200);
    EXPECT_EQ(t.clk[1], 102u);

    // Declined: the JSR $FFD2 it replaced runs, without fetch cycles.
    trap_answer = 0;
    maincpu_registers.pc = 0xE100;
    maincpu_registers.sp = 0xFF;
    maincpu_clock = 100;
    t = test::cpu_run_instructions(1);
    EXPECT_EQ(t.pc[1], 0xFFD2);
    // A JSR takes six cycles, of which four are charged here. It pushes $E102, the address of its
    // own last byte, as a JSR at $E100 would.
    EXPECT_EQ(t.clk[1], 104u);
    EXPECT_EQ(ram[0x01FF], 0xE1);
    EXPECT_EQ(ram[0x01FE], 0x02);
    // The opcode on record is that of the JSR and not the $00 that was fetched, so code that reads
    // it later sees the real instruction.
    EXPECT_EQ(last_opcode_word, 0x20u);

    EXPECT_EQ(trap_delete(&trap), 0);
    EXPECT_EQ(ram[0xE100], 0x20) << "lifted";
    // A second removal fails because the record is no longer in the list.
    EXPECT_EQ(trap_delete(&trap), -1);
}

TEST(Traps, PlantingFollowsTheSettingAndChecksTheBytes)
{
    test::cpu_harness_reset();
    mem_flat_install();
    mem_flat_clear(0xEA);
    static const trap_record good = {"good", 0x9000, 0x9003, {0xEA, 0xEA, 0xEA}, counting_handler, flat_read, flat_store};
    // RAM holds $EA throughout, so the $60 in the middle of this record cannot match. A mismatch
    // in one byte is enough to keep the trap out.
    static const trap_record bad = {"bad", 0x9100, 0x9103, {0xEA, 0x60, 0xEA}, counting_handler, flat_read, flat_store};
    // Both records are inserted while the setting is off. They stay in the list, and switching it
    // on later plants the one that matches.
    trap_set_enabled(0);
    trap_insert(&good);
    trap_insert(&bad);
    EXPECT_EQ(mem_flat_ram()[0x9000], 0xEA) << "disabled: nothing planted";
    trap_set_enabled(1);
    EXPECT_EQ(mem_flat_ram()[0x9000], 0x00);
    EXPECT_EQ(mem_flat_ram()[0x9100], 0xEA) << "a check-byte mismatch plants nothing";
    trap_set_enabled(2); // still on: no change
    EXPECT_EQ(mem_flat_ram()[0x9000], 0x00);
    trap_set_enabled(0);
    EXPECT_EQ(mem_flat_ram()[0x9000], 0xEA);
    // Empties the list so that these records do not reach a later test, then leaves the setting
    // on.
    trap_free_list();
    trap_set_enabled(1);
}

int jam_dialog_calls = 0;
int jam_dialog_answer(const char *text)
{
    jam_dialog_calls++;
    EXPECT_STREQ(text, "   Main CPU: JAM at $1000   ");
    return -1; // continue
}

// The alarm's data has to be the alarm itself. It is cancelled before the exit request so that it
// does not stay pending and come due again.
void exit_loop(CLOCK, void *data)
{
    alarm_cancel(static_cast<alarm *>(data));
    maincpu_loop_request_exit();
}

TEST_F(MainCpu, JamAnsweredWithContinueStaysOnTheOpcodeWhileAlarmsRun)
{
    poke(CODE, {0x02});
    machine_jam_dialog = jam_dialog_answer;
    jam_dialog_calls = 0;
    alarm *stop = alarm_create(maincpu_alarm_queue, "Stop", exit_loop, nullptr);
    // The pointer exists only once the alarm has been created, so it is filled in afterwards and
    // before the loop can run the handler.
    stop->data = stop;
    maincpu_clock = 100;
    alarm_set(stop, 150);
    // The loop is entered directly because a jammed processor completes no instruction that could
    // be counted. The alarm at 150 is the way out.
    maincpu_loop_run();
    EXPECT_EQ(maincpu_clock, 150u) << "one cycle per iteration until the alarm";
    EXPECT_EQ(maincpu_registers.pc, CODE);
    EXPECT_EQ(jam_dialog_calls, 1) << "continue is not asked again";
    alarm_free(stop);
}

int jam_reset_answer(const char *) { return 0; }

TEST_F(MainCpu, JamAnsweredWithResetStartsAtTheResetVector)
{
    poke(CODE, {0x12});
    machine_jam_dialog = jam_reset_answer;
    maincpu_clock = 100;
    auto t = test::cpu_run_instructions(1);
    EXPECT_EQ(t.pc[1], RESET_ENTRY);
    // The clock went from 100 back to 6, which shows that a real reset ran and not just a jump
    // through the vector.
    EXPECT_EQ(t.clk[1], 6u);
}

// A store handler that steals cycles, as the VIC-II does for a bad line that starts under a write.
void stealing_store(std::uint16_t a, std::uint8_t v)
{
    recording_memory::ram[a] = v;
    dma_take_main_cpu_cycles(maincpu_clock, 40, 0);
}

TEST_F(MainCpu, CyclesStolenInsideAnInstructionDelayItsEndAndTheRecordsEndWithIt)
{
    recording_memory::install(false);
    // The table is indexed by the high byte of the address, so the store to $1234 ends up in the
    // handler for page $12.
    recording_memory::write_tab[0x12] = stealing_store;
    std::uint8_t *r = recording_memory::ram;
    r[CODE] = 0x8D; // STA $1234
    r[CODE + 1] = 0x34;
    r[CODE + 2] = 0x12;
    r[CODE + 3] = NOP;
    maincpu_clock = 100;
    interrupt_set_irq(maincpu_interrupts, src, 1, 101);
    maincpu_registers.p = P_INTERRUPT;
    auto t = test::cpu_run_instructions(1);
    EXPECT_EQ(t.clk[1], 144u) << "4 cycles plus 40 stolen";
    EXPECT_EQ(maincpu_interrupts->num_dma_per_opcode, 0u) << "the records describe one instruction";
    EXPECT_EQ(maincpu_interrupts->irq_clk, 141u) << "the pending IRQ's clock moved behind the steal";
    interrupt_set_irq(maincpu_interrupts, src, 0, 0);
}

// The memory map's store for the write of the byte a read-modify-write read: logged with that byte.
std::vector<std::uint8_t> first_write_values;
void first_write_store(std::uint16_t a, std::uint8_t v)
{
    // The kind 'F' tells this early store from the final one, logged as 'W'. The record takes the
    // clock and the read-modify-write flag as they are during the call.
    recording_memory::log.push_back({'F', a, maincpu_clock, maincpu_rmw_active});
    first_write_values.push_back(v);
}

// A read-modify-write hands the byte it read to the map one cycle before its final write, on pages
// that take their stores through a handler; a RAM page takes the final write alone. The processor's
// clock is back where it was for the final write.
TEST_F(MainCpu, AReadModifyWriteHandsTheByteItReadToTheMapOneCycleEarly)
{
    struct row {
        const char *what;
        std::initializer_list<std::uint8_t> code;
        std::uint16_t target;
        std::uint8_t before, after;
        CLOCK final_clock; // the instruction starts at 100
        bool handler_page;
    };
    // The addresses and results follow from X = Y = 4: DEC $DC00,X reaches $DC04, SLO shifts $41
    // left to $82, and ISB stores the incremented $42. The last row writes to page $20, the one
    // page marked as RAM below.
    const row rows[] = {
        {"INC abs", {0xEE, 0x04, 0xD4}, 0xD404, 0x41, 0x42, 106, true},
        {"DEC abs,X", {0xDE, 0x00, 0xDC}, 0xDC04, 0x41, 0x40, 107, true},
        {"SLO (zp,X)", {0x03, 0x80}, 0xDD05, 0x41, 0x82, 108, true},
        {"ISB (zp),Y", {0xF3, 0x82}, 0xDE04, 0x41, 0x42, 108, true},
        {"INC abs on RAM", {0xEE, 0x04, 0x20}, 0x2004, 0x41, 0x42, 106, false},
    };
    // Static because the memory map holds a pointer to it. Page $20 is marked as RAM and the rest
    // as handler pages, so the row's target decides which path its store takes.
    static std::uint8_t kinds[MEM_TABLE_ENTRIES];
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        recording_memory::install(false);
        std::fill(std::begin(kinds), std::end(kinds), MEM_STORE_HANDLER);
        kinds[0x20] = MEM_STORE_RAM;
        mem_map.store_kind_tab = kinds;
        mem_map.store_ram = recording_memory::ram;
        mem_map.rmw_first_store = first_write_store;
        // The list is shared by the rows and would otherwise still hold the byte from the row
        // before.
        first_write_values.clear();
        std::uint8_t *m = recording_memory::ram;
        std::uint16_t at = CODE;
        for (std::uint8_t b : r.code) {
            m[at++] = b;
        }
        m[at] = NOP;
        // (zp,X) with X = 4 reads its pointer at $84; (zp),Y reads it at $82 and adds Y = 4.
        m[0x84] = 0x05;
        m[0x85] = 0xDD;
        m[0x82] = 0x00;
        m[0x83] = 0xDE;
        m[r.target] = r.before;
        maincpu_registers.pc = CODE;
        maincpu_registers.x = 4;
        maincpu_registers.y = 4;
        maincpu_registers.p = P_CARRY;
        maincpu_clock = 100;
        test::cpu_run_instructions(1);
        EXPECT_EQ(m[r.target], r.after);
        std::vector<test::bus_access> writes;
        for (const test::bus_access &a : recording_memory::log) {
            // The log also holds other accesses; the two kinds of store are picked out in the
            // order they happened.
            if (a.kind == 'F' || a.kind == 'W') {
                writes.push_back(a);
            }
        }
        if (r.handler_page) {
            ASSERT_EQ(writes.size(), 2u);
            // For INC $D404 started at 100 this is $41 at clock 105 with the flag still 0,
            // followed by the final store at 106 with the flag at 1.
            EXPECT_EQ(writes[0], (test::bus_access{'F', r.target, r.final_clock - 1, 0}));
            EXPECT_EQ(writes[1], (test::bus_access{'W', r.target, r.final_clock, 1}));
            EXPECT_EQ(first_write_values, std::vector<std::uint8_t>{r.before});
        } else {
            // RAM did change, as checked above, but the store went straight into it, so neither
            // handler saw it.
            EXPECT_TRUE(writes.empty());
            EXPECT_TRUE(first_write_values.empty());
        }
    }
    // Later tests should not log into this test's list, so the hook is taken out again.
    mem_map.rmw_first_store = nullptr;
}

std::uint8_t wrap_read(std::uint16_t a)
{
    recording_memory::log.push_back({'V', a, maincpu_clock, maincpu_rmw_active});
    return recording_memory::ram[a];
}

TEST_F(MainCpu, AnOpcodeAtFFFFTakesItsOperandThroughTheWrapEntry)
{
    recording_memory::install(true);
    // The operand's address is $FFFF + 1, which falls in table entry 256, one past the last page.
    // The handler takes a 16-bit address and so receives $0000.
    recording_memory::read_tab[256] = wrap_read;
    recording_memory::ram[0xFFFF] = 0xA9; // LDA #
    recording_memory::ram[0x0000] = 0x42;
    maincpu_registers.pc = 0xFFFF;
    maincpu_clock = 10;
    // The opcode is read at clock 10 and the operand at 11. The processor's address also wraps, so
    // the next instruction is fetched from $0001.
    auto t = test::cpu_run_instructions(1);
    EXPECT_EQ(maincpu_registers.a, 0x42);
    EXPECT_EQ(t.pc[1], 0x0001);
    ASSERT_EQ(recording_memory::log.size(), 2u);
    EXPECT_EQ(recording_memory::log[1].kind, 'V');
    EXPECT_EQ(recording_memory::log[1].addr, 0x0000);
    EXPECT_EQ(recording_memory::log[1].clk, 11u);
}

// Pages $E0-$FF read from a separate image, as the Kernal does: falling through $FFFF must not
// keep fetching from that image's base.
std::uint8_t rom[0x2000];
// Base pointer and fetch limit per page, set up so that the ROM pages and the RAM pages lead to
// different arrays.
std::uint8_t *split_base[MEM_TABLE_ENTRIES];
std::int32_t split_limit[MEM_TABLE_ENTRIES];
std::uint8_t split_read(std::uint16_t a) { return a >= 0xE000 ? rom[a - 0xE000] : recording_memory::ram[a]; }

TEST_F(MainCpu, FallingThroughFFFFFetchesFromPageZeroAgain)
{
    recording_memory::install(false);
    recording_memory::recording = false;
    for (int p = 0; p < MEM_TABLE_ENTRIES; p++) {
        recording_memory::read_tab[p] = split_read;
        bool in_rom = p >= 0xE0 && p < 0x100;
        // The base points at the start of the page within its array: page $E0 is rom + 0 and page
        // $FF is rom + $1F00. Page 256 is masked to 0 and gets the start of RAM.
        split_base[p] = in_rom ? rom + ((p & 0x1F) << 8) : recording_memory::ram + ((p & 0xFF) << 8);
        // A limit is the last address from which three bytes still fit in the area: $FFFD + 2 =
        // $FFFF and $DFFD + 2 = $DFFF. The -1 for page 256 lies below any address.
        split_limit[p] = p == 256 ? -1 : in_rom ? 0xFFFD : 0xDFFD;
    }
    mem_map.read_base_tab = split_base;
    mem_map.read_limit_tab = split_limit;
    std::fill(std::begin(rom), std::end(rom), NOP);
    recording_memory::ram[0x0000] = 0xA9; // LDA #$55
    recording_memory::ram[0x0001] = 0x55;
    recording_memory::ram[0x0002] = 0xA2; // LDX #$66
    recording_memory::ram[0x0003] = 0x66;
    maincpu_registers.pc = 0xFFFC;
    // Four NOPs at $FFFC to $FFFF, then LDA and LDX from page zero. Had the fetches stayed in the
    // ROM image, they would not have found the two loads.
    auto t = test::cpu_run_instructions(6);
    EXPECT_EQ(t.pc[4], 0x0000);
    EXPECT_EQ(maincpu_registers.a, 0x55);
    EXPECT_EQ(maincpu_registers.x, 0x66);
    EXPECT_EQ(maincpu_registers.pc, 0x0004);
}

TEST_F(MainCpu, ClockOverflowLowersAlarmsAndInterruptClocks)
{
    // The loop is not entered in this test, so the handler does not run and the alarm needs no
    // data.
    alarm *a = alarm_create(maincpu_alarm_queue, "Overflow", exit_loop, nullptr);
    clock_guard_set_step(maincpu_clock_guard, 19656);
    maincpu_clock = 0xFFF00010u;
    alarm_set(a, 0xFFF00100u);
    maincpu_interrupts->irq_clk = 0xFFF00000u;
    maincpu_interrupts->nmi_clk = 100;
    CLOCK amount = clock_guard_check(maincpu_clock_guard);
    // The amount is a whole number of steps, 218399 times 19656, so positions within a step are
    // unchanged. The clock drops from 4293918736 to 1067992.
    EXPECT_EQ(amount, 4292850744u);
    EXPECT_EQ(maincpu_clock, 0xFFF00010u - amount);
    EXPECT_EQ(maincpu_alarm_queue->next_pending_clk, 0xFFF00100u - amount);
    EXPECT_EQ(maincpu_interrupts->irq_clk, 0xFFF00000u - amount);
    // A clock of 100 is smaller than the amount; it stops at 0, where a plain unsigned subtraction
    // would wrap to a huge value in the future.
    EXPECT_EQ(maincpu_interrupts->nmi_clk, 0u);
    alarm_free(a);
    // The guard outlives this test, so its step is set back to 0.
    clock_guard_set_step(maincpu_clock_guard, 0);
}

TEST(MainCpuStatusByte, FoldsNAndZAndUnfoldsThem)
{
    cpu_registers r;
    r.p = P_CARRY | P_DECIMAL;
    r.n = 0x80;
    // Here z holds a value and not a flag: 0 means that Z is set, anything else that it is clear.
    // For n, bit 7 counts.
    r.z = 0;
    std::uint8_t s = cpu_registers_status(r);
    EXPECT_EQ(s, P_SIGN | P_UNUSED | P_DECIMAL | P_ZERO | P_CARRY);
    cpu_registers back;
    cpu_registers_set_status(back, s);
    EXPECT_EQ(back.n, s);
    EXPECT_EQ(back.z, 0);
    // $7D masks out bits 7 and 1, since N and Z are kept in their own fields: $AB becomes $29.
    EXPECT_EQ(back.p, s & 0x7D);
}

class MainCpuSnapshot : public ::testing::Test {
protected:
    void SetUp() override { test::cpu_harness_reset(); }
    // Has to stay above path: members are initialized in the order they are declared, and path is
    // built from this folder.
    test::TempDir dir;
    std::string path = dir.file("cpu.snap");
};

TEST_F(MainCpuSnapshot, RoundTripsRegistersClockAndInterruptState)
{
    maincpu_registers = cpu_registers{0xBEEF, 1, 2, 3, 0xF0, P_CARRY | P_OVERFLOW, 0x80, 0};
    maincpu_clock = 0x12345678;
    last_opcode_word = 0x2A5;
    maincpu_interrupts->irq_clk = 11;
    maincpu_interrupts->nmi_clk = 22;
    maincpu_interrupts->num_last_stolen_cycles = 3;
    maincpu_interrupts->last_stolen_cycles_clk = 44;
    maincpu_interrupts->nirq = 1;
    // A trap asked for belongs to the program that saved: it does not come back with the file.
    maincpu_interrupts->global_pending_int = INT_REQ_IRQ | INT_REQ_MONITOR | INT_REQ_TRAP;

    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(maincpu_snapshot_store(f), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);

    // Wipes the state so that the values checked below can only come from the file. The flag set
    // next must be cleared by the restore, which does not read it from the module.
    test::cpu_harness_reset();
    maincpu_rmw_active = 1;
    std::uint8_t major, minor;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(maincpu_snapshot_restore(f), 0);
    snapshot_file_close(f);

    EXPECT_EQ(maincpu_registers.pc, 0xBEEFu);
    EXPECT_EQ(maincpu_registers.a, 1);
    EXPECT_EQ(maincpu_registers.x, 2);
    EXPECT_EQ(maincpu_registers.y, 3);
    EXPECT_EQ(maincpu_registers.sp, 0xF0);
    EXPECT_EQ(maincpu_registers.p, P_CARRY | P_OVERFLOW | P_UNUSED);
    // Just bit 7 is compared, because n comes back holding the whole status byte and not the value
    // that was saved.
    EXPECT_EQ(maincpu_registers.n & 0x80, 0x80);
    EXPECT_EQ(maincpu_registers.z, 0);
    EXPECT_EQ(maincpu_clock, 0x12345678u);
    EXPECT_EQ(last_opcode_word, 0x2A5u);
    EXPECT_EQ(maincpu_rmw_active, 0);
    EXPECT_EQ(maincpu_interrupts->irq_clk, 11u);
    EXPECT_EQ(maincpu_interrupts->nmi_clk, 22u);
    EXPECT_EQ(maincpu_interrupts->num_last_stolen_cycles, 3);
    EXPECT_EQ(maincpu_interrupts->last_stolen_cycles_clk, 44u);
    EXPECT_EQ(maincpu_interrupts->nirq, 1);
    EXPECT_EQ(maincpu_interrupts->global_pending_int, INT_REQ_IRQ | INT_REQ_MONITOR);
}

// The bytes of a busy processor's module: files already written hold exactly this layout, and reading it
// back gives the same processor.
TEST_F(MainCpuSnapshot, SavedBytesKeepTheirLayoutAndReadBack)
{
    // Numbers of several bytes are stored low byte first. The status $E9 is put together from N,
    // V, the unused bit, D and C; Z is missing because z is $11 below.
    const std::vector<unsigned char> layout = test::module_bytes("MAINCPU", 1, 1, {
        0x78, 0x56, 0x34, 0x12,                         // clock
        0x81, 0x42, 0x18, 0xF3, 0xEF, 0xBE, 0xE9,       // A, X, Y, SP, PC, status
        0xA5, 0x02, 0x03, 0x00,                         // opcode info
        0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, // IRQ and NMI clocks
        0x33, 0x00, 0x00, 0x00, 0x77, 0x66, 0x55, 0x44, // last stolen cycles and their clock
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // IRQ and NMI counts
        0x1B, 0x00, 0x00, 0x00,                         // requests, the trap's too
    });
    maincpu_registers = cpu_registers{0xBEEF, 0x81, 0x42, 0x18, 0xF3, P_CARRY | P_OVERFLOW | P_DECIMAL, 0x80, 0x11};
    maincpu_clock = 0x12345678;
    last_opcode_word = 0x0302A5;
    maincpu_interrupts->irq_clk = 0x01020304;
    maincpu_interrupts->nmi_clk = 0x0A0B0C0D;
    maincpu_interrupts->num_last_stolen_cycles = 0x33;
    maincpu_interrupts->last_stolen_cycles_clk = 0x44556677;
    maincpu_interrupts->nirq = 2;
    maincpu_interrupts->nnmi = 1;
    maincpu_interrupts->global_pending_int = INT_REQ_IRQ | INT_REQ_NMI | INT_REQ_MONITOR | INT_REQ_TRAP;
    const auto bytes = test::saved_module_bytes([](snapshot_file *f) { return maincpu_snapshot_store(f); });
    EXPECT_EQ(bytes, layout) << test::bytes_as_initializer(bytes);

    // Without this the state set for saving would still be in place, and the checks would pass
    // even if nothing were read.
    test::cpu_harness_reset();
    ASSERT_EQ(test::load_module_bytes(layout, [](snapshot_file *f) { return maincpu_snapshot_restore(f); }), 0);
    EXPECT_EQ(maincpu_registers.pc, 0xBEEFu);
    EXPECT_EQ(maincpu_registers.a, 0x81);
    EXPECT_EQ(maincpu_registers.x, 0x42);
    EXPECT_EQ(maincpu_registers.y, 0x18);
    EXPECT_EQ(maincpu_registers.sp, 0xF3);
    EXPECT_EQ(cpu_registers_status(maincpu_registers), P_SIGN | P_OVERFLOW | P_UNUSED | P_DECIMAL | P_CARRY);
    EXPECT_EQ(maincpu_clock, 0x12345678u);
    EXPECT_EQ(last_opcode_word, 0x0302A5u);
    EXPECT_EQ(maincpu_interrupts->irq_clk, 0x01020304u);
    EXPECT_EQ(maincpu_interrupts->nmi_clk, 0x0A0B0C0Du);
    EXPECT_EQ(maincpu_interrupts->num_last_stolen_cycles, 0x33);
    EXPECT_EQ(maincpu_interrupts->last_stolen_cycles_clk, 0x44556677u);
    EXPECT_EQ(maincpu_interrupts->nirq, 2);
    EXPECT_EQ(maincpu_interrupts->nnmi, 1);
    // The trap's bit is in the saved bytes but is dropped on loading, as no trap function comes
    // with it.
    EXPECT_EQ(maincpu_interrupts->global_pending_int, INT_REQ_IRQ | INT_REQ_NMI | INT_REQ_MONITOR);
    // This module carries its own interrupt counts, so nothing has to be rebuilt from the chips.
    EXPECT_EQ(maincpu_interrupts->irq_delay_restore, 0);
}

// A module whose stolen cycles would come back negative, or one cut inside the clocks block, is refused (the
// first with its message) and leaves the processor and its interrupt state as they were.
TEST_F(MainCpuSnapshot, ARefusedModuleLeavesTheProcessorAsItWas)
{
    maincpu_registers = cpu_registers{0x1234, 1, 2, 3, 0xF0, P_CARRY, 0, 1};
    maincpu_clock = 5000;
    maincpu_interrupts->irq_clk = 77;
    maincpu_interrupts->nirq = 1;
    maincpu_interrupts->global_pending_int = INT_REQ_IRQ;
    const auto good = test::saved_module_bytes([](snapshot_file *f) { return maincpu_snapshot_store(f); });
    ASSERT_FALSE(good.empty());
    struct row {
        const char *what;
        std::vector<unsigned char> module;
        const char *message;
    };
    std::vector<unsigned char> negative = good;
    // The module has a 22-byte header. In the body, clock, registers, opcode info and the two
    // interrupt clocks take 4 + 7 + 4 + 8 = 23 bytes, so the stolen cycles start there and their
    // high byte is 3 further on. Setting its top bit gives 2147483648.
    negative[22 + 23 + 3] = 0x80;  // the last stolen cycles' high byte
    std::vector<unsigned char> cut(good.begin(), good.begin() + 22 + 20);
    // The length in the header has to agree with the shortened data, 22 + 20 = 42 bytes, so that
    // the module ends early without being malformed in another way.
    cut[18] = static_cast<unsigned char>(cut.size());
    const row rows[] = {
        {"negative stolen cycles", negative,
         "Snapshot: the processor's stolen cycles are 2147483648, outside 0-2147483647."},
        {"cut in the clocks block", cut, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // These values differ from the ones in the module, so a restore that wrote a few fields
        // before it failed would be noticed.
        maincpu_registers.pc = 0x4321;
        maincpu_registers.a = 0x55;
        maincpu_clock = 9000;
        maincpu_interrupts->irq_clk = 88;
        test::start_log_capture();
        EXPECT_EQ(test::load_module_bytes(r.module, [](snapshot_file *f) { return maincpu_snapshot_restore(f); }), -1);
        test::stop_log_capture();
        if (r.message != nullptr) {
            EXPECT_EQ(test::count_logged(r.message), 1);
        }
        EXPECT_EQ(maincpu_registers.pc, 0x4321u);
        EXPECT_EQ(maincpu_registers.a, 0x55);
        EXPECT_EQ(maincpu_clock, 9000u);
        EXPECT_EQ(maincpu_interrupts->irq_clk, 88u);
        EXPECT_EQ(maincpu_interrupts->nirq, 1);
        EXPECT_EQ(maincpu_interrupts->global_pending_int, INT_REQ_IRQ);
    }
}

// A module written by hand: an older one without the counts block, or a newer version.
void write_module(const std::string &path, std::uint8_t major, std::uint8_t minor, bool counts, int cut = 0)
{
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    snapshot_module *m = snapshot_begin_module(f, "MAINCPU", major, minor);
    std::vector<std::uint8_t> body = {0x10, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x34, 0x12, 0x23, 0, 0, 0, 0};
    for (int i = 0; i < 16; i++) {
        body.push_back(static_cast<std::uint8_t>(i == 0 ? 7 : 0)); // IRQ clock 7, the rest 0
    }
    if (counts) {
        for (std::uint8_t b : {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) {
            body.push_back(b);
        }
    }
    body.resize(body.size() - cut);
    snapshot_put_bytes(m, body.data(), body.size());
    snapshot_end_module(m);
    snapshot_file_close(f);
}

TEST_F(MainCpuSnapshot, OlderAndNewerModulesLoad)
{
    // Version 1.0 is written without the counts block and 9.9 with it, so a higher version number
    // alone is no reason to refuse a module.
    for (auto [major, minor] : {std::pair{1, 0}, std::pair{9, 9}}) {
        test::cpu_harness_reset();
        write_module(path, static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor), major == 9);
        std::uint8_t fmaj, fmin;
        snapshot_file *f = snapshot_file_open(path.c_str(), &fmaj, &fmin, "C64");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(maincpu_snapshot_restore(f), 0) << major;
        snapshot_file_close(f);
        EXPECT_EQ(maincpu_registers.pc, 0x1234u);
        EXPECT_EQ(maincpu_registers.z, 0) << "status $23 has Z set";
        // $23 without bits 7 and 1 leaves $21, the unused bit and carry.
        EXPECT_EQ(maincpu_registers.p, 0x21);
        EXPECT_EQ(maincpu_interrupts->irq_clk, 7u);
        if (major == 1) {
            EXPECT_EQ(maincpu_interrupts->irq_delay_restore, 1) << "counts rebuilt from the chips' lines";
        } else {
            EXPECT_EQ(maincpu_interrupts->global_pending_int, 2u);
        }
    }
}

TEST_F(MainCpuSnapshot, ShortOrMissingModuleFails)
{
    // Of the 31 bytes of the body 20 are dropped, which leaves the first 11.
    write_module(path, 1, 1, false, 20); // cut inside the clocks block
    std::uint8_t fmaj, fmin;
    snapshot_file *f = snapshot_file_open(path.c_str(), &fmaj, &fmin, "C64");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(maincpu_snapshot_restore(f), -1);
    snapshot_file_close(f);

    // Writes the same path again as a file with a header and no module, to check that a missing
    // module fails just as a short one does.
    f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    snapshot_file_close(f);
    f = snapshot_file_open(path.c_str(), &fmaj, &fmin, "C64");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(maincpu_snapshot_restore(f), -1);
    snapshot_file_close(f);
}

} // namespace
} // namespace ktr
