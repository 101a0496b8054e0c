// Drive snapshot: the "DRIVE" module with the mechanics of units 8 and 9, each enabled drive's processor and
// chips, optionally the disks ("GCRIMAGE%i", "IMAGE%i", "NOIMAGE%i") and ROMs ("DRIVEROM%i"), and the virtual
// drive's image modules for the units the true drives do not cover.
#include "drive/drivesnapshot.h"

#include <cstdio>
#include <cstring>
#include <memory>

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

int put_unit(snapshot_module *m, const unit_fields &f)
{
    return snapshot_put_u32(m, f.bit_fraction) < 0 || snapshot_put_u32(m, f.attach_clock) < 0 ||
                   snapshot_put_u32(m, f.pending_bits) < 0 || snapshot_put_u8(m, f.byte_ready) < 0 ||
                   snapshot_put_u8(m, f.clock_mhz) < 0 || snapshot_put_u16(m, f.half_track) < 0 ||
                   snapshot_put_u32(m, f.detach_clock) < 0 || snapshot_put_u8(m, f.id0) < 0 ||
                   snapshot_put_u8(m, f.id1) < 0 || snapshot_put_u8(m, f.extend) < 0 ||
                   snapshot_put_u8(m, f.finish_byte) < 0 || snapshot_put_u32(m, f.head_position) < 0 ||
                   snapshot_put_u8(m, f.read_latch) < 0 || snapshot_put_u8(m, f.write_latch) < 0 ||
                   snapshot_put_u8(m, f.idle_method) < 0 || snapshot_put_u8(m, f.last_mode) < 0 ||
                   snapshot_put_u8(m, f.parallel_cable) < 0 || snapshot_put_u8(m, f.write_protected) < 0 ||
                   snapshot_put_u32(m, f.rotation_clock) < 0 || snapshot_put_u32(m, f.zone_position) < 0 ||
                   snapshot_put_u32(m, f.type) < 0
               ? -1
               : 0;
}

