/*
 * Checks the fast exp, log, pow and tanh approximations and the decibel, clamp and sample-rate
 * helpers against the standard library. They are tested at exact points, across wide sweeps and on
 * edge inputs such as NaN, infinities and subnormals. Each test stands alone; the only shared data
 * are the two special values below.
 */
#include "circuits/FastMath.h"
#include "circuits/SafeClamp.h"
#include "circuits/SampleRate.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace ombrix::circuits;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST (FastMath, ExpLimitsAndExactPoints)
{
    // Inputs at or below -700, and minus infinity, flush to exactly zero.
    EXPECT_EQ (fastExp (-700.0), 0.0);
    EXPECT_EQ (fastExp (-800.0), 0.0);
    EXPECT_EQ (fastExp (-kInf), 0.0);
    // NaN is flushed to zero like an underflow rather than propagated.
    EXPECT_EQ (fastExp (kNaN), 0.0);
    // At the upper limit the result must equal std::exp bit for bit, not just closely.
    EXPECT_EQ (fastExp (700.0), std::exp (700.0));
    EXPECT_EQ (fastExp (kInf), kInf);
    EXPECT_EQ (fastExp (0.0), 1.0);
    // The input is ln 2, so the exact answer is 2 and the ratio should be 1.
    EXPECT_NEAR (fastExp (0.6931471805599453) / 2.0, 1.0, 1e-5);

    // Just inside the limits the result is a finite, normal number, not a wrapped exponent.
    EXPECT_NEAR (fastExp (-699.9) / std::exp (-699.9), 1.0, 3e-6);
    EXPECT_NEAR (fastExp (699.9) / std::exp (699.9), 1.0, 3e-6);
}

TEST (FastMath, ExpRelativeErrorAcrossRange)
{
    double worst = 0.0;
    // About 102,000 points, from -699 to 699 in steps of 0.0137, keep clear of the flush limits.
    for (double x = -699.0; x < 699.0; x += 0.0137)
        worst = std::max (worst, std::abs (fastExp (x) / std::exp (x) - 1.0));
    EXPECT_LT (worst, 4e-6);
}

TEST (FastMath, LogExactPointsAndStandardFallbacks)
{
    EXPECT_EQ (fastLog (1.0), 0.0);
    EXPECT_NEAR (fastLog (2.0), 0.6931471805599453, 1e-12);
    // Zero, negative, NaN and infinite inputs give what std::log gives.
    EXPECT_EQ (fastLog (0.0), -kInf);
    EXPECT_TRUE (std::isnan (fastLog (-1.0)));
    EXPECT_TRUE (std::isnan (fastLog (kNaN)));
    EXPECT_EQ (fastLog (kInf), kInf);
}

TEST (FastMath, LogAccuracyAcrossNormalRange)
{
    double worst = 0.0;
    // The geometric sweep spans 600 decades in about 4,400 points. The error is absolute because
    // log values there reach about ±690.
    for (double x = 1e-300; x < 1e300; x *= 1.37)
        worst = std::max (worst, std::abs (fastLog (x) - std::log (x)));
    EXPECT_LT (worst, 1e-9);
    EXPECT_NEAR (fastLog (DBL_MAX), std::log (DBL_MAX), 1e-9);
    EXPECT_NEAR (fastLog (DBL_MIN), std::log (DBL_MIN), 1e-9);
}

TEST (FastMath, LogOfSubnormalsIsRenormalised)
{
    // Every entry lies below DBL_MIN, down to the smallest denormal, and must still match std::log
    // to 1e-9.
    const double subnormals[] = { std::numeric_limits<double>::denorm_min(), DBL_MIN / 3.0, DBL_MIN * 0.999,
                                  1e-310, 4.9e-320 };
    for (double x : subnormals)
        EXPECT_NEAR (fastLog (x), std::log (x), 1e-9) << x;
}

