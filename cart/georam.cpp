// GEORAM: the paged window, its two registers, the image file, the settings and options, and the
// snapshot module.
#include "cart/georam.h"

#include "cart/expansion_ram.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"

#include <span>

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

namespace {

// Snapshot module "GEORAM" 0.0: the size in KB, the page and block registers, then the RAM at that size.
struct georam_snapshot_image {
    std::uint32_t size_kb = 0;
    std::uint8_t page = 0;
    std::uint8_t block = 0;
};

// `ram_at(kb, ram)` names the RAM of a unit of that size (a reader switches the unit to it first): false when
// the unit cannot take the size.
template <class Io, class Ram>
void georam_fields(Io &io, georam_snapshot_image &f, Ram &&ram_at)
{
    std::span<std::uint8_t> ram;
    if (!io.u32(f.size_kb) || !io.check(ram_at(f.size_kb, ram))) {
        return;
    }
    io.u8(f.page);
    io.u8(f.block);
    io.bytes(ram.data(), ram.size());
}

} // namespace

int georam_snapshot_write(snapshot_file *s)
{
    georam_snapshot_image f{static_cast<std::uint32_t>(georam.size_kb), static_cast<std::uint8_t>(georam.page),
                            static_cast<std::uint8_t>(georam.block)};
    const auto unit_ram = [](std::uint32_t, std::span<std::uint8_t> &ram) {
        ram = {georam.ram.data(), georam.ram.size()};
        return true;
    };
    return snapshot_write_module(s, SNAP_MODULE, 0, 0, [&](snapshot_writer &w) { georam_fields(w, f, unit_ram); });
}

int georam_snapshot_read(snapshot_file *s)
{
    snapshot_module *m = nullptr;
    std::uint8_t minor = 0;
    if (const int found = expansion_snapshot_find(georam, s, SNAP_MODULE, &m, &minor); found != 0) {
        return found;
    }
    const auto sized_ram = [](std::uint32_t kb, std::span<std::uint8_t> &ram) {
        if (!expansion_snapshot_size(georam, kb, GEORAM_MAX_SIZE_KB)) {
            return false;
        }
        ram = {georam.ram.data(), georam.ram.size()};
        return true;
    };
    georam_snapshot_image f;
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { georam_fields(r, f, sized_ram); }, SNAP_MODULE)) {
        return -1;
    }
    snapshot_end_module(m);
    set_page(f.page);
    set_block(f.block);
    return 0;
}

int georam_save_at_exit()
{
    return expansion_deactivate(georam);
}

} // namespace ktr
