// Machine services of the disk layers, with defaults for a machine without drives or units.
#include "media/mediahooks.h"

namespace ktr {

namespace {

int no_bus_read_sector(unsigned, unsigned, unsigned, uint8_t *)
{
    return -1;
}

int no_drive_rom_peek(int, uint16_t, uint8_t *)
{
    return -1;
}

void no_drive_flush_all() {}

virtual_drive *no_unit_vdrive(unsigned)
{
    return nullptr;
}

int no_serial_register(unsigned, const char *, const media_serial_handlers *)
{
    return 1;
}

constexpr media_machine_hooks defaults = {no_bus_read_sector, no_drive_rom_peek, no_drive_flush_all, no_unit_vdrive,
                                          no_serial_register};
media_machine_hooks current = defaults;

} // namespace

void mediahooks_install(const media_machine_hooks &hooks)
{
    current.bus_read_sector = hooks.bus_read_sector ? hooks.bus_read_sector : defaults.bus_read_sector;
    current.drive_rom_peek = hooks.drive_rom_peek ? hooks.drive_rom_peek : defaults.drive_rom_peek;
    current.drive_flush_all = hooks.drive_flush_all ? hooks.drive_flush_all : defaults.drive_flush_all;
    current.unit_vdrive = hooks.unit_vdrive ? hooks.unit_vdrive : defaults.unit_vdrive;
    current.serial_register = hooks.serial_register ? hooks.serial_register : defaults.serial_register;
}

void mediahooks_reset()
{
    current = defaults;
}

const media_machine_hooks &mediahooks()
{
    return current;
}

} // namespace ktr
