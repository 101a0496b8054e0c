// GEORAM: 64 KB to 4 MB of paged RAM seen through a 256-byte window at $DE00-$DEFF, with page and
// block registers at $DF80-$DFFF, an optional image file and the snapshot module "GEORAM".
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

inline constexpr int GEORAM_MAX_SIZE_KB = 4096;

// Settings "GEORAMfilename", "GEORAM", "GEORAMsize" and the options -georam, +georam, -georamimage,
// -georamsize.
int georam_register_resources();
void georam_free_resources();
int georam_register_options();

void georam_init();
// Page and block registers 0; the RAM is kept.
void georam_reset();

bool georam_enabled();
std::uint32_t georam_ram_size();
std::uint8_t *georam_ram();

// The window at $DE00-$DEFF (the address's low byte) and the registers at $DF80-$DFFF (address bit 0:
// odd the block, even the page register). Only while the unit is on.
std::uint8_t georam_read_paged_ram(std::uint16_t addr);
void georam_write_paged_ram(std::uint16_t addr, std::uint8_t value);
std::uint8_t georam_read_register(std::uint16_t addr);
void georam_write_register(std::uint16_t addr, std::uint8_t value);

// Written only while the unit is on.
int georam_snapshot_write(snapshot_file *s);
// 0 when the module was read, 1 when the snapshot has none, -1 on a fault (after its message).
int georam_snapshot_read(snapshot_file *s);

int georam_save_at_exit();

} // namespace ktr
