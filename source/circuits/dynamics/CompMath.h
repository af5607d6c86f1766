#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <cmath>
#include <emmintrin.h>
#include <limits>

namespace ombrix::circuits
{

// Upper bound for one-sided clamps: clampSafe still sends NaN to the lower bound.
inline constexpr double kNoUpperBound = std::numeric_limits<double>::infinity();

// One-pole follower coefficient for a time constant in ms: y += (x - y) * coef.
// Times shorter than 10 us are held there so the coefficient never reaches 1 by rounding.
inline double compTimeCoef (double ms, double sampleRate) noexcept
{
    const double seconds = clampSafe (ms * 0.001, 1.0e-5, kNoUpperBound);
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

// A time coefficient that recomputes its exponential only when the time or the rate moves:
// the sections push every setting every block, and most blocks change nothing.
class TimeCoefCache
{
public:
    double get (double ms, double sampleRate) noexcept
    {
        if (ms != lastMs || sampleRate != lastRate)
        {
            lastMs = ms;
            lastRate = sampleRate;
            coef = compTimeCoef (ms, sampleRate);
        }
        return coef;
    }

private:
    double lastMs = -1.0;
    double lastRate = -1.0;
    double coef = 0.0;
};

// The gain for a reduction in dB, fastExp (-reductionDb * kDbToNeper), taken again only
// when the reduction moves: below the threshold it stands still for long stretches.
class ReductionGainCache
{
public:
    double gainFor (double reductionDb) noexcept
    {
        if (reductionDb != lastDb)
        {
            lastDb = reductionDb;
            gain = fastExp (-reductionDb * kDbToNeper);
        }
        return gain;
    }

    // a.gainFor (dbA) and b.gainFor (dbB), both exponentials in one register when either
    // moved.
    static void gainsFor (ReductionGainCache& a, ReductionGainCache& b, double dbA, double dbB) noexcept
    {
        (void) gainPair (a, b, dbA, dbB);
    }

    // The same, returning both gains in one register (a's in the low lane): a gain that has
    // just been taken goes on from the register, without a trip through memory.
    static __m128d gainPair (ReductionGainCache& a, ReductionGainCache& b, double dbA, double dbB) noexcept
    {
        if (dbA != a.lastDb || dbB != b.lastDb)
        {
            a.lastDb = dbA;
            b.lastDb = dbB;
            const __m128d g = fastExpPair (_mm_mul_pd (_mm_set_pd (-dbB, -dbA), fastmath::load (fastmath::kPairConstants.dbToNeper)));
            _mm_storel_pd (&a.gain, g);
            _mm_storeh_pd (&b.gain, g);
            return g;
        }
        return _mm_loadh_pd (_mm_load_sd (&a.gain), &b.gain);
    }

    double get() const noexcept { return gain; }

private:
    double lastDb = 0.0;
    double gain = 1.0; // fastExp (-0.0) is exactly 1
};

// Detector level in dB with an -80 dB floor; NaN and anything below 1e-9 read as the floor.
// The library logarithm: faster here than fastLog (no division) and correctly rounded.
inline double compLevelDb (double v) noexcept
{
    const double magnitude = std::abs (v);
    if (! (magnitude >= 1.0e-9))
        return -80.0;
    return clampSafe (8.685889638065037 * std::log (magnitude), -80.0, kNoUpperBound);
}

// tanh through the fast exponential, exactly +-1 beyond |x| = 18: the shared fastTanh.
inline double compTanh (double x) noexcept
{
    return fastTanh (x);
}

} // namespace ombrix::circuits
