// Drive snapshot: the "DRIVE" module with the mechanics of units 8 and 9, each enabled drive's processor and
// chips, optionally the disks ("GCRIMAGE%i", "IMAGE%i", "NOIMAGE%i") and ROMs ("DRIVEROM%i"), and the virtual
// drive's image modules for the units the true drives do not cover.
#include "drive/drivesnapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

#include "core/log.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/driveimage.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "drive/ieeedrive.h"
#include "drive/rotation.h"
#include "media/attach.h"
#include "media/diskimage.h"
#include "media/gcr.h"
#include "media/vdrive_snapshot.h"

namespace ktr {

namespace {

constexpr int SNAPSHOT_UNITS = 2;

struct unit_fields {
    std::uint32_t bit_fraction, attach_clock, pending_bits;
    std::uint8_t byte_ready, clock_mhz;
    std::uint16_t half_track;
    std::uint32_t detach_clock;
    std::uint8_t id0, id1, extend, finish_byte;
    std::uint32_t head_position;
    std::uint8_t read_latch, write_latch, idle_method, last_mode, parallel_cable, write_protected;
    std::uint32_t rotation_clock, zone_position, type;
};

// The checks below are the reader's: a writer writes what the drive holds.
template <class Io>
constexpr bool is_reader = std::is_same_v<Io, snapshot_reader>;

// A check the walkers cannot make as they read: the range depends on a field stored later, or the field is one
// of many bytes read as a block. Made once all before it was read whole and in range; a value out of range is
// logged with the module and the field and marks `refused`.
void check_read(const snapshot_reader &r, bool &refused, const char *module, const snapshot_range &range,
                std::uint64_t value)
{
    if (!r.failed() && !refused) {
        refused = !snapshot_check_range(module, range, value);
    }
}

void name_of(char *out, std::size_t size, const char *stem, int unit)
{
    std::snprintf(out, size, "%s%i", stem, unit);
}

// The half tracks a type's mechanics reach. The drives with a controller of their own and a unit without a
// drive only show the track a job named (any byte); their half track never points into GCR data.
void half_track_range(int type, std::uint32_t &low, std::uint32_t &high)
{
    low = 2;
    if (type == DRIVE_TYPE_NONE || drive_type_has_fdc(type)) {
        low = 0;
        high = 510;
    } else if (type == DRIVE_TYPE_1581) {
        high = 160;  // track 80
    } else {
        high = drive_type_is_1571(type) && type != DRIVE_TYPE_1570 ? 140 : 84;
    }
}

// The "DRIVE" module 1.0 as read, before any of it is applied.
struct drive_module {
    std::uint32_t standard = 0;
    unit_fields f[SNAPSHOT_UNITS] = {};
    std::uint32_t reattach[SNAPSHOT_UNITS] = {};
    std::uint8_t overflow[SNAPSHOT_UNITS] = {1, 1};
    std::uint8_t mechanics[SNAPSHOT_UNITS] = {};
    bool short_units = false; // the module ends before the units' fields do
    bool refused = false;     // a field checked by check_read was out of range (logged)
};

// One unit's fields in file order, each checked against what the drive can hold: a half track outside the disk or
// a head past the longest track would point the mechanics outside the disk's data. The half track's range depends
// on the drive type stored last, so it is checked once the type is in.
template <class Io>
void unit_fields_list(Io &io, unit_fields &f, int unit, drive_module &d)
{
    char field[48];
    const auto named = [&](const char *what) {
        std::snprintf(field, sizeof field, "%s of unit %d", what, unit + DRIVE_FIRST_UNIT);
        return field;
    };
    io.u32(f.bit_fraction, {0, 0xFFFF, named("bit fraction")});
    io.u32(f.attach_clock);
    io.u32(f.pending_bits);
    io.u8(f.byte_ready, {0, 1, named("byte-ready line")});
    io.u8(f.clock_mhz, {0, 2, named("clock rate")});
    io.u16(f.half_track);
    io.u32(f.detach_clock);
    io.u8(f.id0);
    io.u8(f.id1);
    io.u8(f.extend, {DRIVE_EXTEND_NEVER, DRIVE_EXTEND_ACCESS, named("extend policy")});
    io.u8(f.finish_byte, {0, 1, named("finish byte")});
    io.u32(f.head_position, {0, GCR_MAX_TRACK_SIZE - 1, named("head position")});
    io.u8(f.read_latch);
    io.u8(f.write_latch);
    io.u8(f.idle_method, {DRIVE_IDLE_NO_IDLE, DRIVE_IDLE_TRAP_IDLE, named("idle method")});
    io.u8(f.last_mode);
    io.u8(f.parallel_cable, {0, 2, named("parallel cable")});
    io.u8(f.write_protected, {0, 1, named("write protection")});
    io.u32(f.rotation_clock);
    io.u32(f.zone_position, {0, 4 * 4096 - 1, named("zone table position")});
    io.u32(f.type);
    if constexpr (is_reader<Io>) {
        const int type = static_cast<int>(f.type);
        if (!io.failed() && !d.refused && type != DRIVE_TYPE_NONE && !drive_type_is_iec(type) &&
            !drive_type_is_ieee(type)) {
            log_write_error(LOG_DEFAULT, "The snapshot holds a drive of type %u, which is not emulated.", f.type);
            d.refused = true;
        }
        std::uint32_t low = 0, high = 0;
        half_track_range(type, low, high);
        check_read(io, d.refused, "DRIVE", {low, high, named("half track")}, f.half_track);
    }
}

// The module's fields in file order: the video standard, each unit's fields, then (added by later writers, so a
// module that ends before them still loads) each unit's re-attach clock, and each unit's byte-ready overflow and
// mechanics bits.
template <class Io>
void drive_fields(Io &io, drive_module &d)
{
    io.u32(d.standard);
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        unit_fields_list(io, d.f[u], u, d);
    }
    if constexpr (is_reader<Io>) {
        d.short_units = io.failed() && !io.refused() && !d.refused;
    }
    for (auto &clock : d.reattach) {
        io.u32(clock);
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        io.u8(d.overflow[u], {0, 1, u == 0 ? "byte-ready overflow of unit 8" : "byte-ready overflow of unit 9"});
        io.u8(d.mechanics[u], {0, 7, u == 0 ? "mechanics bits of unit 8" : "mechanics bits of unit 9"});
    }
}

// Snapshot module "GCRIMAGE%i" 1.0: the tracks' GCR data, their speed zones, their sizes. No size may pass the
// longest track, and the zones are the four there are (checked once the sizes are in).
template <class Io>
void gcr_fields(Io &io, gcr_track_image &g, const char *module, bool &refused)
{
    io.bytes(g.data, sizeof g.data);
    io.bytes(g.speed_zone, sizeof g.speed_zone);
    char field[40];
    for (unsigned t = 0; t < GCR_NUM_TRACKS; t++) {
        std::snprintf(field, sizeof field, "size of track %u", t + 1);
        io.u32(g.size[t], {0, GCR_MAX_TRACK_SIZE, field});
    }
    if constexpr (is_reader<Io>) {
        const auto *zone = std::find_if(std::begin(g.speed_zone), std::end(g.speed_zone),
                                        [](std::uint8_t z) { return z > 3; });
        if (zone != std::end(g.speed_zone)) {
            check_read(io, refused, module, {0, 3, "speed zone"}, *zone);
        }
    }
}

// Snapshot module "DRIVEROM%i" 1.0: the ROM's upper BYTES bytes.
template <class Io>
void rom_fields(Io &io, std::uint8_t *rom, std::size_t bytes)
{
    io.bytes(rom, bytes);
}

// One unit's fields as the drive holds them now, with its rotation's zone table position.
unit_fields unit_of(const drive_record &r, std::uint32_t zone_position)
{
    return unit_fields{r.saved_bit_fraction,
                       r.attach_clock,
                       r.saved_pending_bits,
                       static_cast<std::uint8_t>(r.byte_ready_line),
                       static_cast<std::uint8_t>(r.clock_mhz),
                       static_cast<std::uint16_t>(r.current_half_track),
                       r.detach_clock,
                       r.disk_id[0],
                       r.disk_id[1],
                       static_cast<std::uint8_t>(r.extend_image_policy),
                       static_cast<std::uint8_t>(r.saved_finish_byte),
                       r.head_position,
                       r.read_latch,
                       r.write_latch,
                       static_cast<std::uint8_t>(r.idle_method),
                       static_cast<std::uint8_t>(r.saved_last_mode),
                       static_cast<std::uint8_t>(r.parallel_cable),
                       static_cast<std::uint8_t>(r.write_protected),
                       r.saved_rotation_clock,
                       zone_position,
                       static_cast<std::uint32_t>(r.enabled ? r.type : 0)};
}

// The mechanics of one unit as read (its type, idle method, zone table position and clocks are taken apart).
void take_unit(drive_record &r, const unit_fields &f, std::uint8_t overflow, std::uint8_t mechanics)
{
    r.saved_bit_fraction = f.bit_fraction;
    r.saved_pending_bits = f.pending_bits;
    r.byte_ready_line = f.byte_ready;
    r.clock_mhz = f.clock_mhz ? f.clock_mhz : 1;
    r.current_half_track = f.half_track;
    r.disk_id[0] = f.id0;
    r.disk_id[1] = f.id1;
    r.extend_image_policy = f.extend;
    r.saved_finish_byte = f.finish_byte;
    r.head_position = f.head_position;
    r.read_latch = f.read_latch;
    r.write_latch = f.write_latch;
    r.saved_last_mode = f.last_mode;
    r.parallel_cable = f.parallel_cable;
    r.write_protected = f.write_protected;
    r.saved_rotation_clock = f.rotation_clock;
    r.byte_ready_overflow = overflow;
    r.mechanics_bits = mechanics;
}

// The index of the unit's track in the GCR data, or -1 for a half track beyond it (the 1581 and the IEEE
// drives keep their disks as sectors).
int gcr_track_index(const drive_record &r)
{
    const int index = r.current_half_track / 2 - 1;
    return r.current_half_track >= 2 && index < static_cast<int>(GCR_NUM_TRACKS) ? index : -1;
}

// Points the mechanics at the track of the half track; with `settle`, also takes its size and keeps the head
// on it (the disk attached now may be another than the snapshot's, with shorter tracks).
void point_at_track(drive_record &r, bool settle)
{
    const int index = gcr_track_index(r);
    r.track_data = r.gcr != nullptr && index >= 0 ? r.gcr->data + static_cast<unsigned>(index) * GCR_MAX_TRACK_SIZE
                                                   : nullptr;
    if (!settle) {
        return;
    }
    r.track_size = r.track_data != nullptr ? r.gcr->size[index] : 0;
    if (r.track_size == 0) {
        r.head_position = 0;
    } else if (r.head_position >= r.track_size) {
        r.head_position %= r.track_size;
    }
}

int write_gcr(snapshot_file *s, drive_record &rec)
{
    char name[24];
    name_of(name, sizeof name, "GCRIMAGE", rec.unit);
    drive_settle_speed_zones(&rec);
    bool unused = false;
    return snapshot_write_module(s, name, 1, 0, [&](snapshot_writer &w) { gcr_fields(w, *rec.gcr, name, unused); });
}

int write_image(snapshot_file *s, drive_record &rec)
{
    char name[24];
    // A sector image of the 1541 family is always held as GCR data: only its absence is recorded here.
    name_of(name, sizeof name, rec.image ? "IMAGE" : "NOIMAGE", rec.unit);
    if (rec.image) {
        return 0;
    }
    return snapshot_write_module(s, name, 1, 0, [](snapshot_writer &) {});
}

int read_gcr(snapshot_file *s, drive_record &rec)
{
    char name[24];
    name_of(name, sizeof name, "GCRIMAGE", rec.unit);
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, name, &major, &minor);
    if (!m) {
        return 0;
    }
    if (rec.gcr == nullptr) {
        snapshot_end_module(m);
        return -1;
    }
    // Read aside and checked whole: the drive's disk changes only for a module that holds a disk.
    auto g = std::make_unique<gcr_track_image>();
    bool refused = false;
    snapshot_reader reader(m, minor, name);
    gcr_fields(reader, *g, name, refused);
    snapshot_end_module(m);
    if (reader.failed() || refused) {
        return -1;
    }
    // The snapshot's own disk: its head lies on the track it was saved on.
    const int index = gcr_track_index(rec);
    if (index >= 0 && g->size[index] > 0) {
        char field[40];
        std::snprintf(field, sizeof field, "head position of unit %d", rec.unit + DRIVE_FIRST_UNIT);
        if (!snapshot_check_range(name, {0, g->size[index] - 1, field}, rec.head_position)) {
            return -1;
        }
    }
    *rec.gcr = *g;
    rec.gcr_loaded = 1;
    rec.speed_zones_pending = 0;
    // The drive runs on the snapshot's disk alone: nothing it writes may land in the file attached now, which
    // holds another disk. The disk is shown write-protected so no save seems to succeed and then vanish.
    if (rec.image) {
        rec.image->gcr = nullptr;
    }
    rec.image = nullptr;
    rec.track_dirty = 0;
    rec.write_protected = 1;
    log_write_warning(rec.log,
                      "Unit %d runs on the disk stored in the snapshot; it is write-protected, and the attached "
                      "image file is left untouched.",
                      rec.unit + DRIVE_FIRST_UNIT);
    return 0;
}

