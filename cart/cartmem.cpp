// Cartridge memory: the ROM areas and RAM, the GAME/EXROM lines as the cartridge drives them, the
// selected banks, the per-type set-up, reset mapping and detach, and the memory map's entry points.
#include <cstring>

#include "c64/c64mem.h"
#include "cart/cartridge.h"
#include "cart/carttypes.h"
#include "c64/c64io.h"
#include "core/alarm.h"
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

int memory_type = CARTRIDGE_NONE;
const cart_type_ops *ops = nullptr; // the handlers of memory_type, null when it has none
int ram_enabled = 0;
unsigned nmi_source = 0;
bool nmi_registered = false;
bool nmi_raised = false;
alarm *freeze_alarm = nullptr;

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

} // namespace

void cart_copy_16kb_banks(const std::uint8_t *image, int banks)
{
    for (int n = 0; n < banks; ++n) {
        std::memcpy(cartridge_roml + n * bank_size, image + n * 2 * bank_size, bank_size);
        std::memcpy(cartridge_romh + n * bank_size, image + n * 2 * bank_size + bank_size, bank_size);
    }
}

void cart_copy_mirrored(const std::uint8_t *image, int size)
{
    std::memcpy(cartridge_roml, image, static_cast<std::size_t>(size));
    std::memcpy(cartridge_romh, image, static_cast<std::size_t>(size));
}

int cartridge_attached_type()
{
    return memory_type;
}

const cart_type_ops *cart_current_ops()
{
    return ops;
}

bool cart_ram_enabled()
{
    return ram_enabled != 0;
}

std::uint8_t cart_io_rom_read(int id, std::uint16_t offset)
{
    if (cart_roml_bank > 3) {
        return 0;
    }
    cart_drive_io(id);
    return cartridge_roml[cart_roml_bank * bank_size + (offset & 0x1FFF)];
}

void cart_drive_io(int id)
{
    io_source_current = static_cast<std::uint32_t>(id);
}

std::uint8_t cart_bus_value()
{
    return vicii_phi1_bus_value();
}

void cart_set_lines(bool game_asserted, bool exrom_asserted)
{
    c64mem_game_asserted = game_asserted ? 1 : 0;
    c64mem_exrom_asserted = exrom_asserted ? 1 : 0;
    c64mem_apply_pla_config();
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
    c64mem_game_asserted = static_cast<std::uint8_t>(phi2_mode & 1);
    c64mem_exrom_asserted = static_cast<std::uint8_t>((~phi2_mode >> 1) & 1);
    cart_roml_bank = cart_romh_bank = (phi2_mode >> 3) & 3;
    ram_enabled = (phi2_mode >> 5) & 1;
    c64mem_apply_pla_config();
    if (phi2_mode & 0x40) {
        cartridge_release_freeze_nmi();
    }
    // The VIC-II sees ROMH at the top of each 16 KB bank only in the Ultimax mode.
    cart_ultimax_phi1 = (phi1_mode & 3) == CARTRIDGE_MODE_ULTIMAX;
    cart_ultimax_phi2 = c64mem_game_asserted && !c64mem_exrom_asserted && !(phi1_mode & 4);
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
    ops = cart_type_ops_of(type);
    if (ops != nullptr) {
        ops->setup(image);
        if (cartridge_reset_setting() != 0) {
            machine_request_reset(MACHINE_RESET_MODE_HARD);
        }
        return;
    }
    switch (type) {
    case CARTRIDGE_GENERIC_8KB:
        std::memcpy(cartridge_roml, image, bank_size);
        break;
    case CARTRIDGE_GENERIC_16KB:
    case CARTRIDGE_ULTIMAX:
    case CARTRIDGE_SIMONS_BASIC:
        cart_copy_16kb_banks(image, 1);
        break;
    case CARTRIDGE_SUPER_GAMES:
    case CARTRIDGE_COMAL80:
        cart_copy_16kb_banks(image, 4);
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
    if (ops != nullptr && ops->detach != nullptr) {
        ops->detach();
    }
    cartridge_release_freeze_nmi();
    cartridge_set_config(CARTRIDGE_MODE_OFF);
    memory_type = CARTRIDGE_NONE;
    ops = nullptr;
    if (cartridge_reset_setting() != 0) {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
    }
}

// A type's read drives the bus only when it names its I/O source (cart_drive_io).
bool cartridge_drives_io()
{
    return true;
}

std::uint8_t cartridge_read_io1(std::uint16_t addr)
{
    if (ops != nullptr) {
        return ops->read_io1 != nullptr ? ops->read_io1(addr) : vicii_phi1_bus_value();
    }
    if (memory_type == CARTRIDGE_SIMONS_BASIC) {
        cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
    }
    return vicii_phi1_bus_value();
}

std::uint8_t cartridge_read_io2(std::uint16_t addr)
{
    if (ops != nullptr && ops->read_io2 != nullptr) {
        return ops->read_io2(addr);
    }
    return vicii_phi1_bus_value();
}

void cartridge_write_io1(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr) {
        if (ops->write_io1 != nullptr) {
            ops->write_io1(addr, value);
        }
        return;
    }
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

void cartridge_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr) {
        if (ops->write_io2 != nullptr) {
            ops->write_io2(addr, value);
        }
        return;
    }
    if (memory_type != CARTRIDGE_SUPER_GAMES) {
        return;
    }
    cart_roml_bank = cart_romh_bank = value & 3;
    if (value == 0x0C) {
        c64mem_game_asserted = 0;
        c64mem_exrom_asserted = 0;
    } else {
        c64mem_exrom_asserted = 1;
        c64mem_game_asserted = (value & 4) ? 0 : 1;
    }
    c64mem_apply_pla_config();
}

