// The PLUS256K RAM expansion: its bank register and lock, banked RAM handlers, image file, settings
// and options.
#include "c64/plus256k.h"

#include "c64/c64mem.h"
#include "c64/c64ramexp.h"
#include "cart/expansion_ram.h"
#include "cart/reu.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/resources.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// A register write is split into three bank numbers, which the RAM handlers and pointers use to
// address one 256 KB block. The processor's mem_map.ram follows the low bank and the VIC-II's RAM
// base follows its own bank, so each bank change must also move the matching pointer. Activation
// attaches the block and resets the banks; deactivation detaches it and points both users back at
// c64mem_ram.
constexpr std::size_t RAM_SIZE = 262144;
constexpr std::size_t BANK = 65536;

struct plus256k_state {
    int enabled = 0;
    char *filename = nullptr;
    expansion_ram ram{"PLUS256K"};
    std::uint8_t reg = 0;
    int low_bank = 0;
    int high_bank = 0;
    int vic_bank = 0;
    int locked = 0;
    log_handle log = LOG_DEFAULT;
};
plus256k_state p256;

// The setting alone is not proof that there is memory to use, hence the second test.
bool on()
{
    return p256.enabled != 0 && p256.ram.allocated();
}

int activate()
{
    if (p256.ram.attach(p256.log, p256.filename, RAM_SIZE) < 0) {
        return -1;
    }
    log_write_message(p256.log, "PLUS256K hack installed.");
    plus256k_reset();
    return 0;
}

int deactivate()
{
    // Nothing attached counts as success and leaves the pointers alone.
    if (!p256.ram.allocated()) {
        return 0;
    }
    if (p256.ram.detach(p256.log, p256.filename) < 0) {
        return -1;
    }
    // Both pointers may still aim into the detached block, so they must return to the computer's
    // RAM. A failed detach returns before this point.
    vicii_set_ram_base(c64mem_ram);
    mem_map.ram = c64mem_ram;
    return 0;
}

int set_enabled(int value, void *)
{
    return c64ramexp_switch(cpu_lines_user::plus256k, &p256.enabled, value, activate, deactivate);
}

int set_filename(const char *name, void *)
{
    // Passing both functions lets a name change while enabled swap one image for another. The next
    // call receives the wanted and the actual state, which differ if no RAM is attached
    // afterwards.
    const int result = expansion_set_filename(&p256.filename, name, p256.enabled != 0, deactivate, activate);
    c64ramexp_after_reactivation(p256.enabled != 0, plus256k_enabled());
    return result;
}

const resource_string_decl string_settings[] = {
    {"PLUS256Kfilename", "", RES_EVENT_NO, nullptr, &p256.filename, set_filename, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"PLUS256K", 0, RES_EVENT_SAME, 0, &p256.enabled, set_enabled, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row plus256k_options[] = {
    {"-plus256k", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PLUS256K", 1, {}, "Enable the PLUS256K RAM expansion"},
    {"+plus256k", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PLUS256K", 0, {},
     "Disable the PLUS256K RAM expansion"},
    {"-plus256kimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PLUS256Kfilename", {}, "<name>",
     "Specify name of PLUS256K image"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

} // namespace

int plus256k_register_resources()
{
    // The file name is declared before the switch, whose activation hands that name to attach.
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void plus256k_free_resources()
{
    util_replace_string(&p256.filename, nullptr);
}

int plus256k_register_options()
{
    return option_add_table(plus256k_options);
}

void plus256k_init()
{
    // LOG_DEFAULT doubles as the mark for "no handle yet", so repeated calls keep the first
    // handle.
    if (p256.log == LOG_DEFAULT) {
        p256.log = log_new_handle("PLUS256K");
    }
}

// Clears the banks and the lock but not the RAM contents. The pointers are moved along only while
// expansion RAM is in use.
void plus256k_reset()
{
    p256.reg = 0;
    p256.low_bank = p256.high_bank = p256.vic_bank = 0;
    p256.locked = 0;
    if (on()) {
        mem_map.ram = plus256k_low_ram();
        vicii_set_ram_base(p256.ram.data());
    }
}

int plus256k_save_at_exit()
{
    return p256.enabled != 0 ? deactivate() : 0;
}

bool plus256k_enabled()
{
    return on();
}

std::uint8_t *plus256k_ram()
{
    return p256.ram.data();
}

// The result is valid for the current low bank; after a register write it has to be fetched again.
std::uint8_t *plus256k_low_ram()
{
    return p256.ram.data() + static_cast<std::size_t>(p256.low_bank) * BANK;
}

std::uint8_t plus256k_read_low4k(std::uint16_t addr)
{
    return plus256k_low_ram()[addr];
}

void plus256k_write_low4k(std::uint16_t addr, std::uint8_t value)
{
    plus256k_low_ram()[addr] = value;
}

std::uint8_t plus256k_read_high(std::uint16_t addr)
{
    return p256.ram.data()[static_cast<std::size_t>(p256.high_bank) * BANK + addr];
}

void plus256k_write_high(std::uint16_t addr, std::uint8_t value)
{
    p256.ram.data()[static_cast<std::size_t>(p256.high_bank) * BANK + addr] = value;
    // The byte is stored first, then a REU transfer waiting for a write to $FF00 can start.
    if (addr == 0xFF00) {
        reu_run_dma(-1);
    }
}

// Bits 0-1 select the low bank, 2-3 the VIC-II bank, 4 the lock and 6-7 the high bank. The value
// 0x56 gives low 2, VIC-II 1, high 1 and locks. The locking write still takes full effect; later
// ones are ignored until plus256k_reset. The address plays no part.
void plus256k_write_register(std::uint16_t, std::uint8_t value)
{
    if (p256.locked != 0) {
        return;
    }
    p256.reg = value;
    p256.high_bank = value >> 6;
    p256.low_bank = value & 3;
    p256.locked = (value >> 4) & 1;
    mem_map.ram = plus256k_low_ram();
    const int vic = (value >> 2) & 3;
    if (vic != p256.vic_bank) {
        p256.vic_bank = vic;
        vicii_set_ram_base(p256.ram.data() + static_cast<std::size_t>(vic) * BANK);
    }
}

} // namespace ktr
