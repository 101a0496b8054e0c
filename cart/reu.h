// RAM expansion unit: 128 KB to 16 MB of RAM behind a DMA controller at $DF00-$DF0A, with an optional
// image file and the snapshot module "REU1764".
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

inline constexpr int REU_MIN_SIZE_KB = 128;
inline constexpr int REU_MAX_SIZE_KB = 16384;

// Settings "REUfilename", "REU", "REUsize" and the options -reu, +reu, -reuimage, -reusize.
int reu_register_resources();
void reu_free_resources();
int reu_register_options();

// Opens the log and the unit's interrupt source; the machine calls it once its processor exists.
void reu_init();
// Register reset; the RAM is kept.
void reu_reset();

bool reu_enabled();
// Size in bytes of the unit's RAM (0 while the unit is off) and the RAM itself.
std::uint32_t reu_ram_size();
std::uint8_t *reu_ram();

// Register access for $DF00-$DFFF (the number is the address modulo 16); only while the unit is on.
std::uint8_t reu_read_register(int reg);
void reu_write_register(int reg, std::uint8_t value);
// Registers 11-15 do not drive the bus.
inline bool reu_register_answers(int reg)
{
    return reg <= 10;
}

// trigger > 0 starts a transfer now, 0 arms one, < 0 reports a store to $FF00 (starts an armed one).
void reu_run_dma(int trigger);

// Written only while the unit is on.
int reu_snapshot_write(snapshot_file *s);
// 0 when the module was read, 1 when the snapshot has none, -1 on a fault (after its message).
int reu_snapshot_read(snapshot_file *s);

// Writes the image back and frees the RAM; 0 or -1.
int reu_save_at_exit();

} // namespace ktr
