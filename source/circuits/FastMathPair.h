#pragma once

#include "FastMath.h"

#include <emmintrin.h>

namespace ombrix::circuits
{

/** fastExp and fastLog on two lanes at once (SSE2, the x86-64 baseline). Each lane gives
    exactly the scalar function's result, operation for operation, within the stated argument
    range, where the scalar guards never apply; callers test the range and take the scalar
    functions outside it. */
namespace fastpair
{
    inline __m128d splat (double x) noexcept { return _mm_set1_pd (x); }

    /** Per lane: mask ? ifTrue : ifFalse, for masks from the _mm_cmp*_pd family. */
    inline __m128d select (__m128d mask, __m128d ifTrue, __m128d ifFalse) noexcept
    {
        return _mm_or_pd (_mm_and_pd (mask, ifTrue), _mm_andnot_pd (mask, ifFalse));
    }

    inline __m128d abs (__m128d x) noexcept
    {
        return _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    }

    /** The polynomial of fastExp, nested as there (1 + r (1 + r (1/2 + ...))). */
    inline __m128d expPolynomial (__m128d r) noexcept
    {
        using namespace fastmath;
        __m128d p = _mm_add_pd (splat (kExpC4), _mm_mul_pd (r, splat (kExpC5)));
        p = _mm_add_pd (splat (kExpC3), _mm_mul_pd (r, p));
        p = _mm_add_pd (splat (0.5), _mm_mul_pd (r, p));
        p = _mm_add_pd (splat (1.0), _mm_mul_pd (r, p));
        return _mm_add_pd (splat (1.0), _mm_mul_pd (r, p));
    }

    /** The reduction of fastExp: biased = x log2e + 1.5 * 2^52, which holds k in its low
        mantissa bits, and r = x - k ln2. */
    inline void expReduce (__m128d x, __m128d& biased, __m128d& r) noexcept
    {
        using namespace fastmath;
        biased = _mm_add_pd (_mm_mul_pd (x, splat (kLog2e)), splat (kRoundingBias));
        const __m128d k = _mm_sub_pd (biased, splat (kRoundingBias));
        r = _mm_sub_pd (x, _mm_mul_pd (k, splat (kLn2)));
    }

    /** k << 52 straight from the biased value: its bits are those of 1.5 * 2^52 plus k, and the
        shift pushes the bits of 1.5 * 2^52 out, leaving k's two's complement in the exponent. */
    inline __m128i exponentShift (__m128d biased) noexcept
    {
        return _mm_slli_epi64 (_mm_castpd_si128 (biased), 52);
    }

    inline __m128d scaleByShift (__m128d p, __m128i shift) noexcept
    {
        return _mm_castsi128_pd (_mm_add_epi64 (_mm_castpd_si128 (p), shift));
    }

    /** fastExp per lane for arguments inside (-700, 700). */
    inline __m128d expInRange (__m128d x) noexcept
    {
        __m128d biased, r;
        expReduce (x, biased, r);
        return scaleByShift (expPolynomial (r), exponentShift (biased));
    }

    /** fastExp(x) and fastExp(-x) per lane for |x| < 700. Rounding to nearest (ties to even)
        is symmetric, so -x reduces to -k and -r exactly, and only the polynomial is taken
        twice. */
    inline void expInRangeBothSigns (__m128d x, __m128d& plus, __m128d& minus) noexcept
    {
        __m128d biased, r;
        expReduce (x, biased, r);
        const __m128i shift = exponentShift (biased);
        plus = scaleByShift (expPolynomial (r), shift);
        minus = scaleByShift (expPolynomial (_mm_xor_pd (r, _mm_set1_pd (-0.0))),
                              _mm_sub_epi64 (_mm_setzero_si128(), shift));
    }

