#pragma once

#include "circuits/core/FastMathQuad.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/TransformerLanes.h"

#include <immintrin.h>

#if OMBRIX_HAS_WIDE_LANES

namespace ombrix::circuits::transformerquad
{

// The transformer core's hysteresis step and Langevin function in four AVX2 lanes: two pairs
// of cores (two transformers' left and right) side by side. Every lane runs exactly the two-
// lane form's operations in its order, and so gets the scalar code's result. Everything here
// is compiled for AVX2: call it only from OMBRIX_WIDE_LANES functions after
// wideLanesAvailable().

/** Four cores' hysteresis state, one core per lane. */
struct HysteresisQuad
{
    __m256d magnetisation, lastField, lastRate, direction, decayRamp;
};

[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d splat (double x) noexcept { return _mm256_set1_pd (x); }

/** x in all lanes as a value the compiler cannot re-make, so a loop reads it from a register
    or in place from the stack instead of rebuilding it at each use. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d heldSplat (double x) noexcept
{
    __m256d v = _mm256_set1_pd (x);
    asm(""
        : "+x"(v));
    return v;
}

/** Four values, first to last lane. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d quad (double l0, double l1, double l2, double l3) noexcept
{
    return _mm256_set_pd (l3, l2, l1, l0);
}

/** Lane l of v. */
template <int L>
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline double laneOf (__m256d v) noexcept
{
    static_assert (L >= 0 && L < 4);
    const __m128d half = L < 2 ? _mm256_castpd256_pd128 (v) : _mm256_extractf128_pd (v, 1);
    if constexpr (L % 2 == 0)
        return _mm_cvtsd_f64 (half);
    else
        return _mm_cvtsd_f64 (_mm_unpackhi_pd (half, half));
}

/** A comparison's lanes as bits 0 to 3 (15: all set). */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline int maskOf (__m256d comparison) noexcept
{
    return _mm256_movemask_pd (comparison);
}

/** The fixed numbers of a hysteresis step, taken once per run. */
struct StepNumbersQuad
{
    __m256d one, signBit, tiny, seriesLimit, c0, c1, c2, c3, s0, s1, s2, denLimit, rateLimit;
};

[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline StepNumbersQuad stepNumbersQuad() noexcept
{
    using namespace transformerlanes;
    return { heldSplat (1.0), heldSplat (-0.0), heldSplat (1e-20), heldSplat (seriesLimit),
             heldSplat (langevinC0), heldSplat (langevinC1), heldSplat (langevinC2), heldSplat (langevinC3),
             heldSplat (slopeC0), heldSplat (slopeC1), heldSplat (slopeC2), heldSplat (1e-6),
             heldSplat (1e6) };
}

/** What a hysteresis step reads besides its state, per lane, for one sample. */
struct HysteresisQuadConstants
{
    __m256d saturation, negativeSaturation, shape, coupling, excessLoss, eddyLoss, pinning;
    __m256d reversible, irreversibleWeight, saturationOverShape, remanenceLevel;
    __m256d externalField, biasTerm, dt, fourDt;
    __m256d quiet;
    bool anyQuiet;
    StepNumbersQuad numbers;
};

/** The lanes the two-lane step leaves to the scalar functions: fields far beyond
    saturation (or not a number). Rare, so out of line. */
[[OMBRIX_WIDE_LANES, gnu::noinline]] inline void langevinQuadByLane (__m256d x, __m256d saturation, __m256d& anhysteretic,
                                                                     __m256d& slope) noexcept
{
    alignas (32) double xs[4], ss[4], an[4], sl[4];
    _mm256_store_pd (xs, x);
    _mm256_store_pd (ss, saturation);
    for (int l = 0; l < 4; ++l)
    {
        an[l] = transformerlanes::langevinAt (xs[l], ss[l]);
        sl[l] = transformerlanes::langevinSlopeAt (xs[l]);
    }
    anhysteretic = _mm256_load_pd (an);
    slope = _mm256_load_pd (sl);
}

/** The series of the Langevin function alone, as anhystereticLanes takes it. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d anhystereticSeriesQuad (const StepNumbersQuad& c, __m256d x,
                                                                                 __m256d saturation) noexcept
{
    const __m256d x2 = _mm256_mul_pd (x, x);
    __m256d q = _mm256_sub_pd (c.c2, _mm256_mul_pd (x2, c.c3));
    q = _mm256_sub_pd (c.c1, _mm256_mul_pd (x2, q));
    q = _mm256_sub_pd (c.c0, _mm256_mul_pd (x2, q));
    return _mm256_mul_pd (saturation, _mm256_mul_pd (x, q));
}

/** The Langevin function near zero (the series) and its slope, as the two-lane step. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void langevinSeriesQuad (const StepNumbersQuad& c, __m256d x,
                                                                          __m256d saturation, __m256d& anhysteretic,
                                                                          __m256d& slope) noexcept
{
    const __m256d x2 = _mm256_mul_pd (x, x);
    anhysteretic = anhystereticSeriesQuad (c, x, saturation);
    slope = _mm256_add_pd (_mm256_sub_pd (c.s0, _mm256_mul_pd (x2, c.s1)), _mm256_mul_pd (_mm256_mul_pd (x2, x2), c.s2));
}

/** The Langevin function alone in closed form, for lanes from the series limit up to
    |x| < 350 (2x inside fastExp's range), as the two-lane step. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d anhystereticClosedQuad (const StepNumbersQuad& c, __m256d x,
                                                                                 __m256d xMagnitude, __m256d saturation) noexcept
{
    const __m256d one = c.one;
    const __m256d tanhClosed = _mm256_sub_pd (one, _mm256_div_pd (splat (2.0), _mm256_add_pd (fastExpQuadInRange (_mm256_add_pd (x, x)), one)));
    const __m256d tanhValue = selectQuad (greaterQuad (xMagnitude, splat (18.0)),
                                          _mm256_or_pd (_mm256_and_pd (x, c.signBit), one), tanhClosed);
    return _mm256_mul_pd (saturation, _mm256_sub_pd (_mm256_div_pd (one, tanhValue), _mm256_div_pd (one, x)));
}

/** The Langevin function and its slope in closed form, for lanes from the series limit up
    to |x| < 350 (2x and +-x inside fastExp's range), as the two-lane step. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void langevinClosedQuad (const StepNumbersQuad& c, __m256d x,
                                                                          __m256d xMagnitude, __m256d saturation,
                                                                          __m256d& anhysteretic, __m256d& slope) noexcept
{
    const __m256d one = c.one;
    anhysteretic = anhystereticClosedQuad (c, x, xMagnitude, saturation);

    __m256d plus, minus;
    fastExpQuadBothSigns (x, plus, minus);
    const __m256d e = _mm256_sub_pd (plus, minus);
    slope = _mm256_sub_pd (_mm256_div_pd (one, _mm256_mul_pd (x, x)), _mm256_div_pd (splat (4.0), _mm256_mul_pd (e, e)));
}

/** jilesAthertonStepLanes on four cores at once, the same operations in the same order per
    lane. Where the two-lane step hands a pair whose lanes sit on both sides of the series
    limit to the scalar functions, this step takes each lane's own form (the series or the
    closed form, both exact) and selects per lane: two transformers at different levels are
    common here, unlike the two channels of one. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void jilesAthertonStepQuad (HysteresisQuad& s, const HysteresisQuadConstants& k,
                                                                             __m256d field) noexcept
{
    const auto& c = k.numbers;
    const __m256d one = c.one;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d signBit = c.signBit;
    const __m256d m = s.magnetisation;

    const __m256d deltaField = _mm256_sub_pd (field, s.lastField);
    const __m256d moved = greaterQuad (_mm256_andnot_pd (signBit, deltaField), c.tiny);
    s.direction = selectQuad (moved, _mm256_or_pd (_mm256_and_pd (deltaField, signBit), one), s.direction);
    const __m256d fieldRate = _mm256_div_pd (deltaField, k.dt);

    const __m256d chi = s.lastRate;
    const __m256d chiRoot = _mm256_sqrt_pd (_mm256_andnot_pd (signBit, chi));

    const __m256d signedExcessLoss = _mm256_xor_pd (k.excessLoss, _mm256_and_pd (lessQuad (chi, zero), signBit));
    const __m256d loss = _mm256_add_pd (_mm256_mul_pd (signedExcessLoss, chiRoot), _mm256_mul_pd (k.eddyLoss, chi));
    const __m256d effectiveField = _mm256_sub_pd (_mm256_add_pd (_mm256_add_pd (_mm256_add_pd (field, k.externalField),
                                                                                _mm256_mul_pd (k.coupling, m)),
                                                                 k.biasTerm),
                                                  loss);
    const __m256d x = _mm256_div_pd (effectiveField, k.shape);

    __m256d anhysteretic, slope;
    const __m256d xMagnitude = _mm256_andnot_pd (signBit, x);
    const __m256d nearZeroMask = lessQuad (xMagnitude, c.seriesLimit);
    const int nearZero = maskOf (nearZeroMask);
    if (nearZero == 15) [[likely]]
    {
        langevinSeriesQuad (c, x, k.saturation, anhysteretic, slope);
    }
    else if (maskOf (lessQuad (xMagnitude, splat (350.0))) == 15)
    {
        langevinClosedQuad (c, x, xMagnitude, k.saturation, anhysteretic, slope);
        if (nearZero != 0)
        {
            __m256d seriesAnhysteretic, seriesSlope;
            langevinSeriesQuad (c, x, k.saturation, seriesAnhysteretic, seriesSlope);
            anhysteretic = selectQuad (nearZeroMask, seriesAnhysteretic, anhysteretic);
            slope = selectQuad (nearZeroMask, seriesSlope, slope);
        }
    }
    else
    {
        langevinQuadByLane (x, k.saturation, anhysteretic, slope);
    }

    const __m256d distance = _mm256_sub_pd (anhysteretic, m);
    __m256d den = _mm256_sub_pd (_mm256_mul_pd (k.pinning, s.direction), _mm256_mul_pd (k.coupling, distance));
    const __m256d denTooSmall = _mm256_cmp_pd (_mm256_andnot_pd (signBit, den), c.denLimit, _CMP_NGT_UQ);
    if (maskOf (denTooSmall) != 0) [[unlikely]]
        den = selectQuad (denTooSmall, selectQuad (lessQuad (den, zero), splat (-1e-6), splat (1e-6)), den);

    const __m256d irreversible = _mm256_and_pd (greaterQuad (_mm256_mul_pd (distance, deltaField), zero),
                                                _mm256_div_pd (distance, den));
    __m256d rate = _mm256_mul_pd (fieldRate,
                                  _mm256_add_pd (_mm256_mul_pd (irreversible, k.irreversibleWeight),
                                                 _mm256_mul_pd (_mm256_mul_pd (k.saturationOverShape, slope), k.reversible)));
    // Inside the limits the clamp returns the rate itself, lane by lane.
    if (maskOf (lessEqualQuad (_mm256_andnot_pd (signBit, rate), c.rateLimit)) != 15) [[unlikely]]
        rate = _mm256_min_pd (_mm256_max_pd (rate, splat (-1e6)), splat (1e6));

    __m256d next = _mm256_add_pd (m, _mm256_mul_pd (rate, k.dt));
    if (k.anyQuiet)
    {
        const __m256d decaying = _mm256_and_pd (k.quiet, greaterQuad (absQuad (next), splat (1e-12)));
        const __m256d ramp = selectQuad (decaying,
                                         _mm256_add_pd (s.decayRamp, _mm256_mul_pd (_mm256_sub_pd (one, s.decayRamp), k.dt)),
                                         s.decayRamp);
        const __m256d target = selectQuad (greaterQuad (next, zero), k.remanenceLevel, _mm256_xor_pd (k.remanenceLevel, signBit));
        const __m256d keep = _mm256_max_pd (zero, _mm256_sub_pd (one, _mm256_mul_pd (k.fourDt, ramp)));
        next = selectQuad (decaying, _mm256_add_pd (_mm256_mul_pd (keep, _mm256_sub_pd (next, target)), target), next);
        s.decayRamp = _mm256_and_pd (k.quiet, ramp);
    }
    else
    {
        s.decayRamp = zero;
    }

    if (maskOf (lessEqualQuad (_mm256_andnot_pd (signBit, next), k.saturation)) != 15) [[unlikely]]
        next = _mm256_min_pd (_mm256_max_pd (next, k.negativeSaturation), k.saturation);
    s.magnetisation = next;
    s.lastField = field;
    s.lastRate = rate;
}

/** The Langevin function alone (no slope) in four lanes, as anhystereticLanes per pair. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d anhystereticQuad (const StepNumbersQuad& c, __m256d x,
                                                                           __m256d saturation) noexcept
{
    const __m256d xMagnitude = absQuad (x);
    const __m256d nearZeroMask = lessQuad (xMagnitude, c.seriesLimit);
    const int nearZero = maskOf (nearZeroMask);
    if (nearZero == 15) [[likely]]
        return anhystereticSeriesQuad (c, x, saturation);
    if (maskOf (lessQuad (xMagnitude, splat (350.0))) == 15)
    {
        const __m256d closed = anhystereticClosedQuad (c, x, xMagnitude, saturation);
        return nearZero == 0 ? closed : selectQuad (nearZeroMask, anhystereticSeriesQuad (c, x, saturation), closed);
    }
    alignas (32) double xs[4], ss[4], out[4];
    _mm256_store_pd (xs, x);
    _mm256_store_pd (ss, saturation);
    for (int l = 0; l < 4; ++l)
        out[l] = transformerlanes::langevinAt (xs[l], ss[l]);
    return _mm256_load_pd (out);
}

} // namespace ombrix::circuits::transformerquad

#endif // OMBRIX_HAS_WIDE_LANES
