// Disk images in the true drives, least form: no unit has a drive of its own yet, so no image is ever turned
// into GCR data; attaching leaves the image to the virtual drive.
#pragma once

namespace ktr {

struct disk_image_handle;

// 0 when the image became the unit's disk in GCR form; -1 otherwise (always, until drives exist).
int driveimage_mount(disk_image_handle *image, unsigned unit);
// 0, or -1 for a unit outside 8-11.
int driveimage_unmount(disk_image_handle *image, unsigned unit);

} // namespace ktr
