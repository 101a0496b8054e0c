// Snapshot modules of the virtual drive: empty "VDRIVEIMAGE%i" markers for the units with an image.
#include "media/vdrive_snapshot.h"

#include "core/log.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "media/attach.h"
#include "media/vdrive.h"

#include <cstdio>

namespace ktr {

namespace {

// Writes and reads one field-less marker module per unit, so a snapshot tells which units up to 11
// had an image. Writing asks the attach code for a unit's virtual drive and passes over a unit
// without one or without an image. Reading closes each marker it finds and restores nothing from
// it. Both sides build the module name through the same helper, so the names match. The log handle
// stays LOG_ERR until the module init has run.
log_handle snapshot_log = LOG_ERR;

constexpr uint8_t VDRIVE_SNAP_MAJOR = 1;
constexpr uint8_t VDRIVE_SNAP_MINOR = 0;
constexpr int LAST_UNIT = 11;

void module_name(char *out, size_t size, int unit)
{
    std::snprintf(out, size, "VDRIVEIMAGE%i", unit & 0xff);
}

} // namespace

void vdrive_snapshot_module_init()
{
    snapshot_log = log_new_handle("VDriveSnapshot");
}

int vdrive_snapshot_write_images(snapshot_file *snapshot, int first_unit)
{
    for (int unit = first_unit; unit <= LAST_UNIT; unit++) {
        virtual_drive *record = attach_unit_vdrive(static_cast<unsigned>(unit));
        if (record == nullptr || record->image == nullptr) {
            continue;
        }
        char name[32];
        module_name(name, sizeof name, unit);
        // The marker carries no fields.
        if (snapshot_write_module(snapshot, name, VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR, [](snapshot_writer &) {}) < 0) {
            // One failed module ends the writing; markers already written for lower units stay in
            // the snapshot.
            return -1;
        }
    }
    return 0;
}

int vdrive_snapshot_read_images(snapshot_file *snapshot, int first_unit)
{
    for (int unit = first_unit; unit <= LAST_UNIT; unit++) {
        char name[32];
        module_name(name, sizeof name, unit);
        uint8_t major = 0, minor = 0;
        snapshot_module *m = snapshot_find_module(snapshot, name, &major, &minor);
        if (m == nullptr) {
            // The first unit without a marker ends the reading, and the result is still 0.
            break;
        }
        if (major > VDRIVE_SNAP_MAJOR || minor != VDRIVE_SNAP_MINOR) {
            // Accepted all the same: the module carries no fields.
            log_write_message(snapshot_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
                              VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR);
        }
        snapshot_end_module(m);
    }
    return 0;
}

} // namespace ktr
