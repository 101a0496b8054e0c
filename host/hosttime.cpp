// Host time: the user-interface back end's counter scaled below 2^29 ticks a second, 1 ms waits,
// vertical-blank sync and refresh measurement.
#include "host/hosttime.h"

#include <algorithm>
#include <cstdio>

#include "host/hostlog.h"
#include "host/hostui.h"
#include "host/process.h"
#include "host/winhost.h"

namespace ktr {

namespace {

struct time_state {
    bool ready = false;
    int shift = 0;
    int ticks_per_second = -1;
    std::uint32_t last_sync = 0;
    int late_frames = 0;
    bool failure_reported = false;  // a host without a counter is told once, not every frame
};

time_state &state()
{
    static time_state s;
    return s;
}

std::uint32_t now_u()
{
    return static_cast<std::uint32_t>(hosttime_now());
}

} // namespace

int hosttime_shift_for(std::uint64_t f)
{
    int s = 0;
    while ((f >> 32) != 0 || (f & 0xE0000000u) != 0) {
        f >>= 1;
        ++s;
    }
    return s;
}

void hosttime_setup()
{
    time_state &t = state();
    if (t.ready) {
        return;
    }
    const std::uint64_t frequency = hostui_counter_frequency();
    if (frequency == 0) {
        if (!t.failure_reported) {
            t.failure_reported = true;
            winhost_startup_error("Can't get frequency of performance counter");
        }
        return;  // the next call tries again
    }
    t.shift = hosttime_shift_for(frequency);
    t.ticks_per_second = static_cast<int>(frequency >> t.shift);
    t.ready = true;
}

void hosttime_forget_setup()
{
    state() = time_state{};
}

int hosttime_shift()
{
    hosttime_setup();
    return state().shift;
}

int hosttime_ticks_per_second()
{
    hosttime_setup();
    return state().ready ? state().ticks_per_second : -1;
}

int hosttime_now()
{
    hosttime_setup();
    if (!state().ready) {
        return 0;
    }
    return static_cast<int>(static_cast<std::uint32_t>(hostui_counter() >> state().shift));
}

void hosttime_sleep(int ticks)
{
    const int per_second = hosttime_ticks_per_second();
    if (per_second <= 0 || ticks <= per_second / 1000) {
        return;
    }
    // Unsigned differences keep working when the 32-bit tick count wraps. A termination request ends the
    // wait: at a slow speed one frame's wait lasts seconds, and the main loop looks for the request after it.
    const std::uint32_t start = now_u();
    while (now_u() - start < static_cast<std::uint32_t>(ticks) && !winhost_exit_requested()) {
        hostui_sleep_ms(1);
    }
}

void hosttime_wait_ticks(int ticks)
{
    hosttime_sleep(ticks);
}

void hosttime_vblank_sync(int window, float rate, int n)
{
    if (!(rate > 0.0f)) {
        return;
    }
    time_state &t = state();
    const std::uint32_t length =
        static_cast<std::uint32_t>(static_cast<float>(static_cast<std::uint32_t>(hosttime_ticks_per_second()) *
                                                      static_cast<std::uint32_t>(n)) / rate);
    const std::uint32_t threshold = (length * 8u - length) >> 3;
    const std::uint32_t base = t.last_sync - length * static_cast<std::uint32_t>(t.late_frames);
    if (now_u() - base > threshold) {
        if (t.late_frames <= 15) {
            ++t.late_frames;
        } else {
            t.last_sync = now_u();
            t.late_frames = 0;
        }
        return;
    }
    std::uint32_t now = 0;
    do {
        if (hostui_present(window, true) < 0) {
            break;  // the display has no vertical blank after all
        }
        now = now_u();
    } while (now - base <= threshold);
    t.last_sync = now_u();
    t.late_frames = 0;
}

void hosttime_sync_reset()
{
    state().last_sync = now_u();
    state().late_frames = 0;
}

int hosttime_late_frames()
{
    return state().late_frames;
}

float hosttime_rate_from_intervals(const std::uint32_t intervals[16], int ticks_per_second, double *mean)
{
    std::uint32_t v[16];
    std::copy(intervals, intervals + 16, v);
    // Four times: drop the largest, then the smallest non-zero interval (the first of equals).
    for (int round = 0; round < 4; ++round) {
        int largest = -1;
        for (int i = 0; i < 16; ++i) {
            if (v[i] != 0 && (largest < 0 || v[i] > v[largest])) {
                largest = i;
            }
        }
        if (largest >= 0) {
            v[largest] = 0;
        }
        int smallest = -1;
        for (int i = 0; i < 16; ++i) {
            if (v[i] != 0 && (smallest < 0 || v[i] < v[smallest])) {
                smallest = i;
            }
        }
        if (smallest >= 0) {
            v[smallest] = 0;
        }
    }
    std::uint64_t sum = 0;
    int count = 0;
    for (std::uint32_t x : v) {
        if (x != 0) {
            sum += x + 1u;
            ++count;
        }
    }
    if (count == 0) {
        return 0.0f;
    }
    if (mean != nullptr) {
        *mean = static_cast<double>(sum) / count;
    }
    return static_cast<float>(static_cast<double>(ticks_per_second) * count / static_cast<double>(sum));
}

float hosttime_measure_refresh(int window)
{
    hosttime_setup();
    const int per_second = hosttime_ticks_per_second();
    if (per_second <= 0) {
        return 0.0f;
    }
    // A raised priority keeps the intervals steady; without it the measurement still goes on.
    winhost_priority saved{};
    const int raised = winhost_raise_priority(&saved);
    std::uint32_t intervals[16] = {};
    bool blanks = hostui_present(window, true) == 0;
    std::uint32_t previous = now_u();
    for (int i = 0; i < 16 && blanks; ++i) {
        blanks = hostui_present(window, true) == 0;
        const std::uint32_t now = now_u();
        intervals[i] = now - previous;
        previous = now;
    }
    if (raised >= 0) {
        winhost_restore_priority(&saved);
    }
    if (!blanks) {
        return 0.0f;
    }
    double mean = 0.0;
    const float rate = hosttime_rate_from_intervals(intervals, per_second, &mean);
    if (rate > 0.0f) {
        // The log's formatter has no floating point.
        char line[80];
        std::snprintf(line, sizeof line, "Refresh rate: %08lX / %.2f = %.3f", static_cast<unsigned long>(per_second),
                      mean, static_cast<double>(rate));
        hostlog_write("%s", line);
    }
    return rate;
}

} // namespace ktr
