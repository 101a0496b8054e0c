// Combined SID waveforms of the cycle-exact engine: the 8-bit level of each 12-bit oscillator index when
// two or more waveforms are selected at once, for the 6581 and the 8580.
//
// Selecting several waveforms wires their bit lines together; a line that sees a 0 on any waveform is
// pulled low, and its neighbours with it. What survives is a run of 1 bits in the index that ends in the
// index's top bit (t) and is long enough to hold its lines up against the zero line above it:
//  - the top `loss` lines of the run are always pulled down by the zero line above the run;
//  - the run must start at bit `deepest` or below, or the whole run collapses;
//  - a run starting inside the output bits (bit 4 or higher) loses `base` more lines at its foot to the
//    zero just below it; a zero in the low four bits (which never reach the output) costs nothing.
// The three numbers differ per octave of the index (t), per combination and per chip: they are read off
// recordings of real chips, which give one level per four index steps, so entries off a multiple of 4
// stay 0 as in the recordings. Only the upper 8 of the 12 output lines are kept (bits 4-11).
#pragma once

#include <array>
#include <cstdint>

namespace ktr {

// How the run of one octave of the index holds up.
struct sidcombined_octave {
    int top_bit;  // t: the octave [2^t, 2^(t+1)) of the index
    int loss;     // top lines pulled down
    int deepest;  // the run must start at this bit or lower
    int base;     // lines lost at the foot of a run that starts at bit 4 or higher
};

namespace sidcombined_detail {

constexpr std::uint8_t level(unsigned x, const sidcombined_octave *rows, int count)
{
    if (x == 0 || (x & 3u) != 0) {
        return 0;
    }
    int t = 11;
    while (((x >> t) & 1u) == 0) {
        t--;
    }
    int s = t; // lowest bit of the run of ones that ends in bit t
    while (s > 0 && ((x >> (s - 1)) & 1u) != 0) {
        s--;
    }
    for (int r = 0; r < count; r++) {
        const sidcombined_octave &o = rows[r];
        if (o.top_bit != t || s > o.deepest) {
            continue;
        }
        const int lo = s < 4 ? 4 : s + o.base;
        const int hi = t - o.loss;
        if (hi < lo) {
            return 0;
        }
        return static_cast<std::uint8_t>((((1u << (hi + 1)) - (1u << lo)) >> 4) & 0xFFu);
    }
    return 0;
}

template <std::size_t N>
constexpr std::array<std::uint8_t, 4096> build(const sidcombined_octave (&rows)[N])
{
    std::array<std::uint8_t, 4096> t{};
    for (unsigned x = 0; x < 4096; x++) {
        t[x] = level(x, rows, static_cast<int>(N));
    }
    return t;
}

// Per chip and combination: the octaves whose runs hold a level. The 8580's triangle combinations keep
// the top octave almost whole; the 6581 loses more lines everywhere and nearly all of pulse+saw+triangle.
inline constexpr sidcombined_octave st_6581[] = {{11, 2, 7, 0}, {10, 1, 5, 0}, {9, 1, 4, 0}, {8, 3, 3, 0}};
inline constexpr sidcombined_octave pt_6581[] = {{11, 1, 7, 0}, {10, 1, 4, 5}, {9, 1, 5, 0},
                                                 {8, 1, 4, 0},  {7, 1, 3, 0},  {6, 1, 2, 0}};
inline constexpr sidcombined_octave ps_6581[] = {{11, 2, 6, 0}, {10, 1, 4, 0}, {9, 3, 2, 0}};
inline constexpr sidcombined_octave pst_6581[] = {{11, 2, 2, 0}};
inline constexpr sidcombined_octave st_8580[] = {{11, 3, 7, 0}, {10, 1, 3, 0}, {9, 3, 4, 0}, {8, 3, 3, 0},
                                                 {7, 1, 2, 0}};
inline constexpr sidcombined_octave pt_8580[] = {{11, 1, 8, 0}, {10, 2, 6, 1}, {9, 3, 5, 0}, {8, 1, 2, 0}};
inline constexpr sidcombined_octave ps_8580[] = {{11, 2, 6, 0}, {10, 1, 5, 0}, {9, 2, 3, 0}, {8, 3, 2, 0}};
inline constexpr sidcombined_octave pst_8580[] = {{11, 3, 2, 0}};

} // namespace sidcombined_detail

// The four combined tables of one chip model, in the order sawtooth+triangle, pulse+triangle,
// pulse+sawtooth, pulse+sawtooth+triangle.
struct sidcombined_tables {
    std::array<std::uint8_t, 4096> st, pt, ps, pst;
};

// Built once, on first use.
inline const sidcombined_tables &sidcombined_6581()
{
    using namespace sidcombined_detail;
    static const sidcombined_tables t = {build(st_6581), build(pt_6581), build(ps_6581), build(pst_6581)};
    return t;
}

inline const sidcombined_tables &sidcombined_8580()
{
    using namespace sidcombined_detail;
    static const sidcombined_tables t = {build(st_8580), build(pt_8580), build(ps_8580), build(pst_8580)};
    return t;
}

} // namespace ktr
