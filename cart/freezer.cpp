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

bool ar_enabled = true;
bool ar4_enabled = true;
bool ar3_enabled = true;

void ar_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x8000);
    ar_enabled = true;
    cartridge_set_config(0);
}

void ar_init_config()
{
    ar_enabled = true;
    cartridge_set_config(0);
}

void ar_reset()
{
    ar_enabled = true;
}

void ar_freeze()
{
    ar_enabled = true;
    cartridge_set_config(0x23);
}

void ar_write_io1(std::uint16_t, std::uint8_t value)
{
    if (!ar_enabled) {
        return;
    }
    cartridge_set_config(value & 3, value, 1);
    if (value & 4) {
        ar_enabled = false;
    }
}

std::uint8_t ar_read_io2(std::uint16_t addr)
{
    if (!ar_enabled) {
        return cart_bus_value();
    }
    if (cart_ram_enabled()) {
        return ram_read(IO_SOURCE_ACTION_REPLAY, page_1f + low(addr));
    }
    return cart_io_rom_read(IO_SOURCE_ACTION_REPLAY, addr);
}

void ar_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (ar_enabled && cart_ram_enabled()) {
        cartridge_ram[page_1f + low(addr)] = value;
    }
}

void ar4_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x8000);
    ar4_enabled = true;
    cartridge_set_config(8);
}

void ar4_init_config()
{
    ar4_enabled = true;
    cartridge_set_config(8);
}

void ar4_reset()
{
    ar4_enabled = true;
}

void ar4_freeze()
{
    ar4_enabled = true;
    cartridge_set_config(CARTRIDGE_MODE_ULTIMAX);
}

// Bank from bits 0 and 4, EXROM from bit 3 (set: released), GAME from bit 1 (clear: asserted).
void ar4_write_io1(std::uint16_t, std::uint8_t value)
{
    if (!ar4_enabled) {
        return;
    }
    const int bank = (value & 1) | ((value >> 3) & 2);
    const int mode = bank << 3 | ((value & 8) ? 0 : 2) | ((value & 2) ? 0 : 1);
    cartridge_set_config(mode & 3, mode, 1);
    if (value & 4) {
        ar4_enabled = false;
    }
}

std::uint8_t ar4_read_io2(std::uint16_t addr)
{
    return ar4_enabled ? cart_io_rom_read(IO_SOURCE_ACTION_REPLAY_4, addr) : cart_bus_value();
}

// No RAM on this board: $8000 always shows the ROM.
std::uint8_t ar4_read_roml(std::uint16_t addr)
{
    return cartridge_roml[cart_roml_bank * CART_BANK_SIZE + (addr & 0x1FFF)];
}

void ar3_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x4000);
    ar3_enabled = true;
    cartridge_set_config(8);
}

void ar3_init_config()
{
    ar3_enabled = true;
    cartridge_set_config(8);
}

void ar3_reset()
{
    ar3_enabled = true;
}

void ar3_freeze()
{
    ar3_enabled = true;
    cartridge_set_config(CARTRIDGE_MODE_ULTIMAX);
}

// Bank from bit 0; bit 3 set gives the 8 KB mode, clear hides the cartridge. GAME is never asserted.
void ar3_write_io1(std::uint16_t, std::uint8_t value)
{
    if (!ar3_enabled) {
        return;
    }
    const int mode = (value & 1) << 3 | ((value & 8) ? 0 : 2);
    cartridge_set_config(mode, mode, 1);
    if (value & 4) {
        ar3_enabled = false;
    }
}

std::uint8_t ar3_read_io2(std::uint16_t addr)
{
    return ar3_enabled ? cart_io_rom_read(IO_SOURCE_ACTION_REPLAY, addr) : cart_bus_value();
}

// ---- Action Power ----

bool ap_ultimax_ram = false; // the RAM answers at $A000 and at ROMH

void ap_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x8000);
    ap_ultimax_ram = false;
    cartridge_set_config(0);
}

void ap_init_config()
{
    ap_ultimax_ram = false;
    cartridge_set_config(0);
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

void kcs_setup(const std::uint8_t *image)
{
    std::memcpy(cartridge_roml, image, CART_BANK_SIZE);
    std::memcpy(cartridge_romh, image + CART_BANK_SIZE, CART_BANK_SIZE);
    cartridge_set_config(0);
}

void kcs_init_config()
{
    cartridge_set_config(0);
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

void ss4_setup(const std::uint8_t *image)
{
    // Blocks 0-3 of the image go to ROML 0, ROMH 0, ROML 1 and ROMH 1.
    cart_copy_16kb_banks(image, 2);
    ss4_control = 9;
    ss4_ram_register = 0xFF;
    cartridge_set_config(9);
}

void ss4_init_config()
{
    ss4_control = 9;
    ss4_ram_register = 0xFF;
    cartridge_set_config(9);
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
    .setup = ar_setup,
    .init_config = ar_init_config,
    .reset = ar_reset,
    .freeze_allowed = always,
    .apply_freeze = ar_freeze,
    .write_io1 = ar_write_io1,
    .read_io2 = ar_read_io2,
    .write_io2 = ar_write_io2,
};

const cart_type_ops cart_action_replay4_ops{
    .type = CARTRIDGE_ACTION_REPLAY4,
    .claim = &claim_action_replay4,
    .setup = ar4_setup,
    .init_config = ar4_init_config,
    .reset = ar4_reset,
    .freeze_allowed = always,
    .apply_freeze = ar4_freeze,
    .write_io1 = ar4_write_io1,
    .read_io2 = ar4_read_io2,
    .read_roml = ar4_read_roml,
};

const cart_type_ops cart_action_replay3_ops{
    .type = CARTRIDGE_ACTION_REPLAY3,
    .claim = &claim_action_replay3,
    .setup = ar3_setup,
    .init_config = ar3_init_config,
    .reset = ar3_reset,
    .freeze_allowed = always,
    .apply_freeze = ar3_freeze,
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
