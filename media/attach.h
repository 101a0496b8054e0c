// Attach layer: what answers on the serial bus for each disk unit 8-11 (virtual drive, host directory through the
// file-system device, or a real drive on the host cable), and attaching and detaching disk image files.
//
// Settings per unit %d = 8..11: "AttachDevice%dReadonly" (0), "FileSystemDevice%d" (1: 0 NONE, 1 FS, 2 REAL).
// Options "-device%d" <type>, "-attach%dro", "-attach%drw".
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;

int attach_register_resources();
int attach_register_options();
void attach_module_init();
void attach_module_shutdown();

// The unit's virtual drive record; null and "Wrong unit for vdrive" for other numbers.
virtual_drive *attach_unit_vdrive(unsigned unit);
// The file name of the file image attached to the unit, or null.
const char *attach_unit_image_name(unsigned unit);
int attach_get_disk_id(unsigned unit, uint8_t *id);
int attach_set_disk_id(unsigned unit, const uint8_t *id);

// Front doors (refused during event playback, queued for the peer during netplay) and the operations.
int attach_disk_image(int unit, const char *name);
int attach_disk_image_now(int unit, const char *name);
// A negative unit means all units.
int attach_detach_disk_image(int unit);
int attach_detach_disk_image_now(int unit);
void attach_detach_all_at_exit();
// A recorded or netplay attach: a non-empty name attaches, an empty or null one detaches.
int attach_apply_event(int unit, const char *name);

// Setters of "FileSystemDevice%d" and "AttachDevice%dReadonly"; the parameter is the unit.
int attach_set_device_type(int value, void *param);
int attach_set_readonly(int value, void *param);

} // namespace ktr
