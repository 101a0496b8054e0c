// The 6510 build of the main processor: its loop and its "MAINCPU" snapshot module. Only ktr links
// it; ktrdtv links the DTV processor in its place (the program-wide objects stay in maincpu.cpp).
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/monitor_hooks.h"
#include "core/cpu_snapshot.h"
#include "core/interrupt_snapshot.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/traps.h"

namespace ktr {

// Snapshot module "MAINCPU" 1.1: clock, A, X, Y, SP, PC, status byte, opcode info, then the
// interrupt status's clocks and counts blocks.
namespace {

constexpr const char *MAINCPU_SNAP_MODULE_NAME = "MAINCPU";
constexpr std::uint8_t MAINCPU_SNAP_MAJOR = 1;
constexpr std::uint8_t MAINCPU_SNAP_MINOR = 1;

struct maincpu_snapshot_image {
    std::uint32_t clock = 0;
    cpu_snapshot_registers registers;
    std::uint32_t last_opcode = 0;
    interrupt_snapshot_image interrupts;
};

// Older writers end after the clocks block.
template <class Io>
void maincpu_fields(Io &io, maincpu_snapshot_image &f)
{
    io.u32(f.clock);
    cpu_snapshot_register_fields(io, f.registers);
    io.u32(f.last_opcode);
    interrupt_clock_fields(io, f.interrupts);
    io.optional([&] { interrupt_count_fields(io, f.interrupts); });
}

} // namespace

int maincpu_snapshot_store(snapshot_file *s)
{
    maincpu_snapshot_image f;
    f.clock = maincpu_clock;
    f.registers = cpu_snapshot_capture(maincpu_registers);
    f.last_opcode = last_opcode_word;
    f.interrupts = interrupt_snapshot_capture(maincpu_interrupts);
    return snapshot_write_module(s, MAINCPU_SNAP_MODULE_NAME, MAINCPU_SNAP_MAJOR, MAINCPU_SNAP_MINOR,
                                 [&](snapshot_writer &w) { maincpu_fields(w, f); });
}

int maincpu_snapshot_restore(snapshot_file *s)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, MAINCPU_SNAP_MODULE_NAME, &major, &minor);
    if (!m) {
        return -1;
    }
    // Every version is read as this one.
    maincpu_snapshot_image f;
    if (!snapshot_read_whole(m, MAINCPU_SNAP_MINOR, [&](snapshot_reader &r) { maincpu_fields(r, f); },
                             MAINCPU_SNAP_MODULE_NAME)) {
        return -1;
    }
    maincpu_rmw_active = 0;
    maincpu_clock = f.clock;
    last_opcode_word = f.last_opcode;
    cpu_snapshot_apply(maincpu_registers, f.registers);
    interrupt_snapshot_apply_clocks(maincpu_interrupts, f.interrupts);
    interrupt_snapshot_apply_counts(maincpu_interrupts, f.interrupts);
    maincpu_settle_snapshot_clock();
    return snapshot_end_module(m);
}

// ---------------------------------------------------------------------------------------------
// The processor loop.

namespace {

// Direct opcode fetch: fetch_base + PC is the host byte of PC while PC < fetch_limit. Bound to
// the memory map, which re-derives both when a store changes the configuration.
const std::uint8_t *fetch_base = nullptr;
std::int32_t fetch_limit = 0;

bool loop_exit_requested = false;

// Opcodes whose fetch reads two operand bytes: columns $xC-$xF, and $x9 and $xB in odd rows.
constexpr bool opcode_has_two_operands(unsigned op)
{
    return (op & 0x0C) == 0x0C || ((op & 0x10) && (op & 0x09) == 0x09 && (op & 0x04) == 0);
}

} // namespace

