// C64 memory map: PLA tables, the 6510 port, colour RAM, VIC bank selection, monitor banks.
#include "c64/c64mem.h"

#include <cstring>

#include "c64/c64_256k.h"
#include "c64/c64cia.h"
#include "c64/c64io.h"
#include "c64/c64rom.h"
#include "c64/plus256k.h"
#include "c64/plus60k.h"
#include "cart/cartridge.h"
#include "cart/mmc64.h"
#include "cart/ramcart.h"
#include "cart/reu.h"
#include "media/datasette.h"
#include "core/ram.h"
#include "sound/sid.h"
#include "vicii/vicii.h"

namespace ktr {

// Turns the processor port, the cartridge lines and the VIC-II bank into rows of page handlers
// that the processor core uses through mem_map. c64mem_build_tables fills the rows for the 32
// configurations in layers, RAM first, then ROM, I/O, cartridge and expansions, and derives the
// direct-access tables last from the finished handlers. A change of port or line runs
// c64mem_apply_pla_config, which computes the row number and has select_rows publish it; a change
// of bank replaces just the store rows. While the monitor watches, every page goes to a relay that
// notes the access and calls the handler of the normal row.
std::uint8_t c64mem_ram[C64_RAM_SIZE];
std::uint8_t c64mem_color_ram[C64_COLOR_RAM_SIZE];
std::uint8_t c64mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
std::uint8_t c64mem_basic_rom[C64_BASIC_ROM_SIZE];
std::uint8_t c64mem_kernal_rom[C64_KERNAL_ROM_SIZE];
// The tables give this image as the opcode-fetch base of $E000-$FFFF, while direct data reads and
// the monitor's ROM view use c64mem_kernal_rom. Patched bytes placed here therefore stay out of
// those data reads.
std::uint8_t c64mem_kernal_trap_rom[C64_KERNAL_ROM_SIZE];

c64mem_tables c64mem;
cpu_port_state c64mem_cpu_port;
// Nonzero adds 8 to the configuration number. A change takes effect at the next
// c64mem_apply_pla_config, not at the assignment.
std::uint8_t c64mem_exrom_asserted = 0;
// Nonzero adds 16 to the configuration number. Set alone, it gives 16-23, the Ultimax range;
// together with c64mem_exrom_asserted it gives 24-31.
std::uint8_t c64mem_game_asserted = 0;

// Null counts as not watching. The result is sampled in c64mem_apply_pla_config, so it is asked
// again at every configuration change.
int (*c64mem_monitor_watch_active)() = nullptr;
void (*c64mem_monitor_note_load)(std::uint16_t addr) = nullptr;
void (*c64mem_monitor_note_store)(std::uint16_t addr) = nullptr;

namespace {

// The datasette lines at the processor port: the sense input and the last motor and write levels.
struct tape_lines {
    int sense = 0;
    // Holds 0 or 0x20 after the first port update. The starting value -1 equals neither, so that
    // first update always reports the motor level to the datasette. write_last works the same way
    // with 0 and 8.
    int motor_last = -1;
    int write_last = -1;
};

tape_lines tape;

// Configuration sets, as bit masks over the 32 configurations.
constexpr std::uint32_t configs(std::initializer_list<int> list)
{
    std::uint32_t m = 0;
    for (int c : list) {
        m |= 1u << c;
    }
    return m;
}

// Bits 16-23: GAME asserted and EXROM not, whatever the three port bits say.
constexpr std::uint32_t ULTIMAX = 0x00FF0000u;
constexpr std::uint32_t CHARGEN_CONFIGS = configs({1, 2, 3, 9, 10, 11, 25, 26, 27});
constexpr std::uint32_t BASIC_CONFIGS = configs({3, 7, 11, 15});
// Bits 2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30 and 31: the configurations with port bit 1 high,
// less the Ultimax ones, where the cartridge holds $E000-$FFFF.
constexpr std::uint32_t KERNAL_CONFIGS = 0xCC00CCCCu;
constexpr std::uint32_t IO_CONFIGS = configs({5, 6, 7, 13, 14, 15, 29, 30, 31});
constexpr std::uint32_t ROML_CONFIGS = configs({11, 15, 27, 31}) | ULTIMAX;
constexpr std::uint32_t ROMH_A000_CONFIGS = configs({26, 27, 30, 31});

bool in(std::uint32_t set, int config)
{
    return (set >> config) & 1;
}

// The fast-fetch limits: for each configuration, the limit of each of the 8 page groups
// $00, $01-$0F, $10-$7F, $80-$9F, $A0-$BF, $C0-$CF, $D0-$DF, $E0-$FF.
struct limit_row {
    std::uint32_t configs;
    std::int32_t limit[8];
};
// No direct fetch from the page group: opcodes there must come through the read handler. Page 0
// has this value in every row, because the processor port lies in it.
constexpr std::int32_t NO = -1;
constexpr limit_row limit_rows[] = {
    {configs({0, 4, 8, 12, 24, 28}), {NO, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    {configs({1, 2, 9, 25}), {NO, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, 0xDFFD, 0xFFFD}},
    {configs({3}), {NO, 0x9FFD, 0x9FFD, 0x9FFD, 0xBFFD, 0xCFFD, 0xDFFD, 0xFFFD}},
    {configs({5, 6, 13, 29}), {NO, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, 0xCFFD, NO, 0xFFFD}},
    {configs({7}), {NO, 0x9FFD, 0x9FFD, 0x9FFD, 0xBFFD, 0xCFFD, NO, 0xFFFD}},
    {configs({10, 26}), {NO, 0x9FFD, 0x9FFD, 0x9FFD, NO, 0xCFFD, 0xDFFD, 0xFFFD}},
    {configs({11, 27}), {NO, 0x7FFD, 0x7FFD, NO, NO, 0xCFFD, 0xDFFD, 0xFFFD}},
    {configs({14, 30}), {NO, 0x9FFD, 0x9FFD, 0x9FFD, NO, 0xCFFD, NO, 0xFFFD}},
    {configs({15, 31}), {NO, 0x7FFD, 0x7FFD, NO, NO, 0xCFFD, NO, 0xFFFD}},
    {ULTIMAX, {NO, 0x0FFD, NO, NO, NO, NO, NO, NO}},
};

int page_group(int page)
{
    if (page == 0) {
        return 0;
    }
    if (page < 0x10) {
        return 1;
    }
    if (page < 0x80) {
        return 2;
    }
    if (page < 0xA0) {
        return 3;
    }
    if (page < 0xC0) {
        return 4;
    }
    if (page < 0xD0) {
        return 5;
    }
    if (page < 0xE0) {
        return 6;
    }
    return 7;
}

// ---- Handlers ---------------------------------------------------------------------------------

std::uint8_t ram_read(std::uint16_t addr)
{
    return c64mem_ram[addr];
}

void ram_store(std::uint16_t addr, std::uint8_t value)
{
    c64mem_ram[addr] = value;
}

// A RAM expansion on the processor's lines holds the zero page and the stack (mem_map.ram then
// points into it).
bool low_ram_expanded()
{
    return mem_map.ram != c64mem_ram;
}

// The RAM byte under the port gets what the VIC-II left on the bus, not the stored value.
void store_bus_value_under_port(std::uint16_t addr)
{
    std::uint8_t bus = vicii_bus_value_now();
    if (low_ram_expanded()) {
        mem_map.ram[addr] = bus;
    } else if (c64mem.vic_bank == 0) {
        vicii_ram_store_watched(addr, bus);
    } else {
        c64mem_ram[addr] = bus;
        vicii_catch_up_access();
    }
}

// Drops the charge of bits 6 and 7 once the clock has passed their deadline. The test is strict,
// so a bit still reads as set in the very cycle of its deadline. It runs when the port is read, so
// an expired charge can stay recorded until then.
void falloff_check()
{
    cpu_port_state &p = c64mem_cpu_port;
    if (p.data_falloff_bit6 && p.data_set_clk_bit6 < maincpu_clock) {
        p.data_falloff_bit6 = 0;
        p.data_set_bit6 = 0;
    }
    if (p.data_falloff_bit7 && p.data_set_clk_bit7 < maincpu_clock) {
        p.data_falloff_bit7 = 0;
        p.data_set_bit7 = 0;
    }
}

std::uint8_t zero_read(std::uint16_t addr)
{
    // The handler also stands in table entry $100, so the address is folded back into the zero
    // page.
    addr &= 0xFF;
    if (addr >= 2) {
        return mem_map.ram[addr];
    }
    cpu_port_state &p = c64mem_cpu_port;
    if (addr == 0) {
        return p.dir_read;
    }
    if (addr == 1) {
        // The deadline must be checked before data_set_bit6 and data_set_bit7 are used below, or a
        // charge that has run out would still show up in the value read.
        if (p.data_falloff_bit6 || p.data_falloff_bit7) {
            falloff_check();
        }
        std::uint8_t v = p.data_read;
        if (!p.data_set_bit6) {
            v &= 0xBF;
        }
        if (!p.data_set_bit7) {
            v &= 0x7F;
        }
        return v;
    }
    return mem_map.ram[addr];
}

// A store into the zero page or the stack while the VIC-II looks at bank 0, where it can fetch them.
void low_ram_store_bank0(std::uint16_t addr, std::uint8_t value)
{
    if (low_ram_expanded()) {
        mem_map.ram[addr] = value;
    } else if (vicii_store_needs_no_catch_up(vicii_store_clock())) {
        // The byte can go straight to RAM when the VIC-II has neither a fetch nor drawing due
        // before the store. Otherwise the watched store brings the chip up to date first, so that
        // it uses the old byte for what precedes the store.
        c64mem_ram[addr] = value;
    } else {
        vicii_ram_store_watched(addr, value);
    }
}

void zero_store(std::uint16_t addr, std::uint8_t value)
{
    addr &= 0xFF;
    cpu_port_state &p = c64mem_cpu_port;
    if (addr >= 2) {
        if (c64mem.vic_bank == 0) {
            low_ram_store_bank0(addr, value);
        } else {
            mem_map.ram[addr] = value;
        }
        return;
    }
    if (addr == 0) {
        // This happens on every write to address 0, even when the direction does not change,
        // because the RAM cell under the port is written either way.
        store_bus_value_under_port(0);
        // A charged bit turned into an input keeps its level for a while; an output again keeps it.
        if (p.data_set_bit7) {
            // The deadline starts at the first change to input. Writing the same input direction
            // again leaves a pending one alone, so repeated writes do not prolong the charge.
            if (!(value & 0x80) && !p.data_falloff_bit7) {
                p.data_falloff_bit7 = 1;
                p.data_set_clk_bit7 = maincpu_clock + C64_CPU_DATA_PORT_FALL_OFF_CYCLES;
            } else if (value & 0x80) {
                p.data_falloff_bit7 = 0;
            }
        }
        if (p.data_set_bit6) {
            if (!(value & 0x40) && !p.data_falloff_bit6) {
                p.data_falloff_bit6 = 1;
                p.data_set_clk_bit6 = maincpu_clock + C64_CPU_DATA_PORT_FALL_OFF_CYCLES;
            } else if (value & 0x40) {
                p.data_falloff_bit6 = 0;
            }
        }
        if (p.dir != value) {
            p.dir = value;
            // Direction bits 0-2 are part of the configuration number: a line set to input counts
            // as high. With data $35, direction $2F gives configuration 5 and direction $00 gives
            // 7.
            c64mem_apply_pla_config();
        }
        return;
    }
    // The cartridge gets every value written, even an unchanged one, and gets it before the port
    // state and the configuration change.
    cartridge_on_cpu_port_write(value);
    store_bus_value_under_port(1);
    // A bit gains a charge when it is driven high as an output; writing a one to an input line
    // leaves its charge as it was.
    if (value & p.dir & 0x80) {
        p.data_set_bit7 = 1;
    }
    if (value & p.dir & 0x40) {
        p.data_set_bit6 = 1;
    }
    if (p.data != value) {
        p.data = value;
        c64mem_apply_pla_config();
    }
}

std::uint8_t chargen_read(std::uint16_t addr)
{
    return c64mem_chargen_rom[addr & 0x0FFF];
}

// Stands in every page of the watch row. It notes the address, then looks up the real handler by
// the current configuration, so the watch row needs no rebuilding when the configuration changes.
// The lookup must use c64mem.read: going through mem_map.read_tab would call this function again.
std::uint8_t watch_read(std::uint16_t addr)
{
    if (c64mem_monitor_note_load) {
        c64mem_monitor_note_load(addr);
    }
    return c64mem.read[c64mem.config][addr >> 8](addr);
}

void watch_store(std::uint16_t addr, std::uint8_t value)
{
    if (c64mem_monitor_note_store) {
        c64mem_monitor_note_store(addr);
    }
    // The VIC-II bank is read at each store, which is why c64mem_select_vic_bank can leave the
    // watch row in place.
    c64mem.write[c64mem.vic_bank][c64mem.config][addr >> 8](addr, value);
}

// Puts the chips' handlers over pages $D0-$DF of one configuration. The fetch base becomes null,
// since reading a register has to go through its handler, and the stores are the same in all four
// VIC-II banks.
void set_io_pages(int config, mem_read_func io1_read, mem_store_func io1_store, mem_read_func io2_read,
                  mem_store_func io2_store)
{
    struct page_pair {
        int first, last;
        mem_read_func r;
        mem_store_func w;
    };
    const page_pair pairs[] = {
        {0xD0, 0xD3, vicii_register_read, vicii_register_write},
        {0xD4, 0xD7, sid_io_read, sid_io_store},
        {0xD8, 0xDB, c64mem_color_ram_read, c64mem_color_ram_store},
        {0xDC, 0xDC, cia1_read, cia1_store},
        {0xDD, 0xDD, cia2_read, cia2_store},
        {0xDE, 0xDE, io1_read, io1_store},
        {0xDF, 0xDF, io2_read, io2_store},
    };
    for (const page_pair &pp : pairs) {
        for (int page = pp.first; page <= pp.last; ++page) {
            c64mem.read[config][page] = pp.r;
            c64mem.base[config][page] = nullptr;
            for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
                c64mem.write[bank][config][page] = pp.w;
            }
        }
    }
}

// The write of the byte a read-modify-write instruction read reaches the chips that see it, the SIDs,
// the CIAs and the expansion port's devices that do, where the I/O area is mapped; everything else
// takes only the final write.
void rmw_first_store(std::uint16_t addr, std::uint8_t value)
{
    const int page = addr >> 8;
    // The handler tells whether the I/O area is mapped: with RAM or character ROM at $D400, the
    // store handler is not sid_io_store and nothing is sent. It comes from c64mem.write, not from
    // mem_map.write_tab, because the latter holds watch_store while the monitor watches and no
    // comparison would match.
    const mem_store_func w = c64mem.write[c64mem.vic_bank][c64mem.config][page];
    // In Ultimax configurations one handler covers $D0-$DF, so the page number alone picks the
    // chip.
    const bool ultimax = w == cartridge_ultimax_io_store;
    if (page >= 0xD4 && page <= 0xD7) {
        if (w == sid_io_store || ultimax) {
            sid_io_store(addr, value);
        }
    } else if (page == 0xDC) {
        if (w == cia1_store || ultimax) {
            cia1_store(addr, value);
        }
    } else if (page == 0xDD) {
        if (w == cia2_store || ultimax) {
            cia2_store(addr, value);
        }
    } else if (page == 0xDE) {
        if (w == c64io_io1_store || ultimax) {
            c64io_io1_store_first(addr, value);
        }
    } else if (page == 0xDF) {
        if (w == c64io_io2_store || ultimax) {
            c64io_io2_store_first(addr, value);
        }
    }
}

// With an image, the mask maps the page to an offset in it: page $A5 with mask $1F gives offset
// $500. A null image leaves the pages without a base, so they are reached through the handler.
// Stores are untouched, and so a write to a page showing BASIC or KERNAL still lands in the RAM
// beneath.
void set_read(int config, int first, int last, mem_read_func r, std::uint8_t *image, int mask)
{
    for (int page = first; page <= last; ++page) {
        c64mem.read[config][page] = r;
        c64mem.base[config][page] = image ? image + (page & mask) * 0x100 : nullptr;
    }
}

void set_write(int config, int first, int last, mem_store_func w)
{
    for (int page = first; page <= last; ++page) {
        for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
            c64mem.write[bank][config][page] = w;
        }
    }
}

// Lays ROM, I/O and cartridge handlers over rows that already hold RAM and character ROM, so it
// must run after those are filled. What it does not replace stays RAM: in Ultimax that is pages
// $01-$0F, which matches the fetch limit $0FFD of that row.
void build_config_tables()
{
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        if (in(BASIC_CONFIGS, c)) {
            set_read(c, 0xA0, 0xBF, c64rom_basic_read, c64mem_basic_rom, 0x1F);
        }
        if (in(KERNAL_CONFIGS, c)) {
            set_read(c, 0xE0, 0xFF, c64rom_kernal_read, c64mem_kernal_trap_rom, 0x1F);
        }
        if (in(IO_CONFIGS, c)) {
            set_io_pages(c, c64io_io1_read, c64io_io1_store, c64io_io2_read, c64io_io2_store);
        }
        if (in(ULTIMAX, c)) {
            for (int page = 0xD0; page <= 0xDF; ++page) {
                c64mem.read[c][page] = cartridge_ultimax_io_read;
                c64mem.base[c][page] = nullptr;
            }
            set_write(c, 0xD0, 0xDF, cartridge_ultimax_io_store);
        }
        if (in(ROML_CONFIGS, c)) {
            set_read(c, 0x80, 0x9F, cartridge_read_roml, nullptr, 0);
        }
        if (in(ULTIMAX, c)) {
            set_read(c, 0xE0, 0xFF, cartridge_read_romh, nullptr, 0);
        }
        if (in(ROMH_A000_CONFIGS, c)) {
            set_read(c, 0xA0, 0xBF, cartridge_read_romh, nullptr, 0);
        }
        if (in(ULTIMAX, c)) {
            set_read(c, 0x10, 0x7F, cartridge_ultimax_1000_7fff_read, nullptr, 0);
            set_write(c, 0x10, 0x7F, cartridge_ultimax_1000_7fff_store);
            set_read(c, 0xA0, 0xBF, cartridge_ultimax_a000_bfff_read, nullptr, 0);
            set_write(c, 0xA0, 0xBF, cartridge_ultimax_a000_bfff_store);
            set_read(c, 0xC0, 0xCF, cartridge_ultimax_c000_cfff_read, nullptr, 0);
            set_write(c, 0xC0, 0xCF, cartridge_ultimax_c000_cfff_store);
            set_write(c, 0x80, 0x9F, cartridge_store_roml);
            set_write(c, 0xE0, 0xFF, cartridge_ultimax_e000_ffff_store);
        }
    }
}

// The Expert cartridge sits on ROML in the 8K configurations and shows the RAM tables through its
// Ultimax window.
void patch_for_expert()
{
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        if (in(ROML_CONFIGS, c)) {
            set_write(c, 0x80, 0x9F, cartridge_store_roml);
        }
        if (c >= 8 && c <= 15) {
            set_read(c, 0x80, 0x9F, cartridge_read_roml, nullptr, 0);
            set_write(c, 0x80, 0x9F, cartridge_store_roml);
            for (int page = 0x80; page <= 0x9F; ++page) {
                c64mem.limit[c][page] = -1;
            }
        }
        if (in(ULTIMAX, c)) {
            // Dropping the GAME bit gives the row with the same port bits and no cartridge.
            // Configuration 23, for example, takes its pages from configuration 7: RAM at
            // $1000-$7FFF and $C000-$CFFF, BASIC at $A000-$BFFF.
            int normal = c - 16;
            auto copy = [&](int first, int last, bool with_base) {
                for (int page = first; page <= last; ++page) {
                    c64mem.read[c][page] = c64mem.read[normal][page];
                    for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
                        c64mem.write[bank][c][page] = c64mem.write[bank][normal][page];
                    }
                    if (with_base) {
                        c64mem.base[c][page] = c64mem.base[normal][page];
                    }
                }
            };
            copy(0x10, 0x7F, true);
            // The base is left out here, so $A000-$BFFF keeps the null base of the Ultimax row.
            copy(0xA0, 0xBF, false);
            copy(0xC0, 0xCF, true);
        }
    }
}

