// Fuzz target: a packed file opened through the compressed-file layer and read to its end. The first input
// byte picks the kind of name the file gets (and so how the layer treats it); the rest is the file.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdio>

#include "core/zfile.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_compressed(const uint8_t *data, size_t size)
{
    static const char *const names[] = {"input.gz", "input.bz2", "input.zip", "input.lnx", "1!input", "input.tzx",
                                        "input.prg"};
    constexpr size_t kinds = sizeof names / sizeof names[0];
    if (size == 0) {
        return 0;
    }
    const std::string path = fuzz::input_file(data + 1, size - 1, names[data[0] % kinds]);
    if (std::FILE *f = zfile_open(path.c_str(), "rb")) {
        char buffer[4096];
        while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
        }
        zfile_close(f);
    }
    zfile_forget_all();
    return 0;
}

} // namespace ktr
