// Drive core, least form: the true-drive switch `DriveTrueEmulation` and its options, and the operations
// autostart and the virtual drive ask of the drives. No drive processor exists yet, so no unit can be emulated:
// the switch keeps its value, but every unit stays served by the virtual devices.
#pragma once

#include <cstdint>

namespace ktr {

int drive_register_resources();
int drive_register_cmdline_options();
// Setter of `DriveTrueEmulation`; always succeeds.
int drive_set_true_emulation(int value, void *param);
// Non-zero when a drive processor is running on the serial bus (never in this build).
int drive_true_emulation_active();

// Autostart's hand-over of the virtual drive's last disk state to unit index 0-3 (drive RAM $12-$22 and
// $0400-$04FF of the GCR drives); nothing happens for a unit without an emulated drive.
void drive_poke_disk_header(const uint8_t id[2], int track, int sector, unsigned unit_index);
void drive_poke_last_sector(int track, int sector, const uint8_t *buffer, unsigned unit_index);

// Writes the GCR tracks changed by the drives back to their images.
void drive_flush_gcr_all();

} // namespace ktr
