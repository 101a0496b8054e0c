// Linked into every test program: the programs the tests run keep their user files under the build
// tree, never in the folders of the person running the tests.
#include <cstdlib>
#include <string>

namespace {

const bool user_folders_moved = [] {
    const std::string home = std::string(KTR_TEST_HOME);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    return true;
}();

} // namespace
