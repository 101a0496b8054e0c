// Drive processors: the catch-up of every enabled drive to the main clock (least form: no drive
// processors exist yet, so there is nothing to run).
#pragma once

#include "core/types.h"

namespace ktr {

// Runs every enabled drive processor up to the main clock, so that the drives' view of a bus is
// current before the computer reads or changes it.
void drive_run_all_until(CLOCK main_clock);

} // namespace ktr