    /** The parts of fastLog(|x|) for |x| normal and finite: s and its series, and the exponent
        e as a double; fastLog(|x|) = 2 s series + e ln2. The sign bit is never read, so no
        absolute value sits before the division. */
    inline void logPartsOfMagnitude (__m128d x, __m128d& s, __m128d& series, __m128d& e) noexcept
    {
        using namespace fastmath;
        const __m128i bits = _mm_castpd_si128 (x);
        // The biased exponent in the low mantissa bits of 2^52 gives it as a double without a
        // conversion instruction.
        const __m128i exponentField = _mm_and_si128 (_mm_srli_epi64 (bits, 52), _mm_set1_epi64x (0x7ff));
        const __m128d biasedExponent = _mm_castsi128_pd (_mm_or_si128 (exponentField,
                                                                     _mm_castpd_si128 (splat (4503599627370496.0))));
        e = _mm_sub_pd (biasedExponent, splat (4503599627370496.0 + 1023.0));

        // The mantissa in [1, 2) and its half (the same bits under the exponent of 0.5, which
        // is what m *= 0.5 gives): both quotients run at once and the comparison picks one
        // afterwards, off the chain through the division.
        const __m128i fraction = _mm_and_si128 (bits, _mm_set1_epi64x (0x000fffffffffffffLL));
        const __m128d m = _mm_castsi128_pd (_mm_or_si128 (fraction, _mm_castpd_si128 (splat (1.0))));
        const __m128d mHalf = _mm_castsi128_pd (_mm_or_si128 (fraction, _mm_castpd_si128 (splat (0.5))));
        const __m128d upper = _mm_cmpge_pd (m, splat (kSqrt2));
        e = _mm_add_pd (e, _mm_and_pd (upper, splat (1.0)));
        const __m128d sLower = _mm_div_pd (_mm_sub_pd (m, splat (1.0)), _mm_add_pd (m, splat (1.0)));
        const __m128d sUpper = _mm_div_pd (_mm_sub_pd (mHalf, splat (1.0)), _mm_add_pd (mHalf, splat (1.0)));
        s = select (upper, sUpper, sLower);

        const __m128d t = _mm_mul_pd (s, s);
        __m128d q = _mm_add_pd (splat (kLogC4), _mm_mul_pd (t, splat (kLogC5)));
        q = _mm_add_pd (splat (kLogC3), _mm_mul_pd (t, q));
        q = _mm_add_pd (splat (kLogC2), _mm_mul_pd (t, q));
        q = _mm_add_pd (splat (kLogC1), _mm_mul_pd (t, q));
        series = _mm_add_pd (splat (1.0), _mm_mul_pd (t, q));
    }

    /** Lanes with |x| normal and finite (the range of the log functions below), as a mask. */
    inline __m128d isNormalMagnitude (__m128d x) noexcept
    {
        const __m128d magnitude = abs (x);
        return _mm_and_pd (_mm_cmpge_pd (magnitude, splat (DBL_MIN)), _mm_cmple_pd (magnitude, splat (DBL_MAX)));
    }

    /** fastLog(|x|) per lane for |x| normal and finite. */
    inline __m128d logOfMagnitude (__m128d x) noexcept
    {
        __m128d s, series, e;
        logPartsOfMagnitude (x, s, series, e);
        return _mm_add_pd (_mm_mul_pd (_mm_add_pd (s, s), series), _mm_mul_pd (e, splat (kLn2)));
    }

    /** fastExp(0.5 * fastLog(|x|)) per lane, bit for bit, for |x| normal and finite; other
        lanes get some finite positive value.
        - Halving is exact here (no term under- or overflows), so 0.5 fastLog = s series +
          e (ln2 / 2), one multiplication less.
        - The exponential's integer k = round(y log2e) of y = s series + e ln2 / 2 is nearly
          always e / 2, rounded towards the sign of s (|s series log2e| < 1/4), known long before
          y. The reduction starts from that guess; the true k is checked beside it, and a lane
          where they differ (s within rounding of 0 at an odd e) takes the full path. */
    inline __m128d expHalfLogOfMagnitude (__m128d x) noexcept
    {
        using namespace fastmath;
        __m128d s, series, e;
        logPartsOfMagnitude (x, s, series, e);
        const __m128d y = _mm_add_pd (_mm_mul_pd (s, series), _mm_mul_pd (e, splat (0.5 * kLn2)));

        // floor((e + [s > 0]) / 2): the halves are exact, and -1/4 turns the ties of the
        // rounding bias into a floor.
        const __m128d half = _mm_mul_pd (_mm_add_pd (e, _mm_and_pd (_mm_cmpgt_pd (s, _mm_setzero_pd()), splat (1.0))),
                                         splat (0.5));
        const __m128d guessBiased = _mm_add_pd (_mm_sub_pd (half, splat (0.25)), splat (kRoundingBias));
        const __m128d guessLn2 = _mm_mul_pd (_mm_sub_pd (guessBiased, splat (kRoundingBias)), splat (kLn2));
        const __m128d result = scaleByShift (expPolynomial (_mm_sub_pd (y, guessLn2)), exponentShift (guessBiased));

        const __m128d trueBiased = _mm_add_pd (_mm_mul_pd (y, splat (kLog2e)), splat (kRoundingBias));
        const __m128d wrongGuess = _mm_and_pd (_mm_cmpneq_pd (trueBiased, guessBiased), isNormalMagnitude (x));
        if (_mm_movemask_pd (wrongGuess) != 0) [[unlikely]]
            return expInRange (y);
        return result;
    }
} // namespace fastpair

} // namespace ombrix::circuits