int read_image(snapshot_file *s, drive_record &rec)
{
    char name[24];
    std::uint8_t major = 0, minor = 0;
    name_of(name, sizeof name, "NOIMAGE", rec.unit);
    snapshot_module *m = snapshot_find_module(s, name, &major, &minor);
    if (m) {
        snapshot_end_module(m);
        attach_detach_disk_image_now(rec.unit + DRIVE_FIRST_UNIT);
        return 0;
    }
    name_of(name, sizeof name, "IMAGE", rec.unit);
    m = snapshot_find_module(s, name, &major, &minor);
    if (!m) {
        return 0;
    }
    // Only the controller drives' images travel as blocks; none of those is built in.
    snapshot_end_module(m);
    log_write_error(rec.log, "The snapshot's sector image for unit %d cannot be restored.", rec.unit + DRIVE_FIRST_UNIT);
    return -1;
}

// A unit made the type the module names: switched off, or that drive with its ROM (a 1571CR's from CR_ROM), memory
// map, idle method and bus.
void configure_unit(drive_context *ctx, const unit_fields &f, const std::uint8_t *cr_rom)
{
    drive_record &r = ctx->record;
    const int unit = ctx->unit + DRIVE_FIRST_UNIT;
    const int type = static_cast<int>(f.type);
    r.side = 0;
    gcr_rotation_build_tables(r.clock_mhz == 2, static_cast<unsigned>(ctx->unit));
    drivecpu_build_sync_tables(ctx);
    point_at_track(r, false);
    if (type == DRIVE_TYPE_NONE) {
        drive_disable(ctx);
        resource_assign_int_fmt("Drive%iType", 0, unit);
        return;
    }
    if (type == DRIVE_TYPE_1571CR) {
        r.type = type;
        std::memcpy(r.rom, cr_rom, DRIVE_ROM_SIZE);
    } else if (r.type != type) {
        resource_assign_int_fmt("Drive%iType", type, unit);
    }
    r.enabled = 1;
    iecdrive_install_rom(ctx);
    ieeedrive_install_rom(ctx);
    drivemem_build_tables(ctx);
    resource_assign_int_fmt("Drive%iIdleMethod", f.idle_method, unit);
    drive_apply_idle_patch(&r);
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, static_cast<unsigned>(unit), drive_type_fits_bus(type, 1));
}

