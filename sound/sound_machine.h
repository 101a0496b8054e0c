// The main processor as the sound core sees it, for the machines that set the core up.
#pragma once

#include "core/maincpu.h"
#include "sound/sound.h"

namespace ktr {

// Inline here so that the sound library itself never names the processor. Take it after the
// processor's clock guard exists: the core hooks its overflow there.
inline sound_processor_view sound_main_cpu_view()
{
    return {&maincpu_clock, maincpu_clock_guard};
}

}  // namespace ktr
