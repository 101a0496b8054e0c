// The DTV's mouse module in place of the C64's joystick-port mice: a PS/2 mouse on the user port
// (bit 6 of CIA2 port B its clock line, bit 7 its data line) that speaks the line protocol bit by
// bit from an alarm, the entry points the host mouse layer and the SID call (buttons, host
// readouts, paddle readouts), and the settings "ps2mouse" and "Mouse".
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

// The device on the user port.
struct ps2mouse_state {
    std::uint8_t device_lines = 0xFF; // what the mouse drives: bit 6 clock, bit 7 data, 1 released
    std::uint8_t host_lines = 0xFF;   // what the computer last wrote
    std::uint8_t latch = 0xFF;
    int state = 0;
    std::uint8_t shift = 0;
    std::uint8_t parity = 0;          // bit 7 only
    std::uint8_t ring[8] = {};
    unsigned ring_in = 0;
    unsigned ring_out = 0;
    std::uint8_t last_x = 0;
    std::uint8_t last_y = 0;
};
extern ps2mouse_state ps2mouse;

// Creates the alarm on the main processor's queue (once) and resets the device.
void c64dtv_mouse_init();
void ps2mouse_reset();
void ps2mouse_store_lines(std::uint8_t value);
std::uint8_t ps2mouse_read_lines();
int ps2mouse_queue_put(std::uint8_t value);
bool ps2mouse_queue_empty();
std::uint8_t ps2mouse_queue_get();
int ps2mouse_handle_command(std::uint8_t value);

} // namespace ktr