std::uint8_t cartridge_read_roml(std::uint16_t addr)
{
    if (ops != nullptr && ops->read_roml != nullptr) {
        return ops->read_roml(addr);
    }
    if (ram_enabled) {
        return cartridge_ram[addr & 0x1FFF];
    }
    return cartridge_roml[(cart_roml_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROML_SIZE];
}

std::uint8_t cartridge_read_romh(std::uint16_t addr)
{
    if (ops != nullptr && ops->read_romh != nullptr) {
        return ops->read_romh(addr);
    }
    return cartridge_romh[(cart_romh_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROMH_SIZE];
}

void cartridge_store_roml(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr && ops->store_roml != nullptr) {
        ops->store_roml(addr, value);
        return;
    }
    if (ram_enabled) {
        cartridge_ram[addr & 0x1FFF] = value;
    }
}

// Ultimax leaves $1000-$7FFF, $A000-$BFFF and $C000-$CFFF open.
std::uint8_t cartridge_ultimax_1000_7fff_read(std::uint16_t addr)
{
    if (ops != nullptr && ops->ultimax_low_read != nullptr) {
        return ops->ultimax_low_read(addr);
    }
    return vicii_phi1_bus_value();
}

void cartridge_ultimax_1000_7fff_store(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr && ops->ultimax_low_store != nullptr) {
        ops->ultimax_low_store(addr, value);
    }
}

std::uint8_t cartridge_ultimax_a000_bfff_read(std::uint16_t addr)
{
    if (ops != nullptr && ops->ultimax_a000_read != nullptr) {
        return ops->ultimax_a000_read(addr);
    }
    return vicii_phi1_bus_value();
}

void cartridge_ultimax_a000_bfff_store(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr && ops->ultimax_a000_store != nullptr) {
        ops->ultimax_a000_store(addr, value);
    }
}

std::uint8_t cartridge_ultimax_c000_cfff_read(std::uint16_t addr)
{
    if (ops != nullptr && ops->ultimax_c000_read != nullptr) {
        return ops->ultimax_c000_read(addr);
    }
    return vicii_phi1_bus_value();
}

void cartridge_ultimax_c000_cfff_store(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr && ops->ultimax_c000_store != nullptr) {
        ops->ultimax_c000_store(addr, value);
    }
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
    if (ops != nullptr) {
        if (ops->init_config != nullptr) {
            ops->init_config();
        } else {
            cartridge_set_config(CARTRIDGE_MODE_RAM);
        }
        return;
    }
    const int mode = type_mode(memory_type, true);
    cartridge_set_config(mode >= 0 ? mode : CARTRIDGE_MODE_RAM);
}

void cartridge_on_cpu_port_write(std::uint8_t)
{
    if (ops != nullptr && ops->cpu_port_write != nullptr) {
        ops->cpu_port_write();
    }
}

void cartridge_init()
{
    // Every machine brings its own interrupt status, so the line is registered with each.
    nmi_source = interrupt_register_source(maincpu_interrupt_status, "Cartridge");
    nmi_registered = true;
    nmi_raised = false;
    freeze_alarm = alarm_create(maincpu_alarm_queue, "Cartridge", cartridge_apply_freeze, nullptr);
}

void cartridge_reset()
{
    // The processor reset has freed every interrupt line, the cartridge's among them.
    nmi_raised = nmi_registered && (maincpu_interrupt_status->pending_int[nmi_source] & IK_NMI) != 0;
    if (freeze_alarm != nullptr) {
        alarm_cancel(freeze_alarm);
    }
    if (ops != nullptr && ops->reset != nullptr) {
        ops->reset();
    }
}

void cartridge_request_freeze()
{
    if (ops == nullptr || ops->freeze_allowed == nullptr || !ops->freeze_allowed() || freeze_alarm == nullptr) {
        return;
    }
    cartridge_assert_freeze_nmi();
    alarm_set(freeze_alarm, maincpu_clock + 3);
}

void cartridge_apply_freeze(CLOCK, void *)
{
    alarm_cancel(freeze_alarm);
    if (ops != nullptr && ops->apply_freeze != nullptr) {
        ops->apply_freeze();
    }
}

} // namespace ktr
