// While a 1541 runs its ROM with interrupts held off, the computer's reads of the bus skip the catch-up up to the
// drive's next instruction that could change the lines or go where the ROM alone does not tell. That reach must
// never be longer than what the drive really runs: a ROM of our own (tests/drive/asm/drivereach.s) holds labelled
// pieces with known bounds and a program that stores to VIA 1 at many distances; a reference of the test's own walks
// every path (both ways at each branch, calls and returns with a model of the stack page) for the fewest cycles to
// such an instruction, for the own ROM and for the original DOS's serial send loop. Through the real catch-up the
// computer must see the same bus values at the same clocks, and the drive must end in the same state, with the
// shortcut on and off, however the catch-up is sliced.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chips/via.h"
#include "core/interrupt.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/drivereach.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "tests/drive/drive_state.h"
#include "tests/support/opcode_cycles.h"
#include "tests/drive/drive_unit_support.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;
constexpr unsigned NEVER = 0xFFFF;

// The labels of the ROM's table at $FF00, in its order.
enum label : unsigned {
    c_straight, c_quiet_stores, c_index_quiet, c_index_stop, c_pointer_y, c_pointer_x, c_mirror, c_modify,
    c_taken_short, c_not_taken_short, c_loop_exit, c_cli, c_plp, c_rti, c_jmp_ind, c_brk,
    c_jam, c_tas, c_las, c_call_clean, c_call_push, c_call_mixed, c_txs, c_page1,
    c_page1_indexed, c_pull, c_return, c_ram_call, c_ram_jump, c_forever, c_forever_call, r_target,
    r_return, l_reset, l_code_end, u_unstable, u_mirror, u_reset_unstable, u_reset_mirror, l_unsound_end,
    LABELS
};

// ---------------------------------------------------------------------------------------------------------------
// The reference: the drive's processor on the 1541's map, walked path by path. It knows the real (fewest) cycle
// count of every opcode, follows both ways of a branch, and keeps the stack page byte by byte (known or not), so
// that a return goes where the stack says or ends the walk where it cannot be told.

enum class mode : std::uint8_t { imp, imm, zp, zpx, zpy, ab, abx, aby, ind, izx, izy, rel, jam };

constexpr mode mode_of(unsigned op)
{
    const unsigned cc = op & 3, bbb = (op >> 2) & 7, aaa = op >> 5;
    switch (cc) {
    case 0: {
        constexpr mode m[8] = {mode::imm, mode::zp, mode::imp, mode::ab, mode::rel, mode::zpx, mode::imp, mode::abx};
        if (op == 0x00 || op == 0x40 || op == 0x60) {
            return mode::imp;
        }
        if (op == 0x20) {
            return mode::ab;
        }
        return op == 0x6C ? mode::ind : m[bbb];
    }
    case 1: {
        constexpr mode m[8] = {mode::izx, mode::zp, mode::imm, mode::ab, mode::izy, mode::zpx, mode::aby, mode::abx};
        return m[bbb];
    }
    case 2: {
        constexpr mode m[8] = {mode::imm, mode::zp, mode::imp, mode::ab, mode::jam, mode::zpx, mode::imp, mode::abx};
        if (bbb == 0 && aaa < 4) {
            return mode::jam;
        }
        if (op == 0x96 || op == 0xB6) {
            return mode::zpy;
        }
        return op == 0x9E || op == 0xBE ? mode::aby : m[bbb];
    }
    default: {
        constexpr mode m[8] = {mode::izx, mode::zp, mode::imm, mode::ab, mode::izy, mode::zpx, mode::aby, mode::abx};
        if (op == 0x97 || op == 0xB7) {
            return mode::zpy;
        }
        return op == 0x9F || op == 0xBF ? mode::aby : m[bbb];
    }
    }
}

constexpr unsigned length_of(mode m)
{
    switch (m) {
    case mode::imp: case mode::jam: return 1;
    case mode::ab: case mode::abx: case mode::aby: case mode::ind: return 3;
    default: return 2;
    }
}

constexpr bool in_memory(mode m)
{
    return m != mode::imp && m != mode::imm && m != mode::rel && m != mode::jam;
}