// ---- RAM expansions ---------------------------------------------------------------------------

// The handlers an expansion puts in place of each kind of the computer's RAM store.
struct ram_stores {
    mem_store_func plain, watched, watched_ecm, watched_idle, page_ff;
};

ram_stores all_stores(mem_store_func w)
{
    return {w, w, w, w, w};
}

// The computer's RAM on one page gives way to an expansion's handlers in every configuration.
void replace_ram_page(int page, mem_read_func r, const ram_stores &w)
{
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        if (c64mem.read[c][page] == ram_read) {
            c64mem.read[c][page] = r;
            c64mem.base[c][page] = nullptr;
        }
        for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
            mem_store_func &f = c64mem.write[bank][c][page];
            if (f == ram_store) {
                f = w.plain;
            } else if (f == vicii_ram_store_watched) {
                f = w.watched;
            } else if (f == vicii_ram_store_watched_ecm) {
                f = w.watched_ecm;
            } else if (f == vicii_ram_store_watched_idle) {
                f = w.watched_idle;
            } else if (f == c64mem_store_page_ff) {
                f = w.page_ff;
            }
        }
    }
}

// A page of the VIC-II's registers taken over by an expansion's register, where I/O is visible.
void replace_vicii_page(int page, mem_read_func r, mem_store_func w)
{
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        if (c64mem.read[c][page] == vicii_register_read) {
            c64mem.read[c][page] = r;
        }
        for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
            if (c64mem.write[bank][c][page] == vicii_register_write) {
                c64mem.write[bank][c][page] = w;
            }
        }
    }
}

