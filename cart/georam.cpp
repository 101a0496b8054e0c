// GEORAM: the paged window, its two registers, the image file, the settings and options, and the
// snapshot module.
#include "cart/georam.h"

#include "cart/expansion_ram.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/snapshot.h"

namespace ktr {

namespace {

constexpr const char *SNAP_MODULE = "GEORAM";

bool size_fits(int kb)
{
    for (int s = 64; s <= GEORAM_MAX_SIZE_KB; s *= 2) {
        if (s == kb) {
            return true;
        }
    }
    return false;
}

struct georam_state : expansion_unit {
    georam_state() : expansion_unit("GEORAM", 512, size_fits, georam_reset) {}
    int page = 0;
    int block = 0;
};
georam_state georam;
// The record the settings rows hand their setters.
constexpr expansion_unit *unit = &georam;

int blocks()
{
    return georam.size_kb / 16;
}

void set_page(std::uint8_t value)
{
    georam.page = value % 64;
}

void set_block(std::uint8_t value)
{
    georam.block = value % blocks();
}

std::uint8_t &window_byte(std::uint16_t addr)
{
    return georam.ram.data()[static_cast<std::size_t>(georam.block) * 16384 + georam.page * 256 + (addr & 0xFF)];
}

const resource_string_decl string_settings[] = {
    {"GEORAMfilename", "", RES_EVENT_NO, nullptr, &georam.filename, expansion_set_filename, unit},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"GEORAM", 0, RES_EVENT_STRICT, 0, &georam.enabled, expansion_set_enabled, unit},
    {"GEORAMsize", 512, RES_EVENT_NO, 0, &georam.size_kb, expansion_set_size, unit},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row georam_options[] = {
    {"-georam", SET_RESOURCE, NO_ARG, nullptr, nullptr, "GEORAM", 1, {}, "Enable the GEORAM expansion unit"},
    {"+georam", SET_RESOURCE, NO_ARG, nullptr, nullptr, "GEORAM", 0, {}, "Disable the GEORAM expansion unit"},
    {"-georamimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "GEORAMfilename", {}, "<name>",
     "Specify name of GEORAM image"},
    {"-georamsize", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "GEORAMsize", {}, "<size in KB>",
     "Size of the GEORAM expansion unit"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

} // namespace

int georam_register_resources()
{
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void georam_free_resources()
{
    expansion_free_resources(georam);
}

int georam_register_options()
{
    return option_add_table(georam_options);
}

void georam_init()
{
    expansion_open_log(georam, "GEORAM");
}

void georam_reset()
{
    georam.page = 0;
    georam.block = 0;
}

bool georam_enabled()
{
    return georam.on();
}

std::uint32_t georam_ram_size()
{
    return static_cast<std::uint32_t>(georam.ram.size());
}

std::uint8_t *georam_ram()
{
    return georam.ram.data();
}

std::uint8_t georam_read_paged_ram(std::uint16_t addr)
{
    return window_byte(addr);
}

void georam_write_paged_ram(std::uint16_t addr, std::uint8_t value)
{
    window_byte(addr) = value;
}

std::uint8_t georam_read_register(std::uint16_t addr)
{
    return static_cast<std::uint8_t>((addr & 1) != 0 ? georam.block : georam.page);
}

void georam_write_register(std::uint16_t addr, std::uint8_t value)
{
    if ((addr & 1) != 0) {
        set_block(value);
    } else {
        set_page(value);
    }
}

int georam_snapshot_write(snapshot_file *s)
{
    snapshot_module *m = snapshot_begin_module(s, SNAP_MODULE, 0, 0);
    if (m == nullptr) {
        return -1;
    }
    const bool ok = snapshot_put_u32(m, static_cast<std::uint32_t>(georam.size_kb)) == 0 &&
                    snapshot_put_u8(m, static_cast<std::uint8_t>(georam.page)) == 0 &&
                    snapshot_put_u8(m, static_cast<std::uint8_t>(georam.block)) == 0 &&
                    snapshot_put_bytes(m, georam.ram.data(), georam.ram.size()) == 0;
    snapshot_end_module(m);
    return ok ? 0 : -1;
}

int georam_snapshot_read(snapshot_file *s)
{
    snapshot_module *m = nullptr;
    if (const int opened = expansion_snapshot_open(georam, s, SNAP_MODULE, GEORAM_MAX_SIZE_KB, &m); opened != 0) {
        return opened;
    }
    std::uint8_t page = 0;
    std::uint8_t block = 0;
    if (snapshot_get_u8(m, &page) < 0 || snapshot_get_u8(m, &block) < 0 ||
        snapshot_get_bytes(m, georam.ram.data(), georam.ram.size()) < 0) {
        snapshot_end_module(m);
        return -1;
    }
    snapshot_end_module(m);
    set_page(page);
    set_block(block);
    return 0;
}

int georam_save_at_exit()
{
    return expansion_deactivate(georam);
}

} // namespace ktr
