// Tests of the resampling engine as the sound core runs it: set-up from the settings, the state image
// and the snapshot, and the real-SID back ends behind the `SidEngine` setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/snapshot.h"
#include "sound/cyclesid.h"
#include "sound/sidhw.h"
#include "tests/sound/sound_test_env.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::fake_rec;
using test::fake_rt;
using test::world;

class CycleSidTest : public test::SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_RESAMPLING), 0);
        ASSERT_EQ(resource_assign_int("SoundSampleRate", 44100), 0);
        ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", "fakerec"), 0);
    }
    int setting(const char *name)
    {
        int v = -12345;
        resource_fetch_int(name, &v);
        return v;
    }
    // A tune on voice 1: a filtered pulse with a slow attack.
    static void play_tune()
    {
        const std::uint8_t regs[][2] = {{0x00, 0x00}, {0x01, 0x10}, {0x02, 0x00}, {0x03, 0x08}, {0x05, 0x90},
                                        {0x06, 0xF8}, {0x15, 0x03}, {0x16, 0x40}, {0x17, 0xF1}, {0x18, 0x1F},
                                        {0x04, 0x41}};
        for (const auto &r : regs) {
            sid_io_store(static_cast<std::uint16_t>(0xD400 + r[0]), r[1]);
            maincpu_clock += 7;
        }
    }
};

TEST_F(CycleSidTest, InitConfiguresFromTheSettingsAndSaysSo)
{
    const struct {
        int model, sampling, passband;
        const char *line;
    } cases[] = {
        {2, 2, 90, "ExactSID: MOS8580 + digi boost, filter on, sampling rate 44100Hz - resampling, pass to 19845Hz"},
        {1, 1, 90, "ExactSID: MOS8580, filter on, sampling rate 44100Hz - interpolating"},
        {4, 3, 50, "ExactSID: MOS6581, filter on, sampling rate 44100Hz - resampling, pass to 11025Hz"},
        {0, 7, 90, "ExactSID: MOS6581, filter on, sampling rate 44100Hz - fast"},
    };
    for (const auto &c : cases) {
        sound_close_devices();
        world().log_lines.clear();
        ASSERT_EQ(resource_assign_int("SidModel", c.model), 0);
        ASSERT_EQ(resource_assign_int("SidExactSampling", c.sampling), 0);
        ASSERT_EQ(resource_assign_int("SidExactPassband", c.passband), 0);
        run_frames(1);
        EXPECT_TRUE(world().logged(c.line)) << c.line;
    }
}

TEST_F(CycleSidTest, OutOfSpecRateStopsSoundWithAWarning)
{
    // 8000 Hz at twice the speed: 4000 chip samples per second, too few for the resampling window.
    ASSERT_EQ(resource_assign_int("SoundSampleRate", 8000), 0);
    ASSERT_EQ(resource_assign_int("SidExactSampling", 2), 0);
    sound_speed_changed(200);
    run_frames(1, 200);
    EXPECT_TRUE(world().logged("ExactSID: Sampling rate too low for this speed, increase sampling rate or decrease maximum speed"));
    EXPECT_TRUE(world().boxed("Cannot initialize SID engine"));
    EXPECT_EQ(setting("Sound"), 0);
}

TEST_F(CycleSidTest, StateImageRoundTripsAndAnEmptyImageLoadsDefaults)
{
    run_frames(1);
    play_tune();
    run_frames(7);
    sid_engine_state_image a{};
    sid_engine_get_state(0, &a);
    EXPECT_NE(a.envelope_counter[0], 0);
    EXPECT_EQ(a.sid_register[0x17], 0xF1);

    sid_engine_state *other = cyclesid_open(sid_get_latch(0));
    cyclesid_set_state_image(other, &a);
    sid_engine_state_image b{};
    cyclesid_get_state_image(other, &b);
    EXPECT_EQ(std::memcmp(a.sid_register, b.sid_register, 32), 0);
    EXPECT_EQ(std::memcmp(a.accumulator, b.accumulator, sizeof a.accumulator), 0);
    EXPECT_EQ(std::memcmp(a.shift_register, b.shift_register, sizeof a.shift_register), 0);
    EXPECT_EQ(std::memcmp(a.rate_counter, b.rate_counter, sizeof a.rate_counter), 0);
    EXPECT_EQ(std::memcmp(a.rate_counter_period, b.rate_counter_period, sizeof a.rate_counter_period), 0);
    EXPECT_EQ(std::memcmp(a.exponential_counter, b.exponential_counter, sizeof a.exponential_counter), 0);
    EXPECT_EQ(std::memcmp(a.envelope_counter, b.envelope_counter, 3), 0);
    EXPECT_EQ(std::memcmp(a.envelope_state, b.envelope_state, 3), 0);
    EXPECT_EQ(std::memcmp(a.hold_zero, b.hold_zero, 3), 0);
    EXPECT_EQ(a.bus_value_ttl, b.bus_value_ttl);

    // The fast engine's image is all zeros: the periods keep their defaults, the rest loads as 0.
    sid_engine_state_image zero{};
    cyclesid_set_state_image(other, &zero);
    cyclesid_get_state_image(other, &b);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(b.rate_counter_period[i], 9);
        EXPECT_EQ(b.exponential_counter_period[i], 1);
        EXPECT_EQ(b.shift_register[i], 0u);
        EXPECT_EQ(b.envelope_state[i], 0);
        EXPECT_EQ(b.hold_zero[i], 0);
    }
    cyclesid_close(other);
}