std::uint8_t read_ff(std::uint16_t)
{
    return 0xFF;
}

std::uint8_t read_high_byte(std::uint16_t addr)
{
    return static_cast<std::uint8_t>(addr >> 8);
}

void store_ignored(std::uint16_t, std::uint8_t) {}

// PLUS60K at $D040: the page's 64-byte quarters are the VIC-II, the register and nothing.
std::uint8_t plus60k_d0_read(std::uint16_t addr)
{
    // Address bits 6 and 7 choose the quarter: $D03F gives 0, $D040 gives 1, and $D080 gives 2,
    // which reads as $D0.
    switch ((addr >> 6) & 3) {
    case 0:
        return vicii_register_read(addr);
    case 1:
        return 0xFF;
    default:
        return read_high_byte(addr);
    }
}

void plus60k_d0_store(std::uint16_t addr, std::uint8_t value)
{
    switch ((addr >> 6) & 3) {
    case 0:
        vicii_register_write(addr, value);
        break;
    case 1:
        plus60k_write_register(addr, value);
        break;
    default:
        break;
    }
}

// Direct opcode fetch runs from a page up to its limit through contiguous host memory: it must stop
// before a page whose memory an expansion banks.
void cap_fetch_limits()
{
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        for (int page = 0; page < 0x100; ++page) {
            std::int32_t &limit = c64mem.limit[c][page];
            if (limit < 0) {
                continue;
            }
            if (c64mem.base[c][page] == nullptr) {
                limit = -1;
                continue;
            }
            // The last byte an instruction at the limit can touch is limit + 2, so its page is the
            // last one to examine.
            for (int next = page + 1; next < 0x100 && next <= (limit + 2) >> 8; ++next) {
                if (c64mem.base[c][next] == nullptr) {
                    limit = next * 0x100 - 3;
                    break;
                }
            }
        }
    }
}