#define CLK maincpu_clock
// RAM and ROM pages are read straight from memory; the rest through their handlers.
#define LOAD(a) (mem_load(a))
#define STORE(a, v) (mem_store_direct((a), static_cast<std::uint8_t>(v), CLK))
#define LOAD_ZP(a) (mem_load_zero(a))
#define STORE_ZP(a, v) (mem_store_zero((a), static_cast<std::uint8_t>(v), CLK))
#define LOAD_ZP_TAB(a) (mem_map.read_tab[0](static_cast<std::uint16_t>(a)))
#define STORE_ZP_TAB(a, v) (mem_map.write_tab[0](static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(v)))
#define RMW_STORE(a, v)        \
    do {                       \
        maincpu_rmw_active = 1; \
        STORE((a), (v));       \
        maincpu_rmw_active = 0; \
    } while (0)
// The bus shows the write of the byte read one cycle before the final write; the memory map makes it
// to the devices that see it, on pages that take their stores through a handler. RAM takes the final
// write alone (the first cannot change it), by the same paths as any store.
#define RMW_STORE_OLD(a, old, v)                                                                  \
    do {                                                                                          \
        const std::uint32_t rmw_page_ = (a) >> 8;                                                 \
        const std::uint8_t rmw_kind_ = mem_map.store_kind_tab[rmw_page_];                         \
        if (rmw_kind_ == MEM_STORE_RAM) {                                                         \
            mem_map.store_ram[(a) & 0xFFFF] = static_cast<std::uint8_t>(v);                       \
        } else if (rmw_kind_ == MEM_STORE_WATCHED && mem_watched_store_is_early(CLK)) {           \
            (*mem_map.watch_ram)[(a) & 0xFFFF] = static_cast<std::uint8_t>(v);                    \
        } else {                                                                                  \
            if (rmw_kind_ == MEM_STORE_HANDLER && mem_map.rmw_first_store != nullptr) {           \
                CLK -= 1;                                                                         \
                mem_map.rmw_first_store(static_cast<std::uint16_t>(a), (old));                    \
                CLK += 1;                                                                         \
            }                                                                                     \
            maincpu_rmw_active = 1;                                                               \
            mem_map.write_tab[rmw_page_](static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(v)); \
            maincpu_rmw_active = 0;                                                               \
        }                                                                                         \
    } while (0)
// The page-0 table entry; where it is the port's own store, the zero-page path does the same work.
#define STORE_ZP_RMW(a, v)                                              \
    do {                                                                \
        maincpu_rmw_active = 1;                                         \
        if (mem_map.write_tab[0] == mem_map.port_store) {               \
            mem_store_zero((a), static_cast<std::uint8_t>(v), CLK);     \
        } else {                                                        \
            STORE_ZP_TAB((a), (v));                                     \
        }                                                               \
        maincpu_rmw_active = 0;                                         \
    } while (0)
// A push is a store like any other for a video chip that fetches from the stack page.
#define PUSH(v)                                                                  \
    do {                                                                         \
        const std::uint8_t v_ = static_cast<std::uint8_t>(v);                    \
        mem_store_low_ram(0x100u + reg_sp, v_, CLK);                             \
        reg_sp--;                                                                \
    } while (0)
// JSR pushes the PC's high byte one cycle before the clock its code stands at.
#define PUSH_BEFORE(v) \
    do {               \
        CLK -= 1;      \
        PUSH(v);       \
        CLK += 1;      \
    } while (0)
#define PULL() (mem_load_stack(0x100u + ++reg_sp))
#define STATUS_BYTE() \
    static_cast<std::uint8_t>(reg_p | (flag_n & P_SIGN) | P_UNUSED | (flag_z ? 0 : P_ZERO))
#define LOAD_STATUS(s)               \
    do {                             \
        std::uint8_t s_ = (s);       \
        reg_p = s_ & 0x7D;           \
        flag_n = s_;                 \
        flag_z = (s_ & P_ZERO) ? 0 : 1; \
    } while (0)
// Every jump goes through here: it publishes the PC and re-derives the direct-fetch pointers.
#define JUMP(addr)                                              \
    do {                                                        \
        reg_pc = (addr) & 0xFFFF;                               \
        mem_published_pc = reg_pc;                              \
        fetch_base = mem_fetch_base_for(reg_pc);                \
        fetch_limit = mem_map.read_limit_tab[reg_pc >> 8];      \
    } while (0)
