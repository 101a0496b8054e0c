// Reading a gzip file whole, for the tests that check that a packed file is never left cut off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>
#include <zlib.h>

namespace ktr::test {

// The whole unpacked stream; false (with what could be read) when the file is missing, cut off or damaged.
inline bool gunzip_whole(const std::filesystem::path &name, std::vector<std::uint8_t> *out)
{
    out->clear();
    gzFile gz = gzopen(name.c_str(), "rb");
    if (gz == nullptr) {
        return false;
    }
    unsigned char block[65536];
    int n = 0;
    while ((n = gzread(gz, block, sizeof block)) > 0) {
        out->insert(out->end(), block, block + n);
    }
    int err = Z_OK;
    gzerror(gz, &err);
    const bool whole = n == 0 && err == Z_OK && gzeof(gz);
    gzclose(gz);
    return whole;
}

} // namespace ktr::test
