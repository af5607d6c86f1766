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

// Four-lane forms of the fast maths for AVX2 kernels that run two pairs side by side: the
// same kernels as the two-lane forms (FastMathLaneKernels.inl), so every lane gets the
// scalar function's result bit for bit. Compiled for AVX2 only: call them from functions
// marked OMBRIX_WIDE_LANES, after wideLanesAvailable().

namespace fastmath
{
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d load (const QuadValue& x) noexcept { return _mm256_load_pd (x.v); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256i load (const QuadBits& x) noexcept
{
    return _mm256_load_si256 (reinterpret_cast<const __m256i*> (x.v));
}

/** Four lanes of AVX2: the lane type of the four-lane forms. */
struct QuadLanes
{
    using Value = __m256d;
    using Bits = __m256i;
    static constexpr int kWidth = 4;
    static constexpr int kAlignment = 32;
    /** What signs() gives when every lane's mask is set. */
    static constexpr int kAllLanes = 15;

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static const QuadConstants& constants() noexcept { return kQuadConstants; }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value load (const QuadValue& x) noexcept { return _mm256_load_pd (x.v); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits load (const QuadBits& x) noexcept { return _mm256_load_si256 (reinterpret_cast<const __m256i*> (x.v)); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value load (const double* x) noexcept { return _mm256_load_pd (x); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static void store (double* to, Value x) noexcept { _mm256_store_pd (to, x); }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value add (Value a, Value b) noexcept { return _mm256_add_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value sub (Value a, Value b) noexcept { return _mm256_sub_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value mul (Value a, Value b) noexcept { return _mm256_mul_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value div (Value a, Value b) noexcept { return _mm256_div_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value min (Value a, Value b) noexcept { return _mm256_min_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value max (Value a, Value b) noexcept { return _mm256_max_pd (a, b); }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value bitAnd (Value a, Value b) noexcept { return _mm256_and_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value bitOr (Value a, Value b) noexcept { return _mm256_or_pd (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value bitXor (Value a, Value b) noexcept { return _mm256_xor_pd (a, b); }
    /** ~a & b. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value andNot (Value a, Value b) noexcept { return _mm256_andnot_pd (a, b); }

    /** The two-lane comparisons' predicates: false for a NaN lane, as there. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value greater (Value a, Value b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value greaterEqual (Value a, Value b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value less (Value a, Value b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value lessEqual (Value a, Value b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
    /** The lanes' sign bits, lane i in bit i. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static int signs (Value x) noexcept { return _mm256_movemask_pd (x); }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits asBits (Value x) noexcept { return _mm256_castpd_si256 (x); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value asValue (Bits x) noexcept { return _mm256_castsi256_pd (x); }
    /** 64-bit integer arithmetic per lane. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits addBits (Bits a, Bits b) noexcept { return _mm256_add_epi64 (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits subBits (Bits a, Bits b) noexcept { return _mm256_sub_epi64 (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits andBits (Bits a, Bits b) noexcept { return _mm256_and_si256 (a, b); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits orBits (Bits a, Bits b) noexcept { return _mm256_or_si256 (a, b); }
    template <int n>
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits shiftLeft (Bits x) noexcept { return _mm256_slli_epi64 (x, n); }
    template <int n>
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Bits shiftRight (Bits x) noexcept { return _mm256_srli_epi64 (x, n); }
};

/** The lane kernels for AVX2. A template's instruction set cannot follow its lane type,
    so the kernels are compiled here a second time, every function of this region for
    AVX2; only functions marked OMBRIX_WIDE_LANES can inline them. */
namespace wide
{
OMBRIX_WIDE_REGION_BEGIN
#define OMBRIX_LANE_INLINE gnu::always_inline
#include "circuits/core/FastMathLaneKernels.inl"
#undef OMBRIX_LANE_INLINE
OMBRIX_WIDE_REGION_END
} // namespace wide
} // namespace fastmath

[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d selectQuad (__m256d mask, __m256d a, __m256d b) noexcept { return fastmath::wide::select<fastmath::QuadLanes> (mask, a, b); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d absQuad (__m256d x) noexcept { return fastmath::wide::abs<fastmath::QuadLanes> (x); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d greaterQuad (__m256d a, __m256d b) noexcept { return fastmath::QuadLanes::greater (a, b); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d greaterEqualQuad (__m256d a, __m256d b) noexcept { return fastmath::QuadLanes::greaterEqual (a, b); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d lessQuad (__m256d a, __m256d b) noexcept { return fastmath::QuadLanes::less (a, b); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d lessEqualQuad (__m256d a, __m256d b) noexcept { return fastmath::QuadLanes::lessEqual (a, b); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastExpQuadPolynomial (__m256d r) noexcept { return fastmath::wide::expPolynomial<fastmath::QuadLanes> (r); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastLogQuadSeries (__m256d t) noexcept { return fastmath::wide::logSeries<fastmath::QuadLanes> (t); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d clampSafeQuad (__m256d x, __m256d lo, __m256d hi) noexcept { return fastmath::wide::clampSafe<fastmath::QuadLanes> (x, lo, hi); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastExpQuadInRange (__m256d x) noexcept { return fastmath::wide::expInRange<fastmath::QuadLanes> (x); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastExpQuad (__m256d x) noexcept { return fastmath::wide::exp<fastmath::QuadLanes> (x); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastLogQuadNormal (__m256d x) noexcept { return fastmath::wide::logNormal<fastmath::QuadLanes> (x); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastLogQuad (__m256d x) noexcept { return fastmath::wide::log<fastmath::QuadLanes> (x); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d fastTanhQuad (__m256d x) noexcept { return fastmath::wide::tanh<fastmath::QuadLanes> (x); }
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void fastExpQuadBothSigns (__m256d x, __m256d& plus, __m256d& minus) noexcept
{
    fastmath::wide::expBothSigns<fastmath::QuadLanes> (x, plus, minus);
}

#endif // OMBRIX_HAS_WIDE_LANES

} // namespace ombrix::circuits