// The handlers of the RAM expansion that is on (at most one of the three).
void patch_ram_expansions()
{
    if (c64_256k_enabled()) {
        // Page 0 is left out here and in the other branches, because its handlers must keep
        // serving the processor port. They reach expanded memory through mem_map.ram instead.
        for (int page = 1; page < 0x100; ++page) {
            // The top two bits of the page choose one of four 16K windows: page $85 belongs to
            // window 2, $8000-$BFFF.
            const int quarter = page >> 6;
            replace_ram_page(page, c64_256k_read_window[quarter], all_stores(c64_256k_write_window[quarter]));
        }
    } else if (plus256k_enabled()) {
        for (int page = 1; page < 0x100; ++page) {
            if (page < 0x10) {
                replace_ram_page(page, plus256k_read_low4k, all_stores(plus256k_write_low4k));
            } else {
                replace_ram_page(page, plus256k_read_high, all_stores(plus256k_write_high));
            }
        }
        replace_vicii_page(0xD1, read_ff, plus256k_write_register);
        replace_vicii_page(0xD2, read_high_byte, store_ignored);
        replace_vicii_page(0xD3, read_high_byte, store_ignored);
    } else if (plus60k_enabled()) {
        const ram_stores banked = {plus60k_write, plus60k_store_watched, plus60k_store_watched_ecm,
                                   plus60k_store_watched_idle, plus60k_store_page_ff};
        // The loop starts at $10, so the lowest 4K stays in the computer's own RAM with its usual
        // handlers.
        for (int page = 0x10; page < 0x100; ++page) {
            replace_ram_page(page, plus60k_read, banked);
        }
        if (plus60k_base() == 0xD040) {
            replace_vicii_page(0xD0, plus60k_d0_read, plus60k_d0_store);
        } else {
            replace_vicii_page(0xD1, read_ff, plus60k_write_register);
        }
        for (int page = plus60k_base() == 0xD040 ? 0xD1 : 0xD2; page <= 0xD3; ++page) {
            replace_vicii_page(page, read_high_byte, store_ignored);
        }
    } else {
        return;
    }
    cap_fetch_limits();
}

// The MMC64 takes the stores of its BIOS area wherever the area is visible.
void patch_mmc64()
{
    if (!mmc64_enabled()) {
        return;
    }
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        for (int page = 0x80; page <= 0x9F; ++page) {
            if (c64mem.read[c][page] == cartridge_read_roml) {
                for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
                    c64mem.write[bank][c][page] = mmc64_write_roml;
                }
            }
        }
    }
}

