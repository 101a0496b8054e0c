// IEC drive family (1541, 1541-II, 1570, 1571, 1581): DOS ROM names and loading, the idle method with its ROM
// patch, the RAM expansions, the parallel cable setting, the drive processor's memory map, and the chips of each
// unit (two VIAs, the 1571's and the 1581's CIA, the WD1770).
#include "drive/iecdrive.h"

#include "drive/drivemon.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chips/cia.h"
#include "chips/via.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "drive/drive.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/driveexp.h"
#include "drive/driveidle.h"
#include "drive/drivereach.h"
#include "drive/drivevia.h"
#include "drive/ieeedrive.h"
#include "drive/wd1770.h"

namespace ktr {

namespace {

// In bytes, 16 KB. Besides being the lower limit for a 1541 image, it is the size at or below
// which the image is installed twice, once for each half of the 32 KB ROM area.
constexpr std::size_t ROM_MIN_SIZE = 0x4000;
constexpr std::uint32_t ROM_1541_SUM = 1988651;

// One ROM per drive type, shared by all units of that type; each drive runs from its own copy in
// record.rom, so patches there never reach this image. A file shorter than 32 KB ends at the end
// of image, with size telling how much of it counts. Name belongs to the heap and may be null.
struct family_rom {
    int type;
    const char *label;         // "1541", "1541-II" in messages
    std::size_t min_size;      // the 1541s take 16 KB or more, the others exactly 32 KB
    char *name = nullptr;
    std::uint8_t image[DRIVE_ROM_SIZE] = {};
    std::size_t size = 0;
    int loaded = 0;
};

family_rom roms[] = {
    {DRIVE_TYPE_1541, "1541", ROM_MIN_SIZE},
    {DRIVE_TYPE_1541II, "1541-II", ROM_MIN_SIZE},
    {DRIVE_TYPE_1570, "1570", DRIVE_ROM_SIZE},
    {DRIVE_TYPE_1571, "1571", DRIVE_ROM_SIZE},
    {DRIVE_TYPE_1581, "1581", DRIVE_ROM_SIZE},
};

log_handle rom_log = LOG_ERR;
// While 0, load_rom returns success without touching a file, so names can be set before files can
// be found. iecdrive_load_roms turns it on, iecdrive_resources_free turns it off.
int rom_load_enabled = 0;

int idle_methods[DRIVE_NUM] = {DRIVE_IDLE_TRAP_IDLE, DRIVE_IDLE_TRAP_IDLE, DRIVE_IDLE_TRAP_IDLE, DRIVE_IDLE_TRAP_IDLE};

family_rom *rom_of_type(int type)
{
    for (family_rom &r : roms) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

// Opened on first use, with LOG_ERR standing for "not opened yet"; iecdrive_resources_free puts
// that value back so that the next use opens a new handle.
log_handle the_rom_log()
{
    if (rom_log == LOG_ERR) {
        rom_log = log_new_handle("IECDriveROM");
    }
    return rom_log;
}

// Reads the ROM named in r and hands it to the drives of that type that exist already. Returns 0
// on success and also when loading is still off, so a caller that needs the ROM must look at
// r.loaded too. On failure the type counts as having no ROM, though drives keep the copy they
// have.
int load_rom(family_rom &r)
{
    if (!rom_load_enabled) {
        return 0;
    }
    const char *name = r.name ? r.name : "";
    std::string path;
    // Opened only to learn whether the file exists and under which path; the reading is done by
    // name further down. After the fclose, f serves merely as a "was found" flag and must not be
    // used as a stream.
    std::FILE *f = sysfile_open_found(name, &path, "rb");
    std::error_code ec;
    std::uintmax_t file_size = f ? std::filesystem::file_size(path, ec) : 0;
    if (f) {
        std::fclose(f);
    }
    // Stays negative in both error branches, so a missing file, a wrong size and a failed read all
    // end in the same clean-up below.
    int got = -1;
    if (!f) {
        log_write_error(the_rom_log(), "%s ROM image `%s' not found in %s.", r.label, name, sysfile_search_path());
    } else if (ec || file_size < r.min_size || file_size > DRIVE_ROM_SIZE) {
        log_write_error(the_rom_log(), "%s ROM image `%s' has %llu bytes; %zu to 32768 are expected.", r.label,
                        path.c_str(), static_cast<unsigned long long>(file_size), r.min_size);
    } else {
        // Cleared first because a 16 KB file fills only the upper half, and bytes of a longer
        // predecessor would otherwise remain in the lower one.
        std::memset(r.image, 0, sizeof r.image);
        got = sysfile_read_rom(name, r.image, r.min_size, DRIVE_ROM_SIZE);
    }
    if (got < 0) {
        log_write_error(the_rom_log(), "%s ROM image not found.  Hardware-level %s emulation is not available.",
                        r.label, r.label);
        r.size = 0;
        r.loaded = 0;
        return -1;
    }
    r.size = static_cast<std::size_t>(got);
    r.loaded = 1;
    if (r.type == DRIVE_TYPE_1541) {
        unsigned long sum = 0;
        // Adds up only the bytes that came from the file: for a 16 KB image the loop starts at
        // offset 0x4000. A sum that differs gives a warning and the ROM is used all the same.
        for (std::size_t i = DRIVE_ROM_SIZE - r.size; i < DRIVE_ROM_SIZE; ++i) {
            sum += r.image[i];
        }
        if (sum != ROM_1541_SUM) {
            log_write_warning(the_rom_log(), "Unknown 1541 ROM image.  Sum: %lu.", sum);
        }
    }
    // The order matters: installing overwrites the drive's whole ROM copy, idle patch included, so
    // the patch has to be applied again afterwards.
    for (drive_context *ctx : drive_contexts) {
        if (ctx && ctx->record.type == r.type) {
            iecdrive_install_rom(ctx);
            drive_apply_idle_patch(&ctx->record);
        }
    }
    return 0;
}

int cable_settings[DRIVE_NUM] = {};

// Accepts 0 to 2 and leaves everything as it was for other values. The setting is kept even when
// the unit has no context yet; iecdrive_build_chip_contexts copies it into the record later.
int set_parallel_cable(int value, void *param)
{
    int unit = resource_param_int(param);
    if (value < 0 || value > 2) {
        return -1;
    }
    cable_settings[unit] = value;
    if (drive_context *ctx = drive_contexts[unit]) {
        // The record is updated before the change is announced and the map rebuilt, so that both
        // work with the new cable type.
        ctx->record.parallel_cable = value;
        drive_parallel_cable_changed(unit);
        // The Dolphin port comes and goes in the map of a 1570/1571 at once, in a 1541's at its next
        // rebuild.
        if (drive_type_is_1571(ctx->record.type)) {
            drivemem_build_tables(ctx);
        }
    }
    return 0;
}

// In the same order as roms: the registration tells a row's setter and slot only the row's index,
// so a type added to one list has to be added at the same place in the other.
constexpr drive_rom_name_row rom_names[] = {
    {"DosName1541", "dos1541", "-dos1541", "Specify name of 1541 DOS ROM image"},
    {"DosName1541ii", "d1541II", "-dos1541II", "Specify name of 1541-II DOS ROM image"},
    {"DosName1570", "dos1570", "-dos1570", "Specify name of 1570 DOS ROM image"},
    {"DosName1571", "dos1571", "-dos1571", "Specify name of 1571 DOS ROM image"},
    {"DosName1581", "dos1581", "-dos1581", "Specify name of 1581 DOS ROM image"},
};

// Rejects values outside the range of methods. The record's method must be set before
// drive_apply_idle_patch is called, as that function reads it there to decide between patched and
// saved bytes.
int set_idle_method(int value, void *param)
{
    int unit = resource_param_int(param);
    if (value < DRIVE_IDLE_NO_IDLE || value > DRIVE_IDLE_TRAP_IDLE) {
        return -1;
    }
    idle_methods[unit] = value;
    if (drive_contexts[unit]) {
        drive_contexts[unit]->record.idle_method = value;
        drive_apply_idle_patch(&drive_contexts[unit]->record);
    }
    return 0;
}

int ram_settings[DRIVE_NUM][5] = {};

// The parameter packs unit index and slot as unit * 5 + slot: 13 gives unit index 2 and slot 3,
// the RAM at $8000. Any nonzero value counts as on.
int set_ram_expansion(int value, void *param)
{
    int p = resource_param_int(param);
    int unit = p / 5;
    int slot = p % 5;
    ram_settings[unit][slot] = value ? 1 : 0;
    drive_context *ctx = drive_contexts[unit];
    if (ctx) {
        ctx->record.ram_expansion_enabled[slot] = ram_settings[unit][slot];
        if (ctx->record.type != DRIVE_TYPE_NONE) {
            // The rebuild releases and reallocates the expansion RAM of the 1541 and 1571 types,
            // so switching one slot also clears the contents of the others. Without a drive type
            // there is no map to rebuild.
            drivemem_build_tables(ctx);
        }
    }
    return 0;
}

// ---- Memory handlers --------------------------------------------------------------------------


std::uint8_t read_ram_8k(drive_context *ctx, std::uint16_t address)
{
    return ctx->cpu_data.ram[address & 0x1FFF];
}

void store_ram_8k(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    ctx->cpu_data.ram[address & 0x1FFF] = value;
}


// What a page without a device reads as: the high byte of the address, so $5123 gives $51.
std::uint8_t read_open_bus(drive_context *, std::uint16_t address)
{
    return static_cast<std::uint8_t>(address >> 8);
}

void store_ignore(drive_context *, std::uint16_t, std::uint8_t) {}

// The slot is a template argument because a handler gets only the context and the address. The
// buffer must exist: drivemem_build_tables allocates it before it maps these handlers. The offset
// is the address within its 8 KB block, so $6123 in slot 2 reads byte 0x123.
template <int Slot>
std::uint8_t read_expansion(drive_context *ctx, std::uint16_t address)
{
    return ctx->record.ram_expansion[Slot][address & 0x1FFF];
}

template <int Slot>
void store_expansion(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    ctx->record.ram_expansion[Slot][address & 0x1FFF] = value;
}

constexpr drive_read_func expansion_reads[5] = {read_expansion<0>, read_expansion<1>, read_expansion<2>,
                                                read_expansion<3>, read_expansion<4>};
constexpr drive_store_func expansion_stores[5] = {store_expansion<0>, store_expansion<1>, store_expansion<2>,
                                                  store_expansion<3>, store_expansion<4>};


// Slot n starts at $2000 * (n + 1). These strings are part of the setting names, so changing one
// renames a setting.
const char *const ram_setting_suffix[5] = {"2000", "4000", "6000", "8000", "A000"};

constexpr auto read_ram = drivemem_read_ram_2k;
constexpr auto store_ram = drivemem_store_ram_2k;
constexpr auto read_rom = drivemem_read_rom;
constexpr auto set_pages = drivemem_set_pages;

} // namespace

// The mask repeats the 2 KB across whatever pages are mapped to it: $2345 reaches byte 0x345, just
// as $0345 does.
std::uint8_t drivemem_read_ram_2k(drive_context *ctx, std::uint16_t address)
{
    return ctx->cpu_data.ram[address & 0x7FF];
}

void drivemem_store_ram_2k(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    ctx->cpu_data.ram[address & 0x7FF] = value;
}

// The ROM area stands for $8000-$FFFF, so $C000 reads offset 0x4000. The bytes come from the
// drive's own copy, with the idle patch in it.
std::uint8_t drivemem_read_rom(drive_context *ctx, std::uint16_t address)
{
    return ctx->record.rom[address & 0x7FFF];
}

// Lets code outside recognise pages whose stores have no effect; store_ignore itself is local here
// and cannot be named elsewhere.
bool drivemem_store_ignored(drive_store_func f)
{
    return f == store_ignore;
}

// Maps the pages from first up to, but not including, end. A null handler leaves that direction as
// it was, which is how ROM pages keep store_ignore. A later call overrides an earlier one, so
// callers map the broad areas first and the exceptions after them.
void drivemem_set_pages(drivecpu_data &d, unsigned first, unsigned end, drive_read_func r, drive_store_func s)
{
    for (unsigned p = first; p < end; ++p) {
        if (r) {
            d.read_table[p] = r;
        }
        if (s) {
            d.store_table[p] = s;
        }
    }
}

// Declares a name setting for each row and a flag setting called "Romset" plus that name. The
// string setter gets the row index as its parameter, the flag setter the address of its flag, so
// romset_flags needs one entry per row and must outlive the registration. Returns -1 if either
// table is refused; the flags are not tried once the names have failed.
int drive_rom_names_register(std::span<const drive_rom_name_row> rows, char **(*slot)(std::size_t i),
                             int (*set)(const char *value, void *param), int *romset_flags)
{
    std::vector<resource_string_decl> decls;
    std::vector<std::string> flag_names;
    std::vector<resource_int_decl> flags;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        decls.push_back({rows[i].setting, rows[i].factory, RES_EVENT_NO, nullptr, slot(i), set,
                         resource_param_of(static_cast<std::intptr_t>(i))});
        flag_names.push_back(std::string("Romset") + rows[i].setting);
    }
    // Whether a ROM set file keeps each name; only the ROM-set code reads them.
    constexpr resource_set_int_fn store_flag = [](int value, void *param) {
        *static_cast<int *>(param) = value ? 1 : 0;
        return 0;
    };
    // A second loop because flag_names must be complete before c_str is taken: a push_back that
    // moves the strings would leave earlier pointers dangling.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        flags.push_back({flag_names[i].c_str(), 0, RES_EVENT_NO, 0, &romset_flags[i], store_flag, &romset_flags[i]});
    }
    // An empty entry ends each table, as the declaring calls are given no length.
    decls.push_back({});
    flags.push_back({});
    return resource_declare_strings(decls.data()) < 0 || resource_declare_ints(flags.data()) < 0 ? -1 : 0;
}

