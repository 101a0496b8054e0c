// Shared pieces of the fuzz targets: a private folder for inputs and the in-process machine.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shutdown.h"
#include "tests/c64/c64_machine_run.h"

namespace ktr::fuzz {

namespace {

struct private_folder {
    std::string path;
    private_folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ktr-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~private_folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string &folder()
{
    static private_folder f;
    return f.path;
}

std::string input_file(const uint8_t *data, size_t size, const std::string &name)
{
    std::string path = folder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return path;
}

bool machine_up()
{
    if (test::c64_machine_run::state > 0) {
        return true;
    }
    if (!test::c64_machine_run::up()) {
        return false;
    }
    // Released at exit as the program's own exit does, so a leak check sees only what the inputs left.
    std::atexit([] { machine_release_all(); });
    return true;
}

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace ktr::fuzz
