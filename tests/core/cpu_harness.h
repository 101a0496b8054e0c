// Test harness for the main processor: its objects, a recording memory and bounded runs.
#pragma once

#include "core/alarm.h"
#include "core/bringup.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/mem.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ktr::test {

// Creates the main processor's program-wide objects once per test program, and puts the
// processor into a known state for the next test.
inline void cpu_harness_reset()
{
    bringup_harness_processor();
    interrupt_status_clear_all(maincpu_interrupts);
    maincpu_registers = cpu_registers{};
    maincpu_clock = 0;
    maincpu_rmw_active = 0;
    last_opcode_word = 0;
}

// One bus access seen by the recording memory: 'R'/'W' through the tables, 'r'/'w' through the
// page-$00 port routines.
struct bus_access {
    char kind;
    std::uint16_t addr;
    CLOCK clk;
    int rmw;
    bool operator==(const bus_access &o) const
    {
        return kind == o.kind && addr == o.addr && clk == o.clk && rmw == o.rmw;
    }
};

// 64 KB RAM whose every table and port access is logged; opcodes are fetched directly unless
// slow_fetch is set (then every fetch goes through the tables too).
struct recording_memory {
    static inline std::uint8_t ram[0x10000];
    static inline std::vector<bus_access> log;
    static inline bool recording = true;
    static inline mem_read_func read_tab[MEM_TABLE_ENTRIES];
    static inline mem_store_func write_tab[MEM_TABLE_ENTRIES];
    static inline std::uint8_t *base_tab[MEM_TABLE_ENTRIES];
    static inline std::int32_t limit_tab[MEM_TABLE_ENTRIES];

    static std::uint8_t read(std::uint16_t a)
    {
        if (recording) {
            log.push_back({'R', a, maincpu_clock, maincpu_rmw_active});
        }
        return ram[a];
    }
    static void store(std::uint16_t a, std::uint8_t v)
    {
        if (recording) {
            log.push_back({'W', a, maincpu_clock, maincpu_rmw_active});
        }
        ram[a] = v;
    }
    static std::uint8_t port_read(std::uint16_t a)
    {
        if (recording) {
            log.push_back({'r', a, maincpu_clock, maincpu_rmw_active});
        }
        return ram[a];
    }
    static void port_store(std::uint16_t a, std::uint8_t v)
    {
        if (recording) {
            log.push_back({'w', a, maincpu_clock, maincpu_rmw_active});
        }
        ram[a] = v;
    }
    static int trap_allowed(std::uint16_t) { return 0; }

    static void install(bool slow_fetch)
    {
        for (int p = 0; p < MEM_TABLE_ENTRIES; p++) {
            read_tab[p] = read;
            write_tab[p] = store;
            base_tab[p] = ram + ((p & 0xFF) << 8);
            limit_tab[p] = (slow_fetch || p == 256) ? -1 : 0xFFFD;
        }
        mem_map = mem_cpu_map{}; // no direct pages: every access is logged
        mem_map.read_tab = read_tab;
        mem_map.write_tab = write_tab;
        mem_map.read_base_tab = base_tab;
        mem_map.read_limit_tab = limit_tab;
        mem_map.port_read = port_read;
        mem_map.port_store = port_store;
        mem_map.ram = ram;
        mem_map.rom_trap_allowed = trap_allowed;
        mem_map.power_up_fill = nullptr;
        std::memset(ram, 0, sizeof ram);
        log.clear();
        recording = true;
    }
};

// Runs from maincpu_registers until `count` instructions have been fetched and executed (interrupt
// sequences served on the way do not count). Returns the clock of each fetch, plus the end clock.
struct fetch_trace {
    std::vector<std::uint16_t> pc;
    std::vector<CLOCK> clk;
    int remaining = 0;
};

inline int fetch_trace_watch(std::uint16_t pc, CLOCK clk, void *data)
{
    auto *t = static_cast<fetch_trace *>(data);
    t->pc.push_back(pc);
    t->clk.push_back(clk);
    return t->remaining-- <= 0;
}

inline fetch_trace cpu_run_instructions(int count)
{
    fetch_trace t;
    t.remaining = count;
    maincpu_loop_run_watched(fetch_trace_watch, &t);
    return t;
}

} // namespace ktr::test
