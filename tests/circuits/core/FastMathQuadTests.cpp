/*
 * Under OMBRIX_HAS_WIDE_LANES, checks the four-lane AVX kernels against the scalar fastExp,
 * fastLog, fastTanh and clampSafe bit for bit. quadInputs builds the arguments. expectLanesMatch
 * places each argument beside three partners and hands them to runQuad, which picks a kernel by
 * the Kernel value. The last test runs in every build and checks the runtime switch:
 * wideLanesAvailable must follow processorHasWideLanes unless setWideLanesAllowed has turned the
 * lanes off.
 */
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/SafeClamp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace ombrix::circuits;

#if OMBRIX_HAS_WIDE_LANES
namespace
{
std::uint64_t bitsOf (double v) { return std::bit_cast<std::uint64_t> (v); }

// Selects which four-lane kernel runQuad runs on one group of four arguments.
enum class Kernel
{
    exp,
    expInRange,
    log,
    tanh,
    // The two both-signs entries call the same function and differ only in which of its two
    // outputs is checked.
    expBothPlus,
    expBothMinus,
    clamp
};

/** Runs one four-lane kernel on four arguments. */
[[OMBRIX_WIDE_LANES]] void runQuad (Kernel kernel, const double* in, double* out)
{
    // Unaligned loads and stores, because the callers pass plain double arrays without alignment.
    const __m256d x = _mm256_loadu_pd (in);
    // minus receives whichever output of the both-signs kernel is not under test.
    __m256d y {}, minus {};
    // clang-format off
    switch (kernel)
    {
        case Kernel::exp:          y = fastExpQuad (x); break;
        case Kernel::expInRange:   y = fastExpQuadInRange (x); break;
        case Kernel::log:          y = fastLogQuad (x); break;
        case Kernel::tanh:         y = fastTanhQuad (x); break;
        // Swapping the output arguments routes the plus result into y here and the minus result
        // into y on the next line.
        case Kernel::expBothPlus:  fastExpQuadBothSigns (x, y, minus); break;
        case Kernel::expBothMinus: fastExpQuadBothSigns (x, minus, y); break;
        // The bounds are fixed at -1 and 1, the same bounds the scalar clampSafe gets in the test
        // below.
        case Kernel::clamp:        y = clampSafeQuad (x, _mm256_set1_pd (-1.0), _mm256_set1_pd (1.0)); break;
    }
    // clang-format on
    _mm256_storeu_pd (out, y);
}

/** Every branch edge, the special values, both ranges swept, and the exponential's
    rounding ties (n + 1/2) ln2 with their neighbours. */
std::vector<double> quadInputs()
{
    // Signed zeros, subnormals, DBL_MIN and half of it, both infinities, NaN of both signs, and
    // neighbours of sqrt(2), plus or minus 700 and 18, along with 350.
    std::vector<double> values = { 0.0, -0.0, 4.9e-324, -4.9e-324, 1e-310, DBL_MIN, DBL_MIN * 0.5, DBL_MAX, -DBL_MAX,
                                   INFINITY, -INFINITY, NAN, -NAN, 1.0, -1.0, 1.4142135623730951,
                                   std::nextafter (1.4142135623730951, 0.0), std::nextafter (1.4142135623730951, 2.0),
                                   2.0, 0.5, 700.0, std::nextafter (700.0, 0.0), -700.0, std::nextafter (-700.0, 0.0),
                                   709.5, 710.0, -745.0, 18.0, -18.0, std::nextafter (18.0, 0.0), 350.0, -350.0,
                                   40.0, -40.0, 1e-6, 1e6, 1e-300, 1e300 };
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 20000; ++i)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = static_cast<double> (state >> 11) * 0x1.0p-53;
        // Uniform in [-800, 800), which also reaches past the plus or minus 700 limit.
        values.push_back ((unit - 0.5) * 1600.0);
        // Mantissas in [0.5, 1.5) scaled over exponents -100 to 99.
        values.push_back (std::ldexp (unit + 0.5, (i % 200) - 100));
    }
    // (n + 1/2) ln2 with its neighbours on each side; n from -1010 to 1009 keeps x between about
    // -699.7 and 699.7.
    for (int n = -1010; n <= 1009; ++n)
    {
        const double x = (n + 0.5) * kLn2;
        for (const double v : { x, std::nextafter (x, 1000.0), std::nextafter (x, -1000.0) })
            values.push_back (v);
    }
    return values;
}

/** Each argument in every lane position beside different partners, so that one lane may
    take a special path while the others do not. */
template <typename Scalar>
void expectLanesMatch (Kernel kernel, Scalar scalar, bool inRangeOnly = false)
{
    std::vector<double> values;
    for (const double v : quadInputs())
        if (! inRangeOnly || (v > -700.0 && v < 700.0))
            values.push_back (v);
    const auto n = values.size();
    int mismatches = 0;
    // No new group of four starts after five mismatches, which keeps a broken kernel from flooding
    // the log.
    for (std::size_t i = 0; i < n && mismatches < 5; ++i)
    {
        // The partner indices use different multipliers, so each argument meets varying neighbours
        // in lanes 1 to 3.
        const double in[4] = { values[i], values[(i * 7 + 3) % n], values[(i * 13 + 5) % n], values[(i * 31 + 11) % n] };
        double out[4];
        runQuad (kernel, in, out);
        for (int lane = 0; lane < 4; ++lane)
            if (bitsOf (out[lane]) != bitsOf (scalar (in[lane])))
                ADD_FAILURE() << "argument " << in[lane] << " in lane " << lane << ": " << out[lane]
                              << " against " << scalar (in[lane]) << (++mismatches, "");
    }
}
} // namespace

TEST (FastMathQuad, EveryLaneEqualsTheScalarFunctionBitForBit)
{
    // Skipped at run time because the four-lane kernels use instructions the processor may lack.
    if (! processorHasWideLanes())
        GTEST_SKIP() << "this processor has no AVX2";

    expectLanesMatch (Kernel::exp, [] (double x) { return fastExp (x); });
    // The in-range kernel and both both-signs entries receive only arguments strictly inside
    // (-700, 700).
    expectLanesMatch (
        Kernel::expInRange, [] (double x) { return fastExp (x); }, true);
    expectLanesMatch (Kernel::log, [] (double x) { return fastLog (x); });
    expectLanesMatch (Kernel::tanh, [] (double x) { return fastTanh (x); });
    expectLanesMatch (
        Kernel::expBothPlus, [] (double x) { return fastExp (x); }, true);
    expectLanesMatch (
        Kernel::expBothMinus, [] (double x) { return fastExp (-x); }, true);
    expectLanesMatch (Kernel::clamp, [] (double x) { return clampSafe (x, -1.0, 1.0); });
}
#endif

// Runs in every build, whether or not the four-lane kernels were compiled.
TEST (WideLanes, TheSwitchTurnsThemOffAndBackOnWhereTheProcessorHasThem)
{
    // Set where the tests run on an emulated processor without AVX2.
    if (std::getenv ("OMBRIX_EXPECT_NO_WIDE_LANES") != nullptr)
    {
        EXPECT_FALSE (processorHasWideLanes());
    }

    // Availability follows the processor probe by default; switching it off must hide the lanes,
    // and switching it back on restores the probe's answer rather than forcing true.
    EXPECT_EQ (wideLanesAvailable(), processorHasWideLanes());
    setWideLanesAllowed (false);
    EXPECT_FALSE (wideLanesAvailable());
    setWideLanesAllowed (true);
    EXPECT_EQ (wideLanesAvailable(), processorHasWideLanes());
}
