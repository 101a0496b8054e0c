// The SDL back end on a real X display (a private Xvfb): the start-up error box of the real program
// gives way to a termination request and to its window being destroyed from outside, and the
// program then ends through its exit handler, leaving no process behind.
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ktr {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SdlDisplay, TheStartupErrorBoxEndsCleanlyWhateverEndsIt)
{
    const fs::path bin = test::bin_program("ktr");
    if (!fs::exists(bin)) {
        GTEST_SKIP() << "the ktr program is not built";
    }
    if (!test::have_program("xdotool")) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    test::Xvfb x;
    if (!x.available()) {
        GTEST_SKIP() << "Xvfb is not installed or does not start";
    }
    struct {
        const char *what;
        int exit_code;
    } cases[] = {
        {"SIGTERM", 128 + SIGTERM},
        {"windowclose", 1},  // the window destroyed by another client
        {"windowkill", 1},   // the program's connection to the display killed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No ROMs beside the program: start-up stops at the missing-ROM box.
        test::TempDir dir;
        const fs::path program = dir.path() / "ktr";
        fs::copy_file(bin, program);
        test::keep_user_files_in(dir.path());
        test::spawned p = test::spawn_on_display(program.string(), {}, x.display(), dir.path().string());
        ASSERT_GT(p.pid, 0);
        std::vector<std::string> boxes;
        for (int tries = 0; tries < 200 && boxes.empty(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            boxes = x.find_windows("ZELK Error!");
        }
        if (boxes.empty()) {
            test::kill_group(p);
            FAIL() << "no error box appeared\n" << slurp(dir.path() / "stderr");
        }
        if (std::string(c.what) == "SIGTERM") {
            kill(p.pid, SIGTERM);
        } else {
            x.xdotool({c.what, boxes.front()});
        }
        const bool ended = test::wait_for_end(p, 10000);
        if (!ended) {
            test::kill_group(p);
        }
        ASSERT_TRUE(ended) << "the program kept running";
        EXPECT_EQ(p.signal, 0);
        EXPECT_EQ(p.exit_code, c.exit_code);
        EXPECT_FALSE(test::group_alive(p)) << "a process of the program was left behind";
        test::kill_group(p);
        const std::string log = slurp(dir.path() / "zelk.log");
        EXPECT_NE(log.find("Cannot find the system file `kernal'."), std::string::npos) << log;
        EXPECT_NE(log.find("\nExiting..."), std::string::npos) << log;
    }
}

} // namespace
} // namespace ktr
