// Basic types of the emulation core: processor clocks.
#pragma once

#include <cstdint>

namespace ktr {

// A processor's cycle counter. Unsigned 32-bit, compared unsigned; the clock guard lowers it
// (and every stored copy) long before it could wrap.
using CLOCK = std::uint32_t;

inline constexpr CLOCK CLOCK_MAX = 0xFFFFFFFFu;

} // namespace ktr
