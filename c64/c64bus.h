// C64 side of the serial-bus trap layer: the Kernal's serial trap table, the bus switches and hooks the machine
// gives the media layers, and the machine's part of starting, resetting and running them.
#pragma once

#include "core/mem.h"

#include <cstdint>

namespace ktr {

struct trap_record;

// The five serial-bus traps of the Kernal, reading and patching it through the ROM accessors the machine
// hands to c64_bus_media_init (ended by an empty row).
extern trap_record c64_serial_traps[];

// Serial-bus binding.
void c64_bus_set_true_drive_emulation(int on);
void c64_bus_set_drive_enabled(unsigned unit, int present);
void c64_bus_set_traps_enabled(int on);
void c64_bus_install_eof_hook(void (*hook)());
void c64_bus_install_attention_hook(void (*hook)());
int c64_bus_read_sector(unsigned unit, unsigned track, unsigned sector, uint8_t *buffer);
int c64_bus_read_file(unsigned unit, const char *name, uint8_t **data);
int c64_bus_write_sector(unsigned unit, unsigned track, unsigned sector, const uint8_t *buffer);
int c64_bus_unit_is_local(unsigned unit);
int c64_bus_unit_is_real_device(unsigned unit);

// Machine init (not in tune-player mode): the serial trap table, the receive address $A4, the emulated device
// and real-device layers, autostart, and the machine services of the media layers; -1 when the traps cannot be
// installed.
int c64_bus_media_init(mem_read_func rom_read, mem_store_func rom_store);

} // namespace ktr
