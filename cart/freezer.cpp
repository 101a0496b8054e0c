// Freezer cartridges: Action Replay, Action Replay 4, Action Replay III, Action Power, KCS Power and
// Super Snapshot 4 and 5. Each has a button that stops the program through an NMI and maps its own ROM
// (and mostly its RAM) in Ultimax mode; their registers sit in I/O 1 and I/O 2.
#include <cstring>

#include "cart/carttypes.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

constexpr int page_1e = 0x1E00;
constexpr int page_1f = 0x1F00;

std::uint8_t low(std::uint16_t addr)
{
    return static_cast<std::uint8_t>(addr & 0xFF);
}

// A RAM byte of the I/O window; the read drives the bus with the id.
std::uint8_t ram_read(int id, int offset)
{
    cart_drive_io(id);
    return cartridge_ram[offset];
}

bool always()
{
    return true;
}

// ---- Action Replay, Action Replay 4, Action Replay III: one lock each ----

// A board of the family: its image, its start (and reset) mode and its freeze mode. A register write
// with bit 2 locks the registers until the next freeze or reset.
struct ar_board {
    int image_size;
    int start_mode;
    int freeze_mode;
    bool enabled;
};
enum : int { AR = 0, AR4 = 1, AR3 = 2 };
ar_board ar_boards[] = {
    {0x8000, 0, 0x23, true},
    {0x8000, 8, CARTRIDGE_MODE_ULTIMAX, true},
    {0x4000, 8, CARTRIDGE_MODE_ULTIMAX, true},
};

template <int B>
void ar_init_config()
{
    ar_boards[B].enabled = true;
    cartridge_set_config(ar_boards[B].start_mode);
}

template <int B>
void ar_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, ar_boards[B].image_size);
    ar_init_config<B>();
}

template <int B>
void ar_reset()
{
    ar_boards[B].enabled = true;
}

template <int B>
void ar_freeze()
{
    ar_boards[B].enabled = true;
    cartridge_set_config(ar_boards[B].freeze_mode);
}

// Applies the board's mapping for a register value unless locked; bit 2 locks.
template <int B>
void ar_register_write(std::uint8_t value, int phi1, int mode)
{
    if (!ar_boards[B].enabled) {
        return;
    }
    cartridge_set_config(phi1, mode, 1);
    if (value & 4) {
        ar_boards[B].enabled = false;
    }
}

void ar_write_io1(std::uint16_t, std::uint8_t value)
{
    ar_register_write<AR>(value, value & 3, value);
}

std::uint8_t ar_read_io2(std::uint16_t addr)
{
    if (!ar_boards[AR].enabled) {
        return cart_bus_value();
    }
    if (cart_ram_enabled()) {
        return ram_read(IO_SOURCE_ACTION_REPLAY, page_1f + low(addr));
    }
    return cart_io_rom_read(IO_SOURCE_ACTION_REPLAY, addr);
}

void ar_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (ar_boards[AR].enabled && cart_ram_enabled()) {
        cartridge_ram[page_1f + low(addr)] = value;
    }
}

// Bank from bits 0 and 4, EXROM from bit 3 (set: released), GAME from bit 1 (clear: asserted).
void ar4_write_io1(std::uint16_t, std::uint8_t value)
{
    const int bank = (value & 1) | ((value >> 3) & 2);
    const int mode = bank << 3 | ((value & 8) ? 0 : 2) | ((value & 2) ? 0 : 1);
    ar_register_write<AR4>(value, mode & 3, mode);
}

std::uint8_t ar4_read_io2(std::uint16_t addr)
{
    return ar_boards[AR4].enabled ? cart_io_rom_read(IO_SOURCE_ACTION_REPLAY_4, addr) : cart_bus_value();
}

// No RAM on this board: $8000 always shows the ROM.
std::uint8_t ar4_read_roml(std::uint16_t addr)
{
    return cartridge_roml[cart_roml_bank * CART_BANK_SIZE + (addr & 0x1FFF)];
}

