// Shared by the tests that run a drive's processor directly: the drive contexts and their timing, an empty track
// image for each, and unit 8 alone on the bus as a true drive, its processor view reading the test's clock.
#pragma once

#include "core/types.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"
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

} // namespace ktr::test
