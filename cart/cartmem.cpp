// Cartridge memory: the ROM areas and RAM, the GAME/EXROM lines as the cartridge drives them, the
// selected banks, the per-type set-up, reset mapping and detach, and the memory map's entry points.
#include <cstring>

#include "cart/cartridge.h"
#include "cart/carttypes.h"
#include "cart/cartridge_claims.h"
#include "cart/ieeecart.h"
#include "cart/mmc64.h"
#include "cart/ramcart.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "vicii/vicii.h"

namespace ktr {

// Holds the cartridge's ROM and RAM and answers the processor's accesses to them, for one attached
// type at a time. cartridge_setup_config copies the image and picks the type: one with a handler
// table is served through ops, the others by the switches over memory_type. Accesses to I/O 1 and
// I/O 2 change the mapping, often through cartridge_set_config, which drives the GAME and EXROM
// lines and sets the bank numbers that ROML and ROMH reads use. A freeze runs in two steps, the
// interrupt first and the handler's part three cycles later by alarm.
std::uint8_t cartridge_roml[CARTRIDGE_ROML_SIZE];
std::uint8_t cartridge_romh[CARTRIDGE_ROMH_SIZE];
std::uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];
rex_ep256_socket rex_ep256_sockets[8];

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
    [](std::uint16_t) { return vicii_phi1_bus_value(); },
    [](std::uint16_t, std::uint8_t) {},
};

void cartridge_install_machine_hooks(const cart_machine_hooks &hooks)
{
    cart_machine = hooks;
}

