// Fliplists: a ring of disk image names per unit 8-11, to swap the disks of a multi-disk program with one key,
// stored in and loaded from a small text file named by the setting "FliplistName".
#pragma once

namespace ktr {

int fliplist_register_resources();
int fliplist_register_options();
// The setter of "FliplistName": a changed name loads that file into all units without attaching.
int fliplist_set_name(const char *name, void *param);

// The attach layer tells the module which image was attached last.
void fliplist_set_current_image(unsigned unit, const char *name);
void fliplist_free_current_image();
void fliplist_module_shutdown();

// Adds the image attached last to its unit's ring (nothing when none was attached yet).
void fliplist_add_current_image();
// Removes the named entry, or the current one when the name is null; 0, or -1 when nothing was removed.
int fliplist_remove_entry(int unit, const char *name);
// Moves to the next (or previous) entry and attaches it to its unit; the attach's result, 0 for an empty ring.
int fliplist_attach_neighbour(int unit, bool next);
// A unit's ring from the current entry following next, for tests and the UI.
int fliplist_names(int unit, const char **names, int capacity);

// Unit 8-11, or -1 for all four units.
int fliplist_store_to_file(int unit, const char *file);
int fliplist_load_from_file(int unit, const char *file, bool attach);

} // namespace ktr
