// 6510 instruction set: cycle counts and the clock of every bus access, opcode by opcode.
#include "tests/core/cpu_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ktr {
namespace {

using test::bus_access;
using test::recording_memory;

// Runs the opcodes one at a time on a recording memory and compares the cycles taken and the
// ordered log of bus accesses with a list worked out from the table below and the addressing
// rules. The test bodies take their cases from all_cases and pass each to check_case, which sets
// up memory and registers, runs one instruction and builds the expected log. The two tests differ
// only in whether opcode fetches go through the memory tables and so show up in the log.
// Registers, clock and memory are program-wide, so each case has to reset them before it sets its
// own values.
enum mode_t { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IND, IZX, IZY, REL };

// A row is found by using the opcode as index, so the order of the table is part of its meaning.
// Rows with penalty 0 in an indexed mode either take the extra cycle on every run, as STA ABX does
// with 5, or have no page to cross. The penalty is consulted only for ABX, ABY and IZY.
struct opcode_row {
    const char *mnemonic;
    mode_t mode;
    int cycles;  // base cycle count (branches: not taken)
    int penalty; // one more cycle when the indexing crosses a page (branches: see the test)
};

// The opcode table of the 6510 as documented for this processor.
constexpr opcode_row opcode_table[256] = {
    {"BRK", IMP, 7, 0}, // $00
    {"ORA", IZX, 6, 0}, // $01
    {"JAM", IMP, 0, 0}, // $02
    {"SLO", IZX, 8, 0}, // $03
    {"NOOP", ZP, 3, 0}, // $04
    {"ORA", ZP, 3, 0}, // $05
    {"ASL", ZP, 5, 0}, // $06
    {"SLO", ZP, 5, 0}, // $07
    {"PHP", IMP, 3, 0}, // $08
    {"ORA", IMM, 2, 0}, // $09
    {"ASL", ACC, 2, 0}, // $0A
    {"ANC", IMM, 2, 0}, // $0B
    {"NOOP", ABS, 4, 0}, // $0C
    {"ORA", ABS, 4, 0}, // $0D
    {"ASL", ABS, 6, 0}, // $0E
    {"SLO", ABS, 6, 0}, // $0F
    {"BPL", REL, 2, 1}, // $10
    {"ORA", IZY, 5, 1}, // $11
    {"JAM", IMP, 0, 0}, // $12
    {"SLO", IZY, 8, 0}, // $13
    {"NOOP", ZPX, 4, 0}, // $14
    {"ORA", ZPX, 4, 0}, // $15
    {"ASL", ZPX, 6, 0}, // $16
    {"SLO", ZPX, 6, 0}, // $17
    {"CLC", IMP, 2, 0}, // $18
    {"ORA", ABY, 4, 1}, // $19
    {"NOOP", IMP, 2, 0}, // $1A
    {"SLO", ABY, 7, 0}, // $1B
    {"NOOP", ABX, 4, 1}, // $1C
    {"ORA", ABX, 4, 1}, // $1D
    {"ASL", ABX, 7, 0}, // $1E
    {"SLO", ABX, 7, 0}, // $1F
    {"JSR", ABS, 6, 0}, // $20
    {"AND", IZX, 6, 0}, // $21
    {"JAM", IMP, 0, 0}, // $22
    {"RLA", IZX, 8, 0}, // $23
    {"BIT", ZP, 3, 0}, // $24
    {"AND", ZP, 3, 0}, // $25
    {"ROL", ZP, 5, 0}, // $26
    {"RLA", ZP, 5, 0}, // $27
    {"PLP", IMP, 4, 0}, // $28
    {"AND", IMM, 2, 0}, // $29
    {"ROL", ACC, 2, 0}, // $2A
    {"ANC", IMM, 2, 0}, // $2B
    {"BIT", ABS, 4, 0}, // $2C
    {"AND", ABS, 4, 0}, // $2D
    {"ROL", ABS, 6, 0}, // $2E
    {"RLA", ABS, 6, 0}, // $2F
    {"BMI", REL, 2, 1}, // $30
    {"AND", IZY, 5, 1}, // $31
    {"JAM", IMP, 0, 0}, // $32
    {"RLA", IZY, 8, 0}, // $33
    {"NOOP", ZPX, 4, 0}, // $34
    {"AND", ZPX, 4, 0}, // $35
    {"ROL", ZPX, 6, 0}, // $36
    {"RLA", ZPX, 6, 0}, // $37
    {"SEC", IMP, 2, 0}, // $38
    {"AND", ABY, 4, 1}, // $39
    {"NOOP", IMP, 2, 0}, // $3A
    {"RLA", ABY, 7, 0}, // $3B
    {"NOOP", ABX, 4, 1}, // $3C
    {"AND", ABX, 4, 1}, // $3D
    {"ROL", ABX, 7, 0}, // $3E
    {"RLA", ABX, 7, 0}, // $3F
    {"RTI", IMP, 6, 0}, // $40
    {"EOR", IZX, 6, 0}, // $41
    {"JAM", IMP, 0, 0}, // $42
    {"SRE", IZX, 8, 0}, // $43
    {"NOOP", ZP, 3, 0}, // $44
    {"EOR", ZP, 3, 0}, // $45
    {"LSR", ZP, 5, 0}, // $46
    {"SRE", ZP, 5, 0}, // $47
    {"PHA", IMP, 3, 0}, // $48
    {"EOR", IMM, 2, 0}, // $49
    {"LSR", ACC, 2, 0}, // $4A
    {"ASR", IMM, 2, 0}, // $4B
    {"JMP", ABS, 3, 0}, // $4C
    {"EOR", ABS, 4, 0}, // $4D
    {"LSR", ABS, 6, 0}, // $4E
    {"SRE", ABS, 6, 0}, // $4F
    {"BVC", REL, 2, 1}, // $50
    {"EOR", IZY, 5, 1}, // $51
    {"JAM", IMP, 0, 0}, // $52
    {"SRE", IZY, 8, 0}, // $53
    {"NOOP", ZPX, 4, 0}, // $54
    {"EOR", ZPX, 4, 0}, // $55
    {"LSR", ZPX, 6, 0}, // $56
    {"SRE", ZPX, 6, 0}, // $57
    {"CLI", IMP, 2, 0}, // $58
    {"EOR", ABY, 4, 1}, // $59
    {"NOOP", IMP, 2, 0}, // $5A
    {"SRE", ABY, 7, 0}, // $5B
    {"NOOP", ABX, 4, 1}, // $5C
    {"EOR", ABX, 4, 1}, // $5D
    {"LSR", ABX, 7, 0}, // $5E
    {"SRE", ABX, 7, 0}, // $5F
    {"RTS", IMP, 6, 0}, // $60
    {"ADC", IZX, 6, 0}, // $61
    {"JAM", IMP, 0, 0}, // $62
    {"RRA", IZX, 8, 0}, // $63
    {"NOOP", ZP, 3, 0}, // $64
    {"ADC", ZP, 3, 0}, // $65
    {"ROR", ZP, 5, 0}, // $66
    {"RRA", ZP, 5, 0}, // $67
    {"PLA", IMP, 4, 0}, // $68
    {"ADC", IMM, 2, 0}, // $69
    {"ROR", ACC, 2, 0}, // $6A
    {"ARR", IMM, 2, 0}, // $6B
    {"JMP", IND, 5, 0}, // $6C
    {"ADC", ABS, 4, 0}, // $6D
    {"ROR", ABS, 6, 0}, // $6E
    {"RRA", ABS, 6, 0}, // $6F
    {"BVS", REL, 2, 1}, // $70
    {"ADC", IZY, 5, 1}, // $71
    {"JAM", IMP, 0, 0}, // $72
    {"RRA", IZY, 8, 0}, // $73
    {"NOOP", ZPX, 4, 0}, // $74
    {"ADC", ZPX, 4, 0}, // $75
    {"ROR", ZPX, 6, 0}, // $76
    {"RRA", ZPX, 6, 0}, // $77
    {"SEI", IMP, 2, 0}, // $78
    {"ADC", ABY, 4, 1}, // $79
    {"NOOP", IMP, 2, 0}, // $7A
    {"RRA", ABY, 7, 0}, // $7B
    {"NOOP", ABX, 4, 1}, // $7C
    {"ADC", ABX, 4, 1}, // $7D
    {"ROR", ABX, 7, 0}, // $7E
    {"RRA", ABX, 7, 0}, // $7F
    {"NOOP", IMM, 2, 0}, // $80
    {"STA", IZX, 6, 0}, // $81
    {"NOOP", IMM, 2, 0}, // $82
    {"SAX", IZX, 6, 0}, // $83
    {"STY", ZP, 3, 0}, // $84
    {"STA", ZP, 3, 0}, // $85
    {"STX", ZP, 3, 0}, // $86
    {"SAX", ZP, 3, 0}, // $87
    {"DEY", IMP, 2, 0}, // $88
    {"NOOP", IMM, 2, 0}, // $89
    {"TXA", IMP, 2, 0}, // $8A
    {"ANE", IMM, 2, 0}, // $8B
    {"STY", ABS, 4, 0}, // $8C
    {"STA", ABS, 4, 0}, // $8D
    {"STX", ABS, 4, 0}, // $8E
    {"SAX", ABS, 4, 0}, // $8F
    {"BCC", REL, 2, 1}, // $90
    {"STA", IZY, 6, 0}, // $91
    {"JAM", IMP, 0, 0}, // $92
    {"SHA", IZY, 6, 0}, // $93
    {"STY", ZPX, 4, 0}, // $94
    {"STA", ZPX, 4, 0}, // $95
    {"STX", ZPY, 4, 0}, // $96
    {"SAX", ZPY, 4, 0}, // $97
    {"TYA", IMP, 2, 0}, // $98
    {"STA", ABY, 5, 0}, // $99
    {"TXS", IMP, 2, 0}, // $9A
    {"SHS", ABY, 5, 0}, // $9B
    {"SHY", ABX, 5, 0}, // $9C
    {"STA", ABX, 5, 0}, // $9D
    {"SHX", ABY, 5, 0}, // $9E
    {"SHA", ABY, 5, 0}, // $9F
    {"LDY", IMM, 2, 0}, // $A0
    {"LDA", IZX, 6, 0}, // $A1
    {"LDX", IMM, 2, 0}, // $A2
    {"LAX", IZX, 6, 0}, // $A3
    {"LDY", ZP, 3, 0}, // $A4
    {"LDA", ZP, 3, 0}, // $A5
    {"LDX", ZP, 3, 0}, // $A6
    {"LAX", ZP, 3, 0}, // $A7
    {"TAY", IMP, 2, 0}, // $A8
    {"LDA", IMM, 2, 0}, // $A9
    {"TAX", IMP, 2, 0}, // $AA
    {"LXA", IMM, 2, 0}, // $AB
    {"LDY", ABS, 4, 0}, // $AC
    {"LDA", ABS, 4, 0}, // $AD
    {"LDX", ABS, 4, 0}, // $AE
    {"LAX", ABS, 4, 0}, // $AF
    {"BCS", REL, 2, 1}, // $B0
    {"LDA", IZY, 5, 1}, // $B1
    {"JAM", IMP, 0, 0}, // $B2
    {"LAX", IZY, 5, 1}, // $B3
    {"LDY", ZPX, 4, 0}, // $B4
    {"LDA", ZPX, 4, 0}, // $B5
    {"LDX", ZPY, 4, 0}, // $B6
    {"LAX", ZPY, 4, 0}, // $B7
    {"CLV", IMP, 2, 0}, // $B8
    {"LDA", ABY, 4, 1}, // $B9
    {"TSX", IMP, 2, 0}, // $BA
    {"LAS", ABY, 4, 1}, // $BB
    {"LDY", ABX, 4, 1}, // $BC
    {"LDA", ABX, 4, 1}, // $BD
    {"LDX", ABY, 4, 1}, // $BE
    {"LAX", ABY, 4, 1}, // $BF
    {"CPY", IMM, 2, 0}, // $C0
    {"CMP", IZX, 6, 0}, // $C1
    {"NOOP", IMM, 2, 0}, // $C2
    {"DCP", IZX, 8, 0}, // $C3
    {"CPY", ZP, 3, 0}, // $C4
    {"CMP", ZP, 3, 0}, // $C5
    {"DEC", ZP, 5, 0}, // $C6
    {"DCP", ZP, 5, 0}, // $C7
    {"INY", IMP, 2, 0}, // $C8
    {"CMP", IMM, 2, 0}, // $C9
    {"DEX", IMP, 2, 0}, // $CA
    {"SBX", IMM, 2, 0}, // $CB
    {"CPY", ABS, 4, 0}, // $CC
    {"CMP", ABS, 4, 0}, // $CD
    {"DEC", ABS, 6, 0}, // $CE
    {"DCP", ABS, 6, 0}, // $CF
    {"BNE", REL, 2, 1}, // $D0
    {"CMP", IZY, 5, 1}, // $D1
    {"JAM", IMP, 0, 0}, // $D2
    {"DCP", IZY, 8, 0}, // $D3
    {"NOOP", ZPX, 4, 0}, // $D4
    {"CMP", ZPX, 4, 0}, // $D5
    {"DEC", ZPX, 6, 0}, // $D6
    {"DCP", ZPX, 6, 0}, // $D7
    {"CLD", IMP, 2, 0}, // $D8
    {"CMP", ABY, 4, 1}, // $D9
    {"NOOP", IMP, 2, 0}, // $DA
    {"DCP", ABY, 7, 0}, // $DB
    {"NOOP", ABX, 4, 1}, // $DC
    {"CMP", ABX, 4, 1}, // $DD
    {"DEC", ABX, 7, 0}, // $DE
    {"DCP", ABX, 7, 0}, // $DF
    {"CPX", IMM, 2, 0}, // $E0
    {"SBC", IZX, 6, 0}, // $E1
    {"NOOP", IMM, 2, 0}, // $E2
    {"ISB", IZX, 8, 0}, // $E3
    {"CPX", ZP, 3, 0}, // $E4
    {"SBC", ZP, 3, 0}, // $E5
    {"INC", ZP, 5, 0}, // $E6
    {"ISB", ZP, 5, 0}, // $E7
    {"INX", IMP, 2, 0}, // $E8
    {"SBC", IMM, 2, 0}, // $E9
    {"NOP", IMP, 2, 0}, // $EA
    {"USBC", IMM, 2, 0}, // $EB
    {"CPX", ABS, 4, 0}, // $EC
    {"SBC", ABS, 4, 0}, // $ED
    {"INC", ABS, 6, 0}, // $EE
    {"ISB", ABS, 6, 0}, // $EF
    {"BEQ", REL, 2, 1}, // $F0
    {"SBC", IZY, 5, 1}, // $F1
    {"JAM", IMP, 0, 0}, // $F2
    {"ISB", IZY, 8, 0}, // $F3
    {"NOOP", ZPX, 4, 0}, // $F4
    {"SBC", ZPX, 4, 0}, // $F5
    {"INC", ZPX, 6, 0}, // $F6
    {"ISB", ZPX, 6, 0}, // $F7
    {"SED", IMP, 2, 0}, // $F8
    {"SBC", ABY, 4, 1}, // $F9
    {"NOOP", IMP, 2, 0}, // $FA
    {"ISB", ABY, 7, 0}, // $FB
    {"NOOP", ABX, 4, 1}, // $FC
    {"SBC", ABX, 4, 1}, // $FD
    {"INC", ABX, 7, 0}, // $FE
    {"ISB", ABX, 7, 0}, // $FF
};

// Goes through std::string so that the characters are compared; == on two const char pointers
// would compare addresses.
bool is_one_of(const char *m, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (std::string(m) == n) {
            return true;
        }
    }
    return false;
}