int drive_rom_options_register(std::span<const drive_rom_name_row> rows)
{
    std::vector<option_row> options;
    for (const drive_rom_name_row &r : rows) {
        options.push_back({r.option, SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, r.setting, {}, "<name>", r.help});
    }
    options.push_back({});
    return option_add_table(options.data());
}

// Returns true when the slot got a new string and the caller has something to reload, false when
// the name is the same. A null value is stored as an empty string, so the slot is not left null.
// Comparing before releasing also covers a value that is the slot's own string, which would
// otherwise be freed before it is copied.
bool drive_rom_name_replace(char **slot, const char *value)
{
    if (*slot && value && std::strcmp(*slot, value) == 0) {
        return false;
    }
    heap_release(*slot);
    *slot = heap_copy_string(value ? value : "");
    return true;
}

int iecdrive_resources_register()
{
    // Static because the registry keeps the addresses of these flags beyond this call.
    static int romset_flags[std::size(rom_names)] = {};
    if (drive_rom_family_register<roms, load_rom>(rom_names, romset_flags) < 0) {
        return -1;
    }
    for (int unit = 0; unit < DRIVE_NUM; ++unit) {
        char *idle = heap_format("Drive%iIdleMethod", unit + DRIVE_FIRST_UNIT);
        char *cable = heap_format("Drive%iParallelCable", unit + DRIVE_FIRST_UNIT);
        char *ram[5];
        for (int slot = 0; slot < 5; ++slot) {
            ram[slot] = heap_format("Drive%iRAM%s", unit + DRIVE_FIRST_UNIT, ram_setting_suffix[slot]);
        }
        const resource_int_decl ints[] = {
            {idle, DRIVE_IDLE_TRAP_IDLE, RES_EVENT_SAME, 0, &idle_methods[unit], set_idle_method,
             resource_param_of(unit)},
            {ram[0], 0, RES_EVENT_SAME, 0, &ram_settings[unit][0], set_ram_expansion, resource_param_of(unit * 5)},
            {ram[1], 0, RES_EVENT_SAME, 0, &ram_settings[unit][1], set_ram_expansion, resource_param_of(unit * 5 + 1)},
            {ram[2], 0, RES_EVENT_SAME, 0, &ram_settings[unit][2], set_ram_expansion, resource_param_of(unit * 5 + 2)},
            {ram[3], 0, RES_EVENT_SAME, 0, &ram_settings[unit][3], set_ram_expansion, resource_param_of(unit * 5 + 3)},
            {ram[4], 0, RES_EVENT_SAME, 0, &ram_settings[unit][4], set_ram_expansion, resource_param_of(unit * 5 + 4)},
            {cable, 0, RES_EVENT_SAME, 0, &cable_settings[unit], set_parallel_cable, resource_param_of(unit)},
            {},
        };
        // The names can be released right after this call, on success or failure, because the
        // registry has its own copies.
        int r = resource_declare_ints(ints);
        heap_release(idle);
        heap_release(cable);
        for (char *t : ram) {
            heap_release(t);
        }
        if (r < 0) {
            return -1;
        }
    }
    return driveexp_resources_register();
}

