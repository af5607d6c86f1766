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

#define OMBRIX_LANE_KERNELS "circuits/stages/TransformerLaneKernels.inl"
#include "circuits/core/LaneKernelSets.inl"
#undef OMBRIX_LANE_KERNELS

} // namespace ombrix::circuits::transformerlanes
