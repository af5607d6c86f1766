#include "circuits/core/FastMath.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace ombrix::circuits;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST (FastMath, ExpLimitsAndExactPoints)
{
    EXPECT_EQ (fastExp (-700.0), 0.0);
    EXPECT_EQ (fastExp (-800.0), 0.0);
    EXPECT_EQ (fastExp (-kInf), 0.0);
    EXPECT_EQ (fastExp (kNaN), 0.0);
    EXPECT_EQ (fastExp (700.0), std::exp (700.0));
    EXPECT_EQ (fastExp (kInf), kInf);
    EXPECT_EQ (fastExp (0.0), 1.0);
    EXPECT_NEAR (fastExp (0.6931471805599453) / 2.0, 1.0, 1e-5);

    // Just inside the limits the result is a finite, normal number, not a wrapped exponent.
    EXPECT_NEAR (fastExp (-699.9) / std::exp (-699.9), 1.0, 3e-6);
    EXPECT_NEAR (fastExp (699.9) / std::exp (699.9), 1.0, 3e-6);
}

TEST (FastMath, ExactValuesOfTheReductionAndPolynomials)
{
    // Values of the range reduction and the fixed polynomials evaluated step by step in
    // double precision; any change of rounding, coefficient or evaluation order shows here.
    const struct
    {
        double x, exp;
    } exps[] = {
        { 1.0, 2.7182794038926206 },
        { -1.0, 0.36787888592170004 },
        { 10.0, 22026.44983744064 },
        { -5.5, 0.004086771438417639 },
        // x * log2(e) is exactly 0.5, -0.5 and 2.5 here: the reduction rounds ties to even
        // (k = 0, 0, 2); rounding away from zero would give 1.414208977153438,
        // 0.7071055155206425 and 5.656835908613753.
        { 0x1.62e42fefa39efp-2, 1.414211031041285 },
        { -0x1.62e42fefa39efp-2, 0.707104488576719 },
        { 0x1.bb9d3beb8c86bp+0, 5.65684412416514 },
    };
    for (const auto& c : exps)
        EXPECT_EQ (fastExp (c.x), c.exp) << c.x;

    const struct
    {
        double x, log;
    } logs[] = {
        { 10.0, 2.302585092993984 },
        { 0.3, -1.2039728043259406 },
        { 1.5, 0.4054651081097808 },
        { 1e300, 690.7755278982156 },
        { 1e-310, -713.8013788281542 },
        { std::numeric_limits<double>::denorm_min(), -744.4400719213812 },
    };
    for (const auto& c : logs)
        EXPECT_EQ (fastLog (c.x), c.log) << c.x;

    EXPECT_EQ (fastPow (9.84251968503937, 1.4), 24.566797759278707);
    EXPECT_EQ (fastPow (2.0, 0.5), 1.414211031041285);
}

TEST (FastMath, ExpRelativeErrorAcrossRange)
{
    double worst = 0.0;
    for (double x = -699.0; x < 699.0; x += 0.0137)
        worst = std::max (worst, std::abs (fastExp (x) / std::exp (x) - 1.0));
    EXPECT_LT (worst, 4e-6);
}

TEST (FastMath, LogExactPointsAndStandardFallbacks)
{
    EXPECT_EQ (fastLog (1.0), 0.0);
    EXPECT_NEAR (fastLog (2.0), 0.6931471805599453, 1e-12);
    EXPECT_EQ (fastLog (0.0), -kInf);
    EXPECT_TRUE (std::isnan (fastLog (-1.0)));
    EXPECT_TRUE (std::isnan (fastLog (kNaN)));
    EXPECT_EQ (fastLog (kInf), kInf);
}

TEST (FastMath, LogAccuracyAcrossNormalRange)
{
    double worst = 0.0;
    for (double x = 1e-300; x < 1e300; x *= 1.37)
        worst = std::max (worst, std::abs (fastLog (x) - std::log (x)));
    EXPECT_LT (worst, 1e-9);
    EXPECT_NEAR (fastLog (DBL_MAX), std::log (DBL_MAX), 1e-9);
    EXPECT_NEAR (fastLog (DBL_MIN), std::log (DBL_MIN), 1e-9);
}

TEST (FastMath, LogOfSubnormalsIsRenormalised)
{
    const double subnormals[] = { std::numeric_limits<double>::denorm_min(), DBL_MIN / 3.0, DBL_MIN * 0.999,
                                  1e-310, 4.9e-320 };
    for (double x : subnormals)
        EXPECT_NEAR (fastLog (x), std::log (x), 1e-9) << x;
}

