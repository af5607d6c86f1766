/*
 * Checks ShelfFilter's biquad coefficients by evaluating its transfer function on the unit circle,
 * and also covers its defaults, gain clamp, unknown-type pass-through and a very low corner at a
 * high rate.
 */
#include "circuits/dynamics/ShelfFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using namespace ombrix::circuits;

namespace
{
double magnitudeAt (const ShelfFilter& f, double hz)
{
    // ω = 2π·hz/rate, so at 24000 Hz of 48 kHz z^-1 is −1, the Nyquist point.
    const auto z = std::polar (1.0, -6.283185307179586 * hz / f.sampleRate); // z^-1
    const auto num = f.b0 + f.b1 * z + f.b2 * z * z;
    // The denominator's leading coefficient is taken as 1.
    const auto den = 1.0 + f.a1 * z + f.a2 * z * z;
    return std::abs (num / den);
}

double dB (double gain) { return 20.0 * std::log10 (gain); }
} // namespace

TEST (ShelfFilter, ConstructedTransparent)
{
    ShelfFilter f;
    EXPECT_EQ (f.type, ShelfFilter::kPeaking);
    EXPECT_EQ (f.frequencyHz, 1000.0);
    EXPECT_EQ (f.q, 0.707);
    EXPECT_EQ (f.b0, 1.0);
    EXPECT_EQ (f.process (0.3), 0.3);
    EXPECT_EQ (f.process (-0.2), -0.2);
}

TEST (ShelfFilter, ShelvesReachTheirGainAtTheirEndAndHalfAtTheCorner)
{
    struct Case
    {
        int type;
        double gainDb, lowEndDb, highEndDb;
    };
    for (const auto& c : { Case { ShelfFilter::kLowShelf, 6.0, 6.0, 0.0 }, Case { ShelfFilter::kLowShelf, -12.0, -12.0, 0.0 },
                           Case { ShelfFilter::kHighShelf, -9.0, 0.0, -9.0 }, Case { ShelfFilter::kHighShelf, 24.0, 0.0, 24.0 },
                           Case { ShelfFilter::kPeaking, 6.0, 0.0, 0.0 } })
    {
        ShelfFilter f;
        f.setup (48000.0, c.type, 1000.0, 0.7071, c.gainDb);
        EXPECT_NEAR (dB (magnitudeAt (f, 0.0)), c.lowEndDb, 1.0e-9) << c.type << " " << c.gainDb;
        EXPECT_NEAR (dB (magnitudeAt (f, 24000.0)), c.highEndDb, 1.0e-9) << c.type << " " << c.gainDb;
        // A shelf reaches half its dB gain at the corner, e.g. 3 dB for a 6 dB low shelf, while a
        // peaking filter reaches its full gain at the centre and 0 dB at both ends.
        EXPECT_NEAR (dB (magnitudeAt (f, 1000.0)), c.type == ShelfFilter::kPeaking ? c.gainDb : 0.5 * c.gainDb, 1.0e-9);
    }
}

TEST (ShelfFilter, GainIsHeldWithinTwentyFourDecibels)
{
    ShelfFilter f;
    f.setup (48000.0, ShelfFilter::kHighShelf, 8000.0, 0.7071, 0.0);
    f.setGainDb (40.0);
    // 40 dB clamps to 24 dB, and a NaN gain lands on −24 dB.
    EXPECT_EQ (f.gainDb, 24.0);
    f.setGainDb (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (f.gainDb, -24.0);
    EXPECT_NEAR (dB (magnitudeAt (f, 24000.0)), -24.0, 1.0e-9);

    // A gain change keeps the corner.
    f.setGainDb (-6.0);
    // −6 dB leaves −3 dB at the 8 kHz corner, so changing the gain keeps the corner where it was.
    EXPECT_NEAR (dB (magnitudeAt (f, 8000.0)), -3.0, 1.0e-9);
}

TEST (ShelfFilter, UnknownTypePassesTheSignal)
{
    ShelfFilter f;
    // 7 is none of the named types, and the filter returns each sample unchanged.
    f.setup (48000.0, 7, 1000.0, 0.7071, 12.0);
    EXPECT_EQ (f.process (0.5), 0.5);
    EXPECT_EQ (f.process (-0.25), -0.25);
}

TEST (ShelfFilter, LowCornerHoldsItsGainAtSixteenTimesOversampling)
{
    // 40 Hz at 768 kHz puts the poles within 1e-3 of z = 1: the gain must still come out right.
    ShelfFilter f;
    f.setup (768000.0, ShelfFilter::kLowShelf, 40.0, 0.7071, -12.0);
    double y = 0.0;
    // One second of DC; the output must settle to 10^(−12/20) ≈ 0.2512.
    for (int n = 0; n < 768000; ++n)
        y = f.process (1.0);
    EXPECT_NEAR (y, std::pow (10.0, -12.0 / 20.0), 1.0e-9);
}
