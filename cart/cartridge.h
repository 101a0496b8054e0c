// Cartridge port: the cartridge types, attach and detach, the settings and options, and the state and
// handlers that the memory map and the VIC-II use for the cartridge in the port.
#pragma once

#include <cstdint>

namespace ktr {

struct expport_claim_record;

// What the cartridge needs of the machine whose port it sits in, installed by that machine at start-up
// (the machine is built on top of this library). Until then every entry is a harmless stand-in.
struct cart_machine_hooks {
    // Stores the expansion-port lines as the cartridge drives them (1 = asserted); no recompute.
    void (*set_lines)(int game, int exrom);
    int (*game_asserted)();
    int (*exrom_asserted)();
    // Recomputes the memory configuration from the processor port and the lines.
    void (*apply_pla_config)();
    // The normal I/O dispatch of $D000-$DFFF.
    std::uint8_t (*io_read)(std::uint16_t addr);
    void (*io_store)(std::uint16_t addr, std::uint8_t value);
    // An access as if no cartridge were in the port.
    std::uint8_t (*read_no_cart)(std::uint16_t addr);
    void (*write_no_cart)(std::uint16_t addr, std::uint8_t value);
    // The device that drove the last I/O read (for the collision check).
    void (*set_io_source)(int id);
    // The registry of ROML/ROMH owners; 0 or -1 (after the registry's message).
    int (*claim)(const expport_claim_record *record);
    int (*release)(const expport_claim_record *record);
    // Installs a Kernal: from the buffer when it is given, else the named file; 0 or -1.
    int (*kernal_load)(const char *name, const std::uint8_t *buffer);
    // Forgets that a cartridge's Kernal is in place, so the named one may load again.
    void (*kernal_clear_buffer_flag)();
    // The value of the setting naming the normal Kernal.
    const char *(*kernal_name)();
    // An access through the processor's current memory configuration (a DMA's view of the computer).
    std::uint8_t (*mem_read)(std::uint16_t addr);
    void (*mem_write)(std::uint16_t addr, std::uint8_t value);
};
extern cart_machine_hooks cart_machine;
void cartridge_install_machine_hooks(const cart_machine_hooks &hooks);

// Cartridge type numbers. 0 names a CRT file, whose header gives the hardware type.
enum : int {
    CARTRIDGE_NONE = -1,
    CARTRIDGE_CRT = 0,
    CARTRIDGE_GENERIC_16KB = -2,
    CARTRIDGE_GENERIC_8KB = -3,
    CARTRIDGE_SUPER_SNAPSHOT = -4,
    CARTRIDGE_RETRO_REPLAY = -5,
    CARTRIDGE_ULTIMAX = -6,
    CARTRIDGE_IDE64 = -7,
    CARTRIDGE_IEEE488 = -11,
    CARTRIDGE_ACTION_REPLAY3 = -29,
    CARTRIDGE_ACTION_REPLAY = 1,
    CARTRIDGE_KCS_POWER = 2,
    CARTRIDGE_FINAL_III = 3,
    CARTRIDGE_SIMONS_BASIC = 4,
    CARTRIDGE_EXPERT = 6,
    CARTRIDGE_SUPER_GAMES = 8,
    CARTRIDGE_ATOMIC_POWER = 9,
    CARTRIDGE_EPYX_FASTLOAD = 10,
    CARTRIDGE_WESTERMANN = 11,
    CARTRIDGE_FINAL_I = 13,
    CARTRIDGE_WARPSPEED = 16,
    CARTRIDGE_SUPER_SNAPSHOT_V5 = 20,
    CARTRIDGE_COMAL80 = 21,
    CARTRIDGE_STRUCTURED_BASIC = 22,
    CARTRIDGE_FINAL_PLUS = 29,
    CARTRIDGE_ACTION_REPLAY4 = 30,
    CARTRIDGE_STARDOS = 31,
    // The ROM and bank-switching boards without a freeze button.
    CARTRIDGE_BANK_SWITCHER_A = 5,
    CARTRIDGE_BANK_SWITCHER_B = 7,
    CARTRIDGE_REX = 12,
    CARTRIDGE_MAGIC_FORMEL = 14,
    CARTRIDGE_BANK_SWITCHER_C = 15,
    CARTRIDGE_BANK_SWITCHER_D = 17,
    CARTRIDGE_ZAXXON = 18,
    CARTRIDGE_BANK_SWITCHER_E = 19,
    CARTRIDGE_ROSS = 23,
    CARTRIDGE_DELA_EP64 = 24,
    CARTRIDGE_DELA_EP7X8 = 25,
    CARTRIDGE_DELA_EP256 = 26,
    CARTRIDGE_REX_EP256 = 27,
    CARTRIDGE_MIKRO_ASSEMBLER = 28,
};

// Mode bytes of cartridge_set_config: bit 0 = GAME asserted, bit 1 clear = EXROM asserted, bit 2 (phi1
// byte) suppresses the VIC-II's Ultimax phi2 view, bits 3-4 the bank, bit 5 cartridge RAM, bit 6 drops
// the freeze NMI.
enum : int {
    CARTRIDGE_MODE_8KGAME = 0,
    CARTRIDGE_MODE_16KGAME = 1,
    CARTRIDGE_MODE_RAM = 2,
    CARTRIDGE_MODE_ULTIMAX = 3,
    CARTRIDGE_MODE_OFF = 6,
};

// Size of the work buffer an image is loaded into before its set-up copies it into the ROM areas.
inline constexpr int CARTRIDGE_IMAGE_SIZE = 0x88000;

// The ROM areas (8 KB banks) and the cartridge RAM.
inline constexpr int CARTRIDGE_ROML_SIZE = 0x80000;
inline constexpr int CARTRIDGE_ROMH_SIZE = 0x20000;
inline constexpr int CARTRIDGE_RAM_SIZE = 0x8000;
extern std::uint8_t cartridge_roml[CARTRIDGE_ROML_SIZE];
extern std::uint8_t cartridge_romh[CARTRIDGE_ROMH_SIZE];
// The memory map fills it with $FF at power-up.
extern std::uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];

