// The movie libraries that cannot be used: the program says what the dynamic loader found wrong, in
// this host's own terms, and starts without the movie driver.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "video/ffmpeglib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

#define KTR_LIB_STR2(x) #x
#define KTR_LIB_STR(x) KTR_LIB_STR2(x)

TEST(MovieLibraries, ALibraryThatCannotBeUsedIsNamedWithTheLoadersReason)
{
#if !KTR_HAVE_FFMPEG
    GTEST_SKIP() << "this build has no movie driver";
#else
    const std::string codec = "libavcodec.so." KTR_LIB_STR(LIBAVCODEC_VERSION_MAJOR);
    const std::string scaler = "libswscale.so." KTR_LIB_STR(LIBSWSCALE_VERSION_MAJOR);
    // The other libraries must be the real ones for the scaler's symbols to be looked up.
    void *real = dlopen(codec.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (real != nullptr) {
        dlclose(real);
    }
    // A shared library of the host that is no codec library: it loads, but has none of the codec's symbols.
    Dl_info info{};
    double (*const cosine)(double) = std::cos;
    ASSERT_NE(dladdr(reinterpret_cast<void *>(cosine), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    const std::filesystem::path other_library = info.dli_fname;

    const struct {
        const char *what;
        std::string library;  // the name the fake file takes
        bool loads;           // the file is a shared library
        std::string logged;   // the start of the line
        const char *reason;   // a part of the loader's reason
    } cases[] = {
        {"an empty file", codec, false, "Cannot load library " + codec + ": ", "too short"},
        {"another library", scaler, true, "Cannot find symbol swscale_version in " + scaler + ": ",
         "undefined symbol"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.loads && real == nullptr) {
            std::printf("The movie libraries are not installed: %s is not tried.\n", c.what);
            continue;
        }
        ktr::test::TempDir dir;
        const std::filesystem::path fake = dir.path() / "lib" / c.library;
        std::filesystem::create_directories(fake.parent_path());
        if (c.loads) {
            std::filesystem::copy_file(other_library, fake);
        } else {
            std::ofstream(fake).flush();
        }
        // The libraries load at start-up, before the options are read: -help then ends the program.
        const std::string command = "cd '" + dir.path().string() + "' && LD_LIBRARY_PATH='" +
                                    fake.parent_path().string() + "' '" + ktr::test::bin_program("ktr").string() +
                                    "' -console -help 2>&1";
        const std::string log = ktr::test::run_command(command).out;
        const std::size_t at = log.find(c.logged);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string rest = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(rest.find(c.reason), std::string::npos) << rest;
        for (const char *foreign : {"LoadLibrary", "GetProcAddress", "FreeLibrary", "dll"}) {
            EXPECT_EQ(log.find(foreign), std::string::npos) << foreign << " in\n" << log;
        }
    }
#endif
}

} // namespace
