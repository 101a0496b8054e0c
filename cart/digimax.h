// DIGIMAX sound cartridge: four 8-bit DACs written through the sound stream, at a 32-byte step in the expansion
// area or, at base $DD00, fed from the user port; their output is added to the SID engine's samples.
#pragma once

#include <cstdint>

namespace ktr {

struct sound_chip_hooks;

// Settings "DIGIMAX", "DIGIMAXbase" and their options.
int digimax_register_resources();
int digimax_register_options();

// Whether the expansion-area address is one of the cartridge's four registers (never with base $DD00).
bool digimax_io_at(std::uint16_t addr);
// Register 0-3.
std::uint8_t digimax_read_io(std::uint16_t reg);
void digimax_write_io(std::uint16_t reg, std::uint8_t byte);
// Every store to CIA2: register number (address AND $1F) and byte.
void digimax_track_userport_write(int reg, std::uint8_t byte);

// The C64's sound-chip hooks: register offsets 0-31 go to the SID layer, 32-63 to the DACs, whose output is
// mixed into the SID engine's samples.
const sound_chip_hooks &digimax_c64_sound_chip_hooks();

} // namespace ktr
