// DTV processor: register file and mapping, the instruction fetch with skip-cycle and burst modes,
// the per-cycle clock with blitter and DMA steps, the loop and its "MAINCPU" snapshot module.
#include "dtv/c64dtvcpu.h"

#include "core/interrupt.h"
#include "core/cpu_snapshot.h"
#include "core/interrupt_snapshot.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/mem.h"
#include "core/monitor_hooks.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/traps.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvmem.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace ktr {

std::uint8_t dtv_register_file[16];
dtv_cpu_registers maincpu_dtv_registers;
dtv_burst_state dtv_burst;
std::uint32_t dtv_cycles_ahead = 0;
std::uint8_t dtv_fast_path = 0;
std::uint32_t dtv_quick_first = DTV_QUICK_CLOSED;
const std::uint8_t *dtv_quick_page = nullptr;

namespace {

// The live mapping; the loop's working copy of it lives in this record too, since SAC and SIR
// must survive the loop's return to its caller.
dtv_register_mapping mapping;

bool loop_exit_requested = false;

constexpr std::array<std::uint8_t, 256> fetch_info = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned op = 0; op < 256; op++) {
        t[op] = dtv_opcode_fetch_info_of(op);
    }
    return t;
}();

// What the quick fetch charges per opcode, in normal and in skip-cycle mode: the fetch's count (the
// cycles a trap gives back) and all its cycles.
struct quick_fetch_costs {
    std::uint8_t count;
    std::uint8_t cycles;
};

constexpr std::array<std::array<quick_fetch_costs, 256>, 2> quick_fetch_cost_table = [] {
    std::array<std::array<quick_fetch_costs, 256>, 2> t{};
    for (unsigned skip = 0; skip < 2; skip++) {
        for (unsigned op = 0; op < 256; op++) {
            const std::uint8_t count = (skip && (fetch_info[op] & 0x80)) ? 1 : 2;
            const bool third = fetch_info[op] == DTV_FETCH_THREE_BYTES;
            t[skip][op] = {count, static_cast<std::uint8_t>(count + (third ? 1 : 0))};
        }
    }
    return t;
}();

// The row of the speed mode the loop saw at its last fetch that was not the quick one.
const quick_fetch_costs *quick_fetch_costs_now = quick_fetch_cost_table[0].data();

inline bool skip_cycle_mode()
{
    return (dtv_register_file[DTV_REG_SPEED] & DTV_SPEED_SKIP_CYCLE) != 0;
}

inline void clock_tick()
{
    maincpu_clock++;
    if (dtv_cycles_ahead > 0) {
        dtv_cycles_ahead--;
        return;
    }
    // The blitter has the bus first; the DMA engine gets the cycles it leaves idle.
    if (!c64dtvblitter.active || !perform_blitter_cycle()) {
        if (c64dtvdma.active) {
            perform_dma_cycle();
        }
    }
}

// The cycles with a credit to use or an engine to step, one by one.
void charge_cycles_stepped(unsigned n)
{
    dtv_burst_state &b = dtv_burst;
    if (b.credit > 0) {
        if (b.credit >= n) {
            b.credit -= n;
            return;
        }
        n -= b.credit;
        b.credit = 0;
    }
    // With both engines idle a cycle only moves the clock (and uses up a cycle ahead); nothing
    // these cycles do can start an engine.
    if (!c64dtvblitter.active && !c64dtvdma.active) {
        maincpu_clock += n;
        dtv_cycles_ahead -= n < dtv_cycles_ahead ? n : dtv_cycles_ahead;
        return;
    }
    while (n--) {
        clock_tick();
    }
}

inline bool cycles_only_move_the_clock()
{
    return dtv_burst.credit == 0 && !c64dtvblitter.active && !c64dtvdma.active && dtv_cycles_ahead == 0;
}

// A charge that looks at the credit, the engines and the cycles ahead themselves: for the fetch, the
// interrupt entry and whatever runs before the loop has taken their state into dtv_fast_path.
[[gnu::always_inline]] inline void charge_cycles_checked(unsigned n)
{
    if (cycles_only_move_the_clock()) {
        maincpu_clock += n;
        return;
    }
    charge_cycles_stepped(n);
}

// The charge of an instruction's own cycles, after its fetch.
[[gnu::always_inline]] inline void charge_cycles(unsigned n)
{
    if (dtv_fast_path & DTV_FAST_CYCLES) {
        maincpu_clock += n;
        return;
    }
    charge_cycles_stepped(n);
}

// Cycles in which a 6510 only waits: skip-cycle mode leaves them out.
[[gnu::always_inline]] inline void charge_wait_cycles(unsigned n)
{
    if (!skip_cycle_mode()) {
        charge_cycles(n);
    }
}
inline void charge_wait_cycles_checked(unsigned n)
{
    if (!skip_cycle_mode()) {
        charge_cycles_checked(n);
    }
}

