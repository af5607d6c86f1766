/*
 * Deterministic test signals for the dynamics tests. ProgrammeSignal yields a seeded, repeatable
 * mix of a 55 Hz sine, a 440 Hz sine and white noise under a slow 0.7 Hz level swing. sineAt gives
 * one sample of a plain sine by sample index.
 */
#pragma once

#include <cmath>
#include <cstdint>

namespace ombrix::circuits::testing
{

// Seeded programme-like material: a few sines with a slowly moving level, plus noise bursts.
class ProgrammeSignal
{
public:
    ProgrammeSignal (std::uint64_t seed, double sampleRate) : state (seed), rate (sampleRate) {}

    double next() noexcept
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits of the generator state become a value in [0, 1), which is then mapped to
        // [-1, 1).
        const double white = static_cast<double> (state >> 11) * 0x1.0p-53 * 2.0 - 1.0;
        const double t = static_cast<double> (n++) / rate;
        // The level swings between 0.2 and 1.0.
        const double envelope = 0.6 + 0.4 * std::sin (6.283185307179586 * 0.7 * t);
        return envelope * (0.5 * std::sin (6.283185307179586 * 55.0 * t) + 0.3 * std::sin (6.283185307179586 * 440.0 * t) + 0.25 * white);
    }

private:
    std::uint64_t state;
    double rate;
    std::uint64_t n = 0;
};

inline double sineAt (double amplitude, double hz, double sampleRate, long index)
{
    return amplitude * std::sin (6.283185307179586 * hz * static_cast<double> (index) / sampleRate);
}

} // namespace ombrix::circuits::testing
