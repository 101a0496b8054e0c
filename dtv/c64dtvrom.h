// C64DTV system ROMs: the Kernal, BASIC and character generator images the flash holds, their name
// settings, and the accessors the memory model and the serial traps use.
#pragma once

#include <cstdint>

namespace ktr {

int c64dtvrom_load_all();
int c64dtvrom_kernal_load(const char *name, const std::uint8_t *buffer);
int c64dtvrom_basic_load(const char *name);
int c64dtvrom_chargen_load(const char *name);
// Loading is off until the machine's first load; before that the loaders only return 0.
void c64dtvrom_enable_loading(int on);

std::uint8_t c64dtvrom_read(std::uint16_t addr);
void c64dtvrom_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvrom_trap_read(std::uint16_t addr);
void c64dtvrom_trap_store(std::uint16_t addr, std::uint8_t value);

// Values of `KernalName`, `BasicName`, `ChargenName` and `KernalRev`.
extern char *c64dtvrom_kernal_name;
extern char *c64dtvrom_basic_name;
extern char *c64dtvrom_chargen_name;
extern char *c64dtvrom_kernal_rev_text;

int c64dtvrom_set_kernal_name(const char *name, void *param);
int c64dtvrom_set_basic_name(const char *name, void *param);
int c64dtvrom_set_chargen_name(const char *name, void *param);
void c64dtvrom_free_names();

} // namespace ktr
