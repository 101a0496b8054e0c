// The two 6532 RIOTs of the controller-based IEEE drives: RIOT1 carries the data lines, RIOT2 the
// handshake and control lines, the ATN acknowledge logic, the device-number jumper and the LEDs.
#pragma once

#include <cstdint>

namespace ktr {

struct drive_context;
struct riot_context;

riot_context *riot1d_build_context(drive_context *ctx);
riot_context *riot2d_build_context(drive_context *ctx);
// Page handlers: addresses with bit 7 set reach RIOT2, the others RIOT1.
std::uint8_t riotd_read(drive_context *ctx, std::uint16_t address);
void riotd_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);
// ATN changed (level 1 = ATN low): PA7 edge, the data byte and the handshake follow.
void riot2d_notify_atn(drive_context *ctx, int level);

} // namespace ktr