// The 1541s keep 16 KB of ROM at $C000; the 1570/1571 and the 1581 a whole 32 KB.
std::size_t rom_bytes_of(int type)
{
    return drive_type_is_1571(type) || type == DRIVE_TYPE_1581 ? DRIVE_ROM_SIZE : 0x4000;
}

// 0 when the unit's "DRIVEROM%i" module is there and holds BYTES bytes, which go to TO.
int read_rom_module(snapshot_file *s, int unit, std::uint8_t *to, std::size_t bytes)
{
    char name[24];
    name_of(name, sizeof name, "DRIVEROM", unit);
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, name, &major, &minor);
    if (!m) {
        return -1;
    }
    const bool whole = snapshot_read_whole(m, minor, [&](snapshot_reader &r) { rom_fields(r, to, bytes); }, name);
    if (whole) {
        snapshot_end_module(m);
    }
    return whole ? 0 : -1;
}

int read_rom(snapshot_file *s, drive_context *ctx)
{
    char name[24];
    name_of(name, sizeof name, "DRIVEROM", ctx->unit);
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, name, &major, &minor);
    if (!m) {
        return 0;
    }
    const std::size_t bytes = rom_bytes_of(ctx->record.type);
    std::uint8_t *rom = ctx->record.rom + DRIVE_ROM_SIZE - bytes;
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { rom_fields(r, rom, bytes); }, name)) {
        return -1;
    }
    snapshot_end_module(m);
    ctx->record.idle_patch_valid = 0;
    drive_apply_idle_patch(&ctx->record);
    return 0;
}