int get_unit(snapshot_module *m, unit_fields &f)
{
    return snapshot_get_u32(m, &f.bit_fraction) < 0 || snapshot_get_u32(m, &f.attach_clock) < 0 ||
                   snapshot_get_u32(m, &f.pending_bits) < 0 || snapshot_get_u8(m, &f.byte_ready) < 0 ||
                   snapshot_get_u8(m, &f.clock_mhz) < 0 || snapshot_get_u16(m, &f.half_track) < 0 ||
                   snapshot_get_u32(m, &f.detach_clock) < 0 || snapshot_get_u8(m, &f.id0) < 0 ||
                   snapshot_get_u8(m, &f.id1) < 0 || snapshot_get_u8(m, &f.extend) < 0 ||
                   snapshot_get_u8(m, &f.finish_byte) < 0 || snapshot_get_u32(m, &f.head_position) < 0 ||
                   snapshot_get_u8(m, &f.read_latch) < 0 || snapshot_get_u8(m, &f.write_latch) < 0 ||
                   snapshot_get_u8(m, &f.idle_method) < 0 || snapshot_get_u8(m, &f.last_mode) < 0 ||
                   snapshot_get_u8(m, &f.parallel_cable) < 0 || snapshot_get_u8(m, &f.write_protected) < 0 ||
                   snapshot_get_u32(m, &f.rotation_clock) < 0 || snapshot_get_u32(m, &f.zone_position) < 0 ||
                   snapshot_get_u32(m, &f.type) < 0
               ? -1
               : 0;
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

// Every field of one unit checked against what the drive can hold, before anything changes: a half track
// outside the disk or a head past the longest track would point the mechanics outside the disk's data.
bool unit_in_range(const unit_fields &f, int unit)
{
    char field[48];
    const auto check = [&](const char *what, std::uint64_t value, std::uint32_t low, std::uint32_t high) {
        std::snprintf(field, sizeof field, "%s of unit %d", what, unit + DRIVE_FIRST_UNIT);
        return snapshot_check_range("DRIVE", {low, high, field}, value);
    };
    std::uint32_t low = 0, high = 0;
    half_track_range(static_cast<int>(f.type), low, high);
    return check("half track", f.half_track, low, high) &&
           check("head position", f.head_position, 0, GCR_MAX_TRACK_SIZE - 1) &&
           check("clock rate", f.clock_mhz, 0, 2) && check("byte-ready line", f.byte_ready, 0, 1) &&
           check("extend policy", f.extend, DRIVE_EXTEND_NEVER, DRIVE_EXTEND_ACCESS) &&
           check("finish byte", f.finish_byte, 0, 1) &&
           check("idle method", f.idle_method, DRIVE_IDLE_NO_IDLE, DRIVE_IDLE_TRAP_IDLE) &&
           check("parallel cable", f.parallel_cable, 0, 2) &&
           check("write protection", f.write_protected, 0, 1) && check("bit fraction", f.bit_fraction, 0, 0xFFFF) &&
           check("zone table position", f.zone_position, 0, 4 * 4096 - 1);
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
    snapshot_module *m = snapshot_begin_module(s, name, 1, 0);
    if (!m) {
        return -1;
    }
    drive_settle_speed_zones(&rec);
    const gcr_track_image *g = rec.gcr;
    if (snapshot_put_bytes(m, g->data, sizeof g->data) < 0 ||
        snapshot_put_bytes(m, g->speed_zone, sizeof g->speed_zone) < 0 ||
        snapshot_put_u32_array(m, g->size, GCR_NUM_TRACKS) < 0) {
        snapshot_end_module(m);
        return -1;
    }
    return snapshot_end_module(m);
}

int write_image(snapshot_file *s, drive_record &rec)
{
    char name[24];
    // A sector image of the 1541 family is always held as GCR data: only its absence is recorded here.
    name_of(name, sizeof name, rec.image ? "IMAGE" : "NOIMAGE", rec.unit);
    if (rec.image) {
        return 0;
    }
    snapshot_module *m = snapshot_begin_module(s, name, 1, 0);
    return m ? snapshot_end_module(m) : -1;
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
    // Read aside and checked whole: the drive's disk changes only for a module that holds a disk.
    auto g = std::make_unique<gcr_track_image>();
    if (rec.gcr == nullptr || snapshot_get_bytes(m, g->data, sizeof g->data) < 0 ||
        snapshot_get_bytes(m, g->speed_zone, sizeof g->speed_zone) < 0 ||
        snapshot_get_u32_array(m, g->size, GCR_NUM_TRACKS) < 0) {
        snapshot_end_module(m);
        return -1;
    }
    snapshot_end_module(m);
    for (unsigned t = 0; t < GCR_NUM_TRACKS; t++) {
        char field[40];
        std::snprintf(field, sizeof field, "size of track %u", t + 1);
        if (!snapshot_check_range(name, {0, GCR_MAX_TRACK_SIZE, field}, g->size[t])) {
            return -1;
        }
    }
    for (std::uint8_t zone : g->speed_zone) {
        if (zone > 3) {
            snapshot_check_range(name, {0, 3, "speed zone"}, zone);
            return -1;
        }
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
    int r = snapshot_get_bytes(m, to, bytes);
    snapshot_end_module(m);
    return r;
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
    int r = snapshot_get_bytes(m, ctx->record.rom + DRIVE_ROM_SIZE - bytes, bytes);
    snapshot_end_module(m);
    if (r < 0) {
        return -1;
    }
    ctx->record.idle_patch_valid = 0;
    drive_apply_idle_patch(&ctx->record);
    return 0;
}

int write_rom(snapshot_file *s, drive_context *ctx)
{
    char name[24];
    name_of(name, sizeof name, "DRIVEROM", ctx->unit);
    snapshot_module *m = snapshot_begin_module(s, name, 1, 0);
    if (!m) {
        return -1;
    }
    const std::size_t bytes = rom_bytes_of(ctx->record.type);
    if (snapshot_put_bytes(m, ctx->record.rom + DRIVE_ROM_SIZE - bytes, bytes) < 0) {
        snapshot_end_module(m);
        return -1;
    }
    return snapshot_end_module(m);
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
    drive_run_all_until(maincpu_clock);
    drive_flush_gcr_all();
    std::uint32_t zones[4] = {};
    gcr_rotation_save(zones);

    snapshot_module *m = snapshot_begin_module(s, "DRIVE", 1, 0);
    if (!m) {
        return -1;
    }
    int standard = 0;
    resource_fetch_int("MachineVideoStandard", &standard);
    int bad = snapshot_put_u32(m, static_cast<std::uint32_t>(standard)) < 0;
    for (int u = 0; u < SNAPSHOT_UNITS && !bad; ++u) {
        const drive_record &r = drive_contexts[u]->record;
        unit_fields f{r.saved_bit_fraction,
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
                      zones[u],
                      static_cast<std::uint32_t>(r.enabled ? r.type : 0)};
        bad = put_unit(m, f) < 0;
    }
    for (int u = 0; u < SNAPSHOT_UNITS && !bad; ++u) {
        bad = snapshot_put_u32(m, drive_contexts[u]->record.reattach_clock) < 0;
    }
    for (int u = 0; u < SNAPSHOT_UNITS && !bad; ++u) {
        const drive_record &r = drive_contexts[u]->record;
        bad = snapshot_put_u8(m, static_cast<std::uint8_t>(r.byte_ready_overflow)) < 0 ||
              snapshot_put_u8(m, static_cast<std::uint8_t>(r.mechanics_bits)) < 0;
    }
    if (snapshot_end_module(m) < 0 || bad) {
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

// The "DRIVE" module as read, before any of it is applied.
struct drive_module {
    unit_fields f[SNAPSHOT_UNITS] = {};
    std::uint32_t standard = 0;
    std::uint32_t reattach[SNAPSHOT_UNITS] = {};
    std::uint8_t overflow[SNAPSHOT_UNITS] = {1, 1};
    std::uint8_t mechanics[SNAPSHOT_UNITS] = {};
};

// 1 when the snapshot has no "DRIVE" module, 0 when it was read and every field is in range, -1 (logged) when
// it is short or holds what this build cannot run. Changes nothing.
int read_drive_module(snapshot_file *s, drive_module &d)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, "DRIVE", &major, &minor);
    if (!m) {
        return 1;
    }
    bool whole = snapshot_get_u32(m, &d.standard) == 0;
    for (auto &unit : d.f) {
        whole = whole && get_unit(m, unit) == 0;
    }
    if (whole) {
        for (auto &r : d.reattach) {
            snapshot_get_u32(m, &r);
        }
        for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
            snapshot_get_u8(m, &d.overflow[u]);
            snapshot_get_u8(m, &d.mechanics[u]);
        }
    }
    snapshot_end_module(m);
    if (!whole) {
        log_write_error(LOG_DEFAULT, "Snapshot module DRIVE is cut short.");
        return -1;
    }
    for (const auto &unit : d.f) {
        if (unit.type != DRIVE_TYPE_NONE && !drive_type_is_iec(static_cast<int>(unit.type)) &&
            !drive_type_is_ieee(static_cast<int>(unit.type))) {
            log_write_error(LOG_DEFAULT, "The snapshot holds a drive of type %u, which is not emulated.", unit.type);
            return -1;
        }
    }
    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        if (!unit_in_range(d.f[u], u) ||
            !snapshot_check_range("DRIVE", {0, 1, u == 0 ? "byte-ready overflow of unit 8" : "byte-ready overflow of unit 9"},
                                  d.overflow[u]) ||
            !snapshot_check_range("DRIVE", {0, 7, u == 0 ? "mechanics bits of unit 8" : "mechanics bits of unit 9"},
                                  d.mechanics[u])) {
            return -1;
        }
    }
    return 0;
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
        drive_record &r = drive_contexts[u]->record;
        r.saved_bit_fraction = f[u].bit_fraction;
        r.saved_pending_bits = f[u].pending_bits;
        r.byte_ready_line = f[u].byte_ready;
        r.clock_mhz = f[u].clock_mhz ? f[u].clock_mhz : 1;
        r.current_half_track = f[u].half_track;
        r.disk_id[0] = f[u].id0;
        r.disk_id[1] = f[u].id1;
        r.extend_image_policy = f[u].extend;
        r.saved_finish_byte = f[u].finish_byte;
        r.head_position = f[u].head_position;
        r.read_latch = f[u].read_latch;
        r.write_latch = f[u].write_latch;
        r.saved_last_mode = f[u].last_mode;
        r.parallel_cable = f[u].parallel_cable;
        r.write_protected = f[u].write_protected;
        r.saved_rotation_clock = f[u].rotation_clock;
        r.byte_ready_overflow = overflow[u];
        r.mechanics_bits = mechanics[u];
        zones[u] = f[u].zone_position;
    }
    gcr_rotation_restore(zones);

    for (int u = 0; u < SNAPSHOT_UNITS; ++u) {
        drive_context *ctx = drive_contexts[u];
        drive_record &r = ctx->record;
        int type = static_cast<int>(f[u].type);
        r.side = 0;
        gcr_rotation_build_tables(r.clock_mhz == 2, static_cast<unsigned>(u));
        drivecpu_build_sync_tables(ctx);
        point_at_track(r, false);
        if (type == DRIVE_TYPE_NONE) {
            drive_disable(ctx);
            resource_assign_int_fmt("Drive%iType", 0, u + DRIVE_FIRST_UNIT);
            continue;
        }
        if (type == DRIVE_TYPE_1571CR) {
            r.type = type;
            std::memcpy(r.rom, cr_rom[u], DRIVE_ROM_SIZE);
        } else if (r.type != type) {
            resource_assign_int_fmt("Drive%iType", type, u + DRIVE_FIRST_UNIT);
        }
        r.enabled = 1;
        iecdrive_install_rom(ctx);
        ieeedrive_install_rom(ctx);
        drivemem_build_tables(ctx);
        resource_assign_int_fmt("Drive%iIdleMethod", f[u].idle_method, u + DRIVE_FIRST_UNIT);
        drive_apply_idle_patch(&r);
        iecbus_configure_units(IECBUS_DRIVE_PRESENT, static_cast<unsigned>(u + DRIVE_FIRST_UNIT),
                               drive_type_fits_bus(type, 1));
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
