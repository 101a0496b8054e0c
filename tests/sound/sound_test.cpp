// Tests of the sound core: opening figures, settings, generation, oversampling, delivery to real-time
// devices (drains, warp, speed adjustment) and the failures that stop or suspend sound.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sound/sound_test_env.h"

namespace ktr {
namespace {

using test::fake_rec;
using test::fake_rt;
using test::PAL_CYCLES_PER_FRAME;
using test::PAL_CYCLES_PER_SEC;
using test::world;

// A chip that plays a constant or a ramp, optionally generating by elapsed cycles.
struct bench_chip : sound_chip_state {};
// What a test asks of the chip (value, ramp, cycle_based) and what the chip saw in return
// (rate_seen, cycles_seen, samples_made). The default 9000 divides evenly by 2, 3 and 100, which
// keeps the volume test's expected values exact.
struct chip_bench {
    bench_chip chips[2];
    int value = 9000;
    bool ramp = false;
    int counter = 0;
    bool cycle_based = false;
    int rate_seen = 0;
    long cycles_seen = 0;
    int samples_made = 0;
};
// The hooks are plain functions without a context argument, so they share their state with the
// tests through this one object.
chip_bench bench;

// Hands out an element of the bench itself, so n must be 0 or 1 and b_close has nothing to
// release. Assigning a new chip_bench changes the contents but not these addresses.
sound_chip_state *b_open(int n) { return &bench.chips[n]; }
int b_init(sound_chip_state *, int rate, int)
{
    bench.rate_seen = rate;
    return 1;
}
void b_close(sound_chip_state *) {}
std::uint8_t b_read(sound_chip_state *, std::uint16_t) { return 0; }
void b_store(sound_chip_state *, std::uint16_t, std::uint8_t) {}
void b_reset(sound_chip_state *, CLOCK) {}
// Writes up to nr samples, interleave values apart, and returns how many it made. With an
// interleave of 2 it fills every second slot and leaves the other channel's slots alone.
int b_calc(sound_chip_state *, std::int16_t *buf, int nr, int interleave, int *delta_t)
{
    int n = nr;
    // In this mode the elapsed cycles limit the output: 1000 cycles give at most 50 samples. The
    // whole of delta_t is reported as used even when nr cuts the count short or the division
    // leaves a remainder.
    if (bench.cycle_based) {
        // One sample per 20 cycles; every cycle is used.
        n = std::min(nr, *delta_t / 20);
        // Added up before delta_t is cleared, so a test can compare the total with the distance it
        // moved the clock.
        bench.cycles_seen += *delta_t;
        *delta_t = 0;
    }
    for (int i = 0; i < n; i++) {
        // The ramp counter runs on from call to call, so a lost or repeated sample shows up as a
        // break in the sequence.
        buf[i * interleave] = static_cast<std::int16_t>(bench.ramp ? bench.counter++ : bench.value);
    }
    bench.samples_made += n;
    return n;
}
void b_overflow(sound_chip_state *, CLOCK) {}
char *b_dump(sound_chip_state *) { return heap_copy_string("state\n"); }
// Taken from the real SID settings, so that SidStereo decides between one channel and two for the
// bench chip as well.
int b_channels() { return sid_channel_count(); }
int b_cycle_based() { return bench.cycle_based ? 1 : 0; }

// The entries are matched by position, so their order must be that of the members of
// sound_chip_hooks.
const sound_chip_hooks bench_hooks = {
    b_open, b_init, b_close, b_read, b_store, b_reset, b_calc, b_overflow, b_dump, b_channels, b_cycle_based,
    sid_set_enabled, nullptr,
};

class SoundCoreTest : public test::SoundTest {
protected:
    // The base class prepares the sound environment first; then the bench is put back to its
    // defaults and its hooks are installed, before a test opens a device.
    void SetUp() override
    {
        SoundTest::SetUp();
        bench = chip_bench{};
        sound_set_chip_hooks(&bench_hooks);
    }
    // The odd starting value makes a setting that could not be fetched stand out from a real one,
    // provided the fetch leaves v alone.
    static int setting(const char *name)
    {
        int v = -12345;
        resource_fetch_int(name, &v);
        return v;
    }
    // Changes the setting but does not open the device; open_now or the next frame does that. A
    // failed ASSERT here leaves just this helper, and the calling test goes on.
    static void use(const char *device) { ASSERT_EQ(resource_assign_string("SoundDeviceName", device), 0); }
    // Opens the devices now, at the current clock.
    static void open_now()
    {
        sound_deliver_frame(100);
        ASSERT_NE(sound_get_status().playdev, nullptr);
    }
    static void advance_samples(double n)
    {
        // Rounds up to a whole cycle so that the clock reaches the n-th sample. The excess stays
        // under one cycle, too little for another sample. While oversampling, n counts chip
        // samples: at 4 x 22050 Hz one takes about 11.17 cycles.
        maincpu_clock += static_cast<CLOCK>(n * sound_get_status().cycles_per_sample + 0.999);
    }
};

// A fragment is the next power of two above one frame's samples: about 440 at 22050 Hz gives 512,
// about 880 at 44100 Hz gives 1024. Both last 23 ms, and 16 of them last 371 ms.
TEST_F(SoundCoreTest, PalFragmentAndBufferFigures)
{
    const struct {
        int rate;
        int stereo;
        int fragsize;
        int fragnr;
        const char *line;
    } cases[] = {
        {22050, 0, 512, 16, "Sound: Opened device `fakert', speed 22050Hz, fragment size 23ms, buffer size 371ms"},
        {44100, 0, 1024, 16, "Sound: Opened device `fakert', speed 44100Hz, fragment size 23ms, buffer size 371ms"},
        {44100, 1, 1024, 16,
         "Sound: Opened device `fakert', speed 44100Hz, fragment size 23ms, buffer size 371ms, stereo"},
    };
    for (const auto &c : cases) {
        // Closing the devices, emptying the log and resetting the fake device keep one case's
        // figures from satisfying the checks of the next.
        sound_close_devices();
        world().log_lines.clear();
        fake_rt() = test::fake_realtime_device{};
        use("fakert");
        ASSERT_EQ(resource_assign_int("SoundSampleRate", c.rate), 0);
        ASSERT_EQ(resource_assign_int("SidStereo", c.stereo), 0);
        open_now();
        EXPECT_EQ(fake_rt().rate, c.rate);
        EXPECT_EQ(fake_rt().fragsize, c.fragsize);
        EXPECT_EQ(fake_rt().fragnr, c.fragnr);
        EXPECT_EQ(fake_rt().channels, c.stereo ? 2 : 1);
        // The buffer size counts samples per channel, so it is 16384 for both 44100 Hz cases. The
        // written values count both channels: 15 * 1024 * 2 = 30720 in stereo.
        EXPECT_EQ(sound_get_status().buffer_size, c.fragsize * c.fragnr);
        EXPECT_TRUE(std::find(world().log_lines.begin(), world().log_lines.end(), std::string(c.line)) !=
                    world().log_lines.end())
            << c.line;
        // The empty buffer is filled with silence up to one fragment of room.
        EXPECT_EQ(fake_rt().written.size(), static_cast<std::size_t>((c.fragnr - 1) * c.fragsize * (c.stereo ? 2 : 1)));
    }
}

TEST_F(SoundCoreTest, OutOfRangeRatesAndBuffersFallBack)
{
    use("fakert");
    // The fragment count is rounded up, with three as the least: 1000 ms is 22050 samples, or
    // 43.07 fragments of 512, so 44; 10 ms is less than one fragment and gets 3. The lengths 0 and
    // 2000 are refused and give the same 16 as 350 ms.
    const struct {
        int rate;
        int buffer_ms;
        int opened_rate;
        int fragnr;
    } cases[] = {
        {7000, 350, 22050, 16}, {100000, 350, 22050, 16}, {22050, 0, 22050, 16},
        {22050, 2000, 22050, 16}, {22050, 10, 22050, 3},   {22050, 1000, 22050, 44},
    };
    for (const auto &c : cases) {
        sound_close_devices();
        ASSERT_EQ(resource_assign_int("SoundSampleRate", c.rate), 0);
        ASSERT_EQ(resource_assign_int("SoundBufferSize", c.buffer_ms), 0);
        open_now();
        EXPECT_EQ(fake_rt().rate, c.opened_rate) << c.rate;
        EXPECT_EQ(fake_rt().fragnr, c.fragnr) << c.buffer_ms << " ms";
        EXPECT_EQ(setting("SoundSampleRate"), c.opened_rate) << "the accepted rate is stored";
    }
}

TEST_F(SoundCoreTest, SettingsClampOnTheirWayIn)
{
    // The two kinds of limit differ: a bad oversampling factor becomes 3 even when it is below the
    // range, while a volume or suspend time goes to the nearer bound.
    const struct {
        const char *name;
        int value;
        int stored;
    } cases[] = {
        {"SoundOversample", 5, 3}, {"SoundOversample", -1, 3}, {"SoundOversample", 2, 2}, {"SoundVolume", 150, 100},
        {"SoundVolume", -3, 0},    {"SoundVolume", 42, 42},    {"SoundSuspendTime", -4, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(resource_assign_int(c.name, c.value), 0);
        EXPECT_EQ(setting(c.name), c.stored) << c.name << " " << c.value;
    }
    EXPECT_TRUE(world().logged("Sound: Warning - Invalid oversampling factor 5.  Forcing 3."));
    EXPECT_TRUE(world().logged("Sound: Warning - Invalid oversampling factor -1.  Forcing 3."));
}

TEST_F(SoundCoreTest, UnknownDeviceStopsSound)
{
    use("nosuchdevice");
    sound_deliver_frame(100);
    EXPECT_TRUE(world().boxed("Sound: device 'nosuchdevice' not found or not supported."));
    EXPECT_EQ(setting("Sound"), 0);
    EXPECT_EQ(sound_get_status().playdev, nullptr);
    EXPECT_EQ(sound_get_chip_state(0), nullptr);
    // Sound stays off for the frames that follow.
    test::SoundTest::run_frames(3);
    EXPECT_EQ(sound_get_status().playdev, nullptr);
    // The failure has set Sound to 0, so the later frames do not try the device again and the user
    // sees a single message.
    EXPECT_EQ(world().error_boxes.size(), 1u);
}

// Three cases with different outcomes: the playback device's own name is cleared from the setting,
// an unknown name is reported but kept, and a real-time device draws a warning and is opened all
// the same.
TEST_F(SoundCoreTest, RecordingDeviceProblemsNeverStopPlayback)
{
    use("fakert");
    ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", "fakert"), 0);
    open_now();
    EXPECT_TRUE(world().boxed("Recording device must be different from playback device"));
    const char *rec = nullptr;
    resource_fetch_string("SoundRecordDeviceName", &rec);
    EXPECT_STREQ(rec, "");
    EXPECT_EQ(sound_get_status().recdev, nullptr);

    sound_close_devices();
    world().error_boxes.clear();
    ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", "nosuchrecorder"), 0);
    open_now();
    EXPECT_TRUE(world().boxed("Recording device nosuchrecorder doesn't exist!"));
    resource_fetch_string("SoundRecordDeviceName", &rec);
    EXPECT_STREQ(rec, "nosuchrecorder") << "the setting stays";

    // The roles are swapped here: the fake recorder plays and the real-time device records, which
    // avoids the clash of names tested first.
    sound_close_devices();
    world().error_boxes.clear();
    use("fakerec");
    ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", "fakert"), 0);
    open_now();
    EXPECT_TRUE(world().boxed("Warning! Recording device fakert seems to be a realtime device!"));
    EXPECT_EQ(sound_get_status().recdev, &test::detail::fake_rt_record);
    EXPECT_TRUE(world().logged("Sound: Opened recording device device `fakert'"));
}

TEST_F(SoundCoreTest, VolumeDividesTheSamples)
{
    use("fakerec");
    const struct {
        int volume;
        int expected;
    } cases[] = {{100, 9000}, {99, 9000}, {60, 9000}, {51, 9000}, {50, 4500}, {34, 4500}, {33, 3000}, {1, 90}, {0, 0}};
    for (const auto &c : cases) {
        sound_close_devices();
        fake_rec() = test::fake_recorder{};
        ASSERT_EQ(resource_assign_int("SoundVolume", c.volume), 0);
        run_frames(3);
        // Without this check a run that delivered nothing would pass, because the loop below would
        // have no samples to compare.
        ASSERT_FALSE(fake_rec().written.empty());
        for (auto s : fake_rec().written) {
            ASSERT_EQ(s, c.expected) << "volume " << c.volume;
        }
    }
}

TEST_F(SoundCoreTest, OversampledChipSamplesLeaveAveragedInWholeFragments)
{
    use("fakerec");
    bench.ramp = true;
    ASSERT_EQ(resource_assign_int("SoundOversample", 2), 0);
    open_now();
    // The setting is a power of two: 2 means 1 << 2 = 4 chip samples for one output sample, so the
    // chip is opened at 88200 Hz.
    EXPECT_EQ(bench.rate_seen, 4 * 22050);
    EXPECT_TRUE(world().logged("Sound: Using 4x oversampling"));
    ASSERT_EQ(sound_get_status().fragment_size, 512);

    // A fragment of 512 output samples needs 4 * 512 = 2048 chip samples. At 2047 nothing may
    // leave; the next step crosses the limit and exactly one fragment goes out.
    advance_samples(2047);
    sound_deliver_frame(100);
    EXPECT_EQ(sound_get_status().fill, 2047);
    EXPECT_TRUE(fake_rec().written.empty());

    advance_samples(3);
    sound_deliver_frame(100);
    ASSERT_EQ(fake_rec().written.size(), 512u);
    // Ramp 0, 1, 2, 3 -> (0 + 1 + 2 + 3) >> 2 = 1; then 5, 9, ...
    EXPECT_EQ(fake_rec().written[0], 1);
    EXPECT_EQ(fake_rec().written[1], 5);
    // The last group is 2044 to 2047; its sum 8182 shifted right by 2 gives 2045.
    EXPECT_EQ(fake_rec().written[511], 4 * 511 + 1);
    EXPECT_EQ(sound_get_status().fill, bench.samples_made - 2048) << "the chip samples beyond the fragment stay";
}

TEST_F(SoundCoreTest, AStoreTwoCyclesAfterTheLastSampleGeneratesNothing)
{
    // Puts the built-in hooks back, so that the register store goes through the real SID code
    // instead of the bench chip.
    sound_set_chip_hooks(nullptr);
    ASSERT_EQ(resource_assign_int("SoundSampleRate", 44100), 0);
    open_now();
    EXPECT_NEAR(sound_get_status().cycles_per_sample, 985248.0 / 44100, 1e-9);
    maincpu_clock += 1000;
    ASSERT_EQ(sound_run(), 0);
    sound_status before = sound_get_status();
    // The cast drops the fraction, so the store comes more than one and at most two cycles after
    // the last sample, well short of the 22.34 cycles of a sample. The sample time must stay as it
    // was too, or the elapsed part of a sample would be lost.
    maincpu_clock = static_cast<CLOCK>(before.last_sample_time) + 2;
    sid_io_store(0xD418, 0x0F);
    sound_status after = sound_get_status();
    EXPECT_EQ(after.fill, before.fill);
    EXPECT_EQ(after.last_sample_time, before.last_sample_time);
}

TEST_F(SoundCoreTest, RealTimeDeviceOutsideItsBufferStopsSound)
{
    use("fakert");
    // Free space must lie between 0 and the buffer size, here 16 * 512 = 8192; the two values fall
    // on either side of that range.
    for (int bad : {-1, 100000}) {
        sound_close_devices();
        // The previous round ended with Sound switched off by the failure, so it has to be
        // switched on again before the devices can open.
        ASSERT_EQ(resource_assign_int("Sound", 1), 0);
        world().error_boxes.clear();
        open_now();
        // Set after the opening, because the prefill with silence needs believable free space.
        // From here the device reports the same figure however much is written.
        fake_rt().follow_writes = false;
        fake_rt().space = bad;
        // One frame makes about 440 samples, less than a fragment of 512, so a single frame would
        // not be enough to reach the device.
        run_frames(3);
        EXPECT_TRUE(world().boxed("Sound: fragment problems.")) << bad;
        EXPECT_TRUE(world().logged("Sound: Warning - fragment problems " + std::to_string(bad) + " 8192"));
        EXPECT_EQ(setting("Sound"), 0);
    }
}

TEST_F(SoundCoreTest, DrainedBufferIsRefilledAndTwoDrainsInOneSecondSuspend)
{
    use("fakert");
    open_now();
    fake_rt().follow_writes = false;
    // Free space equal to the whole buffer of 8192 is still a valid answer, unlike a larger one,
    // and is what marks a drain.
    fake_rt().space = 8192; // the card played everything
    fake_rt().written.clear();
    run_frames(2);
    EXPECT_TRUE(world().logged("Sound: Warning - Buffer drained"));
    EXPECT_EQ(world().restart_adjusts, 1);
    EXPECT_EQ(fake_rt().written.size(), 8192u - 512u) << "refilled with the last sample";
    EXPECT_GT(sound_get_status().fill, 0) << "the pending samples wait for the next frame";

    // With a suspend time, a second drain in the same second suspends sound instead.
    ASSERT_EQ(resource_assign_int("SoundSuspendTime", 5), 0);
    run_frames(1); // the setting's reopen
    fake_rt().follow_writes = false;
    fake_rt().space = 8192;
    // The test's clock of seconds stands still during these frames, so the drains they cause fall
    // within one second.
    run_frames(4);
    EXPECT_TRUE(world().logged("Sound: Warning - suspend, disabling sound for 5 secs (buffer overruns)"));
    run_frames(1);
    EXPECT_EQ(sound_get_status().playdev, nullptr) << "closed while suspended";
    // With no chip open, a read returns the low byte of the CPU clock: at clock 0x12345 it would
    // be 0x45.
    EXPECT_EQ(sid_io_read(0xD41B), maincpu_clock & 0xFF) << "reads see no sound";
    // Two seconds of the five leave sound suspended; the three added below complete the time, and
    // the next frame opens the device again.
    world().seconds += 2;
    run_frames(1);
    EXPECT_EQ(sound_get_status().playdev, nullptr);
    world().seconds += 3;
    int inits = fake_rt().init_calls;
    run_frames(1);
    EXPECT_NE(sound_get_status().playdev, nullptr) << "open again on the first need after the suspension";
    EXPECT_EQ(fake_rt().init_calls, inits + 1);
    // A suspension leaves the Sound setting on, in contrast to a failure that stops sound for
    // good; this is what lets it come back by itself.
    EXPECT_EQ(setting("Sound"), 1);
}

TEST_F(SoundCoreTest, AFullDeviceTakesNothingAndTheSamplesWait)
{
    use("fakert");
    open_now();
    // No free space means a full buffer, not a fault: the core still calls the device, but with a
    // size of 0.
    fake_rt().follow_writes = false;
    fake_rt().space = 0;
    fake_rt().write_sizes.clear();
    run_frames(3);
    ASSERT_FALSE(fake_rt().write_sizes.empty());
    for (std::size_t n : fake_rt().write_sizes) {
        EXPECT_EQ(n, 0u);
    }
    // Three frames make about 1320 samples and none of them left, so more than two fragments are
    // waiting.
    EXPECT_GT(sound_get_status().fill, 1024);
    EXPECT_EQ(setting("Sound"), 1);
    // Once there is room, the waiting samples go out.
    fake_rt().space = 4096;
    fake_rt().written.clear();
    run_frames(1);
    EXPECT_FALSE(fake_rt().written.empty());
}

TEST_F(SoundCoreTest, WarpDiscardsSamplesUnlessRecording)
{
    use("fakert");
    open_now();
    sound_warp_changed(1);
    EXPECT_EQ(fake_rt().suspends, 1);
    fake_rt().write_sizes.clear();
    run_frames(10, 0);
    EXPECT_TRUE(fake_rt().write_sizes.empty()) << "nothing queued in warp";
    // The chip's samples are thrown away rather than kept, or ten frames of them would be waiting
    // here.
    EXPECT_EQ(sound_get_status().fill, 0);
    sound_warp_changed(0);
    EXPECT_EQ(fake_rt().resumes, 1);

    // With a recorder open, warp must not discard samples, since the recording would then miss
    // that part of the sound.
    sound_close_devices();
    ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", "fakerec"), 0);
    open_now();
    ASSERT_EQ(sound_get_status().recdev, &test::detail::fake_rec_record);
    sound_warp_changed(1);
    // The opening filled the playback device with silence that the recorder does not get; it is
    // dropped here so that the two can be compared value by value.
    fake_rt().written.clear();
    run_frames(10, 0);
    EXPECT_FALSE(fake_rec().written.empty());
    EXPECT_EQ(fake_rec().written, fake_rt().written) << "both devices get the same samples";
}

TEST_F(SoundCoreTest, SpeedAdjustmentFollowsTheBufferFill)
{
    use("fakert");
    ASSERT_EQ(resource_assign_int("SoundSampleRate", 44100), 0);
    // Sixteen fragments of 1024, the figures the device is opened with at 44100 Hz.
    const int bufsize = 16384;
    const int frag = 1024;

    // Frames with the device at a given free space until one delivers (a frame's 882 samples are less
    // than a fragment); returns the factor and the time value of that frame and the values written.
    auto frame = [&](int space, int speed, std::size_t *written = nullptr) {
        double r = 0;
        fake_rt().written.clear();
        for (int i = 0; i < 3 && fake_rt().written.empty(); i++) {
            fake_rt().follow_writes = false;
            fake_rt().space = space;
            maincpu_clock += PAL_CYCLES_PER_FRAME;
            r = sound_deliver_frame(speed);
        }
        EXPECT_FALSE(fake_rt().written.empty());
        if (written != nullptr) {
            *written = fake_rt().written.size();
        }
        // The factor is read after the delivery, so it is the one that frame worked out for the
        // samples to come.
        return std::make_pair(sound_get_status().speed_factor, r);
    };

    // Flexible: the speed, corrected by the fill; five sixths of the buffer (with this frame) is neutral.
    ASSERT_EQ(resource_assign_int("SoundSpeedAdjustment", 0), 0);
    sound_close_devices();
    open_now();
    frame(bufsize - 2 * frag, 100);
    std::size_t nr = 0;
    int used = bufsize - 4 * frag;
    auto [factor, seconds] = frame(bufsize - used, 100, &nr);
    ASSERT_GT(nr, 0u);
    // With 12288 samples queued and one fragment of 1024 written, the fill is 0.8125 and the
    // factor 0.9 + 0.12 * 0.8125 = 0.9975. At five sixths the second term is 0.1 and the factor
    // exactly 1.
    EXPECT_DOUBLE_EQ(factor, 1.0 * (0.9 + 0.12 * (used + static_cast<int>(nr)) / bufsize));
    EXPECT_EQ(seconds, 0.0);
    // The factor stretches the cycles per sample, so a value below 1 makes more samples from the
    // same number of cycles and lets the buffer fill up.
    EXPECT_NEAR(sound_get_status().cycles_per_sample, 985248.0 / 44100 * factor, 1e-9);
    auto [half_speed, s2] = frame(bufsize - used, 50, &nr);
    EXPECT_DOUBLE_EQ(half_speed, 0.5 * (0.9 + 0.12 * (used + static_cast<int>(nr)) / bufsize));

    // Adjusting: the change of fill from frame to frame is integrated into the factor.
    ASSERT_EQ(resource_assign_int("SoundSpeedAdjustment", 1), 0);
    sound_close_devices();
    open_now();
    const int used1 = 8 * frag;
    double f0 = frame(bufsize - used1, 100, &nr).first;
    // Half the buffer is in use, so the change term is 1 + 0.9 * 0.5 = 1.45. With a fragment of
    // 1024 written the fill term is 0.9 + 0.12 * 0.5625 = 0.9675, and the factor about 1.403.
    EXPECT_DOUBLE_EQ(f0, (1.0 + 0.9 * used1 / bufsize) * (0.9 + 0.12 * (used1 + static_cast<int>(nr)) / bufsize))
        << "the first delivery counts the whole fill as a change";
    const int used2 = 10 * frag; // the card plays slower than the emulation produces
    double f1 = frame(bufsize - used2, 100, &nr).first;
    // The new factor builds on the last one. Two fragments more are an eighth of the buffer:
    // 1.1125 for the change times 0.9825 for the fill, or about 1.093 times f0.
    EXPECT_DOUBLE_EQ(f1, f0 * (1.0 + 0.9 * (used2 - used1) / bufsize) *
                             (0.9 + 0.12 * (used2 + static_cast<int>(nr)) / bufsize));
    // The fill is the same as before, so the change term is 1 and just the fill term acts. This
    // makes f2 the base for the fall from ten fragments to eight: 0.8875 * 0.9675, about 0.859 of
    // f2.
    double f2 = frame(bufsize - used2, 100, &nr).first;
    double f3 = frame(bufsize - used1, 100, &nr).first;
    EXPECT_LT(f3 / f2, 1.0) << "a falling fill speeds sample production up";
    EXPECT_GT(f1 / f0, 1.0) << "a rising fill slows it down";

    // Exact: the speed alone, and the surplus time goes to the frame sync.
    ASSERT_EQ(resource_assign_int("SoundSpeedAdjustment", 2), 0);
    sound_close_devices();
    open_now();
    frame(bufsize - 4 * frag, 100);
    auto [exact, surplus] = frame(bufsize - 4 * frag, 80);
    EXPECT_DOUBLE_EQ(exact, 0.8);
    // The surplus is the room left after the written fragment and the samples still pending, in
    // seconds: 12288 - 1024 = 11264 samples are about 0.255 s, less the pending part.
    EXPECT_DOUBLE_EQ(surplus, (bufsize - 4 * frag - frag - sound_get_status().fill) / 44100.0);
}

TEST_F(SoundCoreTest, RunningTooSlowStopsOrSuspends)
{
    use("fakert");
    // Ten milliseconds give the least buffer, three fragments or about 70 ms. At 10 percent speed
    // one frame lasts about 200 ms, so the card would run dry before the next delivery.
    ASSERT_EQ(resource_assign_int("SoundBufferSize", 10), 0);
    ASSERT_EQ(resource_assign_int("SoundSpeedAdjustment", 2), 0);
    open_now();
    ASSERT_EQ(sound_get_status().buffer_size, 3 * 512);
    fake_rt().follow_writes = false;
    fake_rt().space = 512;
    run_frames(3, 10);
    EXPECT_TRUE(world().boxed("Sound: running too slow."));
    EXPECT_EQ(setting("Sound"), 0);

    ASSERT_EQ(resource_assign_int("Sound", 1), 0);
    ASSERT_EQ(resource_assign_int("SoundSuspendTime", 3), 0);
    // This frame at normal speed opens the device again after the failure; the fake's free space
    // is then fixed anew for the slow frames.
    run_frames(1, 100);
    fake_rt().follow_writes = false;
    fake_rt().space = 512;
    run_frames(3, 10);
    EXPECT_TRUE(world().logged("Sound: Warning - suspend, disabling sound for 3 secs (running too slow)"));
    EXPECT_EQ(setting("Sound"), 1);
}

TEST_F(SoundCoreTest, CycleBasedEnginesGetTheElapsedCyclesAndNoneForASnapshotJump)
{
    bench.cycle_based = true;
    use("fakerec");
    // The speed is set before the opening because the chip's rate is worked out there: at 50
    // percent a frame lasts twice as long and needs twice the samples, so 44100 Hz.
    sound_speed_changed(50);
    open_now();
    EXPECT_EQ(bench.rate_seen, 22050 * 100 / 50) << "the chip rate follows the speed";
    EXPECT_EQ(sound_get_status().oversample_shift, 0);
    maincpu_clock += 1000;
    ASSERT_EQ(sound_run(), 0);
    EXPECT_EQ(bench.cycles_seen, 1000);
    // Over five seconds of PAL cycles, as when a loaded snapshot brings its own clock. The mark
    // tells the next run that this time did not pass, so the engine is given none of it.
    maincpu_clock += 5000000;
    sound_mark_snapshot_done();
    ASSERT_EQ(sound_run(), 0);
    EXPECT_EQ(bench.cycles_seen, 1000);
}

TEST_F(SoundCoreTest, ClockOverflowLowersEveryStoredClock)
{
    use("fakerec");
    maincpu_clock = 3000000;
    open_now();
    maincpu_clock += 5000;
    ASSERT_EQ(sound_run(), 0);
    const double before = sound_get_status().last_sample_time;
    const int made = bench.samples_made;
    // The clock and the sound core's stored times must go down by the same amount. Without the
    // second call the last sample would lie 2000000 cycles ahead of the clock. Starting at 3000000
    // keeps the lowered clock positive.
    maincpu_clock -= 2000000;
    sound_clock_overflow(2000000, nullptr);
    EXPECT_DOUBLE_EQ(sound_get_status().last_sample_time, before - 2000000);
    ASSERT_EQ(sound_run(), 0);
    EXPECT_EQ(bench.samples_made, made) << "no samples for the lowered clock";
}

TEST_F(SoundCoreTest, TunePlayerWithoutBufferSpaceSwitchesWarpOn)
{
    world().tune_player = 1;
    // The dummy device reports no buffer space, so nothing would hold the tune player to real time
    // and warp is switched on. The fake real-time device does report it, and warp stays off.
    use("dummy");
    open_now();
    EXPECT_EQ(world().warp_mode, 1);
    sound_close_devices();
    // Put back by hand, or the value left by the first half would hide what the second opening
    // does.
    world().warp_mode = 0;
    use("fakert");
    open_now();
    EXPECT_EQ(world().warp_mode, 0);
}

TEST_F(SoundCoreTest, ChangedSettingsReopenAtTheNextFrame)
{
    use("fakert");
    open_now();
    EXPECT_EQ(fake_rt().init_calls, 1);
    // The assignment itself leaves the open device alone; the closing and reopening happen in the
    // next frame, which is why the count is checked after run_frames.
    ASSERT_EQ(resource_assign_int("SoundSampleRate", 44100), 0);
    run_frames(1);
    EXPECT_EQ(fake_rt().init_calls, 2);
    EXPECT_EQ(fake_rt().rate, 44100);
    ASSERT_EQ(resource_assign_int("Sound", 0), 0);
    run_frames(1);
    EXPECT_FALSE(fake_rt().is_open);
    EXPECT_TRUE(world().logged("Sound: Closing device `fakert'"));
}

} // namespace
} // namespace ktr

namespace ktr {
namespace {

// A shutdown and a new start-up in one process: the module comes back to its power-on state.
TEST_F(SoundCoreTest, ModuleStateResetsToPowerOn)
{
    run_frames(2);
    ASSERT_NE(sound_get_status().playdev, nullptr);
    // A copy of the struct, not the pointer: the reset clears the hooks, as the error_box check
    // shows, and the same ones are needed to start again.
    const sound_host_hooks hooks = *sound_get_host_hooks();
    sound_close_devices();
    sound_reset_module_state();
    EXPECT_EQ(sound_device_by_name("dummy"), nullptr) << "no device is registered";
    EXPECT_EQ(sound_get_host_hooks()->error_box, nullptr);
    EXPECT_EQ(sound_get_status().open, 0);
    // This speed is the sample rate in Hz, not the emulation speed in percent; after the restart
    // it reads 22050.
    EXPECT_EQ(sound_get_status().speed, 0);

    // Up again as at start-up: the devices register once more and the settings take their values.
    sound_set_host_hooks(&hooks);
    sound_setup(test::PAL_CYCLES_PER_SEC, test::PAL_CYCLES_PER_FRAME, sound_main_cpu_view());
    EXPECT_NE(sound_device_by_name("dummy"), nullptr);
    // The setup brings back the built-in devices such as dummy, but the two fake ones belong to
    // the tests and have to be added by hand.
    sound_add_device(&test::detail::fake_rt_record);
    sound_add_device(&test::detail::fake_rec_record);
    ASSERT_EQ(resource_apply_factory_all(), 0);
    // Applying the factory values has undone the choice of engine and device, so both are made
    // again before the first frame opens the sound.
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_FASTSID), 0);
    ASSERT_EQ(resource_assign_string("SoundDeviceName", "dummy"), 0);
    sound_speed_changed(100);
    run_frames(2);
    EXPECT_NE(sound_get_status().playdev, nullptr);
    EXPECT_EQ(sound_get_status().speed, 22050);
}

} // namespace
} // namespace ktr
