// User-port RS232: the far end of the bit-banged line on the user port, framing the computer's transmit bit into
// bytes for an RS232 device and presenting the device's bytes bit by bit on the receive line.
#pragma once

#include <cstdint>

namespace ktr {

int rsuser_register_resources();
int rsuser_register_options();
// The start-bit callback pulses the computer's FLAG input; the byte callback shifts a byte into its CIA.
void rsuser_module_init(long cycles_per_second, void (*start_bit)(), void (*byte_in)(uint8_t));
void rsuser_module_reset();
void rsuser_module_shutdown();
bool rsuser_enabled();

// The computer's port B (DTR bit 2, RTS bit 1); the RTS bit.
uint8_t rsuser_set_control_lines(uint8_t value);
void rsuser_store_txd(uint8_t bit);
void rsuser_shift_out_byte(uint8_t byte);
// Bit 0 the receive line, bit 4 set up to 2400 baud, bit 6 always set; the other bits set.
uint8_t rsuser_get_status_lines();
// Cycles per character and per bit of the current set-up.
int rsuser_cycles_per_char();
int rsuser_cycles_per_bit();

} // namespace ktr
