// The main processor as the drives see it, for the machines that have true drives.
#pragma once

#include "core/maincpu.h"
#include "drive/drive.h"

namespace ktr {

// Inline here so that the drive library itself never names the processor; installed before drive_setup_all.
inline drive_processor_view drive_main_cpu_view()
{
    drive_processor_view p;
    p.clk = &maincpu_clock;
    p.alarms = maincpu_alarm_queue;
    p.guard = maincpu_clock_guard;
    return p;
}

}  // namespace ktr