TEST_F(CycleSidTest, SnapshotOfAPlayingTuneResumesTheSameSound)
{
    test::TempDir dir;
    const std::string path = dir.file("sid.zsf");
    run_frames(1);
    play_tune();
    run_frames(20);
    // The core and the engine are brought up to the clock before the state is written.
    sound_catch_up_for_snapshot();
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sid_save_snapshot(f), 0);
    snapshot_file_close(f);
    const CLOCK at = maincpu_clock;
    sid_engine_state_image saved{};
    sid_engine_get_state(0, &saved);
    const std::size_t mark = fake_rec().written.size() + static_cast<std::size_t>(sound_get_status().fill);

    run_frames(60);
    const std::vector<std::int16_t> reference(fake_rec().written.begin(), fake_rec().written.end());

    maincpu_clock = at;
    std::uint8_t major, minor;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    fake_rec() = test::fake_recorder{};
    ASSERT_EQ(sid_load_snapshot(f), 0);
    snapshot_file_close(f);
    sound_mark_snapshot_done();
    sid_engine_state_image loaded{};
    sid_engine_get_state(0, &loaded);
    EXPECT_EQ(std::memcmp(&loaded, &saved, sizeof saved), 0) << "the engine state is back exactly";
    run_frames(60);
    const std::vector<std::int16_t> &resumed = fake_rec().written;
    ASSERT_GT(reference.size(), mark + 40000);
    ASSERT_GT(resumed.size(), 40000u);
    // The filters start from rest after the load and the output sampling from a new phase (up to two
    // samples off, and the filter's steps fall differently between samples): once the filters have
    // settled each sample lies within its neighbours in the uninterrupted run, give or take 1% of the
    // signal's range.
    const auto [low, high] = std::minmax_element(reference.begin() + static_cast<std::ptrdiff_t>(mark + 20000),
                                                 reference.begin() + static_cast<std::ptrdiff_t>(mark + 40000));
    const int slack = (*high - *low) / 100;
    ASSERT_GT(slack, 50) << "the tune is audible";
    int differing = 0;
    for (std::size_t i = 20000; i < 40000; i++) {
        const auto [lo, hi] = std::minmax_element(reference.begin() + static_cast<std::ptrdiff_t>(mark + i - 2),
                                                  reference.begin() + static_cast<std::ptrdiff_t>(mark + i + 3));
        differing += resumed[i] < *lo - slack || resumed[i] > *hi + slack;
    }
    EXPECT_EQ(differing, 0);
}

