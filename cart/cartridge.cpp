// Cartridge port (least form): an empty port. Open areas read the VIC-II's bus value.
#include "cart/cartridge.h"

#include "c64/c64mem.h"
#include "vicii/vicii.h"

namespace ktr {

int cart_ultimax_phi1 = 0;
int cart_ultimax_phi2 = 0;
int cart_romh_bank = 0;
std::uint8_t *cart_romh_data = nullptr;
std::uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];

namespace {

int attached_type = CARTRIDGE_NONE;

} // namespace

int cartridge_attached_type()
{
    return attached_type;
}

void cartridge_set_config(int mode)
{
    c64mem_game_asserted = static_cast<std::uint8_t>(mode & 1);
    c64mem_exrom_asserted = static_cast<std::uint8_t>((~mode >> 1) & 1);
    // The VIC-II sees ROMH at the top of every bank only in the Ultimax mode.
    cart_ultimax_phi1 = cart_ultimax_phi2 = (mode & 3) == CARTRIDGE_MODE_ULTIMAX && cart_romh_data != nullptr;
    c64mem_apply_pla_config();
}

void cartridge_remove_image()
{
    attached_type = CARTRIDGE_NONE;
}

std::uint8_t cartridge_read_io1(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

std::uint8_t cartridge_read_io2(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

void cartridge_write_io1(std::uint16_t, std::uint8_t)
{
}

void cartridge_write_io2(std::uint16_t, std::uint8_t)
{
}

std::uint8_t cartridge_read_roml(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

std::uint8_t cartridge_read_romh(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

void cartridge_store_roml(std::uint16_t, std::uint8_t)
{
}

std::uint8_t cartridge_ultimax_1000_7fff_read(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

void cartridge_ultimax_1000_7fff_store(std::uint16_t, std::uint8_t)
{
}

std::uint8_t cartridge_ultimax_a000_bfff_read(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

void cartridge_ultimax_a000_bfff_store(std::uint16_t, std::uint8_t)
{
}

std::uint8_t cartridge_ultimax_c000_cfff_read(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

void cartridge_ultimax_c000_cfff_store(std::uint16_t, std::uint8_t)
{
}

void cartridge_ultimax_e000_ffff_store(std::uint16_t, std::uint8_t)
{
}

// Without a cartridge of its own I/O, the Ultimax I/O area is the normal I/O dispatch.
std::uint8_t cartridge_ultimax_io_read(std::uint16_t addr)
{
    return c64mem_io_read(addr);
}

void cartridge_ultimax_io_store(std::uint16_t addr, std::uint8_t value)
{
    c64mem_io_store(addr, value);
}

void cartridge_apply_mode_at_build()
{
}

void cartridge_on_cpu_port_write(std::uint8_t)
{
}

int cartridge_register_resources()
{
    return 0;
}

int cartridge_register_options()
{
    return 0;
}

void cartridge_init()
{
}

void cartridge_reset()
{
}

} // namespace ktr
