// Snapshot modules of the virtual drive: one empty marker module "VDRIVEIMAGE%i" (version 1.0) per unit with an
// attached image; the images themselves travel with the drive snapshot.
#pragma once

namespace ktr {

struct snapshot_file;

int vdrive_snapshot_write_images(snapshot_file *snapshot, int first_unit);
int vdrive_snapshot_read_images(snapshot_file *snapshot, int first_unit);
// Opens the log "VDriveSnapshot".
void vdrive_snapshot_module_init();

} // namespace ktr