// The memory behind a read handler that only reads it, for the processor's direct reads.
const std::uint8_t *direct_read_page(mem_read_func r, int page)
{
    if (r == ram_read || r == c64mem_ram_read) {
        return c64mem_ram + page * 0x100;
    }
    if (r == c64rom_basic_read) {
        return c64mem_basic_rom + (page & 0x1F) * 0x100;
    }
    if (r == c64rom_kernal_read) {
        return c64mem_kernal_rom + (page & 0x1F) * 0x100;
    }
    if (r == chargen_read) {
        return c64mem_chargen_rom + (page & 0x0F) * 0x100;
    }
    return nullptr;
}

void derive_direct_reads()
{
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        for (int page = 0; page < MEM_TABLE_ENTRIES; ++page) {
            // The table has entries beyond $FF, and the mask turns $100 back into page 0.
            c64mem.data_base[c][page] = direct_read_page(c64mem.read[c][page], page & 0xFF);
        }
    }
}

// Stores the processor may make without the page's handler: plain RAM, and RAM the VIC-II watches.
void derive_direct_stores()
{
    for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
        for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
            for (int page = 0; page < MEM_TABLE_ENTRIES; ++page) {
                const mem_store_func w = c64mem.write[bank][c][page];
                c64mem.store_kind[bank][c][page] = w == ram_store                 ? MEM_STORE_RAM
                                                   : w == vicii_ram_store_watched ? MEM_STORE_WATCHED
                                                                                  : MEM_STORE_HANDLER;
            }
        }
    }
}

// Page 0 and the stack: straight into RAM where nothing watches them; through the monitor's
// handlers while it watches memory, so that its watchpoints see zero-page and stack accesses too.
void select_low_store()
{
    const bool watching = c64mem.watching != 0;
    mem_map.port_read = watching ? watch_read : zero_read;
    mem_map.port_store = watching ? watch_store : zero_store;
    mem_map.zero_page_direct = !watching;
    mem_map.stack_read = watching ? watch_read : nullptr;
    mem_map.low_store = watching ? watch_store : c64mem.vic_bank == 0 ? low_ram_store_bank0 : nullptr;
    // Stores into RAM the VIC-II can fetch skip its catch-up while they come before its next fetch and its
    // drawing (the test its watched store makes); none skips the monitor's handlers.
    mem_map.watch_fetch_clock = watching ? &mem_watch_never : &vicii.fetch_clock;
    mem_map.watch_draw_clock = watching ? &mem_watch_never : &vicii.draw_clock;
}

// Publishes pointers to rows, not copies, so later edits to a row in force are seen at once. While
// watching, the direct data tables are swapped for empty ones as well, since a direct access would
// bypass the monitor's notes. The fetch base and limit rows stay those of the configuration.
void select_rows()
{
    int c = c64mem.config;
    if (c64mem.watching) {
        mem_map.read_tab = c64mem.watch_read;
        mem_map.write_tab = c64mem.watch_write;
        mem_map.data_base_tab = mem_no_direct_reads;
        mem_map.store_kind_tab = mem_no_direct_stores;
    } else {
        mem_map.read_tab = c64mem.read[c];
        mem_map.write_tab = c64mem.write[c64mem.vic_bank][c];
        mem_map.data_base_tab = c64mem.data_base[c];
        mem_map.store_kind_tab = c64mem.store_kind[c64mem.vic_bank][c];
    }
    mem_map.read_base_tab = c64mem.base[c];
    mem_map.read_limit_tab = c64mem.limit[c];
    select_low_store();
}

} // namespace

// ---- Interfaces -------------------------------------------------------------------------------

std::uint8_t c64mem_ram_read(std::uint16_t addr)
{
    return c64mem_ram[addr];
}

void c64mem_ram_store(std::uint16_t addr, std::uint8_t value)
{
    c64mem_ram[addr] = value;
}

std::uint8_t c64mem_color_ram_read(std::uint16_t addr)
{
    // Colour RAM drives four data lines; the upper four show what the VIC-II last left on the bus.
    // With $93 on the bus and colour $0E, the result is $9E. The OR relies on the stored bytes
    // having a clear upper half, which the store and the copy-in ensure.
    return static_cast<std::uint8_t>((vicii_phi1_bus_value() & 0xF0) | c64mem_color_ram[addr & 0x3FF]);
}

void c64mem_color_ram_store(std::uint16_t addr, std::uint8_t value)
{
    c64mem_color_ram[addr & 0x3FF] = value & 0x0F;
}

// Page $FF: in bank 3 the VIC-II sees it (its idle byte lives at $FFFF).
void c64mem_store_page_ff(std::uint16_t addr, std::uint8_t value)
{
    if (c64mem.vic_bank == 3) {
        vicii_ram_store_watched_idle(addr, value);
    } else {
        c64mem_ram[addr] = value;
    }
    // A write to $FF00 is the REU's trigger for a prepared transfer. It comes after the store, so
    // the new byte is already in RAM when the transfer runs.
    if (addr == 0xFF00) {
        reu_run_dma(-1);
    }
}

