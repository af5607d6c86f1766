#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathLaneConstants.h"

#include <cstdint>
#include <emmintrin.h>

namespace ombrix::circuits
{

namespace fastmath
{
    /** One number in both lanes, and one bit pattern in both lanes. */
    struct alignas (16) PairValue
    {
        double v[2];
    };
    struct alignas (16) PairBits
    {
        std::uint64_t v[2];
    };

    /** The fixed numbers of the two-lane forms, each in both lanes. Their values are
        defined out of line (FastMathPair.cpp) on purpose: a pair whose value the compiler
        can see it rebuilds from a scalar at every use (two instructions, as SSE2 has no
        broadcast load), while one it cannot see it takes as an operand straight from
        memory. Hidden, so that operand is addressed directly rather than through a table. */
    using PairConstants = LaneConstants<PairValue, PairBits>;
    [[gnu::visibility ("hidden")]] extern const PairConstants kPairConstants;

    inline __m128d load (const PairValue& x) noexcept { return _mm_load_pd (x.v); }
    inline __m128i load (const PairBits& x) noexcept { return _mm_load_si128 (reinterpret_cast<const __m128i*> (x.v)); }
} // namespace fastmath

// Two-lane copies of the fast maths for code that runs two independent channels (or two
// samples) side by side. Every lane gets exactly the scalar function's result: the same
// operations in the same order, with the scalar function's branches turned into selects and
// its rare special cases handed to the scalar function lane by lane. SSE2 only, so any
// x86-64 host runs them.

/** Lanes of a where the mask is set, lanes of b elsewhere. */
inline __m128d selectPair (__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}

/** |x| per lane. */
inline __m128d absPair (__m128d x) noexcept
{
    return _mm_andnot_pd (fastmath::load (fastmath::kPairConstants.signBit), x);
}

/** The polynomial of fastExp on the reduced argument, nested as there. */
inline __m128d fastExpPairPolynomial (__m128d r) noexcept
{
    const auto& k = fastmath::kPairConstants;
    using fastmath::load;
    __m128d p = _mm_add_pd (load (k.expC4), _mm_mul_pd (r, load (k.expC5)));
    p = _mm_add_pd (load (k.expC3), _mm_mul_pd (r, p));
    p = _mm_add_pd (load (k.half), _mm_mul_pd (r, p));
    p = _mm_add_pd (load (k.one), _mm_mul_pd (r, p));
    return _mm_add_pd (load (k.one), _mm_mul_pd (r, p));
}

/** The series of fastLog in t = s^2, nested as there. */
inline __m128d fastLogPairSeries (__m128d t) noexcept
{
    const auto& k = fastmath::kPairConstants;
    using fastmath::load;
    __m128d q = _mm_add_pd (load (k.logC4), _mm_mul_pd (t, load (k.logC5)));
    q = _mm_add_pd (load (k.logC3), _mm_mul_pd (t, q));
    q = _mm_add_pd (load (k.logC2), _mm_mul_pd (t, q));
    q = _mm_add_pd (load (k.logC1), _mm_mul_pd (t, q));
    return _mm_add_pd (load (k.one), _mm_mul_pd (t, q));
}

/** clampSafe per lane for bounds that are not zero (lo <= hi): the maximum instruction
    returns its second operand for a NaN, so NaN goes to lo as the scalar clamp sends it.
    A zero bound would turn a -0 into +0 where the scalar clamp keeps it. */
inline __m128d clampSafePair (__m128d x, __m128d lo, __m128d hi) noexcept
{
    return _mm_min_pd (_mm_max_pd (x, lo), hi);
}

/** fastExp per lane for arguments above -700 and below 700 only (anything else gives an
    unspecified value): the common path without the range checks. */
inline __m128d fastExpPairInRange (__m128d x) noexcept
{
    const auto& c = fastmath::kPairConstants;
    using fastmath::load;
    const __m128d roundingBias = load (c.roundingBias);
    const __m128d biased = _mm_add_pd (_mm_mul_pd (x, load (c.log2e)), roundingBias);
    const __m128d k = _mm_sub_pd (biased, roundingBias);
    const __m128d r = _mm_sub_pd (x, _mm_mul_pd (k, load (c.ln2)));

    const __m128d p = fastExpPairPolynomial (r);

    // The biased sum lies in [2^52, 2^53), where one unit of the mantissa is 1: its bits
    // minus the bias's bits are k as an integer, without a conversion SSE2 lacks.
    const __m128i kBits = _mm_sub_epi64 (_mm_castpd_si128 (biased), _mm_castpd_si128 (roundingBias));
    return _mm_castsi128_pd (_mm_add_epi64 (_mm_castpd_si128 (p), _mm_slli_epi64 (kBits, 52)));
}

/** fastExp per lane. */
inline __m128d fastExpPair (__m128d x) noexcept
{
    __m128d result = _mm_and_pd (fastExpPairInRange (x), _mm_cmpgt_pd (x, fastmath::load (fastmath::kPairConstants.expLowest)));

    if (_mm_movemask_pd (_mm_cmpge_pd (x, fastmath::load (fastmath::kPairConstants.expHighest))) != 0) [[unlikely]]
    {
        alignas (16) double lanes[2], results[2];
        _mm_store_pd (lanes, x);
        _mm_store_pd (results, result);
        for (int i = 0; i < 2; ++i)
            if (lanes[i] >= 700.0)
                results[i] = fastExp (lanes[i]);
        result = _mm_load_pd (results);
    }
    return result;
}

/** fastLog per lane for normal positive finite arguments only (anything else gives an
    unspecified value): the common path without the checks. */
inline __m128d fastLogPairNormal (__m128d x) noexcept
{
    const auto& k = fastmath::kPairConstants;
    using fastmath::load;
    const __m128i bits = _mm_castpd_si128 (x);

    // The exponent field (0..2047 for a positive x) written into the mantissa of 2^52 gives
    // 2^52 + field exactly; subtracting 2^52 + 1023 leaves the exponent as a double.
    const __m128i field = _mm_srli_epi64 (bits, 52);
    __m128d e = _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (field, _mm_castpd_si128 (load (k.exponentField)))),
                            load (k.exponentFieldAndBias));

    const __m128i mantissaMask = load (k.mantissaMask);
    const __m128i one = load (k.oneBits);
    __m128d m = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, mantissaMask), one));

    const __m128d upper = _mm_cmpge_pd (m, load (k.sqrt2));
    m = selectPair (upper, _mm_mul_pd (m, load (k.half)), m);
    e = _mm_add_pd (e, _mm_and_pd (upper, load (k.one)));

    const __m128d unit = load (k.one);
    const __m128d s = _mm_div_pd (_mm_sub_pd (m, unit), _mm_add_pd (m, unit));
    const __m128d t = _mm_mul_pd (s, s);
    const __m128d series = fastLogPairSeries (t);

    return _mm_add_pd (_mm_mul_pd (_mm_mul_pd (load (k.two), s), series), _mm_mul_pd (e, load (k.ln2)));
}

