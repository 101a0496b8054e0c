// Drive snapshot: the true drives' modules inside the machine snapshot.
#pragma once

namespace ktr {

struct snapshot_file;

// 0, or -1 when a module could not be written.
int drive_snapshot_save(snapshot_file *s, int save_disks, int save_roms);
// 0, or -1 when a module could not be read or holds a drive this build does not run.
int drive_snapshot_load(snapshot_file *s);
// Reads the "DRIVE" module and checks its fields without applying any: 0 (also when there is none), or -1,
// logged, when it is short or a field is out of range. Lets a machine refuse such a snapshot before it
// changes anything.
int drive_snapshot_check(snapshot_file *s);

} // namespace ktr