// Bank from bit 0; bit 3 set gives the 8 KB mode, clear hides the cartridge. GAME is never asserted.
void ar3_write_io1(std::uint16_t, std::uint8_t value)
{
    const int mode = (value & 1) << 3 | ((value & 8) ? 0 : 2);
    ar_register_write<AR3>(value, mode, mode);
}

std::uint8_t ar3_read_io2(std::uint16_t addr)
{
    return ar_boards[AR3].enabled ? cart_io_rom_read(IO_SOURCE_ACTION_REPLAY, addr) : cart_bus_value();
}

// ---- Action Power ----

bool ap_ultimax_ram = false; // the RAM answers at $A000 and at ROMH

void ap_init_config()
{
    ap_ultimax_ram = false;
    cartridge_set_config(0);
}

void ap_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x8000);
    ap_init_config();
}

void ap_freeze()
{
    cartridge_set_config(0x23);
}

void ap_write_io1(std::uint16_t, std::uint8_t value)
{
    if (value == 0x22) {
        ap_ultimax_ram = true;
        cartridge_set_config(CARTRIDGE_MODE_ULTIMAX, CARTRIDGE_MODE_ULTIMAX, 1);
        return;
    }
    ap_ultimax_ram = false;
    cartridge_set_config(value & 3, value, 1);
}

std::uint8_t ap_read_io2(std::uint16_t addr)
{
    if (cart_ram_enabled()) {
        return ram_read(IO_SOURCE_ATOMIC_POWER, page_1f + low(addr));
    }
    return cart_io_rom_read(IO_SOURCE_ATOMIC_POWER, addr);
}

void ap_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (cart_ram_enabled()) {
        cartridge_ram[page_1f + low(addr)] = value;
    }
}

std::uint8_t ap_read_romh(std::uint16_t addr)
{
    if (ap_ultimax_ram) {
        return cartridge_ram[addr & 0x1FFF];
    }
    return cartridge_romh[cart_romh_bank * CART_BANK_SIZE + (addr & 0x1FFF)];
}

std::uint8_t ap_ultimax_a000_read(std::uint16_t addr)
{
    return ap_ultimax_ram ? cartridge_ram[addr & 0x1FFF] : 0x55;
}

void ap_ultimax_a000_store(std::uint16_t addr, std::uint8_t value)
{
    if (ap_ultimax_ram) {
        cartridge_ram[addr & 0x1FFF] = value;
    }
}

// ---- KCS Power: every access to the I/O area switches ----

void kcs_init_config()
{
    cartridge_set_config(0);
}

void kcs_setup(const std::uint8_t *image)
{
    std::memcpy(cartridge_roml, image, CART_BANK_SIZE);
    std::memcpy(cartridge_romh, image + CART_BANK_SIZE, CART_BANK_SIZE);
    kcs_init_config();
}

void kcs_freeze()
{
    cartridge_set_config(CARTRIDGE_MODE_ULTIMAX);
}

// Address bit 1 clear maps 8 KB, set hides the cartridge.
std::uint8_t kcs_read_io1(std::uint16_t addr)
{
    cart_drive_io(IO_SOURCE_KCS_POWER);
    cartridge_set_config(addr & 2, addr & 2, 0);
    return cartridge_roml[page_1e + low(addr)];
}

void kcs_write_io1(std::uint16_t, std::uint8_t)
{
    cartridge_set_config(CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, 1);
}

std::uint8_t kcs_read_io2(std::uint16_t addr)
{
    cart_drive_io(IO_SOURCE_KCS_POWER);
    if (addr & 0x80) {
        cartridge_set_config(0x43, 0x43, 0);
    }
    return cartridge_ram[page_1f + low(addr)];
}

void kcs_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (!cart_ultimax_phi2) {
        cartridge_set_config(CARTRIDGE_MODE_16KGAME, CARTRIDGE_MODE_16KGAME, 1);
    }
    cartridge_ram[page_1f + low(addr)] = value;
}

// ---- Super Snapshot 4 ----

int ss4_control = 9;
std::uint8_t ss4_ram_register = 0xFF;

void ss4_init_config()
{
    ss4_control = 9;
    ss4_ram_register = 0xFF;
    cartridge_set_config(9);
}

