#pragma once

#include <cmath>

namespace ombrix
{

// Sample counts of the block transitions at the host rate: round half away from zero,
// at least one sample so no fade divides by zero.
inline int transitionSamples (double sampleRate, double seconds) noexcept
{
    const double x = std::round (sampleRate * seconds);
    return x >= 1.0 ? (int) x : 1;
}

} // namespace ombrix
