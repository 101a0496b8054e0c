// Frame synchronisation: the frame period, the skip decisions (fixed rate, warp, automatic), the
// too-slow restart and the speed display, on a host clock the test drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bringup.h"
#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "host/winhost.h"

namespace ktr {
namespace {

// Drives the frame synchroniser frame by frame on a simulated clock and checks what it decides:
// whether to skip, how long to wait, when to warn and when to show the speed. The fixture
// registers the settings, plugs the static functions of fake_host in as the host and resets their
// counters. Its helper then moves host time and the processor clock forward and asks for the
// decision. Waits advance the same simulated time, so no test sleeps. At a million ticks a second,
// one tick is a microsecond.
constexpr int TPS = 1000000;

// Its members are static because the host takes plain functions with no object to work on. The
// values therefore outlive a test, and SetUp has to reset them.
struct fake_host {
    static inline int time = 0;
    static inline int waited = 0;
    static inline int hook_calls = 0;
    static inline int speed_shows = 0;
    static inline double last_speed = 0;
    static inline bool cut_short = false; // a wait returns at once, as after a termination request
    static int ticks_per_second() { return TPS; }
    static int now() { return time; }
    static void wait(int ticks)
    {
        // A completed wait moves time forward by exactly the ticks asked for. A cut-short wait
        // changes neither time nor the total, so the caller goes on as early as before.
        if (!cut_short) {
            waited += ticks;
            time += ticks;
        }
    }
    static void show(double speed, double, int)
    {
        speed_shows++;
        last_speed = speed;
    }
    static void hook() { hook_calls++; }
};

// Points at the running test's line list. The capture function goes through it and ignores its
// context argument.
std::vector<std::string> *captured = nullptr;
void capture(const char *line, void *) { captured->emplace_back(line); }

class FrameSync : public ::testing::Test {
protected:
    std::vector<std::string> lines;

