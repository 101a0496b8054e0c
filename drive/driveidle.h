// The idle 1541's wakes: asleep at the DOS's idle trap, the drive wakes at each of its timer's interrupts, runs the
// interrupt handler and one pass of the idle loop and reaches the trap again. From one state a wake always runs the
// same way, so the last wake seen whole within one catch-up slice is kept with the state it began from and the one it
// left; a later wake that begins from an equal state (its clocks taken from the wake's start) and would end inside its
// slice is set down at once instead of being run.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

struct drive_context;

// The drive sleeps at its idle trap and its next alarm, at AT, wakes it before the slice's end: true when that wake
// was set down (the drive stands at the trap again, its clock at the wake's end), false when it is to be run.
bool driveidle_wake(drive_context *ctx, CLOCK at);

// The drive reached its idle trap at clock AT and sleeps (PC at the loop's start), its registers in the context;
// CLOCK_MAX: it ran on past a trap in the same slice, and what it did is not kept.
void driveidle_note_trap(drive_context *ctx, CLOCK at);

// Drops what is kept of the unit's wakes: its ROM was written (a wake compares no ROM bytes).
void driveidle_forget(unsigned unit_index);

// Test switch: off, nothing is kept and every wake runs.
void driveidle_set_keeping(bool on);

// Wakes set down and wakes kept since the start, for tests.
struct driveidle_counts {
    std::uint64_t set_down = 0;
    std::uint64_t kept = 0;
};
driveidle_counts driveidle_counts_of(const drive_context *ctx);

} // namespace ktr
