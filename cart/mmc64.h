// MMC64: an 8 KB flash BIOS at $8000-$9FFF, an SPI interface to an SD/MMC card kept in a raw image
// file, registers at $DF10-$DF13 and a clock port for a second cartridge. No snapshot module.
#pragma once

#include <cstdint>

namespace ktr {

// Settings "MMC64BIOSfilename", "MMC64imagefilename", "MMC64", "MMC64_RO", "MMC64_flashjumper",
// "MMC64_revision", "MMC64_bios_write" and their options.
int mmc64_register_resources();
void mmc64_free_resources();
int mmc64_register_options();

void mmc64_init();
void mmc64_reset();
bool mmc64_enabled();

// $DF10 SPI data, $DF11 control, $DF12 status, $DF13 identification.
std::uint8_t mmc64_read_io2(std::uint16_t addr);
void mmc64_write_io2(std::uint16_t addr, std::uint8_t value);
// The clock port's control byte (at $DE01 or $DF21, one below the port's base).
void mmc64_write_clockport_control(std::uint8_t value);
int mmc64_clockport_base();
bool mmc64_clockport_enabled();

// The BIOS area $8000-$9FFF.
std::uint8_t mmc64_read_roml(std::uint16_t addr);
void mmc64_write_roml(std::uint16_t addr, std::uint8_t value);

// Clears the control register and holds EXROM low after the memory tables were rebuilt.
void mmc64_refresh_after_rebuild();

// Closes the card and writes a changed BIOS back when "MMC64_bios_write" allows it.
int mmc64_save_at_exit();

} // namespace ktr
