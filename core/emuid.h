// Emulator identification block: 96 bytes at $DFA0-$DFFF that tell a C64 program it runs in this emulator.
#pragma once

#include <cstdint>

namespace ktr {

// A read of the block; the last byte is inverted by every read of it.
uint8_t emuid_read(uint16_t address);
// The block as at program start, toggling byte included; for a machine brought up anew.
void emuid_power_on_state();

} // namespace ktr