// Brings the ROM records back to their state before registration. The image bytes stay, but with
// loaded at 0 the functions here no longer hand them out.
void iecdrive_resources_free()
{
    driveexp_resources_free();
    for (family_rom &r : roms) {
        heap_release(r.name);
        r.name = nullptr;
        r.size = 0;
        r.loaded = 0;
    }
    // A later bring-up applies its factory names before its search path is set, as the first one did;
    // its log table is a new one.
    rom_load_enabled = 0;
    rom_log = LOG_ERR;
}

int iecdrive_cmdline_register()
{
    if (drive_rom_options_register(rom_names) < 0) {
        return -1;
    }
    // The registry copies names, not help texts: those stay literals.
    static const char *const enable_help[5] = {
        "Enable 8KB RAM expansion at $2000-$3FFF", "Enable 8KB RAM expansion at $4000-$5FFF",
        "Enable 8KB RAM expansion at $6000-$7FFF", "Enable 8KB RAM expansion at $8000-$9FFF",
        "Enable 8KB RAM expansion at $A000-$BFFF"};
    static const char *const disable_help[5] = {
        "Disable 8KB RAM expansion at $2000-$3FFF", "Disable 8KB RAM expansion at $4000-$5FFF",
        "Disable 8KB RAM expansion at $6000-$7FFF", "Disable 8KB RAM expansion at $8000-$9FFF",
        "Disable 8KB RAM expansion at $A000-$BFFF"};
    // Only the option names use the lower-case "a000"; the settings they change are spelled with
    // ram_setting_suffix, "A000".
    static const char *const lower_suffix[5] = {"2000", "4000", "6000", "8000", "a000"};
    for (int unit = DRIVE_FIRST_UNIT; unit < DRIVE_FIRST_UNIT + DRIVE_NUM; ++unit) {
        std::string idle_opt = "-drive" + std::to_string(unit) + "idle";
        std::string idle_res = "Drive" + std::to_string(unit) + "IdleMethod";
        std::string cable_opt = "-parallel" + std::to_string(unit);
        std::string cable_res = "Drive" + std::to_string(unit) + "ParallelCable";
        // Held outside the slot loop because the rows point into these strings until
        // option_add_table has run.
        std::string on[5], off[5], res[5];
        // One idle row, ten RAM rows, one cable row and an empty row that ends the table. Slot 3,
        // for example, takes rows 7 (on) and 8 (off).
        option_row rows[13] = {};
        rows[0] = {idle_opt.c_str(), SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, idle_res.c_str(), {}, "<method>",
                   "Set drive idling method (0: no traps, 1: skip cycles, 2: trap idle)"};
        for (int slot = 0; slot < 5; ++slot) {
            on[slot] = "-drive" + std::to_string(unit) + "ram" + lower_suffix[slot];
            off[slot] = "+drive" + std::to_string(unit) + "ram" + lower_suffix[slot];
            res[slot] = "Drive" + std::to_string(unit) + "RAM" + ram_setting_suffix[slot];
            rows[1 + slot * 2] = {on[slot].c_str(), SET_RESOURCE, NO_ARG, nullptr, nullptr, res[slot].c_str(), 1,
                                  {}, enable_help[slot]};
            rows[2 + slot * 2] = {off[slot].c_str(), SET_RESOURCE, NO_ARG, nullptr, nullptr, res[slot].c_str(), 0,
                                  {}, disable_help[slot]};
        }
        rows[11] = {cable_opt.c_str(), SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, cable_res.c_str(), {}, "<type>",
                    "Set parallel cable type (0: none, 1: standard, 2: Dolphin DOS 3)"};
        if (option_add_table(rows) < 0) {
            return -1;
        }
    }
    return driveexp_cmdline_register();
}

