// The PLUS60K RAM expansion: 60 KB that replace the computer's RAM at $1000-$FFFF when the bank bit of
// its register (at $D040 or $D100, in the VIC-II's area) is set. The VIC-II stays on the computer's
// RAM. No snapshot module.
#pragma once

#include <cstdint>

namespace ktr {

// Settings "PLUS60Kfilename", "PLUS60K", "PLUS60Kbase" and the options -plus60k, +plus60k,
// -plus60kimage, -plus60kbase.
int plus60k_register_resources();
void plus60k_free_resources();
int plus60k_register_options();
void plus60k_init();
void plus60k_reset();
int plus60k_save_at_exit();

bool plus60k_enabled();
// $D040 or $D100, as the memory tables were last built with.
int plus60k_base();
std::uint8_t *plus60k_ram();

// $1000-$FFFF: the expansion's RAM while the bank bit is 1, else the computer's.
std::uint8_t plus60k_read(std::uint16_t addr);
void plus60k_write(std::uint16_t addr, std::uint8_t value);
void plus60k_write_register(std::uint16_t addr, std::uint8_t value);

// The computer's RAM stores that the VIC-II watches, and that of page $FF, switched by the bank bit.
void plus60k_store_watched(std::uint16_t addr, std::uint8_t value);
void plus60k_store_watched_ecm(std::uint16_t addr, std::uint8_t value);
void plus60k_store_watched_idle(std::uint16_t addr, std::uint8_t value);
void plus60k_store_page_ff(std::uint16_t addr, std::uint8_t value);

} // namespace ktr