// Samples nobody hears are not made: for a device that discards what it gets, or in warp for a real-time
// device without a recorder, the buffer stays empty; the chip runs exactly as it does for a listener.
TEST_F(CycleSidTest, UnheardSamplesAreNotMadeAndTheChipRunsTheSame)
{
    const struct {
        const char *device;
        const char *recorder;
        int warp;
        bool heard;
    } cases[] = {
        {"fakerec", "", 0, true}, {"dummy", "", 0, false},       {"speed", "", 0, false},
        {"fakert", "", 1, false}, {"dummy", "fakerec", 0, true}, {"fakert", "fakerec", 1, true},
    };
    for (int sampling : {0, 2}) {
        ASSERT_EQ(resource_assign_int("SidExactSampling", sampling), 0);
        sidchip reference{};
        for (const auto &c : cases) {
            sound_close_devices();
            maincpu_clock = 0;
            sid_reset_chips();
            fake_rec() = test::fake_recorder{};
            // The real-time device's buffer neither fills nor drains while the recorder takes the samples.
            fake_rt() = test::fake_realtime_device{};
            fake_rt().follow_writes = false;
            ASSERT_EQ(resource_assign_string("SoundDeviceName", c.device), 0);
            ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", c.recorder), 0);
            sound_warp_changed(c.warp);
            run_frames(1);
            ASSERT_EQ(sound_get_status().playdev, sound_device_by_name(c.device));
            play_tune();
            int most_pending = 0;
            for (int i = 0; i < 30; i++) {
                run_frames(1);
                most_pending = std::max(most_pending, sound_get_status().fill);
            }
            const std::string what = std::string(c.device) + " recorder '" + c.recorder + "' sampling " +
                                     std::to_string(sampling);
            if (c.heard) {
                EXPECT_GT(most_pending + static_cast<int>(fake_rec().written.size()), 0) << what;
            } else {
                EXPECT_EQ(most_pending, 0) << what << ": no sample is made";
            }
            ASSERT_NE(sound_get_chip_state(0), nullptr) << what << ": " << world().log_lines.back();
            const sidchip &chip = static_cast<cyclesid_state *>(sound_get_chip_state(0))->chip;
            if (&c == &cases[0]) {
                reference.voice[0] = chip.voice[0];
                reference.filter = chip.filter;
                reference.extfilt = chip.extfilt;
                reference.sample_offset = chip.sample_offset;
                continue;
            }
            EXPECT_EQ(chip.voice[0].env.envelope_counter, reference.voice[0].env.envelope_counter) << what;
            EXPECT_EQ(chip.voice[0].wave.accumulator, reference.voice[0].wave.accumulator) << what;
            EXPECT_EQ(chip.filter.bp, reference.filter.bp) << what;
            EXPECT_EQ(chip.filter.lp, reference.filter.lp) << what;
            EXPECT_EQ(chip.extfilt.output, reference.extfilt.output) << what;
            EXPECT_EQ(chip.sample_offset, reference.sample_offset) << what;
        }
        sound_warp_changed(0);
    }
}

// Every speed the setting takes keeps the exact engine's sound going. At a slow speed one frame makes
// many samples (the chip rate is the output rate x 100 / speed, above the machine's clock at 1-2%): they
// all reach a recorder, and a real-time device, whose card plays one frame's samples while the machine
// takes a frame's time, is neither refused as too slow nor left to drain. At 100% and above nothing
// changes: the device buffer is the one the settings give.
TEST_F(CycleSidTest, EverySpeedKeepsTheSoundGoing)
{
    const struct {
        int speed;
        int rate;
    } cases[] = {{1, 8000},   {1, 22050}, {1, 96000}, {2, 22050}, {2, 48000}, {3, 96000},
                 {5, 44100},  {10, 22050}, {100, 44100}, {300, 44100}};
    for (const auto &c : cases) {
        for (const char *device : {"fakerec", "fakert"}) {
            const std::string what =
                std::string(device) + " speed " + std::to_string(c.speed) + "% at " + std::to_string(c.rate) + " Hz";
            SCOPED_TRACE(what);
            sound_close_devices();
            maincpu_clock = 0;
            sid_reset_chips();
            world().log_lines.clear();
            world().error_boxes.clear();
            fake_rec() = test::fake_recorder{};
            fake_rt() = test::fake_realtime_device{};
            fake_rt().follow_writes = false;
            ASSERT_EQ(resource_assign_int("Sound", 1), 0);
            ASSERT_EQ(resource_assign_int("SidExactSampling", 0), 0);
            ASSERT_EQ(resource_assign_int("SoundSampleRate", c.rate), 0);
            ASSERT_EQ(resource_assign_string("SoundDeviceName", device), 0);
            ASSERT_EQ(resource_assign_string("SoundRecordDeviceName", ""), 0);
            sound_speed_changed(c.speed);
            // The frame's samples at this speed: what the chip makes, and what the card plays meanwhile.
            const double per_frame = static_cast<double>(test::PAL_CYCLES_PER_FRAME) * c.rate * 100 /
                                     (static_cast<double>(test::PAL_CYCLES_PER_SEC) * c.speed);
            const bool realtime = std::string(device) == "fakert";
            double queued = 0.0;  // what the real-time device holds
            std::size_t written = 0;
            constexpr int FRAMES = 12;
            for (int frame = 0; frame < FRAMES; frame++) {
                if (frame == 1) {
                    play_tune();
                }
                maincpu_clock += test::PAL_CYCLES_PER_FRAME;
                if (realtime && fake_rt().is_open) {
                    queued += static_cast<double>(fake_rt().written.size() - written) / std::max(1, fake_rt().channels);
                    written = fake_rt().written.size();
                    queued = std::max(0.0, queued - per_frame);
                    fake_rt().space =
                        std::max(0, fake_rt().fragsize * fake_rt().fragnr - static_cast<int>(queued));
                }
                sound_deliver_frame(c.speed);
                ASSERT_EQ(setting("Sound"), 1) << (world().error_boxes.empty() ? "" : world().error_boxes.back());
            }
            for (const char *fault : {"overflow", "too slow", "drained", "suspend", "fragment problems"}) {
                EXPECT_FALSE(world().logged(fault) || world().boxed(fault)) << fault;
            }
            const sound_status st = sound_get_status();
            if (realtime) {
                EXPECT_LT(per_frame, st.buffer_size) << "one frame fits in the device buffer";
                if (c.speed >= 10) {
                    EXPECT_EQ(st.buffer_size, st.fragment_size * 16) << "the settings' buffer";
                }
                EXPECT_GT(fake_rt().written.size(), static_cast<std::size_t>(per_frame * (FRAMES - 4)));
            } else {
                // All the frames' samples are there, but for less than a fragment still pending.
                const double made = static_cast<double>(fake_rec().written.size() + static_cast<std::size_t>(st.fill));
                // The first frame opens the devices: its cycles make no samples.
                const double expected = per_frame * static_cast<double>(maincpu_clock - test::PAL_CYCLES_PER_FRAME) /
                                        test::PAL_CYCLES_PER_FRAME;
                EXPECT_NEAR(made, expected, 2.0 + expected * 1e-5);
                EXPECT_LT(st.fill, st.fragment_size);
                const auto [low, high] = std::minmax_element(fake_rec().written.begin(), fake_rec().written.end());
                EXPECT_LT(*low, *high) << "the tune is heard";
            }
        }
    }
}

