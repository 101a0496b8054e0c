// Tests of the movie driver: movies of a synthetic screen with synthetic sound, recorded through the
// screenshot front end and the movie's sound device and read back by ffprobe and ffmpeg.
#include "video/ffmpegdrv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "sound/sound.h"
#include "tests/support/test_support.h"
#include "tests/video/shot_fixture.h"
#include "video/ffmpegaudio.h"
#include "video/ffmpeglib.h"
#include "video/gfxoutput.h"
#include "video/screenshot.h"

namespace ktr {
namespace {

using test::current_screen;
using test::synthetic_screen;

// Function-local statics hold the captured lines, so the captureless lambdas in SetUp can reach
// them through a plain function call. They outlive a single test, which is why SetUp empties both
// lists first.
std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

std::vector<std::string> &error_boxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

// Matches a substring in any line captured since the last clear, so a message left by an earlier
// step also counts. A loop that checks messages per case has to clear the log itself.
bool logged(const std::string &text)
{
    for (const std::string &l : log_lines()) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The rate stays as ffprobe's fraction text, such as "50/1", so it is compared without rounding.
// Numbers that ffprobe leaves out or prints as N/A remain 0.
struct probed_stream {
    std::string type;
    std::string rate;
    int frames = 0;
    int width = 0;
    int height = 0;
};

// Every stream of the file as ffprobe counts it.
std::vector<probed_stream> probe(const std::string &file)
{
    // ffprobe's own errors are thrown away, so an unreadable movie shows up as an empty list and
    // the callers' null checks on stream_of catch it.
    const std::string out = test::run_output(
        "ffprobe -v error -count_frames -show_entries stream=codec_type,r_frame_rate,nb_read_frames,width,height "
        "-of default=noprint_wrappers=1 " +
        test::quoted(file) + " 2>/dev/null");
    std::vector<probed_stream> streams;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // With the section wrappers switched off, codec_type is the one sign that a new stream
        // begins. The keys after it belong to the last entry, and anything printed before the
        // first codec_type is ignored.
        if (key == "codec_type") {
            streams.push_back(probed_stream{value, {}, 0, 0, 0});
        } else if (!streams.empty()) {
            if (key == "r_frame_rate") {
                streams.back().rate = value;
            } else if (key == "nb_read_frames") {
                streams.back().frames = std::atoi(value.c_str());
            } else if (key == "width") {
                streams.back().width = std::atoi(value.c_str());
            } else if (key == "height") {
                streams.back().height = std::atoi(value.c_str());
            }
        }
    }
    return streams;
}

// The result points into the caller's vector, so that vector must be kept in a variable for as
// long as the pointer is used. Null means the file has no stream of this type.
const probed_stream *stream_of(const std::vector<probed_stream> &streams, const std::string &type)
{
    for (const probed_stream &s : streams) {
        if (s.type == type) {
            return &s;
        }
    }
    return nullptr;
}

// Stands in for both the machine and the sound core: screenshot_write starts a movie, open_sound
// opens its sound device, and frame then delivers pictures and sound in step. Settings, drivers
// and hooks are built anew for each test and taken down after it.
class Movies : public ::testing::Test {
protected:
    static constexpr int rate = 44100;
    void SetUp() override
    {
        log_lines().clear();
        error_boxes().clear();
        winhost_set_debug_sink([](const char *line, void *) { log_lines().emplace_back(line); }, nullptr);
        ASSERT_EQ(resource_setup("C64"), 0);
        option_registry_open();
        ASSERT_EQ(screenshot_register_resources(), 0);
        ASSERT_EQ(gfxoutput_register_resources(), 0);
        ASSERT_EQ(gfxoutput_register_options(), 0);
        ASSERT_EQ(sound_register_resources(), 0);
        // Factory values come after the last registration, so the settings of all three modules
        // start at their defaults whatever an earlier test assigned.
        ASSERT_EQ(resource_apply_factory_all(), 0);
        gfxoutput_open_log();
        screenshot_setup();
        gfxoutput_register_drivers();
        // Static, so the address handed over stays valid after SetUp returns; TearDown takes the
        // hooks away again. Although the second hook answers 50.125, the tests expect the movie to
        // run at a whole 50 frames a second.
        static const gfxoutput_hooks hooks = {
            test::describe_current_screen, [] { return 50.125; },
            [](const char *text) { error_boxes().emplace_back(text); }};
        gfxoutput_set_hooks(&hooks);
        current_screen() = &screen;
        // Checked last, when everything is set up, because googletest runs TearDown after a skip
        // in SetUp too.
        if (gfxoutput_find_driver("FFMPEG") == nullptr) {
            GTEST_SKIP() << "the FFmpeg libraries are not installed";
        }
    }
    void TearDown() override
    {
        // A test may leave its movie open, so the recording ends first, while the drivers, hooks
        // and settings it uses still exist.
        screenshot_end_recording();
        current_screen() = nullptr;
        gfxoutput_release();
        gfxoutput_set_hooks(nullptr);
        sound_release_resources();
        option_registry_free();
        resource_teardown();
        winhost_set_debug_sink(nullptr, nullptr);
    }

