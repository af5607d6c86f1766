#pragma once

#include "circuits/core/SafeClamp.h"
#include "circuits/core/SvfTickPair.h"

#include <cmath>
#include <emmintrin.h>
#include <numbers>

namespace ombrix::circuits
{

// The pre-warped tuning of one stage frequency. Stages that share a cutoff share one
// tangent: while a cutoff glides every stage of every core is redesigned per sample.
struct SvfTuning
{
    double hz = 0.0;  // the frequency as requested (before the rate limit)
    double g = 0.0;   // tan (pi * f / fs) of the limited frequency

    // Frequencies are held below 0.49 fs (the tangent diverges at fs/2) and above 1 Hz.
    static SvfTuning make (double hz, double sampleRate) noexcept
    {
        const double f = clampSafe (hz, 1.0, 0.49 * sampleRate);
        return { hz, std::tan (std::numbers::pi * f / sampleRate) };
    }
};

// One second-order state-variable filter in trapezoidal (topology-preserving) form.
// Low-pass and high-pass outputs come from the same tick.
struct SvfStage
{
    double g = 0.0, k = 1.4142135623730951, a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double ic1eq = 0.0, ic2eq = 0.0;
    // No design asks for this quality, so the first design always computes k = 1/q
    // (the default k, sqrt 2, is not the reciprocal of the double nearest 1/sqrt 2).
    double designedQ = -1.0;

    // Designs the stage at frequency f (limited to [1, 0.49 fs]) and quality q.
    void design (double frequencyHz, double sampleRate, double q) noexcept
    {
        design (SvfTuning::make (frequencyHz, sampleRate), q);
    }

    // While a cutoff glides this runs per sample for every stage; the quality rarely
    // changes, so its reciprocal is kept.
    void design (const SvfTuning& tuning, double q) noexcept
    {
        g = tuning.g;
        if (q != designedQ)
        {
            designedQ = q;
            k = 1.0 / (q > 0.001 ? q : 0.001);
        }
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void clear() noexcept { ic1eq = ic2eq = 0.0; }

    // One sample; returns the low-pass output.
    double tickLowPass (double x) noexcept
    {
        double bp, lp;
        tick (x, bp, lp);
        return lp;
    }

    // One sample; returns the high-pass output.
    double tickHighPass (double x) noexcept
    {
        double bp, lp;
        tick (x, bp, lp);
        return x - k * bp - lp;
    }

    // Two stages (the left and right channel's) ticked as two SSE2 lanes, each with its own
    // coefficients and state: the same operations as tickLowPass / tickHighPass on each.
    static __m128d tickLowPassPair (SvfStage& a, SvfStage& b, __m128d x) noexcept
    {
        __m128d bp, lp;
        tickPair (a, b, x, bp, lp);
        return lp;
    }

    static __m128d tickHighPassPair (SvfStage& a, SvfStage& b, __m128d x) noexcept
    {
        __m128d bp, lp;
        tickPair (a, b, x, bp, lp);
        return _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (_mm_set_pd (b.k, a.k), bp)), lp);
    }

private:
    static void tickPair (SvfStage& a, SvfStage& b, __m128d x, __m128d& bp, __m128d& lp) noexcept
    {
        svfTickPair (x, _mm_set_pd (b.a1, a.a1), _mm_set_pd (b.a2, a.a2), _mm_set_pd (b.a3, a.a3),
                     a.ic1eq, a.ic2eq, b.ic1eq, b.ic2eq, bp, lp);
    }

    void tick (double x, double& bp, double& lp) noexcept
    {
        const double d = x - ic2eq;
        bp = a1 * ic1eq + a2 * d;
        lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0 * bp - ic1eq;
        ic2eq = 2.0 * lp - ic2eq;
    }
};

} // namespace ombrix::circuits