// A speed change that needs another device buffer opens the real-time device again; a recording
// running alongside goes on into the same file.
TEST_F(CycleSidTest, ASlowSpeedReopensTheLiveDeviceAndTheRecordingGoesOn)
{
    fake_rt().follow_writes = false;
    ASSERT_EQ(resource_assign_string("SoundDeviceName", "fakert"), 0);
    run_frames(2);
    ASSERT_TRUE(fake_rec().is_open);
    const int normal = sound_get_status().buffer_size;
    EXPECT_EQ(fake_rt().init_calls, 1);
    sound_speed_changed(1);
    run_frames(1, 1);
    EXPECT_EQ(fake_rt().init_calls, 2);
    EXPECT_GT(sound_get_status().buffer_size, 2 * 44100 * 100 / 5012) << "two frames at 1%";
    sound_speed_changed(50);
    run_frames(1, 50);
    EXPECT_EQ(fake_rt().init_calls, 3);
    EXPECT_EQ(sound_get_status().buffer_size, normal);
    sound_speed_changed(100);
    run_frames(1);
    EXPECT_EQ(fake_rt().init_calls, 3) << "the settings' buffer suits both speeds";
    EXPECT_TRUE(fake_rec().is_open);
    EXPECT_EQ(sound_get_status().recdev, sound_device_by_name("fakerec"));
    EXPECT_TRUE(world().error_boxes.empty()) << world().error_boxes.front();
    EXPECT_EQ(setting("Sound"), 1);
}

// A HardSID library that records what it is asked.
struct fake_hardsid {
    std::vector<std::tuple<int, int, int>> writes;
};
fake_hardsid hardsid_calls;

int fake_hardsid_loader(hardsid_library *lib)
{
    lib->get_count = [] { return std::uint8_t{2}; };
    lib->read = [](std::uint8_t device, std::uint8_t reg) { return static_cast<std::uint8_t>(device * 16 + reg); };
    lib->write = [](std::uint8_t device, std::uint8_t reg, std::uint8_t data) {
        hardsid_calls.writes.emplace_back(device, reg, data);
    };
    return 0;
}

// CatWeasel devices 1 and 2 exist; the test sees every control call and can make them fail.
struct fake_catweasel {
    std::vector<std::pair<unsigned long, std::vector<std::uint8_t>>> calls;
    bool fail = false;
};
fake_catweasel cw_calls;

