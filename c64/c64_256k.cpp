// The 256K RAM expansion: its port registers, segment windows, VIC-II segment, image file, settings
// and options.
#include "c64/c64_256k.h"

#include "c64/c64mem.h"
#include "c64/c64ramexp.h"
#include "cart/expansion_ram.h"
#include "cart/reu.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Maps four of sixteen 16 KB segments into the processor's address space, one per quarter, and
// places the VIC-II's view in the same block. Port writes set the segment numbers, which the
// window handlers look up on every access. Two pointers held elsewhere, mem_map.ram and the
// VIC-II's RAM base, don't follow by themselves and are refreshed when segment 0, the top bits of
// port B or CIA2's bank change. Switching on attaches the block before the reset that aims those
// pointers at it; switching off aims them back at the computer's own RAM.
constexpr std::size_t RAM_SIZE = 262144;
constexpr std::size_t SEGMENT = 16384;
// The processor's stack and zero page are reached through one pointer to 64 KB from segment S0 on;
// the spare bytes keep that view inside the allocation whatever S0 is.
constexpr std::size_t SPARE = 0x10000 - SEGMENT;

struct c64_256k_state {
    int enabled = 0;
    int base = 0xDF80;
    char *filename = nullptr;
    expansion_ram ram{"256K"};
    // Each nibble of the ports is a segment number: 0xDC gives 12 and 13, 0xFE gives 14 and 15,
    // held decoded in segment[].
    std::uint8_t port_a = 0xDC;
    std::uint8_t port_b = 0xFE;
    std::uint8_t ddr_a = 0;
    std::uint8_t ddr_b = 0;
    std::uint8_t control_a = 4;
    std::uint8_t control_b = 4;
    int segment[4] = {12, 13, 14, 15};
    int vic_bank = 0;
    int vic_segment = 12;
    log_handle log = LOG_DEFAULT;
};
c64_256k_state c256;

bool on()
{
    // The setting alone does not prove that there is a block to point into, so both are tested.
    return c256.enabled != 0 && c256.ram.allocated();
}

void show_vic_segment()
{
    // Port B's top two bits choose a 64 KB group and CIA2 the segment in it: 0xFE with bank 2
    // gives 2 + 4 * 3 = 14.
    c256.vic_segment = c256.vic_bank + 4 * (c256.port_b >> 6);
    vicii_set_ram_base(c256.ram.data() + static_cast<std::size_t>(c256.vic_segment) * SEGMENT);
    // The base already includes CIA2's bank, so the VIC-II stays on bank 0; passing the real bank
    // would count it twice.
    c64mem_select_vic_bank(0);
}

template <int Q>
std::uint8_t read_window(std::uint16_t addr)
{
    // After reset, $9234 in quarter 2 reads segment 14 at offset $1234, which is byte $39234 of
    // the block.
    return c256.ram.data()[static_cast<std::size_t>(c256.segment[Q]) * SEGMENT + (addr & 0x3FFF)];
}

template <int Q>
void write_window(std::uint16_t addr, std::uint8_t value)
{
    c256.ram.data()[static_cast<std::size_t>(c256.segment[Q]) * SEGMENT + (addr & 0x3FFF)] = value;
    // A store to $FF00 can start an armed REU transfer, so the byte is stored first and the
    // transfer sees it.
    if (Q == 3 && addr == 0xFF00) {
        reu_run_dma(-1);
    }
}

int activate()
{
    if (c256.ram.attach(c256.log, c256.filename, RAM_SIZE, SPARE) < 0) {
        return -1;
    }
    log_write_message(c256.log, "256K hack installed.");
    // Must follow the attach: the reset moves the pointers only when on() finds the block.
    c64_256k_reset();
    return 0;
}

int deactivate()
{
    if (!c256.ram.allocated()) {
        return 0;
    }
    // A failed detach returns early and leaves both pointers on the expansion.
    if (c256.ram.detach(c256.log, c256.filename) < 0) {
        return -1;
    }
    vicii_set_ram_base(c64mem_ram);
    mem_map.ram = c64mem_ram;
    return 0;
}

int set_enabled(int value, void *)
{
    return c64ramexp_switch(cpu_lines_user::c64_256k, &c256.enabled, value, activate, deactivate);
}

int set_base(int value, void *)
{
    if (value != 0xDE00 && value != 0xDE80 && value != 0xDF00 && value != 0xDF80) {
        log_write_message(c256.log, "Unknown 256K base %X.", static_cast<unsigned>(value));
        return -1;
    }
    c256.base = value;
    return 0;
}

int set_filename(const char *name, void *)
{
    const int result = expansion_set_filename(&c256.filename, name, c256.enabled != 0, deactivate, activate);
    // The first argument is the setting, the second also needs an allocated block, so they differ
    // if the block is missing.
    c64ramexp_after_reactivation(c256.enabled != 0, c64_256k_enabled());
    return result;
}

