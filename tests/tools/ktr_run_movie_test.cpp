// The movie libraries: the headless runner loads FFmpeg's libraries only for a run that writes a movie,
// the programs load them at start-up (their movie driver exists when the libraries load). The dynamic
// loader's own trace of the files it opens tells which ones a run loaded.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "video/ffmpeglib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

#define KTR_MOVIE_STR2(x) #x
#define KTR_MOVIE_STR(x) KTR_MOVIE_STR2(x)

// The codec library as the movie driver names it; empty when this build has no movie driver.
std::string codec_library()
{
#if KTR_HAVE_FFMPEG
    return "libavcodec.so." KTR_MOVIE_STR(LIBAVCODEC_VERSION_MAJOR);
#else
    return {};
#endif
}

bool codec_library_installed()
{
    const std::string name = codec_library();
    if (name.empty()) {
        return false;
    }
    // Kept mapped, as the driver keeps it: its start-up allocations stay reachable for the leak checker.
    void *handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// The files the dynamic loader opened for a command line of a program in the build, run in dir.
std::string loaded_files(const ktr::test::TempDir &dir, const std::string &program, const std::string &args)
{
    const std::string command = "cd '" + dir.path().string() + "' && LD_DEBUG=files '" +
                                ktr::test::bin_program(program).string() + "' " + args + " 2>&1 >/dev/null";
    return ktr::test::run_command(command).out;
}

TEST(KtrRunMovie, TheMovieLibrariesLoadOnlyForAMovieRunAndAlwaysInThePrograms)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const bool installed = codec_library_installed();
    const std::string directory = "-directory '" + roms + "/C64;" + roms + "/DRIVES;$$'";
    const struct {
        const char *name;
        const char *program;
        std::string args;
        bool loads; // when the libraries are installed
    } cases[] = {
        {"a C64 run", "ktr_run", "c64 --roms '" + roms + "' --frames 1", false},
        {"a DTV run", "ktr_run", "dtv --roms '" + roms + "' --frames 1", false},
        {"a run with a picture", "ktr_run", "c64 --roms '" + roms + "' --frames 1 --screenshot shot.png", false},
        {"a movie run", "ktr_run", "dtv --roms '" + roms + "' --frames 1 --screenshot movie.mp4 --driver FFMPEG",
         true},
        {"the C64 program", "ktr", "-console -sounddev dummy " + directory + " -limitcycles 1000", true},
        {"the DTV program", "ktrdtv", "-console -sounddev dummy " + directory + " -limitcycles 1000", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ktr::test::TempDir dir;
        const std::string trace = loaded_files(dir, c.program, c.args);
        ASSERT_NE(trace.find("file="), std::string::npos) << "no loader trace:\n" << trace;
        const bool loaded = trace.find("file=libavcodec") != std::string::npos;
        if (c.loads && !installed) {
            EXPECT_FALSE(loaded);
        } else {
            EXPECT_EQ(loaded, c.loads);
        }
    }
}

} // namespace
