// A snapshot file read as its modules: each module's body by name, walked by the sizes in the module
// headers, and a hash for bodies too large to list; for tests that pin the layout of machine-wide saves.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/snapshot.h"
#include "tests/support/test_support.h"

namespace ktr::test {

using snapshot_bodies = std::map<std::string, std::vector<unsigned char>>;

// Every module of the file, its name to its body (the bytes after the module header); a module whose size
// runs past the file ends the walk.
inline snapshot_bodies snapshot_module_bodies(const std::vector<unsigned char> &file)
{
    snapshot_bodies out;
    std::size_t at = SNAPSHOT_FIRST_MODULE_OFFSET;
    while (at + SNAPSHOT_MODULE_HEADER_SIZE <= file.size()) {
        const unsigned char *h = file.data() + at;
        const std::uint32_t size = static_cast<std::uint32_t>(h[18]) | static_cast<std::uint32_t>(h[19]) << 8 |
                                   static_cast<std::uint32_t>(h[20]) << 16 | static_cast<std::uint32_t>(h[21]) << 24;
        if (size < SNAPSHOT_MODULE_HEADER_SIZE || at + size > file.size()) {
            break;
        }
        const char *name_at = reinterpret_cast<const char *>(h);
        const std::string name(name_at, strnlen(name_at, SNAPSHOT_MODULE_NAME_LEN));
        out[name] = std::vector<unsigned char>(h + SNAPSHOT_MODULE_HEADER_SIZE, h + size);
        at += size;
    }
    return out;
}

inline snapshot_bodies snapshot_module_bodies(const std::string &path)
{
    return snapshot_module_bodies(read_file_bytes(path));
}

// 64-bit FNV-1a of some bytes.
inline std::uint64_t fnv1a64(const unsigned char *data, std::size_t size)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; i++) {
        h = (h ^ data[i]) * 0x100000001B3ull;
    }
    return h;
}

inline std::uint64_t fnv1a64(const std::vector<unsigned char> &bytes)
{
    return fnv1a64(bytes.data(), bytes.size());
}

// Little-endian field bytes, for building an expected body.
inline void push_le(std::vector<unsigned char> &b, std::uint64_t value, int width)
{
    for (int i = 0; i < width; i++) {
        b.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace ktr::test