constexpr bool writes_memory(unsigned op)
{
    const unsigned cc = op & 3, aaa = op >> 5;
    const mode m = mode_of(op);
    if (!in_memory(m) || m == mode::ind || op == 0x20 || op == 0x4C) {
        return false;
    }
    switch (cc) {
    case 0: return aaa == 4;           // STY, SHY
    case 1: return aaa == 4;           // STA
    case 2: return aaa != 5;           // the shifts, STX, SHX, DEC, INC
    default: return aaa != 5;          // all but LAX and LAS
    }
}

// The 1541's map: VIA 1 at $1800 and its mirrors, 2 KB of RAM at $0000 and its mirrors.
constexpr bool via1_page(unsigned page)
{
    return page < 0x80 && (page & 0x1C) == 0x18;
}
constexpr bool via2_page(unsigned page)
{
    return page < 0x80 && (page & 0x1C) == 0x1C;
}
constexpr bool ram_page(unsigned page)
{
    return page < 0x80 && (page & 0x18) == 0;
}

struct ref_state {
    std::uint32_t pc;
    int sp;                         // where the stack page's bytes below are kept
    bool sp_known;                  // false after TXS/LAS: only the bytes' order is known, not where they lie
    std::array<std::int16_t, 256> stack; // -1: not known
};

std::string key_of(const ref_state &s)
{
    std::string k(reinterpret_cast<const char *>(s.stack.data()), sizeof s.stack);
    k.push_back(static_cast<char>(s.sp));
    k.push_back(static_cast<char>(s.sp_known));
    k.append(reinterpret_cast<const char *>(&s.pc), sizeof s.pc);
    return k;
}

