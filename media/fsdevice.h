// File-system device: units 8-11 serve a host directory as a disk drive, with raw and P00 files, a "$" listing
// of the directory and a few drive commands. Every path stays inside the unit's directory.
//
// Settings per unit %i = 8..11: "FSDevice%iDir" ("."), "FSDevice%iConvertP00" (1), "FSDevice%iSaveP00" (1; 0 for
// unit 11), "FSDevice%iHideCBMFiles" (0; only while ConvertP00 is on). Options "-fs8" .. "-fs11" <directory>.
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;
struct cbmdos_open_request;

int fsdevice_register_resources();
void fsdevice_free_resources();
int fsdevice_register_options();
void fsdevice_alloc_unit_buffers();
void fsdevice_free_unit_buffers();

// Puts the device on the unit's serial bus number; 1 when the bus refuses it.
int fsdevice_attach(unsigned unit, const char *name);
void fsdevice_set_directory(const char *directory, unsigned unit);
// The unit's directory setting, or null for units other than 8-11.
const char *fsdevice_get_path(unsigned unit);

// Serial bus handlers; the context's unit number picks the unit.
int fsdevice_open(virtual_drive *context, const uint8_t *name, unsigned length, unsigned secondary,
                  cbmdos_open_request *extra);
int fsdevice_close(virtual_drive *context, unsigned secondary);
int fsdevice_read(virtual_drive *context, uint8_t *data, unsigned secondary);
int fsdevice_write(virtual_drive *context, uint8_t data, unsigned secondary);
void fsdevice_flush(virtual_drive *context, unsigned secondary);

// Sets the unit's error channel (a pending error other than 73 is kept).
void fsdevice_error(virtual_drive *context, int code);

} // namespace ktr