namespace {

int memory_type = CARTRIDGE_NONE;
const cart_type_ops *ops = nullptr; // the handlers of memory_type, null when it has none
int ram_enabled = 0;
unsigned nmi_source = 0;
bool nmi_registered = false;
bool nmi_raised = false;
alarm *freeze_alarm = nullptr;
// The last I/O read was driven by the cartridge.
bool drove_bus = false;

constexpr int bank_size = 0x2000;

// Per-type register state.
int magic_formel_ram_page = 0;
// Reads of $DE61 and $DFA1, counted toward switching the StarDOS ROM on and off. Switching on
// clears counter b, switching off clears counter a.
int stardos_counter_a = 0;
int stardos_counter_b = 0;
// Kept after the attach so that stardos_install_kernal can load it again when the reset mapping is
// applied.
std::uint8_t stardos_kernal[0x2000];

// What follows the reset mapping of a type.
enum class after_reset { nothing, io1_write_zero, io1_read, dela_ep64_zero, stardos };

// The start mode (after an attach) and the reset mapping of each built type; -1 for a type without
// one (the port stays invisible). The Magic Formel hides its Ultimax mode from the VIC-II's phi1 view.
struct type_modes {
    int type;
    int start;
    int reset;
    after_reset then = after_reset::nothing;
};
constexpr type_modes modes[] = {
    {CARTRIDGE_GENERIC_8KB, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_GENERIC_16KB, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_ULTIMAX, CARTRIDGE_MODE_ULTIMAX, CARTRIDGE_MODE_ULTIMAX},
    {CARTRIDGE_SIMONS_BASIC, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_BANK_SWITCHER_A, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, after_reset::io1_write_zero},
    {CARTRIDGE_BANK_SWITCHER_B, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, after_reset::io1_write_zero},
    {CARTRIDGE_BANK_SWITCHER_C, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_8KGAME, after_reset::io1_write_zero},
    {CARTRIDGE_BANK_SWITCHER_D, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_8KGAME, after_reset::io1_read},
    {CARTRIDGE_BANK_SWITCHER_E, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, after_reset::io1_write_zero},
    {CARTRIDGE_SUPER_GAMES, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_EPYX_FASTLOAD, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_WESTERMANN, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_REX, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_MAGIC_FORMEL, CARTRIDGE_MODE_ULTIMAX, CARTRIDGE_MODE_ULTIMAX},
    {CARTRIDGE_WARPSPEED, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_ZAXXON, CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_COMAL80, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_STRUCTURED_BASIC, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_ROSS, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_16KGAME},
    {CARTRIDGE_DELA_EP64, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, after_reset::dela_ep64_zero},
    {CARTRIDGE_DELA_EP7X8, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_DELA_EP256, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_REX_EP256, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_MIKRO_ASSEMBLER, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
    {CARTRIDGE_STARDOS, CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, after_reset::stardos},
    {CARTRIDGE_IEEE488, CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME},
};

// Null when the type has no row; both callers then choose the RAM mapping.
const type_modes *type_row(int type)
{
    for (const type_modes &m : modes) {
        if (m.type == type) {
            return &m;
        }
    }
    return nullptr;
}

void apply_mode(int type, int mode)
{
    cartridge_set_config(type == CARTRIDGE_MAGIC_FORMEL ? CARTRIDGE_MODE_RAM : mode, mode, 0);
}

} // namespace

// Splits each 16 KB of the image: the lower 8 KB go to ROML, the upper 8 KB to ROMH. For n = 1
// that is image offset $4000 to ROML $2000 and $6000 to ROMH $2000. The image must hold banks * 16
// KB.
void cart_copy_16kb_banks(const std::uint8_t *image, int banks)
{
    for (int n = 0; n < banks; ++n) {
        std::memcpy(cartridge_roml + n * bank_size, image + n * 2 * bank_size, bank_size);
        std::memcpy(cartridge_romh + n * bank_size, image + n * 2 * bank_size + bank_size, bank_size);
    }
}

// Puts the same bytes into both areas, so size must not exceed the smaller of the two.
void cart_copy_mirrored(const std::uint8_t *image, int size)
{
    std::memcpy(cartridge_roml, image, static_cast<std::size_t>(size));
    std::memcpy(cartridge_romh, image, static_cast<std::size_t>(size));
}

namespace {

// The Dela EP64's register: bit 7 switches the board off; the other bits pick the base EPROM (bank 0)
// or one of the eight banks of the further sockets.
void dela_ep64_register(std::uint8_t value, int write_flag)
{
    const int mode = (value & 0x80) ? CARTRIDGE_MODE_RAM : CARTRIDGE_MODE_8KGAME;
    cartridge_set_config(mode, mode, write_flag);
    // Codes 4-11 map to banks 1-8, the rest to bank 0. Value $11 gives 4 * 1 + 1 = 5, so bank 2;
    // $23 gives 4 * 3 + 2 = 14, so bank 0. The bank is set after cartridge_set_config because that
    // call overwrites it from the mode bits.
    const int code = 4 * (value & 3) + ((value >> 4) & 3);
    cart_roml_bank = code >= 4 && code <= 11 ? code - 3 : 0;
}

void stardos_install_kernal()
{
    cart_machine.kernal_load(nullptr, stardos_kernal);
    stardos_counter_a = 0;
    stardos_counter_b = 0;
}

// Page $1E or $1F of ROML bank 0, as the boards that show their ROM in I/O 1 or I/O 2 drive it.
std::uint8_t rom_page(int page, std::uint16_t addr, int source)
{
    drove_bus = true;
    cart_machine.set_io_source(source);
    return cartridge_roml[page * 0x100 + (addr & 0xFF)];
}

std::uint8_t open_bus()
{
    return vicii_phi1_bus_value();
}

} // namespace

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

// Shows the selected ROML bank in the I/O area at the same low 13 address bits: bank 2 and offset
// $DE10 give $4000 + $1E10 = $5E10. Banks above 3 read as 0 and do not claim the bus.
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
    drove_bus = true;
    cart_machine.set_io_source(id);
}

std::uint8_t cart_bus_value()
{
    return open_bus();
}

// Changes the lines alone; the banks, the RAM enable and the VIC-II's Ultimax flags keep their
// values, unlike with cartridge_set_config.
void cart_set_lines(bool game_asserted, bool exrom_asserted)
{
    cart_machine.set_lines(game_asserted ? 1 : 0, exrom_asserted ? 1 : 0);
    cart_machine.apply_pla_config();
}

