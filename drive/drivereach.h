// How long a 1541 running its ROM provably leaves the serial bus alone: for each ROM address, the fewest drive cycles
// before an instruction that could change the bus lines, let an interrupt in or go where the ROM alone does not
// tell; for a drive that takes interrupts, also before a store to the disk controller's VIA (a timer it arms could
// interrupt sooner than the alarm the bound is cut at). Until then the computer's reads of the bus need not catch
// the drive up.
#pragma once

#include <cstdint>

namespace ktr {

struct drive_context;

// Per ROM address: B, the fewest cycles to a stop while the frame's stack is as it is (its own RTS, reached with
// the stack unchanged, is followed by the caller's); R, the fewest cycles to the end of that RTS; T, the fewest
// cycles to a stop when nothing is known of the stack (any RTS is one).
struct drivereach_entry {
    std::uint16_t in_frame;
    std::uint16_t unknown_stack;
    std::uint16_t to_return;
    std::uint16_t unused;
};

struct drivereach_table {
    const drivereach_entry *entries = nullptr; // from start to $FFFF; null while not built or not for this drive
    const drivereach_entry *entries_open = nullptr; // the same for a drive taking interrupts
    std::uint32_t start = 0x10000;
    bool built = false;
};

extern drivereach_table drivereach_tables[4];

// Builds the unit's table from its ROM and memory map.
void drivereach_build(drive_context *ctx, drivereach_table &table);

// Drive cycles from the drive's present state (at the start of the instruction at PC, in its ROM) before the first
// instruction that may store to a chip on the bus side, clear the I flag, jump where the ROM does not say or leave
// the ROM; returns are followed through the return addresses on its stack. With OPEN (a drive that takes interrupts)
// a store to the disk controller's VIA ends it too. 0 when unknown. The table is built on first use after the
// unit's ROM or memory map changed.
inline unsigned drivereach_quiet_cycles(drive_context *ctx, unsigned unit, std::uint32_t pc, std::uint8_t sp,
                                        const std::uint8_t *stack_page, bool open = false)
{
    drivereach_table &table = drivereach_tables[unit & 3];
    if (!table.built) [[unlikely]] {
        drivereach_build(ctx, table);
    }
    const drivereach_entry *e = open ? table.entries_open : table.entries;
    const std::uint32_t start = table.start;
    if (pc < start || !e) {
        return 0;
    }
    // Along R's paths the stack pointer stays where it is and what lies above it stays put: the frame's RTS returns
    // to the address on the stack now, the caller's to the one above it; the third frame is taken as unknown.
    const drivereach_entry &f0 = e[pc - start];
    std::uint32_t reach = f0.in_frame;
    std::uint32_t spent = f0.to_return;
    for (int frame = 1; spent < reach; ++frame) {
        const std::uint32_t ret = (stack_page[static_cast<std::uint8_t>(sp + 1)] |
                                   (stack_page[static_cast<std::uint8_t>(sp + 2)] << 8)) + 1;
        sp = static_cast<std::uint8_t>(sp + 2);
        if (ret < start || ret > 0xFFFF) {
            return spent; // below reach
        }
        const drivereach_entry &f = e[ret - start];
        if (frame == 2) {
            return spent + f.unknown_stack < reach ? spent + f.unknown_stack : reach;
        }
        if (spent + f.in_frame < reach) {
            reach = spent + f.in_frame;
        }
        spent += f.to_return;
    }
    return reach;
}

// The same, from the drive's own registers and stack.
unsigned drivereach_quiet_cycles(drive_context *ctx, bool open = false);

// The unit's ROM or memory map changed: its table is built afresh when next asked.
void drivereach_forget(unsigned unit_index);

} // namespace ktr
