#pragma once

#include <emmintrin.h>
#include <type_traits>

namespace ombrix::circuits
{

/** Clamps x to [lo, hi]; a NaN argument maps to lo, so a corrupt value can never
    leak through a setter into a model's state. */
template <typename T>
constexpr T clampSafe (T x, T lo, T hi) noexcept
{
    // The per-sample code clamps a few dozen times per sample, mostly to fixed bounds: with
    // ordered bounds and a non-zero lower one, known when compiling, the minimum and maximum
    // instructions give exactly the comparisons' result in two instructions and no branch.
    // The minimum keeps x when it is NaN or equal to hi, the maximum then gives lo for NaN;
    // x equal to a non-zero lo is lo itself. A zero lo stays with the comparisons: they keep
    // a -0 where the maximum would return +0. Bounds known only at run time keep the
    // comparisons too, which beat testing the bounds first, and so does a constant x: the
    // compiler folds the two instructions without their NaN rule.
    if constexpr (std::is_same_v<T, double>)
    {
        if (! std::is_constant_evaluated() && ! __builtin_constant_p (x)
            && __builtin_constant_p (lo != 0.0 && lo <= hi) && lo != 0.0 && lo <= hi)
        {
            const __m128d below = _mm_min_sd (_mm_set_sd (hi), _mm_set_sd (x));
            return _mm_cvtsd_f64 (_mm_max_sd (below, _mm_set_sd (lo)));
        }
    }

    if (x > hi)
        return hi;
    if (! (x >= lo))
        return lo;
    return x;
}

} // namespace ombrix::circuits
