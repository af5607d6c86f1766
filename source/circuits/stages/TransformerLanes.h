#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"

#include <cmath>
#include <emmintrin.h>
#include <utility>

namespace ombrix::circuits::transformerlanes
{

// The transformer core's Langevin maths and its hysteresis step in two SSE2 lanes (one core
// per lane), shared by the core's paired sample path and the block runner. Every lane gets
// exactly the scalar code's result: the same operations in the same order.

// Below |x| = seriesLimit the Langevin function and its slope run as series.
constexpr double seriesLimit = 0.05;
constexpr double langevinC0 = 0.3333333333333333;
constexpr double langevinC1 = 0.022222222222222223;
constexpr double langevinC2 = 0.0021164021164021165;
constexpr double langevinC3 = 0.00021164021164021165;
constexpr double slopeC0 = 0.3333333333333333;
constexpr double slopeC1 = 0.06666666666666667;
constexpr double slopeC2 = 0.010582010582010581;

/** The Langevin function at x = H / a, scaled by Ms. */
[[gnu::always_inline]] inline double langevinAt (double x, double saturation) noexcept
{
    if (std::abs (x) < seriesLimit)
    {
        const double x2 = x * x;
        return saturation * (x * (langevinC0 - x2 * (langevinC1 - x2 * (langevinC2 - x2 * langevinC3))));
    }
    return saturation * (1.0 / fastTanh (x) - 1.0 / x);
}

/** The slope of the Langevin function at x = H / a (without Ms / a), with its series near 0. */
[[gnu::always_inline]] inline double langevinSlopeAt (double x) noexcept
{
    if (std::abs (x) < seriesLimit)
    {
        const double x2 = x * x;
        return slopeC0 - x2 * slopeC1 + x2 * x2 * slopeC2;
    }
    const double e = fastExp (x) - fastExp (-x);
    return 1.0 / (x * x) - 4.0 / (e * e);
}

/** Two cores' hysteresis state, one core per lane. */
struct HysteresisLanes
{
    __m128d magnetisation, lastField, lastRate, direction, decayRamp;
};

inline __m128d splat (double x) noexcept { return _mm_set1_pd (x); }

/** x in both lanes as a value the compiler cannot re-make: a loop then reads it from a
    register or in place from the stack, where a plain constant would be rebuilt from its
    scalar (a load and an unpack) at each use. */
inline __m128d heldSplat (double x) noexcept
{
    __m128d v = _mm_set1_pd (x);
    asm(""
        : "+x"(v));
    return v;
}

/** The fixed numbers of a hysteresis step, taken once per run. */
struct StepNumbers
{
    __m128d one = heldSplat (1.0), signBit = heldSplat (-0.0), tiny = heldSplat (1e-20);
    __m128d seriesLimit = heldSplat (transformerlanes::seriesLimit);
    __m128d c0 = heldSplat (langevinC0), c1 = heldSplat (langevinC1), c2 = heldSplat (langevinC2),
            c3 = heldSplat (langevinC3);
    __m128d s0 = heldSplat (slopeC0), s1 = heldSplat (slopeC1), s2 = heldSplat (slopeC2);
    __m128d denLimit = heldSplat (1e-6), rateLimit = heldSplat (1e6);
};

/** What a hysteresis step reads besides its state, per lane, for one sample. */
struct HysteresisLaneConstants
{
    __m128d saturation, negativeSaturation, shape, coupling, excessLoss, eddyLoss, pinning;
    __m128d reversible, irreversibleWeight, saturationOverShape, remanenceLevel;
    __m128d externalField, biasTerm, dt, fourDt;
    __m128d quiet;
    bool anyQuiet;
    StepNumbers numbers;
};
inline __m128d lanes (double first, double second) noexcept { return _mm_set_pd (second, first); }
inline double firstLane (__m128d v) noexcept { return _mm_cvtsd_f64 (v); }
inline double secondLane (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

// The rare cases the two-lane step leaves to the scalar functions: lanes on both sides of
// the series limit, and fields far beyond saturation.
[[gnu::noinline]] inline void langevinLanes (__m128d x, __m128d saturation, __m128d& anhysteretic, __m128d& slope) noexcept
{
    const double x0 = firstLane (x), x1 = secondLane (x);
    anhysteretic = lanes (langevinAt (x0, firstLane (saturation)), langevinAt (x1, secondLane (saturation)));
    slope = lanes (langevinSlopeAt (x0), langevinSlopeAt (x1));
}

/** TransformerCore::jilesAthertonStep on two cores at once: the same operations in the
    same order per lane, with selects where the lanes may branch apart. */
[[gnu::always_inline]] inline void jilesAthertonStepLanes (HysteresisLanes& s, const HysteresisLaneConstants& k,
                                                           __m128d field) noexcept
{
    const auto& c = k.numbers;
    const __m128d one = c.one;
    const __m128d zero = _mm_setzero_pd();
    const __m128d signBit = c.signBit;
    const __m128d m = s.magnetisation;

    const __m128d deltaField = _mm_sub_pd (field, s.lastField);
    // A field that moved is not zero: its sign alone is the direction.
    const __m128d moved = _mm_cmpgt_pd (_mm_andnot_pd (signBit, deltaField), c.tiny);
    s.direction = selectPair (moved, _mm_or_pd (_mm_and_pd (deltaField, signBit), one), s.direction);
    // Of the field alone: issued first, it leaves the divider free for the chain's division.
    const __m128d fieldRate = _mm_div_pd (deltaField, k.dt);

    const __m128d chi = s.lastRate;
    const __m128d chiRoot = _mm_sqrt_pd (_mm_andnot_pd (signBit, chi));

    // excessLoss * signOf (chi) is excessLoss with the sign of a negative rate: at a zero
    // rate the root is zero too, and excessLoss * 0 * 0 gives the same zero as excessLoss * 0.
    const __m128d signedExcessLoss = _mm_xor_pd (k.excessLoss, _mm_and_pd (_mm_cmplt_pd (chi, zero), signBit));
    const __m128d loss = _mm_add_pd (_mm_mul_pd (signedExcessLoss, chiRoot), _mm_mul_pd (k.eddyLoss, chi));
    const __m128d effectiveField = _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_add_pd (field, k.externalField),
                                                                       _mm_mul_pd (k.coupling, m)),
                                                           k.biasTerm),
                                               loss);
    const __m128d x = _mm_div_pd (effectiveField, k.shape);

    __m128d anhysteretic, slope;
    const __m128d xMagnitude = _mm_andnot_pd (signBit, x);
    const int nearZero = _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, c.seriesLimit));
    if (nearZero == 3) [[likely]]
    {
        const __m128d x2 = _mm_mul_pd (x, x);
        __m128d q = _mm_sub_pd (c.c2, _mm_mul_pd (x2, c.c3));
        q = _mm_sub_pd (c.c1, _mm_mul_pd (x2, q));
        q = _mm_sub_pd (c.c0, _mm_mul_pd (x2, q));
        anhysteretic = _mm_mul_pd (k.saturation, _mm_mul_pd (x, q));
        slope = _mm_add_pd (_mm_sub_pd (c.s0, _mm_mul_pd (x2, c.s1)), _mm_mul_pd (_mm_mul_pd (x2, x2), c.s2));
    }
    else if (nearZero == 0 && _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (350.0))) == 3)
    {
        // Closed forms only, with 2x and +-x inside fastExp's range.
        const __m128d twoX = _mm_add_pd (x, x);
        const __m128d tanhClosed = _mm_sub_pd (one, _mm_div_pd (splat (2.0),
                                                                _mm_add_pd (fastExpPairInRange (twoX), one)));
        const __m128d tanhValue = selectPair (_mm_cmpgt_pd (xMagnitude, splat (18.0)),
                                              _mm_or_pd (_mm_and_pd (x, signBit), one), tanhClosed);
        anhysteretic = _mm_mul_pd (k.saturation, _mm_sub_pd (_mm_div_pd (one, tanhValue), _mm_div_pd (one, x)));

        __m128d plus, minus;
        fastExpPairBothSigns (x, plus, minus);
        const __m128d e = _mm_sub_pd (plus, minus);
        slope = _mm_sub_pd (_mm_div_pd (one, _mm_mul_pd (x, x)), _mm_div_pd (splat (4.0), _mm_mul_pd (e, e)));
    }
    else
    {
        langevinLanes (x, k.saturation, anhysteretic, slope);
    }

    const __m128d distance = _mm_sub_pd (anhysteretic, m);
    __m128d den = _mm_sub_pd (_mm_mul_pd (k.pinning, s.direction), _mm_mul_pd (k.coupling, distance));
    const __m128d denTooSmall = _mm_cmpngt_pd (_mm_andnot_pd (signBit, den), c.denLimit);
    if (_mm_movemask_pd (denTooSmall) != 0) [[unlikely]]
        den = selectPair (denTooSmall, selectPair (_mm_cmplt_pd (den, zero), splat (-1e-6), splat (1e-6)), den);

    const __m128d irreversible = _mm_and_pd (_mm_cmpgt_pd (_mm_mul_pd (distance, deltaField), zero),
                                             _mm_div_pd (distance, den));
    __m128d rate = _mm_mul_pd (fieldRate,
                               _mm_add_pd (_mm_mul_pd (irreversible, k.irreversibleWeight),
                                           _mm_mul_pd (_mm_mul_pd (k.saturationOverShape, slope), k.reversible)));
    // max then min is clampSafe (a NaN goes to the lower bound); a branch keeps both off the
    // chain into the next step while the rate stays inside (a NaN fails the test).
    if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, rate), c.rateLimit)) != 3) [[unlikely]]
        rate = _mm_min_pd (_mm_max_pd (rate, splat (-1e6)), splat (1e6));

    __m128d next = _mm_add_pd (m, _mm_mul_pd (rate, k.dt));
    if (k.anyQuiet)
    {
        const __m128d decaying = _mm_and_pd (k.quiet, _mm_cmpgt_pd (absPair (next), splat (1e-12)));
        const __m128d ramp = selectPair (decaying, _mm_add_pd (s.decayRamp, _mm_mul_pd (_mm_sub_pd (one, s.decayRamp), k.dt)),
                                         s.decayRamp);
        const __m128d target = selectPair (_mm_cmpgt_pd (next, zero), k.remanenceLevel, _mm_xor_pd (k.remanenceLevel, signBit));
        // std::max (v, 0.0) keeps v unless v < 0, as maxpd (0, v) does (NaN and -0 included).
        const __m128d keep = _mm_max_pd (zero, _mm_sub_pd (one, _mm_mul_pd (k.fourDt, ramp)));
        next = selectPair (decaying, _mm_add_pd (_mm_mul_pd (keep, _mm_sub_pd (next, target)), target), next);
        s.decayRamp = _mm_and_pd (k.quiet, ramp);
    }
    else
    {
        s.decayRamp = zero;
    }

    // As with the rate: inside the limits the clamp returns next itself, and a branch keeps
    // max and min off the chain into the next step.
    if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, next), k.saturation)) != 3) [[unlikely]]
        next = _mm_min_pd (_mm_max_pd (next, k.negativeSaturation), k.saturation);
    s.magnetisation = next;
    s.lastField = field;
    s.lastRate = rate;
}

