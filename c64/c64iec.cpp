// C64 side of the serial bus and the parallel cable: the machine's view of the bus lines the drive layer keeps.
#include "c64/c64iec.h"

#include "c64/c64.h"
#include "cart/cartridge.h"
#include "chips/cia.h"
#include "core/maincpu.h"
#include "drive/drive.h"
#include "drive/drive_machine.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"

namespace ktr {

// Passes the machine's serial-bus calls on to the iecbus layer and models the parallel cable as
// lines that either side can pull low. The computer's byte and one byte per drive are kept here,
// and a read combines them. Computer-side accesses first run the drives up to maincpu_clock, so
// both sides meet at the same cycle; drive-side accesses do not, and signal the computer through
// CIA2's flag instead. The cable flags follow the hook that c64_drive_init installs.
int c64_parallel_cable_enabled[4] = {0, 0, 0, 0};

namespace {

// All ones means no line is held low, so an idle side leaves the combined byte unchanged.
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

// With no cable plugged the drives cannot affect the user port, so the run is skipped.
void sync_parallel_drives()
{
    if (any_parallel_cable()) {
        drive_run_all_until(maincpu_clock);
    }
}

} // namespace

void c64_iec_reset_lines()
{
    iecbus_reset_lines();
}

void c64_iec_cpu_write(std::uint8_t value)
{
    iecbus_store_cpu_byte(value);
}

void c64_iec_update_lines()
{
    iecbus_update_lines();
}

void c64_iec_resync_lines()
{
    iecbus_update_lines();
}

void c64_iec_drive_write(std::uint8_t value, int drive)
{
    // Checked before the cast, since a negative number would turn into a huge unsigned unit.
    if (drive < 0 || drive > 3) {
        return;
    }
    iecbus_drive_port_store(static_cast<unsigned>(drive), value);
}

std::uint8_t c64_iec_drive_view()
{
    return iecbus_lines()->drive_view;
}

iec_line_record *c64_iec_line_record()
{
    return iecbus_lines();
}

int c64_iec_available_buses()
{
    return cartridge_attached_type() == CARTRIDGE_IEEE488 ? 3 : 1;
}

void c64_iec_init_stub()
{
}

void c64_drive_init(unsigned cycles_per_second)
{
    drive_set_host_clock(cycles_per_second);
    drive_parallel_hooks cable;
    cable.drive_write = c64_parallel_drive_write;
    cable.drive_read = c64_parallel_drive_read;
    cable.cable_changed = [](int drive, int plugged) {
        c64_parallel_cable_enabled[drive] = plugged;
        // A pulled cable no longer holds any line of the user port.
        parallel_drive_byte[drive] = 0xFF;
    };
    // The hooks go in before drive_setup_all, so that a cable change reported during setup can
    // already reach the flags.
    drive_set_parallel_hooks(cable);
    // Without drive ROMs the units stay with the virtual drive; the message names the files.
    drive_set_processor_view(drive_main_cpu_view());
    drive_setup_all();
}

void c64_drive_shutdown()
{
    drive_shutdown_all();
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
    iecbus_release_unit(static_cast<unsigned>(drive));
}

// ---- Parallel cable ---------------------------------------------------------------------------

std::uint8_t c64_parallel_cable_value()
{
    // Any 0 bit wins: 0xF0 from the computer and 0x3C from a cabled drive give 0x30. Drives
    // without a cable are left out.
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
    // Handshake 0 only stores the byte, 1 pulses the flag and stores, and 2 only pulses.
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
    // The drives run first, so up to this cycle they still see the old byte.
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
    sync_parallel_drives();
    if (any_parallel_cable()) {
        drive_parallel_strobe();
    }
}

void c64_parallel_cpu_restore(std::uint8_t value)
{
    // Sets the byte alone, without running the drives or strobing them.
    parallel_cpu_byte = value;
}

void c64_tape_read_pulse()
{
    if (machine_cia1) {
        cia_pulse_flag(machine_cia1);
    }
}

} // namespace ktr
