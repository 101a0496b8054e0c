// IEEE-488 bridge to the emulated devices: the bus state machine's calls that drive the serial device
// table's handlers (virtual drives, file-system device, printers) for device numbers no true IEEE drive
// serves. Status words: low byte the device status (0x40 end of file, 0x80 device not present, 0x83
// no emulated device answers), high byte the current address byte.
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr unsigned IEEE488_NAME_MAX = 255;

// One byte received under ATN (LISTEN, TALK, secondary, UNLISTEN, UNTALK).
int ParallelAttention(int byte);
// One data byte from the computer.
int SerialSendByte(int byte);
// The next data byte for the computer; with keep 0 the byte is consumed, else read again next time.
int receive(std::uint8_t *byte, int keep);
// Runs the current secondary byte (open, close or data channel).
int ieee488_secondary_command();

// The bridge's address byte, secondary byte and pending name (for tests and the monitor).
std::uint8_t ieee488_bridge_address();
std::uint8_t ieee488_bridge_secondary();
unsigned ieee488_bridge_name_count();
// Forgets the address, secondary and pending name (machine reset).
void ieee488_bridge_reset();

} // namespace ktr
