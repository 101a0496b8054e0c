// Cartridge memory: the ROM areas and RAM, the GAME/EXROM lines as the cartridge drives them, the
// selected banks, the per-type set-up, reset mapping and detach, and the memory map's entry points.
#include <cstring>

#include "cart/cartridge.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "vicii/vicii.h"

namespace ktr {

std::uint8_t cartridge_roml[CARTRIDGE_ROML_SIZE];
std::uint8_t cartridge_romh[CARTRIDGE_ROMH_SIZE];
std::uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];

int cart_ultimax_phi1 = 0;
int cart_ultimax_phi2 = 0;
int cart_romh_bank = 0;
int cart_roml_bank = 0;
std::uint8_t *cart_romh_data = cartridge_romh;

int cartridge_reset_setting();

namespace {

// Stand-ins until a machine installs its hooks: lines held here, no memory map, nothing claimed.
int stand_in_game = 0;
int stand_in_exrom = 0;

} // namespace

cart_machine_hooks cart_machine = {
    [](int game, int exrom) {
        stand_in_game = game;
        stand_in_exrom = exrom;
    },
    [] { return stand_in_game; },
    [] { return stand_in_exrom; },
    [] {},
    [](std::uint16_t) { return vicii_phi1_bus_value(); },
    [](std::uint16_t, std::uint8_t) {},
    [](std::uint16_t) { return vicii_phi1_bus_value(); },
    [](std::uint16_t, std::uint8_t) {},
    [](int) {},
    [](const expport_claim_record *) { return 0; },
    [](const expport_claim_record *) { return 0; },
    [](const char *, const std::uint8_t *) { return 0; },
    [] {},
    []() -> const char * { return nullptr; },
};

void cartridge_install_machine_hooks(const cart_machine_hooks &hooks)
{
    cart_machine = hooks;
}

namespace {

int memory_type = CARTRIDGE_NONE;
int ram_enabled = 0;
unsigned nmi_source = 0;
bool nmi_registered = false;
bool nmi_raised = false;

constexpr int bank_size = 0x2000;

// The start mode (after an attach) and the reset mapping of each built type; -1 for a type without
// one (the port stays invisible).
struct type_modes {
    int type;
    int start;
    int reset;
};
constexpr type_modes modes[] = {
    {CARTRIDGE_GENERIC_8KB, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_GENERIC_16KB, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_ULTIMAX, CARTRIDGE_MODE_ULTIMAX, CARTRIDGE_MODE_ULTIMAX},
    {CARTRIDGE_SIMONS_BASIC, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_SUPER_GAMES, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_COMAL80, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_16KGAME},
};

int type_mode(int type, bool at_reset)
{
    for (const type_modes &m : modes) {
        if (m.type == type) {
            return at_reset ? m.reset : m.start;
        }
    }
    return -1;
}

// Image bytes n x 16 KB go to ROML bank n, the next 8 KB to ROMH bank n.
void copy_16kb_banks(const std::uint8_t *image, int banks)
{
    for (int n = 0; n < banks; ++n) {
        std::memcpy(cartridge_roml + n * bank_size, image + n * 2 * bank_size, bank_size);
        std::memcpy(cartridge_romh + n * bank_size, image + n * 2 * bank_size + bank_size, bank_size);
    }
}

} // namespace

int cartridge_attached_type()
{
    return memory_type;
}

void cartridge_assert_freeze_nmi()
{
    if (nmi_raised || !nmi_registered) {
        return;
    }
    nmi_raised = true;
    interrupt_set_nmi(maincpu_interrupt_status, nmi_source, 1, maincpu_clock);
}

void cartridge_release_freeze_nmi()
{
    if (!nmi_raised) {
        return;
    }
    nmi_raised = false;
    interrupt_set_nmi(maincpu_interrupt_status, nmi_source, 0, maincpu_clock);
}

void cartridge_set_config(int phi1_mode, int phi2_mode, int write_flag)
{
    vicii_catch_up(write_flag == 1 ? maincpu_rmw_write + 1 : 0);
    const int game = phi2_mode & 1;
    const int exrom = (~phi2_mode >> 1) & 1;
    cart_machine.set_lines(game, exrom);
    cart_roml_bank = cart_romh_bank = (phi2_mode >> 3) & 3;
    ram_enabled = (phi2_mode >> 5) & 1;
    cart_machine.apply_pla_config();
    if (phi2_mode & 0x40) {
        cartridge_release_freeze_nmi();
    }
    // The VIC-II sees ROMH at the top of each 16 KB bank only in the Ultimax mode.
    cart_ultimax_phi1 = (phi1_mode & 3) == CARTRIDGE_MODE_ULTIMAX;
    cart_ultimax_phi2 = game && !exrom && !(phi1_mode & 4);
    vicii_refresh_fetch_bases();
}

