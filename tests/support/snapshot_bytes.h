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

// A module as a file holds it: the name padded to 16 bytes, the version, the size of the whole module,
// then `body`.
inline std::vector<unsigned char> module_bytes(const char *name, unsigned char major, unsigned char minor,
                                               const std::vector<unsigned char> &body)
{
    std::vector<unsigned char> bytes(SNAPSHOT_MODULE_NAME_LEN, 0);
    for (std::size_t i = 0; name[i] != 0 && i < bytes.size(); i++) {
        bytes[i] = static_cast<unsigned char>(name[i]);
    }
    bytes.push_back(major);
    bytes.push_back(minor);
    const std::size_t size = SNAPSHOT_MODULE_HEADER_SIZE + body.size();
    for (int i = 0; i < 4; i++) {
        bytes.push_back(static_cast<unsigned char>(size >> (8 * i)));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// What `load(file)` answers for a snapshot file that holds `modules` (modules with their headers, as
// saved_module_bytes gives them) after its header; -2 when the file cannot be made or opened.
template <class Load>
int load_module_bytes(const std::vector<unsigned char> &modules, Load &&load)
{
    TempDir dir;
    const std::string path = dir.file("modules.zsf");
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    if (f == nullptr || snapshot_file_close(f) != 0) {
        return -2;
    }
    std::FILE *out = std::fopen(path.c_str(), "ab");
    if (out == nullptr) {
        return -2;
    }
    const bool written = std::fwrite(modules.data(), 1, modules.size(), out) == modules.size();
    if (std::fclose(out) != 0 || !written) {
        return -2;
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    if (f == nullptr) {
        return -2;
    }
    const int result = load(f);
    snapshot_file_close(f);
    return result;
}

} // namespace ktr::test
