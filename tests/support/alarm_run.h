// Runs the processor's alarm queue up to a clock without a processor: what the chip tests use to move a
// video chip on by its own alarms.
#pragma once

#include "core/alarm.h"
#include "core/maincpu.h"

namespace ktr::test {

// Dispatches every alarm due up to clock t, the clock jumping to each (a fetch that steals cycles moves
// it on by itself), and leaves the clock at t.
inline void run_alarms_to(CLOCK t)
{
    for (;;) {
        const CLOCK next = alarm_queue_next_clock(maincpu_alarm_queue);
        if (next > t) {
            break;
        }
        if (maincpu_clock < next) {
            maincpu_clock = next;
        }
        alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    }
    if (maincpu_clock < t) {
        maincpu_clock = t;
    }
}

}  // namespace ktr::test