    // What the sound core does when it opens the recording device.
    void open_sound(int channels = 1)
    {
        int speed = rate;
        int fragsize = 1024;
        int fragnr = 4;
        int ch = channels;
        // The parameters are passed by pointer, so the device could change them. The test insists
        // that rate, fragment size and channels come back untouched, since frame() goes on
        // producing sound in exactly that form.
        ASSERT_EQ(ffmpegaudio_init(nullptr, &speed, &fragsize, &fragnr, &ch), 0);
        EXPECT_EQ(speed, rate);
        EXPECT_EQ(fragsize, 1024);
        EXPECT_EQ(ch, channels);
    }

    // One PAL frame: the machine's frame hook records the picture, then the frame's sound is delivered.
    void frame(int channels = 1)
    {
        screenshot_add_frame();
        // 44100 / 50 gives 882 samples per channel. The length passed to the device counts single
        // 16-bit values, so a stereo frame has 1764.
        std::vector<int16_t> samples(static_cast<size_t>(rate / 50) * channels);
        for (size_t i = 0; i < samples.size(); ++i) {
            // A 441 Hz sawtooth.
            samples[i] = static_cast<int16_t>(((sample_clock++ % 100) - 50) * 400);
        }
        // A failed ASSERT here leaves only this helper, not the test that called it; the test
        // carries on and is marked as failed.
        ASSERT_EQ(ffmpegaudio_write(samples.data(), samples.size()), 0);
    }

    // An unset string and an empty one both come back as "", so a null pointer never reaches the
    // std::string.
    std::string text_setting(const char *name)
    {
        const char *v = nullptr;
        resource_fetch_string(name, &v);
        return v != nullptr ? v : "";
    }

