// What the C64 and the C64DTV share at each frame's end and when the video standard changes: the
// per-frame work of drives, network, autostart, screenshots and the clock guard, and the timing
// handed to every part that counts in processor cycles.
#pragma once

#include "core/log.h"
#include "core/machine.h"

namespace ktr {

// The drives' frame, the network's, autostart's step, the recording's frame and the clock guard.
void c64_frame_work();

// Hands machine_timing on to frame sync, sound, the DMA line timing, drives, serial devices, a
// hardware SID, the clock guard and the video chip (with its border mode).
void c64_hand_on_timing(int border_mode);

// A machine's table of video standards: the timing setting's value split into standard and border
// mode, and the standard's timing (false for one the machine does not have).
struct c64_timing_model {
    void (*split)(int value, int *standard, int *border_mode);
    bool (*timing_for_standard)(int standard, machine_timing_values *out);
};

// A new timing setting: machine_timing from the model (an unknown standard is logged and keeps the
// old one), handed on, then a hard reset.
void c64_change_timing_by(const c64_timing_model &model, log_handle log, int value);

} // namespace ktr
