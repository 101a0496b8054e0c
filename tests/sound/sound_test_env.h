// Test bench for the sound tests: a settings store with the sound and SID settings, a PAL machine's
// timing, the main clock under the test's control, captured log lines and error boxes, fake devices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "sound/sounddrv.h"
#include "host/winhost.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "sound/sound_machine.h"
#include "tests/sound/sound_dft.h"

namespace ktr::test {

inline constexpr unsigned PAL_CYCLES_PER_SEC = 985248;
inline constexpr unsigned PAL_CYCLES_PER_FRAME = 19656;

// What the program's outside world saw: log lines, error boxes, a clock in seconds.
struct sound_bench_world {
    std::vector<std::string> log_lines;
    std::vector<std::string> error_boxes;
    long seconds = 1000;
    int warp_mode = 0;
    int stereo_address = 0xDE00;
    int tune_player = 0;
    int restart_adjusts = 0;

    bool logged(const std::string &text) const
    {
        for (const std::string &line : log_lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool boxed(const std::string &text) const
    {
        for (const std::string &box : error_boxes) {
            if (box.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

inline sound_bench_world &world()
{
    static sound_bench_world w;
    return w;
}

// A real-time playback device whose buffer the test fills and drains by hand.
struct fake_realtime_device {
    int space = 0;           // what bufferspace answers
    bool follow_writes = true; // writes take room from space
    int init_calls = 0;
    int rate = 0, fragsize = 0, fragnr = 0, channels = 0;
    std::vector<std::int16_t> written;
    std::vector<std::size_t> write_sizes;
    int suspends = 0, resumes = 0;
    bool is_open = false;
};

inline fake_realtime_device &fake_rt()
{
    static fake_realtime_device d;
    return d;
}

// A recording device that keeps what it gets.
struct fake_recorder {
    std::vector<std::int16_t> written;
    bool is_open = false;
};

inline fake_recorder &fake_rec()
{
    static fake_recorder d;
    return d;
}

namespace detail {

inline int fake_rt_init(const char *, int *speed, int *fragsize, int *fragnr, int *channels)
{
    fake_realtime_device &d = fake_rt();
    d.init_calls++;
    d.rate = *speed;
    d.fragsize = *fragsize;
    d.fragnr = *fragnr;
    d.channels = *channels;
    d.space = *fragsize * *fragnr;
    d.is_open = true;
    return 0;
}
inline int fake_rt_write(std::int16_t *p, std::size_t n)
{
    fake_realtime_device &d = fake_rt();
    d.written.insert(d.written.end(), p, p + n);
    d.write_sizes.push_back(n);
    if (d.follow_writes && d.channels > 0) {
        d.space -= static_cast<int>(n) / d.channels;
    }
    return 0;
}
inline int fake_rt_bufferspace() { return fake_rt().space; }
inline void fake_rt_close() { fake_rt().is_open = false; }
inline int fake_rt_suspend()
{
    fake_rt().suspends++;
    return 0;
}
inline int fake_rt_resume()
{
    fake_rt().resumes++;
    return 0;
}

inline int fake_rec_init(const char *, int *, int *, int *, int *)
{
    fake_rec().is_open = true;
    return 0;
}
inline int fake_rec_write(std::int16_t *p, std::size_t n)
{
    fake_rec().written.insert(fake_rec().written.end(), p, p + n);
    return 0;
}
inline void fake_rec_close() { fake_rec().is_open = false; }

inline sound_output_device fake_rt_record = {
    "fakert", fake_rt_init, fake_rt_write, nullptr, nullptr, fake_rt_bufferspace, fake_rt_close,
    fake_rt_suspend, fake_rt_resume, 0,
};
inline sound_output_device fake_rec_record = {
    "fakerec", fake_rec_init, fake_rec_write, nullptr, nullptr, nullptr, fake_rec_close, nullptr, nullptr, 0,
};

inline int set_warp(int v, void *)
{
    world().warp_mode = v;
    return 0;
}

// The debug output shows "*** <log prefix> <text>"; the test keeps the log line itself, "<prefix><text>".
inline void capture_line(const char *line, void *)
{
    std::string s = line;
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    if (s.rfind("***  ", 0) == 0) {
        s = s.substr(5);
    } else if (s.rfind("*** ", 0) == 0) {
        s = s.substr(4);
        std::size_t a = s.find(":  ");
        std::size_t b = s.find("-  ");
        std::size_t at = std::min(a, b);
        if (at != std::string::npos) {
            s.erase(at + 1, 1);
        }
    }
    world().log_lines.push_back(s);
}

} // namespace detail

// Set up once per test program: the settings of the sound core, the SID layer and the machine rows they
// rely on, factory values applied, the core set up for a PAL machine.
class SoundEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        winhost_set_debug_sink(detail::capture_line, nullptr);
        ASSERT_EQ(resource_setup("C64"), 0);
        static const resource_int_decl machine_rows[] = {
            sid_stereo_address_resource_row,
            {"WarpMode", 0, RES_EVENT_NO, 0, &world().warp_mode, detail::set_warp, nullptr},
            {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
        };
        ASSERT_EQ(sound_register_resources(), 0);
        ASSERT_EQ(sid_register_resources(), 0);
        ASSERT_EQ(resource_declare_ints(machine_rows), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);

        static const sound_host_hooks hooks = {
            nullptr,
            [] { world().restart_adjusts++; },
            [](const char *text) { world().error_boxes.emplace_back(text); },
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            [] { return 0; },
            [] { return world().tune_player; },
            [] { return world().seconds; },
        };
        sound_set_host_hooks(&hooks);
        maincpu_clock = 0;
        // The live devices, as the programs with windows have them.
        sound_set_host_devices_init(sound_init_host_devices);
        sound_setup(PAL_CYCLES_PER_SEC, PAL_CYCLES_PER_FRAME, sound_main_cpu_view());
        sound_add_device(&detail::fake_rt_record);
        sound_add_device(&detail::fake_rec_record);
    }
    void TearDown() override
    {
        sound_close_devices();
        sound_release_resources();
        resource_teardown();
        winhost_set_debug_sink(nullptr, nullptr);
    }
};

// One bench per test program.
inline ::testing::Environment *const sound_environment = ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

// Every test starts from factory values with the fast engine, devices closed and the clock at 0.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sound_close_devices();
        sound_set_chip_hooks(nullptr);
        maincpu_clock = 0;
        maincpu_rmw_active = 0;
        ASSERT_EQ(resource_apply_factory_all(), 0);
        ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_FASTSID), 0);
        sound_speed_changed(100);
        sound_warp_changed(0);
        ASSERT_EQ(resource_assign_string("SoundDeviceName", "dummy"), 0);
        world().log_lines.clear();
        world().error_boxes.clear();
        world().tune_player = 0;
        world().warp_mode = 0;
        world().restart_adjusts = 0;
        fake_rt() = fake_realtime_device{};
        fake_rec() = fake_recorder{};
        sid_reset_chips();
    }
    void TearDown() override
    {
        sound_close_devices();
        sound_set_chip_hooks(nullptr);
    }

    // Runs the machine for whole PAL frames: the clock advances and the frame is delivered.
    static void run_frames(int frames, int speed = 100)
    {
        for (int i = 0; i < frames; i++) {
            maincpu_clock += PAL_CYCLES_PER_FRAME;
            sound_deliver_frame(speed);
        }
    }
};

} // namespace ktr::test
