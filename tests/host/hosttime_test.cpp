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

// ---- On the scripted back end's fake clock ----

#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/winhost.h"

#include <string>
#include <vector>

namespace ktr {
namespace {

class FakeTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>(1000000u);  // 1 MHz: no shift
        script = backend.get();
        hostui_set_backend(std::move(backend));
        hostui_register_class("w", hostui_default_proc);
        window = hostui_create_window("w", "", 0, 0, 10, 10);
        hosttime_forget_setup();
        hosttime_sync_reset();
    }
    void TearDown() override
    {
        hostui_reset();
        hosttime_forget_setup();
    }
    hostui_script_backend *script = nullptr;
    int window = 0;
};

std::vector<std::string> clock_reports;

// A host without a counter says so once, however many frames ask for the time; the clock then reads
// 0 and the frequency -1, and nothing waits.
TEST(HostTimeFailure, AMissingCounterIsReportedOnce)
{
    hostui_reset();
    hostui_set_backend(std::make_unique<hostui_script_backend>(0u));
    hosttime_forget_setup();
    clock_reports.clear();
    winhost_set_error_box([](const char *text) { clock_reports.emplace_back(text); });
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(hosttime_ticks_per_second(), -1);
        EXPECT_EQ(hosttime_now(), 0);
        hosttime_sleep(100000);
    }
    winhost_set_error_box(nullptr);
    hostui_reset();
    hosttime_forget_setup();
    EXPECT_EQ(clock_reports, std::vector<std::string>{"Can't get frequency of performance counter"});
}

TEST(HostTimeShift, FrequencyIsShiftedBelowTwoToThe29)
{
    EXPECT_EQ(hosttime_shift_for((1u << 29) - 1), 0);
    EXPECT_EQ(hosttime_shift_for(1u << 29), 1);
    EXPECT_EQ(hosttime_shift_for(1ull << 31), 3);
    EXPECT_EQ(hosttime_shift_for(1000000000u), 1);
    EXPECT_EQ(hosttime_shift_for(1ull << 40), 12);
}

TEST_F(FakeTime, SleepSkipsAMillisecondAndSleepsForMore)
{
    ASSERT_EQ(hosttime_ticks_per_second(), 1000000);
    const std::uint64_t t0 = script->now();
    hosttime_sleep(1000);  // exactly 1 ms worth
    EXPECT_EQ(script->now(), t0);
    hosttime_sleep(1001);
    EXPECT_GE(script->now() - t0, 1001u);
    EXPECT_LE(script->now() - t0, 2000u);
}

TEST_F(FakeTime, TicksWrapAroundAt32Bits)
{
    script->advance(0xFFFFFF00u);
    const auto before = static_cast<std::uint32_t>(hosttime_now());
    hosttime_sleep(5000);
    const auto after = static_cast<std::uint32_t>(hosttime_now());
    EXPECT_LT(after, before);  // wrapped
    EXPECT_GE(after - before, 5000u);
}

TEST_F(FakeTime, VblankSyncWaitsAndLetsSixteenLateFramesPass)
{
    script->set_refresh(50.0);
    hosttime_sync_reset();
    // In time: waits for the blank.
    hosttime_vblank_sync(window, 50.0f, 1);
    EXPECT_EQ(script->vsync_presents(), 1);
    EXPECT_EQ(hosttime_late_frames(), 0);
    // Far behind: sixteen frames pass without waiting, the seventeenth moves the sync point to now.
    for (int i = 1; i <= 16; ++i) {
        script->advance(200000);
        hosttime_vblank_sync(window, 50.0f, 1);
        EXPECT_EQ(hosttime_late_frames(), i);
    }
    script->advance(200000);
    hosttime_vblank_sync(window, 50.0f, 1);
    EXPECT_EQ(hosttime_late_frames(), 0);
    EXPECT_EQ(script->vsync_presents(), 1);
}

TEST_F(FakeTime, RefreshIsMeasuredFromTheBlanks)
{
    EXPECT_EQ(hosttime_measure_refresh(window), 0.0f);  // no blank
    script->set_refresh(50.0);
    EXPECT_NEAR(hosttime_measure_refresh(window), 50.0f, 0.01f);
    // 16 equal intervals: rate = ticks x 8 / (8 x (interval + 1)).
    std::uint32_t equal[16];
    std::fill(std::begin(equal), std::end(equal), 19999u);
    EXPECT_FLOAT_EQ(hosttime_rate_from_intervals(equal, 1000000), 50.0f);
    std::uint32_t none[16] = {};
    EXPECT_EQ(hosttime_rate_from_intervals(none, 1000000), 0.0f);
}

} // namespace
} // namespace ktr