// Rebuilds everything from scratch and ends with the port reset and the cartridge lines cleared.
// It has to run again when an expansion or a cartridge that changes handlers is switched, because
// those choices are read here and baked into the rows.
void c64mem_build_tables()
{
    // The VIC-II reads the colour RAM and the character ROM where they live (c64mem_color_ram,
    // c64mem_chargen_rom), so there is nothing to hand over.
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        for (int page = 0; page < MEM_TABLE_ENTRIES; ++page) {
            c64mem.limit[c][page] = -1;
        }
        for (const limit_row &row : limit_rows) {
            if (in(row.configs, c)) {
                for (int page = 0; page < 0x100; ++page) {
                    c64mem.limit[c][page] = row.limit[page_group(page)];
                }
            }
        }
    }
    for (int page = 0; page < MEM_TABLE_ENTRIES; ++page) {
        c64mem.watch_read[page] = watch_read;
        c64mem.watch_write[page] = watch_store;
    }
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        c64mem.read[c][0] = zero_read;
        c64mem.base[c][0] = c64mem_ram;
        set_write(c, 0, 0, zero_store);
        // Pages 0 and $FF are handled apart: their store handlers test the VIC-II bank themselves,
        // so they are the same in the four bank tables.
        for (int page = 1; page < 0xFF; ++page) {
            c64mem.read[c][page] = ram_read;
            c64mem.base[c][page] = c64mem_ram + page * 0x100;
            for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
                mem_store_func w = ram_store;
                // A RAM page is watched in the table of the bank it lies in. Page $7F has upper
                // bits $40, so it is watched in bank 1; its low bits $3F make it the idle page
                // there, which holds $7FFF. Pages whose low bits are $39 hold the idle byte of ECM
                // mode, such as $39FF in bank 0.
                if ((page & 0xC0) == bank * 0x40) {
                    if ((page & 0x3F) == 0x39) {
                        w = vicii_ram_store_watched_ecm;
                    } else if ((page & 0x3F) == 0x3F) {
                        w = vicii_ram_store_watched_idle;
                    } else {
                        w = vicii_ram_store_watched;
                    }
                }
                c64mem.write[bank][c][page] = w;
            }
        }
        c64mem.read[c][0xFF] = ram_read;
        c64mem.base[c][0xFF] = c64mem_ram + 0xFF00;
        set_write(c, 0xFF, 0xFF, c64mem_store_page_ff);
        if (in(CHARGEN_CONFIGS, c)) {
            set_read(c, 0xD0, 0xDF, chargen_read, c64mem_chargen_rom, 0x0F);
        }
    }
    build_config_tables();
    patch_ram_expansions();
    patch_mmc64();
    // Entry $100 repeats page 0, so an index that runs one past $FF still finds the zero page's
    // handlers. Its fetch limit stays at -1 from the first loop.
    for (int c = 0; c < C64MEM_NUM_CONFIGS; ++c) {
        c64mem.read[c][0x100] = c64mem.read[c][0];
        c64mem.base[c][0x100] = c64mem.base[c][0];
        for (int bank = 0; bank < C64MEM_NUM_VIC_BANKS; ++bank) {
            c64mem.write[bank][c][0x100] = c64mem.write[bank][c][0];
        }
    }
    c64mem.config = 7;
    c64mem.vic_bank = 0;
    select_rows();
    if (cartridge_attached_type() == CARTRIDGE_EXPERT) {
        patch_for_expert();
    }
    // The two derivations read the final handlers, so they must follow the expansion, MMC64 and
    // Expert patches. A patch made after them would leave the processor with direct accesses to
    // the wrong memory.
    derive_direct_reads();
    derive_direct_stores();
    vicii_set_chargen_window(0x7000, 0x1000);

    select_low_store();
    mem_map.store_ram = c64mem_ram;
    mem_map.watch_ram = &vicii.ram_base_phi2;
    // The zero page and the stack are reached through this pointer. It must be set before the port
    // is used, since low_ram_expanded decides by comparing it with c64mem_ram.
    mem_map.ram = c64_256k_enabled()  ? c64_256k_low_ram()
                  : plus256k_enabled() ? plus256k_low_ram()
                                       : c64mem_ram;
    mem_map.rom_trap_allowed = c64mem_rom_trap_allowed;
    mem_map.power_up_fill = c64mem_power_up_fill;
    mem_map.rmw_first_store = rmw_first_store;

    c64mem_reset_cpu_port();
    // The lines are cleared before the cartridge calls below, so that whatever those calls assert
    // is kept. The c64mem_apply_pla_config between them puts configuration 7 in force, as the
    // reset port and the cleared lines demand.
    c64mem_exrom_asserted = 0;
    c64mem_game_asserted = 0;
    c64mem_apply_pla_config();
    cartridge_apply_mode_at_build();
    ramcart_apply_exrom();
    if (mmc64_enabled()) {
        mmc64_refresh_after_rebuild();
    }
}

void c64mem_shutdown()
{
    // A reset keeps the datasette lines and the cartridge lines; a new machine starts without them.
    tape = tape_lines{};
    c64mem_exrom_asserted = 0;
    c64mem_game_asserted = 0;
    c64mem_reset_cpu_port();
    c64mem.config = 7;
    c64mem.vic_bank = 0;
}

// With direction 0 all the port lines are inputs and the three configuration bits count as high,
// giving configuration 7. It changes the state but not the rows in force: a caller that needs the
// map to follow must run c64mem_apply_pla_config as well.
void c64mem_reset_cpu_port()
{
    cpu_port_state &p = c64mem_cpu_port;
    p.dir = 0;
    p.dir_read = 0;
    p.data = 0x3F;
    p.data_out = 0x3F;
    p.data_read = 0x3F;
    p.data_set_bit6 = p.data_set_bit7 = 0;
    p.data_falloff_bit6 = p.data_falloff_bit7 = 0;
}

void c64mem_update_pla_inputs(int sense, int caps_sense, std::uint8_t pullups)
{
    cpu_port_state &p = c64mem_cpu_port;
    // Output lines take the data bit, while input lines keep the level they were last driven to.
    // That memory is what an input bit without a pull-up reads back.
    p.data_out = static_cast<std::uint8_t>((p.data_out & ~p.dir) | (p.data & p.dir));
    // Worked through with direction $2F, data $37, pull-ups $17 and data_out $3F before: data_out
    // becomes $37, the outputs give $27, the inputs add $10, and the port reads $37. With the tape
    // sense active, bit 4 is cleared and it reads $27.
    std::uint8_t v = static_cast<std::uint8_t>((p.data & p.dir) | (~p.dir & (pullups | p.data_out)));
    if (!caps_sense && (pullups & 0x40)) {
        v &= 0xBF;
    }
    if (!(p.dir & 0x20)) {
        v &= 0xDF;
    }
    if (sense && !(p.dir & 0x10)) {
        v &= 0xEF;
    }
    p.data_read = v;
    // The datasette follows the port: the motor runs while its output line is low.
    int motor = p.dir & p.data & 0x20;
    // The datasette is told of changes only, since this runs at every configuration update and
    // most of those leave the motor alone.
    if (motor != tape.motor_last) {
        tape.motor_last = motor;
        datasette_set_motor(motor == 0 ? 1 : 0);
    }
    // Unlike the motor line, the write line counts as high when it is an input.
    int write_line = (~p.dir | p.data) & 0x08;
    if (write_line != tape.write_last) {
        tape.write_last = write_line;
        datasette_write_line(write_line);
    }
    p.dir_read = p.dir;
}

// Everything that alters the port, the sense line or the cartridge lines must end here. With
// direction $2F, data $37 gives configuration 7 and data $35 gives 5; EXROM turns 7 into 15, and
// GAME as well makes it 31.
void c64mem_apply_pla_config()
{
    cpu_port_state &p = c64mem_cpu_port;
    c64mem.config = ((~p.dir | p.data) & 7) | (c64mem_exrom_asserted ? 8 : 0) | (c64mem_game_asserted ? 16 : 0);
    c64mem_update_pla_inputs(tape.sense, 1, 0x17);
    c64mem.watching = c64mem_monitor_watch_active && c64mem_monitor_watch_active() ? 1 : 0;
    select_rows();
    // This comes after select_rows, because the processor's current fetch window must be taken
    // again from the new base and limit rows.
    mem_refresh_cpu_fetch();
}

