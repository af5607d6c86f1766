#include "circuits/core/FastMathPair.h"
#include "circuits/core/SafeClamp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

using namespace ombrix::circuits;

namespace
{
std::uint64_t bitsOf (double v) { return std::bit_cast<std::uint64_t> (v); }

/** Inputs for both functions: every branch edge, the special values, and a sweep. */
std::vector<double> pairInputs()
{
    std::vector<double> values = { 0.0, -0.0, 4.9e-324, -4.9e-324, 1e-310, DBL_MIN, DBL_MIN * 0.5, DBL_MAX, -DBL_MAX,
                                   INFINITY, -INFINITY, NAN, -NAN, 1.0, -1.0, 1.4142135623730951,
                                   std::nextafter (1.4142135623730951, 0.0), std::nextafter (1.4142135623730951, 2.0),
                                   2.0, 0.5, 700.0, std::nextafter (700.0, 0.0), -700.0, std::nextafter (-700.0, 0.0),
                                   709.5, 710.0, -745.0, 40.0, -40.0, 1e-6, 1e6, 1e-300, 1e300 };
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 20000; ++i)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = static_cast<double> (state >> 11) * 0x1.0p-53;
        values.push_back ((unit - 0.5) * 1600.0);                    // the exponential's whole range and beyond
        values.push_back (std::ldexp (unit + 0.5, (i % 200) - 100)); // the logarithm's mantissas over many octaves
    }
    return values;
}

template <typename Pair, typename Scalar>
void expectLanesMatch (Pair pair, Scalar scalar)
{
    const auto values = pairInputs();
    // Lanes get different inputs, so one may take a special path while the other does not.
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const double a = values[i];
        const double b = values[(i * 7 + 3) % values.size()];
        alignas (16) double out[2];
        _mm_store_pd (out, pair (_mm_setr_pd (a, b)));
        ASSERT_EQ (bitsOf (out[0]), bitsOf (scalar (a))) << a;
        ASSERT_EQ (bitsOf (out[1]), bitsOf (scalar (b))) << b;
    }
}
void expectTanhLanesMatchAround (double edge)
{
    for (const double x : { std::nextafter (edge, -INFINITY), edge, std::nextafter (edge, INFINITY) })
    {
        alignas (16) double out[2];
        _mm_store_pd (out, fastTanhPair (_mm_setr_pd (x, -x)));
        ASSERT_EQ (bitsOf (out[0]), bitsOf (fastTanh (x))) << x;
        ASSERT_EQ (bitsOf (out[1]), bitsOf (fastTanh (-x))) << x;
    }
}
} // namespace

TEST (FastMathPair, ExpLanesEqualTheScalarFunctionBitForBit)
{
    expectLanesMatch (fastExpPair, fastExp);
}

TEST (FastMathPair, LogLanesEqualTheScalarFunctionBitForBit)
{
    expectLanesMatch (fastLogPair, fastLog);
}

TEST (FastMathPair, TanhLanesEqualTheScalarFunctionBitForBit)
{
    expectLanesMatch (fastTanhPair, fastTanh);
    for (const double edge : { 18.0, -18.0, 350.0, -350.0 })
        expectTanhLanesMatchAround (edge);
}

TEST (FastMathPair, ClampAndSelectFollowTheScalarRules)
{
    const double values[] = { -3.0, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, NAN, INFINITY, -INFINITY };
    for (const double a : values)
    {
        for (const double b : values)
        {
            alignas (16) double out[2];
            _mm_store_pd (out, clampSafePair (_mm_setr_pd (a, b), _mm_set1_pd (-1.0), _mm_set1_pd (1.0)));
            ASSERT_EQ (bitsOf (out[0]), bitsOf (clampSafe (a, -1.0, 1.0))) << a;
            ASSERT_EQ (bitsOf (out[1]), bitsOf (clampSafe (b, -1.0, 1.0))) << b;

            _mm_store_pd (out, selectPair (_mm_cmpgt_pd (_mm_setr_pd (a, b), _mm_setzero_pd()), _mm_set1_pd (1.0), _mm_set1_pd (2.0)));
            EXPECT_EQ (out[0], a > 0.0 ? 1.0 : 2.0);
            EXPECT_EQ (out[1], b > 0.0 ? 1.0 : 2.0);
        }
    }
}

namespace
{
// Tables for the kernels built for dependency chains: the rounding ties of the exponential's k
// and the powers of two where the root's guessed k meets its tie.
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

} // namespace

TEST (FastMathPair, ExpAtItsRoundingTiesAndBothSignsEqualTheScalarFunction)
{
    const auto args = expArguments();
    EXPECT_EQ (countMismatches (
                   args, [] (__m128d x) { return fastExpPairInRange (x); },
                   [] (double x) { return fastExp (x); }),
               0);
    EXPECT_EQ (countMismatches (
                   args, [] (__m128d x) { __m128d plus, minus; fastExpPairBothSigns (x, plus, minus); return plus; },
                   [] (double x) { return fastExp (x); }),
               0);
    EXPECT_EQ (countMismatches (
                   args, [] (__m128d x) { __m128d plus, minus; fastExpPairBothSigns (x, plus, minus); return minus; },
                   [] (double x) { return fastExp (-x); }),
               0);
}
