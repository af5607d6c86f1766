#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathLaneConstants.h"
#include "circuits/core/WideLanes.h"

#include <cstdint>
#include <immintrin.h>

namespace ombrix::circuits
{

namespace fastmath
{
    /** One number in all four lanes, and one bit pattern in all four lanes. */
    struct alignas (32) QuadValue
    {
        double v[4];
    };
    struct alignas (32) QuadBits
    {
        std::uint64_t v[4];
    };

    /** The fixed numbers of the four-lane forms, each in all lanes, defined out of line
        (FastMathQuad.cpp) for the reason the two-lane set is: an operand read straight from
        memory costs nothing, a constant rebuilt at every use does. */
    using QuadConstants = LaneConstants<QuadValue, QuadBits>;
    [[gnu::visibility ("hidden")]] extern const QuadConstants kQuadConstants;
} // namespace fastmath

#if OMBRIX_HAS_WIDE_LANES

// Four-lane copies of the two-lane fast maths (FastMathPair.h) for AVX2 kernels that run two
// pairs side by side. The same operations in the same order as the two-lane and scalar
// forms, so every lane gets the scalar function's result bit for bit. Compiled for AVX2 only:
// call them from functions marked OMBRIX_WIDE_LANES, after wideLanesAvailable().

namespace fastmath
{
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d load (const QuadValue& x) noexcept { return _mm256_load_pd (x.v); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256i load (const QuadBits& x) noexcept
    {
        return _mm256_load_si256 (reinterpret_cast<const __m256i*> (x.v));
    }
} // namespace fastmath

/** Lanes of a where the mask is set, lanes of b elsewhere. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d selectQuad (__m256d mask, __m256d a, __m256d b) noexcept
{
    return _mm256_or_pd (_mm256_and_pd (mask, a), _mm256_andnot_pd (mask, b));
}

/** |x| per lane. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d absQuad (__m256d x) noexcept
{
    return _mm256_andnot_pd (fastmath::load (fastmath::kQuadConstants.signBit), x);
}

/** The two-lane comparisons' predicates: false for a NaN lane, as there. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d greaterQuad (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d greaterEqualQuad (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d lessQuad (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d lessEqualQuad (__m256d a, __m256d b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }

/** The polynomial of fastExp on the reduced argument, nested as there. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastExpQuadPolynomial (__m256d r) noexcept
{
    const auto& k = fastmath::kQuadConstants;
    using fastmath::load;
    __m256d p = _mm256_add_pd (load (k.expC4), _mm256_mul_pd (r, load (k.expC5)));
    p = _mm256_add_pd (load (k.expC3), _mm256_mul_pd (r, p));
    p = _mm256_add_pd (load (k.half), _mm256_mul_pd (r, p));
    p = _mm256_add_pd (load (k.one), _mm256_mul_pd (r, p));
    return _mm256_add_pd (load (k.one), _mm256_mul_pd (r, p));
}

/** The series of fastLog in t = s^2, nested as there. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastLogQuadSeries (__m256d t) noexcept
{
    const auto& k = fastmath::kQuadConstants;
    using fastmath::load;
    __m256d q = _mm256_add_pd (load (k.logC4), _mm256_mul_pd (t, load (k.logC5)));
    q = _mm256_add_pd (load (k.logC3), _mm256_mul_pd (t, q));
    q = _mm256_add_pd (load (k.logC2), _mm256_mul_pd (t, q));
    q = _mm256_add_pd (load (k.logC1), _mm256_mul_pd (t, q));
    return _mm256_add_pd (load (k.one), _mm256_mul_pd (t, q));
}

/** clampSafePair per lane: bounds not zero, lo <= hi, NaN goes to lo. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d clampSafeQuad (__m256d x, __m256d lo, __m256d hi) noexcept
{
    return _mm256_min_pd (_mm256_max_pd (x, lo), hi);
}

/** fastExp per lane for arguments above -700 and below 700 only. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastExpQuadInRange (__m256d x) noexcept
{
    const auto& c = fastmath::kQuadConstants;
    using fastmath::load;
    const __m256d roundingBias = load (c.roundingBias);
    const __m256d biased = _mm256_add_pd (_mm256_mul_pd (x, load (c.log2e)), roundingBias);
    const __m256d k = _mm256_sub_pd (biased, roundingBias);
    const __m256d r = _mm256_sub_pd (x, _mm256_mul_pd (k, load (c.ln2)));

    const __m256d p = fastExpQuadPolynomial (r);

    const __m256i kBits = _mm256_sub_epi64 (_mm256_castpd_si256 (biased), _mm256_castpd_si256 (roundingBias));
    return _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_castpd_si256 (p), _mm256_slli_epi64 (kBits, 52)));
}

/** fastExp per lane. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastExpQuad (__m256d x) noexcept
{
    const auto& c = fastmath::kQuadConstants;
    __m256d result = _mm256_and_pd (fastExpQuadInRange (x), greaterQuad (x, fastmath::load (c.expLowest)));

    if (_mm256_movemask_pd (greaterEqualQuad (x, fastmath::load (c.expHighest))) != 0) [[unlikely]]
    {
        alignas (32) double lanes[4], results[4];
        _mm256_store_pd (lanes, x);
        _mm256_store_pd (results, result);
        for (int i = 0; i < 4; ++i)
            if (lanes[i] >= 700.0)
                results[i] = fastExp (lanes[i]);
        result = _mm256_load_pd (results);
    }
    return result;
}

/** fastLog per lane for normal positive finite arguments only. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastLogQuadNormal (__m256d x) noexcept
{
    const auto& k = fastmath::kQuadConstants;
    using fastmath::load;
    const __m256i bits = _mm256_castpd_si256 (x);

    const __m256i field = _mm256_srli_epi64 (bits, 52);
    __m256d e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (field, _mm256_castpd_si256 (load (k.exponentField)))),
                               load (k.exponentFieldAndBias));

    __m256d m = _mm256_castsi256_pd (_mm256_or_si256 (_mm256_and_si256 (bits, load (k.mantissaMask)), load (k.oneBits)));

    const __m256d upper = greaterEqualQuad (m, load (k.sqrt2));
    m = selectQuad (upper, _mm256_mul_pd (m, load (k.half)), m);
    e = _mm256_add_pd (e, _mm256_and_pd (upper, load (k.one)));

    const __m256d unit = load (k.one);
    const __m256d s = _mm256_div_pd (_mm256_sub_pd (m, unit), _mm256_add_pd (m, unit));
    const __m256d t = _mm256_mul_pd (s, s);
    const __m256d series = fastLogQuadSeries (t);

    return _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (load (k.two), s), series), _mm256_mul_pd (e, load (k.ln2)));
}

/** fastLog per lane. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastLogQuad (__m256d x) noexcept
{
    const auto& c = fastmath::kQuadConstants;
    __m256d result = fastLogQuadNormal (x);

    const __m256d normal = _mm256_and_pd (greaterEqualQuad (x, fastmath::load (c.normalLowest)),
                                          lessEqualQuad (x, fastmath::load (c.normalHighest)));
    if (_mm256_movemask_pd (normal) != 15) [[unlikely]]
    {
        alignas (32) double lanes[4], results[4];
        _mm256_store_pd (lanes, x);
        _mm256_store_pd (results, result);
        for (int i = 0; i < 4; ++i)
            if (! (lanes[i] >= DBL_MIN && lanes[i] <= DBL_MAX))
                results[i] = fastLog (lanes[i]);
        result = _mm256_load_pd (results);
    }
    return result;
}

/** fastTanh per lane. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastTanhQuad (__m256d x) noexcept
{
    const auto& k = fastmath::kQuadConstants;
    using fastmath::load;
    const __m256d one = load (k.one);
    const __m256d inner = _mm256_sub_pd (one, _mm256_div_pd (load (k.two), _mm256_add_pd (fastExpQuad (_mm256_mul_pd (load (k.two), x)), one)));
    const __m256d low = selectQuad (lessQuad (x, load (k.tanhLowest)), load (k.minusOne), inner);
    return selectQuad (greaterQuad (x, load (k.tanhHighest)), one, low);
}

/** fastExp(x) and fastExp(-x) per lane for |x| < 700, as fastExpPairBothSigns. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void fastExpQuadBothSigns (__m256d x, __m256d& plus, __m256d& minus) noexcept
{
    const auto& k = fastmath::kQuadConstants;
    using fastmath::load;
    const __m256d biased = _mm256_add_pd (_mm256_mul_pd (x, load (k.log2e)), load (k.roundingBias));
    const __m256d r = _mm256_sub_pd (x, _mm256_mul_pd (_mm256_sub_pd (biased, load (k.roundingBias)), load (k.ln2)));
    const __m256i shift = _mm256_slli_epi64 (_mm256_castpd_si256 (biased), 52);
    plus = _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_castpd_si256 (fastExpQuadPolynomial (r)), shift));
    minus = _mm256_castsi256_pd (_mm256_sub_epi64 (_mm256_castpd_si256 (fastExpQuadPolynomial (_mm256_xor_pd (r, load (k.signBit)))),
                                                   shift));
}

#endif // OMBRIX_HAS_WIDE_LANES

} // namespace ombrix::circuits
