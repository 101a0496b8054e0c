// The DTV's mouse module in place of the C64's joystick-port mice: the entry points the host mouse
// layer and the SID call (buttons, host readouts, paddle readouts), and the settings "ps2mouse" and
// "Mouse". The PS/2 line protocol on the user port comes with the DTV's devices.
#pragma once

#include <cstdint>

#include "core/machine.h"

namespace ktr {

// Bit 3 is always set in a PS/2 report's first byte; bit 0 left, bit 1 right button.
inline constexpr std::uint8_t PS2MOUSE_BUTTONS_IDLE = 0x08;

extern int c64dtv_mouse_enabled; // setting "Mouse"
int c64dtv_mouse_register_resources();
int c64dtv_mouse_register_options();
void c64dtv_mouse_left_button(int pressed);
void c64dtv_mouse_right_button(int pressed);
std::uint8_t c64dtv_mouse_pot_x();
std::uint8_t c64dtv_mouse_pot_y();
void c64dtv_mouse_set_host(const mouse_host &host);

extern int ps2mouse_enabled; // setting "ps2mouse"
std::uint8_t ps2mouse_button_byte();
// The host mouse positions as the device will report them (255 while the mouse is not grabbed).
std::uint8_t ps2mouse_host_x();
std::uint8_t ps2mouse_host_y();
int ps2mouse_set_enabled(int value, void *param);

} // namespace ktr
