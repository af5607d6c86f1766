#pragma once

#include <algorithm>
#include <cmath>

namespace ombrix::circuits
{

/** The coefficient c of the one-pole low-pass y += c·(x − y) whose magnitude equals that
    of the analog first-order low-pass at cornerHz at DC and at a reference frequency: the
    corner itself, or 20 kHz when the corner lies above the audio band (never above 0.4 of
    the rate). The usual 1 − exp(−2π·f/fs) keeps the analog pole but not its response: for
    corners of tens of kHz it reads 0.45 dB high at 20 kHz at 96 kHz and nearly right at
    768 kHz, so the top octave moved with the oversampling factor. Matched, a corner above
    the audio band stays within 0.05 dB of the analog curve below 20 kHz at every rate
    from 88.2 kHz up. */
inline double matchedOnePoleCoefficient (double cornerHz, double sampleRate) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    const double reference = std::min ({ cornerHz, 20000.0, 0.4 * sampleRate });
    const double ratio = reference / cornerHz;
    const double target = 1.0 / (1.0 + ratio * ratio); // squared analog magnitude there
    const double a = 1.0 - target;
    const double b = 1.0 - target * std::cos (twoPi * reference / sampleRate);
    // The pole q = 1 − c solves a·q² − 2b·q + a = 0; the root inside the unit circle, in
    // the form that stays exact when a is small.
    const double q = a / (b + std::sqrt (std::max (b * b - a * a, 0.0)));
    return 1.0 - q;
}

} // namespace ombrix::circuits
