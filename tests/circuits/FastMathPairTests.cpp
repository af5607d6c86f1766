#include "circuits/FastMathPair.h"
#include "circuits/SafeClamp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>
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
            values.push_back ((unit - 0.5) * 1600.0);                  // the exponential's whole range and beyond
            values.push_back (std::ldexp (unit + 0.5, (i % 200) - 100));  // the logarithm's mantissas over many octaves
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