const resource_string_decl string_settings[] = {
    {"C64_256Kfilename", "", RES_EVENT_NO, nullptr, &c256.filename, set_filename, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"C64_256K", 0, RES_EVENT_STRICT, 0, &c256.enabled, set_enabled, nullptr},
    {"C64_256Kbase", 0xDF80, RES_EVENT_NO, 0, &c256.base, set_base, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row c64_256k_options[] = {
    {"-256k", SET_RESOURCE, NO_ARG, nullptr, nullptr, "C64_256K", 1, {}, "Enable the 256K RAM expansion"},
    {"+256k", SET_RESOURCE, NO_ARG, nullptr, nullptr, "C64_256K", 0, {}, "Disable the 256K RAM expansion"},
    {"-256kimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "C64_256Kfilename", {}, "<name>",
     "Specify name of 256K image"},
    {"-256kbase", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "C64_256Kbase", {}, "<base address>",
     "Base address of the 256K expansion"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

} // namespace

const mem_read_func c64_256k_read_window[4] = {read_window<0>, read_window<1>, read_window<2>, read_window<3>};
const mem_store_func c64_256k_write_window[4] = {write_window<0>, write_window<1>, write_window<2>,
                                                 write_window<3>};

int c64_256k_register_resources()
{
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void c64_256k_free_resources()
{
    util_replace_string(&c256.filename, nullptr);
}

int c64_256k_register_options()
{
    return option_add_table(c64_256k_options);
}

void c64_256k_init()
{
    if (c256.log == LOG_DEFAULT) {
        c256.log = log_new_handle("C64_256K");
    }
}

void c64_256k_reset()
{
    c256.port_a = 0xDC;
    c256.port_b = 0xFE;
    c256.ddr_a = c256.ddr_b = 0;
    c256.control_a = c256.control_b = 4;
    c256.segment[0] = 12;
    c256.segment[1] = 13;
    c256.segment[2] = 14;
    c256.segment[3] = 15;
    c256.vic_bank = 0;
    c256.vic_segment = 12;
    if (on()) {
        mem_map.ram = c64_256k_low_ram();
        show_vic_segment();
    }
}

int c64_256k_save_at_exit()
{
    // The setting itself stays on; only the block is detached, and -1 passes on a failed detach.
    return c256.enabled != 0 ? deactivate() : 0;
}

bool c64_256k_enabled()
{
    return on();
}

int c64_256k_base()
{
    return c256.base;
}

std::uint8_t *c64_256k_ram()
{
    return c256.ram.data();
}

std::uint8_t *c64_256k_low_ram()
{
    // With segment 15 the 64 KB view ends at 245760 + 65536 = 311296, exactly RAM_SIZE + SPARE.
    return c256.ram.data() + static_cast<std::size_t>(c256.segment[0]) * SEGMENT;
}

std::uint8_t c64_256k_read_register(std::uint16_t addr)
{
    switch (addr & 3) {
    case 0:
        return (c256.control_a & 4) != 0 ? c256.port_a : c256.ddr_a;
    case 1:
        return c256.control_a;
    case 2:
        return (c256.control_b & 4) != 0 ? c256.port_b : c256.ddr_b;
    default:
        return c256.control_b;
    }
}

void c64_256k_write_register(std::uint16_t addr, std::uint8_t value)
{
    switch (addr & 3) {
    case 0:
        // With control bit 2 clear the write reaches the direction register, which is stored and
        // read back but plays no part in choosing segments.
        if ((c256.control_a & 4) == 0) {
            c256.ddr_a = value;
        } else if (value != c256.port_a) {
            c256.port_a = value;
            c256.segment[0] = value & 0x0F;
            c256.segment[1] = value >> 4;
            mem_map.ram = c64_256k_low_ram();
        }
        break;
    case 1:
        c256.control_a = value & 0x3F;
        break;
    case 2:
        if ((c256.control_b & 4) == 0) {
            c256.ddr_b = value;
        } else if (value != c256.port_b) {
            // Bits 6 and 7 belong both to segment 3 and to the VIC-II's group. Going from 0xFE to
            // 0xBE moves the group from 12 to 8; a change in the lower six bits leaves the VIC-II
            // where it is.
            const bool vic_moves = ((value ^ c256.port_b) & 0xC0) != 0;
            c256.port_b = value;
            c256.segment[2] = value & 0x0F;
            c256.segment[3] = value >> 4;
            if (vic_moves) {
                show_vic_segment();
            }
        }
        break;
    default:
        c256.control_b = value & 0x3F;
        break;
    }
}

void c64_256k_select_video_bank(int bank)
{
    // Kept so that a later port B write can work out the segment again; the block must be
    // allocated.
    c256.vic_bank = bank & 3;
    show_vic_segment();
}

} // namespace ktr
