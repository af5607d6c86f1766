#pragma once

#include "circuits/core/WideLanes.h"

#include <immintrin.h>

#if OMBRIX_HAS_WIDE_LANES

namespace ombrix::circuits::stagequad
{

// Steps the tube and transistor stages' four-lane kernels share. Their registers hold two
// samples of a left and a right stage (lanes left, right, left, right); the recursive filters
// after the solves still run sample after sample, on the two-lane halves in order.

/** A left and a right value, twice: the layout of two samples of a stage pair. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d leftRightTwice (double left, double right) noexcept
{
    return _mm256_setr_pd (left, right, left, right);
}

/** The coupling high-pass y = coef * state + (x - last) over the two samples in x (the first
    in the low half), in their order; state and last follow. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d couplingTwoSamples (__m256d x, __m128d coef, __m128d& state,
                                                                             __m128d& last) noexcept
{
    const __m128d first = _mm256_castpd256_pd128 (x);
    const __m128d second = _mm256_extractf128_pd (x, 1);
    const __m128d out0 = _mm_add_pd (_mm_mul_pd (coef, state), _mm_sub_pd (first, last));
    const __m128d out1 = _mm_add_pd (_mm_mul_pd (coef, out0), _mm_sub_pd (second, first));
    state = out1;
    last = second;
    return _mm256_set_m128d (out1, out0);
}

} // namespace ombrix::circuits::stagequad

#endif // OMBRIX_HAS_WIDE_LANES
