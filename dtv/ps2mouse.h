// The DTV's mouse module in place of the C64's joystick-port mice: the entry points the host mouse
// layer and the SID call (buttons, host readouts, paddle readouts), and the settings "ps2mouse" and
// "Mouse". The PS/2 line protocol on the user port comes with the DTV's devices.
#pragma once

#include "c64/mouse.h"

#include <cstdint>

namespace ktr {

// Bit 3 is always set in a PS/2 report's first byte; bit 0 left, bit 1 right button.
inline constexpr std::uint8_t PS2MOUSE_BUTTONS_IDLE = 0x08;

extern int ps2mouse_enabled; // setting "ps2mouse"
std::uint8_t ps2mouse_button_byte();
// The host mouse positions as the device will report them (255 while the mouse is not grabbed).
std::uint8_t ps2mouse_host_x();
std::uint8_t ps2mouse_host_y();
int ps2mouse_set_enabled(int value, void *param);

} // namespace ktr
