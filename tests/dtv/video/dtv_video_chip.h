// The DTV video chip alone on the DTV's memory and alarm queue, for the chip's tests: brought up once
// per test program, reset before every test.
#pragma once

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

} // namespace ktr::test
