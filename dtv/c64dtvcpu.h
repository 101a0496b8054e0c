// DTV processor: the 6510 with sixteen byte registers R0-R15, a register mapping for A, X and Y,
// BRA, SAC and SIR, a relocatable zero page and stack, and its cycle timing (every cycle spent
// separately, with the blitter or the DMA engine stepping in each; skip-cycle and burst modes).
//
// The loop serves the main processor's state of core/maincpu.h; the machine table hands its entry
// points to start-up.
#pragma once

#include "core/maincpu.h"

#include <cstdint>

namespace ktr {

// R0-R15. Under the power-on mapping R0 is A, R1 Y and R2 X; R3-R7 are spare.
extern std::uint8_t dtv_register_file[16];

enum : int {
    DTV_REG_SEGMENT_TYPES = 8, // two bits per 16 KB segment, segment 0 in bits 0-1: 0 flash, 1-3 RAM
    DTV_REG_SPEED = 9,         // DTV_SPEED_* bits
    DTV_REG_ZERO_PAGE = 10,    // high byte of every zero-page address
    DTV_REG_STACK_PAGE = 11,   // high byte of every stack address
    DTV_REG_SEGMENT_BANK = 12, // R12-R15: bank of segments 0-3 in 16 KB units
};

enum : std::uint8_t {
    DTV_SPEED_SKIP_CYCLE = 0x01,
    DTV_SPEED_BURST = 0x02,
};

// Memory type 1 of R8: RAM that also allows burst fetch.
inline constexpr unsigned DTV_SEGMENT_TYPE_BURST_RAM = 1;

// Which of R0-R15 an instruction takes A from, stores a new A into, and uses as X and Y.
struct dtv_register_mapping {
    std::uint8_t acc_read = 0;
    std::uint8_t acc_write = 0;
    std::uint8_t x = 2;
    std::uint8_t y = 1;
};

// The mapping as the two bytes the register record holds: ACM = write * 16 + read, XYM = Y * 16 + X.
inline std::uint8_t dtv_mapping_acm(const dtv_register_mapping &m)
{
    return static_cast<std::uint8_t>((m.acc_write << 4) | m.acc_read);
}
inline std::uint8_t dtv_mapping_xym(const dtv_register_mapping &m)
{
    return static_cast<std::uint8_t>((m.y << 4) | m.x);
}
inline dtv_register_mapping dtv_mapping_from(std::uint8_t acm, std::uint8_t xym)
{
    dtv_register_mapping m;
    m.acc_read = acm & 0x0F;
    m.acc_write = acm >> 4;
    m.x = xym & 0x0F;
    m.y = xym >> 4;
    return m;
}

// The DTV's register record is maincpu_registers (PC, A = R0, X = R2, Y = R1, SP, P, N, Z, whatever
// the mapping) followed by dtv_cpu_registers (core/maincpu.h). The loop exports into both and
// imports from both wherever the 6510 loop hands its registers out, so the monitor, traps and
// snapshots can change any DTV register and the mapping. The main processor's monitor binding
// carries it as its second register record.
extern dtv_cpu_registers maincpu_dtv_registers;

// The read-modify-write flag that chip store handlers read is the core's.
inline int &maincpu_rmw_flag = maincpu_rmw_active;

// The instruction fetch's state. Cache and burst address persist in the "MAINCPU" module.
struct dtv_burst_state {
    std::uint8_t cache[4] = {}; // the four instruction bytes of the current group, in address order
    std::uint16_t burst_address = 0;
    std::uint16_t previous_address = 0;
    bool broken = true;        // the next burst fetch reads its group again
    unsigned index = 0;        // position of the byte last taken
    unsigned credit = 0;       // cycles of the current instruction already paid by a group read
    unsigned fetch_count = 0;  // fetch cycles of the current instruction that were charged
};
extern dtv_burst_state dtv_burst;

// Cycles for which the blitter and DMA engine already stepped although the clock went back.
extern std::uint32_t dtv_cycles_ahead;
// The short ways the loop may take until its next instruction fetch that is not the quick one:
// DTV_FAST_CYCLES while a cycle does nothing but move the clock (no fetch credit, both engines idle, no
// cycle ahead), DTV_FAST_FETCH while burst fetch is off as well. The loop sets it after each such fetch;
// what starts an engine or puts cycles ahead sets it to 0, and anything else may leave it stale only
// where a bit is clear.
enum : std::uint8_t {
    DTV_FAST_CYCLES = 0x01,
    DTV_FAST_FETCH = 0x02,
};
extern std::uint8_t dtv_fast_path;

// The quick fetch's window: the address of the first byte of the page the loop's last full fetch read from a
// direct page with both bits of dtv_fast_path set, and that page's bytes. What clears dtv_fast_path or drops a
// direct page closes it, so that an open window also says the fast path holds; the loop closes it too while R8-R15
// or the register mapping need a look after each instruction.
inline constexpr std::uint32_t DTV_QUICK_CLOSED = 0x80000000u; // no PC lies up to $FD above it
extern std::uint32_t dtv_quick_first;
extern const std::uint8_t *dtv_quick_page;
inline void dtv_fast_path_clear()
{
    dtv_fast_path = 0;
    dtv_quick_first = DTV_QUICK_CLOSED;
}

// Per opcode: bits 0-2 operand bytes the fetch takes, bits 3-5 instruction length, bit 6 breaks
// the burst, bit 7 a one-byte instruction without memory access.
inline constexpr std::uint8_t DTV_FETCH_IMPLIED = 0x88;
inline constexpr std::uint8_t DTV_FETCH_IMMEDIATE = 0x11;
inline constexpr std::uint8_t DTV_FETCH_TWO_BYTES = 0x51;
inline constexpr std::uint8_t DTV_FETCH_THREE_BYTES = 0x5A;
inline constexpr std::uint8_t DTV_FETCH_STACK = 0x48;
inline constexpr std::uint8_t DTV_FETCH_JAM = 0x40;

constexpr std::uint8_t dtv_opcode_fetch_info_of(unsigned op)
{
    const bool odd_row = (op & 0x10) != 0;
    switch (op) {
    case 0x00: case 0x08: case 0x28: case 0x40: case 0x48: case 0x60: case 0x68:
        return DTV_FETCH_STACK;
    case 0x20: case 0x12: case 0x32: case 0x42:
        return DTV_FETCH_IMMEDIATE;
    case 0x02: case 0x22: case 0x52: case 0x62: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2:
        return DTV_FETCH_JAM;
    default:
        break;
    }
    switch (op & 0x0F) {
    case 0x00:
        // Branches in odd rows, immediates (LDY, CPY, CPX, NOP #) in even ones.
        return DTV_FETCH_IMMEDIATE;
    case 0x01: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
        return DTV_FETCH_TWO_BYTES;
    case 0x02:
        return DTV_FETCH_IMMEDIATE; // LDX # and the immediate NOPs
    case 0x08: case 0x0A:
        return DTV_FETCH_IMPLIED;
    case 0x09: case 0x0B:
        return odd_row ? DTV_FETCH_THREE_BYTES : DTV_FETCH_IMMEDIATE;
    default:
        return DTV_FETCH_THREE_BYTES; // $xC-$xF: absolute and indexed absolute, JMP (indirect)
    }
}

// Whether the fetch also takes a third byte (the three-byte instructions other than JSR).
constexpr bool dtv_opcode_third_byte_of(unsigned op)
{
    return dtv_opcode_fetch_info_of(op) == DTV_FETCH_THREE_BYTES;
}

// One processor cycle: the clock goes on, and the blitter steps, or the DMA engine while the
// blitter is idle (nothing while dtv_cycles_ahead is above 0).
void dtv_clock_tick();
// Spends n cycles of the current instruction; a fetch's credit pays first.
void dtv_charge_cycles(unsigned n);

// The four bytes at a 4-aligned processor address through the segment banks (the memory types of
// R8 are not looked at), lowest address in bits 0-7.
std::uint32_t c64dtvcpu_read_quad(std::uint16_t address);

// The main processor loop of ktrdtv, as maincpu_run_loop and maincpu_loop_* are ktr's.
[[noreturn]] void c64dtvcpu_run_loop();
void c64dtvcpu_loop_start();
void c64dtvcpu_loop_run();
void c64dtvcpu_loop_request_exit();
void c64dtvcpu_loop_run_watched(maincpu_watch_func watch, void *data);
// The "MAINCPU" snapshot module with the DTV's registers.
int c64dtvcpu_snapshot_store(snapshot_file *s);
int c64dtvcpu_snapshot_restore(snapshot_file *s);

// R8-R15 to their reset values ($55, 0, 0, 1, 0, 1, 2, 3): the plain C64 map, zero page at $00xx and
// stack at $01xx. The machine reset calls it; R0-R7 and the mapping are left alone.
void dtv_registers_reset();

} // namespace ktr
