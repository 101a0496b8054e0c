// IEEE drive family: DOS ROM names and loading, the memory maps of the 2031 and of the controller
// types, and the chips of each unit with their snapshot modules.
#include "drive/ieeedrive.h"

#include <cstring>

#include "chips/riot.h"
#include "chips/via.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/drivevia.h"
#include "drive/iecdrive.h"
#include "drive/fdc.h"
#include "drive/ieee488.h"
#include "drive/riotd.h"
#include "drive/via2031.h"

namespace ktr {

namespace {

// Keeps the family's ROM images and sets up each unit by its drive type: memory map, chips and
// snapshots. Names set early are just stored; ieeedrive_load_roms switches loading on, and from
// then on a new name reads its image and copies it into the units that use it. A unit has its chip
// contexts built, then initialised, and reset picks the chips that work for its type: the VIA of
// the 2031, or two RIOTs and the floppy controller. The 1001, 8050 and 8250 share one image.
struct family_rom {
    // Unused places hold 0, which rom_of_type skips so that type 0 matches no row.
    int types[3];
    const char *label;     // in the setting names
    const char *message;   // the types named when the image is missing
    std::size_t size;      // exact
    std::uint16_t base;    // where the image starts in the drive's map
    char *name = nullptr;
    // Room for the largest image, 16 KB; size tells how much of it is used.
    std::uint8_t image[0x4000] = {};
    int loaded = 0;
};

// The order must match rom_names, since setting i stores its name in roms[i], and
// ieeedrive_load_roms treats the last row separately. Base plus size is $10000 in each row, so an
// image ends at $FFFF, where the 6502 vectors lie.
family_rom roms[] = {
    {{DRIVE_TYPE_2031, 0, 0}, "2031", "2031", 0x4000, 0xC000},
    {{DRIVE_TYPE_2040, 0, 0}, "2040", "2040", 0x2000, 0xE000},
    {{DRIVE_TYPE_3040, 0, 0}, "3040", "3040", 0x3000, 0xD000},
    {{DRIVE_TYPE_4040, 0, 0}, "4040", "4040", 0x3000, 0xD000},
    {{DRIVE_TYPE_1001, DRIVE_TYPE_8050, DRIVE_TYPE_8250}, "1001", "1001/8050/8250", 0x4000, 0xC000},
};

log_handle rom_log = LOG_ERR;
// While 0, setting a name reads nothing and ieeedrive_rom_available accepts the family's types
// unseen.
int rom_load_enabled = 0;
int romset_flags[5] = {};

family_rom *rom_of_type(int type)
{
    for (family_rom &r : roms) {
        for (int t : r.types) {
            if (t != 0 && t == type) {
                return &r;
            }
        }
    }
    return nullptr;
}

log_handle the_rom_log()
{
    if (rom_log == LOG_ERR) {
        rom_log = log_new_handle("IEEEDriveROM");
    }
    return rom_log;
}

// At start-up a missing image is no news: hardly anyone has these ROMs, and a type that needs one is
// refused with its own message. A ROM named by the user that cannot be read is told.
int load_rom(family_rom &r, bool quiet = false)
{
    if (!rom_load_enabled) {
        return 0;
    }
    // Wiped first so that no byte of the former ROM is left if the read fails. Units keep the copy
    // they already hold in that case.
    std::memset(r.image, 0, sizeof r.image);
    if (sysfile_read_rom(r.name ? r.name : "", r.image, r.size, r.size) < 0) {
        r.loaded = 0;
        if (quiet) {
            return -1;
        }
        log_write_error(the_rom_log(), "%s ROM image not found.  Hardware-level %s emulation is not available.",
                        r.label, r.message);
        return -1;
    }
    r.loaded = 1;
    // record.rom is a copy, so units of this type need it renewed.
    for (drive_context *ctx : drive_contexts) {
        if (ctx && rom_of_type(ctx->record.type) == &r) {
            ieeedrive_install_rom(ctx);
        }
    }
    return 0;
}

// A name the user sets is told when it cannot be read.
int load_named_rom(family_rom &r)
{
    // drive_rom_family_register takes a function called with one argument, where load_rom's
    // default would not apply.
    return load_rom(r);
}

constexpr drive_rom_name_row rom_names[] = {
    {"DosName2031", "dos2031", "-dos2031", "Specify name of 2031 DOS ROM image"},
    {"DosName2040", "dos2040", "-dos2040", "Specify name of 2040 DOS ROM image"},
    {"DosName3040", "dos3040", "-dos3040", "Specify name of 3040 DOS ROM image"},
    {"DosName4040", "dos4040", "-dos4040", "Specify name of 4040 DOS ROM image"},
    {"DosName1001", "dos1001", "-dos1001", "Specify name of 1001/8050/8250 DOS ROM image"},
};

// ---- Memory handlers --------------------------------------------------------------------------

// Zero page and stack share the controller types' 256 bytes of DOS RAM.
std::uint8_t read_ram_256(drive_context *ctx, std::uint16_t address)
{
    // $0105 and $0005 are the same byte, which is why the stack page of these types is set to
    // d.ram.
    return ctx->cpu_data.ram[address & 0xFF];
}

void store_ram_256(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    ctx->cpu_data.ram[address & 0xFF] = value;
}

// The 4 KB shared with the floppy controller: four 1 KB quarters at $1000, $2000, $3000, $4000, each
// mirrored across its 4 KB block.
unsigned shared_offset(std::uint16_t address)
{
    // For $2345 this is 2 * $400 + $345 - $400 = $745, and $2745 gives the same. Addresses $1000
    // to $4FFF yield 0 to $FFF; a lower one would wrap below zero.
    return ((address >> 12) * 0x400u + (address & 0x3FFu)) - 0x400u;
}

std::uint8_t read_shared(drive_context *ctx, std::uint16_t address)
{
    // The first 256 bytes of ram are the DOS RAM, so shared memory takes $100 to $10FF.
    return ctx->cpu_data.ram[0x100 + shared_offset(address)];
}

void store_shared(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    ctx->cpu_data.ram[0x100 + shared_offset(address)] = value;
}

} // namespace

int drive_type_is_ieee(int type)
{
    return type == DRIVE_TYPE_2031 || drive_type_has_fdc(type);
}

int ieeedrive_resources_register()
{
    return drive_rom_family_register<roms, load_named_rom>(rom_names, romset_flags);
}

void ieeedrive_resources_free()
{
    for (family_rom &r : roms) {
        heap_release(r.name);
        r.name = nullptr;
        r.loaded = 0;
    }
    rom_load_enabled = 0;
    rom_log = LOG_ERR;
}

int ieeedrive_cmdline_register()
{
    return drive_rom_options_register(rom_names);
}

void ieeedrive_build_chip_contexts(drive_context *ctx)
{
    // Unit 0 gets its own owner bit and data byte; the other units use those of position 1.
    ctx->ieee_hooks = ieee488_drive_line_ops(ctx->unit == 0 ? 0 : 1);
    ctx->via1_ieee = via2031_build_context(ctx);
    ctx->riot1 = riot1d_build_context(ctx);
    ctx->riot2 = riot2d_build_context(ctx);
}

void ieeedrive_init_chips(drive_context *ctx)
{
    the_rom_log();
    via_chip_init(ctx->via1_ieee, ctx->cpu.alarms, ctx->cpu.interrupts, ctx->cpu.guard);
    fdc_init_drive(ctx);
    riot_chip_init(ctx->riot1, ctx->cpu.alarms, ctx->cpu.guard);
    riot_chip_init(ctx->riot2, ctx->cpu.alarms, ctx->cpu.guard);
}

void ieeedrive_reset_chips(drive_context *ctx)
{
    // One test stands for all three chips, as they are built and initialised together.
    if (!ctx->via1_ieee || !ctx->via1_ieee->t1_alarm) {
        return;
    }
    const int type = ctx->record.type;
    if (type == DRIVE_TYPE_2031) {
        via_chip_reset(ctx->via1_ieee);
    } else {
        // The chips of other types are turned off, since a unit keeps all contexts whatever its
        // type.
        via_chip_disable(ctx->via1_ieee);
    }
    fdc_reset_drive(static_cast<unsigned>(ctx->unit), type);
    if (drive_type_has_fdc(type)) {
        riot_chip_reset(ctx->riot1);
        riot_chip_reset(ctx->riot2);
    } else {
        riot_chip_disable(ctx->riot1);
        riot_chip_disable(ctx->riot2);
    }
}

void ieeedrive_free_chips(drive_context *ctx)
{
    via_context_free(ctx->via1_ieee);
    riot_context_free(ctx->riot1);
    riot_context_free(ctx->riot2);
    ctx->via1_ieee = nullptr;
    ctx->riot1 = nullptr;
    ctx->riot2 = nullptr;
}

void ieeedrive_map_memory(drive_context *ctx, int type)
{
    drivecpu_data &d = ctx->cpu_data;
    drive_record &rec = ctx->record;
    if (type == DRIVE_TYPE_2031) {
        ctx->cpu.stack_page = d.ram + 0x100;
        // 2 KB of RAM answer at $0000, $2000, $4000 and $6000; ends of ranges are exclusive, so
        // each covers eight pages.
        for (unsigned base : {0x00u, 0x20u, 0x40u, 0x60u}) {
            drivemem_set_pages(d, base, base + 0x08, drivemem_read_ram_2k, drivemem_store_ram_2k);
        }
        drivemem_set_pages(d, 0x18, 0x1C, via2031_read, via2031_store);
        drivemem_set_pages(d, 0x1C, 0x20, via2d_read, via2d_store);
        drivemem_set_pages(d, 0xC0, 0x100, drivemem_read_rom, nullptr);
        rec.rom_fetch_start = 0xC000;
        return;
    }
    if (!drive_type_has_fdc(type)) {
        return;
    }
    // Needs a row in roms for each controller type, since its base decides where ROM starts.
    const family_rom *r = rom_of_type(type);
    drivemem_set_pages(d, r->base >> 8, 0x100, drivemem_read_rom, nullptr);
    rec.rom_fetch_start = r->base;
    ctx->cpu.stack_page = d.ram;
    // The 1 KB pattern of RAM and RIOT pages repeats four times below $1000, so $0405 is the same
    // RAM byte as $0005.
    for (unsigned group = 0; group < 0x10; group += 4) {
        drivemem_set_pages(d, group, group + 2, read_ram_256, store_ram_256);
        drivemem_set_pages(d, group + 2, group + 4, riotd_read, riotd_store);
    }
    drivemem_set_pages(d, 0x10, 0x50, read_shared, store_shared);
}

int ieeedrive_load_roms()
{
    rom_load_enabled = 1;
    for (int i = 0; i < 4; ++i) {
        load_rom(roms[i], true);
    }
    // The result is that of the 1001/8050/8250 image; failures of the other four pass silently.
    return load_rom(roms[4], true);
}

void ieeedrive_install_rom(drive_context *ctx)
{
    const family_rom *r = rom_of_type(ctx->record.type);
    if (!r || !r->loaded) {
        return;
    }
    // record.rom starts at $8000: base $D000 becomes offset $5000, and $3000 bytes end at its 32
    // KB limit.
    std::memcpy(ctx->record.rom + (r->base & 0x7FFF), r->image, r->size);
}

int ieeedrive_read_rom_byte(int type, std::uint16_t address, std::uint8_t *out)
{
    const family_rom *r = rom_of_type(type);
    // No upper check is needed, because the images reach $FFFF, the highest address a 16-bit value
    // holds.
    if (!r || !r->loaded || address < r->base) {
        return -1;
    }
    *out = r->image[address - r->base];
    return 0;
}

// The file name the type's ROM is read from (its setting), or null for a type of another family.
const char *ieeedrive_rom_name(int type)
{
    const family_rom *r = rom_of_type(type);
    return r != nullptr ? (r->name != nullptr ? r->name : "") : nullptr;
}

int ieeedrive_rom_available(int type)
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
        return -1;
    }
    const family_rom *r = rom_of_type(type);
    if (!r) {
        return -1;
    }
    return r->loaded || !rom_load_enabled ? 0 : -1;
}

