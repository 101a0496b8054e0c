// The C64 machine as its VIC-II sees it: memory images, cartridge lines, frame synchronisation, timing change.
#pragma once

#include "vicii/vicii.h"

namespace ktr {

// The view of the C64 machine: its RAM, character ROM, colour RAM, cartridge lines, frame sync and timing.
vicii_machine_view vicii_default_machine_view();

}  // namespace ktr