// Each unit gets the chips of every type in the family, whatever its present type. A change of
// type then needs no allocation: iecdrive_reset_chips enables the chips that belong to the type
// and disables the rest.
void iecdrive_build_chip_contexts(drive_context *ctx)
{
    ctx->via1 = via1d_build_context(ctx);
    ctx->via2 = via2d_build_context(ctx);
    ctx->cia1571 = cia1571_build_context(ctx);
    ctx->cia1581 = cia1581_build_context(ctx);
    ctx->record.parallel_cable = cable_settings[ctx->unit];
    driveexp_init_drive(ctx);
}

// Needs the contexts from iecdrive_build_chip_contexts. The VIAs are tied to the drive processor's
// own alarms and interrupts, so they run on the drive's time and not the computer's.
void iecdrive_init_chips(drive_context *ctx)
{
    the_rom_log();
    via_chip_init(ctx->via1, ctx->cpu.alarms, ctx->cpu.interrupts, ctx->cpu.guard);
    via_chip_init(ctx->via2, ctx->cpu.alarms, ctx->cpu.interrupts, ctx->cpu.guard);
    drivecia_core_init(ctx);
    wd1770_init(ctx);
}

void iecdrive_reset_chips(drive_context *ctx)
{
    // A reset may come before the chips are set up or after iecdrive_free_chips has cleared the
    // pointers; there is nothing to reset then.
    if (!ctx->via1 || !ctx->via1->t1_alarm) {
        return;
    }
    const int type = ctx->record.type;
    if (drive_type_is_gcr(type)) {
        via_chip_reset(ctx->via1);
        via_chip_reset(ctx->via2);
    } else {
        // Chips the type lacks are disabled, not just skipped, as they may still be active from
        // the type the unit had before.
        via_chip_disable(ctx->via1);
        via_chip_disable(ctx->via2);
    }
    if (drive_type_is_1571(type)) {
        cia_chip_reset(ctx->cia1571);
    } else {
        cia_chip_disable(ctx->cia1571);
    }
    if (type == DRIVE_TYPE_1581) {
        cia_chip_reset(ctx->cia1581);
    } else {
        cia_chip_disable(ctx->cia1581);
    }
    wd1770_reset(static_cast<unsigned>(ctx->unit));
    driveexp_reset_drive(ctx);
}

