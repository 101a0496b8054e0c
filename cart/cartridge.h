// Cartridge port (least form): the state and handlers the memory map and the VIC-II use. No cartridge
// type is built yet, so nothing can be attached; every handler answers as the open port does.
#pragma once

#include <cstdint>

namespace ktr {

// Cartridge types the machine names.
enum : int {
    CARTRIDGE_NONE = -1,
    CARTRIDGE_EXPERT = 6,
    CARTRIDGE_RETRO_REPLAY = -5,
    CARTRIDGE_IEEE488 = -11,
};

// Mode bytes of cartridge_set_config: bit 0 = GAME asserted, bit 1 clear = EXROM asserted.
enum : int {
    CARTRIDGE_MODE_8KGAME = 0,
    CARTRIDGE_MODE_16KGAME = 1,
    CARTRIDGE_MODE_RAM = 2,
    CARTRIDGE_MODE_ULTIMAX = 3,
};

// What the VIC-II sees of the cartridge in each clock phase.
extern int cart_ultimax_phi1;
extern int cart_ultimax_phi2;
extern int cart_romh_bank;
extern std::uint8_t *cart_romh_data;

// The 32 KB of cartridge RAM; the memory map fills it with $FF at power-up.
inline constexpr int CARTRIDGE_RAM_SIZE = 0x8000;
extern std::uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];

// The attached type, CARTRIDGE_NONE when the port is empty.
int cartridge_attached_type();

void cartridge_set_config(int mode);
void cartridge_remove_image();

std::uint8_t cartridge_read_io1(std::uint16_t addr);
std::uint8_t cartridge_read_io2(std::uint16_t addr);
void cartridge_write_io1(std::uint16_t addr, std::uint8_t value);
void cartridge_write_io2(std::uint16_t addr, std::uint8_t value);

std::uint8_t cartridge_read_roml(std::uint16_t addr);
std::uint8_t cartridge_read_romh(std::uint16_t addr);
void cartridge_store_roml(std::uint16_t addr, std::uint8_t value);
std::uint8_t cartridge_ultimax_1000_7fff_read(std::uint16_t addr);
void cartridge_ultimax_1000_7fff_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t cartridge_ultimax_a000_bfff_read(std::uint16_t addr);
void cartridge_ultimax_a000_bfff_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t cartridge_ultimax_c000_cfff_read(std::uint16_t addr);
void cartridge_ultimax_c000_cfff_store(std::uint16_t addr, std::uint8_t value);
void cartridge_ultimax_e000_ffff_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t cartridge_ultimax_io_read(std::uint16_t addr);
void cartridge_ultimax_io_store(std::uint16_t addr, std::uint8_t value);

void cartridge_apply_mode_at_build();
void cartridge_on_cpu_port_write(std::uint8_t value);

int cartridge_register_resources();
int cartridge_register_options();
void cartridge_init();
void cartridge_reset();

} // namespace ktr