/** fastLog per lane. */
inline __m128d fastLogPair (__m128d x) noexcept
{
    __m128d result = fastLogPairNormal (x);

    // Zero, negative, subnormal, infinite and NaN lanes take the scalar function's paths.
    const __m128d normal = _mm_and_pd (_mm_cmpge_pd (x, fastmath::load (fastmath::kPairConstants.normalLowest)), _mm_cmple_pd (x, fastmath::load (fastmath::kPairConstants.normalHighest)));
    if (_mm_movemask_pd (normal) != 3) [[unlikely]]
    {
        alignas (16) double lanes[2], results[2];
        _mm_store_pd (lanes, x);
        _mm_store_pd (results, result);
        for (int i = 0; i < 2; ++i)
            if (! (lanes[i] >= DBL_MIN && lanes[i] <= DBL_MAX))
                results[i] = fastLog (lanes[i]);
        result = _mm_load_pd (results);
    }
    return result;
}

/** fastTanh per lane. */
inline __m128d fastTanhPair (__m128d x) noexcept
{
    const auto& k = fastmath::kPairConstants;
    using fastmath::load;
    const __m128d one = load (k.one);
    const __m128d inner = _mm_sub_pd (one, _mm_div_pd (load (k.two), _mm_add_pd (fastExpPair (_mm_mul_pd (load (k.two), x)), one)));
    const __m128d low = selectPair (_mm_cmplt_pd (x, load (k.tanhLowest)), load (k.minusOne), inner);
    return selectPair (_mm_cmpgt_pd (x, load (k.tanhHighest)), one, low);
}

/** fastExp(x) and fastExp(-x) per lane for |x| < 700. Rounding to nearest (ties to even) is
    symmetric, so -x reduces to exactly -k and -r: only the polynomial is taken twice. */
inline void fastExpPairBothSigns (__m128d x, __m128d& plus, __m128d& minus) noexcept
{
    const auto& k = fastmath::kPairConstants;
    using fastmath::load;
    const __m128d biased = _mm_add_pd (_mm_mul_pd (x, load (k.log2e)), load (k.roundingBias));
    const __m128d r = _mm_sub_pd (x, _mm_mul_pd (_mm_sub_pd (biased, load (k.roundingBias)), load (k.ln2)));
    // The bits of 1.5 * 2^52 + k shifted by 52 leave k's two's complement in the exponent field.
    const __m128i shift = _mm_slli_epi64 (_mm_castpd_si128 (biased), 52);
    plus = _mm_castsi128_pd (_mm_add_epi64 (_mm_castpd_si128 (fastExpPairPolynomial (r)), shift));
    minus = _mm_castsi128_pd (_mm_sub_epi64 (_mm_castpd_si128 (fastExpPairPolynomial (_mm_xor_pd (r, load (k.signBit)))),
                                             shift));
}

} // namespace ombrix::circuits