void cartridge_assert_freeze_nmi()
{
    // Asserting twice sets the line once, and nothing happens before cartridge_init has registered
    // the source. nmi_raised must mirror the line, as the release relies on it.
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

// Decodes a mode: bit 0 set asserts GAME, bit 1 clear asserts EXROM, bits 3-4 are the bank, bit 5
// enables RAM, bit 6 releases the freeze NMI. Mode $29 thus gives both lines asserted, bank 1 and
// RAM on. Both bank numbers are overwritten, so a caller that wants to keep its bank, or needs one
// above 3, has to set it afterwards.
void cartridge_set_config(int phi1_mode, int phi2_mode, int write_flag)
{
    // Called before anything changes, while the old lines and Ultimax flags are still in force. A
    // write flag of 1 passes maincpu_rmw_write + 1, otherwise the argument is 0.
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
    // Follows the lines just set, but bit 2 of the phi1 mode suppresses it even when GAME alone is
    // asserted.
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

// The type and bank 0 are set before the image is copied, so a handler's setup starts from bank 0.
// A type with handlers skips the copying and the mode table below. The reset request comes at the
// end, once ROM and mapping are in place.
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
    case CARTRIDGE_EPYX_FASTLOAD:
    case CARTRIDGE_REX:
    case CARTRIDGE_MIKRO_ASSEMBLER:
    case CARTRIDGE_IEEE488:
        std::memcpy(cartridge_roml, image, bank_size);
        break;
    case CARTRIDGE_GENERIC_16KB:
    case CARTRIDGE_ULTIMAX:
    case CARTRIDGE_SIMONS_BASIC:
    case CARTRIDGE_WESTERMANN:
    case CARTRIDGE_WARPSPEED:
        cart_copy_16kb_banks(image, 1);
        break;
    case CARTRIDGE_SUPER_GAMES:
    case CARTRIDGE_COMAL80:
        cart_copy_16kb_banks(image, 4);
        break;
    case CARTRIDGE_ROSS:
        cart_copy_16kb_banks(image, 2);
        break;
    case CARTRIDGE_BANK_SWITCHER_A:
    case CARTRIDGE_BANK_SWITCHER_B:
    case CARTRIDGE_BANK_SWITCHER_C:
    case CARTRIDGE_BANK_SWITCHER_D:
        std::memcpy(cartridge_roml, image, CARTRIDGE_ROML_SIZE);
        std::memcpy(cartridge_romh, image + 0x20000, CARTRIDGE_ROMH_SIZE);
        break;
    case CARTRIDGE_BANK_SWITCHER_E:
        std::memcpy(cartridge_roml, image, CARTRIDGE_ROML_SIZE);
        break;
    case CARTRIDGE_MAGIC_FORMEL:
        std::memcpy(cartridge_roml, image, 0x10000);
        std::memcpy(cartridge_romh, image, 0x10000);
        magic_formel_ram_page = 0;
        break;
    case CARTRIDGE_ZAXXON:
        std::memcpy(cartridge_roml, image, bank_size);
        // The image is 8 KB for ROML followed by two 8 KB ROMH banks, which cartridge_read_roml
        // switches between.
        std::memcpy(cartridge_romh, image + bank_size, 2 * bank_size);
        break;
    case CARTRIDGE_STRUCTURED_BASIC:
        std::memcpy(cartridge_roml, image, 2 * bank_size);
        break;
    case CARTRIDGE_STARDOS:
        std::memcpy(cartridge_roml, image, bank_size);
        std::memcpy(stardos_kernal, image + bank_size, sizeof stardos_kernal);
        stardos_install_kernal();
        break;
    case CARTRIDGE_DELA_EP64:
    case CARTRIDGE_DELA_EP7X8:
    case CARTRIDGE_DELA_EP256:
    case CARTRIDGE_REX_EP256:
        // Their CRT files load straight into the ROML area.
        break;
    default:
        memory_type = CARTRIDGE_NONE;
        break;
    }
    if (memory_type == CARTRIDGE_DELA_EP64) {
        dela_ep64_register(0, 0);
    } else if (const type_modes *row = type_row(memory_type)) {
        apply_mode(memory_type, row->start);
    } else {
        cartridge_set_config(CARTRIDGE_MODE_RAM);
    }
    if (cartridge_reset_setting() != 0) {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
    }
}

// Runs the type's own detach while ops and the mapping still stand, then releases the NMI, gives
// the computer its own Kernal back after StarDOS, and unmaps. ops and memory_type are cleared
// after that, so later I/O reads find no handler and return the open bus.
void cartridge_detach_type(int type)
{
    if (ops != nullptr && ops->detach != nullptr) {
        ops->detach();
    }
    cartridge_release_freeze_nmi();
    if (type == CARTRIDGE_STARDOS) {
        cart_machine.kernal_clear_buffer_flag();
        cart_machine.kernal_load(cart_machine.kernal_name(), nullptr);
    }
    cartridge_set_config(CARTRIDGE_MODE_OFF);
    memory_type = CARTRIDGE_NONE;
    ops = nullptr;
    if (cartridge_reset_setting() != 0) {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
    }
}

