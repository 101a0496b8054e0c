// The quiet reach of a 1541's ROM code: from each instruction, the fewest cycles before one that could change the
// serial bus or leave what the ROM alone can tell. Worked out once per ROM and memory map with three values per
// address, solved together:
//   B: the fewest cycles to such an instruction while the frame's stack is as it was entered (its RTS returns to
//      the caller, which the caller's JSR accounts for);
//   T: the same once the frame's stack is no longer known (a push, pull or TXS came first): its RTS ends the reach;
//   R: the fewest cycles to the end of the frame's RTS along paths that keep its stack as entered.
// A JSR goes into the callee (B) or through it and on after it (R of the callee, then the JSR's successor).
// From where the drive stands: B, or R and on from the return address its stack holds; T where the stack is not
// followed further.
#include "drive/drivereach.h"

#include <algorithm>
#include <array>

#include "drive/drive.h"
#include "drive/drivevia.h"
#include "drive/iecdrive.h"

namespace ktr {

namespace {

constexpr std::uint32_t NEVER = 0xFFFF;

enum class op_kind : std::uint8_t { plain, branch, jump, call, ret, stack, stop };
// Where a store of the instruction may land: nowhere, the zero page, one absolute page, the pages an index may
// reach from an absolute base, or anywhere (through a pointer).
enum class op_store : std::uint8_t { none, zero_page, absolute, indexed, anywhere };

struct op_info {
    std::uint8_t length;
    std::uint8_t cycles; // the fewest the instruction takes
    op_kind kind;
    op_store store;
    bool pushes; // writes the stack page (JSR, PHA, PHP)
};

constexpr op_info decode(unsigned op)
{
    const unsigned cc = op & 3;
    const unsigned bbb = (op >> 2) & 7;
    const unsigned aaa = op >> 5;
    switch (op) {
    case 0x00: case 0x40: case 0x6C: case 0x58: case 0x28: // BRK, RTI, JMP (ind), CLI, PLP
    case 0x9B: case 0xBB:                                   // TAS and LAS set SP
        return {1, 2, op_kind::stop, op_store::none, false};
    case 0x20: return {3, 6, op_kind::call, op_store::none, true};
    case 0x60: return {1, 6, op_kind::ret, op_store::none, false};
    case 0x4C: return {3, 3, op_kind::jump, op_store::none, false};
    case 0x08: case 0x48: return {1, 3, op_kind::stack, op_store::none, true}; // PHP, PHA
    case 0x68: return {1, 4, op_kind::stack, op_store::none, false};          // PLA
    case 0x9A: return {1, 2, op_kind::stack, op_store::none, false};          // TXS
    default: break;
    }
    if (cc == 0 && bbb == 4) {
        return {2, 2, op_kind::branch, op_store::none, false};
    }
    if (op == 0x9C || op == 0x9E || op == 0x9F) {
        // SHY abs,X, SHX abs,Y, SHA abs,Y: a store that crosses a page goes to a page the stored value picks.
        return {3, 5, op_kind::plain, op_store::anywhere, false};
    }
    if (cc == 2 && (bbb == 4 || (bbb == 0 && aaa < 4))) {
        return {1, 2, op_kind::stop, op_store::none, false}; // the processor jams
    }
    // Which of the group's operations write memory: cc 1 STA; cc 3 every one but LAX/LAS; cc 2 every one but LDX;
    // cc 0 STY/SHY.
    const bool writes = cc == 1 ? aaa == 4 : cc == 3 ? aaa != 5 : cc == 2 ? aaa != 5 : aaa == 4;
    struct mode {
        std::uint8_t length, cycles;
        op_store where;
    };
    mode m{1, 2, op_store::none};
    if (cc & 1) {
        constexpr mode modes[8] = {{2, 6, op_store::anywhere}, {2, 3, op_store::zero_page},
                                          {2, 2, op_store::none},     {3, 4, op_store::absolute},
                                          {2, 5, op_store::anywhere}, {2, 4, op_store::zero_page},
                                          {3, 4, op_store::indexed},  {3, 4, op_store::indexed}};
        m = modes[bbb];
    } else {
        constexpr mode modes[8] = {{2, 2, op_store::none},     {2, 3, op_store::zero_page},
                                          {1, 2, op_store::none},     {3, 4, op_store::absolute},
                                          {2, 2, op_store::none},     {2, 4, op_store::zero_page},
                                          {1, 2, op_store::none},     {3, 4, op_store::indexed}};
        m = modes[bbb];
    }
    return {m.length, m.cycles, op_kind::plain, writes ? m.where : op_store::none, false};
}

constexpr std::array<op_info, 256> ops = [] {
    std::array<op_info, 256> t{};
    for (unsigned op = 0; op < 256; ++op) {
        t[op] = decode(op);
    }
    return t;
}();

// The 1541's ROM at $C000-$FFFF: the tables and the build's work space live here, so that the build, which
// happens on a catch-up, allocates nothing.
constexpr std::uint32_t ROM_START = 0xC000;
constexpr std::uint32_t SIZE = 0x10000 - ROM_START;
std::array<drivereach_entry, SIZE> storage[DRIVE_NUM];
std::array<drivereach_entry, SIZE> storage_open[DRIVE_NUM];

static_assert(DRIVE_NUM == 4);


// A store to this page cannot change the bus lines, raise what the drive does not hold off, or reach the
// computer: RAM, an ignored page, or (while the drive holds interrupts off) the disk controller's VIA, whose timers
// may be armed.
bool page_is_quiet(const drive_context *ctx, unsigned page, bool via2_quiet)
{
    const drive_store_func f = ctx->cpu_data.store_table[page & 0xFF];
    return f == drivemem_store_ram_2k || drivemem_store_ignored(f) || (via2_quiet && f == via2d_store);
}

// The 2K of RAM shows at $0000, $2000, $4000 and $6000: page 1 and its mirrors hold the stack.
bool page_is_stack(const drive_context *ctx, unsigned page)
{
    return (page & 7) == 1 && ctx->cpu_data.store_table[page & 0xFF] == drivemem_store_ram_2k;
}

std::uint32_t plus(std::uint32_t a, std::uint32_t b)
{
    return std::min<std::uint32_t>(a + b, NEVER);
}

// Solves B, T and R for every ROM address into ENTRIES. With VIA2_QUIET a store to the disk controller's VIA goes by
// (the drive holds interrupts off); without it, it is a stop, for a drive that takes interrupts: a timer it arms
// could interrupt it before the alarm the bound was made with.
void solve(const drive_context *ctx, bool via2_quiet, std::array<drivereach_entry, SIZE> &entries)
{
    constexpr std::uint32_t start = ROM_START;
    constexpr std::uint32_t size = SIZE;
    const std::uint8_t *rom = ctx->record.rom;
    const auto byte = [&](std::uint32_t a) { return rom[a & 0x7FFF]; };
    const auto quiet_page = [&](unsigned page) { return page_is_quiet(ctx, page, via2_quiet); };
    const bool stack_quiet = quiet_page(1);
    const bool zero_quiet = quiet_page(0);

    // What each address is, once: stops are fixed at 0.
    struct node {
        op_kind kind;
        std::uint8_t cycles;
        std::uint32_t next;   // the following instruction, or the jump's or call's target
        std::uint32_t target; // a branch's target
    };
    static std::array<node, size> nodes;
    for (std::uint32_t a = start; a <= 0xFFFF; ++a) {
        const unsigned op = byte(a);
        const op_info &info = ops[op];
        node n{info.kind, info.cycles, a + info.length, 0};
        const std::uint32_t operand = byte(a + 1) | (byte(a + 2) << 8);
        bool quiet = a + info.length <= 0x10000 && (!info.pushes || stack_quiet);
        switch (info.store) {
        case op_store::none: break;
        case op_store::zero_page: quiet = quiet && zero_quiet; break;
        case op_store::absolute: quiet = quiet && quiet_page(operand >> 8); break;
        case op_store::indexed:
            quiet = quiet && quiet_page(operand >> 8) && quiet_page(((operand + 0xFF) & 0xFFFF) >> 8);
            break;
        case op_store::anywhere: quiet = false; break;
        }
        // A store into the stack page (or one of its mirrors) may overwrite a return address: the stack is no
        // longer known.
        const bool into_stack =
            (info.store == op_store::absolute && page_is_stack(ctx, operand >> 8)) ||
            (info.store == op_store::indexed &&
             (page_is_stack(ctx, operand >> 8) || page_is_stack(ctx, ((operand + 0xFF) & 0xFFFF) >> 8)));
        if (!quiet) {
            n.kind = op_kind::stop;
        } else if (into_stack) {
            n.kind = op_kind::stack;
        } else if (info.kind == op_kind::branch) {
            n.target = (a + 2 + static_cast<std::int8_t>(byte(a + 1))) & 0xFFFF;
        } else if (info.kind == op_kind::jump || info.kind == op_kind::call) {
            n.next = operand;
        }
        nodes[a - start] = n;
    }

    static std::array<std::uint16_t, size> b, t, r;
    b.fill(NEVER);
    t.fill(NEVER);
    r.fill(NEVER);
    // Outside the ROM nothing is known: a successor there is a stop.
    const auto at = [&](const std::array<std::uint16_t, size> &v, std::uint32_t a) -> std::uint32_t {
        return a >= start && a <= 0xFFFF ? v[a - start] : 0;
    };
    const auto ret_at = [&](std::uint32_t a) -> std::uint32_t {
        return a >= start && a <= 0xFFFF ? r[a - start] : NEVER;
    };
    // One address's three values from its successors'; true when they changed.
    const auto settle = [&](std::uint32_t i) {
        const node &n = nodes[i];
        const std::uint32_t a = start + i;
        std::uint32_t nb = 0, nt = 0, nr = NEVER;
        switch (n.kind) {
        case op_kind::stop: break;
        case op_kind::plain:
            nb = plus(n.cycles, at(b, n.next));
            nt = plus(n.cycles, at(t, n.next));
            nr = plus(n.cycles, ret_at(n.next));
            break;
        case op_kind::branch:
            nb = std::min(plus(2, at(b, a + 2)), plus(3, at(b, n.target)));
            nt = std::min(plus(2, at(t, a + 2)), plus(3, at(t, n.target)));
            nr = std::min(plus(2, ret_at(a + 2)), plus(3, ret_at(n.target)));
            break;
        case op_kind::jump:
            nb = plus(3, at(b, n.next));
            nt = plus(3, at(t, n.next));
            nr = plus(3, ret_at(n.next));
            break;
        case op_kind::call: {
            const std::uint32_t after = a + 3;
            const std::uint32_t inside = plus(6, at(b, n.next));
            const std::uint32_t through = plus(6, ret_at(n.next));
            nb = std::min(inside, plus(through, at(b, after)));
            nt = std::min(inside, plus(through, at(t, after)));
            nr = plus(through, ret_at(after));
            break;
        }
        case op_kind::ret:
            nb = NEVER; // the caller goes on
            nt = 0;     // to where the stack says
            nr = 6;
            break;
        case op_kind::stack:
            nb = nt = plus(n.cycles, at(t, n.next));
            nr = NEVER;
            break;
        }
        if (nb == b[i] && nt == t[i] && nr == r[i]) {
            return false;
        }
        b[i] = static_cast<std::uint16_t>(nb);
        t[i] = static_cast<std::uint16_t>(nt);
        r[i] = static_cast<std::uint16_t>(nr);
        return true;
    };
    // The addresses whose values an address's values feed: a value changed sends its predecessors to be settled
    // again, until none changes. Successors lie mostly above, so the first sweep goes from the top down.
    const auto successors = [&](std::uint32_t i, std::uint32_t out[2]) {
        const node &n = nodes[i];
        switch (n.kind) {
        case op_kind::plain: case op_kind::jump: case op_kind::stack: out[0] = n.next; return 1;
        case op_kind::branch: out[0] = start + i + 2; out[1] = n.target; return 2;
        case op_kind::call: out[0] = n.next; out[1] = start + i + 3; return 2;
        default: return 0;
        }
    };
    // Address s's predecessors lie at first_predecessor[s] up to first_predecessor[s + 1]: counted, summed to the
    // ends of their runs, then put in from the ends back, which leaves each entry at its run's start.
    static std::array<std::uint32_t, size + 1> first_predecessor;
    static std::array<std::uint16_t, 2 * size> predecessors;
    const auto each_edge = [&](auto &&edge) {
        for (std::uint32_t i = 0; i < size; ++i) {
            std::uint32_t out[2];
            for (int k = successors(i, out); k-- > 0;) {
                if (out[k] >= start && out[k] <= 0xFFFF) {
                    edge(i, out[k] - start);
                }
            }
        }
    };
    first_predecessor.fill(0);
    each_edge([&](std::uint32_t, std::uint32_t s_) { ++first_predecessor[s_]; });
    for (std::uint32_t i = 1; i <= size; ++i) {
        first_predecessor[i] += first_predecessor[i - 1];
    }
    each_edge([&](std::uint32_t i, std::uint32_t s_) {
        predecessors[--first_predecessor[s_]] = static_cast<std::uint16_t>(i);
    });
    static std::array<std::uint16_t, size> queue;
    static std::array<bool, size> queued;
    std::uint32_t head = 0, count = size;
    for (std::uint32_t i = 0; i < size; ++i) {
        queue[i] = static_cast<std::uint16_t>(size - 1 - i);
        queued[i] = true;
    }
    while (count > 0) {
        const std::uint32_t i = queue[head];
        head = (head + 1) % size;
        --count;
        queued[i] = false;
        if (!settle(i)) {
            continue;
        }
        for (std::uint32_t k = first_predecessor[i]; k < first_predecessor[i + 1]; ++k) {
            const std::uint16_t p = predecessors[k];
            if (!queued[p]) {
                queued[p] = true;
                queue[(head + count) % size] = p;
                ++count;
            }
        }
    }
    for (std::uint32_t i = 0; i < size; ++i) {
        entries[i] = {b[i], t[i], r[i], 0};
    }
}

} // namespace

drivereach_table drivereach_tables[4];

void drivereach_build(drive_context *ctx, drivereach_table &table)
{
    const unsigned unit = static_cast<unsigned>(ctx->unit) % DRIVE_NUM;
    table.built = true;
    table.entries = nullptr;
    table.entries_open = nullptr;
    table.start = 0x10000;
    // Other drives reach the bus through more chips than VIA 1.
    if (!drive_type_is_serial_gcr(ctx->record.type) || ctx->record.rom_fetch_start != ROM_START) {
        return;
    }
    solve(ctx, true, storage[unit]);
    solve(ctx, false, storage_open[unit]);
    table.entries = storage[unit].data();
    table.entries_open = storage_open[unit].data();
    table.start = ROM_START;
}

unsigned drivereach_quiet_cycles(drive_context *ctx, bool open)
{
    return drivereach_quiet_cycles(ctx, static_cast<unsigned>(ctx->unit), ctx->cpu.registers.pc, ctx->cpu.registers.sp,
                                   ctx->cpu.stack_page, open);
}

void drivereach_forget(unsigned unit_index)
{
    drivereach_tables[unit_index % DRIVE_NUM].built = false;
}

} // namespace ktr
