// Joystick host layer: PC game controllers read once per frame into the joystick ports, with the
// fire button, autofire button and autofire-rate axis chosen per port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

// "JoyFire%dButton", "JoyAutofire%dButton", "JoyAutofire%dAxis", "JoyAutofire%dSpeed" (ports 1, 2).
// The device of a port is "JoyDevice%d" (0 none, 1-3 keypad and key sets, 4 and up the game
// controllers in the order the host lists them); it belongs to the joystick ports.
int joyhost_register_resources();
int joyhost_register_options();
void joyhost_shutdown();

// Once per frame.
void joyhost_poll();

// The port bits (bit 0 up, 1 down, 2 left, 3 right, 4 fire) of one controller state for a port's
// settings at a processor clock.
std::uint8_t joyhost_port_bits(int port, const hostui_joystick_state &state, std::uint32_t clock);

// The names the joystick dialog lists.
std::vector<std::string> joyhost_list_devices();
std::vector<std::string> joyhost_list_axes(int device_value);
std::vector<std::string> joyhost_list_buttons(int device_value);

// Where the port bits go (the joystick ports, installed with the machine) and the clock autofire
// follows; null: nowhere / 0.
void joyhost_set_sink(void (*assign)(int port, std::uint8_t bits), std::uint32_t (*clock)());

} // namespace ktr
