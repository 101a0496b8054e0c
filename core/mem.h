// Memory-table interface of the main processor: the current per-page rows every access goes through.
//
// The machine's memory map owns the tables (one row per PLA configuration) and points mem_map at
// the current rows whenever the configuration changes; the processor reads and writes only through
// them. Rows have 257 entries: pages $00-$FF and a wrap entry 256 that serves indexed addresses
// $10000-$100FE (handlers are called with the address reduced to 16 bits). The flat 64 KB RAM below
// stands in for a machine in tools and tests.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

using mem_read_func = std::uint8_t (*)(std::uint16_t addr);
using mem_store_func = void (*)(std::uint16_t addr, std::uint8_t value);

inline constexpr int MEM_TABLE_ENTRIES = 257;

// A row with no direct page: every read goes through the handlers.
extern const std::uint8_t *const mem_no_direct_reads[MEM_TABLE_ENTRIES];
// How a page takes a processor store: through its handler, straight into store_ram, or straight into
// the video chip's watch_ram when no catch-up is due (see mem_cpu_map).
enum : std::uint8_t { MEM_STORE_HANDLER = 0, MEM_STORE_RAM = 1, MEM_STORE_WATCHED = 2 };
// A row of handler stores only.
extern const std::uint8_t mem_no_direct_stores[MEM_TABLE_ENTRIES];
// A clock no processor clock is before: a watched store always takes its handler.
extern const CLOCK mem_watch_never;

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
    // Non-null: stack pulls read through it (watched memory); null: straight from ram.
    mem_read_func stack_read = nullptr;
    // [257] MEM_STORE_* of page p: RAM where its store handler only writes store_ram; watched where the
    // handler is the video chip's RAM store. A watched store (and one through low_store) lands straight in
    // watch_ram while the processor clock is before both clocks the chip names (its next fetch and the
    // drawing of its line); otherwise the handler catches the chip up first. While nothing may skip
    // low_store (the monitor watches memory) both clocks are mem_watch_never.
    const std::uint8_t *store_kind_tab = mem_no_direct_stores;
    std::uint8_t *store_ram = nullptr;
    const CLOCK *watch_fetch_clock = &mem_watch_never;
    const CLOCK *watch_draw_clock = &mem_watch_never;
    std::uint8_t *const *watch_ram = nullptr;
    // The write of the byte a read-modify-write instruction read, one cycle before its final write, to
    // the devices that see it; made only where a page takes its stores through a handler. Null: no
    // device sees it.
    mem_store_func rmw_first_store = nullptr;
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
// indexed address up to $100FE (row entry 256). Forced inline: the processor loop is too large for
// the compiler to inline it by itself everywhere.
[[gnu::always_inline]] inline std::uint8_t mem_load(std::uint32_t addr)
{
    const std::uint8_t *page = mem_map.data_base_tab[addr >> 8];
    if (page) {
        return page[addr & 0xFF];
    }
    return mem_map.read_tab[addr >> 8](static_cast<std::uint16_t>(addr));
}

// Processor accesses of page 0 ($00/$01 is the 6510 port) and the stack store.
[[gnu::always_inline]] inline std::uint8_t mem_load_zero(std::uint32_t addr)
{
    addr &= 0xFF;
    if (mem_map.zero_page_direct && addr >= 2) {
        return mem_map.ram[addr];
    }
    return mem_map.port_read(static_cast<std::uint16_t>(addr));
}
// Whether a processor store at clk into RAM the video chip can fetch needs no catch-up of the chip.
[[gnu::always_inline]] inline bool mem_watched_store_is_early(CLOCK clk)
{
    return clk < *mem_map.watch_fetch_clock && clk < *mem_map.watch_draw_clock;
}
[[gnu::always_inline]] inline void mem_store_low_ram(std::uint32_t addr, std::uint8_t value, CLOCK clk)
{
    if (mem_map.low_store == nullptr || mem_watched_store_is_early(clk)) {
        mem_map.ram[addr] = value;
    } else {
        mem_map.low_store(static_cast<std::uint16_t>(addr), value);
    }
}
[[gnu::always_inline]] inline void mem_store_zero(std::uint32_t addr, std::uint8_t value, CLOCK clk)
{
    addr &= 0xFF;
    if (mem_map.zero_page_direct && addr >= 2) {
        mem_store_low_ram(addr, value, clk);
    } else {
        mem_map.port_store(static_cast<std::uint16_t>(addr), value);
    }
}
[[gnu::always_inline]] inline std::uint8_t mem_load_stack(std::uint32_t addr)
{
    return mem_map.stack_read != nullptr ? mem_map.stack_read(static_cast<std::uint16_t>(addr)) : mem_map.ram[addr];
}
// A processor store at clk: straight into RAM where the page allows it, else through the handler.
[[gnu::always_inline]] inline void mem_store_direct(std::uint32_t addr, std::uint8_t value, CLOCK clk)
{
    const std::uint32_t page = addr >> 8;
    const std::uint8_t kind = mem_map.store_kind_tab[page];
    if (kind == MEM_STORE_RAM) {
        mem_map.store_ram[addr & 0xFFFF] = value;
    } else if (kind == MEM_STORE_WATCHED && mem_watched_store_is_early(clk)) {
        (*mem_map.watch_ram)[addr & 0xFFFF] = value;
    } else {
        mem_map.write_tab[page](static_cast<std::uint16_t>(addr), value);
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