void ss4_setup(const std::uint8_t *image)
{
    // Blocks 0-3 of the image go to ROML 0, ROMH 0, ROML 1 and ROMH 1.
    cart_copy_16kb_banks(image, 2);
    ss4_init_config();
}

void ss4_freeze()
{
    cartridge_set_config(0x23);
}

std::uint8_t ss4_read_io1(std::uint16_t addr)
{
    return ram_read(IO_SOURCE_SUPER_SNAPSHOT_4, page_1e + low(addr));
}

void ss4_write_io1(std::uint16_t addr, std::uint8_t value)
{
    cartridge_ram[page_1e + low(addr)] = value;
}

std::uint8_t ss4_read_io2(std::uint16_t addr)
{
    if (addr == 0xDF01) {
        cart_drive_io(IO_SOURCE_SUPER_SNAPSHOT_4);
        return ss4_ram_register;
    }
    return cart_io_rom_read(IO_SOURCE_SUPER_SNAPSHOT_4, addr);
}

void ss4_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (addr == 0xDF00) {
        const int r = value & 0x7F;
        ss4_control = value == 2 ? 1 : 9;
        if (ss4_ram_register == 0) {
            ss4_control |= 0x20;
        }
        if (r == 0) {
            ss4_control = 0x23;
        } else if (r == 1 || r == 3) {
            ss4_control = 0;
        } else if (r == 6) {
            // Leaves the mapping as it is: only the NMI line is let go.
            ss4_control = 9;
            cartridge_release_freeze_nmi();
            return;
        } else if (r == 9) {
            ss4_control = 6;
        }
    } else if (addr == 0xDF01) {
        // Counting the register down maps the RAM in Ultimax mode, counting it up takes the RAM away.
        if (value == static_cast<std::uint8_t>(ss4_ram_register - 1)) {
            ss4_control |= 0x23;
            ss4_ram_register = value;
        }
        if (value == static_cast<std::uint8_t>(ss4_ram_register + 1)) {
            ss4_control &= ~0x22;
            ss4_ram_register = value;
        }
    } else {
        return;
    }
    cartridge_set_config(ss4_control & 3, ss4_control, 1);
}

// ---- Super Snapshot 5 ----

int ss5_ram_bank = 0;

void ss5_write_io1(std::uint16_t addr, std::uint8_t value)
{
    if (addr != 0xDE00 && addr != 0xDE01) {
        return;
    }
    if (value & 1) {
        cartridge_release_freeze_nmi();
    }
    int mode = (value & 1) ? 0 : 1;
    const int bank = ((value >> 2) & 1) | ((value >> 3) & 2);
    if (!(value & 8)) {
        mode |= bank << 3;
    }
    if (!(value & 2)) {
        mode |= 0x22;
        ss5_ram_bank = bank;
    }
    cartridge_set_config(1, mode, 1);
}

void ss5_setup(const std::uint8_t *image)
{
    cart_copy_16kb_banks(image, 4);
    ss5_write_io1(0xDE00, 2);
}

void ss5_init_config()
{
    ss5_write_io1(0xDE00, 2);
}

void ss5_freeze()
{
    cartridge_set_config(0x23);
}

std::uint8_t ss5_read_io1(std::uint16_t addr)
{
    return cart_io_rom_read(IO_SOURCE_SUPER_SNAPSHOT_5, page_1e + low(addr));
}

std::uint8_t ss5_read_roml(std::uint16_t addr)
{
    if (cart_ram_enabled()) {
        return cartridge_ram[ss5_ram_bank * CART_BANK_SIZE + (addr & 0x1FFF)];
    }
    return cartridge_roml[cart_roml_bank * CART_BANK_SIZE + (addr & 0x1FFF)];
}

void ss5_store_roml(std::uint16_t addr, std::uint8_t value)
{
    if (cart_ram_enabled()) {
        cartridge_ram[ss5_ram_bank * CART_BANK_SIZE + (addr & 0x1FFF)] = value;
    }
}