// The pointers are cleared so that a later iecdrive_reset_chips finds no VIA and returns at once.
void iecdrive_free_chips(drive_context *ctx)
{
    via_context_free(ctx->via1);
    via_context_free(ctx->via2);
    cia_context_free(ctx->cia1571);
    cia_context_free(ctx->cia1581);
    ctx->via1 = nullptr;
    ctx->via2 = nullptr;
    ctx->cia1571 = nullptr;
    ctx->cia1581 = nullptr;
}

void iecdrive_frame_tick()
{
    for (drive_context *ctx : drive_contexts) {
        if (ctx && ctx->record.type == DRIVE_TYPE_1581) {
            wd1770_index_tick(static_cast<unsigned>(ctx->unit));
        }
    }
}

// Builds the page tables from nothing for the record's type: open bus everywhere, then the type's
// RAM, ROM and chips, then whatever driveexp adds on top. Run it after any change of type,
// expansion RAM or cable that alters the map. The order of the calls inside is the priority of the
// devices, the last one mapped winning a page.
void drivemem_build_tables(drive_context *ctx)
{
    drivecpu_data &d = ctx->cpu_data;
    drive_record &rec = ctx->record;
    for (unsigned p = 0; p < 257; ++p) {
        d.read_table[p] = read_open_bus;
        d.store_table[p] = store_ignore;
    }
    if (drive_type_is_serial_gcr(rec.type)) {
        // The 1541 types repeat their first 8 KB four times below $8000, so RAM also answers at
        // $2000, $4000 and $6000, and the first VIA at $1800, $3800, $5800 and $7800.
        for (unsigned base : {0x00u, 0x20u, 0x40u, 0x60u}) {
            set_pages(d, base, base + 0x08, read_ram, store_ram);
        }
        ctx->cpu.stack_page = d.ram + 0x100;
        set_pages(d, 0x80, 0x100, read_rom, nullptr);
        for (unsigned base : {0x00u, 0x20u, 0x40u, 0x60u}) {
            set_pages(d, base + 0x18, base + 0x1C, via1d_read, via1d_store);
            set_pages(d, base + 0x1C, base + 0x20, via2d_read, via2d_store);
        }
        // Comes after RAM, ROM and VIAs because an expansion replaces the mirrors or the ROM at
        // its address: slot 0 covers pages $20-$3F, slot 4 pages $A0-$BF. The old buffer is
        // released first, so each rebuild starts with zeroed expansion RAM.
        for (int slot = 0; slot < 5; ++slot) {
            heap_release(rec.ram_expansion[slot]);
            rec.ram_expansion[slot] = nullptr;
            if (rec.ram_expansion_enabled[slot]) {
                rec.ram_expansion[slot] = static_cast<std::uint8_t *>(heap_alloc_zeroed(1, 0x2000));
                unsigned first = 0x20 + 0x20 * static_cast<unsigned>(slot);
                set_pages(d, first, first + 0x20, expansion_reads[slot], expansion_stores[slot]);
            }
        }
        // Expansion slots 3 and 4 can put RAM at $8000-$BFFF, so only the part from $C000 up is
        // certain to be ROM as far as these slots go.
        rec.rom_fetch_start = 0xC000;
    } else if (drive_type_is_1571(rec.type)) {
        // Sixteen pages for 2 KB of RAM: $0800-$0FFF shows the same bytes as $0000-$07FF.
        set_pages(d, 0x00, 0x10, read_ram, store_ram);
        ctx->cpu.stack_page = d.ram + 0x100;
        set_pages(d, 0x80, 0x100, read_rom, nullptr);
        set_pages(d, 0x18, 0x1C, via1d_read, via1d_store);
        set_pages(d, 0x1C, 0x20, via2d_read, via2d_store);
        set_pages(d, 0x20, 0x30, wd1770_read, wd1770_store);
        set_pages(d, 0x40, 0x80, cia1571_read, cia1571_store);
        // The CIA keeps $4000-$47FF when RAM sits at $4000.
        static constexpr struct {
            int slot;
            unsigned first, end;
        } expansions[] = {{1, 0x48, 0x60}, {2, 0x60, 0x80}};
        // All five slots are released, not only the two used here, since the unit may have been a
        // 1541 with RAM in the others.
        for (int slot = 0; slot < 5; ++slot) {
            heap_release(rec.ram_expansion[slot]);
            rec.ram_expansion[slot] = nullptr;
        }
        // Slot 1 starts at page $48, but its offsets still count from $4000, so $4800 is byte
        // 0x800 of the buffer and the bytes below that are not reached.
        for (const auto &e : expansions) {
            if (rec.ram_expansion_enabled[e.slot]) {
                rec.ram_expansion[e.slot] = static_cast<std::uint8_t *>(heap_alloc_zeroed(1, 0x2000));
                set_pages(d, e.first, e.end, expansion_reads[e.slot], expansion_stores[e.slot]);
            }
        }
        rec.rom_fetch_start = 0x8000;
    } else if (rec.type == DRIVE_TYPE_1581) {
        // The 1581 has 8 KB of RAM without mirrors. Pages $20-$3F get no handler in this branch
        // and stay open bus unless driveexp maps them.
        set_pages(d, 0x00, 0x20, read_ram_8k, store_ram_8k);
        ctx->cpu.stack_page = d.ram + 0x100;
        set_pages(d, 0x80, 0x100, read_rom, nullptr);
        set_pages(d, 0x40, 0x60, cia1581_read, cia1581_store);
        set_pages(d, 0x60, 0x80, wd1770_read, wd1770_store);
        rec.rom_fetch_start = 0x8000;
    } else {
        ieeedrive_map_memory(ctx, rec.type);
    }
    driveexp_map_memory(ctx);
    // Entry 256 catches an access that runs past $FFFF, where $10000 >> 8 is 256, and sends it to
    // page 0 as the 16-bit address would wrap. It is copied after driveexp_map_memory so that it
    // follows a change of page 0 made there.
    d.read_table[256] = d.read_table[0];
    d.store_table[256] = d.store_table[0];
    // From here on, everything that keeps knowledge of the old map is told to drop or renew it,
    // which is only right once the tables are final.
    drivemon_map_rebuilt(ctx);
    drivereach_forget(static_cast<unsigned>(ctx->unit));
    drivecpu_refresh_fetch(ctx); // the window's record of plain pages follows the new map
}

