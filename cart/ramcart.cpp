// RAMCART: the paged window, its registers, the ROML area, the expansion-port claim, the image file,
// and the settings and options.
#include "cart/ramcart.h"

#include "cart/expport.h"
#include "cart/cartridge.h"
#include "cart/expansion_ram.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"

namespace ktr {

namespace {

// Gives the computer a 256-byte window into 64 or 128 KB of expansion RAM, placed by a page and a
// bank register. Register writes move the window, and both the paged accesses and the ROML reads
// that show cartridge RAM go through window_byte. Enabling, sizing, the image file and shutdown
// are left to the shared expansion_unit code, which gets its size check, reset, claim and EXROM
// functions from the ramcart_state constructor.
expport_claim_record claim_record = {"RAMCART", 1, 0};

bool size_fits(int kb)
{
    return kb == 64 || kb == 128;
}

void set_exrom(int asserted)
{
    cart_machine.set_lines(cart_machine.game_asserted(), asserted);
    cart_machine.apply_pla_config();
}

// The unit holds ROML (EXROM low) while it is on; the claim fails, after its message, while another
// device holds ROML.
struct ramcart_state : expansion_unit {
    ramcart_state() : expansion_unit("RAMCART", 128, size_fits, ramcart_reset)
    {
        claim = [] { return cart_machine.claim(&claim_record); };
        release = [] { cart_machine.release(&claim_record); };
        lines = set_exrom;
    }
    // Read by ramcart_read_roml: at 1 the window also shows at $8000-$80FF on a 128 KB unit.
    int read_only = 0;
    std::uint8_t page = 0;
    std::uint8_t bank = 0;
};
ramcart_state ramcart;
// The record the settings rows hand their setters.
constexpr expansion_unit *unit = &ramcart;

std::uint8_t &window_byte(std::uint16_t addr)
{
    // Only bit 0 of the bank counts, so the index stays below 128 KB: bank 1, page 0x12 and
    // address 0xDF34 give 0x10000 + 0x1200 + 0x34 = 0x11234.
    return ramcart.ram.data()[static_cast<std::size_t>(ramcart.bank & 1) * 65536 + ramcart.page * 256 + (addr & 0xFF)];
}

int set_read_only(int value, void *)
{
    ramcart.read_only = value;
    return 0;
}

const resource_string_decl string_settings[] = {
    {"RAMCARTfilename", "", RES_EVENT_NO, nullptr, &ramcart.filename, expansion_set_filename, unit},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"RAMCART", 0, RES_EVENT_STRICT, 0, &ramcart.enabled, expansion_set_enabled, unit},
    {"RAMCART_RO", 0, RES_EVENT_NO, 0, &ramcart.read_only, set_read_only, nullptr},
    {"RAMCARTsize", 128, RES_EVENT_NO, 0, &ramcart.size_kb, expansion_set_size, unit},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row ramcart_options[] = {
    {"-ramcart", SET_RESOURCE, NO_ARG, nullptr, nullptr, "RAMCART", 1, {}, "Enable the RAMCART expansion"},
    {"+ramcart", SET_RESOURCE, NO_ARG, nullptr, nullptr, "RAMCART", 0, {}, "Disable the RAMCART expansion"},
    {"-ramcartimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RAMCARTfilename", {}, "<name>",
     "Specify name of RAMCART image"},
    {"-ramcartsize", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RAMCARTsize", {}, "<size in KB>",
     "Size of the RAMCART expansion"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

} // namespace

int ramcart_register_resources()
{
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void ramcart_free_resources()
{
    expansion_free_resources(ramcart);
}

int ramcart_register_options()
{
    return option_add_table(ramcart_options);
}

void ramcart_init()
{
    expansion_open_log(ramcart, "RAMCART");
}

void ramcart_reset()
{
    // Only the window moves back to the start; the RAM contents stay.
    ramcart.page = 0;
    ramcart.bank = 0;
}

bool ramcart_enabled()
{
    return ramcart.on();
}

std::uint32_t ramcart_ram_size()
{
    return static_cast<std::uint32_t>(ramcart.ram.size());
}

std::uint8_t *ramcart_ram()
{
    return ramcart.ram.data();
}

std::uint8_t ramcart_read_register(std::uint16_t addr)
{
    // The bank reads back as it was stored, including the upper bits that window_byte leaves out.
    return (addr & 1) != 0 ? ramcart.bank : ramcart.page;
}

void ramcart_write_register(std::uint16_t addr, std::uint8_t value)
{
    if ((addr & 1) == 0) {
        ramcart.page = value;
    } else if (ramcart.size_kb == 128) {
        // A 64 KB unit ignores bank writes; otherwise bank 1 would index past the end of its RAM.
        ramcart.bank = value;
    }
}

std::uint8_t ramcart_read_paged_ram(std::uint16_t addr)
{
    return window_byte(addr);
}

void ramcart_write_paged_ram(std::uint16_t addr, std::uint8_t value)
{
    window_byte(addr) = value;
}

std::uint8_t ramcart_read_roml(std::uint16_t addr)
{
    // window_byte uses only the low address byte, so $8000-$80FF maps straight onto the 256 bytes
    // of the current page.
    if (ramcart.read_only == 1 && ramcart.size_kb == 128 && addr >= 0x8000 && addr <= 0x80FF) {
        return window_byte(addr);
    }
    // The computer's RAM beneath, through whichever RAM expansion holds it.
    return cart_machine.read_no_cart(addr);
}

void ramcart_write_roml(std::uint16_t addr, std::uint8_t value)
{
    // ROML writes go to the memory beneath, so they do not change the page shown at $8000.
    cart_machine.write_no_cart(addr, value);
}

void ramcart_apply_exrom()
{
    // While the unit is off the line is left alone, as another cartridge may be holding it.
    if (ramcart_enabled()) {
        set_exrom(1);
    }
}

int ramcart_save_at_exit()
{
    return expansion_deactivate(ramcart);
}

} // namespace ktr
