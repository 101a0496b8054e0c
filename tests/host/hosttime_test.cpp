// Tests of host time: the scaled counter and waits.
#include "host/hosttime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ktr {
namespace {

TEST(HostTime, CounterIsScaledAndMonotonic)
{
    hosttime_setup();
    int per_second = hosttime_ticks_per_second();
    ASSERT_GT(per_second, 1000);
    EXPECT_LT(per_second, 1 << 29);
    auto a = static_cast<std::uint32_t>(hosttime_now());
    auto b = static_cast<std::uint32_t>(hosttime_now());
    EXPECT_LT(b - a, static_cast<std::uint32_t>(per_second)); // no backwards jump (would wrap huge)
}

TEST(HostTime, WaitLastsAtLeastTheTicks)
{
    int ticks = hosttime_ticks_per_second() / 200; // 5 ms
    auto start = static_cast<std::uint32_t>(hosttime_now());
    hosttime_wait_ticks(ticks);
    EXPECT_GE(static_cast<std::uint32_t>(hosttime_now()) - start, static_cast<std::uint32_t>(ticks));
    hosttime_wait_ticks(1); // below a millisecond: returns at once
    hosttime_wait_ticks(-5);
}

} // namespace
} // namespace ktr
