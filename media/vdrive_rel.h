// Relative files of the virtual drive. They are not served yet: opening one reports "03,UNIMPLEMENTED".
#pragma once

namespace ktr {

struct virtual_drive;
struct cbmdos_open_request;

// Opens a relative file on a channel; 2 with the DOS status set when it cannot be opened.
int vdrive_rel_open(virtual_drive *record, unsigned channel, const cbmdos_open_request *request);
// Opens the log "VDriveREL".
void vdrive_rel_module_init();

} // namespace ktr
