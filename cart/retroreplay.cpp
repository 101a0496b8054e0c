// Retro Replay: a freezer with 64 KB of ROM in eight banks, 32 KB of RAM in four, a control register at
// $DE00, a write-once extended control register at $DE01 and RAM windows in the I/O area.
#include "cart/carttypes.h"

#include "cart/ethernetcart.h"

namespace ktr {

namespace {

struct retro_replay_state {
    bool enabled = true;         // a control write with bit 2 locks both registers until reset or freeze
    bool extended_written = false;
    int bank_ram_in_io = 0;      // $DE01 bit 1, kept in place (2)
    bool freeze_disabled = false; // $DE01 bit 2
    int io_ram_mode = 0;         // $DE01 bit 6, kept in place (0x40)
};
retro_replay_state rr;

// Bits 3 and 4 give bank bits 0 and 1, bit 7 gives bank bit 2.
int bank_of(std::uint8_t value)
{
    return ((value >> 3) & 3) | ((value >> 5) & 4);
}

void set_bank(int bank)
{
    cartridge_set_roml_bank(bank);
    cartridge_set_romh_bank(bank);
}

// The RAM bank behind the I/O windows.
int io_ram_offset()
{
    return (rr.bank_ram_in_io ? (cart_roml_bank & 3) : 0) * CART_BANK_SIZE;
}

std::uint8_t rom_byte(std::uint16_t addr)
{
    return cartridge_roml[cart_roml_bank * CART_BANK_SIZE + (addr & 0x1FFF)];
}

void clear_extended()
{
    rr.enabled = true;
    rr.extended_written = false;
    rr.bank_ram_in_io = 0;
    rr.freeze_disabled = false;
    rr.io_ram_mode = 0;
}

void rr_init_config()
{
    clear_extended();
    cartridge_set_config(0);
}

void rr_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x10000);
    rr_init_config();
}

void rr_reset()
{
    rr.enabled = true;
}

bool rr_freeze_allowed()
{
    return !rr.freeze_disabled;
}

void rr_freeze()
{
    rr.enabled = true;
    cartridge_set_config(0x23);
}

std::uint8_t rr_read_io1(std::uint16_t addr)
{
    if (!rr.enabled) {
        return cart_bus_value();
    }
    const int offset = addr & 0xFF;
    if (offset < 2) {
        const int bank = cart_roml_bank;
        cart_drive_io(IO_SOURCE_RETRO_REPLAY);
        return static_cast<std::uint8_t>((bank & 4) << 5 | (bank & 3) << 3 | rr.bank_ram_in_io | rr.io_ram_mode);
    }
    // The network port's chip answers at $DE02-$DE0F in RR-Net mode; the cartridge then stays off the bus.
    if (offset < 0x10 && tfe_as_rr_net()) {
        return 0;
    }
    // Without the I/O RAM mode nothing drives the bus here.
    if (!rr.io_ram_mode) {
        return cart_bus_value();
    }
    cart_drive_io(IO_SOURCE_RETRO_REPLAY);
    if (cart_ram_enabled()) {
        return cartridge_ram[io_ram_offset() + 0x1E00 + offset];
    }
    return rom_byte(addr);
}

void rr_write_io1(std::uint16_t addr, std::uint8_t value)
{
    if (!rr.enabled) {
        return;
    }
    const int offset = addr & 0xFF;
    if (offset == 0) {
        cartridge_set_config(0, value, 1);
        set_bank(bank_of(value));
        if (value & 4) {
            rr.enabled = false;
        }
    } else if (offset == 1) {
        if (rr.extended_written) {
            return;
        }
        rr.extended_written = true;
        set_bank(bank_of(value));
        rr.bank_ram_in_io = value & 2;
        rr.freeze_disabled = (value & 4) != 0;
        rr.io_ram_mode = value & 0x40;
    } else if (rr.io_ram_mode && cart_ram_enabled()) {
        cartridge_ram[io_ram_offset() + 0x1E00 + offset] = value;
    }
}

std::uint8_t rr_read_io2(std::uint16_t addr)
{
    if (!rr.enabled || rr.io_ram_mode) {
        return cart_bus_value();
    }
    cart_drive_io(IO_SOURCE_RETRO_REPLAY);
    if (cart_ram_enabled()) {
        return cartridge_ram[io_ram_offset() + 0x1F00 + (addr & 0xFF)];
    }
    return rom_byte(addr);
}

void rr_write_io2(std::uint16_t addr, std::uint8_t value)
{
    if (rr.enabled && !rr.io_ram_mode && cart_ram_enabled()) {
        cartridge_ram[io_ram_offset() + 0x1F00 + (addr & 0xFF)] = value;
    }
}

// At $8000 the RAM bank is always the bank number's low two bits.
std::uint8_t rr_read_roml(std::uint16_t addr)
{
    if (cart_ram_enabled()) {
        return cartridge_ram[(cart_roml_bank & 3) * CART_BANK_SIZE + (addr & 0x1FFF)];
    }
    return rom_byte(addr);
}

void rr_store_roml(std::uint16_t addr, std::uint8_t value)
{
    if (cart_ram_enabled()) {
        cartridge_ram[(cart_roml_bank & 3) * CART_BANK_SIZE + (addr & 0x1FFF)] = value;
    }
}

constexpr expport_claim_record claim_retro_replay{"Retro Replay", 1, 1};

} // namespace

const cart_type_ops cart_retro_replay_ops{
    .type = CARTRIDGE_RETRO_REPLAY,
    .claim = &claim_retro_replay,
    .setup = rr_setup,
    .init_config = rr_init_config,
    .reset = rr_reset,
    .freeze_allowed = rr_freeze_allowed,
    .apply_freeze = rr_freeze,
    .read_io1 = rr_read_io1,
    .write_io1 = rr_write_io1,
    .read_io2 = rr_read_io2,
    .write_io2 = rr_write_io2,
    .read_roml = rr_read_roml,
    .store_roml = rr_store_roml,
};

} // namespace ktr
