// What the disk layers need of the machine, the true drives and the attach layer, installed by the machine glue.
// Until something is installed, every hook answers as a machine without drives or units would.
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;
struct cbmdos_open_request;

// The six handlers a disk device offers the serial bus device table; the context is the unit's virtual drive.
// Results are Kernal status bits (0, 0x40 end of file, 2 failure, 0x80 not present).
struct media_serial_handlers {
    int (*read)(virtual_drive *context, uint8_t *data, unsigned secondary);
    int (*write)(virtual_drive *context, uint8_t data, unsigned secondary);
    int (*open)(virtual_drive *context, const uint8_t *name, unsigned length, unsigned secondary,
                cbmdos_open_request *extra);
    int (*close)(virtual_drive *context, unsigned secondary);
    void (*flush)(virtual_drive *context, unsigned secondary);   // may be null
    void (*listen)(virtual_drive *context, unsigned secondary);  // may be null
};

struct media_machine_hooks {
    // Reads one sector of a real drive on the serial bus (c64_bus_read_sector); 0 or -1.
    int (*bus_read_sector)(unsigned unit, unsigned track, unsigned sector, uint8_t *buf);
    // A byte of the drive ROM of a drive type (1541, 1571, 1581, 2040, 1001) (c64_drive_rom_peek); 0 or -1.
    int (*drive_rom_peek)(int drive_type, uint16_t address, uint8_t *out);
    // Makes every true drive write its changed GCR tracks back to its image (c64_drive_flush_all).
    void (*drive_flush_all)();
    // The virtual drive record of a unit 8-11 (attach_unit_vdrive), or null.
    virtual_drive *(*unit_vdrive)(unsigned unit);
    // Puts a device on a serial bus device number (serial_register_device); 0, or non-zero when refused.
    int (*serial_register)(unsigned unit, const char *name, const media_serial_handlers *handlers);
};

// Installs the hooks; null members keep their defaults.
void mediahooks_install(const media_machine_hooks &hooks);
// Restores the defaults.
void mediahooks_reset();
const media_machine_hooks &mediahooks();

} // namespace ktr