#define EXPORT_REGISTERS()                             \
    do {                                               \
        maincpu_registers.pc = reg_pc & 0xFFFF;        \
        maincpu_registers.a = reg_a;                   \
        maincpu_registers.x = reg_x;                   \
        maincpu_registers.y = reg_y;                   \
        maincpu_registers.sp = reg_sp;                 \
        maincpu_registers.p = reg_p;                   \
        maincpu_registers.n = flag_n;                  \
        maincpu_registers.z = flag_z;                  \
    } while (0)
#define IMPORT_REGISTERS()                             \
    do {                                               \
        reg_a = maincpu_registers.a;                   \
        reg_x = maincpu_registers.x;                   \
        reg_y = maincpu_registers.y;                   \
        reg_sp = maincpu_registers.sp;                 \
        reg_p = maincpu_registers.p;                   \
        flag_n = maincpu_registers.n;                  \
        flag_z = maincpu_registers.z;                  \
        JUMP(maincpu_registers.pc);                    \
    } while (0)
// Vectors are read through the page-$FF entry of the read table.
#define JUMP_VECTOR(vec)                                                              \
    do {                                                                              \
        std::uint32_t hi_ = mem_map.read_tab[0xFF](static_cast<std::uint16_t>((vec) + 1)); \
        std::uint32_t lo_ = mem_map.read_tab[0xFF](static_cast<std::uint16_t>(vec));  \
        JUMP(lo_ | (hi_ << 8));                                                       \
    } while (0)
// Alarms due by the end of a BRK or interrupt sequence run before it picks its vector, at the clock
// the next instruction boundary would run them: one of them may raise the NMI that takes it over.
#define SEQUENCE_ALARMS()                              \
    do {                                               \
        if (queue->next_pending_clk <= CLK) {          \
            alarm_dispatch_due(queue, &maincpu_clock); \
        }                                              \
    } while (0)
#define DO_INTERRUPT(vec)                                                                  \
    do {                                                                                   \
        reg_p &= static_cast<std::uint8_t>(~P_BREAK);                                      \
        const CLOCK start_ = CLK;                                                          \
        /* Two dummy reads, then the three pushes in cycles 2-4 and the vector in 5-6. */  \
        CLK += 3;                                                                          \
        PUSH(reg_pc >> 8);                                                                 \
        CLK += 1;                                                                          \
        PUSH(reg_pc & 0xFF);                                                               \
        CLK += 1;                                                                          \
        PUSH(STATUS_BYTE());                                                               \
        reg_p |= P_INTERRUPT;                                                              \
        CLK += 2;                                                                          \
        last_opcode_word = 0;                                                              \
        SEQUENCE_ALARMS();                                                                 \
        const bool nmi_ = (vec) != 0xFFFA && interrupt_nmi_takes_over(cs, start_);         \
        JUMP_VECTOR(nmi_ ? 0xFFFA : (vec));                                                \
        last_opcode_word = OPINFO_SEQUENCE;                                                \
    } while (0)
#define DO_RESET()                                \
    do {                                          \
        interrupt_clear_reset_request(cs);        \
        maincpu_reset();                          \
        JUMP_VECTOR(0xFFFC);                      \
    } while (0)

