// Test helper: writes CRT cartridge files (big-endian header and CHIP packets) and reads the assembled
// cartridge fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ktr::test {

// The shared folder that holds the C64 and drive ROM folders; empty when it is absent.
inline std::string c64_roms_dir()
{
    auto kernal = shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

#define REQUIRE_ROMS(dir)                                            \
    const std::string dir = ktr::test::c64_roms_dir();               \
    if (dir.empty()) {                                               \
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder"; \
    }

struct crt_chip {
    int bank;
    int address;
    std::vector<std::uint8_t> data;
};

inline void put_be(std::vector<std::uint8_t> &out, unsigned value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline std::vector<std::uint8_t> crt_bytes(int hardware_type, const std::vector<crt_chip> &chips)
{
    std::vector<std::uint8_t> out;
    const std::string sig = "C64 CARTRIDGE   ";
    out.insert(out.end(), sig.begin(), sig.end());
    put_be(out, 0x40, 4);
    put_be(out, 0x0100, 2);
    put_be(out, static_cast<unsigned>(hardware_type), 2);
    out.push_back(0); // EXROM
    out.push_back(1); // GAME
    out.resize(64, 0);
    for (const crt_chip &c : chips) {
        out.insert(out.end(), {'C', 'H', 'I', 'P'});
        put_be(out, static_cast<unsigned>(16 + c.data.size()), 4);
        put_be(out, 0, 2);
        put_be(out, static_cast<unsigned>(c.bank), 2);
        put_be(out, static_cast<unsigned>(c.address), 2);
        put_be(out, static_cast<unsigned>(c.data.size()), 2);
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    return out;
}

inline void write_bytes(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An assembled fixture without its two-byte load address.
inline std::vector<std::uint8_t> fixture_rom(const std::string &name)
{
    std::ifstream f(std::string(KTR_ASM_DIR) + "/" + name + ".bin", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return bytes.size() > 2 ? std::vector<std::uint8_t>(bytes.begin() + 2, bytes.end()) : bytes;
}

// A line in screen codes, ended by 0, padded to 8 KB: the ROML chip of the Ultimax fixture.
inline std::vector<std::uint8_t> screen_code_chip(const std::string &text)
{
    std::vector<std::uint8_t> chip(0x2000, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        chip[i] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 1 : c);
    }
    return chip;
}

} // namespace ktr::test
