#pragma once

#include "circuits/core/FastMathPair.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/WideLanes.h"

#include <immintrin.h>

namespace ombrix::circuits::stagelanes
{

// The lane types of the tube and transistor stages' kernels, which run a left and a right
// stage side by side. A register holds kSamples consecutive samples of both stages, lanes
// left, right (left, right ...): the layout of the kernels' interleaved inputs and outputs.
// The kernels themselves are written once over these types (TubeStageKernels.inl,
// TransistorStageKernels.inl, InputStageKernels.inl); the recursive filters after their
// solves still run sample after sample, each sample's pair of lanes in turn.

/** One sample of the left and the right stage in lanes 0 and 1: the coupling high-pass
    y = coef * state + (x - last), in order; state and last follow. */
inline __m128d couple (__m128d x, __m128d coef, __m128d& state, __m128d& last) noexcept
{
    state = _mm_add_pd (_mm_mul_pd (coef, state), _mm_sub_pd (x, last));
    last = x;
    return state;
}

/** Two lanes: one sample of both stages per register. */
struct PairLanes : fastmath::PairLanes
{
    static constexpr int kSamples = 1;

    /** A left and a right value, in every sample's lanes. */
    static Value leftRight (double left, double right) noexcept { return _mm_setr_pd (left, right); }
    static Value broadcast (double x) noexcept { return _mm_set1_pd (x); }
    /** perSample[s] in both lanes of the register's sample s. */
    static Value bothStages (const double* perSample) noexcept { return _mm_set1_pd (perSample[0]); }
    static Value allLanes() noexcept { return _mm_castsi128_pd (_mm_set1_epi32 (-1)); }
    static Value loadUnaligned (const double* x) noexcept { return _mm_loadu_pd (x); }
    static void storeUnaligned (double* to, Value x) noexcept { _mm_storeu_pd (to, x); }
    /** Lane 0 to left, lane 1 to right. */
    static void storeLeftRight (Value x, double& left, double& right) noexcept
    {
        _mm_storel_pd (&left, x);
        _mm_storeh_pd (&right, x);
    }

    /** The register's samples as pairs of lanes, and back. */
    static void split (Value x, __m128d* samples) noexcept { samples[0] = x; }
    static Value join (const __m128d* samples) noexcept { return samples[0]; }
};

/** One sample of a left and a right stage through a pair kernel (Kernels::run, two lanes)
    at the stages' own drives. */
template <typename Kernels, typename Stage>
[[gnu::always_inline]] inline void runOneSample (Stage& a, Stage& b, double xa, double xb, double& ya, double& yb) noexcept
{
    const double x[2] = { xa, xb };
    double y[2];
    Kernels::template run<PairLanes, 1> (a, b, x, nullptr, y);
    ya = y[0];
    yb = y[1];
}

#if OMBRIX_HAS_WIDE_LANES

/** Four lanes of AVX2: two samples of both stages per register. */
struct QuadLanes : fastmath::QuadLanes
{
    static constexpr int kSamples = 2;

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value leftRight (double left, double right) noexcept
    {
        return _mm256_setr_pd (left, right, left, right);
    }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value broadcast (double x) noexcept { return _mm256_set1_pd (x); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value bothStages (const double* perSample) noexcept
    {
        return _mm256_setr_pd (perSample[0], perSample[0], perSample[1], perSample[1]);
    }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value allLanes() noexcept { return _mm256_castsi256_pd (_mm256_set1_epi32 (-1)); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value loadUnaligned (const double* x) noexcept { return _mm256_loadu_pd (x); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static void storeUnaligned (double* to, Value x) noexcept { _mm256_storeu_pd (to, x); }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static void split (Value x, __m128d* samples) noexcept
    {
        samples[0] = _mm256_castpd256_pd128 (x);
        samples[1] = _mm256_extractf128_pd (x, 1);
    }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value join (const __m128d* samples) noexcept
    {
        return _mm256_set_m128d (samples[1], samples[0]);
    }
};

#endif // OMBRIX_HAS_WIDE_LANES

} // namespace ombrix::circuits::stagelanes
