#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

/** ln(10) / 20: turns decibels into the argument of an exponential. */
inline constexpr double kDbToNeper = 0.11512925464970229;
/** 20 / ln(10), correctly rounded: turns a natural logarithm into decibels. */
inline constexpr double kNeperToDb = 8.685889638065037;
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kLog2e = 1.4426950408889634;

/** The constants of fastExp and fastLog, shared with their two-lane forms (FastMathPair.h),
    which must give the same results bit for bit. */
namespace fastmath
{
/** Adding and subtracting 1.5 * 2^52 rounds to the nearest integer, ties to even. */
inline constexpr double kRoundingBias = 6755399441055744.0;
inline constexpr double kExpC3 = 0.16666666666666666;
inline constexpr double kExpC4 = 0.041666666666666664;
inline constexpr double kExpC5 = 0.008333333333333333;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kLogC1 = 0.3333333333333333;
inline constexpr double kLogC2 = 0.2;
inline constexpr double kLogC3 = 0.14285714285714285;
inline constexpr double kLogC4 = 0.1111111111111111;
inline constexpr double kLogC5 = 0.09090909090909091;
} // namespace fastmath

/** e^x for the per-sample code: exactly 0 at or below -700 (and for NaN), the standard
    exp from 700 up, a degree-5 polynomial on the reduced argument in between
    (relative error about 2e-6). */
inline double fastExp (double x) noexcept
{
    if (! (x > -700.0))
        return 0.0;
    if (x >= 700.0)
        return std::exp (x);

    // Adding and subtracting 1.5 * 2^52 rounds to the nearest integer, ties to even,
    // without a library call (|x * log2e| stays far below 2^51 here).
    using namespace fastmath;
    const double k = (x * kLog2e + kRoundingBias) - kRoundingBias;
    const double r = x - k * kLn2;
    const double p = 1.0 + r * (1.0 + r * (0.5 + r * (kExpC3 + r * (kExpC4 + r * kExpC5))));

    // |k| <= 1010 and p lies in [0.7, 1.5], so the exponent field cannot over- or underflow.
    const auto shift = static_cast<std::uint64_t> (static_cast<std::int64_t> (k)) << 52;
    return std::bit_cast<double> (std::bit_cast<std::uint64_t> (p) + shift);
}

/** Natural logarithm for the per-sample code (absolute error about 1e-13 near 1);
    zero, negative, infinite and NaN arguments get the standard log's answer. */
inline double fastLog (double x) noexcept
{
    if (! (x > 0.0 && x <= DBL_MAX))
        return std::log (x);

    int exponentOffset = 0;

    // A subnormal has no implicit leading bit: scale it into the normal range first,
    // or its exponent field would read as -1023 and the result be off by up to 36.
    if (x < DBL_MIN)
    {
        x *= 4503599627370496.0; // 2^52
        exponentOffset = -52;
    }

    const auto bits = std::bit_cast<std::uint64_t> (x);
    int e = static_cast<int> (bits >> 52) - 1023 + exponentOffset;
    double m = std::bit_cast<double> ((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);

    if (m >= fastmath::kSqrt2)
    {
        m *= 0.5;
        ++e;
    }

    const double s = (m - 1.0) / (m + 1.0);
    const double t = s * s;
    using namespace fastmath;
    const double series = 1.0 + t * (kLogC1 + t * (kLogC2 + t * (kLogC3 + t * (kLogC4 + t * kLogC5))));
    return 2.0 * s * series + static_cast<double> (e) * kLn2;
}

/** base^power through fastExp and fastLog; a base not above 0 (or NaN) goes to the
    standard pow, so negative bases give its NaN rather than a real root. */
inline double fastPow (double base, double power) noexcept
{
    if (! (base > 0.0))
        return std::pow (base, power);
    return fastExp (fastLog (base) * power);
}

/** tanh through fastExp: exactly +-1 beyond |x| = 18, where the fast form would only add
    rounding noise; a NaN argument gives -1. */
inline double fastTanh (double x) noexcept
{
    if (x > 18.0)
        return 1.0;
    if (x < -18.0)
        return -1.0;
    return 1.0 - 2.0 / (fastExp (2.0 * x) + 1.0);
}

/** 10^(dB/20) through the standard power function. */
inline double dbToGain (double dB) noexcept
{
    return std::pow (10.0, dB / 20.0);
}

/** 10^(dB/20) through fastExp. */
inline double dbToGainFast (double dB) noexcept
{
    return fastExp (dB * kDbToNeper);
}

/** 20 log10(gain); -120 for a gain not above 0 (and NaN). */
inline double gainToDb (double gain) noexcept
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -120.0;
}

/** 20 log10(gain) through fastLog; -120 for a gain not above 0 (and NaN). */
inline double gainToDbFast (double gain) noexcept
{
    return gain > 0.0 ? kNeperToDb * fastLog (gain) : -120.0;
}

} // namespace ombrix::circuits
