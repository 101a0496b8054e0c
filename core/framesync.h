// Frame synchronisation and speed: the work done at the end of every emulated frame, pacing to real
// time, the speed display, the drift adjustment against the sound buffer and frame skipping.
#pragma once

#include "core/types.h"

namespace ktr {

struct display_canvas;

// What the frame end needs of the host. The user interface installs the entries it has; a null
// entry is skipped (no speed display, no vertical blank, no message pump). Time comes from the
// host tick counter unless a test installs its own.
struct framesync_host {
    int (*ticks_per_second)() = nullptr;
    int (*now)() = nullptr;
    void (*wait_ticks)(int ticks) = nullptr;
    void (*show_speed)(double speed_percent, double frames_per_second, int warp) = nullptr;
    int (*vblank_sync_enabled)() = nullptr;
    void (*vblank_sync)(display_canvas *canvas, float refresh_rate, int n) = nullptr;
    float (*canvas_refresh_rate)(const display_canvas *canvas) = nullptr;  // the display's rate; 0: unknown
    void (*vblank_reset)() = nullptr;
    void (*poll_input)() = nullptr;    // host mouse, keyboard-buffer feed, host joysticks
    void (*pump_messages)() = nullptr;
};

// Installs the host entries (copied); entries left null keep the defaults above.
void framesync_set_host(const framesync_host &host);
const framesync_host &framesync_get_host();

// The sound core as frame synchronisation reaches it, installed by the sound core when it registers
// its settings (so before any setting is applied); without it frames pass without sound.
struct framesync_sound {
    double (*deliver_frame)(int speed) = nullptr; // the frame's sound; the sound's timing in frames
    void (*pause_output)() = nullptr;
    void (*speed_changed)(int speed) = nullptr;
    void (*warp_changed)(int warp) = nullptr;
};
void framesync_set_sound(const framesync_sound &sound);

// The machine's per-frame callback.
using framesync_hook = void (*)();

void framesync_setup(framesync_hook hook);
void framesync_set_machine_timing(double refresh_frequency, int cycles_per_second);
double framesync_refresh_frequency();
// Returns 1 when the next frame is to be skipped, 0 when it is to be drawn.
int framesync_frame_end(display_canvas *canvas, int skipped);
void framesync_pause_speed_eval();
int framesync_restart_adjust();
void framesync_clock_overflow(CLOCK amount, void *data);
int framesync_sound_enabled_stub();

int framesync_register_resources();
int framesync_register_options();

// Frames ended since start-up or the last hard reset.
unsigned framesync_frame_counter();
void framesync_clear_frame_counter();

// The current and nominal frame periods in host ticks (speed limit in use, drift adjustment).
int framesync_frame_period();
int framesync_nominal_frame_period();

// Setting values.
int framesync_speed();
int framesync_refresh_rate_setting();
int framesync_warp_mode();

} // namespace ktr