bool cartridge_drives_io()
{
    return drove_bus;
}

std::uint8_t cartridge_read_io1(std::uint16_t addr)
{
    // Cleared at the start so that cartridge_drives_io reports on this read alone; a path that
    // supplies cartridge data sets it again.
    drove_bus = false;
    if (ops != nullptr) {
        return ops->read_io1 != nullptr ? ops->read_io1(addr) : open_bus();
    }
    switch (memory_type) {
    case CARTRIDGE_SIMONS_BASIC:
    case CARTRIDGE_BANK_SWITCHER_C:
        cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
        break;
    case CARTRIDGE_BANK_SWITCHER_D:
        cart_roml_bank = addr & 0x0F;
        break;
    case CARTRIDGE_MAGIC_FORMEL:
        drove_bus = true;
        cart_machine.set_io_source(IO_SOURCE_MAGIC_FORMEL);
        return cartridge_ram[magic_formel_ram_page * 0x100 + (addr & 0xFF)];
    case CARTRIDGE_WARPSPEED:
        return rom_page(0x1E, addr, IO_SOURCE_WARPSPEED);
    case CARTRIDGE_MIKRO_ASSEMBLER:
        return rom_page(0x1E, addr, IO_SOURCE_MIKRO_ASSEMBLER);
    case CARTRIDGE_STRUCTURED_BASIC:
        // A read switches the mapping by its address just as a write does; the value passed plays
        // no part there.
        cartridge_write_io1(addr, 0);
        return 0;
    case CARTRIDGE_ROSS:
        cart_roml_bank = cart_romh_bank = 1;
        return 0;
    case CARTRIDGE_DELA_EP64: {
        const std::uint8_t value = open_bus();
        // A read reaches the register too: the floating bus value is both taken as the register
        // value and returned.
        dela_ep64_register(value, 0);
        return value;
    }
    case CARTRIDGE_STARDOS:
        // Incrementing before the comparison makes the 256th read switch the ROM on. The counter
        // is not reset here, so further reads apply the mode again and hold counter b at 0, until
        // 256 reads of $DFA1 switch the ROM off and clear this counter.
        if (addr == 0xDE61 && ++stardos_counter_a > 255) {
            cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
            stardos_counter_b = 0;
        }
        break;
    default:
        break;
    }
    return open_bus();
}