// What the VIC-II sees of the cartridge in each clock phase.
extern int cart_ultimax_phi1;
extern int cart_ultimax_phi2;
extern int cart_romh_bank;
extern int cart_roml_bank;
extern std::uint8_t *cart_romh_data;

// The type the memory dispatch follows (CARTRIDGE_NONE when the port is empty).
int cartridge_attached_type();
// The type as attached (0 for a CRT), and the hardware type of the last CRT header (-1: none).
int cartridge_attached_id();
int cartridge_crt_type();
// The attached image's file name; null when none.
const char *cartridge_attached_file();

// Whether images of the type (a CRT file, a raw kind) can be attached in this build.
bool cartridge_type_loadable(int type);
// Attach and detach. Both answer 0 or -1.
int cartridge_insert_image(int type, const char *filename);
int cartridge_attach_option(const char *argument, void *param);
int cartridge_remove_image();
void cartridge_set_default();
void cartridge_request_freeze();
void cartridge_assert_freeze_nmi();
void cartridge_release_freeze_nmi();

// The memory layer.
void cartridge_set_config(int phi1_mode, int phi2_mode, int write_flag);
void cartridge_set_config(int mode);
void cartridge_set_roml_bank(int bank);
void cartridge_set_romh_bank(int bank);
// Copies the loaded image into the ROM areas and sets the start mode; a hard reset follows when
// CartridgeReset is set.
void cartridge_setup_config(int type, const std::uint8_t *image);
void cartridge_detach_type(int type);

// The REX EP256's sockets as its CRT file fills them: size and first 8 KB bank counted from ROML bank 1.
struct rex_ep256_socket {
    int size;
    int first_bank;
};
extern rex_ep256_socket rex_ep256_sockets[8];

// True when the cartridge's I/O 1 and I/O 2 reads drive the bus (else they only switch and the open
// bus shows).
bool cartridge_drives_io();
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

// The reset mapping, applied at the end of every memory initialisation.
void cartridge_apply_mode_at_build();
void cartridge_on_cpu_port_write(std::uint8_t value);

int cartridge_register_resources();
int cartridge_register_options();
void cartridge_init();
void cartridge_reset();

} // namespace ktr