int write_rom(snapshot_file *s, drive_context *ctx)
{
    char name[24];
    name_of(name, sizeof name, "DRIVEROM", ctx->unit);
    const std::size_t bytes = rom_bytes_of(ctx->record.type);
    std::uint8_t *rom = ctx->record.rom + DRIVE_ROM_SIZE - bytes;
    return snapshot_write_module(s, name, 1, 0, [&](snapshot_writer &w) { rom_fields(w, rom, bytes); });
}

} // namespace

int drive_snapshot_save(snapshot_file *s, int save_disks, int save_roms)
{
    const int on = drive_true_emulation_setting() && drive_true_emulation_active();
    if (vdrive_snapshot_write_images(s, on ? 10 : 8) < 0) {
        return -1;
    }
    if (!on) {
        return 0;
    }
    drive_run_all_until(drive_host_clock());
    drive_flush_gcr_all();
    std::uint32_t zones[4] = {};
    gcr_rotation_save(zones);

    drive_module d;
    int standard = 0;
    resource_fetch_int("MachineVideoStandard", &standard);
    d.standard = static_cast<std::uint32_t>(standard);
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        const drive_record &r = drive_contexts[u]->record;
        d.f[u] = unit_of(r, zones[u]);
        d.reattach[u] = r.reattach_clock;
        d.overflow[u] = static_cast<std::uint8_t>(r.byte_ready_overflow);
        d.mechanics[u] = static_cast<std::uint8_t>(r.mechanics_bits);
    }
    if (snapshot_write_module(s, "DRIVE", 1, 0, [&](snapshot_writer &w) { drive_fields(w, d); }) < 0) {
        return -1;
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        drive_context *ctx = drive_contexts[u];
        if (ctx->record.enabled &&
            (drivecpu_snapshot_write(ctx, s) < 0 || iecdrive_snapshot_save_chips(ctx, s) < 0 ||
             ieeedrive_snapshot_save_chips(ctx, s) < 0)) {
            return -1;
        }
    }
    if (save_disks) {
        for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
            drive_record &r = drive_contexts[u]->record;
            if ((r.gcr_loaded ? write_gcr(s, r) : write_image(s, r)) < 0) {
                return -1;
            }
        }
    }
    if (save_roms) {
        for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
            if (drive_contexts[u]->record.enabled && write_rom(s, drive_contexts[u]) < 0) {
                return -1;
            }
        }
    }
    return 0;
}