std::uint8_t cartridge_read_io2(std::uint16_t addr)
{
    drove_bus = false;
    if (ops != nullptr) {
        return ops->read_io2 != nullptr ? ops->read_io2(addr) : open_bus();
    }
    switch (memory_type) {
    case CARTRIDGE_EPYX_FASTLOAD:
        if (addr == 0xDF18) {
            // The mapping changes as a side effect of a read that still returns ROM, since page
            // $1F stays visible in I/O 2 with either mapping.
            cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
        } else if (addr == 0xDF38) {
            cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 0);
        }
        return rom_page(0x1F, addr, IO_SOURCE_EPYX_FASTLOAD);
    case CARTRIDGE_WESTERMANN:
        cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
        break;
    case CARTRIDGE_REX: {
        // The low address byte decides: $DF80 switches the ROM off, $DFD0 maps it as 8 KB.
        const int mode = (addr & 0xFF) < 0xC0 ? CARTRIDGE_MODE_RAM : CARTRIDGE_MODE_8KGAME;
        cartridge_set_config(mode, mode, 0);
        return 0;
    }
    case CARTRIDGE_WARPSPEED:
        return rom_page(0x1F, addr, IO_SOURCE_WARPSPEED);
    case CARTRIDGE_MIKRO_ASSEMBLER:
        return rom_page(0x1F, addr, IO_SOURCE_MIKRO_ASSEMBLER);
    case CARTRIDGE_ROSS:
        cart_machine.set_lines(0, 0);
        cart_machine.apply_pla_config();
        return 0;
    case CARTRIDGE_REX_EP256:
        if (addr == 0xDFC0 || addr == 0xDFE0) {
            // Only EXROM changes here. GAME is read back and set again, and going round
            // cartridge_set_config keeps the selected bank.
            cart_machine.set_lines(cart_machine.game_asserted(), addr == 0xDFE0 ? 1 : 0);
            cart_machine.apply_pla_config();
        }
        return 0;
    case CARTRIDGE_STARDOS:
        if (addr == 0xDFA1 && ++stardos_counter_b > 255) {
            cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 0);
            stardos_counter_a = 0;
        }
        break;
    case CARTRIDGE_IEEE488:
        drove_bus = true;
        cart_machine.set_io_source(IO_SOURCE_IEEE488);
        return ieeecart_tpi_read(addr & 7);
    default:
        break;
    }
    return open_bus();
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
    case CARTRIDGE_BANK_SWITCHER_A:
    case CARTRIDGE_BANK_SWITCHER_B:
        cart_roml_bank = cart_romh_bank = memory_type == CARTRIDGE_BANK_SWITCHER_A
                                              ? value & 0x3F
                                              : ((value >> 2) & 0x0F) | (value & 1);
        cart_machine.set_lines(1, 1);
        cart_machine.apply_pla_config();
        // Cleared by hand because the lines were set directly, without cartridge_set_config, which
        // would have worked these flags out.
        cart_ultimax_phi1 = cart_ultimax_phi2 = 0;
        break;
    case CARTRIDGE_BANK_SWITCHER_C:
        // The address picks the bank; the value is not looked at.
        cart_roml_bank = addr & 0x3F;
        cart_machine.set_lines(0, 1);
        cart_machine.apply_pla_config();
        break;
    case CARTRIDGE_BANK_SWITCHER_E:
        cart_roml_bank = value & 0x3F;
        // Bit 7 set releases EXROM: $05 maps bank 5 as 8 KB, while $85 picks the same bank but
        // leaves it unmapped.
        cart_machine.set_lines(0, (value & 0x80) ? 0 : 1);
        cart_machine.apply_pla_config();
        break;
    case CARTRIDGE_MAGIC_FORMEL:
        cartridge_ram[magic_formel_ram_page * 0x100 + (addr & 0xFF)] = value;
        break;
    case CARTRIDGE_WARPSPEED:
        cartridge_set_config(CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, 1);
        break;
    case CARTRIDGE_COMAL80:
        // Only $80-$83 select a bank; the mapping stays.
        if ((value & 0xFC) == 0x80) {
            cart_roml_bank = cart_romh_bank = value & 3;
        }
        break;
    case CARTRIDGE_STRUCTURED_BASIC:
        // Address bits 2-7 are ignored, so $DE06 acts like $DE02. Mode 8 asserts EXROM alone and
        // carries bank 1 in bits 3-4, which makes it 8 KB mode with the second bank.
        switch (addr & 0xFF03) {
        case 0xDE02:
            cartridge_set_config(8, 8, 0);
            break;
        case 0xDE03:
            cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 0);
            break;
        default:
            cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 0);
            break;
        }
        break;
    case CARTRIDGE_DELA_EP64:
        dela_ep64_register(value, 1);
        break;
    case CARTRIDGE_DELA_EP7X8:
        if (value == 0xFF) {
            // Saved because cartridge_set_config overwrites the bank.
            const int bank = cart_roml_bank;
            cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 1);
            cart_roml_bank = bank;
        } else {
            cartridge_set_config(CARTRIDGE_MODE_8KGAME, CARTRIDGE_MODE_8KGAME, 1);
            int bank = 7;
            // Finds the highest clear bit: $7F gives bank 7, $FD gives bank 1. The loop ends
            // because $FF was handled above, so a clear bit exists.
            while (value & (1 << bank)) {
                --bank;
            }
            cart_roml_bank = bank;
        }
        break;
    case CARTRIDGE_DELA_EP256: {
        const int mode = (value & 0x80) ? CARTRIDGE_MODE_RAM : CARTRIDGE_MODE_8KGAME;
        cartridge_set_config(mode, mode, 1);
        // Bits 5-4 count inverted: $32 gives 2 + 8 * 0 + 1 = 3 and $21 gives 1 + 8 * 1 + 1 = 10.
        // With the 1 added, a write reaches banks 1-32 and not bank 0.
        cart_roml_bank = (value & 7) + 8 * ((~value >> 4) & 3) + 1;
        break;
    }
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
    switch (memory_type) {
    case CARTRIDGE_SUPER_GAMES:
        cart_roml_bank = cart_romh_bank = value & 3;
        // $0C is compared as a whole value and unmaps the ROM. Otherwise bit 2 picks 8 KB when set
        // and 16 KB when clear: $05 is bank 1 in 8 KB mode, $02 is bank 2 in 16 KB mode.
        if (value == 0x0C) {
            cart_machine.set_lines(0, 0);
        } else {
            cart_machine.set_lines((value & 4) ? 0 : 1, 1);
        }
        cart_machine.apply_pla_config();
        break;
    case CARTRIDGE_MAGIC_FORMEL:
        // The address decides; the value is not looked at.
        if (addr <= 0xDF07) {
            cart_romh_bank = addr & 7;
        } else if (addr == 0xDF11) {
            cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 1);
        } else if (addr >= 0xDF80) {
            // $DF85 gives page 5. The 32 pages of 256 bytes together cover 8 KB of cartridge RAM.
            magic_formel_ram_page = addr & 0x1F;
        }
        break;
    case CARTRIDGE_WARPSPEED:
        cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 1);
        break;
    case CARTRIDGE_REX_EP256: {
        const int socket = value & 0x0F;
        const int k = value >> 4;
        if (addr != 0xDFA0 || socket >= 8 || k >= 4) {
            break;
        }
        const rex_ep256_socket &s = rex_ep256_sockets[socket];
        // The high nibble picks an 8 KB bank inside the socket's EPROM: with 16 KB just its low
        // bit counts, with 32 KB all four values do, and with another size it is ignored. Value
        // $21 is socket 1 and k = 2; for a 32 KB EPROM whose first_bank is 4 that gives 4 + 1 + 2
        // = 7.
        const int offset = s.size == 0x4000 ? (k & 1) : s.size == 0x8000 ? k : 0;
        cart_roml_bank = s.first_bank + 1 + offset;
        break;
    }
    case CARTRIDGE_IEEE488:
        ieeecart_tpi_write(addr & 7, value);
        break;
    default:
        break;
    }
}

