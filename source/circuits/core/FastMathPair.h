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

/** Two lanes of SSE2, which any x86-64 host has: the lane type of the two-lane forms. */
struct PairLanes
{
    using Value = __m128d;
    using Bits = __m128i;
    static constexpr int kWidth = 2;
    static constexpr int kAlignment = 16;
    /** What signs() gives when every lane's mask is set. */
    static constexpr int kAllLanes = 3;

    static const PairConstants& constants() noexcept { return kPairConstants; }
    static Value load (const PairValue& x) noexcept { return _mm_load_pd (x.v); }
    static Bits load (const PairBits& x) noexcept { return _mm_load_si128 (reinterpret_cast<const __m128i*> (x.v)); }
    static Value load (const double* x) noexcept { return _mm_load_pd (x); }
    static void store (double* to, Value x) noexcept { _mm_store_pd (to, x); }

    static Value add (Value a, Value b) noexcept { return _mm_add_pd (a, b); }
    static Value sub (Value a, Value b) noexcept { return _mm_sub_pd (a, b); }
    static Value mul (Value a, Value b) noexcept { return _mm_mul_pd (a, b); }
    static Value div (Value a, Value b) noexcept { return _mm_div_pd (a, b); }
    static Value min (Value a, Value b) noexcept { return _mm_min_pd (a, b); }
    static Value max (Value a, Value b) noexcept { return _mm_max_pd (a, b); }

    static Value bitAnd (Value a, Value b) noexcept { return _mm_and_pd (a, b); }
    static Value bitOr (Value a, Value b) noexcept { return _mm_or_pd (a, b); }
    static Value bitXor (Value a, Value b) noexcept { return _mm_xor_pd (a, b); }
    /** ~a & b. */
    static Value andNot (Value a, Value b) noexcept { return _mm_andnot_pd (a, b); }

    /** Comparisons as lane masks, false for a NaN lane. */
    static Value greater (Value a, Value b) noexcept { return _mm_cmpgt_pd (a, b); }
    static Value greaterEqual (Value a, Value b) noexcept { return _mm_cmpge_pd (a, b); }
    static Value less (Value a, Value b) noexcept { return _mm_cmplt_pd (a, b); }
    static Value lessEqual (Value a, Value b) noexcept { return _mm_cmple_pd (a, b); }
    /** The lanes' sign bits, lane i in bit i. */
    static int signs (Value x) noexcept { return _mm_movemask_pd (x); }

    static Bits asBits (Value x) noexcept { return _mm_castpd_si128 (x); }
    static Value asValue (Bits x) noexcept { return _mm_castsi128_pd (x); }
    /** 64-bit integer arithmetic per lane. */
    static Bits addBits (Bits a, Bits b) noexcept { return _mm_add_epi64 (a, b); }
    static Bits subBits (Bits a, Bits b) noexcept { return _mm_sub_epi64 (a, b); }
    static Bits andBits (Bits a, Bits b) noexcept { return _mm_and_si128 (a, b); }
    static Bits orBits (Bits a, Bits b) noexcept { return _mm_or_si128 (a, b); }
    template <int n>
    static Bits shiftLeft (Bits x) noexcept { return _mm_slli_epi64 (x, n); }
    template <int n>
    static Bits shiftRight (Bits x) noexcept { return _mm_srli_epi64 (x, n); }
};

/** The lane kernels for instruction sets every x86-64 host has. */
namespace narrow
{
#define OMBRIX_LANE_INLINE
#include "circuits/core/FastMathLaneKernels.inl"
#undef OMBRIX_LANE_INLINE
} // namespace narrow
} // namespace fastmath

// Two-lane forms of the fast maths for code that runs two independent channels (or two
// samples) side by side: per lane bit for bit the scalar function's result. SSE2 only, so
// any x86-64 host runs them. The kernels are in FastMathLaneKernels.inl.

inline __m128d selectPair (__m128d mask, __m128d a, __m128d b) noexcept { return fastmath::narrow::select<fastmath::PairLanes> (mask, a, b); }
inline __m128d absPair (__m128d x) noexcept { return fastmath::narrow::abs<fastmath::PairLanes> (x); }
inline __m128d fastExpPairPolynomial (__m128d r) noexcept { return fastmath::narrow::expPolynomial<fastmath::PairLanes> (r); }
inline __m128d fastLogPairSeries (__m128d t) noexcept { return fastmath::narrow::logSeries<fastmath::PairLanes> (t); }
inline __m128d clampSafePair (__m128d x, __m128d lo, __m128d hi) noexcept { return fastmath::narrow::clampSafe<fastmath::PairLanes> (x, lo, hi); }
inline __m128d fastExpPairInRange (__m128d x) noexcept { return fastmath::narrow::expInRange<fastmath::PairLanes> (x); }
inline __m128d fastExpPair (__m128d x) noexcept { return fastmath::narrow::exp<fastmath::PairLanes> (x); }
inline __m128d fastLogPairNormal (__m128d x) noexcept { return fastmath::narrow::logNormal<fastmath::PairLanes> (x); }
inline __m128d fastLogPair (__m128d x) noexcept { return fastmath::narrow::log<fastmath::PairLanes> (x); }
inline __m128d fastTanhPair (__m128d x) noexcept { return fastmath::narrow::tanh<fastmath::PairLanes> (x); }
inline void fastExpPairBothSigns (__m128d x, __m128d& plus, __m128d& minus) noexcept
{
    fastmath::narrow::expBothSigns<fastmath::PairLanes> (x, plus, minus);
}

} // namespace ombrix::circuits
