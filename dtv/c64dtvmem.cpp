// DTV memory model: segment translation, the handler tables of the 8 configurations, the DTV pages,
// ROM banking, the monitor banks and the "C64MEM"/"C64ROM" snapshot modules.
#include "dtv/c64dtvmem.h"
#include "dtv/hummeradc.h"

#include "core/log.h"
#include "core/ram.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/traps.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvflash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace ktr {

// Routes processor accesses to RAM, flash, ROM or chips. The top two address bits choose a
// segment, whose registers give a 16 KB bank and a memory type. Flash goes to the flash chip and
// RAM above 64 KB is used directly, while the first 64 KB go through page handlers picked by
// processor port and VIC bank. Direct page pointers cache the outcome, so a change of mapping has
// to drop them with c64dtvmem_direct_invalidate. The chip hooks must be filled in before
// c64dtvmem_initialize, which copies them into the tables.
std::uint8_t c64dtvmem_ram[C64DTV_RAM_SIZE];
std::uint8_t c64dtvmem_chargen_rom[0x1000];
std::uint8_t c64dtvmem_kernal_rom[0x2000];
std::uint8_t c64dtvmem_basic_rom[0x2000];
c64dtvmem_chip_hooks c64dtvmem_chips;
c64dtvmem_direct_pages c64dtvmem_direct;
c64dtvmem_port_state c64dtvmem_port;
std::uint8_t c64dtvmem_kernal_bank = 0;
std::uint8_t c64dtvmem_basic_bank = 0;

namespace {

log_handle mem_log = LOG_ERR;

// Stores have a table per VIC bank as well, because writing RAM that the video chip is displaying
// takes a different handler from writing other RAM. Reads do not depend on the VIC bank.
mem_read_func read_tab[C64DTV_CONFIGURATIONS][MEM_TABLE_ENTRIES];
std::uint8_t *base_tab[C64DTV_CONFIGURATIONS][MEM_TABLE_ENTRIES];
std::int32_t limit_tab[C64DTV_CONFIGURATIONS][MEM_TABLE_ENTRIES];
mem_store_func store_tab[C64DTV_VIC_BANKS][C64DTV_CONFIGURATIONS][MEM_TABLE_ENTRIES];

// Configuration 7 has all three banking bits of the port high, which maps BASIC, KERNAL and I/O.
int current_config = 7;
int vic_bank = 0;

std::uint8_t read_zero(std::uint16_t)
{
    return 0;
}

void store_nothing(std::uint16_t, std::uint8_t)
{
}

std::uint8_t chargen_read(std::uint16_t addr)
{
    return c64dtvmem_chargen_rom[addr & 0x0FFF];
}

// A chip hook, or the access of an empty socket.
mem_read_func chip_read(mem_read_func f)
{
    return f ? f : read_zero;
}
mem_store_func chip_store(mem_store_func f)
{
    return f ? f : store_nothing;
}
mem_read_func chip_peek(mem_read_func peek, mem_read_func read)
{
    // A chip without a peek hook is read normally, so such a peek can have the side effects of a
    // read.
    return peek ? peek : chip_read(read);
}

mem_read_func video_read()
{
    return chip_read(c64dtvmem_chips.video_read);
}
mem_store_func video_store()
{
    return chip_store(c64dtvmem_chips.video_store);
}

bool extensions_on()
{
    // Without the hook the extensions count as off, and pages $D1-$D3 behave as part of the video
    // chip.
    return c64dtvmem_chips.video_extensions_on && c64dtvmem_chips.video_extensions_on() != 0;
}

// The video chip's synchronised store for RAM it can see, or plain RAM without a video chip.
void video_synchronised_store(std::uint16_t addr, std::uint8_t value)
{
    if (c64dtvmem_chips.video_ram_store) {
        c64dtvmem_chips.video_ram_store(addr, value);
    } else {
        c64dtvmem_ram[addr] = value;
    }
}

// Runs f with the serial traps lifted, so that they move with a changed KERNAL bank.
template <typename F>
void with_virtual_devices_off(F f)
{
    // Trap bytes sit in the memory that c64dtvmem_kernal_bank selects. They have to come out while
    // the old bank is still set and go back once f has set the new one; otherwise they would stay
    // behind in the old bank.
    int old = virtual_devices_enabled;
    if (old) {
        trap_set_enabled(0);
    }
    f();
    if (old) {
        trap_set_enabled(old);
    }
    // ROM banks and trap bytes change under it.
    c64dtvmem_direct_invalidate();
}

inline std::uint32_t rom_bank_address(std::uint8_t bank, std::uint16_t addr)
{
    // The low five bits choose a 64 KB block and the address keeps its full 16 bits: bank 3 with
    // $E123 gives $03E123.
    return (static_cast<std::uint32_t>(bank & 0x1F) << 16) + addr;
}

inline std::uint8_t banked_rom_read(std::uint8_t bank, std::uint16_t addr)
{
    std::uint32_t a = rom_bank_address(bank, addr);
    // From $40 on the bank number means RAM. Below that the access passes through flash_read, so a
    // chip in its autoselect state shows identification bytes here as well.
    return bank >= 0x40 ? c64dtvmem_ram[a] : flash_read(a);
}

// The monitor banks' names, in bank-number order except "default", which comes first.
struct bank_name_table {
    // The names array points into these strings, so an instance must not be copied or moved after
    // construction. There is one entry more than there are banks because "default" is a second
    // name for the RAM bank.
    std::string storage[C64DTV_BANK_COUNT + 1];
    const char *names[C64DTV_BANK_COUNT + 2] = {};
    int numbers[C64DTV_BANK_COUNT + 1] = {};

