#pragma once

#include "circuits/core/SvfTickPair.h"

#include <emmintrin.h>

namespace ombrix::circuits::eqcore
{

// One EQ band for one channel: a low shelf, bell or high shelf as a second-order
// state-variable filter in trapezoidal form, output m0 x + m1 bp + m2 lp.
//
// Setters only record what changed; the coefficients are redesigned at the next tick
// (or design()), once for any number of changes and only for the parts that moved:
// the power of ten for a new gain, the tangent for a new frequency.
class EQBandFilter
{
public:
    enum Type
    {
        lowShelf = 0,
        bell = 1,
        highShelf = 2
    };

    static constexpr double kMinFrequencyHz = 10.0;
    static constexpr double kMaxFrequencyRatio = 0.45; // of the sample rate

    EQBandFilter() noexcept { design(); }

    // Rate floored at 1000 Hz; the filter is redesigned for it.
    void setSampleRate (double sampleRate) noexcept;
    void setType (int type) noexcept;
    // Kept as given; the design holds it within [10 Hz, 0.45 fs], so a frequency stored
    // at a higher rate can never put the filter beyond Nyquist after a rate change.
    void setFrequency (double hz) noexcept;
    void setGainDb (double dB) noexcept;
    void setQ (double q) noexcept;

    // Brings the coefficients up to date (ticks do this themselves).
    void design() noexcept;
    void clear() noexcept { ic1eq = ic2eq = 0.0; }

    double tick (double x) noexcept
    {
        if ((dirty & kRedesign) != 0)
            design();

        const double d = x - ic2eq;
        const double bp = a1 * ic1eq + a2 * d;
        const double lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0 * bp - ic1eq;
        ic2eq = 2.0 * lp - ic2eq;
        return m0 * x + m1 * bp + m2 * lp;
    }

    // The left and right filter of a band ticked as two SSE2 lanes, each with its own
    // design and state: the same values as tick() on each.
    static __m128d tickPair (EQBandFilter& a, EQBandFilter& b, __m128d x) noexcept
    {
        if (((a.dirty | b.dirty) & kRedesign) != 0)
        {
            if ((a.dirty & kRedesign) != 0)
                a.design();
            if ((b.dirty & kRedesign) != 0)
                b.design();
        }

        __m128d bp, lp;
        svfTickPair (x, _mm_set_pd (b.a1, a.a1), _mm_set_pd (b.a2, a.a2), _mm_set_pd (b.a3, a.a3),
                     a.ic1eq, a.ic2eq, b.ic1eq, b.ic2eq, bp, lp);
        return _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set_pd (b.m0, a.m0), x), _mm_mul_pd (_mm_set_pd (b.m1, a.m1), bp)),
                           _mm_mul_pd (_mm_set_pd (b.m2, a.m2), lp));
    }

    double getSampleRate() const noexcept { return sampleRate; }
    int getType() const noexcept { return type; }
    double getFrequencyHz() const noexcept { return frequencyHz; }
    // The frequency the coefficients are designed at (after the rate limit).
    double getDesignedFrequencyHz() const noexcept;
    double getGainDb() const noexcept { return gainDb; }
    double getQ() const noexcept { return q; }

private:
    friend class EQBandFilterPair;

    enum Dirty
    {
        gainChanged = 1,
        frequencyChanged = 2,
        shapeChanged = 4,
        // Set by every design until an EQBandFilterPair has taken the coefficients.
        designNotTaken = 8
    };
    static constexpr int kRedesign = gainChanged | frequencyChanged | shapeChanged;

    double sampleRate = 48000.0;
    int type = bell;
    double frequencyHz = 1000.0, gainDb = 0.0, q = 0.707;

    // Cached design terms: A = 10^(dB/20), r = sqrt A, t = sqrt r, w = tan (pi f / fs).
    double amplitude = 1.0, rootA = 1.0, rootRootA = 1.0, warped = 0.0;

    double a1 = 1.0, a2 = 0.0, a3 = 0.0, m0 = 1.0, m1 = 0.0, m2 = 0.0;
    double ic1eq = 0.0, ic2eq = 0.0;
    int dirty = gainChanged | frequencyChanged | shapeChanged;
};

// The left and right filter of a band as two lanes held side by side in memory: a tick reads
// the coefficients as operands and loads and stores each state pair whole, where tickPair
// gathers every value from the two objects and scatters the states back. The two
// EQBandFilter objects keep the settings and do the designing; the pair takes their
// coefficients whenever either has designed since it last looked, and holds the running
// states itself (the filters' own states stay unused). Per lane exactly EQBandFilter::tick.
class EQBandFilterPair
{
public:
    void clear() noexcept { ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0; }

    __m128d tick (EQBandFilter& left, EQBandFilter& right, __m128d x) noexcept
    {
        if ((left.dirty | right.dirty) != 0)
            takeDesigns (left, right);

        const __m128d s1 = _mm_load_pd (ic1), s2 = _mm_load_pd (ic2);
        const __m128d coef2 = _mm_load_pd (a2);
        const __m128d d = _mm_sub_pd (x, s2);
        const __m128d bp = _mm_add_pd (_mm_mul_pd (_mm_load_pd (a1), s1), _mm_mul_pd (coef2, d));
        const __m128d lp = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (coef2, s1)), _mm_mul_pd (_mm_load_pd (a3), d));
        // 2 bp as bp + bp: the same value, without a constant to load.
        _mm_store_pd (ic1, _mm_sub_pd (_mm_add_pd (bp, bp), s1));
        _mm_store_pd (ic2, _mm_sub_pd (_mm_add_pd (lp, lp), s2));
        return _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_load_pd (m0), x), _mm_mul_pd (_mm_load_pd (m1), bp)),
                           _mm_mul_pd (_mm_load_pd (m2), lp));
    }

private:
    // Designs whichever filter has changed and copies both designs in.
    void takeDesigns (EQBandFilter& left, EQBandFilter& right) noexcept;

    // The coefficients of a filter that has never designed: it passes its input.
    alignas (16) double a1[2] { 1.0, 1.0 };
    alignas (16) double a2[2] {};
    alignas (16) double a3[2] {};
    alignas (16) double m0[2] { 1.0, 1.0 };
    alignas (16) double m1[2] {};
    alignas (16) double m2[2] {};
    alignas (16) double ic1[2] {};
    alignas (16) double ic2[2] {};
};

} // namespace ombrix::circuits::eqcore