// The fewest cycles from S (at the start of its instruction) to the start of an instruction that could change the
// bus, let an interrupt in, go where the walk cannot tell, or run outside the ROM; NEVER when no path has one. The
// paths are walked shortest first: when the walk is cut (LIMIT cycles, too many states), the cycles it reached are
// still fewer than any path's. For a drive that takes interrupts (OPEN), a store to VIA 2 (whose timer it may arm)
// is such an instruction too.
unsigned reference_reach(const std::uint8_t *rom, const ref_state &start, unsigned limit = NEVER, bool open = false)
{
    const auto byte = [&](std::uint32_t a) -> unsigned { return rom[a & 0x7FFF]; };
    std::vector<ref_state> states{start};
    std::unordered_map<std::string, unsigned> best;
    using entry = std::pair<unsigned, std::size_t>;
    std::priority_queue<entry, std::vector<entry>, std::greater<>> queue;
    queue.emplace(0, 0);
    best.emplace(key_of(start), 0);
    bool cut = false;
    const auto push = [&](const ref_state &s, unsigned cost) {
        if (cost >= limit) {
            cut = true;
            return;
        }
        auto [it, fresh] = best.emplace(key_of(s), cost);
        if (!fresh) {
            if (it->second <= cost) {
                return;
            }
            it->second = cost;
        }
        states.push_back(s);
        queue.emplace(cost, states.size() - 1);
    };
    while (!queue.empty()) {
        const auto [cost, index] = queue.top();
        if (states.size() > 400'000) {
            return cost;
        }
        queue.pop();
        const ref_state s = states[index];
        if (best[key_of(s)] < cost) {
            continue;
        }
        const std::uint32_t pc = s.pc;
        if (pc < 0xC000 || pc > 0xFFFF) {
            return cost; // outside the ROM
        }
        const unsigned op = byte(pc);
        const mode m = mode_of(op);
        const unsigned len = length_of(m);
        if (pc + len > 0x10000 || m == mode::jam) {
            return cost;
        }
        const std::uint32_t operand = byte(pc + 1) | (byte(pc + 2) << 8);
        switch (op) {
        case 0x00: case 0x40: case 0x58: case 0x28: case 0x6C: case 0x9B:
            return cost; // BRK, RTI, CLI, PLP, JMP (ind), TAS
        default: break;
        }
        ref_state n = s;
        n.pc = pc + len;
        if (writes_memory(op)) {
            if (m == mode::izx || m == mode::izy) {
                return cost;
            }
            std::uint32_t first = operand, last = operand;
            if (m == mode::zp || m == mode::zpx || m == mode::zpy) {
                first = 0;
                last = 0xFF;
            } else if (op == 0x9C || op == 0x9E || op == 0x9F) {
                // An unstable store across a page stores to (value & (the high byte + 1)) << 8: to any page whose
                // bits are all in that byte. Within the page, it stays there.
                last = operand | 0xFF;
                if ((operand & 0xFF) != 0) {
                    const unsigned bits = ((operand >> 8) + 2) & 0xFF;
                    for (unsigned page = 0; page < 256; ++page) {
                        if ((page & ~bits) == 0 && (via1_page(page) || (open && via2_page(page)))) {
                            return cost;
                        }
                        if ((page & ~bits) == 0 && ram_page(page) && (page & 7) == 1) {
                            n.stack.fill(-1);
                        }
                    }
                }
            } else if (m == mode::abx || m == mode::aby) {
                last = operand + 0xFF;
            }
            for (std::uint32_t a = first; a <= last; ++a) {
                const unsigned page = (a >> 8) & 0xFF;
                if (via1_page(page) || (open && via2_page(page))) {
                    return cost;
                }
                if (ram_page(page) && (page & 7) == 1) {
                    if (n.sp_known) {
                        n.stack[a & 0xFF] = -1;
                    } else {
                        n.stack.fill(-1);
                    }
                }
            }
        }
        const auto pull = [&](ref_state &t) {
            t.sp = (t.sp + 1) & 0xFF;
            const std::int16_t v = t.stack[static_cast<unsigned>(t.sp)];
            t.stack[static_cast<unsigned>(t.sp)] = -1; // read once: a later push writes it before any pull
            return v;
        };
        const auto push_byte = [&](ref_state &t, std::int16_t v) {
            t.stack[static_cast<unsigned>(t.sp)] = v;
            t.sp = (t.sp - 1) & 0xFF;
        };
        const unsigned cycles = test::cycles_6510[op];
        if (m == mode::rel) {
            const std::uint32_t target = (pc + 2 + static_cast<std::int8_t>(operand & 0xFF)) & 0xFFFF;
            push(n, cost + 2);
            ref_state t = s;
            t.pc = target;
            push(t, cost + 3 + (((pc + 2) ^ target) & 0xFF00 ? 1 : 0));
            continue;
        }
        switch (op) {
        case 0x20: { // JSR
            const std::uint32_t back = pc + 2;
            push_byte(n, static_cast<std::int16_t>(back >> 8));
            push_byte(n, static_cast<std::int16_t>(back & 0xFF));
            n.pc = operand;
            break;
        }
        case 0x60: { // RTS
            const std::int16_t lo = pull(n), hi = pull(n);
            if (lo < 0 || hi < 0) {
                return cost;
            }
            n.pc = ((static_cast<unsigned>(hi) << 8 | static_cast<unsigned>(lo)) + 1) & 0xFFFF;
            if (n.pc < 0xC000) {
                return cost + cycles;
            }
            break;
        }
        case 0x4C: n.pc = operand; break;
        case 0x48: case 0x08: push_byte(n, -1); break;
        case 0x68: pull(n); break;
        case 0x9A: case 0xBB: // TXS, LAS: the stack pointer is not known
            n.sp_known = false;
            n.stack.fill(-1);
            break;
        default: break;
        }
        push(n, cost + cycles);
    }
    return cut ? limit : NEVER;
}

ref_state state_of_drive(const drive_context *c)
{
    ref_state s{c->cpu.registers.pc, c->cpu.registers.sp, true, {}};
    for (unsigned i = 0; i < 256; ++i) {
        s.stack[i] = c->cpu.stack_page[i];
    }
    return s;
}

// ---------------------------------------------------------------------------------------------------------------

// Everything of the drive a later instruction could see, and its clock.
using test::drive_state;

drive_state state_of(drive_context *c)
{
    return test::drive_state_of(c);
}

