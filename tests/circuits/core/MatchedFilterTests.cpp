// Coefficients that keep an analog corner or resonance at any rate.

#include <gtest/gtest.h>

#include "circuits/core/MatchedOnePole.h"
#include "circuits/core/MatchedPeak.h"
#include "circuits/core/PinkNoiseFilter.h"

#include <cmath>
#include <complex>

namespace
{
using namespace ombrix::circuits;

// 2 pi, written as a literal.
constexpr double twoPi = 6.283185307179586;
// Rates from 88.2 kHz up to 768 kHz; each design must hold at all of them.
const double rates[] { 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 768000.0 };

double db (double magnitude) { return 20.0 * std::log10 (magnitude); }

// e^(-j 2 pi f / rate), the value of z^-1 on the unit circle at frequency hz.
std::complex<double> zInverse (double hz, double rate) { return std::polar (1.0, -twoPi * hz / rate); }

TEST (MatchedFilters, OnePoleFollowsTheAnalogCornerBelow20kHz)
{
    for (double corner : { 40000.0, 45000.0, 50000.0, 70000.0 })
        for (double rate : rates)
        {
            // The pole multiplier is 1 - c, giving the transfer function c / (1 - (1 - c) z^-1)
            // evaluated below.
            const double c = matchedOnePoleCoefficient (corner, rate);
            for (double hz = 20.0; hz <= 20000.0; hz *= 1.1)
            {
                const double digital = std::abs (c / (1.0 - (1.0 - c) * zInverse (hz, rate)));
                // Magnitude of the analog first-order low-pass with its corner at corner.
                const double analog = 1.0 / std::sqrt (1.0 + (hz / corner) * (hz / corner));
                // Within 0.05 dB at every point from 20 Hz up to 20 kHz in 10% steps.
                ASSERT_NEAR (db (digital), db (analog), 0.05) << corner << " Hz corner at " << rate << ", " << hz << " Hz";
            }
        }
}

TEST (MatchedFilters, PeakFollowsTheAnalogResonanceBelow20kHz)
{
    struct Peak
    {
        double hz, q, gain;
    };
    for (const auto& p : { Peak { 30000.0, 2.2, 1.109 }, Peak { 26000.0, 2.2, 1.084 }, Peak { 33000.0, 2.2, 1.129 },
                           Peak { 40000.0, 1.2, 1.06 }, Peak { 60000.0, 1.2, 1.03 } })
        for (double rate : rates)
        {
            // The gain field is the linear peak height; the coefficient function takes its square
            // root.
            const double a = std::sqrt (p.gain);
            const auto c = matchedPeakCoefficients (p.hz, p.q, a, rate);
            // Each design in this list must be realisable at each rate.
            ASSERT_TRUE (c.has_value()) << p.hz << " at " << rate;
            for (double hz = 20.0; hz <= 20000.0; hz *= 1.1)
            {
                const auto z = zInverse (hz, rate);
                // A biquad normalised so that a0 is 1.
                const double digital = std::abs ((c->b0 + c->b1 * z + c->b2 * z * z) / (1.0 + c->a1 * z + c->a2 * z * z));
                const double w = twoPi * hz, w0 = twoPi * p.hz, d = w0 * w0 - w * w;
                // Magnitude of the analog peaking filter, with w0 and a applied in the numerator
                // and denominator terms.
                const double analog = std::sqrt ((d * d + std::pow (a * w0 * w / p.q, 2)) / (d * d + std::pow (w0 * w / (a * p.q), 2)));
                ASSERT_NEAR (db (digital), db (analog), 0.02) << p.hz << " Hz peak at " << rate << ", " << hz << " Hz";
            }
        }
}

TEST (MatchedFilters, NoiseScaleIsOneAt96kHzAndGrowsWithTheWhiteShare)
{
    // With a white share of 0.3 at 96 kHz, the scale is exactly 1.
    EXPECT_NEAR (PinkNoiseFilter::audioBandScale (0.3, 96000.0), 1.0, 1.0e-12);
    // White noise spreads over the whole band: at 8 times the rate it needs sqrt(8) for
    // the same audible power; pure pink needs almost nothing.
    EXPECT_NEAR (PinkNoiseFilter::audioBandScale (0.0, 768000.0), std::sqrt (8.0), 1.0e-3);
    EXPECT_NEAR (PinkNoiseFilter::audioBandScale (1.0, 768000.0), 1.0, 0.15);
    EXPECT_GT (PinkNoiseFilter::audioBandScale (0.3, 768000.0), PinkNoiseFilter::audioBandScale (0.9, 768000.0));
}

} // namespace
