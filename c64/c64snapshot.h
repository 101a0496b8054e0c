// C64 machine snapshot: which modules a snapshot file holds and in which order they are written and read,
// and the machine's own memory modules "C64MEM" and "C64ROM".
#pragma once

namespace ktr {

struct snapshot_file;

// 0, or -1 (a failed save leaves no file behind; a failed load requests a soft reset).
int c64_snapshot_save_file(const char *path, int save_roms, int save_disks, int event_mode);
int c64_snapshot_load_file(const char *path, int event_mode);

// "C64MEM" (and "C64ROM" when ROMs are saved); 0 or -1.
int c64mem_snapshot_write(snapshot_file *s, int save_roms);
int c64mem_snapshot_read(snapshot_file *s);

} // namespace ktr
