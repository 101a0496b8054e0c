// IEC device emulation: devices without a processor of their own (serial printers, units served by the virtual
// drive or the file-system device) answering on the serial bus line by line while true drive emulation owns it.
// Each enabled device plays the device side of the bus handshake and turns the decoded events into bus operations.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

// What the device emulation needs of the bus lines; the IEC bus layer installs these at start-up.
struct iecdevice_bus_hooks {
    // The lines as the devices see them: bit 7 ATN, bit 2 CLK, bit 0 DATA, 1 = high (released).
    std::uint8_t (*read_lines)() = nullptr;
    // A device drives its lines: 0xC0 releases CLK and DATA, 0x40 pulls DATA, 0x80 pulls CLK, 0x00 both.
    void (*drive_lines)(unsigned device, std::uint8_t lines) = nullptr;
    // The device takes part in the bus (or no longer does).
    void (*set_present)(unsigned device, int on) = nullptr;
};
void iecdevice_install_bus_hooks(const iecdevice_bus_hooks &hooks);

// "IECDevice4", "IECDevice5", "IECDevice8" to "IECDevice11" and their options.
int iecdevice_register_resources();
int iecdevice_register_options();
// Setter of "IECDevice%d": -1 for a device other than 4, 5 and 8-11.
int iecdevice_set_enabled(int value, unsigned device);

void iecdevice_init();
void iecdevice_enable_unit(unsigned device);
void iecdevice_disable_unit(unsigned device);
void iecdevice_reset();
void iecdevice_set_clock_rate(long cycles_per_second);
void iecdevice_clock_overflow(CLOCK amount);
// One pass of every enabled device's state machine at the given clock.
void iecdevice_run_bus(CLOCK clk);

} // namespace ktr
