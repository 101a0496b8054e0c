// DTV processor: the 6502 functional test in every speed mode, cycle counts per opcode in normal
// and skip-cycle mode, burst fetch, the register mapping, BRA/SAC/SIR/$9B, relocated zero page and
// stack, JAM, cycles given back, the engines' cycle steps and the "MAINCPU" module.
#include "core/machine.h"
#include "core/mem.h"
#include "core/snapshot.h"
#include "core/traps.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/opcode_cycles.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ktr {
namespace {

using test::poke;

constexpr std::uint16_t CODE = 0x1000;

class DtvCpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::dtv_cpu_state_reset();
        ram = test::dtv_flat_memory(0xEA);
        std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
        maincpu_registers.pc = CODE;
        machine_jam_dialog = nullptr;
        jam_never_ask = 0;
    }

    // Cycles of each of the next `count` instructions.
    static std::vector<CLOCK> cycles_of(int count)
    {
        test::dtv_fetch_trace t = test::dtv_run_instructions(count);
        std::vector<CLOCK> c;
        for (std::size_t i = 1; i < t.clk.size(); i++) {
            c.push_back(t.clk[i] - t.clk[i - 1]);
        }
        return c;
    }

    static void set_speed(std::uint8_t r9) { test::record_register(DTV_REG_SPEED) = r9; }

    std::uint8_t *ram = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The functional test: every documented instruction, flag and decimal-mode case.

struct functional_run {
    std::uint16_t last_pc = 0;
    std::uint16_t prev_pc = 0xFFFF;
    CLOCK prev_clk = 0;
    CLOCK end_clk = 0;
    bool looped = false;
};

int watch_functional(std::uint16_t pc, CLOCK clk, void *data)
{
    auto *r = static_cast<functional_run *>(data);
    if (pc == r->prev_pc) {
        r->looped = true;
        r->last_pc = pc;
        r->end_clk = r->prev_clk;
        return 1;
    }
    r->prev_pc = pc;
    r->prev_clk = clk;
    return clk > 200000000u;
}

class DtvFunctionalTest : public DtvCpu, public ::testing::WithParamInterface<int> {};

TEST_P(DtvFunctionalTest, ReachesTheSuccessLoop)
{
    auto image = test::shared_file("testdata/dormann/6502_functional_test.bin");
    if (!image) {
        GTEST_SKIP() << "the 6502 functional test image is not in the shared folder";
    }
    std::vector<unsigned char> bytes = test::read_file_bytes(*image);
    ASSERT_EQ(bytes.size(), 0x10000u);
    std::memcpy(ram, bytes.data(), bytes.size());
    maincpu_registers.pc = 0x0400;
    set_speed(static_cast<std::uint8_t>(GetParam()));

    functional_run run;
    c64dtvcpu_loop_run_watched(watch_functional, &run);
    ASSERT_TRUE(run.looped) << "stopped at $" << std::hex << maincpu_registers.pc;
    EXPECT_EQ(run.last_pc, 0x3469) << "the test loops at a failed check";
    if (GetParam() == 0) {
        // A 6510's cycle count exactly.
        EXPECT_EQ(run.end_clk, 96241364u);
    } else {
        EXPECT_LT(run.end_clk, 96241364u);
    }
}

// The same run from the machine's memory (all RAM, configuration 0), where the processor takes its
// bytes from direct pages: the same end and the same cycles as through the page handlers.
TEST_P(DtvFunctionalTest, TakesTheSameCyclesFromTheMachinesMemory)
{
    auto image = test::shared_file("testdata/dormann/6502_functional_test.bin");
    if (!image) {
        GTEST_SKIP() << "the 6502 functional test image is not in the shared folder";
    }
    std::vector<unsigned char> bytes = test::read_file_bytes(*image);
    ASSERT_EQ(bytes.size(), 0x10000u);
    auto run_from = [&](std::uint8_t *memory) {
        test::dtv_cpu_state_reset();
        std::memcpy(memory, bytes.data(), bytes.size());
        maincpu_registers.pc = 0x0400;
        set_speed(static_cast<std::uint8_t>(GetParam()));
        functional_run run;
        c64dtvcpu_loop_run_watched(watch_functional, &run);
        return run;
    };
    const functional_run handlers = run_from(ram);
    test::dtv_machine_memory();
    c64dtvmem_zero_page_store(0x0000, 0x07);
    c64dtvmem_zero_page_store(0x0001, 0x00);
    ASSERT_EQ(c64dtvmem_current_config(), 0);
    const functional_run direct = run_from(c64dtvmem_ram);
    ASSERT_TRUE(direct.looped) << "stopped at $" << std::hex << maincpu_registers.pc;
    EXPECT_EQ(direct.last_pc, 0x3469) << "the test loops at a failed check";
    EXPECT_EQ(direct.end_clk, handlers.end_clk);
}

