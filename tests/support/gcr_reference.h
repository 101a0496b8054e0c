// A plain reference for GCR tests: the drive's format written out bit by bit, slow and obviously right.
#pragma once

#include <cstdint>
#include <vector>

#include "media/gcr.h"

namespace ktr::test {

// The 5-bit code of each nibble, as the drive's format defines it.
constexpr unsigned nibble_code[16] = {0b01010, 0b01011, 0b10010, 0b10011, 0b01110, 0b01111, 0b10110, 0b10111,
                                      0b01001, 0b11001, 0b11010, 0b11011, 0b01101, 0b11101, 0b11110, 0b10101};

// Bits appended most significant first, packed into bytes as they fill.
struct bit_writer {
    std::vector<std::uint8_t> bytes;
    unsigned acc = 0;
    unsigned count = 0;
    void put(unsigned value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++count == 8) {
                bytes.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    void raw(std::uint8_t byte, unsigned times)
    {
        for (unsigned i = 0; i < times; i++) {
            put(byte, 8);
        }
    }
    void encoded(const std::uint8_t *plain, unsigned n)
    {
        for (unsigned i = 0; i < n; i++) {
            put(nibble_code[plain[i] >> 4], 5);
            put(nibble_code[plain[i] & 15], 5);
        }
    }
};

inline std::vector<std::uint8_t> reference_encoding(const std::uint8_t *plain, unsigned n)
{
    bit_writer w;
    w.encoded(plain, n);
    return w.bytes;
}

// The 360 bytes of a sector: SYNC, header, gap, SYNC, data block, gap; the header damaged as the error asks.
inline std::vector<std::uint8_t> reference_sector(const std::uint8_t *data_block, unsigned track, unsigned sector, std::uint8_t id1,
                                      std::uint8_t id2, int error)
{
    const std::uint8_t first_id = error == 29 ? static_cast<std::uint8_t>(~id1) : id1;
    std::uint8_t check = static_cast<std::uint8_t>(sector ^ track ^ id2 ^ first_id);
    if (error == 27) {
        check = static_cast<std::uint8_t>(~check);
    }
    const std::uint8_t header[8] = {static_cast<std::uint8_t>(error == 20 ? 0xff : 0x08),
                               check,
                               static_cast<std::uint8_t>(sector),
                               static_cast<std::uint8_t>(track),
                               id2,
                               first_id,
                               0x0f,
                               0x0f};
    bit_writer w;
    w.raw(0xff, 5);
    w.encoded(header, 8);
    w.raw(0x55, 9);
    w.raw(0xff, 5);
    w.encoded(data_block, GCR_DATA_BLOCK_PLAIN);
    w.raw(0x55, 6);
    return w.bytes;
}

} // namespace ktr::test
