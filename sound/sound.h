// Sound core: settings, output devices, opening and closing, sample generation, delivery and speed adjustment.
//
// The core turns sound-chip register accesses into 16-bit samples and hands them once per frame to one
// playback device and, optionally, one recording device. It reaches the chips only through the machine's
// sound-chip hooks and knows nothing of what a chip is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace ktr {

struct clock_guard;

// The processor whose clock the sound follows, as the core sees it: the clock it generates up to and
// the guard whose overflow it follows. Installed by `sound_setup`; before that the core stands at
// clock 0 with no guard.
struct sound_processor_view {
    const CLOCK *clk = nullptr;
    clock_guard *guard = nullptr;
};

// The engine state of one sound chip; each engine extends it with its own record.
struct sound_chip_state {
};

// The table of operations of a sound output device. Any operation but write may be null.
struct sound_output_device {
    const char *name;
    // (argument or null, &rate, &fragment size in frame samples, &fragment count, &channels) -> 0 on success.
    int (*init)(const char *param, int *speed, int *fragsize, int *fragnr, int *channels);
    // (samples, count of 16-bit values, channels interleaved) -> 0 on success.
    int (*write)(std::int16_t *pbuf, std::size_t nr);
    // (register offset, byte, cycles since the previous store) -> 0 on success.
    int (*dump)(std::uint16_t addr, std::uint8_t byte, CLOCK clks);
    // (state description of chip 0) -> 0 on success; once per frame.
    int (*flush)(char *state);
    // Frame samples that could be written now without waiting; present only in real-time devices.
    int (*bufferspace)();
    void (*close)();
    int (*suspend)();
    int (*resume)();
    // Fade the last sample out and in around suspensions.
    int need_attenuation;
};

// The machine's sound-chip hooks: how the core reaches the chips. Until the machine installs its own,
// the core uses the SID layer's (`sid_sound_chip_hooks`).
struct sound_chip_hooks {
    sound_chip_state *(*open)(int chipno);
    int (*init)(sound_chip_state *psid, int speed, int cycles_per_sec);
    void (*close)(sound_chip_state *psid);
    std::uint8_t (*read)(sound_chip_state *psid, std::uint16_t addr);
    void (*store)(sound_chip_state *psid, std::uint16_t addr, std::uint8_t val);
    void (*reset)(sound_chip_state *psid, CLOCK cpu_clk);
    int (*calculate_samples)(sound_chip_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
    void (*clock_overflow)(sound_chip_state *psid, CLOCK sub);
    char *(*dump_state)(sound_chip_state *psid);
    int (*channels)();
    int (*cycle_based)();
    void (*enable)(int enable);
    // As calculate_samples for samples nobody will hear: the chips run exactly as they would to make
    // them, but pbuf may be left unwritten. Null: the core has them made and drops them.
    int (*skip_samples)(sound_chip_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
};

// What the core needs of frame synchronisation, the user interface and the movie recorder. Null members
// do nothing; a null error box logs the text on the "Sound" log.
struct sound_host_hooks {
    void (*pause_speed_eval)();             // framesync_pause_speed_eval
    void (*restart_adjust)();               // framesync_restart_adjust
    void (*error_box)(const char *text);    // uiwin_error_box
    void (*refresh_menu_state)();           // uiwin_refresh_menu_state
    void (*show_volume)(int volume);        // uiwin_show_volume
    void (*register_movie_audio)();         // ffmpegaudio_register_device
    void (*note_movie_reopen)();            // screenshot_note_reopen
    void (*reopen_movie_if_noted)();        // screenshot_reopen_if_noted
    int (*is_console_mode)();               // the program runs without user interface
    int (*is_tune_player_mode)();           // -tunex
    long (*seconds_now)();                  // host time in whole seconds since a fixed epoch
};

// Installing copies the record; null restores the defaults.
void sound_set_chip_hooks(const sound_chip_hooks *hooks);
void sound_set_host_hooks(const sound_host_hooks *hooks);
const sound_host_hooks *sound_get_host_hooks();

// Settings and options.
int sound_register_resources();
void sound_release_resources();
int sound_register_options();
// Back to power-on: devices unregistered, default hooks, no log, settings variables cleared. For a
// program that shuts the sound core down and brings it up again; the devices must be closed first.
void sound_reset_module_state();

// Registry of output devices (32 slots).
int sound_add_device(sound_output_device *device);
// The registered device of that name (ignoring case); with no name the first one; null when none.
sound_output_device *sound_device_by_name(const char *name);

// Start-up and timing.
void sound_setup(unsigned int clock_rate, unsigned int ticks_per_frame, const sound_processor_view &cpu);
// The clock the core stands at: that of the register access being served, else the processor's.
CLOCK sound_clock_now();
void sound_set_timing(unsigned int clock_rate, unsigned int ticks_per_frame);
void sound_speed_changed(int speed);
void sound_warp_changed(int warp);

// Opening and closing.
int sound_open_devices();
int sound_init_chips();
void sound_close_devices();
// Closes the devices to open them again at once (a snapshot, a changed setting): a running recording stays open
// and goes on into its file when the devices reopen with the same sound parameters.
void sound_close_devices_for_reopen();
int sound_error(const char *msg);
// A device's own words for why its init failed (what the host refused, and why); the failure report
// then says this instead of naming the device. Cleared at every open.
void sound_device_failed(const char *reason);
// A setting changed: close the devices at the next frame (reopen) or re-initialise the chip engines.
void sound_request_reopen();
void sound_request_chips_reinit();
int sound_suspend_for(const char *reason);
sound_chip_state *sound_get_chip_state(int chipno);

// Generation and delivery.
int sound_run();
// A register access at clk: the samples are made up to clk first.
int sound_read(std::uint16_t offset, int chipno, CLOCK clk);
void sound_store(std::uint16_t offset, std::uint8_t value, int chipno, CLOCK clk);
double sound_deliver_frame(int speed);
void sound_reset();
void sound_clock_overflow(CLOCK sub, void *data);
void sound_pause_output();
void sound_resume_output();
int sound_write_last_sample(int count, int direction);
int sound_samples_due();
int sound_catch_up_for_snapshot();
void sound_mark_snapshot_done();

// What the rest of the program can read of the core (status, tests).
struct sound_status {
    int open;
    int channels;
    int speed;               // sample rate in use
    int fragment_size;       // frame samples
    int fragment_count;
    int buffer_size;         // frame samples
    int fill;                // frame samples pending
    int suspended;
    int cycle_based;
    int oversample_shift;
    double cycles_per_sample;
    double speed_factor;
    double last_sample_time;
    const sound_output_device *playdev;
    const sound_output_device *recdev;
};
sound_status sound_get_status();

} // namespace ktr