TEST (FastMath, PowFollowsStandardPowForNonPositiveBases)
{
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
    EXPECT_NEAR (dbToGain (-6.020599913279624), 0.5, 1e-12);
    EXPECT_NEAR (dbToGainFast (-6.0) / dbToGain (-6.0), 1.0, 3e-6);
    EXPECT_NEAR (dbToGainFast (12.0) / dbToGain (12.0), 1.0, 3e-6);
    EXPECT_NEAR (gainToDb (10.0), 20.0, 1e-12);
    // fastLog is exact at powers of two, so the decibel factor alone decides these: only
    // the correctly rounded 20 / ln 10 gives the correctly rounded 20 log10(2).
    EXPECT_EQ (gainToDbFast (2.0), 6.020599913279624);
    EXPECT_EQ (gainToDbFast (0.5), -6.020599913279624);
    EXPECT_NEAR (gainToDbFast (10.0), 20.0, 1e-12);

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

namespace
{
// The clamp as plain comparisons: what every clamp must give bit for bit, signed zeros and
// NaN included, whichever instructions it runs on.
double comparedClamp (double x, double lo, double hi)
{
    if (x > hi)
        return hi;
    if (! (x >= lo))
        return lo;
    return x;
}

std::uint64_t bitsOf (double x)
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}
} // namespace

TEST (FastMath, ClampSafeToFixedBoundsIsTheComparisonsBitForBit)
{
    // Bounds fixed at the call, as in the per-sample code: non-zero, zero, equal and
    // signed-zero bounds against NaN, infinities, signed zeros and the bounds themselves.
    const double inputs[] = { kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0,
                              1e-300, -1e-300, 4.9e-324, -4.9e-324, 3.0, 1.0000000000000002, 0.9999999999999999 };
    for (const double x : inputs)
    {
        EXPECT_EQ (bitsOf (clampSafe (x, -1.0, 1.0)), bitsOf (comparedClamp (x, -1.0, 1.0))) << x;
        EXPECT_EQ (bitsOf (clampSafe (x, 0.5, 2.0)), bitsOf (comparedClamp (x, 0.5, 2.0))) << x;
        EXPECT_EQ (bitsOf (clampSafe (x, -2.0, 0.0)), bitsOf (comparedClamp (x, -2.0, 0.0))) << x;
        EXPECT_EQ (bitsOf (clampSafe (x, -2.0, -0.0)), bitsOf (comparedClamp (x, -2.0, -0.0))) << x;
        EXPECT_EQ (bitsOf (clampSafe (x, 0.0, 4.0)), bitsOf (comparedClamp (x, 0.0, 4.0))) << x;
        EXPECT_EQ (bitsOf (clampSafe (x, -0.0, 4.0)), bitsOf (comparedClamp (x, -0.0, 4.0))) << x;
        EXPECT_EQ (bitsOf (clampSafe (x, 1.0, 1.0)), bitsOf (comparedClamp (x, 1.0, 1.0))) << x;
        // Crossed bounds: the upper one wins above it, the lower one everywhere else.
        EXPECT_EQ (bitsOf (clampSafe (x, 2.0, 1.0)), bitsOf (comparedClamp (x, 2.0, 1.0))) << x;
    }
}

TEST (FastMath, SampleRateSanitising)
{
    const struct
    {
        double in, out;
    } cases[] = {
        { kNaN, 1000.0 },
        { -48000.0, 1000.0 },
        { 0.0, 1000.0 },
        { 999.0, 1000.0 },
        { 1000.0, 1000.0 },
        { 1000.5, 1000.5 },
        { 44100.0, 44100.0 },
        { 768000.0, 768000.0 },
        { kInf, kMaxSampleRate },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseSampleRate (c.in), c.out) << c.in;
}

TEST (FastMath, TanhSaturatesExactlyAndTracksTheLibrary)
{
    EXPECT_EQ (fastTanh (18.5), 1.0);
    EXPECT_EQ (fastTanh (-18.5), -1.0);
    EXPECT_EQ (fastTanh (0.0), 0.0);
    EXPECT_EQ (fastTanh (kNaN), -1.0);
    for (double x = -20.0; x <= 20.0; x += 0.173)
        EXPECT_NEAR (fastTanh (x), std::tanh (x), 5e-6) << x;
}
