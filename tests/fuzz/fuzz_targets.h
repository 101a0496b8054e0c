// The fuzz targets: one per parser of outside input. Each takes the raw input, runs it through the parser as
// the program would meet it (a file, a received block) and returns 0; a fault shows as a crash, a sanitizer
// report or a hang.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

int fuzz_disk_image(const uint8_t *data, size_t size);
int fuzz_psid(const uint8_t *data, size_t size);
int fuzz_settings(const uint8_t *data, size_t size);
int fuzz_romset(const uint8_t *data, size_t size);
int fuzz_keymap(const uint8_t *data, size_t size);
int fuzz_palette(const uint8_t *data, size_t size);
int fuzz_p00(const uint8_t *data, size_t size);
int fuzz_compressed(const uint8_t *data, size_t size);
int fuzz_snapshot(const uint8_t *data, size_t size);
int fuzz_event_history(const uint8_t *data, size_t size);
int fuzz_netplay_list(const uint8_t *data, size_t size);
int fuzz_cartridge(const uint8_t *data, size_t size);
int fuzz_tape(const uint8_t *data, size_t size);
int fuzz_true_drive(const uint8_t *data, size_t size);
int fuzz_rel(const uint8_t *data, size_t size);
int fuzz_fliplist(const uint8_t *data, size_t size);
int fuzz_monitor(const uint8_t *data, size_t size);
int fuzz_printer(const uint8_t *data, size_t size);
int fuzz_rs232(const uint8_t *data, size_t size);
int fuzz_snapshot_devices(const uint8_t *data, size_t size);

// Switches on what fuzz_snapshot_devices reads the modules of (the true drive, REU, GEORAM, the ACIA).
void fuzz_devices_on();

} // namespace ktr