// What the computer saw: the bus byte at each clock it read, the drive's state at the end, and how many reads
// skipped the catch-up (how many of them while an IRQ was held off).
struct watch_result {
    std::vector<std::pair<CLOCK, std::uint8_t>> seen;
    drive_state end;
    std::size_t skipped = 0;
    std::size_t skipped_with_irq = 0;
};

class DriveReach : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
    }
    void SetUp() override
    {
        rom = test::read_file_bytes(test::asm_fixture("drivereach"));
        ASSERT_EQ(2u + DRIVE_ROM_SIZE, rom.size());
    }
    void TearDown() override
    {
        drive_context *c = drive_contexts[0];
        c->cpu.shortcuts_off = 0;
        c->record.enabled = 0;
        c->record.type = DRIVE_TYPE_1541;
        drivemem_build_tables(c);
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    std::uint32_t at(label l) const
    {
        const std::size_t o = 2 + 0x7F00 + 2 * l;
        return rom[o] | (rom[o + 1] << 8);
    }

    // Unit 8 as a 1541 with IMAGE (a PRG of 32 KB), the drive's PC at PC with its stack pointer at $F0 and the
    // return addresses RETURNS (where execution goes on) above it.
    drive_context *place(const std::vector<std::uint8_t> &image, std::uint32_t pc,
                         const std::vector<std::uint32_t> &returns)
    {
        drive_context *c = test::unit_8_running_rom(image);
        aim(c, pc, returns);
        return c;
    }
    // The same on the unit as it is (its table kept).
    static void aim(drive_context *c, std::uint32_t pc, const std::vector<std::uint32_t> &returns)
    {
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        c->cpu.registers.pc = pc;
        c->cpu.registers.sp = 0xF0;
        c->cpu.registers.p |= P_INTERRUPT;
        unsigned sp = 0xF0;
        for (std::uint32_t r : returns) {
            c->cpu.stack_page[(sp + 1) & 0xFF] = static_cast<std::uint8_t>((r - 1) & 0xFF);
            c->cpu.stack_page[(sp + 2) & 0xFF] = static_cast<std::uint8_t>((r - 1) >> 8);
            sp += 2;
        }
    }

    // Unit 8 as a 1541 running IMAGE from its reset, powered on at computer clock 0, the shortcut on or off.
    drive_context *power_on(const std::vector<std::uint8_t> &image, bool shortcuts_off)
    {
        drive_context *c = test::unit_8_running_rom(image);
        drive_set_half_track(36, &c->record);
        std::memset(c->cpu_data.ram, 0, sizeof c->cpu_data.ram);
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        serial_bus_cpu_write(0x38, 0); // all lines released
        drivecpu_reset(c);
        c->cpu.sync_fraction = 0;
        c->cpu.shortcuts_off = shortcuts_off ? 1 : 0;
        return c;
    }

    // The computer reads the bus at clocks NEXT gives, up to END, then the drive is caught up to END. With
    // ATN_PULSES it pulls and releases ATN every 2917 cycles (the drive's acknowledge answers on DATA at once).
    watch_result watch(const std::vector<std::uint8_t> &image, bool shortcuts_off, CLOCK end,
                       const std::function<CLOCK()> &next, bool atn_pulses = false)
    {
        drive_context *c = power_on(image, shortcuts_off);
        watch_result w;
        CLOCK next_write = atn_pulses ? 1234 : end;
        bool atn = false;
        for (CLOCK clk = next(); clk < end; clk += next()) {
            for (; next_write <= clk; next_write += 2917) {
                host_clock = next_write;
                atn = !atn;
                serial_bus_cpu_write(atn ? 0x30 : 0x38, next_write);
            }
            host_clock = clk;
            const std::uint32_t pending = c->cpu.interrupts->global_pending_int;
            if (clk != c->cpu.last_sync_main_clock &&
                static_cast<std::int32_t>(clk - c->cpu.quiet_until_main_clock) <= 0 &&
                !(pending & c->cpu.quiet_pending_mask)) {
                ++w.skipped;
                w.skipped_with_irq += (pending & INT_REQ_IRQ) != 0;
            }
            w.seen.emplace_back(clk, serial_bus_cpu_read(clk));
        }
        host_clock = end;
        drivecpu_run_until(c, end);
        w.end = state_of(c);
        return w;
    }

    // The original DOS as a 32 KB image (twice over) in *IMAGE; false when the shared folder does not have it.
    static bool load_dos(std::vector<std::uint8_t> *image)
    {
        const auto read = test::dos1541_rom();
        if (!read) {
            return false;
        }
        const std::vector<std::uint8_t> &dos = *read;
        EXPECT_EQ(0x4000u, dos.size());
        image->assign(2 + DRIVE_ROM_SIZE, 0);
        std::memcpy(image->data() + 2, dos.data(), std::min<std::size_t>(dos.size(), 0x4000));
        std::memcpy(image->data() + 2 + 0x4000, dos.data(), std::min<std::size_t>(dos.size(), 0x4000));
        return true;
    }

    std::vector<std::uint8_t> rom;
};

