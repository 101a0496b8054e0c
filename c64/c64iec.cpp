// C64 side of the serial bus and the parallel cable.
#include "c64/c64iec.h"

#include "c64/c64.h"
#include "cart/cartridge.h"
#include "chips/cia.h"
#include "core/maincpu.h"
#include "drive/drivecpu.h"

namespace ktr {

int c64_parallel_cable_enabled[4] = {0, 0, 0, 0};

namespace {

iec_line_record lines = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    0xFF,
    0xFF,
    0xFF,
};

std::uint8_t parallel_cpu_byte = 0xFF;
std::uint8_t parallel_drive_byte[4] = {0xFF, 0xFF, 0xFF, 0xFF};

void pulse_cia2_flag()
{
    if (machine_cia2) {
        cia_pulse_flag(machine_cia2);
    }
}

bool any_parallel_cable()
{
    for (int on : c64_parallel_cable_enabled) {
        if (on) {
            return true;
        }
    }
    return false;
}

void sync_parallel_drives()
{
    if (any_parallel_cable()) {
        drive_run_all_until(maincpu_clock);
    }
}

} // namespace

void c64_iec_reset_lines()
{
    for (int i = 0; i < 16; ++i) {
        lines.unit_bus[i] = 0xFF;
        lines.unit_port[i] = 0xFF;
    }
    lines.drive_view = 0xFF;
    lines.cpu_bus = 0xFF;
    lines.combined = 0xFF;
}

void c64_iec_cpu_write(std::uint8_t value)
{
    lines.cpu_bus = static_cast<std::uint8_t>(((value << 2) & 0xC0) | ((value << 1) & 0x10));
    c64_iec_update_lines();
}

void c64_iec_update_lines()
{
    std::uint8_t combined = lines.cpu_bus;
    for (int unit = 4; unit < 12; ++unit) {
        combined &= lines.unit_bus[unit];
    }
    lines.combined = combined;
    lines.drive_view = static_cast<std::uint8_t>(((combined >> 4) & 4) | (combined >> 7) | ((lines.cpu_bus << 3) & 0x80));
}

void c64_iec_resync_lines()
{
    c64_iec_update_lines();
}

void c64_iec_drive_write(std::uint8_t value, int drive)
{
    if (drive < 0 || drive > 3) {
        return;
    }
    // DATA is released only while the drive's ATN acknowledge agrees with the computer's ATN.
    std::uint8_t data = ((value & 0x02) && ((value & 0x10) == (lines.cpu_bus & 0x10))) ? 0x80 : 0x00;
    lines.unit_bus[8 + drive] = static_cast<std::uint8_t>(((value << 3) & 0x40) | data);
    lines.unit_port[8 + drive] = value;
    c64_iec_update_lines();
}

std::uint8_t c64_iec_drive_view()
{
    return lines.drive_view;
}

iec_line_record *c64_iec_line_record()
{
    return &lines;
}

int c64_iec_available_buses()
{
    return cartridge_attached_type() == CARTRIDGE_IEEE488 ? 3 : 1;
}

void c64_iec_init_stub()
{
}

void c64_iec_fast_serial_byte()
{
}

void c64_iec_fast_serial_direction()
{
}

void c64_drive_release_bus_lines(int drive)
{
    if (drive < 0 || drive > 3) {
        return;
    }
    lines.unit_bus[8 + drive] = 0xFF;
    lines.unit_port[8 + drive] = 0xFF;
    c64_iec_update_lines();
}

// ---- Parallel cable ---------------------------------------------------------------------------

std::uint8_t c64_parallel_cable_value()
{
    std::uint8_t v = parallel_cpu_byte;
    for (int d = 0; d < 4; ++d) {
        if (c64_parallel_cable_enabled[d]) {
            v &= parallel_drive_byte[d];
        }
    }
    return v;
}

void c64_parallel_drive_write(std::uint8_t value, int handshake, int drive)
{
    if (handshake == 1 || handshake == 2) {
        pulse_cia2_flag();
    }
    if ((handshake == 0 || handshake == 1) && drive >= 0 && drive < 4) {
        parallel_drive_byte[drive] = value;
    }
}

std::uint8_t c64_parallel_drive_read(int pulse)
{
    if (pulse) {
        pulse_cia2_flag();
    }
    return c64_parallel_cable_value();
}

void c64_parallel_cpu_write(std::uint8_t value)
{
    sync_parallel_drives();
    parallel_cpu_byte = value;
}

std::uint8_t c64_parallel_cpu_read()
{
    sync_parallel_drives();
    return c64_parallel_cable_value();
}

void c64_parallel_cpu_strobe()
{
    // The drives' handshake inputs belong to the true drives, which are not built in.
    sync_parallel_drives();
}

void c64_parallel_cpu_restore(std::uint8_t value)
{
    parallel_cpu_byte = value;
}

void c64_tape_read_pulse()
{
    if (machine_cia1) {
        cia_pulse_flag(machine_cia1);
    }
}

} // namespace ktr
