// The PLUS256K RAM expansion: 256 KB in four 64 KB banks replacing the computer's RAM, with separate
// banks for $0000-$0FFF, $1000-$FFFF and the VIC-II chosen by a register at $D100-$D1FF that can lock
// itself until the next reset. No snapshot module.
#pragma once

#include <cstdint>

namespace ktr {

// Settings "PLUS256Kfilename", "PLUS256K" and the options -plus256k, +plus256k, -plus256kimage.
int plus256k_register_resources();
void plus256k_free_resources();
int plus256k_register_options();
void plus256k_init();
void plus256k_reset();
int plus256k_save_at_exit();

bool plus256k_enabled();
std::uint8_t *plus256k_ram();

std::uint8_t plus256k_read_low4k(std::uint16_t addr);
void plus256k_write_low4k(std::uint16_t addr, std::uint8_t value);
std::uint8_t plus256k_read_high(std::uint16_t addr);
void plus256k_write_high(std::uint16_t addr, std::uint8_t value);
void plus256k_write_register(std::uint16_t addr, std::uint8_t value);
// Where the processor's stack and zero page are: the low bank.
std::uint8_t *plus256k_low_ram();

} // namespace ktr