// The computer's reads at steps of 1, 7 and 100 cycles and at irregular ones.
struct slicing {
    const char *what;
    std::function<std::function<CLOCK()>()> make;
};

const std::vector<slicing> &slicings()
{
    static const std::vector<slicing> all = {
        {"every cycle", [] { return [] { return CLOCK{1}; }; }},
        {"every 7 cycles", [] { return [] { return CLOCK{7}; }; }},
        {"every 100 cycles", [] { return [] { return CLOCK{100}; }; }},
        {"at irregular steps",
         [] {
             return [step = 12345u]() mutable {
                 step = step * 1103515245u + 12345u;
                 const unsigned r = (step >> 16) % 64;
                 return CLOCK{r < 40 ? 1 + r % 5 : r};
             };
         }},
    };
    return all;
}

TEST_F(DriveReach, TheBoundOfEachPieceEndsAtItsFirstInstructionThatMayChangeTheBus)
{
    struct reach_case {
        label pc;
        std::vector<label> returns; // where the frames on the stack go on, the innermost first
        unsigned cycles;
        const char *what;
    };
    const reach_case cases[] = {
        {c_straight, {c_forever}, 4, "LDA #, LDX # then STA $1800: the bound ends where the STA starts"},
        {c_quiet_stores, {c_forever}, 15, "stores to RAM, the zero page, VIA 2 and the ROM go by"},
        {c_index_quiet, {c_forever}, 4, "STA $1700,X cannot reach VIA 1 (4 cycles: the fewest of the mode)"},
        {c_index_stop, {c_forever}, 2, "STA $17F0,X may reach $1800"},
        {c_pointer_y, {c_forever}, 2, "STA ($FB),Y may store anywhere"},
        {c_pointer_x, {c_forever}, 2, "STA ($FB,X) may store anywhere"},
        {c_mirror, {c_forever}, 2, "a store to VIA 1 through its mirror at $7800"},
        {c_modify, {c_forever}, 2, "INC $1800"},
        {c_taken_short, {c_forever}, 5, "a branch taken (3 cycles) is the shorter way"},
        {c_not_taken_short, {c_forever}, 4, "a branch not taken (2 cycles) is the shorter way"},
        {c_loop_exit, {c_forever}, 4, "a loop's way out is taken at once"},
        {c_cli, {c_forever}, 2, "CLI"},
        {c_plp, {c_forever}, 2, "PLP"},
        {c_rti, {c_forever}, 2, "RTI"},
        {c_jmp_ind, {c_forever}, 2, "JMP ($0300)"},
        {c_brk, {c_forever}, 2, "BRK"},
        {c_jam, {c_forever}, 2, "a jam opcode"},
        {c_tas, {c_forever}, 2, "TAS sets the stack pointer (and stores)"},
        {c_las, {c_forever}, 2, "LAS sets the stack pointer"},
        {c_call_clean, {c_forever}, 14, "a JSR to a subroutine that returns cleanly goes on after the JSR"},
        {c_call_push, {c_forever}, 13, "a subroutine that pushes and pulls before its RTS ends the bound there"},
        {c_call_mixed, {c_forever}, 11, "a subroutine's store is nearer than the way on after the JSR"},
        {c_txs, {c_forever}, 4, "TXS before the frame's RTS ends the bound at the RTS"},
        {c_page1, {c_forever}, 4, "a store into the stack page before the frame's RTS ends the bound at the RTS"},
        {c_page1_indexed, {c_forever}, 4, "STA $00F0,X may reach the stack page"},
        {c_pull, {c_forever}, 8, "PLA PLA before the frame's RTS"},
        {c_return, {r_target}, 12, "the frame's RTS goes on at the return address on the stack (+1)"},
        {c_return, {c_forever}, NEVER, "the frame's RTS returns into a loop without a stop"},
        {c_return, {r_return, r_target}, 20, "two frames on the stack"},
        {c_return, {r_return, r_return, r_target}, 18, "the third frame's RTS ends the bound"},
        {c_ram_call, {c_forever}, 8, "a JSR into RAM ends at the JSR's end"},
        {c_ram_jump, {c_forever}, 5, "a JMP into RAM ends at the JMP's end"},
        {c_forever, {c_forever}, NEVER, "a loop with no stop and no way out"},
        {c_forever_call, {c_forever}, NEVER, "a loop calling a clean subroutine"},
    };
    for (const reach_case &rc : cases) {
        std::vector<std::uint32_t> returns;
        for (label l : rc.returns) {
            returns.push_back(at(l));
        }
        drive_context *c = place(rom, at(rc.pc), returns);
        EXPECT_EQ(rc.cycles, drivereach_quiet_cycles(c)) << rc.what;
        // The reference counts the real cycles (STA abs,X takes 5): never fewer than the table.
        const unsigned reference = reference_reach(rom.data() + 2, state_of_drive(c));
        EXPECT_GE(reference, drivereach_quiet_cycles(c)) << rc.what << ": longer than the drive may run";
    }
    // A drive that takes interrupts stops short of a store to VIA 2, whose timer may interrupt it.
    drive_context *c = place(rom, at(c_quiet_stores), {at(c_forever)});
    EXPECT_EQ(4u + 3, drivereach_quiet_cycles(c, true)) << "taking interrupts, a store to VIA 2 ends the bound";
    EXPECT_EQ(4u + 3, reference_reach(rom.data() + 2, state_of_drive(c), NEVER, true));
    // A return into RAM ends the bound at the RTS's end.
    c = place(rom, at(c_return), {0x0300});
    EXPECT_EQ(8u, drivereach_quiet_cycles(c)) << "the frame's RTS returns into RAM";
    // No bound in RAM, nor for a drive that is not a 1541.
    c->cpu.registers.pc = 0x0300;
    EXPECT_EQ(0u, drivereach_quiet_cycles(c)) << "the PC in RAM";
    c = place(rom, at(c_straight), {at(c_forever)});
    c->record.type = DRIVE_TYPE_1541II;
    drivemem_build_tables(c);
    EXPECT_EQ(4u, drivereach_quiet_cycles(c)) << "a 1541-II";
    c->record.type = DRIVE_TYPE_1571;
    drivemem_build_tables(c);
    c->cpu.registers.pc = at(c_forever);
    EXPECT_EQ(0u, drivereach_quiet_cycles(c)) << "a 1571";
    // A new ROM image is seen once the map is built again: the STA $1800 of the first piece now stores to RAM.
    std::vector<std::uint8_t> changed = rom;
    ASSERT_EQ(0x18, changed[2 + at(c_straight) - 0x8000 + 6]);
    changed[2 + at(c_straight) - 0x8000 + 6] = 0x04;
    c = place(rom, at(c_straight), {at(c_forever)});
    ASSERT_EQ(4u, drivereach_quiet_cycles(c));
    c = place(changed, at(c_straight), {at(c_forever)});
    EXPECT_EQ(2u + 2 + 4 + 15, drivereach_quiet_cycles(c)) << "the table of the old ROM was kept";
}

