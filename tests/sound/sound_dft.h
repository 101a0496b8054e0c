// Frequency analysis for the sound tests: the power at one frequency and the dominant frequency of a signal.
#pragma once

#include <cmath>
#include <vector>

namespace ktr::test {

// Power of the signal at frequency f (Goertzel filter over the whole signal).
inline double power_at(const std::vector<double> &x, double rate, double f)
{
    const double coeff = 2.0 * std::cos(2.0 * M_PI * f / rate);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The frequency with the most power between lo and hi: a 1 Hz scan, refined at 0.05 Hz around the peak.
inline double dominant_frequency(const std::vector<double> &x, double rate, double lo, double hi)
{
    double best = lo;
    double best_power = -1;
    for (double f = lo; f <= hi; f += 1.0) {
        double p = power_at(x, rate, f);
        if (p > best_power) {
            best_power = p;
            best = f;
        }
    }
    double fine = best;
    for (double f = best - 1.0; f <= best + 1.0; f += 0.05) {
        double p = power_at(x, rate, f);
        if (p > best_power) {
            best_power = p;
            fine = f;
        }
    }
    return fine;
}

} // namespace ktr::test