const catweasel_device_ops fake_cw_ops = {
    [](unsigned n) { return n <= 2 ? static_cast<int>(n) + 100 : -1; },
    [](int, unsigned long code, const std::uint8_t *in, std::size_t in_size, std::uint8_t *out, std::size_t out_size) {
        cw_calls.calls.emplace_back(code, std::vector<std::uint8_t>(in, in + in_size));
        if (cw_calls.fail) {
            return -1;
        }
        if (out != nullptr && out_size > 0) {
            out[0] = 0x99;
        }
        return 0;
    },
    [](int) {},
};

TEST_F(CycleSidTest, MissingHardwareIsRefusedAndThePreviousEngineStays)
{
    for (int engine : {SID_ENGINE_CATWEASELMKIII, SID_ENGINE_HARDSID}) {
        world().log_lines.clear();
        EXPECT_LT(resource_assign_int("SidEngine", engine), 0);
        EXPECT_EQ(setting("SidEngine"), SID_ENGINE_RESAMPLING);
        EXPECT_TRUE(world().logged(engine == SID_ENGINE_HARDSID ? "libhardsid.so" : "no SID device found"));
    }
    EXPECT_EQ(hardsid_count_devices(), 0);
}

TEST_F(CycleSidTest, HardSidBackEndPassesAccessesAndSilencesOnClose)
{
    hardsid_set_loader(fake_hardsid_loader);
    hardsid_calls = {};
    ASSERT_EQ(resource_assign_int("SidHardSIDMain", 1), 0);
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_HARDSID), 0);
    EXPECT_EQ(hardsid_count_devices(), 2);
    sid_io_store(0xD405, 0x42);
    ASSERT_EQ(hardsid_calls.writes.size(), 1u);
    EXPECT_EQ(hardsid_calls.writes[0], std::make_tuple(1, 5, 0x42));
    EXPECT_EQ(sid_io_read(0xD41B), 16 + 0x1B);
    hardsid_calls = {};
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_RESAMPLING), 0);
    EXPECT_EQ(hardsid_calls.writes.size(), 48u) << "registers 0-23 of both chips are zeroed";
    hardsid_set_loader(nullptr);
    resource_assign_int("SidHardSIDMain", 0);
}

TEST_F(CycleSidTest, CatWeaselShadowsRegistersAndAsksTheCardForTheReadOnlyOnes)
{
    catweasel_set_device_ops(&fake_cw_ops);
    cw_calls = {};
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_CATWEASELMKIII), 0);
    EXPECT_TRUE(world().logged("Found CatWeasel MK3 PCI #2"));
    ASSERT_GE(cw_calls.calls.size(), 4u);
    EXPECT_EQ(cw_calls.calls[0].first, CATWEASEL_SID_REGISTER);
    EXPECT_EQ(cw_calls.calls[0].second.size(), 50u) << "reset first";
    EXPECT_EQ(cw_calls.calls[2].first, CATWEASEL_SID_CLOCK_MODE);
    EXPECT_EQ(cw_calls.calls[2].second, std::vector<std::uint8_t>{0}) << "PAL clock mode";

    sid_io_store(0xD405, 0x33);
    EXPECT_EQ(sid_io_read(0xD405), 0x33);
    EXPECT_EQ(sid_io_read(0xD41B), 0x99);
    cw_calls.calls.clear();
    sid_io_store(0xD419, 0x01);
    EXPECT_TRUE(cw_calls.calls.empty()) << "register 25 is never stored";
    sid_pass_clock_to_hardware(1022730);
    EXPECT_EQ(cw_calls.calls.back().second, std::vector<std::uint8_t>{1}) << "NTSC clock mode";

    // A failed read is no data: the layer answers as without read-back, and it is logged once.
    cw_calls.fail = true;
    world().log_lines.clear();
    maincpu_clock = 0x1234;
    EXPECT_EQ(sid_io_read(0xD41B), 0x34);
    EXPECT_EQ(sid_io_read(0xD41C), 0x34);
    int logged = 0;
    for (const std::string &line : world().log_lines) {
        logged += line.find("reading SID register") != std::string::npos;
    }
    EXPECT_EQ(logged, 1);
    cw_calls.fail = false;

    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_RESAMPLING), 0);
    EXPECT_TRUE(world().logged("Closed CatWeasel MK3 PCI SID"));
    catweasel_set_device_ops(nullptr);
    sid_pass_clock_to_hardware(985248);
}

} // namespace
} // namespace ktr