// Groups opcodes by the data accesses expected after the fetch. K_NONE expects none, while
// K_SPECIAL is handled opcode by opcode because its accesses do not follow from the addressing
// mode.
enum kind_t { K_READ, K_WRITE, K_RMW, K_NONE, K_SPECIAL };

// The order of the tests matters. The jumps and returns carry the modes ABS, IND or IMP in the
// table, so they must be picked out first, or JMP would end up as a read and RTS as an opcode with
// no access. What no test claims is a read.
kind_t kind_of(int op)
{
    const opcode_row &r = opcode_table[op];
    if (is_one_of(r.mnemonic, {"JMP", "JSR", "BRK", "RTS", "RTI"}) || r.mode == REL) {
        return K_SPECIAL;
    }
    if (r.mode == IMP || r.mode == ACC || r.mode == IMM) {
        return K_NONE;
    }
    if (is_one_of(r.mnemonic, {"STA", "STX", "STY", "SAX", "SHA", "SHX", "SHY", "SHS"})) {
        return K_WRITE;
    }
    if (is_one_of(r.mnemonic, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "SLO", "RLA", "SRE", "RRA", "DCP", "ISB"})) {
        return K_RMW;
    }
    // Only the zero page forms are left out; NOOP with ABS or ABX falls through to K_READ and its
    // read is expected in the log.
    if (std::string(r.mnemonic) == "NOOP" && (r.mode == ZP || r.mode == ZPX)) {
        return K_NONE; // no data read
    }
    return K_READ;
}