constexpr expport_claim_record claim_action_replay{"Action Replay", 1, 1};
constexpr expport_claim_record claim_action_replay4{"Action Replay 4", 1, 1};
constexpr expport_claim_record claim_action_replay3{"Action Replay III", 1, 1};
constexpr expport_claim_record claim_action_power{"Action Power", 1, 1};
constexpr expport_claim_record claim_kcs_power{"KCS Power", 1, 1};
constexpr expport_claim_record claim_super_snapshot4{"Super Snapshot V4", 1, 1};
constexpr expport_claim_record claim_super_snapshot5{"Super Snapshot V5", 1, 1};

} // namespace

const cart_type_ops cart_action_replay_ops{
    .type = CARTRIDGE_ACTION_REPLAY,
    .claim = &claim_action_replay,
    .setup = ar_setup<AR>,
    .init_config = ar_init_config<AR>,
    .reset = ar_reset<AR>,
    .freeze_allowed = always,
    .apply_freeze = ar_freeze<AR>,
    .write_io1 = ar_write_io1,
    .read_io2 = ar_read_io2,
    .write_io2 = ar_write_io2,
};

const cart_type_ops cart_action_replay4_ops{
    .type = CARTRIDGE_ACTION_REPLAY4,
    .claim = &claim_action_replay4,
    .setup = ar_setup<AR4>,
    .init_config = ar_init_config<AR4>,
    .reset = ar_reset<AR4>,
    .freeze_allowed = always,
    .apply_freeze = ar_freeze<AR4>,
    .write_io1 = ar4_write_io1,
    .read_io2 = ar4_read_io2,
    .read_roml = ar4_read_roml,
};

const cart_type_ops cart_action_replay3_ops{
    .type = CARTRIDGE_ACTION_REPLAY3,
    .claim = &claim_action_replay3,
    .setup = ar_setup<AR3>,
    .init_config = ar_init_config<AR3>,
    .reset = ar_reset<AR3>,
    .freeze_allowed = always,
    .apply_freeze = ar_freeze<AR3>,
    .write_io1 = ar3_write_io1,
    .read_io2 = ar3_read_io2,
};

const cart_type_ops cart_atomic_power_ops{
    .type = CARTRIDGE_ATOMIC_POWER,
    .claim = &claim_action_power,
    .setup = ap_setup,
    .init_config = ap_init_config,
    .freeze_allowed = always,
    .apply_freeze = ap_freeze,
    .write_io1 = ap_write_io1,
    .read_io2 = ap_read_io2,
    .write_io2 = ap_write_io2,
    .read_romh = ap_read_romh,
    .ultimax_a000_read = ap_ultimax_a000_read,
    .ultimax_a000_store = ap_ultimax_a000_store,
};

const cart_type_ops cart_kcs_power_ops{
    .type = CARTRIDGE_KCS_POWER,
    .claim = &claim_kcs_power,
    .setup = kcs_setup,
    .init_config = kcs_init_config,
    .freeze_allowed = always,
    .apply_freeze = kcs_freeze,
    .read_io1 = kcs_read_io1,
    .write_io1 = kcs_write_io1,
    .read_io2 = kcs_read_io2,
    .write_io2 = kcs_write_io2,
};

const cart_type_ops cart_super_snapshot4_ops{
    .type = CARTRIDGE_SUPER_SNAPSHOT,
    .claim = &claim_super_snapshot4,
    .setup = ss4_setup,
    .init_config = ss4_init_config,
    .freeze_allowed = always,
    .apply_freeze = ss4_freeze,
    .read_io1 = ss4_read_io1,
    .write_io1 = ss4_write_io1,
    .read_io2 = ss4_read_io2,
    .write_io2 = ss4_write_io2,
};

const cart_type_ops cart_super_snapshot5_ops{
    .type = CARTRIDGE_SUPER_SNAPSHOT_V5,
    .claim = &claim_super_snapshot5,
    .setup = ss5_setup,
    .init_config = ss5_init_config,
    .freeze_allowed = always,
    .apply_freeze = ss5_freeze,
    .read_io1 = ss5_read_io1,
    .write_io1 = ss5_write_io1,
    .read_roml = ss5_read_roml,
    .store_roml = ss5_store_roml,
};

} // namespace ktr
