// Memory-table interface of the main processor, and the flat 64 KB RAM used by tools and tests.
#include "core/mem.h"

#include <cstring>

namespace ktr {

const std::uint8_t *const mem_no_direct_reads[MEM_TABLE_ENTRIES] = {};
const std::uint8_t mem_no_direct_stores[MEM_TABLE_ENTRIES] = {};
const CLOCK mem_watch_never = 0;
mem_cpu_map mem_map;
std::uint32_t mem_published_pc = 0;

namespace {

const std::uint8_t **bound_fetch_base = nullptr;
std::int32_t *bound_fetch_limit = nullptr;

// The flat RAM and its rows.
std::uint8_t flat_ram[0x10000];
mem_read_func flat_read_tab[MEM_TABLE_ENTRIES];
mem_store_func flat_write_tab[MEM_TABLE_ENTRIES];
std::uint8_t *flat_base_tab[MEM_TABLE_ENTRIES];
std::int32_t flat_limit_tab[MEM_TABLE_ENTRIES];

std::uint8_t flat_read(std::uint16_t addr)
{
    return flat_ram[addr];
}

void flat_store(std::uint16_t addr, std::uint8_t value)
{
    flat_ram[addr] = value;
}

int flat_rom_trap_allowed(std::uint16_t)
{
    return 1;
}

void flat_power_up_fill()
{
    std::memset(flat_ram, 0, sizeof flat_ram);
}

} // namespace

void mem_bind_cpu_fetch_pointers(const std::uint8_t **fetch_base, std::int32_t *fetch_limit)
{
    bound_fetch_base = fetch_base;
    bound_fetch_limit = fetch_limit;
}

void mem_refresh_cpu_fetch()
{
    if (!bound_fetch_base || !bound_fetch_limit || !mem_map.read_base_tab) {
        return;
    }
    std::uint32_t pc = mem_published_pc & 0xFFFF;
    *bound_fetch_base = mem_fetch_base_for(pc);
    *bound_fetch_limit = mem_map.read_limit_tab[pc >> 8];
}

void mem_flat_install()
{
    for (int p = 0; p < MEM_TABLE_ENTRIES; p++) {
        flat_read_tab[p] = flat_read;
        flat_write_tab[p] = flat_store;
        flat_base_tab[p] = flat_ram + ((p & 0xFF) << 8);
        // The fast path reads three bytes; the last two opcodes of the space go through the
        // handlers so that their operands come from the wrap entry.
        flat_limit_tab[p] = p < 256 ? 0xFFFD : -1;
    }
    mem_map.read_tab = flat_read_tab;
    mem_map.write_tab = flat_write_tab;
    mem_map.read_base_tab = flat_base_tab;
    mem_map.read_limit_tab = flat_limit_tab;
    mem_map.port_read = flat_read;
    mem_map.port_store = flat_store;
    mem_map.ram = flat_ram;
    mem_map.rom_trap_allowed = flat_rom_trap_allowed;
    mem_map.power_up_fill = flat_power_up_fill;
    mem_map.data_base_tab = flat_base_tab;
    mem_map.zero_page_direct = true;
    mem_map.low_store = nullptr;
    mem_map.stack_read = nullptr;
    mem_map.store_kind_tab = mem_no_direct_stores;
    mem_refresh_cpu_fetch();
}

void mem_flat_clear(std::uint8_t value)
{
    std::memset(flat_ram, value, sizeof flat_ram);
}

std::uint8_t *mem_flat_ram()
{
    return flat_ram;
}

} // namespace ktr
