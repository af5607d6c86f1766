/*
 * Prepares and reads one VU meter. prepare derives the pre-filter's second-order low-pass
 * coefficients and the needle filter's gain from the host rate, then clears all state through
 * reset. processSample in the header runs on these fields, and getLevelDb turns the clamped needle
 * it leaves behind into dB.
 */
#include "processor/engine/VuBallistics.h"

#include <algorithm>
#include <cmath>

namespace ombrix
{
namespace
{
// The needle's settling phase: the normalised time at which the under-damped step
// response's envelope has fallen to 1 % (Newton's method on the envelope error).
double settlingPhase() noexcept
{
    constexpr double amplitude = 1.7162707592303919; // 1 / sqrt (1 - zeta^2)
    constexpr double decay = 1.3948423993373824;     // zeta / sqrt (1 - zeta^2)
    constexpr double phase = 0.6219961777569991;     // arccos (zeta)

    // Newton's iteration starts from a normalised time of 2. It stops after 60 steps, when the
    // slope nears zero, or once a step is smaller than 1e-9.
    double e = 2.0;
    for (int step = 0; step < 60; ++step)
    {
        const double envelope = amplitude * std::exp (-decay * e);
        const double f = envelope * std::sin (e + phase) - 0.01;
        const double fPrime = envelope * (std::cos (e + phase) - decay * std::sin (e + phase));
        if (std::abs (fPrime) < 1e-12)
            break;
        const double delta = f / fPrime;
        e -= delta;
        if (std::abs (delta) < 1e-9)
            break;
    }
    return e;
}
} // namespace

void VuBallistics::prepare (double sampleRate)
{
    // Any rate below 1, zero and negatives included, falls back to 48000 so every coefficient
    // below is computed from a usable rate.
    const double fs = sampleRate < 1.0 ? 48000.0 : sampleRate;
    reference = kReference;
    ceiling = kCeiling;

    // Keeps the corner below Nyquist: 48 kHz gives 0.45 x 48000 = 21600 Hz, while 96 kHz would
    // give 43200 and is capped at 33900 Hz. The tangent prewarps the corner and the factor sqrt 2
    // sets a Butterworth response.
    cornerHz = std::min (0.45 * fs, 33900.0);
    const double kk = std::tan (3.141592653589793 * cornerHz / fs);
    const double c = kk * kk;
    const double b = 1.4142135623730951 * kk;
    const double d = 1.0 + b + c;
    b0 = c / d;
    b1 = 2.0 * c / d;
    b2 = c / d;
    a1 = 2.0 * (c - 1.0) / d;
    a2 = (1.0 - b + c) / d;

    // g is the needle filter's prewarped integrator gain. denominator is the term the zero-delay
    // solve in processSample divides by.
    g = std::tan (settlingPhase() * 2.8604512653839866 / fs);
    k = kDamping;
    denominator = 1.0 + g * (g + k);
    reset();
}

void VuBallistics::reset() noexcept
{
    x1 = x2 = y1 = y2 = 0.0;
    s1 = s2 = 0.0;
    needleAtCeiling = 0.0;
}

double VuBallistics::getLevelDb() const noexcept
{
    const double needle = needleAtCeiling / reference;
    // The factor scales the natural log to 20 log10.
    return needle > 1e-10 ? 8.685889638065037 * std::log (needle) : -60.0;
}

} // namespace ombrix