// Turns loading on for good and tries every ROM, even after one has failed. One loaded ROM is
// enough for success; -1 means that none could be loaded.
int iecdrive_load_roms()
{
    rom_load_enabled = 1;
    int any = 0;
    for (family_rom &r : roms) {
        any |= load_rom(r) == 0 && r.loaded;
    }
    return any ? 0 : -1;
}

// The file name the type's ROM is read from (its setting), or null for a type of another family.
const char *iecdrive_rom_name(int type)
{
    const family_rom *r = rom_of_type(type);
    return r != nullptr ? (r->name != nullptr ? r->name : "") : nullptr;
}

// Returns 0 for yes and -1 for no. Before loading has been turned on, a type of this family counts
// as available, so that a drive type can be set before the ROMs are read. DRIVE_TYPE_ANY_SERIAL is
// satisfied by any one loaded ROM, and a type of another family gives -1.
int iecdrive_rom_available(int type)
{
    if (type == DRIVE_TYPE_NONE) {
        return 0;
    }
    if (type == DRIVE_TYPE_ANY_SERIAL) {
        for (const family_rom &r : roms) {
            if (r.loaded) {
                return 0;
            }
        }
        return rom_load_enabled ? -1 : 0;
    }
    const family_rom *r = rom_of_type(type);
    if (!r) {
        return -1;
    }
    return r->loaded || !rom_load_enabled ? 0 : -1;
}

