// Real serial device: a Commodore drive on the host's serial-bus cable, reached through the cable library loaded
// at run time by its system name. Without the library (or with one that lacks an entry point) the feature is
// unavailable: enabling fails and the attach layer falls back to the file-system device.
#pragma once

#include <cstdint>

#include "media/serial.h"

namespace ktr {

void realdevice_init();
// 0 when the cable is open, -1 when real devices are not available ("Real device emulation is not available!")
// or the driver cannot be opened.
int realdevice_enable();
void realdevice_disable();
void realdevice_reset();

// 0 when the library is loaded with every entry point, else -1 (nothing stays loaded).
int opencbm_load();
void opencbm_unload();
// 1 while the cable library is loaded.
int opencbm_loaded();
// Tests load a library of their own by path; null goes back to the system library.
void opencbm_set_library_path(const char *path);

// Bus operations for units of kind 2.
void realdevice_open(unsigned device, uint8_t secondary, serial_set_status_func st);
void realdevice_close(unsigned device, uint8_t secondary, serial_set_status_func st);
void realdevice_listen(unsigned device, uint8_t secondary, serial_set_status_func st);
void realdevice_talk(unsigned device, uint8_t secondary, serial_set_status_func st);
void realdevice_unlisten(unsigned device, uint8_t secondary, serial_set_status_func st);
void realdevice_untalk(unsigned device, uint8_t secondary, serial_set_status_func st);
void realdevice_write(unsigned device, uint8_t secondary, uint8_t data, serial_set_status_func st);
uint8_t realdevice_read(unsigned device, uint8_t secondary, serial_set_status_func st);

} // namespace ktr
