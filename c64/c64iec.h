// C64 side of the serial bus and the parallel cable: the computer's and the drives' line bytes,
// the combined bus and what the drives read, and the parallel cable's byte and handshakes.
#pragma once

#include <cstdint>

#include "drive/iecbus.h"

namespace ktr {

void c64_iec_reset_lines();
void c64_iec_cpu_write(std::uint8_t value);
void c64_iec_update_lines();
void c64_iec_resync_lines();
void c64_iec_drive_write(std::uint8_t value, int drive);
std::uint8_t c64_iec_drive_view();
iec_line_record *c64_iec_line_record();
int c64_iec_available_buses();
void c64_iec_init_stub();
// The true drives' start (ROMs, units) and end; the machine calls each once.
void c64_drive_init(unsigned cycles_per_second);
void c64_drive_shutdown();
void c64_iec_fast_serial_byte();
void c64_iec_fast_serial_direction();
void c64_drive_release_bus_lines(int drive);

// Parallel cable.
void c64_parallel_drive_write(std::uint8_t value, int handshake, int drive);
std::uint8_t c64_parallel_drive_read(int pulse);
std::uint8_t c64_parallel_cable_value();
void c64_parallel_cpu_write(std::uint8_t value);
std::uint8_t c64_parallel_cpu_read();
void c64_parallel_cpu_strobe();
void c64_parallel_cpu_restore(std::uint8_t value);
// Which drives (0-3) have a standard parallel cable plugged (the drives report it through their hook).
extern int c64_parallel_cable_enabled[4];

void c64_tape_read_pulse();

} // namespace ktr
