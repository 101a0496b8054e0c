// Disk images in the true drives: an attached image becomes the unit's GCR data (sectors encoded with their
// error bytes, G64 tracks as they are), and what the drive writes goes back to the image track by track.
#pragma once

namespace ktr {

struct disk_image_handle;
struct drive_record;

void driveimage_open_log();
// 0 when the image became the unit's disk in GCR form; -1 otherwise (unit outside 8-11, an image the unit's
// drive type does not read, an unreadable BAM or G64).
int driveimage_mount(disk_image_handle *image, unsigned unit);
// Writes back, clears the GCR data and forgets the image; 0, or -1 for a unit outside 8-11.
int driveimage_unmount(disk_image_handle *image, unsigned unit);
void drive_set_layout_single_sided(drive_record *rec);
// The single-sided track sizes of a drive without a disk, its speed zones left pending.
void drive_set_empty_layout(drive_record *rec);
// Writes pending speed zones before someone reads them.
void drive_settle_speed_zones(drive_record *rec);
// Writes the current track back to the image when the drive changed it.
void drive_write_back_track(drive_record *rec);
// Grows a 35-track image to 40 tracks.
void drive_extend_image(drive_record *rec);

} // namespace ktr
