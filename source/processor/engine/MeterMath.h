#pragma once

#include <cmath>

namespace ombrix
{

// Peak magnitude to dBFS as every meter shows it: -120 for silence.
inline float peakToDb (double peak) noexcept
{
    return peak > 0.0 ? static_cast<float> (20.0 * std::log10 (peak)) : -120.0f;
}

// Stereo correlation of one block from its sums of squares and cross products: -1..1, or
// -2 when the block is too quiet (RMS over both channels below 1e-6) to say anything.
// A block with one silent channel reads 1: nothing in it is out of phase.
inline float stereoCorrelation (double sumLL, double sumRR, double sumLR, int numSamples) noexcept
{
    if (numSamples < 1)
        return -2.0f;
    const double rms = std::sqrt ((sumLL + sumRR) * 0.5 / numSamples);
    if (rms < 1e-6)
        return -2.0f;
    const double d = std::sqrt (sumLL * sumRR);
    if (! (d > 1e-18))
        return 1.0f;
    const double c = sumLR / d;
    return static_cast<float> (c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
}

} // namespace ombrix
