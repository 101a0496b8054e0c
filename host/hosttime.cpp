// Host time on Linux: the monotonic clock in nanoseconds, shifted down below 2^29 ticks a second.
#include "host/hosttime.h"

#include <cstdint>
#include <ctime>

namespace ktr {

namespace {

constexpr std::uint64_t nanoseconds_per_second = 1000000000u;

struct TimeState {
    bool ready = false;
    int shift = 0;
    int ticks_per_second = -1;
};

TimeState &time_state()
{
    static TimeState state;
    return state;
}

bool read_clock(std::uint64_t *ns)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return false;
    }
    *ns = static_cast<std::uint64_t>(ts.tv_sec) * nanoseconds_per_second + static_cast<std::uint64_t>(ts.tv_nsec);
    return true;
}

} // namespace

void hosttime_setup()
{
    TimeState &t = time_state();
    if (t.ready) {
        return;
    }
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) {
        t.ticks_per_second = -1;
        t.ready = true;
        return;
    }
    std::uint64_t frequency = nanoseconds_per_second;
    int shift = 0;
    while ((frequency >> shift) >= (1u << 29)) {
        shift++;
    }
    t.shift = shift;
    t.ticks_per_second = static_cast<int>(frequency >> shift);
    t.ready = true;
}

int hosttime_ticks_per_second()
{
    hosttime_setup();
    return time_state().ticks_per_second;
}

int hosttime_now()
{
    hosttime_setup();
    std::uint64_t ns = 0;
    if (time_state().ticks_per_second < 0 || !read_clock(&ns)) {
        return 0;
    }
    return static_cast<int>(static_cast<std::uint32_t>(ns >> time_state().shift));
}

void hosttime_wait_ticks(int ticks)
{
    int per_second = hosttime_ticks_per_second();
    if (per_second <= 0 || ticks <= per_second / 1000) {
        return;
    }
    // Unsigned differences keep working when the 32-bit counter wraps.
    auto start = static_cast<std::uint32_t>(hosttime_now());
    const timespec one_ms{0, 1000000};
    while (static_cast<std::uint32_t>(hosttime_now()) - start < static_cast<std::uint32_t>(ticks)) {
        nanosleep(&one_ms, nullptr);
    }
}

} // namespace ktr
