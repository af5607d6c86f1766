#include "circuits/FastMathPair.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace ombrix::circuits;

namespace
{
std::uint64_t bitsOf (double x) { return std::bit_cast<std::uint64_t> (x); }

double lane (__m128d v, int index)
{
    alignas (16) double out[2];
    _mm_store_pd (out, v);
    return out[index];
}

/** Runs a two-lane function over the arguments, each one in both lanes and beside a different
    partner, and counts the lanes that differ from the scalar function by any bit. */
template <typename Pair, typename Scalar>
int countMismatches (const std::vector<double>& args, Pair pair, Scalar scalar)
{
    int mismatches = 0;
    const auto n = args.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const double a = args[i], b = args[(i * 7919 + 13) % n];
        const __m128d result = pair (_mm_set_pd (b, a));
        if (bitsOf (lane (result, 0)) != bitsOf (scalar (a)))
        {
            if (++mismatches < 5)
                ADD_FAILURE() << "argument " << a << " (lane 0)";
        }
        if (bitsOf (lane (result, 1)) != bitsOf (scalar (b)))
        {
            if (++mismatches < 5)
                ADD_FAILURE() << "argument " << b << " (lane 1)";
        }
    }
    return mismatches;
}

/** Exponential arguments inside (-700, 700): a dense sweep plus the rounding ties of k,
    (n + 1/2) ln2, and their neighbours. */
std::vector<double> expArguments()
{
    std::vector<double> args { 0.0, -0.0, 1e-300, -1e-300, 699.999, -699.999, 18.0, -18.0, 36.0, -36.0 };
    for (double x = -699.99; x < 700.0; x += 0.01373)
        args.push_back (x);
    for (int n = -1010; n <= 1009; ++n)
    {
        double x = (n + 0.5) * kLn2;
        if (std::abs (x) >= 700.0)
            continue;
        args.push_back (x);
        for (int step = 0; step < 3; ++step)
        {
            args.push_back (std::nextafter (x, 1000.0));
            args.push_back (std::nextafter (x, -1000.0));
            x = std::nextafter (x, 1000.0);
        }
    }
    return args;
}

/** Normal, finite magnitudes of both signs: the limits, powers of two (odd and even exponents,
    where the guessed k of the root meets its tie), the sqrt2 switch of the mantissa, and
    log-uniform values from a fixed stream. */
std::vector<double> logArguments()
{
    std::vector<double> args { DBL_MIN, DBL_MAX, std::nextafter (DBL_MIN, 1.0), std::nextafter (DBL_MAX, 0.0),
                               1.0, std::nextafter (1.0, 2.0), std::nextafter (1.0, 0.0), 1e6, -1e6 };
    for (int e = -1022; e <= 1023; ++e)
    {
        for (double m : { 1.0, fastmath::kSqrt2 })
        {
            double x = std::ldexp (m, e);
            if (! (x <= DBL_MAX))
                continue;
            args.push_back (x);
            args.push_back (std::nextafter (x, 0.0));
            args.push_back (std::nextafter (x, DBL_MAX));
        }
    }
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 40000; ++i)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double exponent = -1020.0 + 2040.0 * static_cast<double> (state >> 11) * 0x1.0p-53;
        args.push_back (std::exp2 (exponent));
    }
    const auto count = args.size();
    for (std::size_t i = 0; i < count; i += 3)
        args.push_back (-args[i]);
    return args;
}
} // namespace

TEST (FastMathPair, ExponentialsEqualTheScalarFunctionBitForBit)
{
    const auto args = expArguments();
    EXPECT_EQ (countMismatches (args, [] (__m128d x) { return fastpair::expInRange (x); },
                                [] (double x) { return fastExp (x); }), 0);
    EXPECT_EQ (countMismatches (args, [] (__m128d x)
                                { __m128d plus, minus; fastpair::expInRangeBothSigns (x, plus, minus); return plus; },
                                [] (double x) { return fastExp (x); }), 0);
    EXPECT_EQ (countMismatches (args, [] (__m128d x)
                                { __m128d plus, minus; fastpair::expInRangeBothSigns (x, plus, minus); return minus; },
                                [] (double x) { return fastExp (-x); }), 0);
}

TEST (FastMathPair, LogarithmsAndTheirRootEqualTheScalarFunctionsBitForBit)
{
    const auto args = logArguments();
    EXPECT_EQ (countMismatches (args, [] (__m128d x) { return fastpair::logOfMagnitude (x); },
                                [] (double x) { return fastLog (std::abs (x)); }), 0);
    EXPECT_EQ (countMismatches (args, [] (__m128d x) { return fastpair::expHalfLogOfMagnitude (x); },
                                [] (double x) { return fastExp (0.5 * fastLog (std::abs (x))); }), 0);
}

TEST (FastMathPair, RangeMasksAndTheRootOutsideItsRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const auto normal = [] (double a, double b) { return _mm_movemask_pd (fastpair::isNormalMagnitude (_mm_set_pd (b, a))); };
    EXPECT_EQ (normal (DBL_MIN, -DBL_MAX), 3);
    EXPECT_EQ (normal (0.0, -0.0), 0);
    EXPECT_EQ (normal (std::nextafter (DBL_MIN, 0.0), 1.0), 2);
    EXPECT_EQ (normal (inf, nan), 0);

    // Lanes outside the range still give a finite positive value: the transformer multiplies it
    // by a zero sign at a zero rate.
    for (double x : { 0.0, -0.0, 1e-310, -4.9e-324, inf, -inf })
    {
        const double root = lane (fastpair::expHalfLogOfMagnitude (_mm_set_pd (1.0, x)), 0);
        EXPECT_TRUE (std::isfinite (root) && root > 0.0) << x;
    }

    const __m128d picked = fastpair::select (_mm_castsi128_pd (_mm_set_epi64x (0, -1)), _mm_set_pd (2.0, 1.0),
                                             _mm_set_pd (4.0, 3.0));
    EXPECT_EQ (lane (picked, 0), 1.0);
    EXPECT_EQ (lane (picked, 1), 4.0);
}
