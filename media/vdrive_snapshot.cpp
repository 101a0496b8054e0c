// Snapshot modules of the virtual drive.
#include "media/vdrive_snapshot.h"

#include "media/pending_core.h"

namespace ktr {

namespace {
log_handle snapshot_log = LOG_ERR;
} // namespace

void vdrive_snapshot_module_init()
{
    snapshot_log = log_new_handle("VDriveSnapshot");
}

} // namespace ktr
