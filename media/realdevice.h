// Real serial device: a Commodore drive on the host's serial-bus cable. This host has no cable library, so a
// unit can never become a real device: enabling fails and the attach layer falls back to the file-system device.
#pragma once

#include <cstdint>

#include "media/serial.h"

namespace ktr {

void realdevice_init();
// 0 when the cable is open, -1 when real devices are not available ("Real device emulation is not available!").
int realdevice_enable();
void realdevice_disable();
void realdevice_reset();
// 1 while the cable library is loaded (never on this host).
int opencbm_loaded();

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