inline void read_group(dtv_burst_state &b)
{
    // Burst fetch happens in RAM segments only, whose direct pages read what the group read does.
    const std::uint8_t *page = c64dtvmem_direct.read[b.burst_address >> 8];
    if (!page) {
        page = c64dtvmem_direct_read_page(b.burst_address);
    }
    if (page) {
        std::memcpy(b.cache, page + (b.burst_address & 0xFF), 4);
        return;
    }
    std::uint32_t q = c64dtvcpu_read_quad(b.burst_address);
    b.cache[0] = static_cast<std::uint8_t>(q);
    b.cache[1] = static_cast<std::uint8_t>(q >> 8);
    b.cache[2] = static_cast<std::uint8_t>(q >> 16);
    b.cache[3] = static_cast<std::uint8_t>(q >> 24);
}

inline bool engines_idle()
{
    return !c64dtvblitter.active && !c64dtvdma.active;
}

inline bool has_third_byte(unsigned op)
{
    return fetch_info[op] == DTV_FETCH_THREE_BYTES;
}

// The fetch through the processor's accesses, byte by byte, with the cycles charged as the bytes
// come: for pages that are not direct, the last two bytes of a page, and while an engine is at work.
[[gnu::noinline]] void fetch_plain_stepped(std::uint32_t pc, unsigned &op, std::uint32_t &p1, std::uint32_t &p2)
{
    dtv_burst_state &b = dtv_burst;
    op = c64dtvmem_read_direct(static_cast<std::uint16_t>(pc));
    charge_cycles_checked(1);
    b.fetch_count = 1;
    // The second byte is on the bus for every opcode, even where the instruction does not use it.
    p1 = c64dtvmem_read_direct(static_cast<std::uint16_t>(pc + 1));
    if (!((fetch_info[op] & 0x80) && skip_cycle_mode())) {
        charge_cycles_checked(1);
        b.fetch_count = 2;
    }
    if (has_third_byte(op)) {
        p2 = c64dtvmem_read_direct(static_cast<std::uint16_t>(pc + 2));
        charge_cycles_checked(1);
    } else {
        p2 = 0;
    }
}

// The opcode and its operand bytes from a direct page; the cycles their fetch takes (kept as the
// fetch's count, for a trap that gives them back).
[[gnu::always_inline]] inline unsigned read_direct_opcode(const std::uint8_t *page, unsigned at, std::size_t &op,
                                                          std::uint8_t &p1, std::uint8_t &p2)
{
    op = page[at];
    p1 = page[at + 1];
    unsigned cycles = 1;
    if (!((fetch_info[op] & 0x80) && skip_cycle_mode())) {
        cycles = 2;
    }
    dtv_burst.fetch_count = cycles;
    if (has_third_byte(op)) {
        p2 = page[at + 2];
        cycles++;
    } else {
        p2 = 0;
    }
    return cycles;
}

// The fetch of the opcode at pc and its operand bytes.
// A fetch that hands its bytes back through copies: the loop's own op, p1 and p2 never have their address taken,
// and stay in registers.
using fetch_by_reference = void (*)(std::uint32_t, unsigned &, std::uint32_t &, std::uint32_t &);
template <fetch_by_reference Fetch>
[[gnu::always_inline]] inline void fetch_through_copies(std::uint32_t pc, std::size_t &op, std::uint8_t &p1,
                                                        std::uint8_t &p2)
{
    unsigned o;
    std::uint32_t b1, b2;
    Fetch(pc, o, b1, b2);
    op = o;
    p1 = static_cast<std::uint8_t>(b1);
    p2 = static_cast<std::uint8_t>(b2);
}

[[gnu::always_inline]] inline void fetch_plain(std::uint32_t pc, std::size_t &op, std::uint8_t &p1, std::uint8_t &p2)
{
    dtv_burst_state &b = dtv_burst;
    b.broken = true;
    b.credit = 0;
    // With both engines idle nothing changes memory between the bytes: they come from the direct
    // page at once, and the cycles after them. Code in the zero page (BASIC's character fetch) reads
    // its RAM past the processor port.
    const unsigned at = pc & 0xFF;
    const std::uint8_t *page = c64dtvmem_direct.read[(pc >> 8) & 0xFF];
    if (!page && at >= 2) {
        page = c64dtvmem_direct.zero_page_read[(pc >> 8) & 0xFF];
    }
    if (!page || at > 0xFD || !engines_idle()) {
        fetch_through_copies<fetch_plain_stepped>(pc, op, p1, p2);
        return;
    }
    unsigned cycles = read_direct_opcode(page, at, op, p1, p2);
    // No credit and no engine at work: only cycles ahead make the charge more than a move of the clock.
    if (dtv_cycles_ahead == 0) {
        maincpu_clock += cycles;
    } else {
        charge_cycles_stepped(cycles);
    }
}

