// The movie driver with the real sound core: starting a movie makes the sound core open the movie's sound
// device as its recording device; a SID tone recorded with the pictures is heard again in the file.
#include "video/ffmpegdrv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sound/sound_test_env.h"
#include "tests/support/test_support.h"
#include "tests/video/shot_fixture.h"
#include "video/ffmpegaudio.h"
#include "video/screenshot.h"

namespace ktr {
namespace {

using test::current_screen;
using test::synthetic_screen;

class MovieWithSoundCore : public test::SoundTest {
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            ASSERT_EQ(gfxoutput_register_resources(), 0);
            ASSERT_EQ(screenshot_register_resources(), 0);
            ASSERT_EQ(ffmpegaudio_register_device(), 0);
            registered = true;
        }
        test::SoundTest::SetUp();
        gfxoutput_open_log();
        screenshot_setup();
        gfxoutput_register_drivers();
        static const gfxoutput_hooks hooks = {test::describe_current_screen, nullptr, nullptr};
        gfxoutput_set_hooks(&hooks);
        current_screen() = &screen;
        if (gfxoutput_find_driver("FFMPEG") == nullptr) {
            GTEST_SKIP() << "the FFmpeg libraries are not installed";
        }
    }
    void TearDown() override
    {
        screenshot_end_recording();
        current_screen() = nullptr;
        gfxoutput_release();
        gfxoutput_set_hooks(nullptr);
        test::SoundTest::TearDown();
    }
    synthetic_screen screen;
    test::TempDir dir;
};

TEST_F(MovieWithSoundCore, ASidToneIsRecordedWithThePictures)
{
    if (!test::tool_available("ffprobe") || !test::tool_available("ffmpeg")) {
        GTEST_SKIP() << "ffprobe and ffmpeg are needed to read the movie back";
    }
    ASSERT_EQ(resource_assign_int("SoundSampleRate", 44100), 0);
    const std::string file = dir.file("tone.avi");
    ASSERT_EQ(screenshot_write("FFMPEG", file.c_str(), screen.canvas), 0);
    // Voice 1: a 440 Hz sawtooth at full volume.
    maincpu_clock = 1000;
    const int freq = static_cast<int>(440.0 * 16777216.0 / test::PAL_CYCLES_PER_SEC + 0.5);
    const uint8_t program[][2] = {{0x18, 0x0F}, {0x00, static_cast<uint8_t>(freq & 0xFF)},
                                  {0x01, static_cast<uint8_t>(freq >> 8)}, {0x05, 0x00}, {0x06, 0xF0},
                                  {0x04, 0x21}};
    for (const auto &store : program) {
        sid_io_store(static_cast<uint16_t>(0xD400 + store[0]), store[1]);
        maincpu_clock += 4;
    }
    // Each frame as the machine runs it: the frame hook takes the picture, then the frame's sound goes out.
    // (The SID stores above already made the sound core open its devices, the movie's among them.)
    for (int i = 0; i < 250; ++i) {
        screenshot_add_frame();
        run_frames(1);
    }
    const sound_status status = sound_get_status();
    ASSERT_NE(status.recdev, nullptr);
    EXPECT_STREQ(status.recdev->name, "ffmpegaudio");
    const ffmpegdrv_status movie = ffmpegdrv_get_status();
    EXPECT_EQ(movie.frames_written + movie.frames_dropped, 250);
    screenshot_end_recording();
    run_frames(1);  // the sound core lets its recording device go
    EXPECT_EQ(sound_get_status().recdev, nullptr);

    const std::string streams = test::run_output("ffprobe -v error -count_frames -show_entries "
                                                 "stream=codec_type,nb_read_frames -of csv=p=0 " +
                                                 test::quoted(file) + " 2>/dev/null");
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    const size_t video = streams.find("video,");
    ASSERT_NE(video, std::string::npos) << streams;
    // The sound core hands samples over in whole fragments, so a picture now and then runs ahead of them.
    EXPECT_GE(movie.frames_written, 245);
    EXPECT_EQ(std::atoi(streams.c_str() + video + 6), movie.frames_written) << streams;

    // The sound track, decoded: the tone of voice 1.
    const std::string pcm = test::run_output("ffmpeg -v error -i " + test::quoted(file) +
                                             " -f s16le -ac 1 -ar 44100 - 2>/dev/null");
    ASSERT_GT(pcm.size(), 44100u * 2 * 4);
    std::vector<double> x;
    for (size_t i = 44100 * 2; i + 1 < pcm.size() && x.size() < 44100 * 2; i += 2) {
        x.push_back(static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8)));
    }
    EXPECT_NEAR(test::dominant_frequency(x, 44100, 50, 2000), 440.0, 440.0 * 0.005);
}

}  // namespace
}  // namespace ktr
