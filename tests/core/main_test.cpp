// Tests of the program as a whole: ktr starts, logs its banner and exits 0.
#include "core/lib.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ktr {
namespace {

TEST(Program, StartsLogsBannerAndExits)
{
    // A copy in a private folder, so that its log file lands there and not in the build tree.
    test::TempDir dir;
    auto exe = dir.path() / "ktr";
    std::filesystem::copy_file(test::bin_program("ktr"), exe);
    std::string out = dir.file("stdout.txt");
    std::string err = dir.file("stderr.txt");
    char *out_name = heap_copy_string(out.c_str());
    const char *args[] = {"ktr", nullptr};
    EXPECT_EQ(winhost_run_redirected(exe.c_str(), args, &out_name, err.c_str()), 0);
    heap_release(out_name);

    auto bytes = test::read_file_bytes(dir.file("zelk.log"));
    std::string log(bytes.begin(), bytes.end());
    EXPECT_EQ(log.rfind("*** ZELKplus Version ", 0), 0u) << log;
    EXPECT_NE(log.find("\n \nThis is ktr, emulating the C64.\n \n"), std::string::npos) << log;
    EXPECT_NE(log.find("See the \"About ZELKplus\" command for more info.\n \n"), std::string::npos) << log;

    // Every line also went to the debug output.
    bytes = test::read_file_bytes(err);
    std::string debug(bytes.begin(), bytes.end());
    EXPECT_NE(debug.find("***  This is ktr, emulating the C64.\n"), std::string::npos) << debug;
}

} // namespace
} // namespace ktr