namespace {

// 1 when the snapshot has no "DRIVE" module, 0 when it was read and every field is in range, -1 (logged) when
// it is short or holds what this build cannot run. Changes nothing.
int read_drive_module(snapshot_file *s, drive_module &d)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, "DRIVE", &major, &minor);
    if (!m) {
        return 1;
    }
    snapshot_reader reader(m, minor, "DRIVE");
    drive_fields(reader, d);
    snapshot_end_module(m);
    if (d.short_units) {
        log_write_error(LOG_DEFAULT, "Snapshot module DRIVE is cut short.");
        return -1;
    }
    return reader.refused() || d.refused ? -1 : 0;
}

} // namespace

int drive_snapshot_check(snapshot_file *s)
{
    drive_module d;
    return read_drive_module(s, d) < 0 ? -1 : 0;
}

int drive_snapshot_load(snapshot_file *s)
{
    drive_module d;
    const int found = read_drive_module(s, d);
    if (found < 0) {
        return -1;
    }
    if (found > 0) {
        resource_assign_int("DriveTrueEmulation", 0);
        return vdrive_snapshot_read_images(s, 8);
    }
    drive_flush_gcr_all();
    unit_fields (&f)[SNAPSHOT_UNITS] = d.f;
    const std::uint32_t (&reattach)[SNAPSHOT_UNITS] = d.reattach;
    const std::uint8_t (&overflow)[SNAPSHOT_UNITS] = d.overflow;
    const std::uint8_t (&mechanics)[SNAPSHOT_UNITS] = d.mechanics;

    // The 1571CR has no ROM setting: it runs only on the ROM the snapshot carries.
    static std::uint8_t cr_rom[SNAPSHOT_UNITS][DRIVE_ROM_SIZE];
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        if (f[u].type == DRIVE_TYPE_1571CR && read_rom_module(s, u, cr_rom[u], DRIVE_ROM_SIZE) < 0) {
            log_write_warning(drive_contexts[u]->record.log,
                              "The snapshot's 1571CR on unit %d carries no 32 KB DOS ROM: the unit is switched off.",
                              u + DRIVE_FIRST_UNIT);
            f[u].type = DRIVE_TYPE_NONE;
        }
    }
    resource_assign_int("DriveTrueEmulation", 1);

    // Units 10 and 11 keep their rotation: their state is taken as it is, units 8 and 9 from the module.
    std::uint32_t zones[4] = {};
    gcr_rotation_save(zones);
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        take_unit(drive_contexts[u]->record, f[u], overflow[u], mechanics[u]);
        zones[u] = f[u].zone_position;
    }
    gcr_rotation_restore(zones);
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        configure_unit(drive_contexts[u], f[u], cr_rom[u]);
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        drive_context *ctx = drive_contexts[u];
        if (ctx->record.enabled &&
            (drivecpu_snapshot_read(ctx, s) < 0 || iecdrive_snapshot_load_chips(ctx, s) < 0 ||
             ieeedrive_snapshot_load_chips(ctx, s) < 0)) {
            return -1;
        }
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        drive_record &r = drive_contexts[u]->record;
        if (read_image(s, r) < 0 || read_gcr(s, r) < 0) {
            return -1;
        }
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        if (read_rom(s, drive_contexts[u]) < 0) {
            return -1;
        }
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        drive_context *ctx = drive_contexts[u];
        drive_record &r = ctx->record;
        point_at_track(r, true);
        if (r.type != DRIVE_TYPE_NONE && r.enabled) {
            // The snapshot's disk (or the attached image) is already in the GCR data: no new mount here.
            disk_image_handle *keep = r.image;
            r.image = nullptr;
            drive_enable(ctx);
            r.image = keep;
            r.attach_clock = f[u].attach_clock;
            r.detach_clock = f[u].detach_clock;
            r.reattach_clock = reattach[u];
        }
    }
    drive_route_bus();
    iecbus_update_lines();
    drive_report_ui_status();
    return vdrive_snapshot_read_images(s, 10);
}

} // namespace ktr
