#pragma once

namespace ombrix::circuits
{

/** Clamps x to [lo, hi]; a NaN argument maps to lo, so a corrupt value can never
    leak through a setter into a model's state. */
template <typename T>
constexpr T clampSafe (T x, T lo, T hi) noexcept
{
    if (x > hi)
        return hi;
    if (! (x >= lo))
        return lo;
    return x;
}

} // namespace ombrix::circuits