std::uint8_t cartridge_read_roml(std::uint16_t addr)
{
    // The expansions that hold ROML come before any cartridge.
    if (mmc64_enabled()) {
        return mmc64_read_roml(addr);
    }
    if (ramcart_enabled()) {
        return ramcart_read_roml(addr);
    }
    // A missing handler does not mean open bus here, as it does for I/O. The read goes on to the
    // shared RAM and ROM arrays below, so a type can do without this handler if it just sets the
    // banks.
    if (ops != nullptr && ops->read_roml != nullptr) {
        return ops->read_roml(addr);
    }
    switch (memory_type) {
    case CARTRIDGE_ZAXXON:
        // The half of ROML read selects the ROMH bank.
        cart_romh_bank = (addr >> 12) & 1;
        return cartridge_roml[addr & 0x1FFF];
    case CARTRIDGE_MAGIC_FORMEL:
        return cart_machine.read_no_cart(addr);
    default:
        break;
    }
    if (ram_enabled) {
        return cartridge_ram[addr & 0x1FFF];
    }
    // The remainder keeps the index inside the array: a bank number past its end wraps round to a
    // lower bank.
    return cartridge_roml[(cart_roml_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROML_SIZE];
}

std::uint8_t cartridge_read_romh(std::uint16_t addr)
{
    if (ops != nullptr && ops->read_romh != nullptr) {
        return ops->read_romh(addr);
    }
    if (memory_type == CARTRIDGE_BANK_SWITCHER_A) {
        // This type shows ROML data in the ROMH window as well; its I/O 1 write sets both bank
        // numbers to the same value.
        return cartridge_roml[(cart_romh_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROML_SIZE];
    }
    return cartridge_romh[(cart_romh_bank * bank_size + (addr & 0x1FFF)) % CARTRIDGE_ROMH_SIZE];
}

void cartridge_store_roml(std::uint16_t addr, std::uint8_t value)
{
    if (ramcart_enabled()) {
        ramcart_write_roml(addr, value);
        return;
    }
    if (ops != nullptr && ops->store_roml != nullptr) {
        ops->store_roml(addr, value);
        return;
    }
    if (memory_type == CARTRIDGE_MAGIC_FORMEL) {
        cart_machine.write_no_cart(addr, value);
    } else if (ram_enabled) {
        cartridge_ram[addr & 0x1FFF] = value;
    }
}

// Ultimax leaves $1000-$7FFF, $A000-$BFFF and $C000-$CFFF open; the Magic Formel shows the computer's
// own memory there.
std::uint8_t cartridge_ultimax_1000_7fff_read(std::uint16_t addr)
{
    if (ops != nullptr && ops->ultimax_low_read != nullptr) {
        return ops->ultimax_low_read(addr);
    }
    return memory_type == CARTRIDGE_MAGIC_FORMEL ? cart_machine.read_no_cart(addr) : vicii_phi1_bus_value();
}

void cartridge_ultimax_1000_7fff_store(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr && ops->ultimax_low_store != nullptr) {
        ops->ultimax_low_store(addr, value);
        return;
    }
    if (memory_type == CARTRIDGE_MAGIC_FORMEL) {
        cart_machine.write_no_cart(addr, value);
    }
}

std::uint8_t cartridge_ultimax_a000_bfff_read(std::uint16_t addr)
{
    if (ops != nullptr) {
        return ops->ultimax_a000_read != nullptr ? ops->ultimax_a000_read(addr) : open_bus();
    }
    return cartridge_ultimax_1000_7fff_read(addr);
}

void cartridge_ultimax_a000_bfff_store(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr) {
        if (ops->ultimax_a000_store != nullptr) {
            ops->ultimax_a000_store(addr, value);
        }
        return;
    }
    cartridge_ultimax_1000_7fff_store(addr, value);
}

