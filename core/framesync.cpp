// Frame synchronisation and speed: frame end, pacing, speed display, drift adjustment, skipping.
#include "core/framesync.h"

#include <climits>
#include <cstdlib>

#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/resources.h"
#include "host/hosttime.h"

namespace ktr {

namespace {

// Paces the emulation against the host's tick counter, one frame at a time. framesync_frame_end
// drives it: it runs the machine's hook, collects the frame's sound, compares the time with a
// target tick, then waits or chooses to skip, and drift_adjust sets the next target. Run-time
// state sits in fs, while the three settings live outside it and so survive framesync_setup.
// Setting changes and pauses raise restart flags, which the next frame end consumes.
// framesync_setup has to run before framesync_set_machine_timing, because it clears the timing
// values and reads the tick rate that the period is computed from.
struct framesync_state {
    double refresh_frequency = 0.0;
    int cycles_per_second = 0;
    int ticks_per_second = 1;
    // Speed limit in percent that the pacing works with; 0 stands for no limit.
    int speed_in_use = 0;
    // Period in use, moved by drift_adjust; frame_ticks_orig keeps the computed value that a
    // restart returns to.
    int frame_ticks = 0;
    int frame_ticks_orig = 0;
    framesync_hook hook = nullptr;
    int restart_eval = 1;
    int restart_adjust = 1;
    int frames_since_display = 0;
    int skipped_since_display = 0;
    int display_stamp = 0;
    CLOCK clock_at_display = 0;
    // Tick at which the coming frame end is due; it wraps with the tick counter, so compare it
    // only through ticks_since.
    int next_frame_target = 0;
    int last_frame_end = 0;
    int consecutive_skips = 0;
    int adjust_stamp = 0;
    int frames_since_adjust = 0;
    // INT_MAX means that no lag has been sampled since the last adjustment.
    int smallest_lag = INT_MAX;
    int previous_smallest_lag = 0;
    unsigned frame_counter = 0;
};
framesync_state fs;

int speed_setting = 100;
int refresh_rate_setting = 0;
int warp_setting = 0;

// Time functions left null fall back to the hosttime functions; other entries are tested before
// each call.
framesync_host host;

int ticks_per_second()
{
    int t = host.ticks_per_second ? host.ticks_per_second() : hosttime_ticks_per_second();
    // The result is used as a divisor, so it is never below 1.
    return t > 0 ? t : 1;
}

int now()
{
    return host.now ? host.now() : hosttime_now();
}

void wait_ticks(int ticks)
{
    if (host.wait_ticks) {
        host.wait_ticks(ticks);
    } else {
        hosttime_wait_ticks(ticks);
    }
}

// Differences of the wrapping tick counter.
int ticks_since(int later, int earlier)
{
    // Unsigned subtraction stays right across the wrap: from 2147483643 to -2147483643 gives 10.
    // The two stamps must lie less than 2^31 ticks apart.
    return static_cast<int>(static_cast<unsigned>(later) - static_cast<unsigned>(earlier));
}

void compute_frame_ticks()
{
    fs.restart_eval = 1;
    fs.restart_adjust = 1;
    if (speed_setting > 0 && fs.refresh_frequency > 0) {
        fs.speed_in_use = speed_setting;
        // With 1000000 ticks per second and 50 frames per second, speed 100 gives 20000 ticks and
        // speed 200 gives 10000.
        double period = static_cast<double>(fs.ticks_per_second) / fs.refresh_frequency * 100.0 / speed_setting;
        fs.frame_ticks = static_cast<int>(period);
        fs.frame_ticks_orig = fs.frame_ticks;
    } else {
        fs.speed_in_use = 0;
        fs.frame_ticks = 0;
    }
}

framesync_sound sound_hooks;

// A speed of 0 or below means no limit; the sound core and the lag warning know only 0 for that.
int speed_limit()
{
    return speed_setting > 0 ? speed_setting : 0;
}

int set_speed(int value, void *)
{
    // Stored first, because both speed_limit and compute_frame_ticks read the setting.
    speed_setting = value;
    if (sound_hooks.speed_changed != nullptr) {
        sound_hooks.speed_changed(speed_limit());
    }
    compute_frame_ticks();
    return 0;
}

int set_refresh_rate(int value, void *)
{
    // A negative rate is refused and the old setting stays; 0 selects automatic skipping.
    if (value < 0) {
        return -1;
    }
    refresh_rate_setting = value;
    return 0;
}

int set_warp(int value, void *)
{
    warp_setting = value;
    if (sound_hooks.warp_changed != nullptr) {
        sound_hooks.warp_changed(value);
    }
    // The period does not depend on warp; the call is there for the restart flags, so that speeds
    // before and after the switch are not mixed in one measurement.
    compute_frame_ticks();
    return 0;
}

const resource_int_decl framesync_settings[] = {
    {"Speed", 100, RES_EVENT_SAME, 0, &speed_setting, set_speed, nullptr},
    {"RefreshRate", 0, RES_EVENT_STRICT, 1, &refresh_rate_setting, set_refresh_rate, nullptr},
    {"WarpMode", 0, RES_EVENT_STRICT, 0, &warp_setting, set_warp, nullptr},
    {},
};

const option_row framesync_options[] = {
    {"-speed", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Speed", {}, "<percent>",
     "Limit emulation speed to specified value"},
    {"-refresh", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RefreshRate", {}, "<value>",
     "Update every <value> frames (`0' for automatic)"},
    {"-warp", SET_RESOURCE, NO_ARG, nullptr, nullptr, "WarpMode", 1, 0, "Enable warp mode"},
    {"+warp", SET_RESOURCE, NO_ARG, nullptr, nullptr, "WarpMode", 0, 0, "Disable warp mode"},
    {},
};

// Step 4: the speed and frame rate of the last two seconds.
void show_speed_if_due()
{
    if (fs.restart_eval) {
        return;
    }
    // Runs before the frame end takes its new time stamp, so last_frame_end normally still holds
    // the previous frame's end.
    int elapsed = ticks_since(fs.last_frame_end, fs.display_stamp);
    if (elapsed < 2 * fs.ticks_per_second) {
        return;
    }
    int drawn = fs.frames_since_display - fs.skipped_since_display;
    double factor = 1.0;
    if (fs.speed_in_use != 0 && fs.frame_ticks_orig != 0) {
        // Takes the drift correction out of the display: with 20200 ticks in use against 20000
        // nominal, 2.02 real seconds count as 2, and a machine that keeps pace still shows 100
        // percent.
        factor = static_cast<double>(fs.frame_ticks) / fs.frame_ticks_orig;
    }
    double seconds = static_cast<double>(elapsed) / fs.ticks_per_second / factor;
    double speed = 0.0;
    double fps = 0.0;
    if (seconds > 0 && fs.cycles_per_second > 0) {
        // Emulated cycles against those due: 1500000 cycles in 2 seconds at 1000000 per second
        // show 75 percent.
        speed = static_cast<double>(maincpu_clock - fs.clock_at_display) * 100.0 /
                (static_cast<double>(fs.cycles_per_second) * seconds);
        fps = drawn / seconds;
    }
    if (host.show_speed) {
        host.show_speed(speed, fps, warp_setting);
    }
    fs.frames_since_display = 0;
    fs.skipped_since_display = 0;
    fs.clock_at_display = maincpu_clock;
    fs.display_stamp = fs.last_frame_end;
}

// Decides whether the next frame is skipped; delta is how many ticks the frame end came late.
int skip_decision(int delta)
{
    long long s = fs.speed_in_use;
    long long p = fs.frame_ticks;
    // Three frame periods at 100 percent speed, whatever the limit: 20000 ticks at speed 100 and
    // 10000 at speed 200 both give 60000. The remainder of the division by 100 is added separately
    // to keep the precision.
    long long threshold = s * (p / 100) * 3 + (s * (p % 100) * 3) / 100;
    bool skip;
    // After ten skips in a row one frame is drawn, even in warp mode, so the picture keeps moving.
    if (fs.consecutive_skips > 9) {
        skip = false;
    } else if (warp_setting) {
        skip = true;
    } else if (refresh_rate_setting - 1 > fs.consecutive_skips) {
        skip = true;
    } else if (refresh_rate_setting == 0 && (fs.speed_in_use == 0 || delta > threshold)) {
        skip = true;
    } else {
        skip = false;
    }
    if (skip) {
        fs.consecutive_skips++;
        return 1;
    }
    fs.consecutive_skips = 0;
    return 0;
}

// Collects the smallest lag between sound and schedule, and about once a second turns it into a
// small change of the frame period. While a network link is active the period is left alone. Every
// call moves the target on by one period, so it must run exactly once per frame end.
void drift_adjust(int now_ticks, int delta, double sound_timing)
{
    if (fs.frames_since_adjust != INT_MAX) {
        fs.frames_since_adjust++;
    }
    if (!network_link_active() && ticks_since(now_ticks, fs.adjust_stamp) >= fs.ticks_per_second) {
        // No sample in this second, so only the stamp moves and the period stays.
        if (fs.smallest_lag == INT_MAX) {
            fs.adjust_stamp = now_ticks;
        } else {
            int m = fs.smallest_lag;
            // Weighs the lag and its growth, spread over the frames since the last adjustment: a
            // lag of 3000 after 1000, over 50 frames, gives (4500 - 1000) / 50 = 70, and a period
            // of 20000 becomes 19930.
            int k = (m + m / 2 - fs.previous_smallest_lag) / (fs.frames_since_adjust > 0 ? fs.frames_since_adjust : 1);
            // One adjustment changes the period by at most one percent, 200 ticks of 20000.
            int limit = fs.frame_ticks / 100;
            if (std::abs(k) > limit) {
                k = k > 0 ? limit : -limit;
            }
            fs.frame_ticks -= k;
            fs.previous_smallest_lag = m;
            fs.smallest_lag = INT_MAX;
            fs.frames_since_adjust = 0;
            fs.adjust_stamp = now_ticks;
        }
    } else if (sound_timing != 0.0) {
        int lag = static_cast<int>(sound_timing * fs.ticks_per_second) - delta;
        if (lag < fs.smallest_lag) {
            fs.smallest_lag = lag;
        }
    }
    fs.next_frame_target = static_cast<int>(static_cast<unsigned>(fs.next_frame_target) +
                                            static_cast<unsigned>(fs.frame_ticks));
}

} // namespace

void framesync_set_sound(const framesync_sound &sound)
{
    sound_hooks = sound;
}

void framesync_set_host(const framesync_host &h)
{
    host = h;
}

const framesync_host &framesync_get_host()
{
    return host;
}

// Pausing raises the restart flags again after the state is cleared, and the tick rate is read
// last, once the host timer has been set up.
void framesync_setup(framesync_hook hook)
{
    // Each machine starts from power-on: no frame counted, nothing to catch up on.
    fs = framesync_state{};
    fs.hook = hook;
    framesync_pause_speed_eval();
    clock_guard_add_hook(maincpu_clock_guard, framesync_clock_overflow, nullptr);
    if (!host.ticks_per_second) {
        hosttime_setup();
    }
    fs.ticks_per_second = ticks_per_second();
}

void framesync_set_machine_timing(double refresh_frequency, int cycles_per_second)
{
    fs.refresh_frequency = refresh_frequency;
    fs.cycles_per_second = cycles_per_second;
    compute_frame_ticks();
}

double framesync_refresh_frequency()
{
    return fs.refresh_frequency;
}

int framesync_frame_end(display_canvas *canvas, int skipped)
{
    // 1-2: input, then the machine's own per-frame work.
    fs.frame_counter++;
    if (host.poll_input) {
        host.poll_input();
    }
    bool linked = network_link_active() != 0;
    int before = linked ? now() : 0;
    if (fs.hook) {
        fs.hook();
    }
    // The link is tested again because it may have ended inside the hook.
    if (linked && network_link_active()) {
        int took = ticks_since(now(), before);
        // Waiting for the peer is not lag.
        if (took > fs.frame_ticks) {
            fs.last_frame_end += took;
            fs.next_frame_target += took;
        }
    }

    // 3-6: counting, the speed display and the frame's sound.
    fs.frames_since_display++;
    show_speed_if_due();
    if (skipped) {
        fs.skipped_since_display++;
    }
    // Warp passes 0, the value for no limit, to the sound core.
    double sound_timing =
        sound_hooks.deliver_frame != nullptr ? sound_hooks.deliver_frame(warp_setting ? 0 : speed_limit()) : 0.0;

    // 7-10: time stamps.
    int t = now();
    fs.last_frame_end = t;
    // The first frame end after a restart only sets the starting point: its target is now, so
    // delta becomes 0 and nothing is waited for or caught up.
    if (fs.restart_eval) {
        fs.display_stamp = t;
        fs.clock_at_display = maincpu_clock;
        fs.skipped_since_display = 0;
        fs.frames_since_display = 0;
        fs.next_frame_target = t;
        fs.consecutive_skips = 0;
        fs.restart_eval = 0;
    }
    if (fs.restart_adjust) {
        fs.adjust_stamp = t;
        fs.frames_since_adjust = 0;
        fs.smallest_lag = INT_MAX;
        fs.previous_smallest_lag = 0;
        // Drops the collected drift correction.
        fs.frame_ticks = fs.frame_ticks_orig;
        fs.restart_adjust = 0;
    }
    // Positive when this frame end is late, negative when it is early.
    int delta = ticks_since(t, fs.next_frame_target);

    // 11-12: pacing and the skip decision.
    int result;
    float canvas_rate = canvas != nullptr && host.canvas_refresh_rate ? host.canvas_refresh_rate(canvas) : 0.0f;
    float ratio = fs.refresh_frequency > 0 ? canvas_rate / static_cast<float>(fs.refresh_frequency) : 0.0f;
    int n = static_cast<int>(ratio + 0.5f);
    // The display may pace the machine only at exactly 100 percent and when the rates differ by at
    // most about two percent: 50 Hz against 50.12 gives 0.998 and passes, 60 Hz gives 1.197 and
    // fails.
    bool vblank = fs.speed_in_use == 100 && !warp_setting && host.vblank_sync_enabled && host.vblank_sync_enabled() &&
                  n == 1 && ratio > 0.98f && ratio <= 1.02f;
    if (vblank) {
        if (host.vblank_sync) {
            host.vblank_sync(canvas, canvas_rate, n);
        }
        result = 0;
        fs.consecutive_skips = 0;
    } else {
        if (!warp_setting && fs.speed_in_use != 0 && delta < 0) {
            wait_ticks(-delta);
            // A wait cut short (a termination request ends it at once) would leave the schedule ahead of
            // the clock, and the frames that still run before the exit would push it further each time
            // until the tick difference wraps and reads as a second behind. The schedule goes on from now.
            const int after = now();
            // Half a period of tolerance separates a wait that was cut short from ordinary timer
            // inaccuracy.
            if (ticks_since(fs.next_frame_target, after) > fs.frame_ticks / 2) {
                fs.next_frame_target = after;
            }
        }
        if (host.vblank_reset) {
            host.vblank_reset();
        }
        result = skip_decision(delta);
    }

    // 13: a whole second behind: start the schedule again from now.
    if (ticks_since(t, fs.next_frame_target) >= fs.ticks_per_second) {
        if (!warp_setting && speed_limit() != 0) {
            log_write_warning(LOG_DEFAULT, "Your machine is too slow for current settings!");
        }
        fs.restart_adjust = 1;
        fs.next_frame_target = t;
    }

    // 14-15: drift adjustment against the sound buffer, then the window messages.
    drift_adjust(t, delta, sound_timing);
    if (host.pump_messages) {
        host.pump_messages();
    }
    return result;
}

// Call it when emulation is about to stand still: the next frame end starts the schedule and the
// measurement afresh, so the pause does not count as lag.
void framesync_pause_speed_eval()
{
    network_suspend_notice();
    if (sound_hooks.pause_output != nullptr) {
        sound_hooks.pause_output();
    }
    fs.restart_adjust = 1;
    fs.restart_eval = 1;
}

// Resets only the drift adjustment; the target and the speed display carry on.
int framesync_restart_adjust()
{
    fs.restart_adjust = 1;
    return 1;
}

void framesync_clock_overflow(CLOCK amount, void *)
{
    // Moves with the clock, so that the cycle count of the running measurement stays the same.
    fs.clock_at_display -= amount;
}

int framesync_sound_enabled_stub()
{
    return 0;
}

int framesync_register_resources()
{
    return resource_declare_ints(framesync_settings);
}

int framesync_register_options()
{
    return option_add_table(framesync_options);
}

unsigned framesync_frame_counter()
{
    return fs.frame_counter;
}

void framesync_clear_frame_counter()
{
    fs.frame_counter = 0;
}

int framesync_frame_period()
{
    return fs.frame_ticks;
}

int framesync_nominal_frame_period()
{
    return fs.frame_ticks_orig;
}

// The setting as stored, which may be negative; speed_limit turns such values into 0.
int framesync_speed()
{
    return speed_setting;
}

int framesync_refresh_rate_setting()
{
    return refresh_rate_setting;
}

int framesync_warp_mode()
{
    return warp_setting;
}

} // namespace ktr
