// The DTV video chip alone on the DTV's memory and alarm queue, for the chip's tests: brought up once
// per test program, reset before every test.
#pragma once

#include "core/alarm.h"
#include "dtv/c64dtv.h"
#include "dtv/video/c64dtvvicii.h"
#include "tests/dtv/dtv_harness.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"

#include <gtest/gtest.h>

namespace ktr::test {

// False when the chip could not be made.
inline bool dtv_video_chip_up()
{
    dtv_cpu_state_reset();
    static bool initialised = false;
    if (!initialised) {
        vicii_machine_view v = c64dtv_vicii_machine_view();
        v.frame_end = nullptr; // no frame synchronisation here
        vicii_set_machine_view(v);
        if (vicii_module_init(0) == nullptr) {
            return false;
        }
        initialised = true;
    }
    maincpu_clock = 0;
    vicii_reset_chip();
    dtv_vicii_reset();
    vicii.irq_flags = 0;
    return true;
}

// The beam from the frame's first line on, whatever the tests before left.
inline void dtv_video_chip_start_beam()
{
    vicii_snapshot_prepare();
    vicii.raster.current_line = 0;
    vicii.line_start_clock = 0;
    vicii.draw_clock = static_cast<CLOCK>(vicii.line_draw_cycle);
    alarm_set(vicii.line_alarm, vicii.draw_clock);
    vicii.fetch_clock = 11;
    vicii.fetch_phase = VICII_FETCH_MATRIX;
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
}

inline constexpr CLOCK DTV_PAL_FRAME = 312 * 63;

// The chip's alarms for n PAL frames, with nothing else running.
inline void dtv_video_run_frames(int n)
{
    const CLOCK end = maincpu_clock + DTV_PAL_FRAME * static_cast<CLOCK>(n);
    while (maincpu_clock < end) {
        ++maincpu_clock;
        alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    }
}

} // namespace ktr::test