std::uint8_t cartridge_ultimax_c000_cfff_read(std::uint16_t addr)
{
    if (ops != nullptr) {
        return ops->ultimax_c000_read != nullptr ? ops->ultimax_c000_read(addr) : open_bus();
    }
    return cartridge_ultimax_1000_7fff_read(addr);
}

void cartridge_ultimax_c000_cfff_store(std::uint16_t addr, std::uint8_t value)
{
    if (ops != nullptr) {
        if (ops->ultimax_c000_store != nullptr) {
            ops->ultimax_c000_store(addr, value);
        }
        return;
    }
    cartridge_ultimax_1000_7fff_store(addr, value);
}

void cartridge_ultimax_e000_ffff_store(std::uint16_t addr, std::uint8_t value)
{
    if (memory_type == CARTRIDGE_MAGIC_FORMEL) {
        // This is the same 8 KB that I/O 1 shows page by page: a store to $FE42 lands at $1E42,
        // which is offset $42 of page $1E.
        cartridge_ram[addr & 0x1FFF] = value;
    }
}

// Without a cartridge of its own I/O, the Ultimax I/O area is the normal I/O dispatch.
std::uint8_t cartridge_ultimax_io_read(std::uint16_t addr)
{
    if (memory_type == CARTRIDGE_MAGIC_FORMEL) {
        return cart_machine.read_no_cart(addr);
    }
    return cart_machine.io_read(addr);
}

void cartridge_ultimax_io_store(std::uint16_t addr, std::uint8_t value)
{
    if (memory_type == CARTRIDGE_MAGIC_FORMEL) {
        cart_machine.write_no_cart(addr, value);
    }
    cart_machine.io_store(addr, value);
}

// Applies the reset mapping and then, where the type's row asks for it, performs an I/O 1 access
// at $DE00. The order matters, because that access sets banks or lines on top of the mapping; for
// bank switcher C it selects bank 0 with 8 KB lines.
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
    const type_modes *row = type_row(memory_type);
    if (row == nullptr) {
        cartridge_set_config(CARTRIDGE_MODE_RAM);
        return;
    }
    switch (row->then) {
    case after_reset::dela_ep64_zero:
        dela_ep64_register(0, 0);
        return;
    case after_reset::stardos:
        stardos_install_kernal();
        break;
    default:
        break;
    }
    apply_mode(memory_type, row->reset);
    if (row->then == after_reset::io1_write_zero) {
        cartridge_write_io1(0xDE00, 0);
    } else if (row->then == after_reset::io1_read) {
        cartridge_read_io1(0xDE00);
    }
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
    // A freeze requested before the reset must not reach the handler after it.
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
    // The NMI goes out first and the handler's part follows by alarm: for a request at clock 1000,
    // cartridge_apply_freeze is due at 1003. Types without a freeze_allowed handler ignore the
    // request.
    cartridge_assert_freeze_nmi();
    alarm_set(freeze_alarm, maincpu_clock + 3);
}

void cartridge_apply_freeze(CLOCK, void *)
{
    // Stops the alarm so that one request gives one freeze. The NMI stays asserted at this point;
    // a mode with bit 6 set, or detaching, releases it.
    alarm_cancel(freeze_alarm);
    if (ops != nullptr && ops->apply_freeze != nullptr) {
        ops->apply_freeze();
    }
}

} // namespace ktr
