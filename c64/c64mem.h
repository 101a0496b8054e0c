// C64 memory map: the PLA's 32 configurations as per-page tables, the 6510 port at $00/$01, the
// memory images, colour RAM, VIC bank selection and the monitor's bank interface.
//
// Configuration = ((NOT direction OR data) AND 7) | EXROM asserted x 8 | GAME asserted x 16; bit 0
// LORAM, bit 1 HIRAM, bit 2 CHAREN. 16-23 are the Ultimax configurations (GAME alone asserted).
#pragma once

#include <cstdint>

#include "core/mem.h"
#include "core/types.h"
#include "core/maincpu.h"

namespace ktr {

inline constexpr int C64MEM_NUM_CONFIGS = 32;
inline constexpr int C64MEM_NUM_VIC_BANKS = 4;

// Memory images, owned here. The Kernal is kept twice: as loaded (data reads) and with the ROM
// traps planted (opcode fetch and the trap accessors).
inline constexpr int C64_RAM_SIZE = 0x10000;
inline constexpr int C64_COLOR_RAM_SIZE = 0x400;
inline constexpr int C64_CHARGEN_ROM_SIZE = 0x1000;
inline constexpr int C64_BASIC_ROM_SIZE = 0x2000;
inline constexpr int C64_KERNAL_ROM_SIZE = 0x2000;

extern std::uint8_t c64mem_ram[C64_RAM_SIZE];
extern std::uint8_t c64mem_color_ram[C64_COLOR_RAM_SIZE];
extern std::uint8_t c64mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
extern std::uint8_t c64mem_basic_rom[C64_BASIC_ROM_SIZE];
extern std::uint8_t c64mem_kernal_rom[C64_KERNAL_ROM_SIZE];
extern std::uint8_t c64mem_kernal_trap_rom[C64_KERNAL_ROM_SIZE];

// The tables. Row entry 256 serves indexed accesses that wrap past $FFFF.
struct c64mem_tables {
    mem_read_func read[C64MEM_NUM_CONFIGS][MEM_TABLE_ENTRIES];
    mem_store_func write[C64MEM_NUM_VIC_BANKS][C64MEM_NUM_CONFIGS][MEM_TABLE_ENTRIES];
    std::uint8_t *base[C64MEM_NUM_CONFIGS][MEM_TABLE_ENTRIES];
    std::int32_t limit[C64MEM_NUM_CONFIGS][MEM_TABLE_ENTRIES];
    // Direct data-read pages, derived from the read handlers (see mem_cpu_map::data_base_tab).
    const std::uint8_t *data_base[C64MEM_NUM_CONFIGS][MEM_TABLE_ENTRIES];
    // Direct stores, derived from the store handlers (see mem_cpu_map::store_kind_tab).
    std::uint8_t store_kind[C64MEM_NUM_VIC_BANKS][C64MEM_NUM_CONFIGS][MEM_TABLE_ENTRIES];
    mem_read_func watch_read[MEM_TABLE_ENTRIES];
    mem_store_func watch_write[MEM_TABLE_ENTRIES];
    int config = 7;
    int vic_bank = 0;
    int watching = 0; // the watch tables are current
};
extern c64mem_tables c64mem;

// The 6510 on-chip port.
struct cpu_port_state {
    std::uint8_t dir = 0;
    std::uint8_t data = 0x3F;
    std::uint8_t dir_read = 0;
    std::uint8_t data_read = 0x3F;
    std::uint8_t data_out = 0x3F;
    std::uint8_t data_set_bit6 = 0;
    std::uint8_t data_set_bit7 = 0;
    std::uint8_t data_falloff_bit6 = 0;
    std::uint8_t data_falloff_bit7 = 0;
    CLOCK data_set_clk_bit6 = 0;
    CLOCK data_set_clk_bit7 = 0;
};
extern cpu_port_state c64mem_cpu_port;

// Cycles after which a bit 6/7 driven high and turned into an input reads 0 again.
inline constexpr CLOCK C64_CPU_DATA_PORT_FALL_OFF_CYCLES = 350000;

// Expansion-port lines, 1 = pulled low by a cartridge.
extern std::uint8_t c64mem_exrom_asserted;
extern std::uint8_t c64mem_game_asserted;

void c64mem_build_tables();
// Puts the memory map's own state (processor port, datasette and cartridge lines) back to power-on
// values when the machine shuts down.
void c64mem_shutdown();
void c64mem_apply_pla_config();
void c64mem_select_vic_bank(int bank);
void c64_tape_set_sense(int flag);
void c64mem_reset_cpu_port();
// The port's read-back values and datasette lines.
void c64mem_update_pla_inputs(int tape_sense, int caps_sense, std::uint8_t pullups);

// One access as the processor makes it, and as if EXROM and GAME were both released.
std::uint8_t c64mem_read_byte(std::uint16_t addr);
void c64mem_write_byte(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64mem_read_byte_no_cart(std::uint16_t addr);
void c64mem_write_byte_no_cart(std::uint16_t addr, std::uint8_t value);

int c64mem_rom_trap_allowed(std::uint16_t addr);
void c64mem_power_up_fill();
void c64mem_cpu_port_clock_hook(CLOCK amount, void *data);

void c64mem_basic_bounds_get(std::uint16_t *start, std::uint16_t *end);
void c64mem_basic_bounds_set(std::uint16_t start, std::uint16_t end);
void c64mem_color_ram_copy_out(std::uint8_t *buffer);
void c64mem_color_ram_copy_in(const std::uint8_t *buffer);
void c64mem_chargen_rom_store(std::uint16_t addr, std::uint8_t value);

// Handlers other modules install or call.
std::uint8_t c64mem_ram_read(std::uint16_t addr);
void c64mem_ram_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64mem_color_ram_read(std::uint16_t addr);
void c64mem_color_ram_store(std::uint16_t addr, std::uint8_t value);
// The RAM store of page $FF; a store to $FF00 starts an armed REU transfer.
void c64mem_store_page_ff(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64mem_io_read(std::uint16_t addr);
void c64mem_io_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64mem_io_peek(std::uint16_t addr);

// Monitor banks.
enum : int {
    C64MEM_BANK_CPU = 0,
    C64MEM_BANK_RAM = 1,
    C64MEM_BANK_ROM = 2,
    C64MEM_BANK_IO = 3,
    C64MEM_BANK_CART = 4,
};
const char **c64mem_bank_names();
int c64mem_bank_from_name(const char *name);
std::uint8_t c64mem_bank_read(int bank, std::uint16_t addr);
std::uint8_t c64mem_bank_peek(int bank, std::uint16_t addr);
void c64mem_bank_store(int bank, std::uint16_t addr, std::uint8_t value);
monitor_io_area_list c64mem_io_area_list();
void c64mem_toggle_watchpoints(int on, void *context);
void c64mem_screen_geometry(std::uint16_t *screen_start, std::uint8_t *rows, std::uint8_t *columns);
// Fills the memory entries of the main processor's monitor binding.
void c64mem_fill_monitor_binding(monitor_binding *binding);

// Whether the monitor has load or store watchpoints on the computer (the watch tables then serve
// every access). Installed by the monitor; null: never.
extern int (*c64mem_monitor_watch_active)();
extern void (*c64mem_monitor_note_load)(std::uint16_t addr);
extern void (*c64mem_monitor_note_store)(std::uint16_t addr);

} // namespace ktr
