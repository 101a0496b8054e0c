// Serial bus, computer side (least form): with no unit on the bus the computer sees its own lines.
#include "drive/iecbus.h"

namespace ktr {

std::uint8_t iec_last_atn = 0x10;

namespace {

std::uint8_t cpu_value = 0xFF;

} // namespace

void serial_bus_cpu_write(std::uint8_t value, CLOCK)
{
    cpu_value = value;
}

std::uint8_t serial_bus_cpu_read(CLOCK)
{
    return static_cast<std::uint8_t>(((cpu_value >> 4) & 3) * 64);
}

} // namespace ktr
