// Emulated side of the serial bus: keeps each channel's open state, collects the name of a pending OPEN and calls
// the registered device's handlers for every bus event (log "FSDrive").
#pragma once

#include <cstdint>

#include "media/serial.h"

namespace ktr {

// The shared buffer that collects the name bytes of a pending OPEN (at most 255 are kept).
inline constexpr unsigned FSDRIVE_NAME_MAX = 255;

void fsdrive_init();
void fsdrive_open(unsigned device, uint8_t secondary, serial_set_status_func st);
void fsdrive_write(unsigned device, uint8_t secondary, uint8_t data, serial_set_status_func st);
uint8_t fsdrive_read(unsigned device, uint8_t secondary, serial_set_status_func st);
void fsdrive_listentalk(unsigned device, uint8_t secondary, serial_set_status_func st);
void fsdrive_unlisten(unsigned device, uint8_t secondary, serial_set_status_func st);
// A secondary byte under ATN (0xE0 close, 0xF0 open, 0x60 data, + channel); the status of the open handler.
int fsdrive_command(unsigned device, uint8_t secondary);
void fsdrive_close_all();

} // namespace ktr
