// How each target depth stores a host pixel value: shared by the plain and the PAL renderers.
#pragma once

#include <cstdint>
#include <cstring>

namespace ktr::render_detail {

// How one depth stores a pixel, and a pair of equal pixels, of host value v. physical[] holds 8- and
// 16-bit values replicated, so a pair is a single store at those depths.
template <int Depth>
struct pixel_store;

template <>
struct pixel_store<8> {
    static constexpr int bytes = 1;
    static void one(std::uint8_t *p, std::uint32_t v) { *p = static_cast<std::uint8_t>(v); }
    static void pair(std::uint8_t *p, std::uint32_t v)
    {
        const std::uint16_t w = static_cast<std::uint16_t>(v);
        std::memcpy(p, &w, 2);
    }
};

template <>
struct pixel_store<16> {
    static constexpr int bytes = 2;
    static void one(std::uint8_t *p, std::uint32_t v)
    {
        const std::uint16_t w = static_cast<std::uint16_t>(v);
        std::memcpy(p, &w, 2);
    }
    static void pair(std::uint8_t *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
};

template <>
struct pixel_store<24> {
    static constexpr int bytes = 3;
    static void one(std::uint8_t *p, std::uint32_t v)
    {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
    }
    static void pair(std::uint8_t *p, std::uint32_t v)
    {
        one(p, v);
        one(p + 3, v);
    }
};

template <>
struct pixel_store<32> {
    static constexpr int bytes = 4;
    static void one(std::uint8_t *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
    static void pair(std::uint8_t *p, std::uint32_t v)
    {
        std::memcpy(p, &v, 4);
        std::memcpy(p + 4, &v, 4);
    }
};

} // namespace ktr::render_detail
