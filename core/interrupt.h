// Interrupt status and lines: one processor's IRQ/NMI sources, DMA steal records and requests.
#pragma once

#include "core/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

struct snapshot_module;

// Request bits of interrupt_status::global_pending_int.
enum : std::uint32_t {
    INT_REQ_NMI = 0x01,
    INT_REQ_IRQ = 0x02,
    INT_REQ_RESET = 0x04,
    INT_REQ_TRAP = 0x08,
    INT_REQ_MONITOR = 0x10,
    INT_REQ_DMA = 0x20,
};

// Bits of a processor's last_opcode_word above the opcode byte.
enum : std::uint32_t {
    OPINFO_BRANCH_DELAY = 0x100, // branch taken within its page: interrupts one cycle later
    OPINFO_I_SET = 0x200,        // I just set (SEI, PLP): a pending IRQ is still taken once
    OPINFO_I_CLEARED = 0x400,    // I just cleared (CLI, PLP): the IRQ waits one instruction
    OPINFO_SEQUENCE = 0x800,     // a BRK or interrupt sequence just ran: it polls no interrupt, so the
                                 // handler's first instruction runs before another one is taken
};

// Interrupt kinds as chips report them: release the line, NMI, IRQ.
enum : int {
    IK_NONE = 0,
    IK_NMI = 1,
    IK_IRQ = 2,
};

inline constexpr unsigned INTERRUPT_MAX_DMA_RECORDS = 10007;

using interrupt_trap_func = void (*)(std::uint16_t address, void *data);

struct interrupt_status {
    unsigned num_sources = 0;
    std::vector<std::uint32_t> pending_int; // per source: bit 0 holds NMI, bit 1 holds IRQ
    std::vector<std::string> int_name;

    int nirq = 0;        // sources holding the IRQ line
    CLOCK irq_clk = 0;   // clock at which the latest source raised IRQ
    int nnmi = 0;        // sources holding the NMI line
    CLOCK nmi_clk = 0;   // clock of the last NMI request

    unsigned num_dma_per_opcode = 0;                // steal records of the current instruction
    // Only the first num_dma_per_opcode records are ever read: left unset, the 80 KB are never touched.
    CLOCK num_cycles_left[INTERRUPT_MAX_DMA_RECORDS];
    CLOCK dma_start_clk[INTERRUPT_MAX_DMA_RECORDS];

    interrupt_trap_func trap_func = nullptr;
    void *trap_data = nullptr;

    std::uint32_t *last_opcode_info_ptr = nullptr;

    int num_last_stolen_cycles = 0;
    CLOCK last_stolen_cycles_clk = 0;

    std::uint32_t global_pending_int = 0; // INT_REQ_* bits

    void (*nmi_trap_func)() = nullptr;
    void (*reset_trap_func)(interrupt_status *) = nullptr;

    int irq_delay_restore = 0; // "counted restore": 1 between a snapshot's clocks and counts blocks
};

// Construction and sources.
interrupt_status *interrupt_status_create();
void interrupt_status_setup(interrupt_status *cs, std::uint32_t *last_opcode_info);
unsigned interrupt_register_source(interrupt_status *cs, const char *name);
void interrupt_status_free(interrupt_status *cs);
void interrupt_status_clear_all(interrupt_status *cs);
void interrupt_set_nmi_hook(interrupt_status *cs, void (*hook)());
void interrupt_set_reset_hook(interrupt_status *cs, void (*hook)(interrupt_status *));

// Lines: active non-zero raises the source's line at the clock, 0 drops it.
void interrupt_set_irq(interrupt_status *cs, unsigned source, int active, CLOCK clk);
void interrupt_set_nmi(interrupt_status *cs, unsigned source, int active, CLOCK clk);
void interrupt_reload_irq_line(interrupt_status *cs, unsigned source, int active);
void interrupt_reload_nmi_line(interrupt_status *cs, unsigned source, int active);

// The clock a line raised at clk gets when clk lies inside cycles stolen during the current
// instruction; also stored into *dest when dest is not null.
CLOCK interrupt_clock_during_dma(interrupt_status *cs, CLOCK clk, CLOCK *dest = nullptr);

// Requests served by the processor loop at the next instruction boundary.
void interrupt_request_reset(interrupt_status *cs);
void interrupt_clear_reset_request(interrupt_status *cs);
// Runs the function at the next instruction boundary of the main processor, with its registers
// exported; a second request before the first is taken replaces it.
void interrupt_request_main_trap(interrupt_trap_func func, void *data);
void interrupt_run_trap(interrupt_status *cs, std::uint16_t address);
void interrupt_request_monitor(interrupt_status *cs);
void interrupt_clear_monitor_request(interrupt_status *cs);
void interrupt_clear_dma_request(interrupt_status *cs);

// Clock overflow and snapshots.
void interrupt_status_shift_clocks(interrupt_status *cs, CLOCK amount, int direction);
int interrupt_snapshot_write_clocks(interrupt_status *cs, snapshot_module *m);
int interrupt_snapshot_write_counts(interrupt_status *cs, snapshot_module *m);
int interrupt_snapshot_read_clocks(interrupt_status *cs, snapshot_module *m);
int interrupt_snapshot_read_counts(interrupt_status *cs, snapshot_module *m);

// Whether the processor with clock clk, I flag i_flag and the status's opcode info takes the
// pending NMI / IRQ now (the recognition rule of the processor loops).
inline bool interrupt_nmi_due(const interrupt_status *cs, CLOCK clk)
{
    std::uint32_t info = *cs->last_opcode_info_ptr;
    CLOCK d = (info & OPINFO_BRANCH_DELAY) ? 1 : 0;
    return (cs->global_pending_int & INT_REQ_NMI) && clk >= cs->nmi_clk + 2 + d && !(info & OPINFO_SEQUENCE);
}

// Only an IRQ is pending and the I flag, set before the last instruction, holds it off: serving the requests would do
// nothing (i_flag: the I flag now; opinfo: the last instruction's info word).
inline bool interrupt_irq_held_off(std::uint32_t pending, bool i_flag, std::uint32_t opinfo)
{
    return pending == INT_REQ_IRQ && i_flag && !(opinfo & OPINFO_I_SET);
}

inline bool interrupt_irq_due(const interrupt_status *cs, CLOCK clk, bool i_flag)
{
    std::uint32_t info = *cs->last_opcode_info_ptr;
    CLOCK d = (info & OPINFO_BRANCH_DELAY) ? 1 : 0;
    return (cs->global_pending_int & INT_REQ_IRQ) && (!i_flag || (info & OPINFO_I_SET)) &&
           clk >= cs->irq_clk + 2 + d && !(info & (OPINFO_I_CLEARED | OPINFO_SEQUENCE));
}

// Whether a pending NMI takes over the BRK or interrupt sequence that began at clock start. The
// sequence picks its vector after pushing the return address, so an NMI line that went active in its
// first four cycles sends it through $FFFA (the pushed B flag stays as the sequence made it); the NMI
// request is then served.
inline bool interrupt_nmi_takes_over(interrupt_status *cs, CLOCK start)
{
    if ((cs->global_pending_int & INT_REQ_NMI) && cs->nmi_clk <= start + 3) {
        cs->global_pending_int &= ~INT_REQ_NMI;
        if (cs->nmi_trap_func) {
            cs->nmi_trap_func();
        }
        return true;
    }
    return false;
}

} // namespace ktr
