#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/TransformerCore.h"
#include "circuits/stages/TransformerLaneTypes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ombrix::circuits::transformerlanes
{

// The transformer core's Langevin maths, and its per-sample maths and block runner over lane
// types (TransformerLaneKernels.inl): in two lanes of SSE2 (narrow) and in four of AVX2 (wide).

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

// Sub-steps per sample up to which a paired block run keeps the steps' positions in a table.
constexpr int maxRunSteps = 16;

/** The kernels for instruction sets every x86-64 host has. */
namespace narrow
{
namespace lanemath = fastmath::narrow;
#include "circuits/stages/TransformerLaneKernels.inl"
} // namespace narrow

#if OMBRIX_HAS_WIDE_LANES
/** The kernels compiled a second time, every function of this region for AVX2: call them only
    after wideLanesAvailable(). GCC takes the region's target through its pragma; clang ignores
    that pragma and takes the same target as an attribute on every function of the region. */
namespace wide
{
namespace lanemath = fastmath::wide;
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "circuits/stages/TransformerLaneKernels.inl"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
} // namespace wide
#endif

} // namespace ombrix::circuits::transformerlanes