// Every address of the own ROM's cases and program (whatever instruction it starts), with the stack of a frame that
// returns into a loop or on to a store: the table never exceeds the reference.
TEST_F(DriveReach, NoAddressOfTheOwnRomHasABoundLongerThanEveryPathFromIt)
{
    std::size_t checked = 0, equal = 0;
    drive_context *c = place(rom, 0xC000, {});
    for (bool open : {false, true}) {
        for (label back : {c_forever, r_target, l_reset}) {
            for (std::uint32_t pc = 0xC000; pc < at(l_code_end); ++pc) {
                aim(c, pc, {at(back), at(r_target)});
                const unsigned table = drivereach_quiet_cycles(c, open);
                const unsigned reference = reference_reach(rom.data() + 2, state_of_drive(c), NEVER, open);
                ASSERT_LE(table, reference) << "PC $" << std::hex << pc << ", returning to $" << at(back)
                                            << (open ? ", taking interrupts" : "");
                ++checked;
                equal += table == reference;
            }
        }
    }
    EXPECT_GT(equal, checked / 2) << "the reference walks what the table does";
}

// The original DOS's loop that sends a byte bit by bit ($E95C-$E986), run from its talk routine (called from
// $E8F7), and the serial code around it: every bound is within the reference, and the send loop's are not 0.
TEST_F(DriveReach, TheDosSendLoopsBoundsAreWithinEveryPathFromThem)
{
    std::vector<std::uint8_t> image;
    if (!load_dos(&image)) {
        GTEST_SKIP() << test::DOS1541_MISSING;
    }
    // Instruction starts of the send loop.
    std::vector<std::uint32_t> loop;
    for (std::uint32_t pc = 0xE95C; pc < 0xE987; pc += length_of(mode_of(image[2 + pc - 0x8000]))) {
        loop.push_back(pc);
    }
    ASSERT_EQ(18u, loop.size());
    drive_context *c = place(image, 0xC000, {});
    for (std::uint32_t pc : loop) {
        aim(c, pc, {0xE8FA, 0xEBE7});
        const unsigned table = drivereach_quiet_cycles(c);
        const unsigned reference = reference_reach(image.data() + 2, state_of_drive(c));
        EXPECT_GT(table, 0u) << "PC $" << std::hex << pc;
        EXPECT_LE(table, reference) << "PC $" << std::hex << pc;
    }
    // Every address from the ATN handler to the receive routine's end, and the delays at $FEF3.
    std::size_t long_ones = 0;
    for (auto [first, end] : {std::pair<std::uint32_t, std::uint32_t>{0xE853, 0xEA70}, {0xFEF0, 0xFF00}}) {
        for (std::uint32_t pc = first; pc < end; ++pc) {
            aim(c, pc, {0xE8FA, 0xEBE7});
            const unsigned table = drivereach_quiet_cycles(c);
            ASSERT_LE(table, reference_reach(image.data() + 2, state_of_drive(c))) << "PC $" << std::hex << pc;
            long_ones += table >= 40;
        }
    }
    EXPECT_GT(long_ones, 50u) << "bounds that let reads skip";
}

