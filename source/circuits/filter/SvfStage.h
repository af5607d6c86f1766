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
    double hz = 0.0; // the frequency as requested (before the rate limit)
    double g = 0.0;  // tan (pi * f / fs) of the limited frequency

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

// The same stage of the left and the right channel, stored as pairs: coefficients and states
// side by side in memory, so a two-lane step reads the coefficients as operands and loads and
// stores each state pair whole. The channels' SvfStage objects keep designing; takeDesigns
// copies their coefficients in, and the pair then holds the running states. Per lane exactly
// SvfStage's tick.
struct SvfStagePair
{
    alignas (16) double a1[2] { 1.0, 1.0 };
    alignas (16) double a2[2] {};
    alignas (16) double a3[2] {};
    alignas (16) double k[2] { 1.4142135623730951, 1.4142135623730951 };
    alignas (16) double ic1[2] {};
    alignas (16) double ic2[2] {};

    void takeDesigns (const SvfStage& left, const SvfStage& right) noexcept
    {
        a1[0] = left.a1;
        a1[1] = right.a1;
        a2[0] = left.a2;
        a2[1] = right.a2;
        a3[0] = left.a3;
        a3[1] = right.a3;
        k[0] = left.k;
        k[1] = right.k;
    }

    void clear() noexcept { ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0; }

    __m128d tickLowPass (__m128d x) noexcept
    {
        __m128d bp, lp;
        tick (x, bp, lp);
        return lp;
    }

    __m128d tickHighPass (__m128d x) noexcept
    {
        __m128d bp, lp;
        tick (x, bp, lp);
        return _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (_mm_load_pd (k), bp)), lp);
    }

private:
    void tick (__m128d x, __m128d& bp, __m128d& lp) noexcept
    {
        const __m128d s1 = _mm_load_pd (ic1), s2 = _mm_load_pd (ic2);
        const __m128d coef2 = _mm_load_pd (a2);
        const __m128d d = _mm_sub_pd (x, s2);
        bp = _mm_add_pd (_mm_mul_pd (_mm_load_pd (a1), s1), _mm_mul_pd (coef2, d));
        lp = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (coef2, s1)), _mm_mul_pd (_mm_load_pd (a3), d));
        const __m128d two = _mm_set1_pd (2.0);
        _mm_store_pd (ic1, _mm_sub_pd (_mm_mul_pd (two, bp), s1));
        _mm_store_pd (ic2, _mm_sub_pd (_mm_mul_pd (two, lp), s2));
    }
};

} // namespace ombrix::circuits
