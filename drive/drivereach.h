// How long a 1541 running its ROM with interrupts held off provably leaves the serial bus alone: for each ROM
// address, the fewest drive cycles before an instruction that could change the bus lines, let an interrupt in or
// go where the ROM alone does not tell. Until then the computer's reads of the bus need not catch the drive up.
#pragma once

#include <cstdint>

namespace ktr {

struct drive_context;

// Drive cycles from the drive's present state (at the start of the instruction at PC, in its ROM) before the first
// instruction that may store to a chip on the bus side, clear the I flag, jump where the ROM does not say or leave
// the ROM; returns are followed through the return addresses on its stack. 0 when unknown. The table is built on
// first use after the unit's ROM or memory map changed.
unsigned drivereach_quiet_cycles(drive_context *ctx);

// The unit's ROM or memory map changed: its table is built afresh when next asked.
void drivereach_forget(unsigned unit_index);

} // namespace ktr
