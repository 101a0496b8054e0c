// Fuzz target: a P00 file in a host folder served as a disk, found by its CBM name and read.
#include "tests/fuzz/fuzz_targets.h"

#include <filesystem>

#include "media/hostfile.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_p00(const uint8_t *data, size_t size)
{
    const std::string dir = fuzz::folder() + "/p00";
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    fuzz::input_file(data, size, "p00/input.p00");
    p00_find("*", dir.c_str());
    if (host_file_handle *h = hostfile_open("*", dir.c_str(), HOSTFILE_FLAG_P00, 0, 0)) {
        uint8_t buffer[256];
        while (hostfile_read(h, buffer, sizeof buffer) == sizeof buffer) {
        }
        hostfile_close(h);
    }
    return 0;
}

} // namespace ktr