// Copies the type's image into the drive, and leaves the drive's ROM alone when there is none
// loaded. The copy is unpatched, so drive_apply_idle_patch has to follow.
void iecdrive_install_rom(drive_context *ctx)
{
    drive_record &rec = ctx->record;
    const family_rom *r = rom_of_type(rec.type);
    if (!r || !r->loaded) {
        return;
    }
    // A 16 KB image lies in the upper half of its buffer and is copied to both halves, so $8000
    // and $C000 show the same byte. A longer one is copied as it stands.
    if (r->size <= ROM_MIN_SIZE) {
        std::memcpy(rec.rom, r->image + DRIVE_ROM_SIZE - ROM_MIN_SIZE, ROM_MIN_SIZE);
        std::memcpy(rec.rom + ROM_MIN_SIZE, r->image + DRIVE_ROM_SIZE - ROM_MIN_SIZE, ROM_MIN_SIZE);
    } else {
        std::memcpy(rec.rom, r->image, DRIVE_ROM_SIZE);
    }
    drivereach_forget(static_cast<unsigned>(ctx->unit));
    // A fresh copy: the idle patch saves its bytes from this one.
    rec.idle_patch_valid = 0;
}

// Reads the shared image and not a drive's copy, so the idle patch is never seen. With a 16 KB
// ROM, $EC9B becomes 0x4000 + 0x2C9B = 0x6C9B, the same offset a 32 KB one gives, while $8000 is
// folded onto $C000. Returns -1, with out untouched, below $8000 or without a loaded ROM.
int iecdrive_read_rom_byte(int type, std::uint16_t address, std::uint8_t *out)
{
    const family_rom *r = rom_of_type(type);
    if (!r || !r->loaded || address < 0x8000) {
        return -1;
    }
    if (r->size <= ROM_MIN_SIZE) {
        *out = r->image[DRIVE_ROM_SIZE - ROM_MIN_SIZE + (address & 0x3FFF)];
    } else {
        *out = r->image[address & 0x7FFF];
    }
    return 0;
}

