// The PLUS60K RAM expansion: bank bit, banked RAM stores, image file, settings and options.
#include "c64/plus60k.h"

#include "c64/c64mem.h"
#include "c64/c64ramexp.h"
#include "cart/expansion_ram.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/util.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Reads and stores from $1000 up go to the expansion block or to the computer's RAM, decided at
// each access by the bank bit and by whether the expansion is on. No pointers are redirected, so
// switching the bank is a single assignment in plus60k_write_register. Activation attaches the
// block and clears the bank bit. Changes of base address or image while enabled go through
// deactivation and activation, after which c64ramexp_after_reactivation is told the outcome.
constexpr std::size_t RAM_SIZE = 61440;

struct plus60k_state {
    int enabled = 0;
    int base = 0xD100;
    char *filename = nullptr;
    expansion_ram ram{"PLUS60K"};
    int bank = 0;
    log_handle log = LOG_DEFAULT;
};
plus60k_state p60;

bool on()
{
    return p60.enabled != 0 && p60.ram.allocated();
}

// addr must be at least 0x1000, and callers have to ensure it. $1000 maps to offset 0 and $FFFF to
// 61439, the last byte of the block.
std::uint8_t &expansion_byte(std::uint16_t addr)
{
    return p60.ram.data()[addr - 0x1000];
}

// The bank bit picks the expansion's RAM or the computer's own store of the same kind.
template <void (*Own)(std::uint16_t, std::uint8_t)>
void banked_store(std::uint16_t addr, std::uint8_t value)
{
    // Own is skipped when the expansion takes the byte: the VIC-II displays the computer's RAM,
    // which has not changed. There is no address test here, so these stores are meant for $1000
    // and above.
    if (p60.bank != 0 && on()) {
        expansion_byte(addr) = value;
    } else {
        Own(addr, value);
    }
}

int activate()
{
    if (p60.ram.attach(p60.log, p60.filename, RAM_SIZE) < 0) {
        return -1;
    }
    log_write_message(p60.log, "PLUS60K expansion installed.");
    // The bank bit starts at 0, so the computer's own RAM stays visible until the program sets it.
    plus60k_reset();
    return 0;
}

int deactivate()
{
    return p60.ram.detach(p60.log, p60.filename);
}

int set_enabled(int value, void *)
{
    return c64ramexp_switch(cpu_lines_user::plus60k, &p60.enabled, value, activate, deactivate);
}

int set_base(int value, void *)
{
    // Checked before anything is switched off, so a bad address leaves a running expansion
    // undisturbed.
    if (value != 0xD040 && value != 0xD100) {
        log_write_error(p60.log, "Unknown PLUS60K base address $%X: $D040 or $D100 expected.",
                        static_cast<unsigned>(value));
        return -1;
    }
    if (p60.enabled != 0) {
        // The base changes while the expansion is detached and takes effect with the new
        // activation. When disabled, storing the number is enough.
        deactivate();
        p60.base = value;
        activate();
        c64ramexp_after_reactivation(true, plus60k_enabled());
    } else {
        p60.base = value;
    }
    return 0;
}

int set_filename(const char *name, void *)
{
    // While enabled, the old image is detached under the old name and the new one attached under
    // the new name, which is why both functions are passed.
    const int result = expansion_set_filename(&p60.filename, name, p60.enabled != 0, deactivate, activate);
    c64ramexp_after_reactivation(p60.enabled != 0, plus60k_enabled());
    return result;
}

// The option takes the address as the monitor does: "$d040", "0xd040", "d040" (or decimal).
int option_base(const char *text, void *)
{
    int value = 0;
    // This only decides whether the text is an address. One that parses, such as $D200, is still
    // turned down by set_base.
    if (util_parse_io_address(text, &value) < 0) {
        log_write_error(p60.log, "PLUS60K base address `%s' is not an address: $D040 or $D100 expected.",
                        text != nullptr ? text : "");
        return -1;
    }
    return resource_assign_int("PLUS60Kbase", value);
}

const resource_string_decl string_settings[] = {
    {"PLUS60Kfilename", "", RES_EVENT_NO, nullptr, &p60.filename, set_filename, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"PLUS60K", 0, RES_EVENT_STRICT, 0, &p60.enabled, set_enabled, nullptr},
    {"PLUS60Kbase", 0xD100, RES_EVENT_NO, 0, &p60.base, set_base, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row plus60k_options[] = {
    {"-plus60k", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PLUS60K", 1, {}, "Enable the PLUS60K RAM expansion"},
    {"+plus60k", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PLUS60K", 0, {}, "Disable the PLUS60K RAM expansion"},
    {"-plus60kimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PLUS60Kfilename", {}, "<name>",
     "Specify name of PLUS60K image"},
    {"-plus60kbase", CALL_FUNCTION, NEEDS_ARG, option_base, nullptr, "PLUS60Kbase", {}, "<base address>",
     "Base address of the PLUS60K expansion"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

} // namespace

int plus60k_register_resources()
{
    // The name comes first because activation through the PLUS60K setting passes it to attach.
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void plus60k_free_resources()
{
    util_replace_string(&p60.filename, nullptr);
}

int plus60k_register_options()
{
    return option_add_table(plus60k_options);
}

void plus60k_init()
{
    // The handle is requested once; later calls find it already set.
    if (p60.log == LOG_DEFAULT) {
        p60.log = log_new_handle("PLUS60");
    }
}

// Only the bank bit is reset; the expansion's contents stay.
void plus60k_reset()
{
    p60.bank = 0;
}

// Detaching at exit uses the same path as switching off, and a disabled expansion reports success.
int plus60k_save_at_exit()
{
    return p60.enabled != 0 ? deactivate() : 0;
}

bool plus60k_enabled()
{
    return on();
}

int plus60k_base()
{
    return p60.base;
}

std::uint8_t *plus60k_ram()
{
    return p60.ram.data();
}

// Addresses below $1000 come from the computer's RAM whatever the bank bit says.
std::uint8_t plus60k_read(std::uint16_t addr)
{
    if (on() && addr >= 0x1000 && p60.bank != 0) {
        return expansion_byte(addr);
    }
    return c64mem_ram[addr];
}

// Must choose by the same conditions as plus60k_read, or a byte would be read back from the other
// memory.
void plus60k_write(std::uint16_t addr, std::uint8_t value)
{
    if (on() && addr >= 0x1000 && p60.bank != 0) {
        expansion_byte(addr) = value;
    } else {
        c64mem_ram[addr] = value;
    }
}

void plus60k_write_register(std::uint16_t, std::uint8_t value)
{
    // Only bit 7 counts: 0x80 selects the expansion, 0x7F the computer's RAM. The address is
    // ignored.
    p60.bank = (value >> 7) & 1;
}

void plus60k_store_watched(std::uint16_t addr, std::uint8_t value)
{
    // The template argument names the store to fall back on, so this and the next three functions
    // differ only in what happens while the expansion is not selected.
    banked_store<vicii_ram_store_watched>(addr, value);
}

void plus60k_store_watched_ecm(std::uint16_t addr, std::uint8_t value)
{
    banked_store<vicii_ram_store_watched_ecm>(addr, value);
}

void plus60k_store_watched_idle(std::uint16_t addr, std::uint8_t value)
{
    banked_store<vicii_ram_store_watched_idle>(addr, value);
}

void plus60k_store_page_ff(std::uint16_t addr, std::uint8_t value)
{
    banked_store<c64mem_store_page_ff>(addr, value);
}

} // namespace ktr