// Tells whether the third instruction byte is fetched right after the second, at T+2. JSR ($20) is
// excluded because it reads its high byte only at T+5, which check_case lists separately.
bool fetches_two_operands(int op)
{
    const opcode_row &r = opcode_table[op];
    return (r.mode == ABS || r.mode == ABX || r.mode == ABY || r.mode == IND) && op != 0x20;
}

constexpr std::uint16_t CODE = 0x0400;
constexpr std::uint8_t ZP_OPERAND = 0x40;
// Chosen so that the index alone decides on a crossing: $1230 + $05 = $1235 stays in the page,
// $1230 + $F0 = $1320 leaves it.
constexpr std::uint16_t ABS_OPERAND = 0x1230;

// For branches, cross goes together with taken, since a branch that is not taken has no target
// page to reach.
struct bus_case {
    int op;
    bool cross;     // indexed modes: the index crosses a page; branches: taken across a page
    bool taken;     // branches only
    bool slow_fetch;
};

std::string case_name(const bus_case &c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "$%02X %s%s%s%s", c.op, opcode_table[c.op].mnemonic, c.cross ? " crossing" : "",
                  c.taken ? " taken" : "", c.slow_fetch ? " (fetch through tables)" : "");
    return buf;
}

std::string format_log(const std::vector<bus_access> &log)
{
    std::string s;
    char buf[48];
    for (const auto &a : log) {
        std::snprintf(buf, sizeof buf, "%c $%04X @T+%d%s; ", a.kind, a.addr, static_cast<int>(a.clk), a.rmw ? " rmw" : "");
        s += buf;
    }
    return s;
}