TEST_F(DriveReach, TheComputerSeesTheSameBusAndTheDriveEndsTheSameWithTheShortcutOnOrOff)
{
    constexpr CLOCK END = 200'000;
    const watch_result reference = watch(rom, true, END, slicings()[0].make(), true);
    ASSERT_EQ(END - 1, reference.seen.size());
    std::size_t changes = 0;
    for (std::size_t i = 1; i < reference.seen.size(); ++i) {
        changes += reference.seen[i].second != reference.seen[i - 1].second;
    }
    ASSERT_GT(changes, 300u) << "the program moves the lines";
    ASSERT_GT(reference.end.ram[0x20], 20u) << "the held-off IRQ was served in the CLI part";
    EXPECT_EQ(0u, reference.skipped) << "the test switch turns the shortcut off";
    for (std::size_t k = 0; k < slicings().size(); ++k) {
        const slicing &s = slicings()[k];
        for (bool off : {true, false}) {
            const watch_result w = watch(rom, off, END, s.make(), true);
            const char *how = off ? "shortcut off" : "shortcut on";
            for (const auto &[clk, value] : w.seen) {
                ASSERT_EQ(reference.seen[clk - 1].second, value)
                    << s.what << ", " << how << ": the bus at clock " << clk;
            }
            EXPECT_EQ(reference.end, w.end) << s.what << ", " << how;
            if (!off) {
                EXPECT_GT(w.skipped, w.seen.size() / 10) << s.what << ": the reads skipped catch-ups";
                if (k == 0) {
                    EXPECT_GT(w.skipped_with_irq, 1000u) << "reads skipped while the timer's IRQ was held off";
                }
            }
        }
    }
}

