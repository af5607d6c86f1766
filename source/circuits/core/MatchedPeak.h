#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace ombrix::circuits
{

struct PeakCoefficients
{
    double b0, b1, b2, a1, a2;
};

/** A peaking biquad whose magnitude matches the analog peak (centre f0, quality q, gain
    amplitude² at the centre) at DC, at the Nyquist frequency and at a reference frequency:
    the centre, or 20 kHz when the centre lies above the audio band. The poles are the
    analog poles mapped exactly (z = e^(sT)); the zeros follow from the three magnitudes.
    A bilinear design bends the skirt of a resonance near the rate's Nyquist frequency,
    and that bend reached into the top octave at low oversampling factors. Empty when the
    three magnitudes cannot be met by real zeros. */
inline std::optional<PeakCoefficients> matchedPeakCoefficients (double f0, double q, double amplitude, double rate) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    const double w0 = twoPi * f0, t = 1.0 / rate;
    const auto analogSquared = [&] (double hz) {
        const double w = twoPi * hz, d = w0 * w0 - w * w;
        const double numerator = d * d + (amplitude * w0 * w / q) * (amplitude * w0 * w / q);
        const double denominator = d * d + (w0 * w / (amplitude * q)) * (w0 * w / (amplitude * q));
        return numerator / denominator;
    };

    const double zeta = 1.0 / (2.0 * amplitude * q);
    double a1, a2;
    if (zeta < 1.0)
    {
        a1 = -2.0 * std::exp (-zeta * w0 * t) * std::cos (w0 * t * std::sqrt (1.0 - zeta * zeta));
        a2 = std::exp (-2.0 * zeta * w0 * t);
    }
    else
    {
        const double root = std::sqrt (zeta * zeta - 1.0);
        a1 = -(std::exp (-w0 * (zeta - root) * t) + std::exp (-w0 * (zeta + root) * t));
        a2 = std::exp (-2.0 * zeta * w0 * t);
    }

    // Squared magnitudes as A0·φ0 + A1·φ1 + A2·φ2 with φ0 = cos²(ω/2), φ1 = sin²(ω/2),
    // φ2 = 4·φ0·φ1; the same form for the numerator gives three linear conditions.
    const double poleDc = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double poleNyquist = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double poleCross = -4.0 * a2;
    const double reference = std::min ({ f0, 20000.0, 0.4 * rate });
    const double s = std::sin (0.5 * twoPi * reference * t);
    const double phi1 = s * s, phi0 = 1.0 - phi1, phi2 = 4.0 * phi0 * phi1;

    const double zeroDc = poleDc;
    const double zeroNyquist = analogSquared (0.5 * rate) * poleNyquist;
    const double poleAtReference = poleDc * phi0 + poleNyquist * phi1 + poleCross * phi2;
    const double zeroCross = (analogSquared (reference) * poleAtReference - zeroDc * phi0 - zeroNyquist * phi1) / phi2;

    const double w = 0.5 * (std::sqrt (zeroDc) + std::sqrt (zeroNyquist));
    if (! (w * w + zeroCross >= 0.0) || phi2 <= 0.0)
        return std::nullopt;
    PeakCoefficients c {};
    c.b0 = 0.5 * (w + std::sqrt (w * w + zeroCross));
    if (! (c.b0 > 0.0))
        return std::nullopt;
    c.b1 = 0.5 * (std::sqrt (zeroDc) - std::sqrt (zeroNyquist));
    c.b2 = -zeroCross / (4.0 * c.b0);
    c.a1 = a1;
    c.a2 = a2;
    return c;
}

} // namespace ombrix::circuits
