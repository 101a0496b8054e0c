// Test helper: builds the CRT file of a bank-switching cartridge from the 8 KB banks it should show in
// ROML and ROMH, packing them as each hardware type's file carries them.
#pragma once

#include <cstdint>
#include <vector>

#include "cart/cartridge.h"
#include "tests/cart/crt_writer.h"

namespace ktr::test {

using bank_bytes = std::vector<std::uint8_t>;

// An 8 KB bank filled with `marker`.
inline bank_bytes marker_bank(int marker)
{
    return bank_bytes(0x2000, static_cast<std::uint8_t>(marker));
}

// The banks a cartridge should show. `romh` is used by the types with a ROMH area of their own;
// `rex_sockets` gives the REX EP256's socket sizes (the sockets' banks follow ROML bank 0 in order).
struct banked_image {
    std::vector<bank_bytes> roml;
    std::vector<bank_bytes> romh;
    std::vector<int> rex_sockets;
};

inline bank_bytes joined(const bank_bytes &a, const bank_bytes &b)
{
    bank_bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline std::vector<std::uint8_t> banked_crt(int type, const banked_image &img)
{
    std::vector<crt_chip> chips;
    const int banks = static_cast<int>(img.roml.size());
    switch (type) {
    case CARTRIDGE_SUPER_GAMES:
    case CARTRIDGE_COMAL80:
    case CARTRIDGE_ROSS:
        for (int n = 0; n < banks; ++n) {
            chips.push_back({n, 0x8000, joined(img.roml[n], img.romh[n])});
        }
        break;
    case CARTRIDGE_BANK_SWITCHER_B:
        // The file's bank field n x 4 names 8 KB bank n.
        for (int n = 0; n < banks; ++n) {
            chips.push_back({n << 2, 0x8000, img.roml[n]});
        }
        break;
    case CARTRIDGE_ZAXXON:
        chips = {{0, 0x8000, img.roml[0]}, {0, 0xA000, img.romh[0]}, {1, 0xA000, img.romh[1]}};
        break;
    case CARTRIDGE_REX_EP256: {
        chips.push_back({0, 0x8000, img.roml[0]});
        int next = 1;
        for (std::size_t s = 0; s < img.rex_sockets.size(); ++s) {
            bank_bytes data;
            for (int k = 0; k < img.rex_sockets[s] / 0x2000; ++k) {
                data.insert(data.end(), img.roml[next].begin(), img.roml[next].end());
                ++next;
            }
            chips.push_back({static_cast<int>(s) + 1, 0x8000, data});
        }
        break;
    }
    case CARTRIDGE_GENERIC_16KB:
    case CARTRIDGE_WESTERMANN:
    case CARTRIDGE_WARPSPEED:
        chips = {{0, 0x8000, joined(img.roml[0], img.romh[0])}};
        break;
    case CARTRIDGE_SIMONS_BASIC:
        chips = {{0, 0x8000, img.roml[0]}, {0, 0xA000, img.romh[0]}};
        break;
    case CARTRIDGE_STARDOS:
        // The second chip is the board's Kernal.
        chips = {{0, 0x8000, img.roml[0]}, {0, 0xE000, img.romh[0]}};
        break;
    default:
        // One 8 KB chip per bank: the 512 KB switchers, the EPROM boards, the Magic Formel, Structured
        // Basic and the single-chip boards.
        for (int n = 0; n < banks; ++n) {
            chips.push_back({n, 0x8000, img.roml[n]});
        }
        break;
    }
    return crt_bytes(type, chips);
}

} // namespace ktr::test
