// RS232 devices over TCP: four numbered settings "RsDevice1".."RsDevice4", each "ipaddr:port"; opening device n
// connects to that address without blocking the emulation, then single bytes are sent and polled.
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr int RS232_DEVICES = 4;

int rs232dev_register_resources();
int rs232dev_register_options();
void rs232dev_free_resources();
void rs232dev_module_init();
void rs232dev_module_reset();

// A descriptor 0-3, or -1. The connection completes in the background; bytes written meanwhile wait for it.
int rs232dev_open(int device);
void rs232dev_close(int fd);
// 0 sent (or queued while connecting), -1 failed.
int rs232dev_putc(int fd, uint8_t byte);
// 1 a byte was read, 0 nothing waiting, -1 failed.
int rs232dev_getc(int fd, uint8_t *byte);

// Parses "a.b.c.d:port" (dotted IPv4, port 1-65535); false for anything else.
bool rs232dev_parse_address(const char *text, uint32_t *address, unsigned *port);

} // namespace ktr