// The bank affects stores and the VIC-II, not what the processor reads, so the read, base and
// limit rows and the fetch window stay. The low-store choice is renewed because bank 0 needs the
// careful version for pages 0 and 1.
void c64mem_select_vic_bank(int bank)
{
    c64mem.vic_bank = bank & 3;
    if (!c64mem.watching) {
        mem_map.write_tab = c64mem.write[c64mem.vic_bank][c64mem.config];
        mem_map.store_kind_tab = c64mem.store_kind[c64mem.vic_bank][c64mem.config];
    }
    select_low_store();
    vicii_set_bank(c64mem.vic_bank);
}

void c64_tape_set_sense(int flag)
{
    tape.sense = flag;
    c64mem_apply_pla_config();
}

std::uint8_t c64mem_read_byte(std::uint16_t addr)
{
    return mem_map.read_tab[addr >> 8](addr);
}

void c64mem_write_byte(std::uint16_t addr, std::uint8_t value)
{
    mem_map.write_tab[addr >> 8](addr, value);
}

// Masking the configuration to its port bits shows the map as it would be without GAME and EXROM.
// The access goes straight to the tables, so the monitor's watch handlers are not involved.
std::uint8_t c64mem_read_byte_no_cart(std::uint16_t addr)
{
    return c64mem.read[c64mem.config & 7][addr >> 8](addr);
}

void c64mem_write_byte_no_cart(std::uint16_t addr, std::uint8_t value)
{
    c64mem.write[c64mem.vic_bank][c64mem.config & 7][addr >> 8](addr, value);
}

// The trap is valid while the KERNAL is really mapped. With RAM or cartridge ROM at $E000-$FFFF,
// the same address holds other code and must run as it is.
int c64mem_rom_trap_allowed(std::uint16_t addr)
{
    if (addr < 0xE000) {
        return 0;
    }
    return in(KERNAL_CONFIGS, c64mem.config) ? 1 : 0;
}

void c64mem_power_up_fill()
{
    ram_fill_pattern(c64mem_ram, sizeof c64mem_ram);
    std::memset(cartridge_ram, 0xFF, sizeof cartridge_ram);
}

// When the machine clock is moved back by amount, the two deadlines move with it. The fall-off
// flags double as counters: 1 when the fall-off starts, 2 after the first rebase, and at 3 the
// charge is dropped. Elsewhere they are tested for nonzero alone, so the count does no harm.
void c64mem_cpu_port_clock_hook(CLOCK amount, void *)
{
    cpu_port_state &p = c64mem_cpu_port;
    // A fall-off still pending at the second rebase is overdue whatever its clock says.
    if (p.data_falloff_bit6 && ++p.data_falloff_bit6 >= 3) {
        p.data_falloff_bit6 = 0;
        p.data_set_bit6 = 0;
    }
    if (p.data_falloff_bit7 && ++p.data_falloff_bit7 >= 3) {
        p.data_falloff_bit7 = 0;
        p.data_set_bit7 = 0;
    }
    p.data_set_clk_bit6 -= amount;
    p.data_set_clk_bit7 -= amount;
}

// Reads BASIC's start pointer at $2B and its end-of-program pointer at $2D, low byte first. Either
// output pointer may be null.
void c64mem_basic_bounds_get(std::uint16_t *start, std::uint16_t *end)
{
    if (start) {
        *start = static_cast<std::uint16_t>(mem_map.ram[0x2B] | (mem_map.ram[0x2C] << 8));
    }
    if (end) {
        *end = static_cast<std::uint16_t>(mem_map.ram[0x2D] | (mem_map.ram[0x2E] << 8));
    }
}

