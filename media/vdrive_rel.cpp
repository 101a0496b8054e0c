// Relative files of the virtual drive: refused with a clear status until they are served.
#include "media/vdrive_rel.h"

#include "media/cbmdos.h"
#include "core/lib.h"
#include "core/log.h"
#include "media/vdrive.h"
#include "media/vdrive_command.h"

namespace ktr {

namespace {
log_handle rel_log = LOG_ERR;
} // namespace

void vdrive_rel_module_init()
{
    rel_log = log_new_handle("VDriveREL");
}

int vdrive_rel_open(virtual_drive *record, unsigned channel, const cbmdos_open_request *request)
{
    log_write_message(rel_log, "Relative file '%s' on channel %u is not supported.", request->name.c_str(), channel);
    vdrive_set_status(record, CBMDOS_IPE_UNIMPL, 0, 0);
    return 2;
}

} // namespace ktr