// Two kinds of store reach VIA 1 or the stack through another address; missed, the computer's reads would skip a
// catch-up across a change of the lines.
//   - SHY/SHX/SHA abs,X/Y across a page store to (value & (the address's high byte + 1)) << 8: SHY $F8F0,X with
//     X = $10 and Y = $18 stores to $1800, while the reach looks only at pages $F8 and $F9.
//   - A store to $2100-$21FF (or $41xx, $61xx) is a store into the stack page: a return address overwritten there
//     sends the frame's RTS elsewhere.
TEST_F(DriveReach, StoresThatReachVia1OrTheStackThroughAnotherAddressEndTheBound)
{
    struct piece_case {
        label pc;
        label program;
        const char *what;
    };
    const piece_case cases[] = {
        {u_unstable, u_reset_unstable, "SHY $F8F0,X crossing into page $F9 stores to $1800"},
        {u_mirror, u_reset_mirror, "stores to $21F1/$21F2 replace the frame's return address"},
    };
    for (const piece_case &fc : cases) {
        drive_context *c = place(rom, at(fc.pc), {at(c_forever)});
        const unsigned table = drivereach_quiet_cycles(c);
        const unsigned reference = reference_reach(rom.data() + 2, state_of_drive(c));
        EXPECT_LE(table, reference) << fc.what;
        // Through the real catch-up: the program waits, then runs the piece.
        std::vector<std::uint8_t> image = rom;
        image[2 + 0x7FFC] = static_cast<std::uint8_t>(at(fc.program) & 0xFF);
        image[2 + 0x7FFD] = static_cast<std::uint8_t>(at(fc.program) >> 8);
        const watch_result plain = watch(image, true, 3000, [] { return CLOCK{1}; });
        ASSERT_NE(plain.seen.front().second, plain.seen.back().second) << fc.what << ": the piece moves a line";
        const watch_result quick = watch(image, false, 3000, [] { return CLOCK{1}; });
        std::size_t differ = 0;
        for (std::size_t i = 0; i < plain.seen.size(); ++i) {
            differ += plain.seen[i] != quick.seen[i];
        }
        EXPECT_EQ(0u, differ) << fc.what << ": reads that saw the lines as they were before the store";
    }
}

// The same two kinds in the DOS, at addresses inside other instructions: SHA $D8E6,Y ($E6A8) may store to $18xx and
// LSR $6185,X ($FA1F) shifts a byte of the stack page through its mirror. Every address of the DOS is looked at; the
// list of those whose bound outlasts a path from them must be empty.
TEST_F(DriveReach, NoDosAddressHasABoundLongerThanAPathFromIt)
{
    std::vector<std::uint8_t> image;
    if (!load_dos(&image)) {
        GTEST_SKIP() << test::DOS1541_MISSING;
    }
    drive_context *c = place(image, 0xC000, {});
    std::string longer;
    for (bool open : {false, true}) {
        for (std::uint32_t pc = 0xC000; pc <= 0xFFFF; ++pc) {
            aim(c, pc, {0xE8FA, 0xEBE7});
            const unsigned table = drivereach_quiet_cycles(c, open);
            const unsigned reference = reference_reach(image.data() + 2, state_of_drive(c), NEVER, open);
            if (table > reference) {
                char text[64];
                std::snprintf(text, sizeof text, " $%04X%s (%u, a path of %u)", static_cast<unsigned>(pc),
                              open ? " taking interrupts" : "", table, reference);
                longer += text;
            }
        }
    }
    EXPECT_EQ("", longer) << "addresses whose bound is longer than a path from them";
}

} // namespace
} // namespace ktr