void cartridge_set_config(int mode)
{
    cartridge_set_config(mode, mode, 0);
}

void cartridge_set_roml_bank(int bank)
{
    cart_roml_bank = bank;
}

void cartridge_set_romh_bank(int bank)
{
    cart_romh_bank = bank;
}

void cartridge_setup_config(int type, const std::uint8_t *image)
{
    memory_type = type;
    cart_roml_bank = cart_romh_bank = 0;
    switch (type) {
    case CARTRIDGE_GENERIC_8KB:
        std::memcpy(cartridge_roml, image, bank_size);
        break;
    case CARTRIDGE_GENERIC_16KB:
    case CARTRIDGE_ULTIMAX:
    case CARTRIDGE_SIMONS_BASIC:
        copy_16kb_banks(image, 1);
        break;
    case CARTRIDGE_SUPER_GAMES:
    case CARTRIDGE_COMAL80:
        copy_16kb_banks(image, 4);
        break;
    default:
        memory_type = CARTRIDGE_NONE;
        break;
    }
    const int mode = type_mode(memory_type, false);
    cartridge_set_config(mode >= 0 ? mode : CARTRIDGE_MODE_RAM);
    if (cartridge_reset_setting() != 0) {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
    }
}

void cartridge_detach_type(int)
{
    cartridge_set_config(CARTRIDGE_MODE_OFF);
    memory_type = CARTRIDGE_NONE;
    if (cartridge_reset_setting() != 0) {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
    }
}

// The registers of the built types only switch; none drives a read of I/O 1 or I/O 2.
bool cartridge_drives_io()
{
    return false;
}

std::uint8_t cartridge_read_io1(std::uint16_t)
{
    if (memory_type == CARTRIDGE_SIMONS_BASIC) {
        cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
    }
    return vicii_phi1_bus_value();
}

std::uint8_t cartridge_read_io2(std::uint16_t)
{
    return vicii_phi1_bus_value();
}

void cartridge_write_io1(std::uint16_t, std::uint8_t value)
{
    switch (memory_type) {
    case CARTRIDGE_SIMONS_BASIC:
        cartridge_set_config(CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, 1);
        break;
    case CARTRIDGE_COMAL80:
        // Only $80-$83 select a bank; the mapping stays.
        if ((value & 0xFC) == 0x80) {
            cart_roml_bank = cart_romh_bank = value & 3;
        }
        break;
    default:
        break;
    }
}

void cartridge_write_io2(std::uint16_t, std::uint8_t value)
{
    if (memory_type != CARTRIDGE_SUPER_GAMES) {
        return;
    }
    cart_roml_bank = cart_romh_bank = value & 3;
    if (value == 0x0C) {
        cart_machine.set_lines(0, 0);
    } else {
        cart_machine.set_lines((value & 4) ? 0 : 1, 1);
    }
    cart_machine.apply_pla_config();
}

std::uint8_t cartridge_read_roml(std::uint16_t addr)
{
    if (ram_enabled) {
        return cartridge_ram[addr & 0x1FFF];
    }
    return cartridge_roml[(cart_roml_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROML_SIZE];
}

std::uint8_t cartridge_read_romh(std::uint16_t addr)
{
    return cartridge_romh[(cart_romh_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROMH_SIZE];
}

void cartridge_store_roml(std::uint16_t addr, std::uint8_t value)
{
    if (ram_enabled) {
        cartridge_ram[addr & 0x1FFF] = value;
    }
}

// Ultimax leaves $1000-$7FFF, $A000-$BFFF and $C000-$CFFF open.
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
    return cart_machine.io_read(addr);
}

void cartridge_ultimax_io_store(std::uint16_t addr, std::uint8_t value)
{
    cart_machine.io_store(addr, value);
}

void cartridge_apply_mode_at_build()
{
    const int mode = type_mode(memory_type, true);
    cartridge_set_config(mode >= 0 ? mode : CARTRIDGE_MODE_RAM);
}

void cartridge_on_cpu_port_write(std::uint8_t)
{
}

void cartridge_init()
{
    // Every machine brings its own interrupt status, so the line is registered with each.
    nmi_source = interrupt_register_source(maincpu_interrupt_status, "Cartridge");
    nmi_registered = true;
    nmi_raised = false;
}

void cartridge_reset()
{
}

} // namespace ktr
