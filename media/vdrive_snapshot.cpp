// Snapshot modules of the virtual drive.
#include "media/vdrive_snapshot.h"

#include "core/lib.h"
#include "core/log.h"

namespace ktr {

namespace {
log_handle snapshot_log = LOG_ERR;
} // namespace

void vdrive_snapshot_module_init()
{
    snapshot_log = log_new_handle("VDriveSnapshot");
}

} // namespace ktr