    // Runs on across frames, so the wave has no jump where one frame's samples end and the next
    // begin.
    long sample_clock = 0;
    synthetic_screen screen;
    test::TempDir dir;
};

TEST_F(Movies, FiveSecondsWithSoundReadBackByFfprobe)
{
    if (!test::tool_available("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const std::string file = dir.file("movie.avi");
    ASSERT_EQ(screenshot_write("FFMPEG", file.c_str(), screen.canvas), 0);
    EXPECT_EQ(screenshot_recording_active(), 1);
    // Starting the movie names its sound device in the setting the sound core reads. No sound core
    // runs here, so open_sound has to follow by hand before the file is expected to be open.
    EXPECT_EQ(text_setting("SoundRecordDeviceName"), "ffmpegaudio");
    open_sound();
    ffmpegdrv_status st = ffmpegdrv_get_status();
    ASSERT_EQ(st.file_open, 1);
    EXPECT_EQ(st.picture_width, 384);
    EXPECT_EQ(st.picture_height, 272);
    EXPECT_EQ(st.frame_rate, 50);
    EXPECT_TRUE(logged("ffmpegdrv: Initialized file successfully"));
    // 250 frames of 882 samples make 220500 samples, five seconds of sound for five seconds of
    // pictures.
    for (int i = 0; i < 250; ++i) {
        frame();
    }
    st = ffmpegdrv_get_status();
    EXPECT_GE(st.frames_written, 249);
    screenshot_end_recording();
    EXPECT_EQ(screenshot_recording_active(), 0);
    // Ending the movie must also clear the device name, or the sound setting would still point at
    // the movie's device.
    EXPECT_EQ(text_setting("SoundRecordDeviceName"), "");
    EXPECT_TRUE(logged("ffmpegdrv: Closed successfully"));

    const std::vector<probed_stream> streams = probe(file);
    const probed_stream *video = stream_of(streams, "video");
    const probed_stream *audio = stream_of(streams, "audio");
    ASSERT_NE(video, nullptr) << "no video stream in " << file;
    ASSERT_NE(audio, nullptr) << "no audio stream in " << file;
    EXPECT_EQ(video->rate, "50/1");
    EXPECT_NEAR(video->frames, 250, 1);
    EXPECT_EQ(video->width, 384);
    EXPECT_EQ(video->height, 272);
    EXPECT_GT(audio->frames, 0);
}

// Lossless pictures show exactly where the screen sits in a picture padded to multiples of 16.
TEST_F(Movies, ANarrowScreenIsCentredInThePaddedPicture)
{
    if (!test::tool_available("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    ASSERT_EQ(resource_assign_int("FFMPEGVideoCodec", 34), 0);  // FFV1
    ASSERT_EQ(resource_assign_int("FFMPEGAudioCodec", 0x10000), 0);
    synthetic_screen wide(504, 20, 2, 17);
    // The describing hook looks at current_screen, so the pointer has to change along with the
    // canvas given to screenshot_write.
    current_screen() = &wide;
    const std::string file = dir.file("wide.avi");
    ASSERT_EQ(screenshot_write("FFMPEG", file.c_str(), wide.canvas), 0);
    open_sound();
    EXPECT_EQ(ffmpegdrv_get_status().picture_width, 512);
    EXPECT_EQ(ffmpegdrv_get_status().picture_height, 16);
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    screenshot_end_recording();
    auto img = test::read_ppm_output("ffmpeg -v error -i " + test::quoted(file) +
                                     " -frames:v 1 -f image2pipe -vcodec ppm - 2>/dev/null");
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->width, 512);
    ASSERT_EQ(img->height, 16);
    const std::array<uint8_t, 3> black{0, 0, 0};
    const std::array<uint8_t, 3> border{test::kColors[test::kBorder][0], test::kColors[test::kBorder][1],
                                        test::kColors[test::kBorder][2]};
    // The 8 spare columns are split evenly: (512 - 504) / 2 = 4, so columns 0 to 3 are black, 4 to
    // 507 hold the screen and 508 to 511 are black. Looking at rows 0 and 15 shows that nothing is
    // padded above or below.
    for (int y : {0, 15}) {
        EXPECT_EQ(img->at(3, y), black);
        EXPECT_EQ(img->at(4, y), border);
        EXPECT_EQ(img->at(507, y), border);
        EXPECT_EQ(img->at(508, y), black);
    }

    synthetic_screen odd(403, 20, 2, 17);
    current_screen() = &odd;
    ASSERT_EQ(screenshot_write("FFMPEG", dir.file("odd.avi").c_str(), odd.canvas), 0);
    open_sound();
    // The width may also shrink to reach a multiple of 16: 403 is 3 above 400 but 13 below 416,
    // and becomes 400. The 504 above, halfway between 496 and 512, went up.
    EXPECT_EQ(ffmpegdrv_get_status().picture_width, 400);
}

TEST_F(Movies, PicturesAheadOfTheSoundAreDropped)
{
    ASSERT_EQ(screenshot_write("FFMPEG", dir.file("ahead.avi").c_str(), screen.canvas), 0);
    open_sound();
    // Pictures without any sound between them: the first is written, and the other nine are
    // dropped because the sound has not caught up. Calling frame() here would supply that sound
    // and hide the effect.
    for (int i = 0; i < 10; ++i) {
        screenshot_add_frame();
    }
    const ffmpegdrv_status st = ffmpegdrv_get_status();
    EXPECT_EQ(st.frames_written, 1);
    EXPECT_EQ(st.frames_dropped, 9);
}

TEST_F(Movies, SoundOnlyFormatsRecordNoPictures)
{
    ASSERT_EQ(resource_assign_string("FFMPEGFormat", "wav"), 0);
    const std::string file = dir.file("sound.wav");
    ASSERT_EQ(screenshot_write("FFMPEG", file.c_str(), screen.canvas), 0);
    open_sound(2);
    const ffmpegdrv_status st = ffmpegdrv_get_status();
    EXPECT_EQ(st.has_video, 0);
    EXPECT_EQ(st.has_audio, 1);
    // frame() still offers a picture each time, so the zero below shows that the driver ignores
    // pictures for this format.
    for (int i = 0; i < 100; ++i) {
        frame(2);
    }
    EXPECT_EQ(ffmpegdrv_get_status().frames_written, 0);
    screenshot_end_recording();
    if (!test::tool_available("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const std::vector<probed_stream> streams = probe(file);
    EXPECT_EQ(stream_of(streams, "video"), nullptr);
    ASSERT_NE(stream_of(streams, "audio"), nullptr);
}

TEST_F(Movies, OneRecordingAtATime)
{
    ASSERT_EQ(screenshot_write("FFMPEG", dir.file("one.avi").c_str(), screen.canvas), 0);
    // The refusal must leave the first movie running, since the close below is what ends it.
    EXPECT_EQ(screenshot_write("FFMPEG", dir.file("two.avi").c_str(), screen.canvas), -1);
    ASSERT_EQ(error_boxes().size(), 1u);
    EXPECT_EQ(error_boxes()[0], "Sorry. Multiple recording is not supported.");
    // The sound device closing (sound output stopped) ends the recording.
    open_sound();
    // No reopen has been noted, so closing the device is final. The rebuild test makes the same
    // call after screenshot_note_reopen and the movie survives.
    ffmpegaudio_close();
    EXPECT_EQ(screenshot_recording_active(), 0);
    EXPECT_EQ(ffmpegdrv_get_status().file_open, 0);
}

// A snapshot load rebuilds the sound state: the movie goes on into the same file, the pictures and sound
// after the load following those before. When the sound does not come back as it was, the file ends whole.
TEST_F(Movies, ARecordingGoesOnInItsFileOverASoundRebuild)
{
    if (!test::tool_available("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    struct rebuild_case {
        const char *name;
        int channels_after;  // 0: the sound stays off
        bool goes_on;
        const char *message;
    };
    // 100 frames come before the rebuild and up to 150 after it. A movie that goes on ends with
    // 250 frames and 5.0 seconds; one that stops keeps the first 100 frames and 2.0 seconds.
    const rebuild_case cases[] = {
        {"the same sound", 1, true, nullptr},
        {"the sound switched off", 0, false, "the sound stopped; the movie"},
        {"stereo sound", 2, false, "the sound changed from 44100 Hz, 1 channels to 44100 Hz, 2 channels"},
    };
    for (const rebuild_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message logged by the previous case could satisfy the check in this one.
        log_lines().clear();
        const std::string file = dir.file(std::string("rebuilt-") + std::to_string(c.channels_after) + ".avi");
        ASSERT_EQ(screenshot_write("FFMPEG", file.c_str(), screen.canvas), 0);
        open_sound();
        for (int i = 0; i < 100; ++i) {
            frame();
        }
        const auto size_before = std::filesystem::file_size(file);
        // Has to come before the close: the note is what turns the closing device from the end of
        // the movie into a pause.
        screenshot_note_reopen();
        ffmpegaudio_close();  // the sound state is rebuilt: its devices close
        EXPECT_EQ(screenshot_recording_active(), 1) << "the movie waits for its sound";
        screenshot_reopen_if_noted();
        EXPECT_EQ(screenshot_recording_active(), 1);
        EXPECT_GE(std::filesystem::file_size(file), size_before) << "the file was started again";
        if (c.channels_after > 0) {
            open_sound(c.channels_after);
        }
        // The loop also stops when the driver ends the movie by itself, as it must when the sound
        // stays away or returns with other channels. With the sound off, mono samples are still
        // offered to the closed device.
        for (int i = 0; i < 150 && screenshot_recording_active(); ++i) {
            frame(c.channels_after > 0 ? c.channels_after : 1);
        }
        EXPECT_EQ(screenshot_recording_active(), c.goes_on ? 1 : 0);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << c.message;
        }
        screenshot_end_recording();

        const std::vector<probed_stream> streams = probe(file);
        const probed_stream *video = stream_of(streams, "video");
        ASSERT_NE(video, nullptr) << "no video stream in " << file;
        ASSERT_NE(stream_of(streams, "audio"), nullptr);
        EXPECT_NEAR(video->frames, c.goes_on ? 250 : 100, 2);
        const double seconds = std::atof(
            test::run_output("ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 " +
                             test::quoted(file) + " 2>/dev/null")
                .c_str());
        EXPECT_NEAR(seconds, c.goes_on ? 5.0 : 2.0, 0.15) << "the sound after the rebuild follows the sound before";
        std::size_t movies = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
            // rfind with position 0 is a prefix test, and its true or false adds 1 or 0. Each case
            // has its own channel number in the name, so files of earlier cases are not counted.
            movies += e.path().filename().string().rfind("rebuilt-" + std::to_string(c.channels_after), 0) == 0;
        }
        EXPECT_EQ(movies, 1u) << "one file for the whole recording";
    }
}

// A full disk shows at the latest when the movie is finished: the end is then no success.
TEST_F(Movies, AFullDiskIsReportedAsAFailure)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    const std::string link = dir.file("full.avi");
    // /dev/full accepts being opened but fails writes for lack of space. The link gives it a
    // movie's name inside the temporary folder, and starting the recording is still expected to
    // succeed.
    std::filesystem::create_symlink("/dev/full", link);
    ASSERT_EQ(screenshot_write("FFMPEG", link.c_str(), screen.canvas), 0);
    open_sound();
    for (int i = 0; i < 250 && screenshot_recording_active() != 0; ++i) {
        screenshot_add_frame();
        std::vector<int16_t> samples(rate / 50, 0);
        // The result is left unchecked because writes may fail here, which is also why frame(),
        // with its assertion, is not used.
        ffmpegaudio_write(samples.data(), samples.size());
    }
    screenshot_end_recording();
    EXPECT_EQ(screenshot_recording_active(), 0);
    EXPECT_FALSE(logged("ffmpegdrv: Closed successfully"));
    EXPECT_TRUE(logged("ffmpegdrv: Error while writing the movie file"));
    // Clearing up after the failed movie may remove the link but must not touch the device behind
    // it.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(Movies, BitrateSettingsKeepTheirRanges)
{
    // A value outside the range is not refused: the assignment succeeds and the default is stored.
    // So 15999 becomes 64000 while 16000, the lowest audio rate accepted, is kept.
    struct {
        const char *name;
        int value;
        int stored;
    } cases[] = {
        {"FFMPEGAudioBitrate", 200000, 64000}, {"FFMPEGAudioBitrate", 16000, 16000},
        {"FFMPEGAudioBitrate", 15999, 64000},  {"FFMPEGVideoBitrate", 10000000, 10000000},
        {"FFMPEGVideoBitrate", 99999, 800000},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(resource_assign_int(c.name, c.value), 0);
        int v = 0;
        resource_fetch_int(c.name, &v);
        EXPECT_EQ(v, c.stored) << c.name << " " << c.value;
    }
    // Unlike the bitrates, an unknown format is reported with -1, yet the text is stored all the
    // same.
    EXPECT_EQ(resource_assign_string("FFMPEGFormat", "mkv"), -1);
    EXPECT_EQ(text_setting("FFMPEGFormat"), "mkv");
    EXPECT_EQ(resource_assign_string("FFMPEGFormat", "mp3"), 0);
}

bool movie_libraries_loaded()
{
#if KTR_HAVE_FFMPEG
    // The pointer is filled in when the libraries are loaded and null again after release, so it
    // tells the present state without calling into them.
    return ffmpeglib.p_avcodec_version != nullptr;
#else
    return false;
#endif
}

// A caller that wants no movie gets the other drivers without the movie libraries being loaded; the wish
// back on brings the driver back at the next registration.
TEST(MovieDriverRegistration, TheDriverAndItsLibrariesComeOnlyWhenWanted)
{
    gfxoutput_open_log();
    // The wish is read when the drivers are registered, so it has to be set before that call.
    gfxoutput_want_movie_driver(false);
    gfxoutput_register_drivers();
    EXPECT_NE(gfxoutput_find_driver("PNG"), nullptr);
    EXPECT_EQ(gfxoutput_find_driver("FFMPEG"), nullptr);
    EXPECT_FALSE(movie_libraries_loaded());
    gfxoutput_release();

    gfxoutput_want_movie_driver(true);
    gfxoutput_register_drivers();
    const bool libraries = movie_libraries_loaded();
    // Holds on any machine: the driver is there exactly when its libraries could be loaded, and
    // both are missing where FFmpeg is not installed.
    EXPECT_EQ(gfxoutput_find_driver("FFMPEG") != nullptr, libraries);
    gfxoutput_release();
    EXPECT_FALSE(movie_libraries_loaded());
    // The skip comes after the checks, so a failure above is still reported as one.
    if (!libraries) {
        GTEST_SKIP() << "the FFmpeg libraries are not installed: only the left-out half was checked";
    }
}

}  // namespace
}  // namespace ktr
