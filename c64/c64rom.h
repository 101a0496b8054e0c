// C64 system ROMs: loading the Kernal, BASIC and character generator, their byte sums, the Kernal
// revision patcher and the accessors of the ROM images.
#pragma once

#include <cstdint>

namespace ktr {

// One row of a Kernal patch table: count bytes at address, one column per revision (0, 3, 67, 100).
// A row with count 0 ends the table.
struct c64rom_patch_row {
    std::uint16_t count;
    std::uint16_t address;
    const std::uint16_t *bytes[4];
};

// The shipped table lists where each revision differs; its byte columns hold no Kernal contents
// here, so by default no revision can be patched ("Cannot patch ROM ..."). Tests install their own.
void c64rom_set_patch_table(const c64rom_patch_row *table);

int c64rom_load_all();
int c64rom_kernal_load(const char *name, const std::uint8_t *buffer);
int c64rom_basic_load(const char *name);
int c64rom_chargen_load(const char *name);
int c64rom_kernal_patch(const char *revision);
// Sum and revision check of the Kernal as loaded; -1 when a requested patch failed.
int c64rom_kernal_check();
// Sum check of the BASIC image as loaded: a warning when it is not the known one.
void c64rom_basic_check();
// The cartridge restores the normal Kernal.
void c64rom_kernal_clear_buffer_flag();
// Whether a cartridge's Kernal is in place.
int c64rom_kernal_from_buffer();

// Loading is off until the machine's first load; before that the loaders only return 0.
void c64rom_enable_loading(int on);

std::uint8_t c64rom_read(std::uint16_t addr);
void c64rom_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64rom_kernal_read(std::uint16_t addr);
std::uint8_t c64rom_basic_read(std::uint16_t addr);
std::uint8_t c64rom_trap_read(std::uint16_t addr);
void c64rom_trap_store(std::uint16_t addr, std::uint8_t value);

// 16-bit byte sums of the images.
std::uint16_t c64rom_byte_sum(const std::uint8_t *image, int size);

// Values of `KernalName`, `BasicName`, `ChargenName` and `KernalRev`.
extern char *c64rom_kernal_name;
extern char *c64rom_basic_name;
extern char *c64rom_chargen_name;
extern char *c64rom_kernal_rev_text;

// Setters of the ROM name settings and `KernalRev` (declared with the machine's settings).
int c64rom_set_kernal_name(const char *name, void *param);
int c64rom_set_basic_name(const char *name, void *param);
int c64rom_set_chargen_name(const char *name, void *param);
int c64rom_set_kernal_rev(const char *rev, void *param);
const char *c64rom_kernal_rev();
void c64rom_free_names();

} // namespace ktr
