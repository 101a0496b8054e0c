// The Final cartridges: Final V1 and Final V3 switch through accesses to I/O 1 and I/O 2 (V3 with one
// register at $DFFF), the type 29 board through a register in I/O 2 and the processor port.
#include <cstring>

#include "cart/carttypes.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

constexpr int page_1e = 0x1E00;
constexpr int page_1f = 0x1F00;

bool always()
{
    return true;
}

void freeze_ultimax()
{
    cartridge_set_config(CARTRIDGE_MODE_ULTIMAX);
}

void map_16kb()
{
    cartridge_set_config(CARTRIDGE_MODE_16KGAME);
}

// ---- Final V1: reading I/O 1 hides the cartridge, reading I/O 2 shows it ----

void v1_setup(const std::uint8_t *image)
{
    cart_copy_16kb_banks(image, 1);
    map_16kb();
}

std::uint8_t v1_read_io1(std::uint16_t addr)
{
    cart_drive_io(IO_SOURCE_FINAL_II);
    cartridge_set_config(0x42, 0x42, 0);
    return cartridge_roml[page_1e + (addr & 0xFF)];
}

void v1_write_io1(std::uint16_t, std::uint8_t)
{
    cartridge_set_config(0x42, 0x42, 1);
}

std::uint8_t v1_read_io2(std::uint16_t addr)
{
    cart_drive_io(IO_SOURCE_FINAL_II);
    cartridge_set_config(CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, 0);
    return cartridge_roml[page_1f + (addr & 0xFF)];
}

void v1_write_io2(std::uint16_t, std::uint8_t)
{
    cartridge_set_config(CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, 1);
}

// ---- Final V3 ----

void v3_setup(const std::uint8_t *image)
{
    cart_copy_16kb_banks(image, 4);
    map_16kb();
}

std::uint8_t v3_read_io1(std::uint16_t addr)
{
    return cart_io_rom_read(IO_SOURCE_FINAL_III, page_1e + (addr & 0xFF));
}

std::uint8_t v3_read_io2(std::uint16_t addr)
{
    return cart_io_rom_read(IO_SOURCE_FINAL_III, addr);
}

// $DFFF drives the lines straight: bank in bits 0-1, EXROM released by bit 4, GAME by bit 5; the
// Ultimax value pulls the NMI line, bit 6 lets it go.
void v3_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (addr != 0xDFFF) {
        return;
    }
    cartridge_set_roml_bank(value & 3);
    cartridge_set_romh_bank(value & 3);
    const bool game = !(value & 0x20);
    const bool exrom = !(value & 0x10);
    cart_set_lines(game, exrom);
    cart_ultimax_phi1 = cart_ultimax_phi2 = game && !exrom;
    vicii_refresh_fetch_bases();
    if ((value & 0x30) == 0x10) {
        cartridge_assert_freeze_nmi();
    }
    if (value & 0x40) {
        cartridge_release_freeze_nmi();
    }
}

// ---- Final type 29 ----

// Bits 4-7 of the last I/O 2 write.
std::uint8_t fp_register = 0x30;

// Offsets of its chips in the ROML area: the $E000 chip at 0, the $8000 chip's halves at 0x4000 and
// 0x6000.
constexpr int chip_e000 = 0x0000;
constexpr int chip_8000_low = 0x4000;
constexpr int chip_8000_high = 0x6000;

void fp_init_config()
{
    fp_register = 0x30;
    freeze_ultimax();
}

void fp_setup(const std::uint8_t *image)
{
    std::memcpy(cartridge_roml, image, 0x8000);
    fp_init_config();
}

void fp_write_io2(std::uint16_t, std::uint8_t value)
{
    fp_register = value & 0xF0;
    const int m = (value >> 4) & 7;
    const int mode = m == 1 ? CARTRIDGE_MODE_16KGAME : (m == 3 || m == 7) ? CARTRIDGE_MODE_ULTIMAX : CARTRIDGE_MODE_RAM;
    cartridge_set_config(mode, mode, 0);
}

std::uint8_t fp_read_io2(std::uint16_t)
{
    std::uint8_t value = cart_bus_value();
    if (fp_register & 0x10) {
        value = static_cast<std::uint8_t>((value & 0x7F) | (fp_register & 0x80));
        cart_drive_io(IO_SOURCE_FINAL_I);
    }
    return value;
}

std::uint8_t fp_read_roml(std::uint16_t addr)
{
    if (fp_register & 0x40) {
        return cart_bus_value();
    }
    return cartridge_roml[chip_8000_low + (addr & 0x1FFF)];
}

std::uint8_t fp_read_romh(std::uint16_t addr)
{
    return cartridge_roml[((fp_register & 0x20) ? chip_8000_high : chip_e000) + (addr & 0x1FFF)];
}

std::uint8_t fp_ultimax_a000_read(std::uint16_t addr)
{
    return cartridge_roml[chip_8000_high + (addr & 0x1FFF)];
}

void fp_cpu_port_write()
{
    if (fp_register & 0x10) {
        cartridge_assert_freeze_nmi();
    }
}

constexpr expport_claim_record claim_final_v1{"Final V1", 1, 1};
constexpr expport_claim_record claim_final_v3{"Final V3", 1, 0};

} // namespace

const cart_type_ops cart_final_v1_ops{
    .type = CARTRIDGE_FINAL_I,
    .claim = &claim_final_v1,
    .setup = v1_setup,
    .init_config = map_16kb,
    .freeze_allowed = always,
    .apply_freeze = freeze_ultimax,
    .read_io1 = v1_read_io1,
    .write_io1 = v1_write_io1,
    .read_io2 = v1_read_io2,
    .write_io2 = v1_write_io2,
};

const cart_type_ops cart_final_v3_ops{
    .type = CARTRIDGE_FINAL_III,
    .claim = &claim_final_v3,
    .setup = v3_setup,
    .init_config = map_16kb,
    .freeze_allowed = always,
    .apply_freeze = freeze_ultimax,
    .read_io1 = v3_read_io1,
    .read_io2 = v3_read_io2,
    .write_io2 = v3_write_io2,
};

// The type 29 board claims the lines under the Final V1's name; its freeze button only pulls the NMI.
const cart_type_ops cart_final_plus_ops{
    .type = CARTRIDGE_FINAL_PLUS,
    .claim = &claim_final_v1,
    .setup = fp_setup,
    .init_config = fp_init_config,
    .freeze_allowed = always,
    .read_io2 = fp_read_io2,
    .write_io2 = fp_write_io2,
    .read_roml = fp_read_roml,
    .read_romh = fp_read_romh,
    .ultimax_a000_read = fp_ultimax_a000_read,
    .cpu_port_write = fp_cpu_port_write,
};

} // namespace ktr
