// Memory-table interface of the main processor: the current per-page rows every access goes through.
//
// The machine's memory map owns the tables (one row per PLA configuration) and points mem_map at
// the current rows whenever the configuration changes; the processor reads and writes only through
// them. Rows have 257 entries: pages $00-$FF and a wrap entry 256 that serves indexed addresses
// $10000-$100FE (handlers are called with the address reduced to 16 bits). The flat 64 KB RAM below
// stands in for a machine in tools and tests.
#pragma once

#include <cstdint>

namespace ktr {

using mem_read_func = std::uint8_t (*)(std::uint16_t addr);
using mem_store_func = void (*)(std::uint16_t addr, std::uint8_t value);

inline constexpr int MEM_TABLE_ENTRIES = 257;

// A row with no direct page: every read goes through the handlers.
extern const std::uint8_t *const mem_no_direct_reads[MEM_TABLE_ENTRIES];

struct mem_cpu_map {
    mem_read_func *read_tab = nullptr;          // [257] read handlers of the current configuration
    mem_store_func *write_tab = nullptr;        // [257] store handlers
    std::uint8_t *const *read_base_tab = nullptr; // [257] host byte of page p * 256, or null
    const std::int32_t *read_limit_tab = nullptr; // [257] an opcode at a < limit is fetched directly
    mem_read_func port_read = nullptr;          // page $00 routines (the 6510 port at $00/$01)
    mem_store_func port_store = nullptr;
    std::uint8_t *ram = nullptr;                // the 64 KB RAM; the stack lives at ram + $100
    int (*rom_trap_allowed)(std::uint16_t addr) = nullptr; // BRK at addr may be a ROM trap
    void (*power_up_fill)() = nullptr;          // RAM gets its power-up pattern
    // [257] the first host byte of page p for data reads, where its handler only reads that memory
    // (RAM and ROM); null where the handler has to run (I/O, banked or watched memory).
    const std::uint8_t *const *data_base_tab = mem_no_direct_reads;
    // Bytes $02-$FF of page 0 are plain RAM at ram: the processor reads them directly and stores
    // them through low_store. Off: every page-0 access goes through port_read/port_store.
    bool zero_page_direct = false;
    // The store of a RAM byte of pages 0 ($02-$FF) and 1 (the stack) when a video chip can fetch
    // them; null: straight into ram.
    mem_store_func low_store = nullptr;
};

// The current rows; the memory map keeps them up to date.
extern mem_cpu_map mem_map;

// The program counter of the processor's last jump, kept by the processor loop.
extern std::uint32_t mem_published_pc;

// The processor registers its direct-fetch pointers so that a configuration change made inside an
// instruction can re-derive them (mem_refresh_cpu_fetch).
void mem_bind_cpu_fetch_pointers(const std::uint8_t **fetch_base, std::int32_t *fetch_limit);

// Re-derives the bound fetch base and limit from mem_published_pc and the current base and limit
// rows; called by the memory map after it changed the current rows.
void mem_refresh_cpu_fetch();

// The fetch base for pc in the current rows: host pointer p with p + pc the host byte of pc, or null.
inline const std::uint8_t *mem_fetch_base_for(std::uint32_t pc)
{
    const std::uint8_t *page = mem_map.read_base_tab[pc >> 8];
    if (!page) {
        return nullptr;
    }
    // Kept as an integer offset: for ROM images the result points before the image.
    return reinterpret_cast<const std::uint8_t *>(reinterpret_cast<std::uintptr_t>(page) - (pc & 0xFF00u));
}

// One access through the current tables, as the processor makes it (with side effects).
inline std::uint8_t mem_read(std::uint32_t addr)
{
    return mem_map.read_tab[addr >> 8](static_cast<std::uint16_t>(addr));
}

// A processor read: straight from a direct page, else through the page's handler. addr may be an
// indexed address up to $100FE (row entry 256).
inline std::uint8_t mem_load(std::uint32_t addr)
{
    const std::uint8_t *page = mem_map.data_base_tab[addr >> 8];
    if (page) {
        return page[addr & 0xFF];
    }
    return mem_map.read_tab[addr >> 8](static_cast<std::uint16_t>(addr));
}

// Processor accesses of page 0 ($00/$01 is the 6510 port) and the stack store.
inline std::uint8_t mem_load_zero(std::uint32_t addr)
{
    addr &= 0xFF;
    if (mem_map.zero_page_direct && addr >= 2) {
        return mem_map.ram[addr];
    }
    return mem_map.port_read(static_cast<std::uint16_t>(addr));
}
inline void mem_store_low_ram(std::uint32_t addr, std::uint8_t value)
{
    if (mem_map.low_store) {
        mem_map.low_store(static_cast<std::uint16_t>(addr), value);
    } else {
        mem_map.ram[addr] = value;
    }
}
inline void mem_store_zero(std::uint32_t addr, std::uint8_t value)
{
    addr &= 0xFF;
    if (mem_map.zero_page_direct && addr >= 2) {
        mem_store_low_ram(addr, value);
    } else {
        mem_map.port_store(static_cast<std::uint16_t>(addr), value);
    }
}
inline void mem_store(std::uint32_t addr, std::uint8_t value)
{
    mem_map.write_tab[addr >> 8](static_cast<std::uint16_t>(addr), value);
}

// The flat 64 KB RAM with no I/O: every page reads and writes RAM, every opcode below $FFFD is
// fetched directly, and a BRK anywhere may be a ROM trap (tools plant their traps in RAM).
// mem_flat_install points mem_map at it; the RAM keeps its contents until mem_flat_clear.
void mem_flat_install();
void mem_flat_clear(std::uint8_t value = 0);
std::uint8_t *mem_flat_ram();

} // namespace ktr