// Burst fetch: instruction bytes come four at a time, and bytes of a group already read cost no
// cycle (the credit pays for them).
inline void fetch_burst(std::uint32_t pc, unsigned &op, std::uint32_t &p1, std::uint32_t &p2)
{
    dtv_burst_state &b = dtv_burst;
    b.previous_address = b.burst_address;
    b.burst_address = static_cast<std::uint16_t>(pc & 0xFFFC);
    if (b.burst_address != b.previous_address || b.broken) {
        read_group(b);
    }
    unsigned i = pc & 3;
    op = b.cache[i];
    std::uint8_t e = fetch_info[op];
    unsigned n = e & 7;
    unsigned len = (e >> 3) & 7;
    p1 = 0;
    p2 = 0;
    if (n == 0) {
        b.index = i + 1;
        b.credit = len;
    } else {
        if (i + 1 == 4) {
            b.credit = len - 1;
            b.index = 0;
            b.burst_address = static_cast<std::uint16_t>(b.burst_address + 4);
            b.previous_address = b.burst_address;
            read_group(b);
        } else {
            b.index = i + 1;
            b.credit = len;
        }
        p1 = b.cache[b.index];
    }
    if (n == 2) {
        if (b.index + 1 == 4) {
            b.credit = b.credit > 0 ? b.credit - 1 : 0;
            b.index = 0;
            b.burst_address = static_cast<std::uint16_t>(b.burst_address + 4);
            b.previous_address = b.burst_address;
            read_group(b);
        } else {
            b.index++;
        }
        p2 = b.cache[b.index];
    }
    if (b.burst_address != b.previous_address || b.broken) {
        if (b.credit > 0) {
            b.credit--;
        }
        b.fetch_count++;
    }
    b.broken = (e & 0x40) != 0;
    charge_cycles_checked(1);
    if (!((e & 0x80) && skip_cycle_mode())) {
        charge_cycles_checked(1);
        b.fetch_count++;
    }
    if (has_third_byte(op)) {
        charge_cycles_checked(1);
    }
}

[[gnu::always_inline]] inline void fetch_instruction(std::uint32_t pc, std::size_t &op, std::uint8_t &p1,
                                                     std::uint8_t &p2)
{
    dtv_burst.fetch_count = 0;
    unsigned type = (dtv_register_file[DTV_REG_SEGMENT_TYPES] >> (2 * (pc >> 14))) & 3;
    if ((dtv_register_file[DTV_REG_SPEED] & DTV_SPEED_BURST) && type == DTV_SEGMENT_TYPE_BURST_RAM) {
        fetch_through_copies<fetch_burst>(pc, op, p1, p2);
    } else {
        fetch_plain(pc, op, p1, p2);
    }
}

// The fetch at the end of an instruction's code, for the common case only: plain fetch from a direct
// page, no engine at work, no cycle ahead. It does what fetch_instruction does there; false, having
// done nothing, when the case is another.
[[gnu::always_inline]] inline bool fetch_instruction_quick(std::uint32_t pc, std::size_t &op, std::uint8_t &p1,
                                                           std::uint8_t &p2)
{
    // Within the window's page, short of its last two bytes; a PC past $FFFF wraps the long way. The
    // open window says the fast path holds: no credit is left over (the plain fetch before this one,
    // quick or not, left none), no engine is at work and no cycle ahead. A write of R9 that turns burst
    // fetch on or changes the skip-cycle mode takes the loop the long way (R8-R15 out of sync). The burst
    // is broken already: only a burst fetch mends it.
    const std::uint32_t at = pc - dtv_quick_first;
    if (at > 0xFD) {
        return false;
    }
    // One pointer to the opcode: the three bytes are read at fixed offsets from it.
    const std::uint8_t *const bytes = dtv_quick_page + at;
    op = bytes[0];
    p1 = bytes[1];
    // The fetch's count is left to quick_fetch_count(): only a trap or a JAM gives it back.
    const quick_fetch_costs c = quick_fetch_costs_now[op];
    // The byte after an instruction of two bytes is left in p2, where the code of no such instruction looks.
    p2 = bytes[2];
    maincpu_clock += c.cycles;
    return true;
}

// Where an instruction's fetch may have been the quick one, puts its count where the full fetch leaves it: with
// the window open the fetch was a plain one (quick, or the full fetch that opened it), whose count depends on the
// opcode and the speed mode alone. For the BRK and the JAMs, before anything else runs.
[[gnu::always_inline]] inline void quick_fetch_count(unsigned op)
{
    if (dtv_quick_first != DTV_QUICK_CLOSED) {
        dtv_burst.fetch_count = quick_fetch_costs_now[op].count;
    }
}

inline std::uint8_t pull_byte(std::uint8_t &sp)
{
    ++sp;
    return c64dtvmem_read_zero_page_direct(
        static_cast<std::uint16_t>((dtv_register_file[DTV_REG_STACK_PAGE] << 8) | sp));
}

inline void push_byte(std::uint8_t &sp, std::uint8_t value)
{
    c64dtvmem_write_plain_at(dtv_register_file[DTV_REG_STACK_PAGE], sp, value);
    --sp;
}

// Whether the mapping is the power-on one: A is R0, X R2 and Y R1.
inline bool mapping_is_plain()
{
    return std::bit_cast<std::uint32_t>(mapping) == std::bit_cast<std::uint32_t>(dtv_register_mapping{});
}

// Whether A, X or Y as the instructions write them is one of R8-R15 (the segment registers).
inline bool mapping_reaches_segment_registers()
{
    return ((mapping.acc_write | mapping.x | mapping.y) & 0x08) != 0;
}

// A zero-page read, as c64dtvmem_read_zero_page_direct of its address: the page is R10 itself.
inline std::uint8_t load_zero_page(std::uint32_t offset)
{
    const unsigned zero_page = dtv_register_file[DTV_REG_ZERO_PAGE];
    const unsigned at = offset & 0xFF;
    const std::uint8_t *page = c64dtvmem_direct.zero_page_read[zero_page];
    if (page && (at & 0xFE) != 0) {
        return page[at];
    }
    return c64dtvmem_read_slow(static_cast<std::uint16_t>((zero_page << 8) | at));
}

