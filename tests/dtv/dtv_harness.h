// Test harness for the DTV processor and its memory: the program-wide objects, a known state, flat
// 64 KB RAM for the C64 map (through the core's tables) behind the segment translation, and runs
// of a counted number of instructions.
#pragma once

#include "core/bringup.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvflash.h"
#include "dtv/c64dtvmem.h"

#include "tests/support/test_support.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace ktr::test {

inline void dtv_objects_create()
{
    static bool created = false;
    if (!created) {
        bringup_harness_processor();
        c64dtvblitter_init();
        c64dtvdma_init();
        created = true;
    }
}

// Clock 0, no requests, registers cleared with R8-R15 at their reset values in both the live file
// and the register record, mapping at power-on, no transfers, fetch state fresh.
inline void dtv_cpu_state_reset()
{
    dtv_objects_create();
    interrupt_status_clear_all(maincpu_interrupts);
    maincpu_registers = cpu_registers{};
    maincpu_registers.sp = 0xFF;
    maincpu_dtv_registers = dtv_cpu_registers{};
    std::memset(dtv_register_file, 0, sizeof dtv_register_file);
    dtv_registers_reset();
    std::memcpy(maincpu_dtv_registers.r3_r15, dtv_register_file + 3, 13);
    maincpu_clock = 0;
    maincpu_rmw_active = 0;
    last_opcode_word = 0;
    dtv_cycles_ahead = 0;
    dtv_burst = dtv_burst_state{};
    c64dtvblitter_reset();
    c64dtvdma_reset();
    c64dtv_flash_reset();
}

// The register record's view of one of R0-R15.
inline std::uint8_t &record_register(int n)
{
    switch (n) {
    case 0:
        return maincpu_registers.a;
    case 1:
        return maincpu_registers.y;
    case 2:
        return maincpu_registers.x;
    default:
        return maincpu_dtv_registers.reg(n);
    }
}

struct dtv_fetch_trace {
    std::vector<std::uint16_t> pc;
    std::vector<CLOCK> clk;
    int remaining = 0;
};

inline int dtv_fetch_trace_watch(std::uint16_t pc, CLOCK clk, void *data)
{
    auto *t = static_cast<dtv_fetch_trace *>(data);
    t->pc.push_back(pc);
    t->clk.push_back(clk);
    return t->remaining-- <= 0;
}

// Runs `count` instructions from the register record; the trace holds the PC and clock of each
// fetch and, last, of the fetch that ended the run.
inline dtv_fetch_trace dtv_run_instructions(int count)
{
    dtv_fetch_trace t;
    t.remaining = count;
    c64dtvcpu_loop_run_watched(dtv_fetch_trace_watch, &t);
    return t;
}

// Flat C64-map RAM, filled with a byte.
inline std::uint8_t *dtv_flat_memory(std::uint8_t fill)
{
    mem_flat_install();
    mem_flat_clear(fill);
    return mem_flat_ram();
}

inline void poke(std::uint8_t *ram, std::uint16_t at, std::initializer_list<std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        ram[at++] = b;
    }
}

// The machine's memory with the DTV registers switched on (as a program sees them after enabling
// the video chip's extension) and no chips behind the other I/O pages; RAM cleared.
inline int extensions_always_on()
{
    return 1;
}

inline void dtv_machine_memory()
{
    c64dtvmem_chips = c64dtvmem_chip_hooks{};
    c64dtvmem_chips.video_extensions_on = extensions_always_on;
    std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
    c64dtvmem_initialize();
    c64dtvmem_kernal_bank = 0;
    c64dtvmem_basic_bank = 0;
}

struct program_run {
    bool loaded = false;
    bool stopped = false;     // reached a jump to itself
    std::uint16_t end_pc = 0;
    CLOCK cycles = 0;
};

inline int watch_for_self_jump(std::uint16_t pc, CLOCK clk, void *data)
{
    auto *t = static_cast<dtv_fetch_trace *>(data);
    if (!t->pc.empty() && t->pc.back() == pc) {
        return 1;
    }
    t->pc.assign(1, pc);
    t->clk.assign(1, clk);
    return t->remaining-- <= 0;
}

// Loads an assembled fixture (a PRG) into RAM and runs it from its load address until it jumps to
// itself, or at most max_instructions.
inline program_run dtv_run_program(const std::string &name, int max_instructions = 2000000)
{
    program_run r;
    std::vector<unsigned char> prg = read_file_bytes(asm_fixture(name));
    if (prg.size() < 3) {
        return r;
    }
    std::uint16_t at = static_cast<std::uint16_t>(prg[0] | (prg[1] << 8));
    std::memcpy(c64dtvmem_ram + at, prg.data() + 2, prg.size() - 2);
    r.loaded = true;
    maincpu_registers.pc = at;
    dtv_fetch_trace t;
    t.remaining = max_instructions;
    CLOCK start = maincpu_clock;
    c64dtvcpu_loop_run_watched(watch_for_self_jump, &t);
    r.end_pc = static_cast<std::uint16_t>(maincpu_registers.pc);
    r.stopped = !t.pc.empty() && t.pc.back() == r.end_pc && t.remaining > 0;
    r.cycles = maincpu_clock - start;
    return r;
}

} // namespace ktr::test
