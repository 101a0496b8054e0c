// Cartridge types with their own registers: the table of handlers a type fills in (every entry may be
// null, which leaves the memory layer's default in place), and the helpers the types share.
#pragma once

#include <cstdint>

#include "cart/expport.h"
#include "cart/cartridge.h"
#include "core/types.h"

namespace ktr {

// One type's handlers, looked up by the memory layer at set-up.
struct cart_type_ops {
    int type = CARTRIDGE_NONE;
    // The expansion-port lines the type claims (owner name, ROML, ROMH).
    const expport_claim_record *claim = nullptr;
    // Copies the loaded image into the ROM areas and sets the start mode.
    void (*setup)(const std::uint8_t *image) = nullptr;
    // The mapping at the end of every memory initialisation (reset).
    void (*init_config)() = nullptr;
    // The machine reset, before the memory is initialised.
    void (*reset)() = nullptr;
    // Clean-up at detach, before the port is switched off.
    void (*detach)() = nullptr;
    // The freeze button: null when the type has none. Answers false when the button is refused now.
    bool (*freeze_allowed)() = nullptr;
    // Applied three cycles after the freeze NMI was raised; null: nothing changes.
    void (*apply_freeze)() = nullptr;
    std::uint8_t (*read_io1)(std::uint16_t addr) = nullptr;
    void (*write_io1)(std::uint16_t addr, std::uint8_t value) = nullptr;
    std::uint8_t (*read_io2)(std::uint16_t addr) = nullptr;
    void (*write_io2)(std::uint16_t addr, std::uint8_t value) = nullptr;
    std::uint8_t (*read_roml)(std::uint16_t addr) = nullptr;
    void (*store_roml)(std::uint16_t addr, std::uint8_t value) = nullptr;
    std::uint8_t (*read_romh)(std::uint16_t addr) = nullptr;
    std::uint8_t (*ultimax_low_read)(std::uint16_t addr) = nullptr; // $1000-$7FFF
    void (*ultimax_low_store)(std::uint16_t addr, std::uint8_t value) = nullptr;
    std::uint8_t (*ultimax_a000_read)(std::uint16_t addr) = nullptr;
    void (*ultimax_a000_store)(std::uint16_t addr, std::uint8_t value) = nullptr;
    std::uint8_t (*ultimax_c000_read)(std::uint16_t addr) = nullptr;
    void (*ultimax_c000_store)(std::uint16_t addr, std::uint8_t value) = nullptr;
    void (*cpu_port_write)() = nullptr;
};

// The freezers, the Retro Replay, the Final cartridges, the Expert and the IDE64.
extern const cart_type_ops cart_action_replay_ops;
extern const cart_type_ops cart_action_replay4_ops;
extern const cart_type_ops cart_action_replay3_ops;
extern const cart_type_ops cart_atomic_power_ops;
extern const cart_type_ops cart_kcs_power_ops;
extern const cart_type_ops cart_super_snapshot4_ops;
extern const cart_type_ops cart_super_snapshot5_ops;
extern const cart_type_ops cart_retro_replay_ops;
extern const cart_type_ops cart_final_v1_ops;
extern const cart_type_ops cart_final_v3_ops;
extern const cart_type_ops cart_final_plus_ops;
extern const cart_type_ops cart_expert_ops;
extern const cart_type_ops cart_ide64_ops;

// The handlers of the type, null for a type without a table.
const cart_type_ops *cart_type_ops_of(int type);
// The handlers of the type in the port (null when it has none).
const cart_type_ops *cart_current_ops();

inline constexpr int CART_BANK_SIZE = 0x2000;

// Image bytes n x 16 KB go to ROML bank n, the next 8 KB to ROMH bank n (n below banks).
void cart_copy_16kb_banks(const std::uint8_t *image, int banks);
// The first size bytes of the image at the start of both ROM areas (ROML bank n and ROMH bank n alike).
void cart_copy_mirrored(const std::uint8_t *image, int size);

// Whether cartridge RAM answers at $8000 (mode byte bit 5 of the last configuration).
bool cart_ram_enabled();

// An I/O window onto byte (offset AND $1FFF) of the current ROML bank, driving the bus with the id; a
// bank past the first four reads 0 and leaves the bus to others.
std::uint8_t cart_io_rom_read(int id, std::uint16_t offset);

// A read that drives the I/O area: the type's I/O source id for the collision check.
void cart_drive_io(int id);
// The value the open bus shows.
std::uint8_t cart_bus_value();

// GAME and EXROM set straight (for registers that bypass the mode byte); the memory map follows.
void cart_set_lines(bool game_asserted, bool exrom_asserted);

// The freeze alarm; created by cartridge_init.
void cartridge_apply_freeze(CLOCK offset, void *data);

// The setters of the IDE64 settings toggle their bit (16 IDE64Config, 32 IDE64Image) of the settings
// attach mask; the last of the six mask settings attaches the configured cartridge.
int cartridge_settings_changed(int bit);

// Writes to the Expert's switch setting reach the cartridge (from the settings front end).
void cart_expert_mode_changed(int mode);
int cart_expert_mode();

} // namespace ktr
