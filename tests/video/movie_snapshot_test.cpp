// A movie recorded from the running C64 over a snapshot load: the whole machine in-process, the snapshot read
// back through the machine's own loader (its SID module rebuilds the sound). The frames after the load follow
// the frames before in the same file, and the sound goes on with them.
#include "video/ffmpegdrv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "c64/c64.h"
#include "c64/c64snapshot.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/test_support.h"
#include "tests/video/shot_fixture.h"
#include "video/gfxoutput.h"
#include "video/screenshot.h"

namespace ktr {
namespace {

using test::c64_machine_run;

// ffprobe's count of the stream's frames and its duration in seconds.
struct probed {
    int frames = 0;
    double seconds = 0.0;
};

probed probe(const std::string &file, const char *stream)
{
    std::istringstream in(test::run_output(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                                           " -show_entries stream=nb_read_frames,duration -of "
                                           "default=noprint_wrappers=1 " +
                                           test::quoted(file) + " 2>/dev/null"));
    probed p;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("nb_read_frames=", 0) == 0) {
            p.frames = std::atoi(line.c_str() + 15);
        } else if (line.rfind("duration=", 0) == 0) {
            p.seconds = std::atof(line.c_str() + 9);
        }
    }
    return p;
}

TEST(MovieOverASnapshotLoad, TheFramesAfterTheLoadFollowThoseBeforeInTheSameFile)
{
    if (!c64_machine_run::up()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    if (gfxoutput_find_driver("FFMPEG") == nullptr) {
        GTEST_SKIP() << "the FFmpeg libraries are not installed (no libavformat on this machine)";
    }
    if (!test::tool_available("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    c64_machine_run::frames(5);
    test::TempDir dir;
    const std::string snapshot = dir.file("machine.ksf");
    ASSERT_EQ(c64_snapshot_save_file(snapshot.c_str(), 0, 0, 0), 0);

    const std::string movie = dir.file("movie.avi");
    ASSERT_EQ(screenshot_write("FFMPEG", movie.c_str(), c64_canvas_by_index(0)), 0);
    c64_machine_run::frames(100);
    const int before = ffmpegdrv_get_status().frames_written;
    EXPECT_GT(before, 80) << "the movie records the machine's frames";
    const auto size_before = std::filesystem::file_size(movie);

    ASSERT_EQ(c64_snapshot_load_file(snapshot.c_str(), 0), 0);
    EXPECT_EQ(screenshot_recording_active(), 1) << "the recording goes on";
    EXPECT_GE(std::filesystem::file_size(movie), size_before) << "the file was started again";
    c64_machine_run::frames(100);
    const ffmpegdrv_status st = ffmpegdrv_get_status();
    EXPECT_GT(st.frames_written, before + 80) << "frames are recorded after the load";
    screenshot_end_recording();

    const probed video = probe(movie, "v");
    const probed audio = probe(movie, "a");
    EXPECT_NEAR(video.frames, st.frames_written, 2) << "every frame, before and after the load, is in the file";
    EXPECT_GT(audio.frames, 0);
    EXPECT_NEAR(audio.seconds, video.frames / 50.0, 0.3) << "the sound runs along the whole movie";
    std::size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        files += e.path().extension() == ".avi";
    }
    EXPECT_EQ(files, 1u);
}

} // namespace
} // namespace ktr