inline std::uint16_t zero_page_address(std::uint32_t offset)
{
    return static_cast<std::uint16_t>((dtv_register_file[DTV_REG_ZERO_PAGE] << 8) | (offset & 0xFF));
}

} // namespace

void dtv_clock_tick()
{
    clock_tick();
}

void dtv_charge_cycles(unsigned n)
{
    charge_cycles_checked(n);
}

std::uint32_t c64dtvcpu_read_quad(std::uint16_t address)
{
    std::uint32_t bank = dtv_register_file[DTV_REG_SEGMENT_BANK + (address >> 14)];
    std::uint32_t physical = ((bank << 14) + (address & 0x3FFFu)) & 0x1FFFFFu;
    const std::uint8_t *ram = c64dtvmem_ram;
    if (physical > 0xFFFF || mem_map.read_tab[physical >> 8] == c64dtvmem_ram_read) {
        // A group never crosses a page: the address is 4-aligned.
        return ram[physical] | (ram[physical + 1] << 8) | (ram[physical + 2] << 16) |
               (static_cast<std::uint32_t>(ram[physical + 3]) << 24);
    }
    mem_read_func read = mem_map.read_tab[physical >> 8];
    std::uint32_t b3 = read(static_cast<std::uint16_t>(physical + 3));
    std::uint32_t b2 = read(static_cast<std::uint16_t>(physical + 2));
    std::uint32_t b1 = read(static_cast<std::uint16_t>(physical + 1));
    std::uint32_t b0 = read(static_cast<std::uint16_t>(physical));
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

void dtv_registers_reset()
{
    static constexpr std::uint8_t reset_values[8] = {0x55, 0, 0, 1, 0, 1, 2, 3};
    std::memcpy(dtv_register_file + 8, reset_values, sizeof reset_values);
}

// ---------------------------------------------------------------------------------------------
// The loop: the 6510 instruction set of core/6510core.h with the DTV's registers, accesses and
// cycles plugged into its hooks.

#define CLK maincpu_clock
// Under the power-on mapping (the loop's Plain run) A, X and Y are locals; R0, R2 and R1 of the register file
// get them back (DTV_FLUSH_PLAIN) wherever the loop hands its registers out or hands over to its other run.
#define reg_x (Plain ? plain_x : dtv_register_file[mapping.x])
#define reg_y (Plain ? plain_y : dtv_register_file[mapping.y])
#define REG_A_READ (Plain ? plain_a : dtv_register_file[mapping.acc_read])
#define REG_A_WRITE(v) ((Plain ? plain_a : dtv_register_file[mapping.acc_write]) = static_cast<std::uint8_t>(v))
#define DTV_FLUSH_PLAIN()                   \
    do {                                    \
        if constexpr (Plain) {              \
            dtv_register_file[0] = plain_a; \
            dtv_register_file[2] = plain_x; \
            dtv_register_file[1] = plain_y; \
        }                                   \
    } while (0)
#define DTV_LOAD_PLAIN()                    \
    do {                                    \
        if constexpr (Plain) {              \
            plain_a = dtv_register_file[0]; \
            plain_x = dtv_register_file[2]; \
            plain_y = dtv_register_file[1]; \
        }                                   \
    } while (0)
// The fetch has charged its cycles already.
#define CLK_FETCH(n) \
    do {             \
    } while (0)
#define CLK_ADD(n) charge_cycles(n)
#define CLK_ADD_SKIP(n) charge_wait_cycles(n)
#define BRANCH_TAKEN() (dtv_burst.broken = true)
#define CPU_DTV_OPCODES
#define DTV_SAC(v)                                                        \
    do {                                                                  \
        mapping.acc_read = static_cast<std::uint8_t>((v) & 0x0F);         \
        mapping.acc_write = static_cast<std::uint8_t>(((v) >> 4) & 0x0F); \
        segment_check = true;                                             \
        dtv_quick_first = DTV_QUICK_CLOSED;                               \
    } while (0)
#define DTV_SIR(v)                                                \
    do {                                                          \
        mapping.x = static_cast<std::uint8_t>((v) & 0x0F);        \
        mapping.y = static_cast<std::uint8_t>(((v) >> 4) & 0x0F); \
        segment_check = true;                                     \
        dtv_quick_first = DTV_QUICK_CLOSED;                       \
    } while (0)

#define LOAD(a) c64dtvmem_read_direct(static_cast<std::uint16_t>(a))
// Stores outside a read-modify-write's final write take the inline path (the flag is clear then).
#define STORE(a, v) c64dtvmem_write_plain(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(v))
#define LOAD_ZP(a) load_zero_page(a)
#define STORE_ZP(a, v) \
    c64dtvmem_write_plain_at(dtv_register_file[DTV_REG_ZERO_PAGE], (a) & 0xFFu, static_cast<std::uint8_t>(v))
#define LOAD_ZP_TAB(a) LOAD_ZP(a)
#define STORE_ZP_TAB(a, v) STORE_ZP(a, v)
#define RMW_STORE(a, v)                                                                          \
    do {                                                                                         \
        maincpu_rmw_active = 1;                                                                  \
        c64dtvmem_write_direct(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(v));     \
        maincpu_rmw_active = 0;                                                                  \
    } while (0)
// Outside skip-cycle mode the bus shows the write of the byte read one cycle before the final write;
// the memory map makes it to the chips that see it. A page with a store pointer is RAM.
#define RMW_STORE_OLD(a, old, v)                                                               \
    do {                                                                                       \
        const unsigned page_ = ((a) >> 8) & 0xFF;                                              \
        if (!c64dtvmem_direct.write[page_] && !c64dtvmem_direct.video_write[page_] &&          \
            !(dtv_register_file[DTV_REG_SPEED] & DTV_SPEED_SKIP_CYCLE)) {                       \
            CLK -= 1;                                                                          \
            c64dtvmem_rmw_first_store(static_cast<std::uint16_t>(a), (old));                   \
            CLK += 1;                                                                          \
        }                                                                                      \
        RMW_STORE((a), (v));                                                                   \
    } while (0)
#define STORE_ZP_RMW(a, v)                                                                       \
    do {                                                                                         \
        maincpu_rmw_active = 1;                                                                  \
        c64dtvmem_write_direct(zero_page_address(a), static_cast<std::uint8_t>(v));              \
        maincpu_rmw_active = 0;                                                                  \
    } while (0)
#define PUSH(v) push_byte(reg_sp, static_cast<std::uint8_t>(v))
#define PULL() pull_byte(reg_sp)
#define STATUS_BYTE() \
    static_cast<std::uint8_t>(reg_p | (flag_n & P_SIGN) | P_UNUSED | (flag_z ? 0 : P_ZERO))
#define LOAD_STATUS(s)                  \
    do {                                \
        std::uint8_t s_ = (s);          \
        reg_p = s_ & 0x7D;              \
        flag_n = s_;                    \
        flag_z = (s_ & P_ZERO) ? 0 : 1; \
    } while (0)
#define JUMP(addr) (reg_pc = (addr) & 0xFFFF)
#define EXPORT_REGISTERS()                                                 \
    do {                                                                   \
        DTV_FLUSH_PLAIN();                                                 \
        maincpu_registers.pc = reg_pc & 0xFFFF;                            \
        maincpu_registers.a = dtv_register_file[0];                        \
        maincpu_registers.x = dtv_register_file[2];                        \
        maincpu_registers.y = dtv_register_file[1];                        \
        maincpu_registers.sp = reg_sp;                                     \
        maincpu_registers.p = reg_p;                                       \
        maincpu_registers.n = flag_n;                                      \
        maincpu_registers.z = flag_z;                                      \
        std::memcpy(maincpu_dtv_registers.r3_r15, dtv_register_file + 3, 13); \
        maincpu_dtv_registers.acm = dtv_mapping_acm(mapping);              \
        maincpu_dtv_registers.xym = dtv_mapping_xym(mapping);              \
    } while (0)
#define IMPORT_REGISTERS()                                                          \
    do {                                                                            \
        dtv_register_file[0] = maincpu_registers.a;                                 \
        dtv_register_file[2] = maincpu_registers.x;                                 \
        dtv_register_file[1] = maincpu_registers.y;                                 \
        reg_sp = maincpu_registers.sp;                                              \
        reg_p = maincpu_registers.p;                                                \
        flag_n = maincpu_registers.n;                                               \
        flag_z = maincpu_registers.z;                                               \
        std::memcpy(dtv_register_file + 3, maincpu_dtv_registers.r3_r15, 13);       \
        mapping = dtv_mapping_from(maincpu_dtv_registers.acm, maincpu_dtv_registers.xym); \
        segment_check = true;                                                       \
        dtv_quick_first = DTV_QUICK_CLOSED;                                         \
        DTV_LOAD_PLAIN();                                                           \
        JUMP(maincpu_registers.pc);                                                 \
        c64dtvmem_direct_sync();                                                    \
    } while (0)
// Vectors come through the segment translation, high byte first, from whatever segment 3 maps.
#define JUMP_VECTOR(vec)                                                   \
    do {                                                                   \
        std::uint32_t hi_ = c64dtvmem_read_direct(static_cast<std::uint16_t>((vec) + 1)); \
        std::uint32_t lo_ = c64dtvmem_read_direct(static_cast<std::uint16_t>(vec));       \
        JUMP(lo_ | (hi_ << 8));                                            \
    } while (0)
#define DO_INTERRUPT(vec)                             \
    do {                                              \
        reg_p &= static_cast<std::uint8_t>(~P_BREAK); \
        PUSH(reg_pc >> 8);                            \
        PUSH(reg_pc & 0xFF);                          \
        PUSH(STATUS_BYTE());                          \
        reg_p |= P_INTERRUPT;                         \
        JUMP_VECTOR(vec);                             \
        last_opcode_word = 0;                         \
        charge_cycles_checked(5);                     \
        charge_wait_cycles_checked(2);                \
    } while (0)
#define DO_RESET()                         \
    do {                                   \
        interrupt_clear_reset_request(cs); \
        maincpu_reset();                   \
        JUMP_VECTOR(0xFFFC);               \
    } while (0)

namespace {

// Gives back the fetch cycles of the instruction just fetched: the clock goes back, and the
// blitter and DMA engine do not step again while it catches up.
inline void give_back_fetch_cycles()
{
    maincpu_clock -= dtv_burst.fetch_count;
    dtv_cycles_ahead += dtv_burst.fetch_count;
    dtv_fast_path_clear();
}

// What one run of the loop hands the other: the registers that are locals of the loop, and an
// instruction fetched whose code is still to run.
struct dtv_loop_state {
    std::uint8_t sp = 0, p = 0, n = 0, z = 0;
    std::uint32_t pc = 0;
    bool fresh = true; // the loop's start: the registers are still to be imported
    // Where the run that takes over goes on: at the fetch (the requests and alarms before it are served), or
    // at the code of op, p1 and p2, fetched already.
    enum class resume_at { top, fetch, execute } resume = resume_at::top;
    unsigned op = 0;
    std::uint32_t p1 = 0, p2 = 0;
};

enum class dtv_loop_end { left, other_mapping };

// The loop, built twice for the unwatched run: Plain for the power-on register mapping with A, X and Y
// in locals, and the other for any mapping. Each hands over to the other where the mapping is no
// longer its own: before a fetch, and where a trap's replacement instruction is about to run.
template <bool Watched, bool Plain>
dtv_loop_end dtv_loop_run(dtv_loop_state &state, maincpu_watch_func watch, void *watch_data)
{
    static_assert(!(Watched && Plain));
    std::uint8_t reg_sp = state.sp, reg_p = state.p, flag_n = state.n, flag_z = state.z;
    std::uint32_t reg_pc = state.pc;
    std::uint8_t plain_a = dtv_register_file[0], plain_x = dtv_register_file[2], plain_y = dtv_register_file[1];
    (void)plain_a;
    (void)plain_x;
    (void)plain_y;
    interrupt_status *const cs = maincpu_interrupts;
    alarm_queue *const queue = maincpu_alarm_queue;
    // Whether an instruction may leave R8-R15 other than the direct pages were synced with: when A, X
    // or Y as the instructions write them is one of them, or they differ already. SAC and SIR set it
    // too, so that a new mapping is looked at before the next instruction.
    bool segment_check = true;
    // Of the width of an address: the dispatch indexes its label table by it with no widening first.
    std::size_t op = state.op;
    // Bytes, so that the compiler knows an address made of them has p2 for its page and p1 for its offset.
    std::uint8_t p1 = static_cast<std::uint8_t>(state.p1), p2 = static_cast<std::uint8_t>(state.p2);

    // Threaded dispatch, as in the 6510's loop: an instruction that leaves nothing to serve fetches
    // its successor and jumps straight to its code.
#include "core/6510labels.h"

// Only a hand-over at the code hands on the instruction fetched: at the fetch op, p1 and p2 are the last
// instruction's, and keeping them for it would keep them live through every opcode's code.
#define DTV_HAND_OVER(resume_)                                           \
    do {                                                                 \
        DTV_FLUSH_PLAIN();                                               \
        state.sp = reg_sp;                                               \
        state.p = reg_p;                                                 \
        state.n = flag_n;                                                \
        state.z = flag_z;                                                \
        state.pc = reg_pc;                                               \
        state.resume = (resume_);                                        \
        if constexpr ((resume_) == dtv_loop_state::resume_at::execute) { \
            state.op = op;                                               \
            state.p1 = p1;                                               \
            state.p2 = p2;                                               \
        }                                                                \
        return dtv_loop_end::other_mapping;                              \
    } while (0)

    if (state.fresh) {
        state.fresh = false;
        loop_exit_requested = false;
        IMPORT_REGISTERS();
        // Memory may have been rearranged from outside since the last run.
        c64dtvmem_direct_invalidate();
    }
    switch (std::exchange(state.resume, dtv_loop_state::resume_at::top)) {
    case dtv_loop_state::resume_at::fetch:
        goto fetch;
    case dtv_loop_state::resume_at::execute:
        goto execute;
    case dtv_loop_state::resume_at::top:
        break;
    }

    for (;;) {
    top:
        // Sequential increments may have run past $FFFF; the processor wraps.
        reg_pc &= 0xFFFF;
        if (queue->next_pending_clk <= CLK) {
            alarm_dispatch_due(queue, &maincpu_clock);
            if (loop_exit_requested) {
                break;
            }
        }

        // The last instruction may have written a segment register.
        c64dtvmem_direct_sync();

        if (cs->global_pending_int) {
#include "core/6510requests.h"
        }

        if constexpr (Watched) {
            if (watch(static_cast<std::uint16_t>(reg_pc), CLK, watch_data)) {
                break;
            }
        }

        // The mapping decides which of the two loops runs the instruction.
        if constexpr (!Watched) {
            if (mapping_is_plain() != Plain) {
                DTV_HAND_OVER(dtv_loop_state::resume_at::fetch);
            }
        }

    fetch:
        // After alarms and requests the quick fetch holds where its window is open still and nothing else the
        // full fetch looks at can have changed: R8-R15 are as the last full fetch found them and as synced.
        // The watched run, the reference of the tests, always fetches the long way.
        if constexpr (!Watched) {
            if (!segment_check && !c64dtvmem_direct_out_of_sync() && fetch_instruction_quick(reg_pc, op, p1, p2)) {
                last_opcode_word = op;
                goto execute;
            }
        }
        fetch_instruction(reg_pc, op, p1, p2);
        last_opcode_word = op;
        // What the engines, the cycles ahead and the credit are now, for the charges of this
        // instruction and the quick fetches after it.
        dtv_fast_path = static_cast<std::uint8_t>(
            (cycles_only_move_the_clock() ? DTV_FAST_CYCLES : 0) |
            ((dtv_register_file[DTV_REG_SPEED] & DTV_SPEED_BURST) ? 0 : DTV_FAST_FETCH));
        quick_fetch_costs_now = quick_fetch_cost_table[skip_cycle_mode() ? 1 : 0].data();
        // The window of the quick fetches after this one: this instruction's page, where it is direct and the
        // fast path holds.
        if (const std::uint8_t *page = c64dtvmem_direct.read[(reg_pc >> 8) & 0xFF];
            page && dtv_fast_path == (DTV_FAST_CYCLES | DTV_FAST_FETCH)) {
            dtv_quick_first = reg_pc & 0xFF00;
            dtv_quick_page = page;
        } else {
            dtv_quick_first = DTV_QUICK_CLOSED;
        }
        segment_check = (!Plain && mapping_reaches_segment_registers()) || c64dtvmem_direct_out_of_sync();
        // Where R8-R15 or the mapping need a look after each instruction, the instructions fetch the long way:
        // the quick fetch at an instruction's end takes an open window as the word that they need none.
        if (segment_check) {
            dtv_quick_first = DTV_QUICK_CLOSED;
        }

    execute:
        // A trap may have left another mapping for the instruction its BRK replaced.
        if constexpr (Plain) {
            if (!mapping_is_plain()) {
                DTV_HAND_OVER(dtv_loop_state::resume_at::execute);
            }
        }
#define CPU_OPCODE(n) \
    case n:           \
    opcode_##n:
#define CPU_OPCODE_DONE                                                                              \
    do {                                                                                             \
        cs->num_dma_per_opcode = 0;                                                                  \
        if (Watched || queue->next_pending_clk <= CLK || cs->global_pending_int ||                   \
            !fetch_instruction_quick(reg_pc, op, p1, p2)) {                                          \
            goto top;                                                                                \
        }                                                                                            \
        last_opcode_word = op;                                                                       \
        goto *opcode_code[op];                                                                       \
    } while (0)
#include "core/6510core.h"
        goto next;

    do_brk: {
        quick_fetch_count(op);
#define TRAP_GIVE_BACK_FETCH() give_back_fetch_cycles()
#include "core/6510trap.h"
#undef TRAP_GIVE_BACK_FETCH
        // A declined trap may have run code of its own.
        charge_cycles_checked(4);
        charge_wait_cycles_checked(1);
        std::uint32_t ret = (reg_pc + 2) & 0xFFFF;
        reg_p |= P_BREAK;
        PUSH(ret >> 8);
        PUSH(ret & 0xFF);
        PUSH(STATUS_BYTE());
        reg_p |= P_INTERRUPT;
        JUMP_VECTOR(0xFFFE);
        goto next;
    }

    do_jam: {
        quick_fetch_count(op);
        give_back_fetch_cycles();
#include "core/6510jam.h"
    }

    next:
        cs->num_dma_per_opcode = 0;
    }

    EXPORT_REGISTERS();
    return dtv_loop_end::left;
#undef DTV_HAND_OVER
}

template <bool Watched>
void dtv_loop(maincpu_watch_func watch, void *watch_data)
{
    dtv_loop_state state;
    if constexpr (Watched) {
        dtv_loop_run<true, false>(state, watch, watch_data);
    } else {
        // The first run imports the registers and hands over at once where the mapping is the power-on one.
        bool plain = false;
        while ((plain ? dtv_loop_run<false, true>(state, watch, watch_data)
                      : dtv_loop_run<false, false>(state, watch, watch_data)) == dtv_loop_end::other_mapping) {
            plain = !plain;
        }
    }
}

} // namespace

#undef CLK
#undef reg_x
#undef reg_y
#undef REG_A_READ
#undef REG_A_WRITE
#undef DTV_FLUSH_PLAIN
#undef DTV_LOAD_PLAIN
#undef CPU_DTV_OPCODES
#undef DTV_SAC
#undef DTV_SIR
#undef LOAD
#undef STORE
#undef LOAD_ZP
#undef STORE_ZP
#undef LOAD_ZP_TAB
#undef STORE_ZP_TAB
#undef RMW_STORE
#undef STORE_ZP_RMW
#undef PUSH
#undef PULL
#undef STATUS_BYTE
#undef LOAD_STATUS
#undef JUMP
#undef EXPORT_REGISTERS
#undef IMPORT_REGISTERS
#undef JUMP_VECTOR
#undef DO_INTERRUPT
#undef DO_RESET

void c64dtvcpu_loop_start()
{
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
}

void c64dtvcpu_loop_run()
{
    dtv_loop<false>(nullptr, nullptr);
}

void c64dtvcpu_loop_run_watched(maincpu_watch_func watch, void *data)
{
    dtv_loop<true>(watch, data);
}

void c64dtvcpu_loop_request_exit()
{
    loop_exit_requested = true;
}

void c64dtvcpu_run_loop()
{
    // The power-on mapping; R3-R15 stay as the machine set them (the first reset sets R8-R15).
    maincpu_registers = cpu_registers{};
    maincpu_dtv_registers = dtv_cpu_registers{};
    std::memcpy(maincpu_dtv_registers.r3_r15, dtv_register_file + 3, 13);
    c64dtvcpu_loop_start();
    for (;;) {
        dtv_loop<false>(nullptr, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshot module "MAINCPU" 1.1: clock, A, X, Y, SP, PC, status byte, R3-R15, ACM, XYM, the burst
// cache and address, the cycles ahead, the last-opcode info, then the interrupt status's clocks
// and counts.

namespace {

constexpr const char *MAINCPU_SNAP_MODULE_NAME = "MAINCPU";
constexpr std::uint8_t MAINCPU_SNAP_MAJOR = 1;
constexpr std::uint8_t MAINCPU_SNAP_MINOR = 1;

} // namespace

namespace {

// Everything the module holds before the interrupt status's blocks, read before any of it is applied.
struct dtv_cpu_snapshot_fields {
    std::uint32_t clock = 0;
    cpu_snapshot_registers registers;
    std::uint8_t r3_r15[13] = {};
    std::uint8_t acm = 0, xym = 0;
    std::uint8_t burst_cache[4] = {};
    std::uint16_t burst_address = 0;
    std::uint32_t cycles_ahead = 0;
    std::uint32_t opcode_word = 0;
};

// The module's fields in file order; true when all of them, the interrupt blocks too, went through. The blocks
// are walked only after the fields before them.
template <class Io>
bool dtv_cpu_fields(Io &io, dtv_cpu_snapshot_fields &f, snapshot_module *m, interrupt_status *cs)
{
    io.u32(f.clock);
    cpu_snapshot_register_fields(io, f.registers);
    io.bytes(f.r3_r15, sizeof f.r3_r15);
    io.u8(f.acm);
    io.u8(f.xym);
    io.bytes(f.burst_cache, sizeof f.burst_cache);
    io.u16(f.burst_address);
    io.u32(f.cycles_ahead);
    io.u32(f.opcode_word);
    return !io.failed() && interrupt_snapshot_clocks(io, m, cs) && interrupt_snapshot_counts(io, m, cs);
}

} // namespace

int c64dtvcpu_snapshot_store(snapshot_file *s)
{
    snapshot_module *m = snapshot_begin_module(s, MAINCPU_SNAP_MODULE_NAME, MAINCPU_SNAP_MAJOR, MAINCPU_SNAP_MINOR);
    if (!m) {
        return -1;
    }
    const dtv_cpu_registers &d = maincpu_dtv_registers;
    dtv_cpu_snapshot_fields f;
    f.clock = static_cast<std::uint32_t>(maincpu_clock);
    f.registers = cpu_snapshot_capture(maincpu_registers);
    std::memcpy(f.r3_r15, d.r3_r15, sizeof f.r3_r15);
    f.acm = d.acm;
    f.xym = d.xym;
    std::memcpy(f.burst_cache, dtv_burst.cache, sizeof f.burst_cache);
    f.burst_address = dtv_burst.burst_address;
    f.cycles_ahead = dtv_cycles_ahead;
    f.opcode_word = last_opcode_word;
    snapshot_writer writer(m);
    const bool whole = dtv_cpu_fields(writer, f, m, maincpu_interrupts);
    const int ended = snapshot_end_module(m);
    return whole && ended == 0 ? 0 : -1;
}

int c64dtvcpu_snapshot_restore(snapshot_file *s)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, MAINCPU_SNAP_MODULE_NAME, &major, &minor);
    if (!m) {
        return -1;
    }
    // A module of a newer major version has a layout this reader does not know.
    if (major > MAINCPU_SNAP_MAJOR) {
        log_write_error(LOG_DEFAULT, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
                        MAINCPU_SNAP_MAJOR, MAINCPU_SNAP_MINOR);
        snapshot_end_module(m);
        return -1;
    }

    // The fields are read into copies and the interrupt status is kept aside, so a short module leaves the
    // processor as it was.
    dtv_cpu_snapshot_fields f;
    auto saved = std::make_unique<interrupt_status>(*maincpu_interrupts);
    snapshot_reader reader(m, minor, MAINCPU_SNAP_MODULE_NAME);
    if (!dtv_cpu_fields(reader, f, m, maincpu_interrupts)) {
        *maincpu_interrupts = *saved;
        snapshot_end_module(m);
        return -1;
    }

    maincpu_rmw_active = 0;
    maincpu_clock = f.clock;
    std::memcpy(dtv_burst.cache, f.burst_cache, sizeof f.burst_cache);
    dtv_burst.burst_address = f.burst_address;
    dtv_cycles_ahead = f.cycles_ahead;
    last_opcode_word = f.opcode_word;
    cpu_snapshot_apply(maincpu_registers, f.registers);
    std::memcpy(maincpu_dtv_registers.r3_r15, f.r3_r15, sizeof f.r3_r15);
    maincpu_dtv_registers.acm = f.acm;
    maincpu_dtv_registers.xym = f.xym;
    maincpu_settle_snapshot_clock();
    return snapshot_end_module(m);
}

} // namespace ktr
