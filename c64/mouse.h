// Mice on the joystick ports: the proportional 1351 (through the SID's pots), the NEOS mouse
// (nibbles clocked by the computer) and the Amiga mouse (quadrature lines).
#pragma once

#include <cstdint>

#include "core/machine.h"

namespace ktr {

enum : int {
    MOUSE_TYPE_1351 = 0,
    MOUSE_TYPE_NEOS = 1,
    MOUSE_TYPE_AMIGA = 2,
};

extern int mouse_enabled; // `Mouse`
extern int mouse_port;    // `Mouseport`, 1 or 2
extern int mouse_type;    // `Mousetype`

int mouse_register_resources();
int mouse_register_options();
void mouse_module_init();

void mouse_left_button(int pressed);
void mouse_right_button(int pressed);
std::uint8_t mouse_pot_x();
std::uint8_t mouse_pot_y();
void mouse_neos_strobe(std::uint8_t value);
std::uint8_t mouse_neos_read();
std::uint8_t mouse_amiga_read();

// The host mouse (struct mouse_host beside the machine table).
void mouse_set_host(const mouse_host &host);

} // namespace ktr