/** f.template operator()<r> () for r = 0 .. N - 1, each r a constant: arrays indexed by it
    (and arrays of the pairs' addresses) then resolve to plain values before the compiler
    decides what stays in memory. */
template <int N, typename F>
[[gnu::always_inline]] inline void forEachLane (F&& f) noexcept
{
    [&]<int... R> (std::integer_sequence<int, R...>) __attribute__ ((always_inline))
    {
        (f.template operator()<R>(), ...);
    }
    (std::make_integer_sequence<int, N> {});
}

/** jilesAthertonStepLanes on N pairs of cores at once (each pair its own state, constants and
    field): every operation of the step for all N, then the next one. The N dependency chains
    are independent; written side by side they sit next to each other in the instruction
    stream, so that the processor's schedulers, which hold little more than one step's
    operations, work on all N chains at once instead of one chain at a time. Each lane runs
    exactly jilesAthertonStepLanes's operations in its order. */
template <int N>
[[gnu::always_inline]] inline void jilesAthertonStepLanesTogether (HysteresisLanes* const (&s)[N],
                                                                   const HysteresisLaneConstants* const (&k)[N],
                                                                   const __m128d (&field)[N]) noexcept
{
    const auto& c = k[0]->numbers;
    const __m128d one = c.one;
    const __m128d zero = _mm_setzero_pd();
    const __m128d signBit = c.signBit;
    __m128d m[N], deltaField[N], fieldRate[N], x[N], anhysteretic[N], slope[N], rate[N], next[N];

    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        m[r] = s[r]->magnetisation;
        deltaField[r] = _mm_sub_pd (field[r], s[r]->lastField);
    });
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        const __m128d moved = _mm_cmpgt_pd (_mm_andnot_pd (signBit, deltaField[r]), c.tiny);
        s[r]->direction = selectPair (moved, _mm_or_pd (_mm_and_pd (deltaField[r], signBit), one), s[r]->direction);
        fieldRate[r] = _mm_div_pd (deltaField[r], k[r]->dt);
    });
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        const __m128d chi = s[r]->lastRate;
        const __m128d chiRoot = _mm_sqrt_pd (_mm_andnot_pd (signBit, chi));
        const __m128d signedExcessLoss = _mm_xor_pd (k[r]->excessLoss, _mm_and_pd (_mm_cmplt_pd (chi, zero), signBit));
        const __m128d loss = _mm_add_pd (_mm_mul_pd (signedExcessLoss, chiRoot), _mm_mul_pd (k[r]->eddyLoss, chi));
        const __m128d effectiveField = _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_add_pd (field[r], k[r]->externalField),
                                                                           _mm_mul_pd (k[r]->coupling, m[r])),
                                                               k[r]->biasTerm),
                                                   loss);
        x[r] = _mm_div_pd (effectiveField, k[r]->shape);
    });

    int allNearZero = 3;
    int nearZero[N];
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        nearZero[r] = _mm_movemask_pd (_mm_cmplt_pd (_mm_andnot_pd (signBit, x[r]), c.seriesLimit));
        allNearZero &= nearZero[r];
    });
    if (allNearZero == 3) [[likely]]
    {
        __m128d x2[N], q[N];
        forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
            x2[r] = _mm_mul_pd (x[r], x[r]);
            q[r] = _mm_sub_pd (c.c2, _mm_mul_pd (x2[r], c.c3));
        });
        forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
            q[r] = _mm_sub_pd (c.c1, _mm_mul_pd (x2[r], q[r]));
        });
        forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
            q[r] = _mm_sub_pd (c.c0, _mm_mul_pd (x2[r], q[r]));
        });
        forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
            anhysteretic[r] = _mm_mul_pd (k[r]->saturation, _mm_mul_pd (x[r], q[r]));
            slope[r] = _mm_add_pd (_mm_sub_pd (c.s0, _mm_mul_pd (x2[r], c.s1)), _mm_mul_pd (_mm_mul_pd (x2[r], x2[r]), c.s2));
        });
    }
    else
    {
        forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
            const __m128d xMagnitude = _mm_andnot_pd (signBit, x[r]);
            if (nearZero[r] == 3)
            {
                const __m128d x2 = _mm_mul_pd (x[r], x[r]);
                __m128d q = _mm_sub_pd (c.c2, _mm_mul_pd (x2, c.c3));
                q = _mm_sub_pd (c.c1, _mm_mul_pd (x2, q));
                q = _mm_sub_pd (c.c0, _mm_mul_pd (x2, q));
                anhysteretic[r] = _mm_mul_pd (k[r]->saturation, _mm_mul_pd (x[r], q));
                slope[r] = _mm_add_pd (_mm_sub_pd (c.s0, _mm_mul_pd (x2, c.s1)), _mm_mul_pd (_mm_mul_pd (x2, x2), c.s2));
            }
            else if (nearZero[r] == 0 && _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (350.0))) == 3)
            {
                const __m128d twoX = _mm_add_pd (x[r], x[r]);
                const __m128d tanhClosed = _mm_sub_pd (one, _mm_div_pd (splat (2.0),
                                                                        _mm_add_pd (fastExpPairInRange (twoX), one)));
                const __m128d tanhValue = selectPair (_mm_cmpgt_pd (xMagnitude, splat (18.0)),
                                                      _mm_or_pd (_mm_and_pd (x[r], signBit), one), tanhClosed);
                anhysteretic[r] = _mm_mul_pd (k[r]->saturation,
                                              _mm_sub_pd (_mm_div_pd (one, tanhValue), _mm_div_pd (one, x[r])));

                __m128d plus, minus;
                fastExpPairBothSigns (x[r], plus, minus);
                const __m128d e = _mm_sub_pd (plus, minus);
                slope[r] = _mm_sub_pd (_mm_div_pd (one, _mm_mul_pd (x[r], x[r])), _mm_div_pd (splat (4.0), _mm_mul_pd (e, e)));
            }
            else
            {
                langevinLanes (x[r], k[r]->saturation, anhysteretic[r], slope[r]);
            }
        });
    }

    __m128d distance[N], den[N];
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        distance[r] = _mm_sub_pd (anhysteretic[r], m[r]);
        den[r] = _mm_sub_pd (_mm_mul_pd (k[r]->pinning, s[r]->direction), _mm_mul_pd (k[r]->coupling, distance[r]));
    });
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        const __m128d denTooSmall = _mm_cmpngt_pd (_mm_andnot_pd (signBit, den[r]), c.denLimit);
        if (_mm_movemask_pd (denTooSmall) != 0) [[unlikely]]
            den[r] = selectPair (denTooSmall, selectPair (_mm_cmplt_pd (den[r], zero), splat (-1e-6), splat (1e-6)), den[r]);
    });
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        const __m128d irreversible = _mm_and_pd (_mm_cmpgt_pd (_mm_mul_pd (distance[r], deltaField[r]), zero),
                                                 _mm_div_pd (distance[r], den[r]));
        rate[r] = _mm_mul_pd (fieldRate[r],
                              _mm_add_pd (_mm_mul_pd (irreversible, k[r]->irreversibleWeight),
                                          _mm_mul_pd (_mm_mul_pd (k[r]->saturationOverShape, slope[r]), k[r]->reversible)));
    });
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, rate[r]), c.rateLimit)) != 3) [[unlikely]]
            rate[r] = _mm_min_pd (_mm_max_pd (rate[r], splat (-1e6)), splat (1e6));
    });
    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        next[r] = _mm_add_pd (m[r], _mm_mul_pd (rate[r], k[r]->dt));
    });

    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        if (k[r]->anyQuiet)
        {
            const __m128d decaying = _mm_and_pd (k[r]->quiet, _mm_cmpgt_pd (absPair (next[r]), splat (1e-12)));
            const __m128d ramp = selectPair (decaying,
                                             _mm_add_pd (s[r]->decayRamp, _mm_mul_pd (_mm_sub_pd (one, s[r]->decayRamp), k[r]->dt)),
                                             s[r]->decayRamp);
            const __m128d target = selectPair (_mm_cmpgt_pd (next[r], zero), k[r]->remanenceLevel,
                                               _mm_xor_pd (k[r]->remanenceLevel, signBit));
            const __m128d keep = _mm_max_pd (zero, _mm_sub_pd (one, _mm_mul_pd (k[r]->fourDt, ramp)));
            next[r] = selectPair (decaying, _mm_add_pd (_mm_mul_pd (keep, _mm_sub_pd (next[r], target)), target), next[r]);
            s[r]->decayRamp = _mm_and_pd (k[r]->quiet, ramp);
        }
        else
        {
            s[r]->decayRamp = zero;
        }
    });

    forEachLane<N> ([&]<int r>() __attribute__ ((always_inline)) {
        if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, next[r]), k[r]->saturation)) != 3) [[unlikely]]
            next[r] = _mm_min_pd (_mm_max_pd (next[r], k[r]->negativeSaturation), k[r]->saturation);
        s[r]->magnetisation = next[r];
        s[r]->lastField = field[r];
        s[r]->lastRate = rate[r];
    });
}

