#pragma once

// What the amplifier stages' reference tests share: long double arithmetic with either the
// stages' own fast exponential and logarithm (to see what a stage's solving adds) or the
// library's (to see what the fast maths add), a bisection that runs to the last bit, and the
// error measure.

#include "circuits/core/FastMath.h"
#include "circuits/stages/TubeStage.h"

#include <cmath>
#include <string>
#include <vector>

namespace ombrix::circuits::testing
{

using real = long double;

/** The elementary functions of a reference: the stages' fast ones (evaluated in double, as
    the stages evaluate them) or the library's in long double. */
struct ReferenceMaths
{
    bool fast;

    real exp (real x) const { return fast ? (real) fastExp ((double) x) : std::exp (x); }
    real log (real x) const { return fast ? (real) fastLog ((double) x) : std::log (x); }
    real log1p (real x) const { return fast ? (real) log1pFast ((double) x) : std::log1p (x); }
    real tanh (real x) const { return fast ? (real) fastTanh ((double) x) : std::tanh (x); }
    real sqrt (real x) const { return fast ? exp (0.5L * log (x)) : std::sqrt (x); }
};

/** A root of an increasing f between lo and hi (f (lo) <= 0 <= f (hi)), bracketed until the
    bracket holds two neighbouring long doubles. */
template <typename F>
real bisect (F f, real lo, real hi)
{
    for (int i = 0; i < 20000; ++i)
    {
        const real mid = (lo + hi) / 2;
        if (! (mid > lo && mid < hi))
            break;
        (f (mid) > 0 ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

/** RMS of (actual - expected) over the RMS of expected. */
inline double relativeRmsError (const std::vector<double>& actual, const std::vector<real>& expected)
{
    real error = 0, signal = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const real d = (real) actual[i] - expected[i];
        error += d * d;
        signal += expected[i] * expected[i];
    }
    return (double) std::sqrt (error / signal);
}

/** The largest of errorAt (dB) over the levels from -100 to 0 dBFS in 1 dB steps; where
    names the level it was found at. */
template <typename ErrorAt>
double worstOverLevels (ErrorAt errorAt, std::string& where)
{
    double worst = 0.0;
    for (int dB = -100; dB <= 0; ++dB)
    {
        const double error = errorAt (dB);
        if (! (error <= worst))
        {
            worst = error;
            where = std::to_string (dB) + " dBFS";
        }
    }
    return worst;
}

/** One period of a sine of the given peak, 96 samples (1 kHz at 96 kHz). */
inline std::vector<double> sinePeriod (double peak)
{
    std::vector<double> x;
    for (int i = 0; i < 96; ++i)
        x.push_back (peak * std::sin (6.283185307179586 * i / 96.0));
    return x;
}

} // namespace ombrix::circuits::testing
