// A frame as ktr_run's --frame writes it: a binary PGM of one palette index per pixel.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ktr::test {

struct pgm_frame {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> pixels;
    int at(unsigned x, unsigned y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// False when the file is missing, short or not such a PGM.
inline bool read_pgm_frame(const std::string &path, pgm_frame *f)
{
    std::vector<unsigned char> data = read_file_bytes(path);
    unsigned maxval = 0;
    int consumed = 0;
    data.push_back(0); // the header is read as text
    if (data.size() < 17 || std::sscanf(reinterpret_cast<const char *>(data.data()), "P5 %u %u %u%n", &f->width,
                                        &f->height, &maxval, &consumed) != 3) {
        return false;
    }
    data.pop_back();
    const size_t start = static_cast<size_t>(consumed) + 1;
    if (data.size() != start + static_cast<size_t>(f->width) * f->height) {
        return false;
    }
    f->pixels.assign(data.begin() + static_cast<long>(start), data.end());
    return true;
}

} // namespace ktr::test
