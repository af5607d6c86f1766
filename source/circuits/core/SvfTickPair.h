#pragma once

#include <emmintrin.h>

namespace ombrix::circuits
{

/** One trapezoidal state-variable step of two filters in the two SSE2 lanes (lane 0 the
    first filter, lane 1 the second): per lane exactly the scalar step
        d = x - ic2; bp = a1 ic1 + a2 d; lp = ic2 + a2 ic1 + a3 d;
        ic1 = 2 bp - ic1; ic2 = 2 lp - ic2.
    Each filter keeps its own coefficients and states. */
inline void svfTickPair (__m128d x, __m128d a1, __m128d a2, __m128d a3,
                         double& ic1First, double& ic2First, double& ic1Second, double& ic2Second,
                         __m128d& bp, __m128d& lp) noexcept
{
    const __m128d ic1 = _mm_set_pd (ic1Second, ic1First), ic2 = _mm_set_pd (ic2Second, ic2First);
    const __m128d d = _mm_sub_pd (x, ic2);
    bp = _mm_add_pd (_mm_mul_pd (a1, ic1), _mm_mul_pd (a2, d));
    lp = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (a2, ic1)), _mm_mul_pd (a3, d));
    const __m128d two = _mm_set1_pd (2.0);
    const __m128d newIc1 = _mm_sub_pd (_mm_mul_pd (two, bp), ic1), newIc2 = _mm_sub_pd (_mm_mul_pd (two, lp), ic2);
    ic1First = _mm_cvtsd_f64 (newIc1);
    ic1Second = _mm_cvtsd_f64 (_mm_unpackhi_pd (newIc1, newIc1));
    ic2First = _mm_cvtsd_f64 (newIc2);
    ic2Second = _mm_cvtsd_f64 (_mm_unpackhi_pd (newIc2, newIc2));
}

} // namespace ombrix::circuits
