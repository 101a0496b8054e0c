// Host mouse: while the emulated mouse is on and a canvas window is active, the PC mouse is taken
// over; its movement is summed into the position the emulated mouse reads, its buttons passed on.
#pragma once

#include <cstdint>

namespace ktr {

void dimouse_init();
// Once per frame: movement and buttons since the last poll (nothing while the mouse is not taken).
void dimouse_poll();
// The window procedure tells which canvas window is active.
void dimouse_set_window_active(int window, bool active);
// Takes the mouse when "Mouse" is on and the window is active, else lets it go.
void dimouse_update_acquire();
void dimouse_update();
int dimouse_acquired();
// (total X / 2) & 0x7E, (~total Y / 2) & 0x7E while "Mouse" is on; 255 otherwise.
std::uint8_t dimouse_pot_x();
std::uint8_t dimouse_pot_y();
// Where the buttons go (the emulated mouse, installed with the machine); null: nowhere.
void dimouse_set_button_sink(void (*left)(int pressed), void (*right)(int pressed));
// Forgets the totals (tests).
void dimouse_reset();

} // namespace ktr