// Sets up memory and registers for the case, runs one instruction starting at clock T = 100, and
// compares what happened with what the table and the addressing rules say.
void check_case(const bus_case &c)
{
    // Adds the case name to every failure message until the function returns; without it a failure
    // could not be traced to its opcode, as one test runs all cases.
    SCOPED_TRACE(case_name(c));
    const opcode_row &row = opcode_table[c.op];
    // The reset clears the registers and the clock, and install zeroes the RAM and empties the
    // log, so both have to come before any value is set for the case.
    test::cpu_harness_reset();
    recording_memory::install(c.slow_fetch);
    std::uint8_t *ram = recording_memory::ram;

    std::uint16_t pc = CODE;
    if (row.mode == REL && c.cross) {
        // A page-crossing branch needs an opcode near the end of a page: the next instruction is
        // at $04F2, and the offset $30 leads to $0522. From $0400 the offset $10 leads to $0412,
        // in the same page.
        pc = 0x04F0;
    }
    ram[pc] = static_cast<std::uint8_t>(c.op);
    ram[pc + 1] = row.mode == REL ? (c.cross ? 0x30 : 0x10) : ZP_OPERAND;
    // High byte of the absolute operand; shorter instructions do not use it as an operand.
    ram[pc + 2] = 0x12;
    if (row.mode == ABS || row.mode == ABX || row.mode == ABY || c.op == 0x20) {
        ram[pc + 1] = ABS_OPERAND & 0xFF;
    }
    if (row.mode == IND) {
        ram[pc + 1] = 0xFF; // JMP ($12FF): high byte from $1200
        ram[0x12FF] = 0x00;
        ram[0x1200] = 0x20;
    }

    // Goes into both X and Y, so the same setup serves the ABX, ABY and IZY modes.
    std::uint8_t index = c.cross ? 0xF0 : 0x05;
    maincpu_registers.pc = pc;
    maincpu_registers.sp = 0xFD;
    // With all bits set in A, the value A & X that SHA and SHS work with is simply X.
    maincpu_registers.a = 0xFF;
    maincpu_registers.x = index;
    maincpu_registers.y = index;
    maincpu_registers.z = 1;
    // The pointer is at $40 + 4, so $44/$45 hold $1230. X is replaced here because the common
    // index would look for the pointer elsewhere.
    if (row.mode == IZX) {
        maincpu_registers.x = 0x04;
        ram[ZP_OPERAND + 4] = ABS_OPERAND & 0xFF;
        ram[ZP_OPERAND + 5] = ABS_OPERAND >> 8;
    }
    if (row.mode == IZY) {
        ram[ZP_OPERAND] = ABS_OPERAND & 0xFF;
        ram[ZP_OPERAND + 1] = ABS_OPERAND >> 8;
    }
    // Pulling starts at $01FE, as SP is $FD. RTS takes $30 and $12 from $01FE and $01FF. RTI takes
    // the status from $01FE and the low byte from $01FF, then SP wraps to $00 and the high byte
    // comes from $0100.
    if (c.op == 0x60 || c.op == 0x40) { // RTS / RTI pull $1230 (RTI first pulls a status byte)
        ram[0x1FE] = c.op == 0x40 ? 0x20 : 0x30;
        ram[0x1FF] = c.op == 0x40 ? 0x30 : 0x12;
        ram[0x100] = 0x12;
    }
    // The vector BRK jumps through, pointing to $2000.
    ram[0xFFFE] = 0x00;
    ram[0xFFFF] = 0x20;

    if (row.mode == REL) {
        // Make the branch condition true or false: flags N V C Z as the opcode tests them.
        bool flag_set = (c.op & 0x20) != 0;
        // Bit 5 of a branch opcode is the flag value it branches on, and the top two bits select
        // the flag. For BNE ($D0) bit 5 is clear, so a taken branch needs Z clear: want is false
        // and z becomes 1.
        bool want = c.taken ? flag_set : !flag_set;
        switch (c.op >> 6) {
        case 0: maincpu_registers.n = want ? 0x80 : 0x00; break;
        case 1: maincpu_registers.p = want ? P_OVERFLOW : 0; break;
        // z holds a result, not a flag: the zero flag counts as set when z is 0. In the same way n
        // carries the sign in bit 7.
        case 2: maincpu_registers.p = want ? P_CARRY : 0; break;
        case 3: maincpu_registers.z = want ? 0 : 1; break;
        }
    }

    const CLOCK T = 100;
    maincpu_clock = T;
    // The watcher records a fetch before it decides to stop, so one instruction gives two entries:
    // its own start and the start of the next one. The second is the end clock, and the run stops
    // there before the next opcode is read.
    auto trace = test::cpu_run_instructions(1);
    ASSERT_EQ(trace.clk.size(), 2u);
    CLOCK end = trace.clk[1];

    std::vector<bus_access> want;
    auto at = [&](int k) { return static_cast<CLOCK>(T + k); };
    // The byte after the opcode is read at T+1 even by one-byte instructions, so two fetches are
    // the minimum. With direct fetches none of these entries appear.
    if (c.slow_fetch) {
        want.push_back({'R', pc, at(0), 0});
        want.push_back({'R', static_cast<std::uint16_t>(pc + 1), at(1), 0});
        if (fetches_two_operands(c.op)) {
            want.push_back({'R', static_cast<std::uint16_t>(pc + 2), at(2), 0});
        }
    }

    bool indexed = row.mode == ABX || row.mode == ABY || row.mode == IZY;
    bool crossed = indexed && c.cross;
    // LDA ABX goes from 4 to 5 cycles on a crossing; STA ABX stays at 5 because its penalty is 0.
    int expected_cycles = row.cycles + (crossed && row.penalty ? 1 : 0);

    std::uint16_t ea = 0, unfixed = 0;
    // Read after the instruction has run. That works because no ABX opcode in the table changes X
    // and no ABY or IZY opcode changes Y. The zero page modes use index instead, since LDX ZPY,
    // for one, overwrites X.
    std::uint16_t idx = (row.mode == ABX || row.mode == ZPX) ? maincpu_registers.x : maincpu_registers.y;
    switch (row.mode) {
    case ZP: ea = ZP_OPERAND; break;
    case ZPX: case ZPY: ea = (ZP_OPERAND + index) & 0xFF; break;
    case ABS: case IZX: ea = ABS_OPERAND; break;
    case ABX: case ABY: case IZY:
        ea = static_cast<std::uint16_t>(ABS_OPERAND + idx);
        // The address before the carry reaches the high byte: for $1230 + $F0 the low byte is
        // already $20 but the page is still $12, giving $1220 instead of $1320. Without a crossing
        // it equals ea.
        unfixed = static_cast<std::uint16_t>((ABS_OPERAND & 0xFF00) | (ea & 0xFF));
        break;
    default: break;
    }
    // Both pointer bytes come through the port routines and carry the same clock, T+2, so only
    // their order in the log tells them apart.
    auto pointer_reads = [&]() {
        std::uint16_t zp = row.mode == IZX ? ZP_OPERAND + 4 : ZP_OPERAND;
        want.push_back({'r', zp, at(2), 0});
        want.push_back({'r', static_cast<std::uint16_t>(zp + 1), at(2), 0});
    };

    kind_t kind = kind_of(c.op);
    if (kind == K_READ) {
        switch (row.mode) {
        case ZP: case ZPX: case ZPY: want.push_back({'r', ea, at(2), 0}); break;
        case ABS: want.push_back({'R', ea, at(3), 0}); break;
        case ABX: case ABY:
            // A read spends its extra cycle on the address with the uncorrected page, $1220 at
            // T+3, and then reads $1320 at T+4. Without a crossing the first address is already
            // right and is the only one read.
            if (crossed) {
                want.push_back({'R', unfixed, at(3), 0});
                want.push_back({'R', ea, at(4), 0});
            } else {
                want.push_back({'R', ea, at(3), 0});
            }
            break;
        case IZX: pointer_reads(); want.push_back({'R', ea, at(5), 0}); break;
        case IZY:
            pointer_reads();
            if (crossed) {
                want.push_back({'R', unfixed, at(4), 0});
                want.push_back({'R', ea, at(5), 0});
            } else {
                want.push_back({'R', ea, at(4), 0});
            }
            break;
        default: FAIL() << "read mode not covered";
        }
    } else if (kind == K_WRITE) {
        bool unstable = is_one_of(row.mnemonic, {"SHA", "SHX", "SHY", "SHS"});
        std::uint16_t target = ea;
        // On a crossing these stores replace the high byte of the address by the stored register
        // value ANDed with a page number plus one. For SHX ABY, X is $F0 and the indexed address
        // $1320, so $F0 & $14 = $10 and the write goes to $1020.
        if (unstable && crossed) {
            unsigned src = std::string(row.mnemonic) == "SHX" ? maincpu_registers.x
                           : std::string(row.mnemonic) == "SHY" ? maincpu_registers.y
                                                                 : (maincpu_registers.a & maincpu_registers.x);
            // SHA IZY ($93) takes the page from the pointer before indexing, $12 + 1 = $13; the
            // others take it from the indexed address, $13 + 1 = $14.
            unsigned high = c.op == 0x93 ? (ABS_OPERAND >> 8) + 1 : ((ABS_OPERAND + idx) >> 8) + 1;
            target = static_cast<std::uint16_t>(((src & high & 0xFF) << 8) | (ea & 0xFF));
        }
        // Writes are logged with the clock at the end of the instruction, so each offset here
        // equals the base cycle count in the table: 3 for ZP, 5 for ABX, 6 for IZY.
        switch (row.mode) {
        case ZP: want.push_back({'w', ea, at(3), 0}); break;
        // SAX ZPY ($97) is expected to write through the tables, the other indexed zero page
        // stores through the port routine.
        case ZPX: case ZPY: want.push_back({c.op == 0x97 ? 'W' : 'w', ea, at(4), 0}); break;
        case ABS: want.push_back({'W', ea, at(4), 0}); break;
        case ABX: case ABY:
            // Indexed stores make this read with or without a crossing, which is why their cycle
            // count is fixed. With index $05 it hits $1235, the same address as the write.
            want.push_back({'R', unfixed, at(3), 0});
            want.push_back({'W', target, at(5), 0});
            break;
        case IZX: pointer_reads(); want.push_back({'W', ea, at(6), 0}); break;
        case IZY:
            pointer_reads();
            want.push_back({'R', unfixed, at(4), 0});
            want.push_back({'W', target, at(6), 0});
            break;
        default: FAIL() << "write mode not covered";
        }
    } else if (kind == K_RMW) {
        // One write entry is expected, with the rmw mark set and the clock at the end of the
        // instruction. It goes through the tables even in zero page, where the read usually uses
        // the port routine.
        switch (row.mode) {
        case ZP:
            want.push_back({'r', ea, at(2), 0});
            want.push_back({'W', ea, at(5), 1});
            break;
        case ZPX:
            // DEC ZPX and DCP ZPX read through the tables, unlike the other opcodes of this mode.
            want.push_back({(c.op == 0xD6 || c.op == 0xD7) ? 'R' : 'r', ea, at(2), 0});
            want.push_back({'W', ea, at(6), 1});
            break;
        case ABS:
            want.push_back({'R', ea, at(3), 0});
            want.push_back({'W', ea, at(6), 1});
            break;
        case ABX: case ABY:
            // The uncorrected address is read even when no page is crossed, so these opcodes take
            // 7 cycles either way.
            want.push_back({'R', unfixed, at(3), 0});
            want.push_back({'R', ea, at(4), 0});
            want.push_back({'W', ea, at(7), 1});
            break;
        case IZX:
            pointer_reads();
            want.push_back({'R', ea, at(5), 0});
            want.push_back({'W', ea, at(8), 1});
            break;
        case IZY:
            pointer_reads();
            want.push_back({'R', unfixed, at(4), 0});
            want.push_back({'R', ea, at(5), 0});
            want.push_back({'W', ea, at(8), 1});
            break;
        default: FAIL() << "read-modify-write mode not covered";
        }
    } else if (kind == K_SPECIAL) {
        switch (c.op) {
        case 0x4C: break;
        case 0x6C:
            // The pointer does not carry into the next page: after $12FF the high byte comes from
            // $1200, not $1300.
            want.push_back({'R', 0x12FF, at(3), 0});
            want.push_back({'R', 0x1200, at(4), 0});
            break;
        // Expected with direct fetches too, so this operand byte is logged in both tests. The
        // pushes of the return address are not in the expected log.
        case 0x20: want.push_back({'R', static_cast<std::uint16_t>(pc + 2), at(5), 0}); break;
        // RTS reads from the pulled address itself before moving on to the byte after it.
        case 0x60: want.push_back({'R', ABS_OPERAND, at(5), 0}); break;
        case 0x40: break;
        case 0x00:
            // The high byte of the vector is read before the low byte, both at the end clock of
            // the 7 cycles.
            want.push_back({'R', 0xFFFF, at(7), 0});
            want.push_back({'R', 0xFFFE, at(7), 0});
            break;
        default: // branches
            // A branch that is not taken adds no access and keeps the 2 cycles of its row. A taken
            // one reads the following opcode address at T+2. On a crossing it also reads the
            // target with the old page at T+3: next is $04F2 and the target $0522, so the read
            // hits $0422.
            if (c.taken) {
                std::uint16_t next = static_cast<std::uint16_t>(pc + 2);
                want.push_back({'R', next, at(2), 0});
                expected_cycles = 3;
                if (c.cross) {
                    std::uint16_t target = static_cast<std::uint16_t>(next + 0x30);
                    want.push_back({'R', static_cast<std::uint16_t>((next & 0xFF00) | (target & 0xFF)), at(3), 0});
                    expected_cycles = 4;
                }
            }
            break;
        }
    }

    EXPECT_EQ(static_cast<int>(end - T), expected_cycles);
    // The logs must match entry by entry, so an extra, missing or reordered access fails as surely
    // as a wrong address, clock or rmw mark.
    EXPECT_TRUE(recording_memory::log == want) << "got:  " << format_log(recording_memory::log)
                                            << "\nwant: " << format_log(want);
    // The mark must be down again after the instruction, or later accesses would be logged as part
    // of a read-modify-write.
    EXPECT_EQ(maincpu_rmw_active, 0);
    if (row.mode == REL) {
        // The flag must be set in the last opcode word for a taken branch within the page and for
        // no other branch case.
        bool delay = (last_opcode_word & OPINFO_BRANCH_DELAY) != 0;
        EXPECT_EQ(delay, c.taken && !c.cross);
    }
}