int ieeedrive_snapshot_save_chips(drive_context *ctx, snapshot_file *s)
{
    const int type = ctx->record.type;
    if (type == DRIVE_TYPE_2031) {
        return via_snapshot_save(ctx->via1_ieee, s) < 0 ? -1 : 0;
    }
    if (drive_type_has_fdc(type)) {
        if (riot_snapshot_save(ctx->riot1, s) < 0 || riot_snapshot_save(ctx->riot2, s) < 0 ||
            fdc_snapshot_save(s, static_cast<unsigned>(ctx->unit)) < 0) {
            return -1;
        }
    }
    return 0;
}

int ieeedrive_snapshot_load_chips(drive_context *ctx, snapshot_file *s)
{
    // The record's type must be restored beforehand, as it picks the modules to read.
    const int type = ctx->record.type;
    if (type == DRIVE_TYPE_2031) {
        return via_snapshot_load(ctx->via1_ieee, s) < 0 ? -1 : 0;
    }
    if (drive_type_has_fdc(type)) {
        if (riot_snapshot_load(ctx->riot1, s) < 0 || riot_snapshot_load(ctx->riot2, s) < 0 ||
            fdc_snapshot_load(s, static_cast<unsigned>(ctx->unit)) < 0) {
            return -1;
        }
    }
    return 0;
}

int ieeedrive_attach_image(disk_image_handle *image, unsigned unit)
{
    return fdc_attach_image(image, unit);
}

int ieeedrive_detach_image(disk_image_handle *image, unsigned unit)
{
    return fdc_detach_image(image, unit);
}

void ieeedrive_notify_atn(int level, drive_context *ctx)
{
    via2031_notify_atn(ctx, level);
    if (drive_type_has_fdc(ctx->record.type)) {
        riot2d_notify_atn(ctx, level);
    }
}

} // namespace ktr
