// C64DTV machine snapshot "C64DTV": the order of its modules, and the machine's own module
// "C64DTVMISC" with the Hummer converter's bytes.
#pragma once

namespace ktr {

struct snapshot_file;

// 0, or -1 (a failed save leaves no file behind; a failed load requests a soft reset).
int c64dtv_snapshot_save_file(const char *path, int save_roms, int save_disks, int event_mode);
int c64dtv_snapshot_load_file(const char *path, int event_mode);

int c64dtvmisc_snapshot_write_module(snapshot_file *s);
int c64dtvmisc_snapshot_read_module(snapshot_file *s);

} // namespace ktr
