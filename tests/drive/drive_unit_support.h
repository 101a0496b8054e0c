// Shared by the tests that run a drive's processor directly: the drive contexts and their timing, an empty track
// image for each, and unit 8 alone on the bus as a true drive, its processor view reading the test's clock.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/types.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/gcr.h"

namespace ktr::test {

inline void set_up_true_drive_unit(CLOCK *host_clock)
{
    drive_alloc_contexts();
    drive_set_processor_view({host_clock, nullptr, nullptr});
    drivecpu_timing_init_all();
    for (drive_context *c : drive_contexts) {
        if (!c->record.gcr) {
            c->record.gcr = gcr_track_image_new();
        }
    }
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, 1);
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, DRIVE_FIRST_UNIT, 1);
}

// Unit 8 as an enabled 1541 at 1 MHz that never idles, running the ROM of a test program (a PRG: its load address
// first), its memory map built.
inline drive_context *unit_8_running_rom(const std::vector<std::uint8_t> &rom)
{
    drive_context *c = drive_contexts[0];
    drive_record &rec = c->record;
    std::memcpy(rec.rom, rom.data() + 2, DRIVE_ROM_SIZE);
    rec.idle_method = DRIVE_IDLE_NO_IDLE;
    rec.type = DRIVE_TYPE_1541;
    rec.clock_mhz = 1;
    rec.enabled = 1;
    drivecpu_build_sync_tables(c);
    drivemem_build_tables(c);
    return c;
}

} // namespace ktr::test
