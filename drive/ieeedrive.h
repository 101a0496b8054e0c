// IEEE drive family (2031, and the controller-based 2040, 3040, 4040, 1001, 8050, 8250): DOS ROM settings
// and loading, the drive processor's memory map, the chips of each unit (the 2031's bus VIA, the two
// RIOTs, the floppy controller) with their snapshot modules, and the unit's IEEE-488 line operations.
#pragma once

#include <cstdint>

namespace ktr {

struct disk_image_handle;
struct drive_context;
struct drivecpu_data;
struct snapshot_file;

int ieeedrive_resources_register();
void ieeedrive_resources_free();
int ieeedrive_cmdline_register();
void ieeedrive_build_chip_contexts(drive_context *ctx);
void ieeedrive_init_chips(drive_context *ctx);
void ieeedrive_reset_chips(drive_context *ctx);
void ieeedrive_free_chips(drive_context *ctx);
// Fills the page tables of an IEEE type (the caller has set every page to its default first).
void ieeedrive_map_memory(drive_context *ctx, int type);
// The 1001 loader's result after all five ran.
int ieeedrive_load_roms();
void ieeedrive_install_rom(drive_context *ctx);
int ieeedrive_read_rom_byte(int type, std::uint16_t address, std::uint8_t *out);
// 0 when the type's image is loaded (and for type 0); 9999 asks for any IEEE image; -1 otherwise.
int ieeedrive_rom_available(int type);
// The file name the type's ROM is read from, or null for a type of another family.
const char *ieeedrive_rom_name(int type);
int ieeedrive_snapshot_save_chips(drive_context *ctx, snapshot_file *s);
int ieeedrive_snapshot_load_chips(drive_context *ctx, snapshot_file *s);
int ieeedrive_attach_image(disk_image_handle *image, unsigned unit);
int ieeedrive_detach_image(disk_image_handle *image, unsigned unit);
// ATN changed (level 1 = ATN low): the 2031's VIA first, then RIOT2.
void ieeedrive_notify_atn(int level, drive_context *ctx);
// Non-zero for the family's types.
int drive_type_is_ieee(int type);

} // namespace ktr