    void SetUp() override
    {
        bringup_processor(nullptr);
        ASSERT_EQ(bringup_settings("C64"), 0);
        // The option registry must be open and the resources registered before factory values are
        // applied, or the synchroniser's settings would have no starting values.
        ASSERT_EQ(option_registry_open(), 0);
        ASSERT_EQ(framesync_register_resources(), 0);
        ASSERT_EQ(framesync_register_options(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        framesync_host h;
        h.ticks_per_second = fake_host::ticks_per_second;
        h.now = fake_host::now;
        h.wait_ticks = fake_host::wait;
        h.show_speed = fake_host::show;
        framesync_set_host(h);
        fake_host::time = 0;
        fake_host::waited = 0;
        fake_host::hook_calls = 0;
        fake_host::speed_shows = 0;
        fake_host::cut_short = false;
        framesync_setup(fake_host::hook);
        // One frame is 19656 cycles, and 985248 / 19656 gives the 50.1245 frames a second passed
        // here.
        framesync_set_machine_timing(50.124542124542124, 985248);
        maincpu_clock = 0;
        captured = &lines;
        winhost_set_debug_sink(capture, nullptr);
    }

    void TearDown() override
    {
        // Detach the sink first: it writes into a member of this fixture, which is about to be
        // destroyed.
        winhost_set_debug_sink(nullptr, nullptr);
        framesync_set_host(framesync_host{});
        option_registry_free();
        resource_teardown();
        bringup_release_processor();
    }

    // One emulated frame that took `host_ticks` of host time.
    int frame(int host_ticks)
    {
        // Host time moves before the call, so the synchroniser sees the frame as having taken that
        // long. With 0 the frame is early and has to be waited for. A nonzero result means skip.
        fake_host::time += host_ticks;
        maincpu_clock += 19656;
        return framesync_frame_end(nullptr, 0);
    }

    bool logged(const std::string &text) const
    {
        for (const std::string &l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(FrameSync, ThePeriodFollowsSpeedAndRefreshFrequency)
{
    EXPECT_EQ(framesync_frame_period(), 19950); // 1e6 / 50.1245...
    // Double speed halves the period: 19950 / 2 = 9975.
    ASSERT_EQ(resource_assign_int("Speed", 200), 0);
    EXPECT_EQ(framesync_frame_period(), 9975);
    ASSERT_EQ(resource_assign_int("Speed", 0), 0);
    EXPECT_EQ(framesync_frame_period(), 0);
    EXPECT_EQ(framesync_nominal_frame_period(), 9975) << "an unlimited speed keeps the old nominal period";
}

TEST_F(FrameSync, AFixedRefreshRateDrawsEveryThirdFrame)
{
    ASSERT_EQ(resource_assign_int("RefreshRate", 3), 0);
    std::string pattern;
    for (int i = 0; i < 9; ++i) {
        // One letter per frame, s for skipped and d for drawn, so the whole rhythm is compared at
        // once.
        pattern += frame(0) ? 's' : 'd';
    }
    EXPECT_EQ(pattern, "ssdssdssd");
    EXPECT_GT(fake_host::waited, 0) << "early frames wait for real time";
    // The hook runs for skipped frames too: nine frames, nine calls.
    EXPECT_EQ(fake_host::hook_calls, 9);
    EXPECT_EQ(framesync_frame_counter(), 9u);
    EXPECT_LT(resource_assign_int("RefreshRate", -1), 0);
}

TEST_F(FrameSync, AtMostTenFramesAreSkippedInARow)
{
    // A rate of 20 would mean 19 skips for each drawn frame, but the cap forces a draw after ten.
    // The 22 frames make two full rounds of eleven.
    ASSERT_EQ(resource_assign_int("RefreshRate", 20), 0);
    std::string pattern;
    for (int i = 0; i < 22; ++i) {
        pattern += frame(0) ? 's' : 'd';
    }
    EXPECT_EQ(pattern, "ssssssssssdssssssssssd");
}

TEST_F(FrameSync, WarpModeSkipsTenOfElevenFramesWithoutWaiting)
{
    ASSERT_EQ(resource_assign_int("WarpMode", 1), 0);
    std::string pattern;
    for (int i = 0; i < 22; ++i) {
        pattern += frame(0) ? 's' : 'd';
    }
    EXPECT_EQ(pattern, "ssssssssssdssssssssssd");
    // Every frame here took no host time, so a schedule still in force would have produced waits.
    EXPECT_EQ(fake_host::waited, 0);
}

TEST_F(FrameSync, AutomaticSkippingSkipsOnlyWhenThreeFramesLate)
{
    // The first frame starts the schedule. Each later one adds 40000 ticks of delay, about two
    // periods of 19950: first 40000 late, which is still drawn, then 80000 late, which is past
    // three periods and skipped. Both stay below the one second that brings the warning.
    frame(0);
    EXPECT_EQ(frame(19950), 0) << "on time";
    EXPECT_EQ(frame(19950 + 40000), 0) << "two frames late";
    EXPECT_EQ(frame(19950 + 40000), 1) << "four frames late";
    EXPECT_FALSE(logged("too slow"));
}

TEST_F(FrameSync, ASecondBehindRestartsTheScheduleWithAWarning)
{
    frame(0);
    frame(2 * TPS);
    EXPECT_TRUE(logged("Your machine is too slow for current settings!"));
    // Had the old schedule been kept, the next frame would still be almost two seconds late and
    // would not wait at all.
    int waited = fake_host::waited;
    EXPECT_EQ(frame(0), 0) << "no catching up: the schedule starts again from now";
    EXPECT_GT(fake_host::waited, waited);
}

// Waits cut short (the frames a slow machine still runs after a termination request) neither pile up
// into a false lag warning when the tick difference would wrap, nor leave a debt of waits behind.
TEST_F(FrameSync, WaitsCutShortDoNotPileUpIntoALagWarning)
{
    // At 1 % a period is about 1995000 ticks. After 1200 frames of 1000 ticks each, an unadjusted
    // schedule would be some 2.39 billion ticks ahead, beyond the 2147483647 a signed 32-bit
    // difference holds, and would look late. The faster speeds do not reach that limit but would
    // still leave a debt of waits.
    for (int speed : {1, 2, 100}) {
        SCOPED_TRACE("Speed " + std::to_string(speed));
        lines.clear();
        ASSERT_EQ(resource_assign_int("Speed", speed), 0);
        frame(0);
        fake_host::cut_short = true;
        // More frames than the 32-bit tick difference holds at 1 %.
        for (int i = 0; i < 1200; ++i) {
            frame(1000);
        }
        fake_host::cut_short = false;
        EXPECT_FALSE(logged("too slow"));
        const int waited = fake_host::waited;
        // With waits working again, a single frame must wait for about its own period, not for the
        // 1200 before it.
        frame(1000);
        EXPECT_LE(fake_host::waited - waited, framesync_frame_period()) << "at most one frame's wait";
        EXPECT_GT(fake_host::waited - waited, framesync_frame_period() / 2);
    }
}

// Below 0 is no limit as 0 is: no lag warning, and the sound core is told 0, not a negative rate.
TEST_F(FrameSync, ASpeedBelowZeroIsNoLimit)
{
    // Static, so that the lambdas can write to them without capturing anything.
    static int told_changed;
    static int told_frame;
    framesync_sound sound;
    sound.speed_changed = [](int speed) { told_changed = speed; };
    sound.deliver_frame = [](int speed) {
        told_frame = speed;
        return 0.0;
    };
    framesync_set_sound(sound);
    const struct {
        int speed;
        int told;
        bool warns;
    } cases[] = {{-5, 0, false}, {0, 0, false}, {150, 150, true}};
    for (const auto &c : cases) {
        lines.clear();
        // No case expects -1, so a callback that is not called shows up, even when the limit stays
        // off from -5 to 0.
        told_changed = told_frame = -1;
        ASSERT_EQ(resource_assign_int("Speed", c.speed), 0);
        frame(0);
        frame(2 * TPS);
        EXPECT_EQ(told_changed, c.told) << "Speed " << c.speed;
        EXPECT_EQ(told_frame, c.told) << "Speed " << c.speed;
        EXPECT_EQ(logged("too slow"), c.warns) << "Speed " << c.speed;
    }
    // TearDown resets the host but not the sound callbacks, so the test removes them itself.
    framesync_set_sound(framesync_sound{});
}

TEST_F(FrameSync, TheSpeedIsShownAfterTwoSeconds)
{
    // 150 frames of 19950 ticks come to 2992500, just under three seconds and enough for one
    // display.
    for (int i = 0; i < 150; ++i) {
        frame(19950);
    }
    EXPECT_GE(fake_host::speed_shows, 1);
    EXPECT_NEAR(fake_host::last_speed, 100.0, 1.0);
    int shows = fake_host::speed_shows;
    framesync_pause_speed_eval();
    // These 50 frames last 997500 ticks, less than the two seconds that begin again at the pause.
    for (int i = 0; i < 50; ++i) {
        frame(19950);
    }
    EXPECT_EQ(fake_host::speed_shows, shows) << "a pause restarts the two seconds";
}

} // namespace
} // namespace ktr
