// RAMCART: 64 KB or 128 KB of paged RAM seen through a 256-byte window at $DF00-$DFFF, with page and
// bank registers at $DE00-$DEFF. It holds EXROM low; its ROML area shows the computer's RAM, and on
// the 128 KB unit with "RAMCART_RO" set also the window page at $8000-$80FF. No snapshot module.
#pragma once

#include <cstdint>

namespace ktr {

// Settings "RAMCARTfilename", "RAMCART", "RAMCART_RO", "RAMCARTsize" and the options -ramcart,
// +ramcart, -ramcartimage, -ramcartsize.
int ramcart_register_resources();
void ramcart_free_resources();
int ramcart_register_options();

void ramcart_init();
// Page and bank 0; the RAM is kept.
void ramcart_reset();

bool ramcart_enabled();
std::uint32_t ramcart_ram_size();
std::uint8_t *ramcart_ram();

// Registers in $DE00-$DEFF (address bit 0: even page, odd bank) and the window in $DF00-$DFFF.
std::uint8_t ramcart_read_register(std::uint16_t addr);
void ramcart_write_register(std::uint16_t addr, std::uint8_t value);
std::uint8_t ramcart_read_paged_ram(std::uint16_t addr);
void ramcart_write_paged_ram(std::uint16_t addr, std::uint8_t value);

// The ROML area $8000-$9FFF while the unit is on.
std::uint8_t ramcart_read_roml(std::uint16_t addr);
void ramcart_write_roml(std::uint16_t addr, std::uint8_t value);

// Re-asserts EXROM after a rebuild of the memory tables (while the unit is on).
void ramcart_apply_exrom();

int ramcart_save_at_exit();

} // namespace ktr