TEST (FastMath, PowFollowsStandardPowForNonPositiveBases)
{
    // A negative base with a fractional exponent gives NaN, and zero or infinite bases follow
    // std::pow's limits.
    EXPECT_TRUE (std::isnan (fastPow (-8.0, 1.0 / 3.0)));
    EXPECT_EQ (fastPow (0.0, 2.0), 0.0);
    EXPECT_EQ (fastPow (0.0, -1.0), kInf);
    EXPECT_TRUE (std::isnan (fastPow (kNaN, 2.0)));
    EXPECT_EQ (fastPow (kInf, 2.0), kInf);
    EXPECT_EQ (fastPow (kInf, -1.0), 0.0);
    EXPECT_EQ (fastPow (1.0, 123.0), 1.0);
    EXPECT_NEAR (fastPow (2.0, 10.0) / 1024.0, 1.0, 1e-5);
    EXPECT_NEAR (fastPow (9.84251968503937, 1.4) / std::pow (9.84251968503937, 1.4), 1.0, 1e-5);
}

TEST (FastMath, DecibelHelpers)
{
    EXPECT_NEAR (dbToGain (20.0), 10.0, 1e-12);
    // -6.0206 dB is 20·log10(0.5), so the gain is 0.5.
    EXPECT_NEAR (dbToGain (-6.020599913279624), 0.5, 1e-12);
    EXPECT_NEAR (dbToGainFast (-6.0) / dbToGain (-6.0), 1.0, 3e-6);
    EXPECT_NEAR (dbToGainFast (12.0) / dbToGain (12.0), 1.0, 3e-6);
    EXPECT_NEAR (gainToDb (10.0), 20.0, 1e-12);
    EXPECT_NEAR (gainToDbFast (0.5), -6.020599913279624, 1e-9);

    // Zero, negative and NaN gains all report a -120 dB floor, in both the exact and the fast
    // version.
    for (double g : { 0.0, -1.0, kNaN })
    {
        EXPECT_EQ (gainToDb (g), -120.0);
        EXPECT_EQ (gainToDbFast (g), -120.0);
    }
}

TEST (FastMath, ClampSafeMapsNaNToLowerBound)
{
    EXPECT_EQ (clampSafe (kNaN, -1.0, 1.0), -1.0);
    EXPECT_EQ (clampSafe (kInf, -1.0, 1.0), 1.0);
    EXPECT_EQ (clampSafe (-kInf, -1.0, 1.0), -1.0);
    EXPECT_EQ (clampSafe (0.25, -1.0, 1.0), 0.25);
    EXPECT_EQ (clampSafe (7, 0, 4), 4);
    EXPECT_EQ (clampSafe (-3, 0, 4), 0);
}

TEST (FastMath, SampleRateSanitising)
{
    // Anything below 1000 Hz, NaN and negatives included, rises to 1000. Rates above pass
    // unchanged, 768 kHz included, and infinity becomes kMaxSampleRate.
    const struct { double in, out; } cases[] = {
        { kNaN, 1000.0 }, { -48000.0, 1000.0 }, { 0.0, 1000.0 }, { 999.0, 1000.0 }, { 1000.0, 1000.0 },
        { 1000.5, 1000.5 }, { 44100.0, 44100.0 }, { 768000.0, 768000.0 }, { kInf, kMaxSampleRate },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseSampleRate (c.in), c.out) << c.in;
}

TEST (FastMath, TanhSaturatesExactlyAndTracksTheLibrary)
{
    EXPECT_EQ (fastTanh (18.5), 1.0);
    EXPECT_EQ (fastTanh (-18.5), -1.0);
    EXPECT_EQ (fastTanh (0.0), 0.0);
    // NaN maps to -1 rather than propagating.
    EXPECT_EQ (fastTanh (kNaN), -1.0);
    for (double x = -20.0; x <= 20.0; x += 0.173)
        EXPECT_NEAR (fastTanh (x), std::tanh (x), 5e-6) << x;
}