// Brings the drive's ROM copy in line with its idle method and may be called repeatedly. Knowledge
// gathered from the old ROM bytes is dropped first, whatever the type. Types other than the 1541s
// and the 1581 are not patched.
void drive_apply_idle_patch(drive_record *rec)
{
    driveidle_forget(static_cast<unsigned>(rec->unit));
    drivereach_forget(static_cast<unsigned>(rec->unit));
    if (rec->type == DRIVE_TYPE_1581) {
        // The 1581's idle loop: its ROM copy is patched whatever the method.
        static constexpr std::uint8_t jump[] = {0x4C, 0xCA, 0xAF};
        std::memcpy(rec->rom + (0xAF6F & 0x7FFF), jump, sizeof jump);
        rec->rom[0xDAEE & 0x7FFF] = 0x00;
        return;
    }
    if (!drive_type_is_serial_gcr(rec->type)) {
        return;
    }
    struct site {
        std::uint16_t address;
        int slot;
        std::uint8_t patched;
    };
    // Address, place in idle_patch_saved and replacement byte. The address is masked to an offset
    // in the ROM copy: $EC9B is 0x6C9B.
    static constexpr site sites[] = {
        {0xEAE4, 4, 0xEA}, {0xEAE5, 5, 0xEA}, {0xEAE8, 6, 0xEA}, {0xEAE9, 7, 0xEA}, {0xEC9B, 0, 0x00},
    };
    // The original bytes are saved once per installed ROM. Saving them on each call would store
    // the patched bytes as originals after the first, and the other idle methods could never get
    // the real ones back.
    if (!rec->idle_patch_valid) {
        for (const site &s : sites) {
            rec->idle_patch_saved[s.slot] = rec->rom[s.address & 0x7FFF];
        }
        rec->idle_patch_valid = 1;
    }
    for (const site &s : sites) {
        rec->rom[s.address & 0x7FFF] =
            rec->idle_method == DRIVE_IDLE_TRAP_IDLE ? s.patched : rec->idle_patch_saved[s.slot];
    }
}

// Writes only the chips the type has: first VIA, second VIA, then a CIA. The sequence is part of
// the snapshot's layout, so iecdrive_snapshot_load_chips has to keep to the same one. The first
// failure ends it with -1.
int iecdrive_snapshot_save_chips(drive_context *ctx, snapshot_file *s)
{
    const int type = ctx->record.type;
    if (drive_type_is_gcr(type) && (via_snapshot_save(ctx->via1, s) < 0 || via_snapshot_save(ctx->via2, s) < 0)) {
        return -1;
    }
    if (drive_type_is_1571(type) && cia_snapshot_save(ctx->cia1571, s) < 0) {
        return -1;
    }
    return type == DRIVE_TYPE_1581 && cia_snapshot_save(ctx->cia1581, s) < 0 ? -1 : 0;
}

// The record's type must already be the one the snapshot was saved with, as it decides which chips
// are read. After a failure the chips read before it keep their loaded state.
int iecdrive_snapshot_load_chips(drive_context *ctx, snapshot_file *s)
{
    const int type = ctx->record.type;
    if (drive_type_is_gcr(type) && (via_snapshot_load(ctx->via1, s) < 0 || via_snapshot_load(ctx->via2, s) < 0)) {
        return -1;
    }
    if (drive_type_is_1571(type) && cia_snapshot_load(ctx->cia1571, s) < 0) {
        return -1;
    }
    return type == DRIVE_TYPE_1581 && cia_snapshot_load(ctx->cia1581, s) < 0 ? -1 : 0;
}

// The VIA is given the line's level, 1 while ATN is low, so it hears of both edges and can choose
// the one it reacts to. The 1581's CIA takes a pulse on its FLAG input instead, which stands for a
// falling edge, so the release of ATN is not passed on.
void iecdrive_signal_atn(drive_context *ctx, int atn_low)
{
    if (drive_type_is_gcr(ctx->record.type)) {
        via_signal_line(ctx->via1, VIA_SIG_CA1, atn_low ? 1 : 0);
    } else if (ctx->record.type == DRIVE_TYPE_1581 && atn_low) {
        cia_pulse_flag(ctx->cia1581);
    }
}

} // namespace ktr