namespace {

template <bool Watched>
void maincpu_loop(maincpu_watch_func watch, void *watch_data)
{
    std::uint8_t reg_a, reg_x, reg_y, reg_sp, reg_p, flag_n, flag_z;
    std::uint32_t reg_pc;
    interrupt_status *const cs = maincpu_interrupts;
    alarm_queue *const queue = maincpu_alarm_queue;

    // Threaded dispatch: an instruction that leaves nothing to serve (no alarm due, no request
    // pending, its successor in the fetch window) fetches the next opcode itself and jumps straight
    // to its code, so each opcode's jump is predicted on its own. The rest goes round the loop.
#include "core/6510labels.h"

    loop_exit_requested = false;
    IMPORT_REGISTERS();

    for (;;) {
    top:
        if (queue->next_pending_clk <= CLK) {
            alarm_dispatch_due(queue, &maincpu_clock);
            if (loop_exit_requested) {
                break;
            }
        }

        if (cs->global_pending_int) {
            if (reg_pc > 0xFFFF) {
                JUMP(reg_pc);
            }
#include "core/6510requests.h"
        }

        if constexpr (Watched) {
            if (reg_pc > 0xFFFF) {
                JUMP(reg_pc);
            }
            if (watch(static_cast<std::uint16_t>(reg_pc), CLK, watch_data)) {
                break;
            }
        }

#define FETCH_BASE fetch_base
#define FETCH_LIMIT fetch_limit
#include "core/6510fetch.h"
#undef FETCH_BASE
#undef FETCH_LIMIT
        last_opcode_word = op;

    execute:
#define CPU_OPCODE(n) \
    case n:           \
    opcode_##n:
// An IRQ the I flag holds off needs no visit to the requests (a program under SEI with a timer's IRQ pending); an
// exit asked for meanwhile is still served there, after the instruction.
#define CPU_OPCODE_DONE                                                                              \
    do {                                                                                             \
        cs->num_dma_per_opcode = 0;                                                                  \
        if (Watched || queue->next_pending_clk <= CLK ||                                             \
            (cs->global_pending_int &&                                                               \
             (loop_exit_requested ||                                                                 \
              !interrupt_irq_held_off(cs->global_pending_int, reg_p & P_INTERRUPT, last_opcode_word))) || \
            static_cast<std::int32_t>(reg_pc) >= fetch_limit) {                                      \
            goto top;                                                                                \
        }                                                                                            \
        const std::uint8_t *f_ = fetch_base + reg_pc;                                                \
        op = f_[0];                                                                                  \
        p1 = f_[1];                                                                                  \
        p2 = f_[2];                                                                                  \
        last_opcode_word = op;                                                                       \
        goto *opcode_code[op];                                                                       \
    } while (0)
#include "core/6510core.h"
        goto next;

    do_brk: {
#define TRAP_GIVE_BACK_FETCH() (CLK -= 2 + (opcode_has_two_operands(op) ? 3 : 2))
#include "core/6510trap.h"
#undef TRAP_GIVE_BACK_FETCH
        const CLOCK start = CLK - 2;
        std::uint32_t ret = (reg_pc + 2) & 0xFFFF;
        // The pushes in cycles 2-4, the vector in 5-6.
        CLK += 1;
        PUSH(ret >> 8);
        CLK += 1;
        PUSH(ret & 0xFF);
        reg_p |= P_BREAK;
        CLK += 1;
        PUSH(STATUS_BYTE());
        CLK += 2;
        reg_p |= P_INTERRUPT;
        SEQUENCE_ALARMS();
        const bool nmi = interrupt_nmi_takes_over(cs, start);
        JUMP_VECTOR(nmi ? 0xFFFA : 0xFFFE);
        last_opcode_word = OPINFO_SEQUENCE;
        if (loop_exit_requested) {
            cs->num_dma_per_opcode = 0;
            break;
        }
        goto next;
    }

    do_jam: {
        CLK -= 2;
#include "core/6510jam.h"
    }

    next:
        cs->num_dma_per_opcode = 0;
    }

    EXPORT_REGISTERS();
}

} // namespace

void maincpu_loop_start()
{
    mem_bind_cpu_fetch_pointers(&fetch_base, &fetch_limit);
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
}

void maincpu_loop_run()
{
    mem_bind_cpu_fetch_pointers(&fetch_base, &fetch_limit);
    maincpu_loop<false>(nullptr, nullptr);
}

void maincpu_loop_run_watched(maincpu_watch_func watch, void *data)
{
    mem_bind_cpu_fetch_pointers(&fetch_base, &fetch_limit);
    maincpu_loop<true>(watch, data);
}

void maincpu_loop_request_exit()
{
    loop_exit_requested = true;
}

void maincpu_run_loop()
{
    maincpu_registers = cpu_registers{};
    maincpu_loop_start();
    for (;;) {
        maincpu_loop<false>(nullptr, nullptr);
    }
}

} // namespace ktr
