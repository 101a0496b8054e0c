// Serial bus, computer side (least form): no true drive is built yet, so the computer's routines
// only keep what it drives and read its own CLK and DATA back.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

// The ATN level (bus bit 4) the drives' edge detection last saw.
extern std::uint8_t iec_last_atn;

// value: CIA2's port A output inverted (bit 3 ATN, bit 4 CLK, bit 5 DATA; 1 = released).
void serial_bus_cpu_write(std::uint8_t value, CLOCK clk);
// Bits 6 (CLK) and 7 (DATA) are 1 while the line is released.
std::uint8_t serial_bus_cpu_read(CLOCK clk);

} // namespace ktr