// Each opcode gets a plain case, in which indexed modes stay in the page and branches are not
// taken. ABX, ABY and IZY add a crossing case, branches add taken and taken across a page, so BNE
// yields three cases and LDA ABX two.
std::vector<bus_case> all_cases(bool slow_fetch)
{
    std::vector<bus_case> cases;
    for (int op = 0; op < 256; op++) {
        const opcode_row &row = opcode_table[op];
        // JAM halts the processor, so there is no next fetch to give an end clock; its table row
        // has 0 cycles.
        if (std::string(row.mnemonic) == "JAM") {
            continue;
        }
        cases.push_back({op, false, false, slow_fetch});
        if (row.mode == ABX || row.mode == ABY || row.mode == IZY) {
            cases.push_back({op, true, false, slow_fetch});
        }
        if (row.mode == REL) {
            cases.push_back({op, false, true, slow_fetch});
            cases.push_back({op, true, true, slow_fetch});
        }
    }
    return cases;
}

TEST(Cpu6510Bus, EveryOpcodeDirectFetch)
{
    // A failed ASSERT or FAIL leaves only check_case, so the loop goes on and one bad opcode does
    // not hide the others.
    for (const auto &c : all_cases(false)) {
        check_case(c);
    }
}

// Repeats the same cases with the fetches logged as well, which also checks the clock of every
// opcode and operand fetch.
TEST(Cpu6510Bus, EveryOpcodeFetchThroughTables)
{
    for (const auto &c : all_cases(true)) {
        check_case(c);
    }
}

} // namespace
} // namespace ktr
