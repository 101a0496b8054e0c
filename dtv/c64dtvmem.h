// DTV memory model: 2 MB of RAM and the 2 MB flash behind four 16 KB segment windows, the C64
// map's per-page handler tables over 8 processor-port configurations (no cartridge port), KERNAL
// and BASIC read from the flash or RAM by two bank registers, the DTV pages $D100 (ROM banks),
// $D200 (palette) and $D300 (DMA engine and blitter), and the monitor's banks.
//
// Processor address translation (segment n = address bits 14-15):
//   physical = (R(12 + n) * 16384 + (address & $3FFF)) & $1FFFFF
//   memory type (R8 >> 2n) & 3: 0 the flash chip; 1-3 RAM above $FFFF, the page handlers of the
//   current tables (the C64 map with ROMs and I/O) for physical $0000-$FFFF.
//
// The functions are named after those of the C64 memory map they stand in for (c64dtvmem_ for
// c64mem_); the current rows are core/mem.h's mem_map.
#pragma once

#include "core/maincpu.h"
#include "core/mem.h"
#include "dtv/c64dtvcpu.h"

#include <cstdint>
#include <cstring>

namespace ktr {

struct snapshot_file;

inline constexpr std::uint32_t C64DTV_RAM_SIZE = 0x200000;
inline constexpr std::uint32_t C64DTV_PHYSICAL_MASK = 0x1FFFFF;
inline constexpr int C64DTV_CONFIGURATIONS = 8;
inline constexpr int C64DTV_VIC_BANKS = 4;

extern std::uint8_t c64dtvmem_ram[C64DTV_RAM_SIZE];
// The C64 ROM images, as the ROM loader reads them: the monitor's "rom" bank and the flash's
// fallback contents.
extern std::uint8_t c64dtvmem_chargen_rom[0x1000];
extern std::uint8_t c64dtvmem_kernal_rom[0x2000];
extern std::uint8_t c64dtvmem_basic_rom[0x2000];
// Colour RAM: full bytes, the 1 KB of the RAM that the video chip's colour-RAM pointer names after
// reset, so that what the processor writes at $D800 is what the chip fetches.
inline constexpr std::uint32_t C64DTV_COLOUR_RAM_OFFSET = 0x1D800;
inline std::uint8_t *const c64dtvmem_colour_ram = c64dtvmem_ram + C64DTV_COLOUR_RAM_OFFSET;

// The chips the memory model reaches, filled in by the machine before c64dtvmem_initialize. A null
// read gives 0 (peeks fall back to the read), a null store does nothing; null RAM-side hooks of
// the video chip make the plain RAM access.
struct c64dtvmem_chip_hooks {
    mem_read_func video_read = nullptr;  // $D000-$D0FF (and the DTV pages while the extension is off)
    mem_read_func video_peek = nullptr;
    mem_store_func video_store = nullptr;
    mem_read_func sid_read = nullptr;    // $D400-$D7FF
    mem_read_func sid_peek = nullptr;
    mem_store_func sid_store = nullptr;
    mem_read_func c64dtvcia1_read = nullptr;   // $DC00-$DCFF
    mem_read_func cia1_peek = nullptr;
    mem_store_func c64dtvcia1_store = nullptr;
    mem_read_func c64dtvcia2_read = nullptr;   // $DD00-$DDFF
    mem_read_func cia2_peek = nullptr;
    mem_store_func c64dtvcia2_store = nullptr;
    // The video chip's RAM stores synchronised with its fetches, for the pages of the selected VIC
    // bank; the pages at offsets $39 and $3F of the bank have handlers of their own.
    mem_store_func video_ram_store = nullptr;
    mem_store_func video_ram_store_39 = nullptr;
    mem_store_func video_ram_store_3f = nullptr;
    // The clocks of the chip's next fetch and of the drawing of its line: a processor store into RAM it
    // can see that comes before both takes the byte at once. Null: every such store goes to
    // video_ram_store.
    const CLOCK *video_fetch_clock = nullptr;
    const CLOCK *video_draw_clock = nullptr;
    std::uint8_t (*video_bus_byte)() = nullptr;      // the last byte the video chip had on the bus
    void (*video_catch_up)(int cycles) = nullptr;    // runs its due work up to clock - cycles
    void (*video_set_bank_base)(std::uint32_t base) = nullptr;
    void (*video_set_chargen_window)(std::uint32_t mask, std::uint32_t value) = nullptr;
    int (*video_extensions_on)() = nullptr;          // the DTV registers $D100-$D3FF are live
    void (*video_palette_store)(std::uint16_t reg, std::uint8_t value) = nullptr;
};
extern c64dtvmem_chip_hooks c64dtvmem_chips;

// The processor's accesses through the segment translation.
std::uint8_t c64dtvmem_read_byte(std::uint16_t addr);
void c64dtvmem_write_byte(std::uint16_t addr, std::uint8_t value);
// The write of the byte a read-modify-write instruction read, one cycle before its final write, to the
// chips that see it (the SID and the CIAs), through the same segment as the final write.
void c64dtvmem_rmw_first_store(std::uint16_t addr, std::uint8_t value);

// The processor's direct pages: per processor page, the host bytes its reads (and stores) reach
// when no handler has to see them (RAM, the flash array while the chip reads its array, the ROM
// banks, character ROM, colour RAM); null where the page needs the access above or is not built
// yet. A segment's pages are built on first use for the memory type and bank its key names. The
// processor loop syncs them with R8-R15 before each instruction (an instruction makes no access
// after writing a register); anything else that changes what a page reaches (configuration, VIC
// bank, ROM banks, flash command state, snapshots) drops them all.
struct c64dtvmem_direct_pages {
    const std::uint8_t *read[256] = {};
    std::uint8_t *write[256] = {};
    // As read, and for the pages of physical page 0 also its RAM, valid from offset 2 on (the
    // processor port answers at 0 and 1): the zero page's reads.
    const std::uint8_t *zero_page_read[256] = {};
    // Where write is null: the RAM of the pages whose stores the video chip may have to see in time
    // (RAM of its bank, the RAM's first page from offset 2 on, beneath the processor port). A store takes it at
    // once while it comes before the chip's next fetch and drawing.
    std::uint8_t *video_write[256] = {};
    std::uint16_t key[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}; // 0xFFFF: not built, pages null
    std::uint64_t seen = 0;                                  // R8-R15 at the last sync
};
extern c64dtvmem_direct_pages c64dtvmem_direct;

// Memory type (bits 8-9) and bank register (bits 0-7) of a segment as they are now.
inline std::uint16_t c64dtvmem_segment_key(unsigned segment)
{
    return static_cast<std::uint16_t>((((dtv_register_file[DTV_REG_SEGMENT_TYPES] >> (2 * segment)) & 3u) << 8) |
                                      dtv_register_file[DTV_REG_SEGMENT_BANK + segment]);
}

void c64dtvmem_direct_invalidate();
// Drops the segments whose key no longer matches R8-R15.
void c64dtvmem_direct_resync(std::uint64_t registers);
inline void c64dtvmem_direct_sync()
{
    std::uint64_t registers;
    std::memcpy(&registers, dtv_register_file + DTV_REG_SEGMENT_TYPES, sizeof registers);
    if (registers != c64dtvmem_direct.seen) {
        c64dtvmem_direct_resync(registers);
    }
}
// Whether R8-R15 changed since the last sync.
inline bool c64dtvmem_direct_out_of_sync()
{
    std::uint64_t registers;
    std::memcpy(&registers, dtv_register_file + DTV_REG_SEGMENT_TYPES, sizeof registers);
    return registers != c64dtvmem_direct.seen;
}

// The accesses of pages that are not (yet) direct: the segment is built first when it is not.
std::uint8_t c64dtvmem_read_slow(std::uint16_t addr);
void c64dtvmem_write_slow(std::uint16_t addr, std::uint8_t value);
// The direct page of addr (built when its segment is not), or null.
const std::uint8_t *c64dtvmem_direct_read_page(std::uint16_t addr);

// The processor's accesses with the direct pages first: the same result and side effects as
// c64dtvmem_read_byte and c64dtvmem_write_byte, as long as the pages are in sync.
[[gnu::always_inline]] inline std::uint8_t c64dtvmem_read_direct(std::uint16_t addr)
{
    if (const std::uint8_t *page = c64dtvmem_direct.read[addr >> 8]) {
        return page[addr & 0xFF];
    }
    return c64dtvmem_read_slow(addr);
}
inline std::uint8_t c64dtvmem_read_zero_page_direct(std::uint16_t addr)
{
    const std::uint8_t *page = c64dtvmem_direct.zero_page_read[addr >> 8];
    if (page && (addr & 0xFE) != 0) {
        return page[addr & 0xFF];
    }
    return c64dtvmem_read_slow(addr);
}

// Whether a store at addr may take the RAM of its video_write page at once: the page is one, addr is
// not the processor port, and the store comes before the video chip's next fetch and drawing.
inline bool c64dtvmem_video_store_early(std::uint16_t addr)
{
    const std::uint8_t *page = c64dtvmem_direct.video_write[addr >> 8];
    // Offsets 0 and 1 of the RAM's first page lie beneath the processor port.
    if (!page || (page == c64dtvmem_ram && (addr & 0xFE) == 0)) {
        return false;
    }
    // The store's cycle as the chip counts it: one back, two in the dummy write of a
    // read-modify-write, which skip-cycle mode does not make.
    const bool dummy = maincpu_rmw_active > 0 && !(dtv_register_file[DTV_REG_SPEED] & DTV_SPEED_SKIP_CYCLE);
    const CLOCK back = dummy ? 2 : 1;
    const CLOCK store_clock = maincpu_clock >= back ? maincpu_clock - back : 0;
    // One in the cycle of the fetch or of the drawing goes the long way, so that a fetch in the
    // store's own cycle still sees the new byte.
    return store_clock < *c64dtvmem_chips.video_fetch_clock && store_clock < *c64dtvmem_chips.video_draw_clock;
}

// Stores straight into memory when a page pointer allows it now; false when the store needs its handler.
inline bool c64dtvmem_store_through_pointers(std::uint16_t addr, std::uint8_t value)
{
    if (std::uint8_t *page = c64dtvmem_direct.write[addr >> 8]) {
        page[addr & 0xFF] = value;
        return true;
    }
    if (c64dtvmem_video_store_early(addr)) {
        c64dtvmem_direct.video_write[addr >> 8][addr & 0xFF] = value;
        return true;
    }
    return false;
}

inline void c64dtvmem_write_direct(std::uint16_t addr, std::uint8_t value)
{
    if (!c64dtvmem_store_through_pointers(addr, value)) {
        c64dtvmem_write_slow(addr, value);
    }
}

// A plain store into a page of video_write that cannot take its RAM at once: straight to the handler of its
// physical page, as the segment translation would find it.
void c64dtvmem_write_video_page(std::uint8_t *watched, unsigned offset, std::uint8_t value);

// c64dtvmem_write_direct for a store that is no read-modify-write's (maincpu_rmw_active is 0): the video chip
// counts its cycle one back. The processor loop's plain stores and pushes, inline; the zero page and stack
// stores give the page and the offset apart (page below $100, offset below $100).
[[gnu::always_inline]] inline void c64dtvmem_write_plain_at(unsigned page, unsigned offset, std::uint8_t value)
{
    if (std::uint8_t *ram = c64dtvmem_direct.write[page]) {
        ram[offset] = value;
        return;
    }
    if (std::uint8_t *watched = c64dtvmem_direct.video_write[page]) {
        // Offsets 0 and 1 of the RAM's first page lie beneath the processor port.
        if ((offset & 0xFE) != 0 || watched != c64dtvmem_ram) {
            // At clock 0 the one back wraps, and the store takes the handler, which makes the same test.
            const CLOCK store_clock = maincpu_clock - 1;
            if (store_clock < *c64dtvmem_chips.video_fetch_clock &&
                store_clock < *c64dtvmem_chips.video_draw_clock) {
                watched[offset] = value;
                return;
            }
        }
        c64dtvmem_write_video_page(watched, offset, value);
        return;
    }
    c64dtvmem_write_slow(static_cast<std::uint16_t>((page << 8) | offset), value);
}

[[gnu::always_inline]] inline void c64dtvmem_write_plain(std::uint16_t addr, std::uint8_t value)
{
    c64dtvmem_write_plain_at(addr >> 8, addr & 0xFFu, value);
}

// The plain RAM page handlers of the first 64 KB.
std::uint8_t c64dtvmem_ram_read(std::uint16_t addr);
void c64dtvmem_ram_store(std::uint16_t addr, std::uint8_t value);

// Tables and configuration.
void c64dtvmem_initialize();
void c64dtvmem_map_roms_and_io();
void c64dtvmem_install_dtv_pages();
void c64dtvmem_apply_pla_config();
void c64dtvmem_update_port();
void c64dtvmem_reset_port();
void c64dtvmem_select_vic_bank(int bank);
int c64dtvmem_current_config();
int c64dtvmem_current_vic_bank();
int c64dtvmem_kernal_mapped_at(std::uint16_t addr);
void c64dtvmem_power_up_fill();

// Page handlers.
std::uint8_t c64dtvmem_zero_page_read(std::uint16_t addr);
void c64dtvmem_zero_page_store(std::uint16_t addr, std::uint8_t value);
void c64dtvmem_store_page_ff(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvmem_colour_ram_read(std::uint16_t addr);
void c64dtvmem_colour_ram_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvmem_kernal_read(std::uint16_t addr);
std::uint8_t c64dtvmem_basic_read(std::uint16_t addr);
std::uint8_t c64dtvmem_read_d100_page(std::uint16_t addr);
void c64dtvmem_store_d100_page(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvmem_read_d200_page(std::uint16_t addr);
void c64dtvmem_store_d200_page(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvmem_read_d300_page(std::uint16_t addr);
void c64dtvmem_store_d300_page(std::uint16_t addr, std::uint8_t value);

// The processor port and the two ROM bank registers.
struct c64dtvmem_port_state {
    std::uint8_t value = 0x3F;          // $01
    std::uint8_t direction = 0;         // $00
    std::uint8_t latch = 0x3F;
    std::uint8_t value_read = 0x3F;     // what $01 reads
    std::uint8_t direction_read = 0;    // what $00 reads
};
extern c64dtvmem_port_state c64dtvmem_port;
extern std::uint8_t c64dtvmem_kernal_bank;
extern std::uint8_t c64dtvmem_basic_bank;
// Sets the KERNAL bank register with VirtualDevices off around it (the serial traps move to the
// new KERNAL).
void c64dtvmem_set_kernal_bank(std::uint8_t value);

// ROM traps and the ROM loader.
std::uint8_t c64dtvmem_trap_rom_read(std::uint16_t addr);
void c64dtvmem_trap_rom_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvmem_rom_read(std::uint16_t addr);
void c64dtvmem_rom_store(std::uint16_t addr, std::uint8_t value);

// The monitor's I/O area access ("io" bank).
std::uint8_t c64dtvmem_io_read(std::uint16_t addr);
std::uint8_t c64dtvmem_io_peek(std::uint16_t addr);
void c64dtvmem_io_store(std::uint16_t addr, std::uint8_t value);

// Monitor banks: "default" 1, "cpu" 0, "ram" 1, "rom" 2, "io" 3, "cart" 4, "ram00"-"ram1f" 5-36,
// "rom00"-"rom1f" 37-68.
enum : int {
    C64DTV_BANK_CPU = 0,
    C64DTV_BANK_RAM = 1,
    C64DTV_BANK_ROM = 2,
    C64DTV_BANK_IO = 3,
    C64DTV_BANK_CART = 4,
    C64DTV_BANK_RAM00 = 5,
    C64DTV_BANK_ROM00 = 37,
    C64DTV_BANK_COUNT = 69,
};
const char **c64dtvmem_bank_names();
int c64dtvmem_bank_from_name(const char *name);
std::uint8_t c64dtvmem_bank_read(int bank, std::uint16_t addr);
std::uint8_t c64dtvmem_bank_peek(int bank, std::uint16_t addr);
void c64dtvmem_bank_write(int bank, std::uint16_t addr, std::uint8_t byte);
monitor_io_area_list c64dtvmem_monitor_io_areas();
// The computer's monitor binding: these banks, the I/O list and the DTV registers as its second
// register record.
void c64dtvmem_fill_monitor_binding(monitor_binding *binding);
// Banks 0-4 use the segment registers R8 and R10-R15 of the register record (the ones the monitor
// shows) for the access, and leave the processor's own untouched.

// Lifecycle: init opens the log and brings up the blitter, DMA engine and flash chip; reset clears
// the ROM bank registers; shutdown lets the flash write its image back with the traps lifted.
void c64dtvmem_init();
void c64dtvmem_reset();
void c64dtvmem_shutdown();

// Snapshot modules "C64MEM" 0.0 and (with ROMs) "C64ROM" 0.0.
int c64dtvmem_snapshot_write_module(snapshot_file *s, int save_roms);
int c64dtvmem_snapshot_read_module(snapshot_file *s);

} // namespace ktr