// Makes BASIC see a freshly loaded program. The variable, array and end-of-array pointers at $2D,
// $2F and $31 all get the end address, so no variables exist. The KERNAL's load and save pointers
// at $AC and $AE follow suit. A start of $0801 puts $01 in $2B and $08 in $2C.
void c64mem_basic_bounds_set(std::uint16_t start, std::uint16_t end)
{
    auto put = [](int at, std::uint16_t v) {
        mem_map.ram[at] = static_cast<std::uint8_t>(v & 0xFF);
        mem_map.ram[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0x2B, start);
    put(0xAC, start);
    put(0x2D, end);
    put(0x2F, end);
    put(0x31, end);
    put(0xAE, end);
}

void c64mem_color_ram_copy_out(std::uint8_t *buffer)
{
    std::memcpy(buffer, c64mem_color_ram, sizeof c64mem_color_ram);
}

void c64mem_color_ram_copy_in(const std::uint8_t *buffer)
{
    for (int i = 0; i < C64_COLOR_RAM_SIZE; ++i) {
        // The upper half is cut off because c64mem_color_ram_read ORs the bus value over it. The
        // buffer must hold C64_COLOR_RAM_SIZE bytes.
        c64mem_color_ram[i] = buffer[i] & 0x0F;
    }
}

void c64mem_chargen_rom_store(std::uint16_t addr, std::uint8_t value)
{
    c64mem_chargen_rom[addr & 0xFFF] = value;
}

// ---- I/O dispatch by page ---------------------------------------------------------------------

std::uint8_t c64mem_io_read(std::uint16_t addr)
{
    int page = addr >> 8;
    if (page >= 0xD0 && page <= 0xD3) {
        return vicii_register_read(addr);
    }
    if (page >= 0xD4 && page <= 0xD7) {
        return sid_io_read(addr);
    }
    if (page >= 0xD8 && page <= 0xDB) {
        return c64mem_color_ram_read(addr);
    }
    switch (page) {
    case 0xDC:
        return cia1_read(addr);
    case 0xDD:
        return cia2_read(addr);
    case 0xDE:
        return c64io_io1_read(addr);
    case 0xDF:
        return c64io_io2_read(addr);
    default:
        return 0xFF;
    }
}

void c64mem_io_store(std::uint16_t addr, std::uint8_t value)
{
    int page = addr >> 8;
    if (page >= 0xD0 && page <= 0xD3) {
        vicii_register_write(addr, value);
    } else if (page >= 0xD4 && page <= 0xD7) {
        sid_io_store(addr, value);
    } else if (page >= 0xD8 && page <= 0xDB) {
        c64mem_color_ram_store(addr, value);
    } else if (page == 0xDC) {
        cia1_store(addr, value);
    } else if (page == 0xDD) {
        cia2_store(addr, value);
    } else if (page == 0xDE) {
        c64io_io1_store(addr, value);
    } else if (page == 0xDF) {
        c64io_io2_store(addr, value);
    }
}

// The VIC-II and the CIAs are read through their peek functions, since a normal read can clear
// interrupt flags or collision registers. The SID and expansion pages use the same functions as
// c64mem_io_read.
std::uint8_t c64mem_io_peek(std::uint16_t addr)
{
    int page = addr >> 8;
    if (page >= 0xD0 && page <= 0xD3) {
        return vicii_register_peek(addr);
    }
    if (page >= 0xD4 && page <= 0xD7) {
        return sid_io_read(addr);
    }
    if (page >= 0xD8 && page <= 0xDB) {
        return static_cast<std::uint8_t>((vicii_bus_value_now() & 0xF0) | c64mem_color_ram[addr & 0x3FF]);
    }
    switch (page) {
    case 0xDC:
        return cia1_register_peek(addr);
    case 0xDD:
        return cia2_register_peek(addr);
    case 0xDE:
        return c64io_io1_read(addr);
    case 0xDF:
        return c64io_io2_read(addr);
    default:
        return 0xFF;
    }
}

// ---- Monitor banks ----------------------------------------------------------------------------

const char **c64mem_bank_names()
{
    static const char *names[] = {"default", "cpu", "ram", "rom", "io", "cart", nullptr};
    return names;
}

// The comparison is exact and case-sensitive; null or an unknown name gives -1. "default" and
// "ram" mean the same bank. The names here must match those of c64mem_bank_names, whose positions
// are not bank numbers.
int c64mem_bank_from_name(const char *name)
{
    if (!name) {
        return -1;
    }
    struct named {
        const char *name;
        int bank;
    };
    static const named banks[] = {
        {"default", C64MEM_BANK_RAM}, {"cpu", C64MEM_BANK_CPU}, {"ram", C64MEM_BANK_RAM},
        {"rom", C64MEM_BANK_ROM},     {"io", C64MEM_BANK_IO},   {"cart", C64MEM_BANK_CART},
    };
    for (const named &b : banks) {
        if (std::strcmp(name, b.name) == 0) {
            return b.bank;
        }
    }
    return -1;
}

namespace {

// Shows the three ROMs at their usual places whatever the configuration, and the computer's RAM
// elsewhere, including $C000-$CFFF. The KERNAL bytes are those of c64mem_kernal_rom, without
// anything patched into the trap image.
std::uint8_t rom_view(std::uint16_t addr)
{
    if (addr >= 0xA000 && addr <= 0xBFFF) {
        return c64mem_basic_rom[addr & 0x1FFF];
    }
    if (addr >= 0xD000 && addr <= 0xDFFF) {
        return c64mem_chargen_rom[addr & 0x0FFF];
    }
    if (addr >= 0xE000) {
        return c64mem_kernal_rom[addr & 0x1FFF];
    }
    return c64mem_ram[addr];
}

std::uint8_t cart_view(std::uint16_t addr)
{
    // No cartridge image is attached, so the cartridge banks show the ROMs.
    return rom_view(addr);
}

} // namespace

// The CPU bank goes through the handlers in force, so it has the side effects of a real access.
// The RAM bank reads c64mem_ram even when an expansion supplies the processor's memory.
std::uint8_t c64mem_bank_read(int bank, std::uint16_t addr)
{
    switch (bank) {
    case C64MEM_BANK_CPU:
        return c64mem_read_byte(addr);
    case C64MEM_BANK_RAM:
        return c64mem_ram[addr];
    case C64MEM_BANK_ROM:
        return rom_view(addr);
    case C64MEM_BANK_IO:
        if (addr >= 0xD000 && addr <= 0xDFFF) {
            return c64mem_io_read(addr);
        }
        return cart_view(addr);
    case C64MEM_BANK_CART:
        return cart_view(addr);
    default:
        return c64mem_ram[addr];
    }
}

std::uint8_t c64mem_bank_peek(int bank, std::uint16_t addr)
{
    if (bank == C64MEM_BANK_IO && addr >= 0xD000 && addr <= 0xDFFF) {
        return c64mem_io_peek(addr);
    }
    return c64mem_bank_read(bank, addr);
}

void c64mem_bank_store(int bank, std::uint16_t addr, std::uint8_t value)
{
    switch (bank) {
    case C64MEM_BANK_CPU:
        c64mem_write_byte(addr, value);
        return;
    case C64MEM_BANK_ROM:
    case C64MEM_BANK_IO:
        if (bank == C64MEM_BANK_IO && addr >= 0xD000 && addr <= 0xDFFF) {
            c64mem_io_store(addr, value);
            return;
        }
        // In the ROM ranges the store is dropped, so that it does not silently change the RAM
        // hidden beneath what the bank displays. Elsewhere it goes to c64mem_ram without the
        // VIC-II's handlers.
        if ((addr >= 0xA000 && addr <= 0xBFFF) || addr >= 0xD000) {
            return;
        }
        c64mem_ram[addr] = value;
        return;
    default:
        c64mem_ram[addr] = value;
        return;
    }
}

monitor_io_area_list c64mem_io_area_list()
{
    monitor_io_area_list list = {
        {"VIC-II", 0xD000, 0xD02E},
        {"SID", 0xD400, 0xD41F},
        {"CIA1", 0xDC00, 0xDC0F},
        {"CIA2", 0xDD00, 0xDD0F},
    };
    c64io_list_io_areas(&list);
    return list;
}

// c64mem_apply_pla_config computes the flag afresh from c64mem_monitor_watch_active, so the
// monitor's hook must give the same answer as the value passed here, or the next port change
// undoes it.
void c64mem_toggle_watchpoints(int on, void *)
{
    c64mem.watching = on ? 1 : 0;
    select_rows();
    mem_refresh_cpu_fetch();
}

void c64mem_screen_geometry(std::uint16_t *screen_start, std::uint8_t *rows, std::uint8_t *columns)
{
    // The upper half of $D018 counts in steps of 1K, and the low two bits of $DD00 give the bank
    // inverted. $D018 = $15 gives $10 * 64 = $0400; $DD00 ending in binary 11 adds 0, and ending
    // in 10 adds $4000. Peeks keep the query free of register side effects.
    unsigned start = ((vicii_register_peek(0xD018) & 0xF0u) * 64u) | ((~cia2_register_peek(0xDD00) & 3u) * 16384u);
    if (screen_start) {
        *screen_start = static_cast<std::uint16_t>(start);
    }
    if (rows) {
        *rows = 25;
    }
    if (columns) {
        *columns = 40;
    }
}

void c64mem_fill_monitor_binding(monitor_binding *binding)
{
    binding->bank_names = c64mem_bank_names;
    binding->bank_from_name = c64mem_bank_from_name;
    binding->mem_bank_read = c64mem_bank_read;
    binding->mem_bank_peek = c64mem_bank_peek;
    binding->mem_bank_write = c64mem_bank_store;
    binding->io_areas = c64mem_io_area_list;
    binding->toggle_watchpoints = c64mem_toggle_watchpoints;
}

} // namespace ktr