/** The Langevin function alone (no slope) in two lanes, as langevinAt per lane: the series
    and the closed form for lanes on the same side of the series limit, the scalar function
    for lanes on both sides and for fields far beyond saturation. */
[[gnu::always_inline]] inline __m128d anhystereticLanes (__m128d x, __m128d saturation) noexcept
{
    const __m128d one = splat (1.0);
    const __m128d xMagnitude = absPair (x);
    const int nearZero = _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (seriesLimit)));
    if (nearZero == 3) [[likely]]
    {
        const __m128d x2 = _mm_mul_pd (x, x);
        __m128d q = _mm_sub_pd (splat (langevinC2), _mm_mul_pd (x2, splat (langevinC3)));
        q = _mm_sub_pd (splat (langevinC1), _mm_mul_pd (x2, q));
        q = _mm_sub_pd (splat (langevinC0), _mm_mul_pd (x2, q));
        return _mm_mul_pd (saturation, _mm_mul_pd (x, q));
    }
    if (nearZero == 0 && _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (350.0))) == 3)
    {
        const __m128d tanhClosed = _mm_sub_pd (one, _mm_div_pd (splat (2.0),
                                                                _mm_add_pd (fastExpPairInRange (_mm_add_pd (x, x)), one)));
        const __m128d tanhValue = selectPair (_mm_cmpgt_pd (xMagnitude, splat (18.0)),
                                              _mm_or_pd (_mm_and_pd (x, splat (-0.0)), one), tanhClosed);
        return _mm_mul_pd (saturation, _mm_sub_pd (_mm_div_pd (one, tanhValue), _mm_div_pd (one, x)));
    }
    return lanes (langevinAt (firstLane (x), firstLane (saturation)), langevinAt (secondLane (x), secondLane (saturation)));
}

// Sub-steps per sample up to which a paired block run keeps the steps' positions in a table.
constexpr int maxRunSteps = 16;

} // namespace ombrix::circuits::transformerlanes
