// C64DTV system ROMs: the C64 KERNAL, BASIC and character generator images, loaded by their name
// settings. The processor runs KERNAL and BASIC from the flash (or RAM) by the bank registers; the
// images serve the monitor's "rom" bank and the flash's contents when there is no flash image.
#include "dtv/c64dtvrom.h"

#include "core/lib.h"
#include "core/log.h"
#include "core/sysfile.h"
#include "dtv/c64dtvmem.h"

namespace ktr {

char *c64dtvrom_kernal_name = nullptr;
char *c64dtvrom_basic_name = nullptr;
char *c64dtvrom_chargen_name = nullptr;
char *c64dtvrom_kernal_rev_text = nullptr;

namespace {

log_handle rom_log = LOG_DEFAULT;
int loading_enabled = 0;

int load_image(const char *what, const char *name, std::uint8_t *image, std::size_t size)
{
    if (!loading_enabled) {
        return 0;
    }
    if (util_is_empty_name(name) != 0 || sysfile_read_rom(name, image, size, size) < 0) {
        log_write_error(rom_log, "Couldn't load %s ROM `%s'.", what, name ? name : "");
        return -1;
    }
    return 0;
}

} // namespace

void c64dtvrom_enable_loading(int on)
{
    loading_enabled = on;
}

int c64dtvrom_load_all()
{
    c64dtvmem_power_up_fill();
    rom_log = log_new_handle("C64MEM");
    loading_enabled = 1;
    if (c64dtvrom_kernal_load(c64dtvrom_kernal_name, nullptr) < 0 || c64dtvrom_basic_load(c64dtvrom_basic_name) < 0 ||
        c64dtvrom_chargen_load(c64dtvrom_chargen_name) < 0) {
        return -1;
    }
    return 0;
}

int c64dtvrom_kernal_load(const char *name, const std::uint8_t *)
{
    return load_image("kernal", name, c64dtvmem_kernal_rom, sizeof c64dtvmem_kernal_rom);
}

int c64dtvrom_basic_load(const char *name)
{
    return load_image("BASIC", name, c64dtvmem_basic_rom, sizeof c64dtvmem_basic_rom);
}

int c64dtvrom_chargen_load(const char *name)
{
    return load_image("character", name, c64dtvmem_chargen_rom, sizeof c64dtvmem_chargen_rom);
}

int c64dtvrom_set_kernal_name(const char *name, void *)
{
    util_replace_string(&c64dtvrom_kernal_name, name);
    return c64dtvrom_kernal_load(c64dtvrom_kernal_name, nullptr);
}

int c64dtvrom_set_basic_name(const char *name, void *)
{
    util_replace_string(&c64dtvrom_basic_name, name);
    return c64dtvrom_basic_load(c64dtvrom_basic_name);
}

int c64dtvrom_set_chargen_name(const char *name, void *)
{
    util_replace_string(&c64dtvrom_chargen_name, name);
    return c64dtvrom_chargen_load(c64dtvrom_chargen_name);
}

void c64dtvrom_free_names()
{
    util_replace_string(&c64dtvrom_kernal_name, nullptr);
    util_replace_string(&c64dtvrom_basic_name, nullptr);
    util_replace_string(&c64dtvrom_chargen_name, nullptr);
    util_replace_string(&c64dtvrom_kernal_rev_text, nullptr);
    // The next machine's factory values must not load before its own first load has found the folders.
    loading_enabled = 0;
}

std::uint8_t c64dtvrom_read(std::uint16_t addr)
{
    return c64dtvmem_rom_read(addr);
}

void c64dtvrom_store(std::uint16_t addr, std::uint8_t value)
{
    c64dtvmem_rom_store(addr, value);
}

// The KERNAL as the processor runs it (the flash, or RAM by the KERNAL bank register): where the
// serial-bus traps are planted.
std::uint8_t c64dtvrom_trap_read(std::uint16_t addr)
{
    return c64dtvmem_trap_rom_read(addr);
}

void c64dtvrom_trap_store(std::uint16_t addr, std::uint8_t value)
{
    c64dtvmem_trap_rom_store(addr, value);
}

} // namespace ktr