std::string speed_mode_name(const ::testing::TestParamInfo<int> &info)
{
    static const char *const names[] = {"Normal", "SkipCycle", "Burst", "BurstSkipCycle"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(SpeedModes, DtvFunctionalTest, ::testing::Values(0, 1, 2, 3), speed_mode_name);

// ---------------------------------------------------------------------------------------------
// Cycle counts of every opcode, with no page crossed and branches not taken.

// The DTV's $12, $32, $42 and $9B differ from the 6510's.
using test::cycles_6510;

bool is_jam(unsigned op)
{
    return dtv_opcode_fetch_info_of(op) == DTV_FETCH_JAM;
}

unsigned normal_cycles(unsigned op)
{
    switch (op) {
    case 0x12: // BRA within the page
        return 3;
    case 0x32: case 0x42:
        return 2;
    case 0x9B: // a read, as LDA abs,Y
        return 4;
    default:
        return cycles_6510[op];
    }
}

enum class access { none, read, store, rmw };
enum class mode { implied, immediate, zp, zp_indexed, abs, abs_indexed, ind_x, ind_y, special };

mode mode_of(unsigned op)
{
    unsigned info = dtv_opcode_fetch_info_of(op);
    if (info == DTV_FETCH_IMPLIED) {
        return mode::implied;
    }
    if (info == DTV_FETCH_STACK || op == 0x20 || op == 0x4C || op == 0x6C || op == 0x12 || (op & 0x1F) == 0x10) {
        return mode::special;
    }
    if (info == DTV_FETCH_IMMEDIATE) {
        return mode::immediate;
    }
    bool odd = (op & 0x10) != 0;
    switch (op & 0x0F) {
    case 0x1: case 0x3:
        return odd ? mode::ind_y : mode::ind_x;
    case 0x4: case 0x5: case 0x6: case 0x7:
        return odd ? mode::zp_indexed : mode::zp;
    default:
        return odd ? mode::abs_indexed : mode::abs;
    }
}

access access_of(unsigned op)
{
    unsigned hi = op & 0xE0;
    unsigned col = op & 0x0F;
    mode m = mode_of(op);
    if (m == mode::implied || m == mode::immediate || m == mode::special) {
        return access::none;
    }
    if (hi == 0x80 && op != 0x9B) {
        return access::store;
    }
    bool rmw_column = col == 0x3 || col == 0x6 || col == 0x7 || col == 0xE || col == 0xF || (col == 0xB && (op & 0x10));
    if (rmw_column && hi != 0x80 && hi != 0xA0) {
        return access::rmw;
    }
    return access::read;
}

// The totals of the skip-cycle column.
unsigned skip_cycles(unsigned op)
{
    switch (op) {
    case 0x00: return 6; // BRK
    case 0x20: return 5; // JSR
    case 0x40: case 0x60: return 4; // RTI, RTS
    case 0x08: case 0x48: case 0x28: case 0x68: return 2;
    case 0x4C: return 3;
    case 0x6C: return 5;
    case 0x12: return 2;
    default: break;
    }
    if ((op & 0x1F) == 0x10) {
        return 2; // a branch not taken
    }
    mode m = mode_of(op);
    access a = access_of(op);
    switch (m) {
    case mode::implied: return 1;
    case mode::immediate: return 2;
    case mode::zp: return a == access::rmw ? 4 : 3;
    case mode::zp_indexed: return a == access::rmw ? 4 : 3;
    case mode::abs: return a == access::rmw ? 5 : 4;
    case mode::abs_indexed: return a == access::rmw ? 5 : 4;
    case mode::ind_x: return a == access::rmw ? 7 : 6;
    case mode::ind_y: return a == access::rmw ? 6 : 5;
    default: return 0;
    }
}

// Sets the flags so that a conditional branch at op is not taken.
void flags_for_branch_not_taken(unsigned op)
{
    cpu_registers &r = maincpu_registers;
    r.p = P_INTERRUPT;
    r.n = 0;
    r.z = 1;
    switch (op) {
    case 0x10: r.n = 0x80; break;           // BPL
    case 0x30: r.n = 0; break;              // BMI
    case 0x50: r.p |= P_OVERFLOW; break;    // BVC
    case 0x70: break;                       // BVS
    case 0x90: r.p |= P_CARRY; break;       // BCC
    case 0xB0: break;                       // BCS
    case 0xD0: r.z = 0; break;              // BNE
    case 0xF0: r.z = 1; break;              // BEQ
    default: break;
    }
}

class DtvCpuCycles : public DtvCpu {
protected:
    unsigned run_one(unsigned op, std::uint8_t r9)
    {
        SetUp();
        set_speed(r9);
        // Operands $10 $20: zero page $10, absolute $2010, pointers at $10/$11 to $3000; X = Y = 0.
        poke(ram, CODE, {static_cast<std::uint8_t>(op), 0x10, 0x20});
        poke(ram, 0x0010, {0x00, 0x30});
        flags_for_branch_not_taken(op);
        std::vector<CLOCK> c = cycles_of(1);
        return c.empty() ? 0 : static_cast<unsigned>(c[0]);
    }
};

TEST_F(DtvCpuCycles, EveryOpcodeInNormalModeTakesTheCyclesOfA6510)
{
    for (unsigned op = 0; op < 256; op++) {
        if (is_jam(op)) {
            continue;
        }
        EXPECT_EQ(run_one(op, 0), normal_cycles(op)) << "opcode $" << std::hex << op;
    }
}

TEST_F(DtvCpuCycles, EveryOpcodeInSkipCycleModeLeavesOutTheWaitCycles)
{
    for (unsigned op = 0; op < 256; op++) {
        if (is_jam(op)) {
            continue;
        }
        EXPECT_EQ(run_one(op, DTV_SPEED_SKIP_CYCLE), skip_cycles(op)) << "opcode $" << std::hex << op;
    }
}

TEST_F(DtvCpu, PageCrossingsAndTakenBranchesInBothModes)
{
    // LDA $20F0,X with X = $20 crosses; LDA ($10),Y with Y = $20 and pointer $30F0 crosses; a BNE
    // taken within its page and across one; BRA back to itself.
    const struct {
        std::initializer_list<std::uint8_t> code;
        unsigned normal, skip;
    } cases[] = {
        {{0xBD, 0xF0, 0x20}, 5, 4},
        {{0xB1, 0x10}, 6, 5},
        {{0xD0, 0x10}, 3, 2},
        {{0xD0, 0x80}, 4, 2}, // $1002 - 128 = $0F82
        {{0x12, 0xFE}, 3, 2},
    };
    for (const auto &c : cases) {
        for (int skip = 0; skip < 2; skip++) {
            SetUp();
            poke(ram, CODE, c.code);
            poke(ram, 0x0010, {0xF0, 0x30});
            maincpu_registers.x = 0x20;
            maincpu_registers.y = 0x20;
            maincpu_registers.z = 1; // Z clear: BNE taken
            set_speed(skip ? DTV_SPEED_SKIP_CYCLE : 0);
            std::vector<CLOCK> cyc = cycles_of(1);
            ASSERT_EQ(cyc.size(), 1u);
            EXPECT_EQ(cyc[0], skip ? c.skip : c.normal) << "opcode $" << std::hex << unsigned(*c.code.begin())
                                                        << (skip ? " skip-cycle" : " normal");
        }
    }
}

TEST_F(DtvCpu, InterruptEntryTakesSevenCyclesAndFiveInSkipCycleMode)
{
    static unsigned source = interrupt_register_source(maincpu_interrupts, "Test");
    for (int skip = 0; skip < 2; skip++) {
        SetUp();
        poke(ram, 0xFFFE, {0x00, 0x20});
        set_speed(skip ? DTV_SPEED_SKIP_CYCLE : 0);
        interrupt_set_irq(maincpu_interrupts, source, IK_IRQ, 0);
        maincpu_clock = 10;
        test::dtv_fetch_trace t = test::dtv_run_instructions(0);
        ASSERT_EQ(t.pc.size(), 1u);
        EXPECT_EQ(t.pc[0], 0x2000);
        EXPECT_EQ(t.clk[0], skip ? 15u : 17u);
        // Pushed: PC $1000 and the status with B clear.
        EXPECT_EQ(ram[0x01FF], 0x10);
        EXPECT_EQ(ram[0x01FE], 0x00);
        EXPECT_EQ(ram[0x01FD] & P_BREAK, 0);
        interrupt_set_irq(maincpu_interrupts, source, 0, maincpu_clock);
    }
}

// ---------------------------------------------------------------------------------------------
// Burst mode.

TEST_F(DtvCpu, BurstModeFetchesGroupsOfFourBytes)
{
    const struct {
        const char *what;
        std::uint8_t r9;
        std::uint16_t at;
        std::initializer_list<std::uint8_t> code;
        std::vector<CLOCK> expected;
    } cases[] = {
        // After a jump: four NOPs of one group.
        {"nops", DTV_SPEED_BURST, 0x1000, {0xEA, 0xEA, 0xEA, 0xEA}, {2, 1, 1, 1}},
        {"nops skip", DTV_SPEED_BURST | DTV_SPEED_SKIP_CYCLE, 0x1000, {0xEA, 0xEA, 0xEA, 0xEA}, {1, 0, 0, 0}},
        // NOP at offset 0 reads the group; LDA # at offset 1 and 2... then at offset 3 runs into
        // the next group.
        {"lda# in the group", DTV_SPEED_BURST, 0x1000, {0xEA, 0xA9, 0x01, 0xEA}, {2, 0, 1}},
        {"lda# at a new group", DTV_SPEED_BURST, 0x1000, {0xA9, 0x01, 0xEA, 0xEA}, {1, 1}},
        // An absolute load at offset 2 reads the next group: 1 cycle for it plus its data cycle.
        {"lda abs across", DTV_SPEED_BURST, 0x1000, {0xEA, 0xEA, 0xAD, 0x00, 0x30}, {2, 1, 2}},
    };
    for (const auto &c : cases) {
        SetUp();
        poke(ram, c.at, c.code);
        set_speed(c.r9);
        maincpu_registers.pc = c.at;
        std::vector<CLOCK> cyc = cycles_of(static_cast<int>(c.expected.size()));
        EXPECT_EQ(cyc, c.expected) << c.what;
    }
}

TEST_F(DtvCpu, BurstModeNeedsASegmentOfMemoryTypeOne)
{
    for (std::uint8_t r8 : {0x54, 0x56, 0x57}) { // segment 0 of type 0 (flash), 2, 3
        SetUp();
        test::record_register(DTV_REG_SEGMENT_TYPES) = r8;
        set_speed(DTV_SPEED_BURST);
        // Code at $1000 in segment 0; for type 0 it comes from the flash.
        if ((r8 & 3) == 0) {
            std::memset(c64dtvflash.array + 0x1000, 0xEA, 8);
        } else {
            poke(ram, CODE, {0xEA, 0xEA, 0xEA, 0xEA});
        }
        EXPECT_EQ(cycles_of(3), (std::vector<CLOCK>{2, 2, 2})) << "R8 $" << std::hex << unsigned(r8);
    }
}

TEST_F(DtvCpu, JamInBurstModeAtANewGroupLeavesNoCredit)
{
    int calls = 0;
    static int *calls_ptr;
    calls_ptr = &calls;
    machine_jam_dialog = [](const char *) {
        ++*calls_ptr;
        c64dtvcpu_loop_request_exit();
        return -1;
    };
    poke(ram, CODE, {0x02, 0xEA});
    set_speed(DTV_SPEED_BURST);
    c64dtvcpu_loop_run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dtv_burst.credit, 0u);
    // Both fetch cycles were given back to the engines' account.
    EXPECT_EQ(dtv_cycles_ahead, 2u);
    EXPECT_EQ(maincpu_clock, 1u);
}

// ---------------------------------------------------------------------------------------------
// Registers, mapping and the extra instructions.

TEST_F(DtvCpu, RegisterMappingTable)
{
    const struct {
        const char *what;
        std::uint8_t acm, xym;
        std::initializer_list<std::uint8_t> code;
        int instructions;
        std::array<std::uint8_t, 8> r_in; // R0-R7 before
        std::array<std::uint8_t, 8> r_out; // R0-R7 after
        int n, z;                          // -1: not checked
        std::uint16_t mem_at;
        int mem_value; // -1: not checked
    } cases[] = {
        {"LDA # writes R5, flags from R3", 0x53, 0x12, {0xA9, 0x80}, 1,
         {0, 0, 0, 0x00, 0, 0, 0, 0}, {0, 0, 0, 0x00, 0, 0x80, 0, 0}, 0, 1, 0, -1},
        {"ORA # stores R3|v into R5, flags from the result", 0x53, 0x12, {0x09, 0x80}, 1,
         {0, 0, 0, 0x01, 0, 0, 0, 0}, {0, 0, 0, 0x01, 0, 0x81, 0, 0}, 1, 0, 0, -1},
        {"AND # flags from the read register", 0x53, 0x12, {0x29, 0x0F}, 1,
         {0, 0, 0, 0x81, 0, 0, 0, 0}, {0, 0, 0, 0x81, 0, 0x01, 0, 0}, 1, 0, 0, -1},
        {"STA stores R3", 0x53, 0x12, {0x85, 0x40}, 1,
         {0, 0, 0, 0x5A, 0, 0, 0, 0}, {0, 0, 0, 0x5A, 0, 0, 0, 0}, -1, -1, 0x0040, 0x5A},
        {"ADC takes R3, result to R5", 0x53, 0x12, {0x69, 0x01}, 1,
         {0, 0, 0, 0x7F, 0, 0, 0, 0}, {0, 0, 0, 0x7F, 0, 0x80, 0, 0}, 1, 0, 0, -1},
        {"TXA reads the X register", 0x44, 0x76, {0x8A}, 1,
         {0, 0, 0, 0, 0, 0, 0x33, 0}, {0, 0, 0, 0, 0x33, 0, 0x33, 0}, 0, 0, 0, -1},
        {"SIR #$74: X is R4, Y is R7; INX, INY", 0x00, 0x12, {0x42, 0x74, 0xE8, 0xC8}, 3,
         {0, 0, 0, 0, 0x10, 0, 0, 0x20}, {0, 0, 0, 0, 0x11, 0, 0, 0x21}, 0, 0, 0, -1},
        {"SAC #$11: LDA # loads R1", 0x00, 0x12, {0x32, 0x11, 0xA9, 0x42}, 2,
         {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0x42, 0, 0, 0, 0, 0, 0}, 0, 0, 0, -1},
        {"LAX loads the write register and X; flags from the read register", 0x53, 0x12, {0xA7, 0x40}, 1,
         {0, 0, 0, 0x00, 0, 0, 0, 0}, {0, 0, 0x99, 0x00, 0, 0x99, 0, 0}, 0, 1, 0, -1},
    };
    for (const auto &c : cases) {
        SetUp();
        poke(ram, CODE, c.code);
        ram[0x0040] = 0x99;
        for (int r = 0; r < 8; r++) {
            test::record_register(r) = c.r_in[r];
        }
        maincpu_dtv_registers.acm = c.acm;
        maincpu_dtv_registers.xym = c.xym;
        if (c.mem_value >= 0) {
            ram[c.mem_at] = 0;
        }
        test::dtv_run_instructions(c.instructions);
        for (int r = 0; r < 8; r++) {
            EXPECT_EQ(test::record_register(r), c.r_out[r]) << c.what << ": R" << r;
        }
        if (c.n >= 0) {
            EXPECT_EQ((maincpu_registers.n & 0x80) != 0, c.n == 1) << c.what << ": N";
            EXPECT_EQ(maincpu_registers.z == 0, c.z == 1) << c.what << ": Z";
        }
        if (c.mem_value >= 0) {
            EXPECT_EQ(ram[c.mem_at], c.mem_value) << c.what;
        }
    }
}

TEST_F(DtvCpu, TxsCopiesTheMappedXRegister)
{
    poke(ram, CODE, {0x42, 0x74, 0x9A}); // SIR #$74, TXS
    test::record_register(4) = 0x5C;
    test::dtv_run_instructions(2);
    EXPECT_EQ(maincpu_registers.sp, 0x5C);
    EXPECT_EQ(maincpu_dtv_registers.xym, 0x74);
}

TEST_F(DtvCpu, SacReachesTheSegmentBanks)
{
    // SAC #$CC; LDA #$04 sets R12 = 4; LDA $0123 then reads physical $10123. The code runs in
    // segment 1, which keeps its bank.
    maincpu_registers.pc = 0x4000;
    poke(ram, 0x4000, {0x32, 0xCC, 0xA9, 0x04, 0x32, 0x00, 0xAD, 0x23, 0x01});
    ram[0x0123] = 0x11;
    c64dtvmem_ram[0x10123] = 0x77;
    test::dtv_run_instructions(4);
    EXPECT_EQ(test::record_register(12), 0x04);
    EXPECT_EQ(maincpu_registers.a, 0x77);
}

TEST_F(DtvCpu, ZeroPageAndStackFollowR10AndR11)
{
    test::record_register(DTV_REG_ZERO_PAGE) = 0x20;
    test::record_register(DTV_REG_STACK_PAGE) = 0x05;
    maincpu_registers.x = 0x01;
    maincpu_registers.y = 0x02;
    maincpu_registers.a = 0x3C;
    // LDA $80; INC $80; DEC $80,X; SAX $80,Y; PHA; LDA ($90,X) with the pointer in page $20
    poke(ram, CODE, {0xA5, 0x80, 0xE6, 0x80, 0xD6, 0x80, 0xA9, 0xFF, 0x97, 0x80, 0x48, 0xA1, 0x90});
    poke(ram, 0x2080, {0x41, 0x10});
    poke(ram, 0x2091, {0x00, 0x40});
    ram[0x4000] = 0x66;
    test::dtv_run_instructions(7);
    EXPECT_EQ(ram[0x2080], 0x42);       // INC $80
    EXPECT_EQ(ram[0x2081], 0x0F);       // DEC $80,X
    EXPECT_EQ(ram[0x2082], 0xFF & 0x01); // SAX $80,Y: A AND X
    EXPECT_EQ(ram[0x05FF], 0xFF);       // PHA into page 5
    EXPECT_EQ(maincpu_registers.sp, 0xFE);
    EXPECT_EQ(maincpu_registers.a, 0x66);
    EXPECT_EQ(ram[0x0080], 0xEA) << "page 0 untouched";
}

// What the chips behind the I/O pages were given: address, byte, clock and the read-modify-write flag.
struct chip_write {
    std::uint16_t addr;
    std::uint8_t value;
    CLOCK clk;
    int rmw;
    bool operator==(const chip_write &) const = default;
};
std::vector<chip_write> chip_writes;
void record_chip_write(std::uint16_t a, std::uint8_t v)
{
    chip_writes.push_back({a, v, maincpu_clock, maincpu_rmw_active});
}
std::uint8_t chip_register(std::uint16_t) { return 0x41; }

// A read-modify-write writes the byte it read to the SID and the CIAs one cycle before its final write;
// skip-cycle mode has no such cycle, and the video chip takes the final write alone.
TEST_F(DtvCpu, AReadModifyWriteWritesTheByteItReadToTheSidAndTheCiasFirst)
{
    struct row {
        const char *what;
        std::uint16_t addr;
        std::uint8_t speed;
        CLOCK final_clock; // INC abs starting at 100
        bool first;
    };
    const row rows[] = {
        {"CIA1", 0xDC04, 0, 106, true},
        {"CIA2", 0xDD0E, 0, 106, true},
        {"SID", 0xD40B, 0, 106, true},
        {"CIA1 in skip-cycle mode", 0xDC04, DTV_SPEED_SKIP_CYCLE, 105, false},
        {"video chip", 0xD020, 0, 106, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        test::dtv_machine_memory();
        c64dtvmem_chips.sid_read = chip_register;
        c64dtvmem_chips.sid_store = record_chip_write;
        c64dtvmem_chips.c64dtvcia1_read = chip_register;
        c64dtvmem_chips.c64dtvcia1_store = record_chip_write;
        c64dtvmem_chips.c64dtvcia2_read = chip_register;
        c64dtvmem_chips.c64dtvcia2_store = record_chip_write;
        c64dtvmem_chips.video_read = chip_register;
        c64dtvmem_chips.video_store = record_chip_write;
        c64dtvmem_initialize();
        c64dtvmem_zero_page_store(0x0000, 0x07);
        c64dtvmem_zero_page_store(0x0001, 0x07);
        poke(c64dtvmem_ram, CODE, {0xEE, static_cast<std::uint8_t>(r.addr & 0xFF), static_cast<std::uint8_t>(r.addr >> 8), 0xEA});
        set_speed(r.speed);
        maincpu_clock = 100;
        chip_writes.clear();
        test::dtv_run_instructions(1);
        ASSERT_FALSE(chip_writes.empty());
        if (r.first) {
            ASSERT_EQ(chip_writes.size(), 2u);
            EXPECT_EQ(chip_writes[0], (chip_write{r.addr, 0x41, r.final_clock - 1, 0}));
            EXPECT_EQ(chip_writes[1], (chip_write{r.addr, 0x42, r.final_clock, 1}));
        } else {
            ASSERT_EQ(chip_writes.size(), 1u);
            EXPECT_EQ(chip_writes[0].value, 0x42);
            EXPECT_EQ(chip_writes[0].clk, r.final_clock);
        }
    }
}

TEST_F(DtvCpu, BraToItselfAndNop9B)
{
    poke(ram, CODE, {0x12, 0xFE});
    test::dtv_fetch_trace t = test::dtv_run_instructions(3);
    EXPECT_EQ(t.pc, (std::vector<std::uint16_t>{0x1000, 0x1000, 0x1000, 0x1000}));
    EXPECT_TRUE(last_opcode_word & OPINFO_BRANCH_DELAY);

    SetUp();
    poke(ram, CODE, {0x9B, 0x00, 0x30});
    maincpu_registers.sp = 0x80;
    maincpu_registers.a = 0xFF;
    maincpu_registers.x = 0xFF;
    std::uint8_t before[0x10000];
    std::memcpy(before, ram, sizeof before);
    test::dtv_run_instructions(1);
    EXPECT_EQ(maincpu_registers.sp, 0x80);
    EXPECT_EQ(std::memcmp(before, ram, sizeof before), 0);
    EXPECT_EQ(maincpu_registers.pc, CODE + 3);
}

TEST_F(DtvCpu, MappingSurvivesAReset)
{
    poke(ram, 0xFFFC, {0x00, 0x30});
    poke(ram, CODE, {0x32, 0x11}); // SAC #$11
    poke(ram, 0x3000, {0xA9, 0x5E}); // LDA #$5E
    test::dtv_run_instructions(1);
    interrupt_request_reset(maincpu_interrupts);
    test::dtv_run_instructions(1);
    EXPECT_EQ(maincpu_registers.y, 0x5E) << "A is still R1";
    EXPECT_EQ(maincpu_dtv_registers.acm, 0x11);
}

TEST_F(DtvCpu, JamAnsweredContinueRepeatsOneCycleLaterEachTime)
{
    machine_jam_dialog = [](const char *) { return -1; };
    poke(ram, CODE, {0x92});
    maincpu_clock = 100;
    test::dtv_fetch_trace t = test::dtv_run_instructions(3);
    EXPECT_EQ(t.pc, (std::vector<std::uint16_t>{CODE, CODE, CODE, CODE}));
    EXPECT_EQ(t.clk, (std::vector<CLOCK>{100, 101, 102, 103}));
}

// ---------------------------------------------------------------------------------------------
// The engines' cycles.

TEST_F(DtvCpu, CyclesAheadPassWithoutEngineSteps)
{
    // A DMA copy of 16 bytes RAM to RAM runs 2 cycles per byte while NOPs execute.
    for (int i = 0; i < 16; i++) {
        c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(i + 1);
    }
    auto reg = [](int r, std::uint8_t v) { c64dtvdma_store(static_cast<std::uint16_t>(r), v); };
    reg(0x00, 0x00); reg(0x01, 0x00); reg(0x02, 0x42); // source $020000, RAM
    reg(0x03, 0x00); reg(0x04, 0x00); reg(0x05, 0x43); // destination $030000, RAM
    reg(0x06, 1); reg(0x08, 1); reg(0x0A, 16);
    dtv_cycles_ahead = 3;
    reg(0x1F, DMA_START | DMA_SOURCE_FORWARD | DMA_DEST_FORWARD);
    std::vector<CLOCK> cyc = cycles_of(2); // 4 cycles: 3 without steps, 1 with a step
    EXPECT_EQ(dtv_cycles_ahead, 0u);
    EXPECT_EQ(c64dtvdma.state, DMA_STATE_WRITE_DEST) << "exactly one step (the source read)";
    EXPECT_EQ(c64dtvmem_ram[0x30000], 0);
    test::dtv_run_instructions(20);
    EXPECT_EQ(c64dtvmem_ram[0x3000F], 16);
    EXPECT_EQ(c64dtvdma.active, 0);
}

TEST_F(DtvCpu, AnActiveBlitterHoldsTheDmaBack)
{
    auto dma = [](int r, std::uint8_t v) { c64dtvdma_store(static_cast<std::uint16_t>(r), v); };
    auto blit = [](int r, std::uint8_t v) { c64dtvblitter_store(static_cast<std::uint16_t>(r), v); };
    dma(0x02, 0x42); dma(0x05, 0x43); dma(0x06, 1); dma(0x08, 1); dma(0x0A, 1);
    blit(0x02, 0x01); blit(0x0A, 0x01); blit(0x12, 0x02); // A $010000, B $010000, dest $020000
    blit(0x05, 0xFF); blit(0x06, 0xFF); blit(0x0D, 0xFF); blit(0x0E, 0xFF); blit(0x15, 0xFF); blit(0x16, 0xFF);
    blit(0x18, 64); // 64 bytes
    blit(0x1E, 3 << 3); // A OR B
    blit(0x1A, BLIT_START | BLIT_A_FORWARD | BLIT_B_FORWARD | BLIT_DEST_FORWARD);
    dma(0x1F, DMA_START | DMA_SOURCE_FORWARD | DMA_DEST_FORWARD);
    ASSERT_EQ(c64dtvblitter.active, 1);
    ASSERT_EQ(c64dtvdma.active, 1);
    while (c64dtvblitter.active) {
        dtv_clock_tick();
        ASSERT_EQ(c64dtvdma.state, DMA_STATE_READ_SOURCE) << "the DMA did not wait";
    }
    dtv_clock_tick();
    EXPECT_EQ(c64dtvdma.state, DMA_STATE_WRITE_DEST);
}

// The loop's own run, where instructions follow each other without its long way round, steps the
// engines in the same cycles as the watched run, which takes the long way before every instruction:
// for an engine the program's own store starts, and for one started before the run with cycles ahead.
struct engine_start_case {
    const char *name;
    bool blitter;         // else the DMA engine
    bool by_the_program;  // a store of the program starts it, else a register write before the run
    std::uint32_t ahead;  // cycles ahead at the start
};

struct engine_run_end {
    CLOCK clock = 0;
    std::int32_t count = 0;
    std::int32_t state = 0;
    std::vector<std::uint8_t> dest;
    bool operator==(const engine_run_end &) const = default;
};

// Runs from CODE until a JAM, whose question ends the run: watched (the long way before every
// instruction) or the loop's own run.
void run_from_code_to_jam(bool watched, std::uint16_t start = CODE)
{
    maincpu_registers.pc = start;
    jam_never_ask = 0;
    machine_jam_dialog = [](const char *) {
        c64dtvcpu_loop_request_exit();
        return -1;
    };
    if (watched) {
        c64dtvcpu_loop_run_watched([](std::uint16_t, CLOCK, void *) { return 0; }, nullptr);
    } else {
        c64dtvcpu_loop_run();
    }
    machine_jam_dialog = nullptr;
    jam_never_ask = 0;
}

engine_run_end run_engine_case(const engine_start_case &c, bool watched)
{
    test::dtv_cpu_state_reset();
    test::dtv_machine_memory();
    for (int i = 0; i < 64; i++) {
        c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(i + 1);
    }
    auto dma = [](int r, std::uint8_t v) { c64dtvdma_store(static_cast<std::uint16_t>(r), v); };
    auto blit = [](int r, std::uint8_t v) { c64dtvblitter_store(static_cast<std::uint16_t>(r), v); };
    std::uint8_t start = 0;
    std::uint16_t start_register = 0;
    if (c.blitter) {
        blit(0x02, 0x02); blit(0x0A, 0x02); blit(0x12, 0x03); // A and B $020000, dest $030000
        blit(0x05, 0xFF); blit(0x06, 0xFF); blit(0x0D, 0xFF); blit(0x0E, 0xFF); blit(0x15, 0xFF); blit(0x16, 0xFF);
        blit(0x18, 64);
        blit(0x1E, 3 << 3); // A OR B
        start = BLIT_START | BLIT_A_FORWARD | BLIT_B_FORWARD | BLIT_DEST_FORWARD;
        start_register = 0xD33A;
    } else {
        dma(0x02, 0x42); dma(0x05, 0x43); // $020000 to $030000, RAM
        dma(0x06, 1); dma(0x08, 1); dma(0x0A, 64);
        start = DMA_START | DMA_SOURCE_FORWARD | DMA_DEST_FORWARD;
        start_register = 0xD31F;
    }
    // LDA #start, STA start_register, 12 NOPs, JAM.
    std::uint8_t *ram = c64dtvmem_ram;
    poke(ram, CODE, {0xA9, start, 0x8D, static_cast<std::uint8_t>(start_register),
                     static_cast<std::uint8_t>(start_register >> 8)});
    std::memset(ram + CODE + 5, 0xEA, 12);
    ram[CODE + 17] = 0x02;
    if (!c.by_the_program) {
        ram[CODE + 2] = 0x85; // STA $1F: into the zero page instead
        ram[CODE + 3] = 0x1F;
        ram[CODE + 4] = 0xEA;
        (c.blitter ? blit : dma)(start_register & 0x1F, start);
    }
    dtv_cycles_ahead = c.ahead;
    run_from_code_to_jam(watched);
    engine_run_end e;
    e.clock = maincpu_clock;
    e.count = c.blitter ? c64dtvblitter.count : c64dtvdma.count;
    e.state = c.blitter ? c64dtvblitter.state : c64dtvdma.state;
    e.dest.assign(c64dtvmem_ram + 0x30000, c64dtvmem_ram + 0x30040);
    return e;
}

TEST_F(DtvCpu, TheLoopStepsTheEnginesAsTheWatchedRunDoes)
{
    static const engine_start_case cases[] = {
        {"DMA started by the program", false, true, 0},
        {"blitter started by the program", true, true, 0},
        {"DMA started before the run, cycles ahead", false, false, 3},
        {"blitter started before the run, cycles ahead", true, false, 5},
    };
    for (const engine_start_case &c : cases) {
        const engine_run_end reference = run_engine_case(c, true);
        const engine_run_end run = run_engine_case(c, false);
        EXPECT_TRUE(run == reference) << c.name << ": clock " << run.clock << " against " << reference.clock
                                      << ", count " << run.count << " against " << reference.count;
        // The engine was part way through: steps were due in the instructions after the start.
        EXPECT_GT(reference.count, 0) << c.name;
        EXPECT_LT(reference.count, 64) << c.name;
    }
}

// A BRK that a declined trap replaces and a JAM give back the cycles of their own fetch, also where the loop's
// own run fetched them the quick way after instructions whose fetch took fewer cycles (skip-cycle mode).
namespace give_back_case {
int declined() { return 0; }
int trap_at_code(std::uint16_t addr) { return addr == CODE + 4; }
// Declined, it runs LDA #$42 in the BRK's place.
const trap_record trap{"give-back case", CODE + 4, CODE + 6, {0xA9, 0x42, 0x00}, declined, nullptr, nullptr};
} // namespace give_back_case

TEST_F(DtvCpu, ATrapsBrkAndAJamGiveBackTheirOwnFetchInTheLoopsOwnRun)
{
    const struct {
        const char *what;
        std::uint8_t speed;
        std::initializer_list<std::uint8_t> code; // from CODE, ending in a JAM
    } cases[] = {
        {"JAM after NOPs, skip-cycle mode", DTV_SPEED_SKIP_CYCLE, {0xEA, 0xEA, 0xEA, 0xEA, 0x02}},
        {"JAM after NOPs, normal mode", 0, {0xEA, 0xEA, 0xEA, 0xEA, 0x02}},
        {"declined trap after NOPs, skip-cycle mode", DTV_SPEED_SKIP_CYCLE, {0xEA, 0xEA, 0xEA, 0xEA, 0x00, 0x00, 0x02}},
        {"declined trap after NOPs, normal mode", 0, {0xEA, 0xEA, 0xEA, 0xEA, 0x00, 0x00, 0x02}},
    };
    // Listed only: the code holds its BRK already.
    const auto trap_allowed = mem_map.rom_trap_allowed;
    const int devices = virtual_devices_enabled;
    virtual_devices_enabled = 0;
    trap_insert(&give_back_case::trap);
    for (const auto &c : cases) {
        CLOCK clock[2] = {};
        std::uint32_t ahead[2] = {};
        for (bool watched : {true, false}) {
            test::dtv_cpu_state_reset();
            test::dtv_machine_memory();
            mem_map.rom_trap_allowed = give_back_case::trap_at_code;
            poke(c64dtvmem_ram, CODE, c.code);
            set_speed(c.speed);
            maincpu_clock = 100;
            run_from_code_to_jam(watched);
            clock[watched] = maincpu_clock;
            ahead[watched] = dtv_cycles_ahead;
        }
        EXPECT_EQ(clock[false], clock[true]) << c.what;
        EXPECT_EQ(ahead[false], ahead[true]) << c.what;
        EXPECT_EQ(maincpu_registers.pc, CODE + c.code.size() - 1) << c.what;
    }
    trap_delete(&give_back_case::trap);
    virtual_devices_enabled = devices;
    mem_map.rom_trap_allowed = trap_allowed;
}

// An instruction that writes a segment register through the mapping moves the next fetch to the new
// bank, in the loop's own run as in the watched one.
TEST_F(DtvCpu, ABankWrittenThroughTheMappingMovesTheNextFetch)
{
    for (bool watched : {true, false}) {
        test::dtv_cpu_state_reset();
        test::dtv_machine_memory();
        std::uint8_t *ram = c64dtvmem_ram;
        // SAC #$CC (A is R12, segment 0's bank), LDA #$01: segment 0 now shows physical $4000-$7FFF.
        poke(ram, CODE, {0x32, 0xCC, 0xA9, 0x01, 0xA9, 0x99, 0x02});
        // What the next fetch finds there: SAC #$00, LDA #$42, JAM.
        poke(ram, 0x4000 + CODE + 4, {0x32, 0x00, 0xA9, 0x42, 0x02});
        run_from_code_to_jam(watched);
        EXPECT_EQ(maincpu_registers.a, 0x42) << (watched ? "watched" : "the loop's own run");
        EXPECT_EQ(maincpu_dtv_registers.reg(DTV_REG_SEGMENT_BANK), 1);
    }
}

// A store to the processor port that maps the BASIC ROM over the RAM the code runs in moves the very next
// fetch to the ROM, in the loop's own run as in the watched one.
TEST_F(DtvCpu, APortStoreThatMapsARomOverTheCodeMovesTheNextFetch)
{
    for (bool watched : {true, false}) {
        test::dtv_cpu_state_reset();
        test::dtv_machine_memory();
        c64dtvmem_basic_bank = 0x41; // the BASIC ROM is RAM $1A000-$1BFFF
        c64dtvmem_zero_page_store(0x0000, 0x07);
        c64dtvmem_zero_page_store(0x0001, 0x36); // BASIC off
        std::uint8_t *ram = c64dtvmem_ram;
        // LDA #$37, STA $01 (BASIC on), then in RAM LDA #$11, JAM.
        poke(ram, 0xA000, {0xA9, 0x37, 0x85, 0x01, 0xA9, 0x11, 0x02});
        // What the ROM holds there: LDA #$22, JAM.
        poke(ram + 0x10000, 0xA004, {0xA9, 0x22, 0x02});
        run_from_code_to_jam(watched, 0xA000);
        EXPECT_EQ(maincpu_registers.a, 0x22) << (watched ? "watched" : "the loop's own run");
        EXPECT_EQ(maincpu_registers.pc, 0xA006) << (watched ? "watched" : "the loop's own run");
    }
    c64dtvmem_basic_bank = 0;
}

// The loop's own run keeps A, X and Y apart from the register file while the mapping is the power-on one: a
// SAC or SIR takes effect on the very next instruction, what the power-on registers held reaches the
// registers a new mapping names, and back; as in the watched run.
TEST_F(DtvCpu, AMappingChangeReachesTheNextInstructionInTheLoopsOwnRun)
{
    const struct {
        const char *what;
        std::uint8_t acm, xym; // the mapping the run starts with
        std::initializer_list<std::uint8_t> code; // from CODE, ending in a JAM
        std::array<std::uint8_t, 8> r_out; // R0-R7 after
    } cases[] = {
        // LDA #$11, SAC #$55, LDA #$44, SAC #$00, CLC, ADC #$01.
        {"SAC moves A to R5 and back", 0x00, 0x12, {0xA9, 0x11, 0x32, 0x55, 0xA9, 0x44, 0x32, 0x00, 0x18, 0x69, 0x01, 0x02},
         {0x12, 0, 0, 0, 0, 0x44, 0, 0}},
        // LDX #$22, LDY #$33, SIR #$74, INX, INY, SIR #$12, INX, INY.
        {"SIR moves X and Y to R4 and R7 and back", 0x00, 0x12,
         {0xA2, 0x22, 0xA0, 0x33, 0x42, 0x74, 0xE8, 0xC8, 0x42, 0x12, 0xE8, 0xC8, 0x02},
         {0, 0x34, 0x23, 0, 0x01, 0, 0, 0x01}},
        // LDX #$05, SAC #$22 (A is R2, X's register), CLC, ADC #$01, SAC #$00, TXA.
        {"A on X's register sees the X the power-on mapping left", 0x00, 0x12,
         {0xA2, 0x05, 0x32, 0x22, 0x18, 0x69, 0x01, 0x32, 0x00, 0x8A, 0x02}, {0x06, 0, 0x06, 0, 0, 0, 0, 0}},
        // Started with A on R3/R5: LDA #$80 (R5), SAC #$00, LDA #$07, SIR #$00 (X and Y on R0), INX.
        {"a run started under another mapping", 0x53, 0x12, {0xA9, 0x80, 0x32, 0x00, 0xA9, 0x07, 0x42, 0x00, 0xE8, 0x02},
         {0x08, 0, 0, 0, 0, 0x80, 0, 0}},
    };
    for (const auto &c : cases) {
        for (bool watched : {true, false}) {
            test::dtv_cpu_state_reset();
            test::dtv_machine_memory();
            poke(c64dtvmem_ram, CODE, c.code);
            maincpu_dtv_registers.acm = c.acm;
            maincpu_dtv_registers.xym = c.xym;
            run_from_code_to_jam(watched);
            const char *run = watched ? "watched" : "the loop's own run";
            for (int r = 0; r < 8; r++) {
                EXPECT_EQ(test::record_register(r), c.r_out[r]) << c.what << ", " << run << ": R" << r;
            }
        }
    }
}

// Processor stores into RAM the video chip can see take the byte at once only while their cycle (one back, two
// for a read-modify-write's final write) comes before both the chip's next fetch and its drawing; otherwise
// they go to the chip's synchronised store. Other RAM and the processor port never reach that store.
namespace video_store_case {
CLOCK fetch_clock = 0, draw_clock = 0;
int synchronised_stores = 0;
void synchronised_store(std::uint16_t addr, std::uint8_t value)
{
    ++synchronised_stores;
    c64dtvmem_ram[addr] = value;
}
} // namespace video_store_case

TEST_F(DtvCpu, StoresIntoTheVideoBankTakeTheChipsStoreFromItsNextFetchOrDrawingOn)
{
    namespace v = video_store_case;
    const struct {
        const char *what;
        std::initializer_list<std::uint8_t> code; // from CODE: (a load,) LDA #$5A, the store, JAM
        std::uint16_t at;
        CLOCK store_clock; // the cycle the chip counts the store in
        bool watched;      // a page of the video bank
        std::uint8_t segment_2_bank = 2; // R14: what $8000-$BFFF reaches
    } cases[] = {
        {"STA abs in the bank", {0xA9, 0x5A, 0x8D, 0x00, 0x20, 0x02}, 0x2000, 5, true},
        {"STA zp", {0xA9, 0x5A, 0x85, 0x40, 0x02}, 0x0040, 4, true},
        {"PHA onto the stack page", {0xA9, 0x5A, 0x48, 0x02}, 0x01FF, 4, true},
        {"INC abs, the final write two back", {0xA9, 0x5A, 0xEE, 0x00, 0x20, 0x02}, 0x2000, 6, true},
        {"STA abs outside the bank", {0xA9, 0x5A, 0x8D, 0x00, 0x80, 0x02}, 0x8000, 5, false},
        // $A000 reaches physical $2000, and an LDA $A000 first has built the segment's pages: the chip's store gets
        // the physical address.
        {"STA abs through a segment onto the bank",
         {0xAD, 0x00, 0xA0, 0xA9, 0x5A, 0x8D, 0x00, 0xA0, 0x02},
         0x2000,
         9,
         true,
         0},
    };
    const struct {
        const char *what;
        CLOCK fetch_after, draw_after; // the chip's clocks, after the store's cycle by this much
        bool early;
    } timings[] = {
        {"before the fetch and the drawing", 1, 1, true},
        {"in the cycle of the fetch", 0, 5, false},
        {"in the cycle of the drawing", 5, 0, false},
    };
    for (const auto &c : cases) {
        for (const auto &t : timings) {
            test::dtv_cpu_state_reset();
            maincpu_dtv_registers.reg(DTV_REG_SEGMENT_BANK + 2) = c.segment_2_bank;
            c64dtvmem_chips = c64dtvmem_chip_hooks{};
            c64dtvmem_chips.video_ram_store = v::synchronised_store;
            c64dtvmem_chips.video_fetch_clock = &v::fetch_clock;
            c64dtvmem_chips.video_draw_clock = &v::draw_clock;
            std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
            c64dtvmem_initialize();
            c64dtvmem_select_vic_bank(0);
            poke(c64dtvmem_ram, CODE, c.code);
            v::fetch_clock = c.store_clock + t.fetch_after;
            v::draw_clock = c.store_clock + t.draw_after;
            v::synchronised_stores = 0;
            run_from_code_to_jam(false);
            const bool synchronised = c.watched && !t.early;
            EXPECT_EQ(v::synchronised_stores, synchronised ? 1 : 0) << c.what << ", " << t.what;
            EXPECT_EQ(c64dtvmem_ram[c.at], c.code.begin()[2] == 0xEE ? 1 : 0x5A) << c.what << ", " << t.what;
        }
    }
    // The processor port above the first page's RAM: its handler, which hands the RAM beneath to the chip's
    // store even this early.
    test::dtv_cpu_state_reset();
    c64dtvmem_chips.video_ram_store = v::synchronised_store;
    c64dtvmem_initialize();
    poke(c64dtvmem_ram, CODE, {0xA9, 0x2F, 0x85, 0x00, 0x02}); // LDA #$2F, STA $00
    v::fetch_clock = v::draw_clock = 1000;
    v::synchronised_stores = 0;
    run_from_code_to_jam(false);
    EXPECT_EQ(v::synchronised_stores, 1);
    EXPECT_EQ(c64dtvmem_port.direction, 0x2F);
    c64dtvmem_chips = c64dtvmem_chip_hooks{};
    c64dtvmem_initialize();
}

// ---------------------------------------------------------------------------------------------
// "MAINCPU".

class DtvCpuSnapshot : public DtvCpu {
protected:
    std::string path() const { return dir.file("cpu.zsf"); }
    test::TempDir dir;
};

TEST_F(DtvCpuSnapshot, RoundTripKeepsTheDtvRegistersAndMapping)
{
    cpu_registers &r = maincpu_registers;
    r.pc = 0x1234;
    r.a = 1;
    r.x = 2;
    r.y = 3;
    r.sp = 0xF0;
    cpu_registers_set_status(r, 0xC3);
    for (int n = 3; n <= 7; n++) {
        maincpu_dtv_registers.reg(n) = static_cast<std::uint8_t>(0x30 + n);
    }
    maincpu_dtv_registers.reg(DTV_REG_STACK_PAGE) = 0x05;
    maincpu_dtv_registers.acm = 0x53;
    maincpu_dtv_registers.xym = 0x74;
    dtv_burst.cache[0] = 0xAA;
    dtv_burst.cache[3] = 0xBB;
    dtv_burst.burst_address = 0x1230;
    dtv_cycles_ahead = 5;
    last_opcode_word = 0x1EA;
    maincpu_clock = 123456;

    snapshot_file *f = snapshot_file_new(path().c_str(), 1, 1, "C64DTV");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c64dtvcpu_snapshot_store(f), 0);
    snapshot_file_close(f);

    test::dtv_cpu_state_reset();
    std::uint8_t major, minor;
    f = snapshot_file_open(path().c_str(), &major, &minor, "C64DTV");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c64dtvcpu_snapshot_restore(f), 0);
    snapshot_file_close(f);
    EXPECT_EQ(maincpu_clock, 123456u);
    EXPECT_EQ(r.pc, 0x1234u);
    EXPECT_EQ(r.a, 1);
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(cpu_registers_status(r), 0xE3);
    EXPECT_EQ(maincpu_dtv_registers.reg(7), 0x37);
    EXPECT_EQ(maincpu_dtv_registers.reg(DTV_REG_STACK_PAGE), 0x05);
    EXPECT_EQ(maincpu_dtv_registers.reg(DTV_REG_SEGMENT_TYPES), 0x55);
    EXPECT_EQ(maincpu_dtv_registers.acm, 0x53);
    EXPECT_EQ(maincpu_dtv_registers.xym, 0x74);
    EXPECT_EQ(dtv_burst.cache[3], 0xBB);
    EXPECT_EQ(dtv_burst.burst_address, 0x1230);
    EXPECT_EQ(dtv_cycles_ahead, 5u);
    EXPECT_EQ(last_opcode_word, 0x1EAu);

    // The loop takes the mapping from the record.
    maincpu_registers.pc = CODE;
    poke(ram, CODE, {0xA9, 0x80}); // LDA #$80 into R5
    test::dtv_run_instructions(1);
    EXPECT_EQ(maincpu_dtv_registers.reg(5), 0x80);
}