    bank_name_table()
    {
        int n = 0;
        auto add = [&](std::string name, int number) {
            storage[n] = std::move(name);
            names[n] = storage[n].c_str();
            numbers[n] = number;
            n++;
        };
        add("default", C64DTV_BANK_RAM);
        add("cpu", C64DTV_BANK_CPU);
        add("ram", C64DTV_BANK_RAM);
        add("rom", C64DTV_BANK_ROM);
        add("io", C64DTV_BANK_IO);
        add("cart", C64DTV_BANK_CART);
        char text[8];
        for (int i = 0; i < 32; i++) {
            // Block numbers are two hexadecimal digits, so the last block is ram1f, not ram31.
            std::snprintf(text, sizeof text, "ram%02x", i);
            add(text, C64DTV_BANK_RAM00 + i);
        }
        for (int i = 0; i < 32; i++) {
            std::snprintf(text, sizeof text, "rom%02x", i);
            add(text, C64DTV_BANK_ROM00 + i);
        }
        // The null entry ends the list for callers that walk it without a count.
        names[n] = nullptr;
    }
};

const bank_name_table &bank_names_table()
{
    // Built on first use and kept until the program ends, so pointers handed out by
    // c64dtvmem_bank_names stay valid.
    static const bank_name_table table;
    return table;
}

// The segment registers the monitor shows stand in for the live ones during a "cpu"-side bank
// access; the live ones are put back afterwards, so a monitor read between two frames never
// changes the running processor.
struct monitor_segment_registers {
    std::uint8_t saved[8];
    monitor_segment_registers()
    {
        // Saves registers 8 to 15 as one block. The destructor puts them back on each way out of
        // the function that holds the object.
        std::memcpy(saved, dtv_register_file + 8, sizeof saved);
        dtv_register_file[DTV_REG_SEGMENT_TYPES] = maincpu_dtv_registers.reg(DTV_REG_SEGMENT_TYPES);
        for (int r = DTV_REG_ZERO_PAGE; r <= 15; r++) {
            dtv_register_file[r] = maincpu_dtv_registers.reg(r);
        }
    }
    ~monitor_segment_registers()
    {
        std::memcpy(dtv_register_file + 8, saved, sizeof saved);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The processor's accesses.

std::uint8_t c64dtvmem_read_byte(std::uint16_t addr)
{
    // Segment and bank form the physical address. With bank 3 in segment 3, $C123 has offset $0123
    // and becomes $00C123. The mask keeps large bank numbers inside the physical space.
    unsigned segment = addr >> 14;
    std::uint32_t physical =
        ((static_cast<std::uint32_t>(dtv_register_file[DTV_REG_SEGMENT_BANK + segment]) << 14) + (addr & 0x3FFFu)) &
        C64DTV_PHYSICAL_MASK;
    // Each segment has two type bits. Type 0 is flash, and the other three values are all treated
    // as RAM.
    unsigned type = (dtv_register_file[DTV_REG_SEGMENT_TYPES] >> (2 * segment)) & 3;
    if (type == 0) {
        return flash_read(physical);
    }
    // Above 64 KB there are no chips, ROM or processor port, so the page tables are not consulted.
    if (physical > 0xFFFF) {
        return c64dtvmem_ram[physical];
    }
    // The handler sees the physical address, not the processor's. With bank 0 in segment 2, an
    // access to $8001 reaches the processor port.
    return mem_map.read_tab[physical >> 8](static_cast<std::uint16_t>(physical));
}

void c64dtvmem_write_byte(std::uint16_t addr, std::uint8_t value)
{
    unsigned segment = addr >> 14;
    std::uint32_t physical =
        ((static_cast<std::uint32_t>(dtv_register_file[DTV_REG_SEGMENT_BANK + segment]) << 14) + (addr & 0x3FFFu)) &
        C64DTV_PHYSICAL_MASK;
    unsigned type = (dtv_register_file[DTV_REG_SEGMENT_TYPES] >> (2 * segment)) & 3;
    if (type == 0) {
        // A store to flash is a command cycle for the chip and does not simply change a byte.
        flash_store(physical, value);
        return;
    }
    if (physical > 0xFFFF) {
        c64dtvmem_ram[physical] = value;
        return;
    }
    // Skip-cycle mode has no dummy write of a read-modify-write instruction: chips see a plain store.
    if (dtv_register_file[DTV_REG_SPEED] & DTV_SPEED_SKIP_CYCLE) {
        maincpu_rmw_active = 0;
    }
    mem_map.write_tab[physical >> 8](static_cast<std::uint16_t>(physical), value);
}

// A 6502 read-modify-write instruction first writes the old value back and then the new one. This
// delivers that first write to the chips that can notice it.
void c64dtvmem_rmw_first_store(std::uint16_t addr, std::uint8_t value)
{
    unsigned segment = addr >> 14;
    std::uint32_t physical =
        ((static_cast<std::uint32_t>(dtv_register_file[DTV_REG_SEGMENT_BANK + segment]) << 14) + (addr & 0x3FFFu)) &
        C64DTV_PHYSICAL_MASK;
    unsigned type = (dtv_register_file[DTV_REG_SEGMENT_TYPES] >> (2 * segment)) & 3;
    // RAM would only receive the value it already holds, and the flash would take the extra write
    // as a command cycle.
    if (type == 0 || physical > 0xFFFF) {
        return;
    }
    // Only the SID and the CIAs see it, where the I/O area is mapped.
    const unsigned page = physical >> 8;
    // Comparing the installed handler with the chip's hook tells whether I/O is mapped at this
    // page. With RAM or character ROM there, the pointers differ and nothing is written.
    const mem_store_func w = store_tab[vic_bank][current_config][page];
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    if ((page >= 0xD4 && page <= 0xD7 && w == chip_store(h.sid_store)) ||
        (page == 0xDC && w == chip_store(h.c64dtvcia1_store)) || (page == 0xDD && w == chip_store(h.c64dtvcia2_store))) {
        w(static_cast<std::uint16_t>(physical), value);
    }
}

namespace {

// Empties one segment's cached pointers. The key $FFFF marks the segment as not built, which lets
// repeated drops return early. dtv_quick_first is closed in either case.
void drop_segment(unsigned segment)
{
    c64dtvmem_direct_pages &d = c64dtvmem_direct;
    dtv_quick_first = DTV_QUICK_CLOSED;
    if (d.key[segment] == 0xFFFF) {
        return;
    }
    // A 16 KB segment has 64 pages: segment 2 owns entries 128 to 191, which are pages $80-$BF.
    std::fill_n(d.read + segment * 64, 64, nullptr);
    std::fill_n(d.write + segment * 64, 64, nullptr);
    std::fill_n(d.zero_page_read + segment * 64, 64, nullptr);
    std::fill_n(d.video_write + segment * 64, 64, nullptr);
    d.key[segment] = 0xFFFF;
}

// The flash array at a physical address while the chip reads its array; null otherwise.
const std::uint8_t *flash_direct(std::uint32_t physical)
{
    // In any other state reads must go through flash_read, which may have to answer with
    // identification bytes.
    return c64dtvflash.state == FLASH_IDLE ? c64dtvflash.array + (physical & (C64DTV_FLASH_SIZE - 1)) : nullptr;
}

const std::uint8_t *banked_rom_direct(std::uint8_t bank, std::uint16_t addr)
{
    // Must make the same choice as banked_rom_read; otherwise the direct and the handler path
    // would read different memory.
    std::uint32_t a = rom_bank_address(bank, addr);
    return bank >= 0x40 ? c64dtvmem_ram + a : flash_direct(a);
}

// What a page of the first 64 KB reaches without its handler, for reads and for stores.
const std::uint8_t *low_page_read(unsigned page)
{
    // Recognises plain memory by its handler. Chips, the DTV pages and the zero page match none of
    // these and return null, which sends the access to the handler.
    const mem_read_func read = mem_map.read_tab[page];
    const std::uint16_t addr = static_cast<std::uint16_t>(page << 8);
    if (read == c64dtvmem_ram_read) {
        return c64dtvmem_ram + addr;
    }
    if (read == chargen_read) {
        return c64dtvmem_chargen_rom + (addr & 0x0FFF);
    }
    if (read == c64dtvmem_colour_ram_read) {
        // The colour RAM repeats every $400 bytes, so page $D9 starts at offset $100.
        return c64dtvmem_colour_ram + (addr & 0x3FF);
    }
    if (read == c64dtvmem_kernal_read) {
        return banked_rom_direct(c64dtvmem_kernal_bank, addr);
    }
    if (read == c64dtvmem_basic_read) {
        return banked_rom_direct(c64dtvmem_basic_bank, addr);
    }
    return nullptr;
}

std::uint8_t *low_page_write(unsigned page)
{
    // Pages under BASIC and KERNAL ROM keep their RAM store handlers, so they get a pointer to the
    // RAM beneath even though reads show ROM.
    const mem_store_func store = mem_map.write_tab[page];
    const std::uint16_t addr = static_cast<std::uint16_t>(page << 8);
    if (store == c64dtvmem_ram_store) {
        return c64dtvmem_ram + addr;
    }
    if (store == c64dtvmem_colour_ram_store) {
        return c64dtvmem_colour_ram + (addr & 0x3FF);
    }
    // Outside VIC bank 3 the top page is plain RAM.
    if (store == c64dtvmem_store_page_ff && vic_bank != 3) {
        return c64dtvmem_ram + addr;
    }
    return nullptr;
}

// The RAM of a page whose stores go to the video chip's synchronised store (or to the zero page's
// handler, which does so from offset 2 on); null elsewhere.
std::uint8_t *low_page_video_write(unsigned page)
{
    const mem_store_func store = mem_map.write_tab[page];
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    // Without both clocks the shortcut is not offered, and such stores keep going through their
    // handler.
    if (!h.video_fetch_clock || !h.video_draw_clock) {
        return nullptr;
    }
    if ((store != nullptr && store == h.video_ram_store) || store == c64dtvmem_zero_page_store) {
        return c64dtvmem_ram + (page << 8);
    }
    return nullptr;
}

// Fills the 64 entries of one segment. The key carries the type in its high byte and the bank in
// its low byte: $0105 means type 1 and bank 5, so the segment starts at physical $14000.
// Handler-dependent entries come from mem_map, so the tables must be current before this runs.
void build_segment(unsigned segment)
{
    c64dtvmem_direct_pages &d = c64dtvmem_direct;
    const std::uint16_t key = c64dtvmem_segment_key(segment);
    const unsigned type = key >> 8;
    const std::uint32_t base = (static_cast<std::uint32_t>(key & 0xFF) << 14) & C64DTV_PHYSICAL_MASK;
    for (unsigned i = 0; i < 64; i++) {
        const unsigned page = segment * 64 + i;
        // A segment is 16 KB-aligned in the physical space, so it never wraps inside.
        const std::uint32_t physical = base + (i << 8);
        d.video_write[page] = nullptr;
        if (type == 0) {
            d.read[page] = flash_direct(physical);
            // Flash never gets a write pointer, since its stores are commands.
            d.write[page] = nullptr;
        } else if (physical > 0xFFFF) {
            d.read[page] = c64dtvmem_ram + physical;
            d.write[page] = c64dtvmem_ram + physical;
        } else {
            d.read[page] = low_page_read(physical >> 8);
            d.write[page] = low_page_write(physical >> 8);
            // The video pointer is set only where no plain write pointer exists, so a page has at
            // most one of the two.
            if (!d.write[page]) {
                d.video_write[page] = low_page_video_write(physical >> 8);
            }
        }
        d.zero_page_read[page] = d.read[page];
        // In the physical zero page only offsets 0 and 1 belong to the port. This second pointer
        // lets reads from offset 2 on skip the handler, while read stays null for the page.
        if (type != 0 && physical == 0 && mem_map.read_tab[0] == c64dtvmem_zero_page_read) {
            d.zero_page_read[page] = c64dtvmem_ram;
        }
    }
    // Stored last, as the mark that the segment is built.
    d.key[segment] = key;
}

void build_if_dropped(std::uint16_t addr)
{
    if (c64dtvmem_direct.key[addr >> 14] == 0xFFFF) {
        build_segment(addr >> 14);
    }
}

} // namespace

// Needed whenever something outside the segment registers changes the mapping: port configuration,
// VIC bank, ROM banks, trap bytes or flash state. Nothing is rebuilt here; the next access to a
// segment does that.
void c64dtvmem_direct_invalidate()
{
    for (unsigned segment = 0; segment < 4; segment++) {
        drop_segment(segment);
    }
}

// Handles changed segment registers by dropping just the segments whose key no longer fits. Other
// mapping changes do not show in the key and need c64dtvmem_direct_invalidate.
void c64dtvmem_direct_resync(std::uint64_t registers)
{
    for (unsigned segment = 0; segment < 4; segment++) {
        if (c64dtvmem_direct.key[segment] != c64dtvmem_segment_key(segment)) {
            drop_segment(segment);
        }
    }
    // Records the register value for which the remaining entries are known to be right.
    c64dtvmem_direct.seen = registers;
}

// Builds the segment if needed. Null means that the page has to be read through its handler.
const std::uint8_t *c64dtvmem_direct_read_page(std::uint16_t addr)
{
    build_if_dropped(addr);
    return c64dtvmem_direct.read[addr >> 8];
}

std::uint8_t c64dtvmem_read_slow(std::uint16_t addr)
{
    // This call also builds the segment, so the zero page pointer tested next is up to date.
    if (const std::uint8_t *page = c64dtvmem_direct_read_page(addr)) {
        return page[addr & 0xFF];
    }
    // The mask $FE leaves out offsets 0 and 1, which have to reach the processor port through the
    // full read.
    if (const std::uint8_t *page = c64dtvmem_direct.zero_page_read[addr >> 8]; page && (addr & 0xFE) != 0) {
        return page[addr & 0xFF];
    }
    return c64dtvmem_read_byte(addr);
}

void c64dtvmem_write_slow(std::uint16_t addr, std::uint8_t value)
{
    // The pointers have to exist before the store tries them. If none fits, the full write
    // translates the address again.
    build_if_dropped(addr);
    if (!c64dtvmem_store_through_pointers(addr, value)) {
        c64dtvmem_write_byte(addr, value);
    }
}

void c64dtvmem_write_video_page(std::uint8_t *watched, unsigned offset, std::uint8_t value)
{
    // Such a page is RAM of the first 64 KB in a RAM segment, and maincpu_rmw_active is 0 for a plain store:
    // c64dtvmem_write_byte would take the same handler with the same address.
    const auto physical = static_cast<std::uint16_t>((watched - c64dtvmem_ram) + offset);
    mem_map.write_tab[physical >> 8](physical, value);
}

std::uint8_t c64dtvmem_ram_read(std::uint16_t addr)
{
    return c64dtvmem_ram[addr];
}

void c64dtvmem_ram_store(std::uint16_t addr, std::uint8_t value)
{
    c64dtvmem_ram[addr] = value;
}

// ---------------------------------------------------------------------------------------------
// Page handlers.

std::uint8_t c64dtvmem_zero_page_read(std::uint16_t addr)
{
    // The mask lets the same handler serve table entry 256, which repeats the zero page.
    addr &= 0xFF;
    if (addr == 0) {
        // The port returns values worked out by c64dtvmem_update_port, which can differ from what
        // was last written.
        return c64dtvmem_port.direction_read;
    }
    if (addr == 1) {
        return c64dtvmem_port.value_read;
    }
    return c64dtvmem_ram[addr];
}

void c64dtvmem_zero_page_store(std::uint16_t addr, std::uint8_t value)
{
    addr &= 0xFF;
    if (addr > 1) {
        // VIC bank 0 covers $0000-$3FFF, so there the zero page is visible to the video chip and
        // has to be stored in step with it.
        if (vic_bank != 0) {
            c64dtvmem_ram[addr] = value;
        } else {
            video_synchronised_store(addr, value);
        }
        return;
    }
    // The RAM beneath the port receives what the video chip left on the bus.
    std::uint8_t beneath = c64dtvmem_chips.video_bus_byte ? c64dtvmem_chips.video_bus_byte() : value;
    if (vic_bank != 0) {
        c64dtvmem_ram[addr] = beneath;
        if (c64dtvmem_chips.video_catch_up) {
            c64dtvmem_chips.video_catch_up(maincpu_rmw_active + 1);
        }
    } else {
        video_synchronised_store(addr, beneath);
    }
    std::uint8_t &reg = addr == 0 ? c64dtvmem_port.direction : c64dtvmem_port.value;
    // Writing the same value again keeps the configuration and the direct pages as they are.
    if (reg != value) {
        reg = value;
        c64dtvmem_apply_pla_config();
    }
}

void c64dtvmem_store_page_ff(std::uint16_t addr, std::uint8_t value)
{
    // VIC bank 3 ends at $FFFF, so this page is video memory in that bank only. The special hook
    // is preferred, with the ordinary synchronised store as the next choice.
    if (vic_bank == 3) {
        if (c64dtvmem_chips.video_ram_store_3f) {
            c64dtvmem_chips.video_ram_store_3f(addr, value);
        } else {
            video_synchronised_store(addr, value);
        }
    } else {
        c64dtvmem_ram[addr] = value;
    }
}

std::uint8_t c64dtvmem_colour_ram_read(std::uint16_t addr)
{
    return c64dtvmem_colour_ram[addr & 0x3FF];
}

void c64dtvmem_colour_ram_store(std::uint16_t addr, std::uint8_t value)
{
    c64dtvmem_colour_ram[addr & 0x3FF] = value;
}

std::uint8_t c64dtvmem_kernal_read(std::uint16_t addr)
{
    // With bank 0 the KERNAL is read at flash $00E000 onwards, which is also where the fallback
    // ROM is placed.
    return banked_rom_read(c64dtvmem_kernal_bank, addr);
}

std::uint8_t c64dtvmem_basic_read(std::uint16_t addr)
{
    return banked_rom_read(c64dtvmem_basic_bank, addr);
}

void c64dtvmem_set_kernal_bank(std::uint8_t value)
{
    // Read before the change, so the message appears only if traps were active when the KERNAL
    // moved.
    bool traps_were_on = virtual_devices_enabled != 0;
    with_virtual_devices_off([value] { c64dtvmem_kernal_bank = value; });
    if (traps_were_on) {
        log_write_message(mem_log, "Changed KERNAL segment - disable VirtualDevices if you encounter problems");
    }
}

std::uint8_t c64dtvmem_read_d100_page(std::uint16_t addr)
{
    if (!extensions_on()) {
        return video_read()(addr);
    }
    // With extensions on, the page reads back the RAM that the store handler keeps up to date.
    return c64dtvmem_ram[addr];
}

void c64dtvmem_store_d100_page(std::uint16_t addr, std::uint8_t value)
{
    if (!extensions_on()) {
        video_store()(addr, value);
        return;
    }
    c64dtvmem_ram[addr] = value;
    // The two registers repeat every 16 bytes, so $D110 sets the KERNAL bank just as $D100 does.
    if ((addr & 0x0F) == 0) {
        c64dtvmem_set_kernal_bank(value);
    } else if ((addr & 0x0F) == 1) {
        c64dtvmem_basic_bank = value;
        // Traps live in KERNAL addresses, so moving BASIC needs no lifting of traps, only fresh
        // page pointers.
        c64dtvmem_direct_invalidate();
    }
}

std::uint8_t c64dtvmem_read_d200_page(std::uint16_t addr)
{
    if (!extensions_on()) {
        return video_read()(addr);
    }
    // The palette registers are write-only.
    return 0;
}

void c64dtvmem_store_d200_page(std::uint16_t addr, std::uint8_t value)
{
    if (!extensions_on()) {
        video_store()(addr, value);
        return;
    }
    if (c64dtvmem_chips.video_palette_store) {
        // Sixteen palette registers repeat through the page: $D213 reaches register 3.
        c64dtvmem_chips.video_palette_store(addr & 0x0F, value);
    }
}

std::uint8_t c64dtvmem_read_d300_page(std::uint16_t addr)
{
    if (!extensions_on()) {
        return video_read()(addr);
    }
    switch (addr & 0xFF) {
    case 0x1F:
        return c64dtvdma_read_status();
    case 0x3F:
        return c64dtvblitter_read_status();
    default:
        return 0;
    }
}

void c64dtvmem_store_d300_page(std::uint16_t addr, std::uint8_t value)
{
    if (!extensions_on()) {
        video_store()(addr, value);
        return;
    }
    // The registers repeat every $40 bytes, with the DMA in the lower half and the blitter in the
    // upper half. $D325 has offset $25 and becomes blitter register 5.
    unsigned offset = addr & 0x3F;
    if (offset < 0x20) {
        c64dtvdma_store(offset & 0x1F, value);
    } else {
        c64dtvblitter_store(offset & 0x1F, value);
    }
}

// ---------------------------------------------------------------------------------------------
// Tables and configuration.

void c64dtvmem_map_roms_and_io()
{
    // Overlays ROM and I/O on the RAM layout that c64dtvmem_initialize has put in place. In the
    // configuration number bits 0 and 1 together map BASIC, and bit 1 alone maps the KERNAL. I/O
    // appears from 5 on.
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    for (int c = 0; c < C64DTV_CONFIGURATIONS; c++) {
        if (c == 3 || c == 7) {
            for (int p = 0xA0; p <= 0xBF; p++) {
                // Only the read side changes for ROM pages. Stores keep their RAM handlers, so the
                // processor writes to the RAM beneath the ROM.
                read_tab[c][p] = c64dtvmem_basic_read;
                base_tab[c][p] = c64dtvmem_basic_rom + ((p - 0xA0) << 8);
            }
        }
        if (c >= 5) {
            struct io_page {
                int first, last;
                mem_read_func read;
                mem_store_func store;
            };
            const io_page pages[] = {
                // The DTV pages $D1-$D3 start as video chip mirrors; c64dtvmem_install_dtv_pages
                // puts their own handlers in.
                {0xD0, 0xD3, video_read(), video_store()},
                {0xD4, 0xD7, chip_read(h.sid_read), chip_store(h.sid_store)},
                {0xD8, 0xDB, c64dtvmem_colour_ram_read, c64dtvmem_colour_ram_store},
                {0xDC, 0xDC, chip_read(h.c64dtvcia1_read), chip_store(h.c64dtvcia1_store)},
                {0xDD, 0xDD, chip_read(h.c64dtvcia2_read), chip_store(h.c64dtvcia2_store)},
                {0xDE, 0xDF, read_zero, store_nothing},
            };
            for (const io_page &io : pages) {
                for (int p = io.first; p <= io.last; p++) {
                    read_tab[c][p] = io.read;
                    // I/O pages have no memory behind them that could be read directly.
                    base_tab[c][p] = nullptr;
                    for (int k = 0; k < C64DTV_VIC_BANKS; k++) {
                        store_tab[k][c][p] = io.store;
                    }
                }
            }
        }
        if (c == 2 || c == 3 || c == 6 || c == 7) {
            for (int p = 0xE0; p <= 0xFF; p++) {
                read_tab[c][p] = c64dtvmem_kernal_read;
                base_tab[c][p] = c64dtvmem_kernal_rom + ((p - 0xE0) << 8);
            }
        }
    }
    c64dtvmem_direct_invalidate();
}

void c64dtvmem_install_dtv_pages()
{
    log_write_message(mem_log, "install mem_read/mem_write handlers");
    const mem_read_func vread = video_read();
    const mem_store_func vstore = video_store();
    static const struct {
        int page;
        mem_read_func read;
        mem_store_func store;
    } dtv_pages[] = {
        {0xD1, c64dtvmem_read_d100_page, c64dtvmem_store_d100_page},
        {0xD2, c64dtvmem_read_d200_page, c64dtvmem_store_d200_page},
        {0xD3, c64dtvmem_read_d300_page, c64dtvmem_store_d300_page},
    };
    for (int c = 0; c < C64DTV_CONFIGURATIONS; c++) {
        for (const auto &d : dtv_pages) {
            // Only entries that hold the video chip's handler are replaced, so configurations with
            // RAM or character ROM in these pages stay as they are. This has to follow
            // c64dtvmem_map_roms_and_io, which puts those handlers in.
            if (read_tab[c][d.page] == vread) {
                read_tab[c][d.page] = d.read;
            }
            for (int k = 0; k < C64DTV_VIC_BANKS; k++) {
                if (store_tab[k][c][d.page] == vstore) {
                    store_tab[k][c][d.page] = d.store;
                }
            }
        }
        // The processor fetches through the segment translation, never through base pointers.
        for (int p = 0; p < MEM_TABLE_ENTRIES; p++) {
            limit_tab[c][p] = -1;
        }
    }
    c64dtvmem_direct_invalidate();
    log_write_message(mem_log, "END init_config");
}

// Builds the tables in layers, where later steps overwrite earlier ones: RAM first, then character
// ROM, then BASIC, KERNAL and I/O, and the DTV pages last. Only then is the port's real
// configuration selected.
void c64dtvmem_initialize()
{
    if (mem_log == LOG_ERR) {
        mem_log = log_new_handle("C64DTVMEM");
    }
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    for (int c = 0; c < C64DTV_CONFIGURATIONS; c++) {
        read_tab[c][0] = c64dtvmem_zero_page_read;
        base_tab[c][0] = c64dtvmem_ram;
        for (int k = 0; k < C64DTV_VIC_BANKS; k++) {
            store_tab[k][c][0] = c64dtvmem_zero_page_store;
        }
        for (int p = 1; p <= 0xFF; p++) {
            read_tab[c][p] = c64dtvmem_ram_read;
            base_tab[c][p] = c64dtvmem_ram + (p << 8);
            for (int k = 0; k < C64DTV_VIC_BANKS; k++) {
                mem_store_func store = c64dtvmem_ram_store;
                // This page gets one handler for all VIC banks, which checks the current bank at
                // run time.
                if (p == 0xFF) {
                    store = c64dtvmem_store_page_ff;
                } else if ((p >> 6) == k) {
                    // RAM the video chip sees in this VIC bank.
                    int offset = p & 0x3F;
                    // Offsets $39 and $3F inside the visible bank have hooks of their own; in bank
                    // 1 these are pages $79 and $7F. If no matching hook is set, the plain RAM
                    // store stays.
                    if (offset == 0x39 && h.video_ram_store_39) {
                        store = h.video_ram_store_39;
                    } else if (offset == 0x3F && h.video_ram_store_3f) {
                        store = h.video_ram_store_3f;
                    } else if (h.video_ram_store) {
                        store = h.video_ram_store;
                    }
                }
                store_tab[k][c][p] = store;
            }
        }
        // Configurations 1 to 3 show the character ROM at $D000, 5 to 7 show I/O, and 0 and 4
        // leave RAM there.
        if (c >= 1 && c <= 3) {
            for (int p = 0xD0; p <= 0xDF; p++) {
                read_tab[c][p] = chargen_read;
                base_tab[c][p] = c64dtvmem_chargen_rom + ((p - 0xD0) << 8);
            }
        }
    }
    c64dtvmem_map_roms_and_io();
    for (int c = 0; c < C64DTV_CONFIGURATIONS; c++) {
        // Entry 256 repeats page 0, so an index one page past $FF still finds valid handlers.
        read_tab[c][256] = read_tab[c][0];
        base_tab[c][256] = base_tab[c][0];
        for (int k = 0; k < C64DTV_VIC_BANKS; k++) {
            store_tab[k][c][256] = store_tab[k][c][0];
        }
    }

    // Configuration 0 is a temporary start; c64dtvmem_apply_pla_config at the end selects the
    // tables that match the port.
    mem_map.read_tab = read_tab[0];
    mem_map.write_tab = store_tab[vic_bank][0];
    mem_map.read_base_tab = base_tab[0];
    mem_map.read_limit_tab = limit_tab[0];
    mem_map.port_read = c64dtvmem_zero_page_read;
    mem_map.port_store = c64dtvmem_zero_page_store;
    mem_map.ram = c64dtvmem_ram;
    mem_map.rom_trap_allowed = c64dtvmem_kernal_mapped_at;
    mem_map.power_up_fill = c64dtvmem_power_up_fill;
    if (h.video_set_chargen_window) {
        h.video_set_chargen_window(0x7000, 0x1000);
    }
    c64dtvmem_reset_port();
    c64dtvmem_install_dtv_pages();
    c64dtvmem_apply_pla_config();
}

void c64dtvmem_update_port()
{
    c64dtvmem_port_state &p = c64dtvmem_port;
    // Only bits 0-3 of the port exist; the pull-ups hold bits 0-2 and 4 high.
    p.direction_read = p.direction & 0x3F;
    // Output bits take the written value, and bits switched to input keep what the latch last
    // held. With direction $2F and value $37 the low four bits become 7.
    p.latch = static_cast<std::uint8_t>((p.latch & ~(p.direction & 0x3F)) | (p.value & p.direction & 0x0F));
    // An output bit reads back as written. An input bit reads 1 if it has a pull-up, so bits 0-2
    // read high, while bit 3 shows the level still held in the latch.
    p.value_read =
        static_cast<std::uint8_t>(((~(p.direction & 0x3F)) | (p.value & 0x0F)) & (p.latch | 0x17) & 0x0F);
}

void c64dtvmem_reset_port()
{
    // Only resets the registers; the mapping follows when c64dtvmem_apply_pla_config is called.
    c64dtvmem_port = c64dtvmem_port_state{};
}

void c64dtvmem_apply_pla_config()
{
    c64dtvmem_port_state &p = c64dtvmem_port;
    // Bits set to input count as 1. Direction $2F with value $36 gives configuration 6: BASIC is
    // out, while KERNAL and I/O stay mapped.
    current_config = (~p.direction | p.value) & 7;
    c64dtvmem_update_port();
    mem_map.read_tab = read_tab[current_config];
    mem_map.write_tab = store_tab[vic_bank][current_config];
    mem_map.read_base_tab = base_tab[current_config];
    mem_map.read_limit_tab = limit_tab[current_config];
    // The handlers may now differ for the same segment keys, so the cached pointers cannot be
    // kept.
    c64dtvmem_direct_invalidate();
}

void c64dtvmem_select_vic_bank(int bank)
{
    vic_bank = bank & 3;
    // Which RAM is visible to the video chip changes, so the store table is exchanged. Read
    // handlers stay the same for all VIC banks.
    mem_map.write_tab = store_tab[vic_bank][current_config];
    c64dtvmem_direct_invalidate();
    // The catch-up hook is called before the new base address is handed over, so the order of
    // these two calls matters.
    if (c64dtvmem_chips.video_catch_up) {
        c64dtvmem_chips.video_catch_up(0);
    }
    if (c64dtvmem_chips.video_set_bank_base) {
        c64dtvmem_chips.video_set_bank_base(static_cast<std::uint32_t>(vic_bank) * 0x4000);
    }
}

int c64dtvmem_current_config()
{
    return current_config;
}

int c64dtvmem_current_vic_bank()
{
    return vic_bank;
}

int c64dtvmem_kernal_mapped_at(std::uint16_t addr)
{
    if (addr < 0xE000) {
        return 0;
    }
    // Has to list the same configurations in which c64dtvmem_map_roms_and_io installs the KERNAL.
    // It tells the trap code whether an address currently shows KERNAL ROM.
    return current_config == 2 || current_config == 3 || current_config == 6 || current_config == 7;
}

void c64dtvmem_power_up_fill()
{
    ram_fill_pattern(c64dtvmem_ram, C64DTV_RAM_SIZE);
}

// ---------------------------------------------------------------------------------------------
// ROM traps and the ROM loader.

std::uint8_t c64dtvmem_trap_rom_read(std::uint16_t addr)
{
    // Reads through the current KERNAL bank, so trap checks see the same bytes as the processor.
    return addr >= 0xE000 ? c64dtvmem_kernal_read(addr) : 0;
}

void c64dtvmem_trap_rom_store(std::uint16_t addr, std::uint8_t value)
{
    if (addr < 0xE000) {
        return;
    }
    std::uint32_t a = rom_bank_address(c64dtvmem_kernal_bank, addr);
    // Straight into the array: trap bytes are no flash command and no change of the image.
    if (c64dtvmem_kernal_bank < 0x40) {
        c64dtvflash.array[a] = value;
    } else {
        c64dtvmem_ram[a] = value;
    }
}

std::uint8_t c64dtvmem_rom_read(std::uint16_t addr)
{
    if (addr >= 0xD000 && addr <= 0xDFFF) {
        return c64dtvmem_chargen_rom[addr & 0x0FFF];
    }
    if ((addr >= 0xA000 && addr <= 0xBFFF) || addr >= 0xE000) {
        // Uses the address as it is, so this is always the first 64 KB of the flash, whatever the
        // bank registers say.
        return flash_read(addr);
    }
    return 0;
}

void c64dtvmem_rom_store(std::uint16_t addr, std::uint8_t value)
{
    // Only the character ROM can be loaded this way. Stores to other addresses are dropped.
    if (addr >= 0xD000 && addr <= 0xDFFF) {
        c64dtvmem_chargen_rom[addr & 0x0FFF] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Monitor access.

std::uint8_t c64dtvmem_io_read(std::uint16_t addr)
{
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    if (addr >= 0xD000 && addr <= 0xD3FF) {
        // Goes to the video chip for all of $D000-$D3FF, so the handlers of the DTV pages are
        // bypassed.
        return video_read()(addr);
    }
    if (addr >= 0xD400 && addr <= 0xD7FF) {
        return chip_read(h.sid_read)(addr);
    }
    if (addr >= 0xD800 && addr <= 0xDBFF) {
        return c64dtvmem_colour_ram_read(addr);
    }
    if (addr >= 0xDC00 && addr <= 0xDCFF) {
        return chip_read(h.c64dtvcia1_read)(addr);
    }
    if (addr >= 0xDD00 && addr <= 0xDDFF) {
        return chip_read(h.c64dtvcia2_read)(addr);
    }
    return 0;
}

// Looks at a register without disturbing the chip where a peek hook exists. A normal read of a
// CIA's interrupt register, for example, clears its flags. Colour RAM and the empty pages have no
// side effects and are left to c64dtvmem_io_read.
std::uint8_t c64dtvmem_io_peek(std::uint16_t addr)
{
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    if (addr >= 0xD000 && addr <= 0xD3FF) {
        return chip_peek(h.video_peek, h.video_read)(addr);
    }
    if (addr >= 0xD400 && addr <= 0xD7FF) {
        return chip_peek(h.sid_peek, h.sid_read)(addr);
    }
    if (addr >= 0xDC00 && addr <= 0xDCFF) {
        return chip_peek(h.cia1_peek, h.c64dtvcia1_read)(addr);
    }
    if (addr >= 0xDD00 && addr <= 0xDDFF) {
        return chip_peek(h.cia2_peek, h.c64dtvcia2_read)(addr);
    }
    return c64dtvmem_io_read(addr);
}

// Addresses without a chip, such as $DE00, are ignored.
void c64dtvmem_io_store(std::uint16_t addr, std::uint8_t value)
{
    const c64dtvmem_chip_hooks &h = c64dtvmem_chips;
    if (addr >= 0xD000 && addr <= 0xD3FF) {
        video_store()(addr, value);
    } else if (addr >= 0xD400 && addr <= 0xD7FF) {
        chip_store(h.sid_store)(addr, value);
    } else if (addr >= 0xD800 && addr <= 0xDBFF) {
        c64dtvmem_colour_ram_store(addr, value);
    } else if (addr >= 0xDC00 && addr <= 0xDCFF) {
        chip_store(h.c64dtvcia1_store)(addr, value);
    } else if (addr >= 0xDD00 && addr <= 0xDDFF) {
        chip_store(h.c64dtvcia2_store)(addr, value);
    }
}

const char **c64dtvmem_bank_names()
{
    // The cast only fits the expected type. The list belongs to a constant table, and callers must
    // not write to it.
    return const_cast<const char **>(bank_names_table().names);
}

// Names must match exactly, including case. "default" gives the RAM bank, and null or an unknown
// name gives -1.
int c64dtvmem_bank_from_name(const char *name)
{
    if (!name) {
        return -1;
    }
    const bank_name_table &t = bank_names_table();
    for (int i = 0; t.names[i]; i++) {
        if (std::strcmp(t.names[i], name) == 0) {
            return t.numbers[i];
        }
    }
    return -1;
}

namespace {

bool in_rom_ranges(std::uint16_t addr)
{
    // Treats the whole area from $D000 up as ROM, since the "rom" bank shows the character ROM
    // there.
    return (addr >= 0xA000 && addr <= 0xBFFF) || addr >= 0xD000;
}

std::uint8_t bank_access_read(int bank, std::uint16_t addr, bool peek)
{
    // Numbered banks address their memory directly and need no segment registers: the third ROM
    // bank with $1234 reads flash $021234. The raw read ignores the command state, so it shows the
    // array even in the middle of a command.
    if (bank >= C64DTV_BANK_ROM00 && bank < C64DTV_BANK_COUNT) {
        return c64dtv_flash_raw_read((static_cast<std::uint32_t>(bank - C64DTV_BANK_ROM00) << 16) + addr);
    }
    if (bank >= C64DTV_BANK_RAM00 && bank < C64DTV_BANK_ROM00) {
        return c64dtvmem_ram[(static_cast<std::uint32_t>(bank - C64DTV_BANK_RAM00) << 16) + addr];
    }
    monitor_segment_registers shown;
    switch (bank) {
    case C64DTV_BANK_CPU:
        // Takes the full path, so the result depends on the mapping and may come from a chip.
        return c64dtvmem_read_byte(addr);
    case C64DTV_BANK_ROM:
        if (addr >= 0xA000 && addr <= 0xBFFF) {
            // This bank shows the ROM arrays of the memory model, which can differ from the ROM
            // contents of a loaded flash image.
            return c64dtvmem_basic_rom[addr & 0x1FFF];
        }
        if (addr >= 0xD000 && addr <= 0xDFFF) {
            return c64dtvmem_chargen_rom[addr & 0x0FFF];
        }
        if (addr >= 0xE000) {
            return c64dtvmem_kernal_rom[addr & 0x1FFF];
        }
        return c64dtvmem_ram[addr];
    case C64DTV_BANK_IO:
        if (addr >= 0xD000 && addr <= 0xDFFF) {
            return peek ? c64dtvmem_io_peek(addr) : c64dtvmem_io_read(addr);
        }
        return c64dtvmem_ram[addr];
    default: // "ram", "cart" and anything unknown
        return c64dtvmem_ram[addr];
    }
}

} // namespace

std::uint8_t c64dtvmem_bank_read(int bank, std::uint16_t addr)
{
    return bank_access_read(bank, addr, false);
}

std::uint8_t c64dtvmem_bank_peek(int bank, std::uint16_t addr)
{
    return bank_access_read(bank, addr, true);
}

void c64dtvmem_bank_write(int bank, std::uint16_t addr, std::uint8_t byte)
{
    if (bank >= C64DTV_BANK_ROM00 && bank < C64DTV_BANK_COUNT) {
        // Goes through the flash code, so the image counts as changed and the edit can reach the
        // image file.
        c64dtv_flash_raw_store((static_cast<std::uint32_t>(bank - C64DTV_BANK_ROM00) << 16) + addr, byte);
        return;
    }
    if (bank >= C64DTV_BANK_RAM00 && bank < C64DTV_BANK_ROM00) {
        c64dtvmem_ram[(static_cast<std::uint32_t>(bank - C64DTV_BANK_RAM00) << 16) + addr] = byte;
        return;
    }
    monitor_segment_registers shown;
    switch (bank) {
    case C64DTV_BANK_CPU:
        // If the segment is mapped to flash, this store is a command cycle and not a direct edit.
        c64dtvmem_write_byte(addr, byte);
        return;
    case C64DTV_BANK_ROM:
        // Stores to ROM addresses are dropped and do not reach the RAM beneath.
        if (!in_rom_ranges(addr)) {
            c64dtvmem_ram[addr] = byte;
        }
        return;
    case C64DTV_BANK_IO:
        if (addr >= 0xD000 && addr <= 0xDFFF) {
            c64dtvmem_io_store(addr, byte);
        } else if (!((addr >= 0xA000 && addr <= 0xBFFF) || addr >= 0xE000)) {
            c64dtvmem_ram[addr] = byte;
        }
        return;
    default:
        c64dtvmem_ram[addr] = byte;
        return;
    }
}

monitor_io_area_list c64dtvmem_monitor_io_areas()
{
    return {
        {"VIC-II", 0xD000, 0xD04F},
        {"SID", 0xD400, 0xD41F},
        {"CIA1", 0xDC00, 0xDC0F},
        {"CIA2", 0xDD00, 0xDD0F},
    };
}

// Hands the monitor this memory model's access functions. The register set is passed as a pointer,
// so the monitor works on the live object.
void c64dtvmem_fill_monitor_binding(monitor_binding *binding)
{
    binding->bank_names = c64dtvmem_bank_names;
    binding->bank_from_name = c64dtvmem_bank_from_name;
    binding->mem_bank_read = c64dtvmem_bank_read;
    binding->mem_bank_peek = c64dtvmem_bank_peek;
    binding->mem_bank_write = c64dtvmem_bank_write;
    binding->io_areas = c64dtvmem_monitor_io_areas;
    binding->second_registers = &maincpu_dtv_registers;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle.

void c64dtvmem_init()
{
    if (mem_log == LOG_ERR) {
        mem_log = log_new_handle("C64DTVMEM");
    }
    hummeradc_init();
    c64dtvblitter_init();
    c64dtvdma_init();
    // The traps come out of the array before it is read again and go back into the KERNAL as it is
    // mapped then.
    with_virtual_devices_off([] {
        c64dtv_flash_init();
        log_write_message(mem_log, "installing floppy traps");
    });
    log_write_message(mem_log, "END init");
}

// Resets just the two ROM banks. Lifting the traps around it moves them back into the KERNAL of
// bank 0.
void c64dtvmem_reset()
{
    log_write_message(mem_log, "reset");
    with_virtual_devices_off([] {
        c64dtvmem_kernal_bank = 0;
        c64dtvmem_basic_bank = 0;
    });
}

void c64dtvmem_shutdown()
{
    hummeradc_shutdown();
    c64dtvdma_shutdown();
    // No trap byte may reach the image file.
    with_virtual_devices_off([] { c64dtv_flash_shutdown(); });
    log_write_message(mem_log, "END shutdown");
}

// ---------------------------------------------------------------------------------------------
// Snapshot modules.

namespace {

constexpr const char *MEM_MODULE_NAME = "C64MEM";
constexpr const char *ROM_MODULE_NAME = "C64ROM";
constexpr std::uint8_t MEM_MAJOR = 0, MEM_MINOR = 0;

// Snapshot module "C64ROM" 0.0: the flash array, its state, its sector locks.
template <class Io>
void rom_fields(Io &io, std::uint8_t *array, std::uint8_t &state, std::uint8_t *locks)
{
    // One function serves reader and writer, so both use the same order. Changing the order or a
    // size changes the file format.
    io.bytes(array, C64DTV_FLASH_SIZE);
    io.u8(state);
    io.bytes(locks, C64DTV_FLASH_SECTORS);
}

// Snapshot module "C64MEM" 0.0: the processor port, the RAM, the ROM banks, then the port's latch and what its
// two registers read. Older writers left those last three bytes out: `with_port_tail` tells whether they were there.
struct mem_snapshot_fields {
    // Separate copies of the registers, so that reading does not touch the live port until the
    // required part of the module has proved complete.
    std::uint8_t value = 0, direction = 0, kernal = 0, basic = 0;
    std::uint8_t latch = 0, value_read = 0, direction_read = 0;
    bool whole = false;
    bool with_port_tail = false;
};

template <class Io>
void mem_fields(Io &io, mem_snapshot_fields &f, std::uint8_t *ram)
{
    io.u8(f.value);
    io.u8(f.direction);
    io.bytes(ram, C64DTV_RAM_SIZE);
    io.u8(f.kernal);
    io.u8(f.basic);
    // Sampled before the optional bytes, so a module that ends here still counts as whole and only
    // with_port_tail becomes false.
    f.whole = !io.failed();
    io.u8(f.latch);
    io.u8(f.value_read);
    io.u8(f.direction_read);
    f.with_port_tail = !io.failed();
}

int write_rom_module(snapshot_file *s)
{
    int r = 0;
    // No trap byte may reach the snapshot.
    with_virtual_devices_off([&] {
        // The command states run from 0 to 10, so one byte is enough.
        auto state = static_cast<std::uint8_t>(c64dtvflash.state);
        r = snapshot_write_module(s, ROM_MODULE_NAME, MEM_MAJOR, MEM_MINOR, [&](snapshot_writer &w) {
            rom_fields(w, c64dtvflash.array, state, c64dtvflash.locks);
        });
    });
    return r;
}

int read_rom_module(snapshot_file *s)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, ROM_MODULE_NAME, &major, &minor);
    if (!m) {
        // Without ROMs in the snapshot the flash stays as it is.
        return 0;
    }
    // Only version 0.0 is accepted; any other number ends the read before the flash is touched.
    if (major != MEM_MAJOR || minor != MEM_MINOR) {
        log_write_error(mem_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, MEM_MAJOR,
                        MEM_MINOR);
        snapshot_end_module(m);
        return -1;
    }
    int r = 0;
    with_virtual_devices_off([&] {
        // Read into a copy, so a short module leaves the flash as it was.
        static std::uint8_t array[C64DTV_FLASH_SIZE];
        std::uint8_t state = 0;
        std::uint8_t locks[C64DTV_FLASH_SECTORS];
        snapshot_reader reader(m, minor, ROM_MODULE_NAME);
        rom_fields(reader, array, state, locks);
        if (reader.failed()) {
            r = -1;
            return;
        }
        // The comparison keeps the changed flag down when the snapshot holds the same contents, so
        // restoring it does not by itself make a write-back due.
        if (std::memcmp(array, c64dtvflash.array, sizeof array) != 0) {
            std::memcpy(c64dtvflash.array, array, sizeof array);
            c64dtvflash.changed = true;
        }
        // A snapshot may have been taken in the middle of a command, and the sequence continues
        // from there. Flash pages cached for the old state are dropped when the traps go back.
        c64dtvflash.state = state;
        std::memcpy(c64dtvflash.locks, locks, sizeof locks);
    });
    snapshot_end_module(m);
    return r;
}

} // namespace

int c64dtvmem_snapshot_write_module(snapshot_file *s, int save_roms)
{
    const c64dtvmem_port_state &p = c64dtvmem_port;
    mem_snapshot_fields f;
    f.value = p.value;
    f.direction = p.direction;
    f.kernal = c64dtvmem_kernal_bank;
    f.basic = c64dtvmem_basic_bank;
    f.latch = p.latch;
    f.value_read = p.value_read;
    f.direction_read = p.direction_read;
    if (snapshot_write_module(s, MEM_MODULE_NAME, MEM_MAJOR, MEM_MINOR,
                              [&](snapshot_writer &w) { mem_fields(w, f, c64dtvmem_ram); }) < 0) {
        return -1;
    }
    // The flash contents are optional, and the reader accepts a snapshot without them.
    if (save_roms && write_rom_module(s) < 0) {
        return -1;
    }
    return 0;
}

int c64dtvmem_snapshot_read_module(snapshot_file *s)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, MEM_MODULE_NAME, &major, &minor);
    if (!m) {
        return -1;
    }
    if (major != MEM_MAJOR || minor != MEM_MINOR) {
        log_write_error(mem_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, MEM_MAJOR,
                        MEM_MINOR);
        snapshot_end_module(m);
        return -1;
    }
    mem_snapshot_fields f;
    snapshot_reader reader(m, minor, MEM_MODULE_NAME);
    mem_fields(reader, f, c64dtvmem_ram);
    if (!f.whole) {
        snapshot_end_module(m);
        return -1;
    }
    c64dtvmem_port.value = f.value;
    c64dtvmem_port.direction = f.direction;
    // The traps have to leave the old KERNAL bank before the restored bank number takes effect.
    with_virtual_devices_off([&] {
        c64dtvmem_kernal_bank = f.kernal;
        c64dtvmem_basic_bank = f.basic;
    });
    if (f.with_port_tail) {
        // The latch holds levels that cannot be derived from the other two registers. The two read
        // values are worked out again by the next call. In a snapshot without these bytes the
        // latch starts from its current contents.
        c64dtvmem_port.latch = f.latch;
        c64dtvmem_port.value_read = f.value_read;
        c64dtvmem_port.direction_read = f.direction_read;
    }
    // Selects the tables for the restored port and drops the page pointers built for the old
    // mapping.
    c64dtvmem_apply_pla_config();
    snapshot_end_module(m);
    // Runs after the banks are restored, so the traps lifted around the flash contents are those
    // of the restored KERNAL bank.
    return read_rom_module(s);
}

} // namespace ktr
