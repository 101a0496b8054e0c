// Saved snapshot modules as bytes, for tests that hold a module's layout fixed.
#pragma once

#include "core/snapshot.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ktr::test {

// What `save(file)` writes into a fresh snapshot file, without the file header; empty when the
// save or the close fails.
template <class Save>
std::vector<unsigned char> saved_module_bytes(Save &&save)
{
    TempDir dir;
    const std::string path = dir.file("layout.zsf");
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    if (f == nullptr) {
        return {};
    }
    const int saved = save(f);
    if (snapshot_file_close(f) != 0 || saved != 0) {
        return {};
    }
    const std::vector<unsigned char> bytes = read_file_bytes(path);
    if (bytes.size() < SNAPSHOT_FIRST_MODULE_OFFSET) {
        return {};
    }
    return {bytes.begin() + SNAPSHOT_FIRST_MODULE_OFFSET, bytes.end()};
}

// The bytes as a C++ initializer, sixteen to a line, for a failure message that shows the new layout.
inline std::string bytes_as_initializer(const std::vector<unsigned char> &bytes)
{
    std::string text = "{";
    for (std::size_t i = 0; i < bytes.size(); i++) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "0x%02X,", bytes[i]);
        text += (i % 16 == 0 ? "\n    " : " ") + std::string(cell);
    }
    return text + "\n}";
}

} // namespace ktr::test
