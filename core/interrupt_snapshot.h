// The interrupt status's two snapshot blocks as field lists, for a processor's module to walk within its own
// list: the clocks block (IRQ clock, NMI clock, last stolen count, last stolen clock) and the counts block
// (IRQ count, NMI count, requests), which older snapshots lack.
#pragma once

#include "core/interrupt.h"
#include "core/snapshot_fields.h"

#include <cstdint>

namespace ktr {

struct interrupt_snapshot_image {
    std::uint32_t irq_clk = 0;
    std::uint32_t nmi_clk = 0;
    std::uint32_t stolen_cycles = 0;
    std::uint32_t stolen_cycles_clk = 0;
    std::uint32_t nirq = 0;
    std::uint32_t nnmi = 0;
    std::uint32_t requests = 0;
    // Which fields of the counts block were read.
    bool nirq_known = false;
    bool nnmi_known = false;
    bool requests_known = false;
};

// Counted as an int: a larger count would come back negative.
void interrupt_refuse_stolen_cycles(std::uint64_t value);

template <class Io>
void interrupt_clock_fields(Io &io, interrupt_snapshot_image &f)
{
    io.u32(f.irq_clk);
    io.u32(f.nmi_clk);
    io.u32(f.stolen_cycles,
           {.low = 0, .high = 0x7FFFFFFF, .field = "stolen cycles", .refuse = interrupt_refuse_stolen_cycles});
    io.u32(f.stolen_cycles_clk);
}

template <class Io>
void interrupt_count_fields(Io &io, interrupt_snapshot_image &f)
{
    f.nirq_known = io.u32(f.nirq);
    f.nnmi_known = io.u32(f.nnmi);
    f.requests_known = io.u32(f.requests);
}

// The processor's interrupt state as the two blocks save it.
interrupt_snapshot_image interrupt_snapshot_capture(const interrupt_status *cs);
// Puts back a clocks block read whole: every line and count is cleared (the chips' line restores rebuild them
// until a counts block is put back), and a trap asked for now stays asked for.
void interrupt_snapshot_apply_clocks(interrupt_status *cs, const interrupt_snapshot_image &f);
// Puts back what was read of a counts block; a whole block ends the rebuilding from the lines.
void interrupt_snapshot_apply_counts(interrupt_status *cs, const interrupt_snapshot_image &f);

// A processor module that keeps the blocks as the interrupt status writes them walks them through the module
// itself, at their place in its own field list; each is true when the block went through.
inline bool interrupt_snapshot_clocks(snapshot_writer &, snapshot_module *m, interrupt_status *cs)
{
    return interrupt_snapshot_write_clocks(cs, m) == 0;
}
inline bool interrupt_snapshot_clocks(snapshot_reader &, snapshot_module *m, interrupt_status *cs)
{
    return interrupt_snapshot_read_clocks(cs, m) == 0;
}
inline bool interrupt_snapshot_counts(snapshot_writer &, snapshot_module *m, interrupt_status *cs)
{
    return interrupt_snapshot_write_counts(cs, m) == 0;
}
inline bool interrupt_snapshot_counts(snapshot_reader &, snapshot_module *m, interrupt_status *cs)
{
    return interrupt_snapshot_read_counts(cs, m) == 0;
}

} // namespace ktr
