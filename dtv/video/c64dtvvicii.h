// DTV video chip: the VIC-II of vicii/ with the C64DTV's extension on top. The extension adds the
// registers $D036-$D04F behind an enable bit in $D03F (with a lock), a colour translation table whose
// entries 0-15 are the palette registers of page $D200, a colour RAM anywhere in the 2 MB, a raster
// interrupt at a programmable cycle of its line, and starts of blitter and DMA transfers at the
// raster interrupt and at frame start. The chip's register handlers below stand in front of the
// base chip's: what they do not change goes to it.
//
//   $D036/37  colour-RAM base, address bits 10-17 / 18-20
//   $D038/39  counter A modulo (12 bits)       $D03A/3B  counter A start, bits 0-15
//   $D03C     control: 0 extended modes, 1 border off, 2 8-bit colour, 3 overscan, 4 colour fetch
//             off, 5 cycle stealing off
//   $D03D     64 KB bank of character and bitmap data
//   $D03F     bit 0 extension enable, bit 1 lock          $D040  stored only
//   $D044     raster-interrupt cycle                      $D045  video-matrix bank, counter A bits 16-20
//   $D046     counter A step    $D047/48 counter B modulo   $D049-4B counter B start   $D04C step B
//   $D04D     64 KB bank of the sprite pointers and data
// The registers repeat every 128 bytes while the extension is on, every 64 otherwise.
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr int DTV_VICII_NUM_REGS = 0x50;

enum : int {
    DTV_VICII_COLOR_RAM_LO = 0x36,
    DTV_VICII_COLOR_RAM_HI = 0x37,
    DTV_VICII_MODULO_A_LO = 0x38,
    DTV_VICII_MODULO_A_HI = 0x39,
    DTV_VICII_START_A_LO = 0x3A,
    DTV_VICII_START_A_MID = 0x3B,
    DTV_VICII_CONTROL = 0x3C,
    DTV_VICII_CHARSET_BANK = 0x3D,
    DTV_VICII_ENABLE = 0x3F,
    DTV_VICII_STORED_40 = 0x40,
    DTV_VICII_IRQ_CYCLE = 0x44,
    DTV_VICII_MATRIX_BANK = 0x45,
    DTV_VICII_STEP_A = 0x46,
    DTV_VICII_MODULO_B_LO = 0x47,
    DTV_VICII_MODULO_B_HI = 0x48,
    DTV_VICII_START_B_LO = 0x49,
    DTV_VICII_START_B_MID = 0x4A,
    DTV_VICII_START_B_HI = 0x4B,
    DTV_VICII_STEP_B = 0x4C,
    DTV_VICII_SPRITE_BANK = 0x4D,
};

enum : int {
    DTV_ENABLE_EXTENSION = 0x01,
    DTV_ENABLE_LOCK = 0x02,
};

// One of the linear address counters that feed the DTV's graphics modes.
struct dtv_vicii_counter {
    std::uint32_t address = 0; // into the 2 MB RAM
    int modulo = 0;            // 12 bits
    int step = 0;              // 8 bits
};

// The extension's state beside the base chip's record.
struct dtv_vicii_state {
    int regs[DTV_VICII_NUM_REGS] = {}; // $D020-$D024 and $D036-$D04F as stored (the rest is the base's)
    int extension_enabled = 0;
    int extension_locked = 0;
    int border_off = 0;
    int eight_bit_color = 0;
    int overscan = 0;
    int color_fetch_off = 0;
    int cycle_stealing_off = 0;
    std::uint8_t color_table[256] = {};
    std::uint8_t *color_ram = nullptr;
    dtv_vicii_counter counter_a;
    dtv_vicii_counter counter_b;
    // Where the bad lines fetch their screen codes: an offset into the 2 MB RAM, or the character ROM.
    std::uint32_t matrix_offset = 0;
    const std::uint8_t *matrix_rom = nullptr;
};
extern dtv_vicii_state dtv_vicii;

// The reset values of palette registers 0-15: the DTV palette's indices of the C64 colours.
inline constexpr std::uint8_t DTV_VICII_RESET_PALETTE[16] = {0x00, 0x0F, 0x36, 0xBE, 0x58, 0xDB, 0x86, 0xFF,
                                                             0x29, 0x26, 0x3B, 0x05, 0x07, 0xDF, 0x9A, 0x0A};

// The register handlers of $D000-$D0FF (and of $D100-$D3FF while the extension is off).
void dtv_vicii_register_write(std::uint16_t addr, std::uint8_t value);
std::uint8_t dtv_vicii_register_read(std::uint16_t addr);
std::uint8_t dtv_vicii_register_peek(std::uint16_t addr);

// 1 while $D03F bit 0 is set: the memory model then lets $D100-$D3FF act as DTV registers.
int vicii_dtv_extensions_on();
// What a read of the palette-register page gives while the extension is on.
std::uint8_t vicii_dtv_palette_read();
// The palette-register store of page $D200 (register 0-15).
void dtv_vicii_palette_store(std::uint16_t reg, std::uint8_t value);
// The colour a register value gives the raster engine: the table entry, of all 8 bits for the
// border, of the low nibble (or all 8 bits with 8-bit colour) for the backgrounds.
std::uint8_t dtv_vicii_translate(int value);
void vicii_update_color_ram_base();

// Reset of the extension after the base chip's reset; the register reset of a hard reset.
void dtv_vicii_reset();
void vicii_register_reset();

// Translated colour of a background register value (all 8 bits with 8-bit colour, else the low nibble).
std::uint8_t dtv_vicii_background(int value);
// The DTV's modes, fetch rules, palette and snapshot fields on the base chip: installed in its machine view.
struct vicii_chip_extension;
vicii_chip_extension dtv_vicii_chip_extension();
void vicii_update_video_mode(int cycle);
// The draw modes of the DTV (13-17 read through the counters; 19 is idle).
inline constexpr unsigned DTV_VICII_NUM_MODES = 20;
inline constexpr unsigned DTV_VICII_IDLE_MODE = 19;
void dtv_vicii_draw_init();

// The video chip's part of the machine snapshot: module "VIC-II" in the DTV's layout. 0, or -1 when
// the module cannot be written, or is absent, newer or does not fit this machine (the chip then stays
// as it was).
struct snapshot_file;
int c64dtvvicii_snapshot_write_module(snapshot_file *file);
int c64dtvvicii_snapshot_read_module(snapshot_file *file);

// The base chip's hooks: starts of blitter and DMA transfers waiting for the raster interrupt or
// for the frame start.
void dtv_vicii_raster_irq_trigger();
void dtv_vicii_frame_start_trigger();

} // namespace ktr
