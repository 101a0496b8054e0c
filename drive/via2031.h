// The 2031's IEEE VIA at $1800: port A the data byte, port B the talk switch, the handshake outputs with
// the ATN acknowledge logic, the line inputs and the device-number bit; CA1 sees ATN.
#pragma once

#include <cstdint>

namespace ktr {

struct drive_context;
struct via_context;

via_context *via2031_build_context(drive_context *ctx);
std::uint8_t via2031_read(drive_context *ctx, std::uint16_t address);
void via2031_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);
// ATN changed (level 1 = ATN low); acts only when the drive is a 2031.
void via2031_notify_atn(drive_context *ctx, int level);

} // namespace ktr
