// Interrupt status and lines: one processor's IRQ/NMI sources, DMA steal records and requests.
#include "core/interrupt.h"
#include "core/interrupt_snapshot.h"

#include "core/log.h"
#include "core/maincpu.h"
#include "core/snapshot.h"

namespace ktr {

// Keeps, for one processor, which sources hold the IRQ and NMI lines and which requests wait in
// global_pending_int. Sources are registered after setup and then named by their index; setting a
// line updates the source's flags, a count of holders and the request bit together. IRQ follows
// the level of the line, while NMI is requested on its edge. Snapshots restore in steps: the
// clocks first, then the counts if present, while the reload functions put back the single lines
// and, as long as irq_delay_restore is set, rebuild counts and requests too.
interrupt_status *interrupt_status_create()
{
    // Default-initialised, so that the DMA records stay untouched memory.
    return new interrupt_status;
}

// Forgets all sources, so it has to come before registration. The opcode info is kept as a pointer
// and read later, so it must outlive the status or be set again.
void interrupt_status_setup(interrupt_status *cs, std::uint32_t *last_opcode_info)
{
    cs->num_sources = 0;
    cs->pending_int.clear();
    cs->int_name.clear();
    cs->last_opcode_info_ptr = last_opcode_info;
    interrupt_status_clear_all(cs);
}

unsigned interrupt_register_source(interrupt_status *cs, const char *name)
{
    // The two lists and the counter grow together; the returned number indexes both lists.
    cs->pending_int.push_back(0);
    cs->int_name.emplace_back(name ? name : "");
    return cs->num_sources++;
}

void interrupt_status_free(interrupt_status *cs)
{
    delete cs;
}

// Sources stay registered, but their lines are released. The NMI and reset hooks and a waiting
// trap are dropped too, so hooks have to be installed after this call.
void interrupt_status_clear_all(interrupt_status *cs)
{
    for (auto &w : cs->pending_int) {
        w = 0;
    }
    cs->nirq = 0;
    cs->irq_clk = 0;
    cs->nnmi = 0;
    cs->nmi_clk = 0;
    // The DMA records themselves are not cleared; a count of 0 keeps them from being read.
    cs->num_dma_per_opcode = 0;
    cs->num_last_stolen_cycles = 0;
    cs->last_stolen_cycles_clk = 0;
    cs->global_pending_int = 0;
    cs->trap_func = nullptr;
    cs->trap_data = nullptr;
    cs->nmi_trap_func = nullptr;
    cs->reset_trap_func = nullptr;
    cs->irq_delay_restore = 0;
}

void interrupt_set_nmi_hook(interrupt_status *cs, void (*hook)())
{
    cs->nmi_trap_func = hook;
}

void interrupt_set_reset_hook(interrupt_status *cs, void (*hook)(interrupt_status *))
{
    cs->reset_trap_func = hook;
}

// Repeating the current state changes nothing, so nirq counts each source once. An unknown source
// or a null status is ignored.
void interrupt_set_irq(interrupt_status *cs, unsigned source, int active, CLOCK clk)
{
    if (!cs || source >= cs->num_sources) {
        return;
    }
    std::uint32_t &line = cs->pending_int[source];
    if (active) {
        if (line & IK_IRQ) {
            return;
        }
        cs->nirq++;
        cs->global_pending_int |= INT_REQ_IRQ;
        line |= IK_IRQ;
        // Stolen cycles reach past clk, so the interrupt's clock is worked out from the DMA
        // records.
        if (cs->last_stolen_cycles_clk > clk) {
            cs->irq_clk = interrupt_clock_during_dma(cs, clk);
        } else {
            cs->irq_clk = clk;
        }
    } else {
        if (!(line & IK_IRQ)) {
            return;
        }
        if (cs->nirq <= 0) {
            log_write_error(LOG_DEFAULT, "interrupt_set_irq(): wrong nirq!");
            return;
        }
        line &= ~static_cast<std::uint32_t>(IK_IRQ);
        // The request lasts while a source holds the line: with two holders, the first release
        // leaves nirq at 1 and the request set.
        if (--cs->nirq == 0) {
            cs->global_pending_int &= ~INT_REQ_IRQ;
        }
    }
}

void interrupt_set_nmi(interrupt_status *cs, unsigned source, int active, CLOCK clk)
{
    if (!cs || source >= cs->num_sources) {
        return;
    }
    std::uint32_t &line = cs->pending_int[source];
    if (active) {
        if (line & IK_NMI) {
            return;
        }
        // Edge-triggered: only a line going from free to held makes a request.
        if (cs->nnmi == 0 && !(cs->global_pending_int & INT_REQ_NMI)) {
            cs->global_pending_int |= INT_REQ_NMI;
            if (cs->last_stolen_cycles_clk > clk) {
                cs->nmi_clk = interrupt_clock_during_dma(cs, clk);
            } else {
                cs->nmi_clk = clk;
            }
        }
        // A further source is counted but makes no request of its own while the line is held.
        cs->nnmi++;
        line |= IK_NMI;
    } else {
        if (!(line & IK_NMI)) {
            return;
        }
        if (cs->nnmi <= 0) {
            log_write_error(LOG_DEFAULT, "interrupt_set_nmi(): wrong nnmi!");
            return;
        }
        line &= ~static_cast<std::uint32_t>(IK_NMI);
        // Releasing the line does not withdraw the request: the edge has already happened.
        cs->nnmi--;
    }
}

void interrupt_reload_irq_line(interrupt_status *cs, unsigned source, int active)
{
    if (!cs || source >= cs->num_sources) {
        return;
    }
    std::uint32_t &line = cs->pending_int[source];
    // The counts and requests have already come from the snapshot, so only the source's flag is
    // set; counting again would double them.
    if (!cs->irq_delay_restore) {
        if (active) {
            line |= IK_IRQ;
        } else {
            line &= ~static_cast<std::uint32_t>(IK_IRQ);
        }
        return;
    }
    // Rebuilds the count and request from the lines. irq_clk is left alone, as it was restored
    // with the clocks.
    if (active && !(line & IK_IRQ)) {
        cs->nirq++;
        cs->global_pending_int |= INT_REQ_IRQ;
        line |= IK_IRQ;
    } else if (!active && (line & IK_IRQ) && cs->nirq > 0) {
        line &= ~static_cast<std::uint32_t>(IK_IRQ);
        if (--cs->nirq == 0) {
            cs->global_pending_int &= ~INT_REQ_IRQ;
        }
    }
}

void interrupt_reload_nmi_line(interrupt_status *cs, unsigned source, int active)
{
    if (!cs || source >= cs->num_sources) {
        return;
    }
    std::uint32_t &line = cs->pending_int[source];
    if (!cs->irq_delay_restore) {
        if (active) {
            line |= IK_NMI;
        } else {
            line &= ~static_cast<std::uint32_t>(IK_NMI);
        }
        return;
    }
    if (active && !(line & IK_NMI)) {
        if (cs->nnmi == 0 && !(cs->global_pending_int & INT_REQ_NMI)) {
            cs->global_pending_int |= INT_REQ_NMI;
        }
        cs->nnmi++;
        line |= IK_NMI;
    } else if (!active && (line & IK_NMI) && cs->nnmi > 0) {
        cs->nnmi--;
        line &= ~static_cast<std::uint32_t>(IK_NMI);
        // A request whose clock is the current one is withdrawn together with its line.
        if (cs->nmi_clk == maincpu_clock) {
            cs->global_pending_int &= ~INT_REQ_NMI;
        }
    }
}

// Finds the clock to give an interrupt raised at clk while DMA was stealing cycles, from the end
// of the stolen cycles and the cycles the opcode still had left at that point. The result is also
// stored in dest when it is given.
CLOCK interrupt_clock_during_dma(interrupt_status *cs, CLOCK clk, CLOCK *dest)
{
    std::uint32_t info = cs->last_opcode_info_ptr ? *cs->last_opcode_info_ptr : 0;
    CLOCK t = (info & OPINFO_BRANCH_DELAY) ? 2 : 1;
    CLOCK left = 0;
    CLOCK later_left = 0;
    CLOCK later_start = CLOCK_MAX;
    // Goes from the newest record back to the one that covers clk, remembering the record after
    // it.
    for (unsigned i = cs->num_dma_per_opcode; i-- > 0;) {
        left = cs->num_cycles_left[i];
        if (cs->dma_start_clk[i] - 1 <= clk) {
            break;
        }
        later_left = left;
        later_start = cs->dma_start_clk[i];
    }
    // Limits the cycles left by the distance to the next DMA. With records starting at 100 with 5
    // left and at 120 with 2 left, clk 117 gives 3 > 2, so left becomes 2 + 120 - 117 - 1 = 4.
    if (left - later_left > later_start - clk - 1) {
        left = later_left + later_start - clk - 1;
    }
    CLOCK result = cs->last_stolen_cycles_clk;
    // With 4 left and no branch delay, t is 1 and the result lies 2 cycles before the end of the
    // stolen cycles; with none left it is that end itself.
    if (left >= t) {
        result -= t + 1;
    }
    if (dest) {
        *dest = result;
    }
    return result;
}

void interrupt_request_reset(interrupt_status *cs)
{
    if (cs) {
        cs->global_pending_int |= INT_REQ_RESET;
    }
}

void interrupt_clear_reset_request(interrupt_status *cs)
{
    // Cleared before the hook runs, so a reset requested by the hook stays pending.
    cs->global_pending_int &= ~INT_REQ_RESET;
    if (cs->reset_trap_func) {
        cs->reset_trap_func(cs);
    }
}

// There is a single slot: a second request before the trap runs replaces the first function and
// its data.
void interrupt_request_main_trap(interrupt_trap_func func, void *data)
{
    interrupt_status *cs = maincpu_interrupts;
    cs->trap_func = func;
    cs->trap_data = data;
    cs->global_pending_int |= INT_REQ_TRAP;
}

void interrupt_run_trap(interrupt_status *cs, std::uint16_t address)
{
    // Cleared first, so that the trap function can ask for another trap.
    cs->global_pending_int &= ~INT_REQ_TRAP;
    if (cs->trap_func) {
        cs->trap_func(address, cs->trap_data);
    }
}

void interrupt_request_monitor(interrupt_status *cs)
{
    cs->global_pending_int |= INT_REQ_MONITOR;
}

void interrupt_clear_monitor_request(interrupt_status *cs)
{
    cs->global_pending_int &= ~INT_REQ_MONITOR;
}

void interrupt_clear_dma_request(interrupt_status *cs)
{
    cs->global_pending_int &= ~INT_REQ_DMA;
}

// The sign of direction chooses adding or subtracting, and 0 does nothing. Subtraction stops at 0:
// a clock of 400 moved back by 1000 becomes 0.
void interrupt_status_shift_clocks(interrupt_status *cs, CLOCK amount, int direction)
{
    if (direction == 0) {
        return;
    }
    CLOCK *clocks[] = {&cs->irq_clk, &cs->nmi_clk, &cs->last_stolen_cycles_clk};
    for (CLOCK *c : clocks) {
        if (direction > 0) {
            *c += amount;
        } else {
            *c = amount < *c ? *c - amount : 0;
        }
    }
}

// Only writes the log line. The upper limit is the largest int, the type the count is converted to
// on restore.
void interrupt_refuse_stolen_cycles(std::uint64_t value)
{
    log_write_error(LOG_DEFAULT, "Snapshot: the processor's stolen cycles are %u, outside 0-2147483647.",
                    static_cast<unsigned>(value));
}

// Both writers take this full copy and each writes its own group of fields. The lines of single
// sources are not part of it.
interrupt_snapshot_image interrupt_snapshot_capture(const interrupt_status *cs)
{
    interrupt_snapshot_image f;
    f.irq_clk = cs->irq_clk;
    f.nmi_clk = cs->nmi_clk;
    f.stolen_cycles = static_cast<std::uint32_t>(cs->num_last_stolen_cycles);
    f.stolen_cycles_clk = cs->last_stolen_cycles_clk;
    f.nirq = static_cast<std::uint32_t>(cs->nirq);
    f.nnmi = static_cast<std::uint32_t>(cs->nnmi);
    f.requests = cs->global_pending_int;
    return f;
}

void interrupt_snapshot_apply_clocks(interrupt_status *cs, const interrupt_snapshot_image &f)
{
    // All lines start released, so that the later line restores count from zero.
    for (auto &w : cs->pending_int) {
        w = 0;
    }
    cs->nnmi = 0;
    cs->nirq = 0;
    // A trap belongs to the running program, not to the saved machine: one asked for now stays asked
    // for, and none comes back from the file (the trap that loads the file would run again for ever).
    cs->global_pending_int &= INT_REQ_TRAP;
    cs->irq_clk = f.irq_clk;
    cs->nmi_clk = f.nmi_clk;
    cs->num_last_stolen_cycles = static_cast<int>(f.stolen_cycles);
    cs->last_stolen_cycles_clk = f.stolen_cycles_clk;
    // Until the counts block is read, the chips' line restores rebuild counts and requests.
    cs->irq_delay_restore = 1;
}

void interrupt_snapshot_apply_counts(interrupt_status *cs, const interrupt_snapshot_image &f)
{
    if (f.nirq_known) {
        cs->nirq = static_cast<int>(f.nirq);
    }
    if (f.nnmi_known) {
        cs->nnmi = static_cast<int>(f.nnmi);
    }
    // Only with all three values known do the saved requests apply and the rebuilding stop. A trap
    // bit in the file is masked out, and one waiting now is kept.
    if (f.nirq_known && f.nnmi_known && f.requests_known) {
        cs->global_pending_int = (f.requests & ~INT_REQ_TRAP) | (cs->global_pending_int & INT_REQ_TRAP);
        cs->irq_delay_restore = 0;
    }
}

int interrupt_snapshot_write_clocks(interrupt_status *cs, snapshot_module *m)
{
    snapshot_writer writer(m);
    interrupt_snapshot_image f = interrupt_snapshot_capture(cs);
    interrupt_clock_fields(writer, f);
    return writer.failed() ? -1 : 0;
}

int interrupt_snapshot_write_counts(interrupt_status *cs, snapshot_module *m)
{
    snapshot_writer writer(m);
    interrupt_snapshot_image f = interrupt_snapshot_capture(cs);
    interrupt_count_fields(writer, f);
    return writer.failed() ? -1 : 0;
}

int interrupt_snapshot_read_clocks(interrupt_status *cs, snapshot_module *m)
{
    snapshot_reader reader(m, 0);
    interrupt_snapshot_image f;
    interrupt_clock_fields(reader, f);
    // Checked before anything is applied, so a failed read leaves the status as it was.
    if (reader.failed()) {
        return -1;
    }
    interrupt_snapshot_apply_clocks(cs, f);
    return 0;
}

// Older snapshots lack this block; its absence is not an error.
int interrupt_snapshot_read_counts(interrupt_status *cs, snapshot_module *m)
{
    snapshot_reader reader(m, 0);
    interrupt_snapshot_image f;
    interrupt_count_fields(reader, f);
    // The known flags decide what is taken over; where they are not all set, the line restores go
    // on rebuilding.
    interrupt_snapshot_apply_counts(cs, f);
    return 0;
}

} // namespace ktr