TEST_F(DtvCpuSnapshot, NewerMajorAndShortModulesAreRefusedAndChangeNothing)
{
    const struct {
        std::uint8_t major;
        int bytes; // of the body; -1: the whole body
    } cases[] = {{2, -1}, {1, 20}, {1, 40}};
    for (const auto &c : cases) {
        SetUp();
        maincpu_clock = 777;
        snapshot_file *f = snapshot_file_new(path().c_str(), 1, 1, "C64DTV");
        ASSERT_NE(f, nullptr);
        snapshot_module *m = snapshot_begin_module(f, "MAINCPU", c.major, 1);
        ASSERT_NE(m, nullptr);
        int n = c.bytes < 0 ? 200 : c.bytes;
        for (int i = 0; i < n; i++) {
            snapshot_put_u8(m, 0x5A);
        }
        snapshot_end_module(m);
        snapshot_file_close(f);

        maincpu_registers.pc = 0x4321;
        maincpu_dtv_registers.acm = 0x21;
        interrupt_status before = *maincpu_interrupts;
        std::uint8_t major, minor;
        f = snapshot_file_open(path().c_str(), &major, &minor, "C64DTV");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(c64dtvcpu_snapshot_restore(f), -1) << "major " << int(c.major) << " bytes " << c.bytes;
        snapshot_file_close(f);
        EXPECT_EQ(maincpu_clock, 777u);
        EXPECT_EQ(maincpu_registers.pc, 0x4321u);
        EXPECT_EQ(maincpu_dtv_registers.acm, 0x21);
        EXPECT_EQ(maincpu_interrupts->irq_clk, before.irq_clk);
        EXPECT_EQ(maincpu_interrupts->global_pending_int, before.global_pending_int);
    }
}

} // namespace
} // namespace ktr
