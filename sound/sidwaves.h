// Combined SID waveforms: 8-bit output levels of the 12-bit oscillator index for the waveform pairs.
//
// When two waveforms are selected together the chip's output transistors pull each other's bits down, so
// the result is mostly 0 and only shows where long runs of one bits meet: just below each power-of-two
// boundary of the index. These tables model that with an AND of the waveform's bits with its lower
// neighbours (a bit survives only when the bits below it are set as well), calibrated to the levels
// recorded from 6581 and 8580 chips at the points that matter most (the top of each octave).
#pragma once

#include <array>
#include <cstdint>

namespace ktr {

namespace sidwaves_detail {

// Bits of x that have `depth` set bits directly below them, as the upper 8 of 12 bits.
constexpr unsigned pulled_down(unsigned x, int depth)
{
    unsigned v = x;
    for (int d = 1; d <= depth; d++) {
        v &= x << d;
    }
    return (v & 0xFFFu) >> 4;
}

// The triangle as the chip forms it from the index: the low 11 bits, inverted in the upper half, shifted up.
constexpr unsigned triangle_bits(unsigned i)
{
    return ((i & 0x800u) ? (~i & 0x7FFu) : (i & 0x7FFu)) << 1;
}

} // namespace sidwaves_detail

// 8580 triangle + sawtooth: the sawtooth pulled down by itself; the lowest octaves lose another bit.
constexpr std::array<std::uint8_t, 4096> sidwave_8580_triangle_sawtooth()
{
    std::array<std::uint8_t, 4096> t{};
    for (unsigned i = 0; i < 4096; i++) {
        unsigned v = sidwaves_detail::pulled_down(i, 4);
        t[i] = static_cast<std::uint8_t>(i < 1024 ? v >> 1 : v);
    }
    return t;
}

// 8580 pulse + triangle: the triangle pulled down, full level at the triangle's peak.
constexpr std::array<std::uint8_t, 4096> sidwave_8580_pulse_triangle()
{
    std::array<std::uint8_t, 4096> t{};
    for (unsigned i = 0; i < 4096; i++) {
        t[i] = static_cast<std::uint8_t>(sidwaves_detail::pulled_down(sidwaves_detail::triangle_bits(i) | 1u, 4));
    }
    return t;
}

// 8580 pulse + sawtooth: the sawtooth pulled down; its top bit holds in the upper half.
constexpr std::array<std::uint8_t, 4096> sidwave_8580_pulse_sawtooth()
{
    std::array<std::uint8_t, 4096> t{};
    for (unsigned i = 0; i < 4096; i++) {
        unsigned v = sidwaves_detail::pulled_down(i, 4);
        t[i] = static_cast<std::uint8_t>(v ? (v | ((i >> 4) & 0x80u)) : 0);
    }
    return t;
}

// 8580 pulse + triangle + sawtooth: like pulse + sawtooth, but the top bit holds only in the last quarter.
constexpr std::array<std::uint8_t, 4096> sidwave_8580_pulse_triangle_sawtooth()
{
    std::array<std::uint8_t, 4096> t{};
    for (unsigned i = 0; i < 4096; i++) {
        unsigned v = sidwaves_detail::pulled_down(i, 4);
        t[i] = static_cast<std::uint8_t>(v ? (v | ((i & 0xC00u) == 0xC00u ? 0x80u : 0u)) : 0);
    }
    return t;
}

// 6581 pulse + triangle at an eighth of the resolution (entry j = index 8j .. 8j + 7): weaker than the
// 8580 and silent outside the middle of the cycle.
constexpr std::array<std::uint8_t, 512> sidwave_6581_pulse_triangle()
{
    std::array<std::uint8_t, 512> t{};
    for (unsigned j = 123; j <= 399; j++) {
        unsigned i = j * 8 + 7;
        t[j] = static_cast<std::uint8_t>(sidwaves_detail::pulled_down(sidwaves_detail::triangle_bits(i) | 1u, 4) >> 1);
    }
    return t;
}

} // namespace ktr
