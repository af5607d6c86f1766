#pragma once

#include "circuits/core/FastMathPair.h"

#include <emmintrin.h>

namespace ombrix::circuits
{

/** Turns white noise into pink (-3 dB per octave) with six one-pole sections and a
    one-sample tap, then blends it with the white input: blend 0 passes white noise,
    blend 1 gives pure pink. */
class PinkNoiseFilter
{
public:
    explicit PinkNoiseFilter (double initialBlend = 0.0) noexcept : blend (initialBlend) {}

    void setBlend (double newBlend) noexcept { blend = newBlend; }
    double getBlend() const noexcept { return blend; }

    /** Clears the filter states (the blend stays). */
    void reset() noexcept { b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0; }

    /** One white sample in, one noise sample out. */
    double process (double white) noexcept
    {
        b0 = 0.99886 * b0 + 0.0555179 * white;
        b1 = 0.99332 * b1 + 0.0750759 * white;
        b2 = 0.969 * b2 + 0.153852 * white;
        b3 = 0.8665 * b3 + 0.3104856 * white;
        b4 = 0.55 * b4 + 0.5329522 * white;
        b5 = -0.7616 * b5 - 0.016898 * white;
        const double pink = 0.11 * (b0 + b1 + b2 + b3 + b4 + b5 + b6) + 0.058982 * white;
        b6 = 0.115926 * white;
        return (1.0 - blend) * white + blend * pink;
    }

    /** The factor that gives noise through a filter of this blend, fed the same white
        source, the power in 20 Hz..20 kHz that it has at a rate of 96 kHz. The filter's
        coefficients are fixed per sample, so its spectrum, and the white share above all,
        spreads over a wider band as the rate rises: without this factor the audible noise
        of a noise source fell by 7 dB from 2x to 16x oversampling. */
    static double audioBandScale (double blend, double sampleRate) noexcept;

    /** a.process (whiteA) and b.process (whiteB) side by side, operation for operation, in
        the two lanes of one register; the outputs come back in outA and outB. */
    static void processPair (PinkNoiseFilter& a, PinkNoiseFilter& b, double whiteA, double whiteB,
                             double& outA, double& outB) noexcept;

private:
    friend class PinkNoiseFilterPair;

    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0, b5 = 0.0, b6 = 0.0;
    double blend = 0.0;
};

/** Two filters (the left and right channel's, say) with their states side by side in
    memory: a step loads and stores each pair of states whole, per lane exactly
    PinkNoiseFilter::process. Gathering the states of two separate filters instead reads each
    pair from two places, and a pair read whole across a value just written beside it (the
    noise source's counter, the previous state) waits for that store to complete. */
class PinkNoiseFilterPair
{
public:
    /** Takes the blends and states of two filters (a in the low lane). */
    void take (const PinkNoiseFilter& a, const PinkNoiseFilter& b) noexcept
    {
        const double* statesA[] = { &a.b0, &a.b1, &a.b2, &a.b3, &a.b4, &a.b5, &a.b6 };
        const double* statesB[] = { &b.b0, &b.b1, &b.b2, &b.b3, &b.b4, &b.b5, &b.b6 };
        for (int i = 0; i < 7; ++i)
        {
            states[i].v[0] = *statesA[i];
            states[i].v[1] = *statesB[i];
        }
        blend.v[0] = a.blend;
        blend.v[1] = b.blend;
    }

    /** Hands the states back to two filters. */
    void giveBack (PinkNoiseFilter& a, PinkNoiseFilter& b) const noexcept
    {
        double* statesA[] = { &a.b0, &a.b1, &a.b2, &a.b3, &a.b4, &a.b5, &a.b6 };
        double* statesB[] = { &b.b0, &b.b1, &b.b2, &b.b3, &b.b4, &b.b5, &b.b6 };
        for (int i = 0; i < 7; ++i)
        {
            *statesA[i] = states[i].v[0];
            *statesB[i] = states[i].v[1];
        }
    }

    /** One white sample per lane in, one noise sample per lane out. */
    __m128d process (__m128d white) noexcept
    {
        using fastmath::load;
        const PairConstants& k = kPairConstants;
        const auto step = [this, &k, white] (int i) noexcept {
            const __m128d s = _mm_add_pd (_mm_mul_pd (load (k.poles[i]), load (states[i])), _mm_mul_pd (load (k.gains[i]), white));
            _mm_store_pd (states[i].v, s);
            return s;
        };

        __m128d sum = step (0);
        sum = _mm_add_pd (sum, step (1));
        sum = _mm_add_pd (sum, step (2));
        sum = _mm_add_pd (sum, step (3));
        sum = _mm_add_pd (sum, step (4));
        // -0.016898 * white is subtracted as the negated product: -(p) == (-c) * w exactly.
        sum = _mm_add_pd (sum, step (5));
        sum = _mm_add_pd (sum, load (states[6]));
        const __m128d pink = _mm_add_pd (_mm_mul_pd (load (k.sumGain), sum), _mm_mul_pd (load (k.directGain), white));
        _mm_store_pd (states[6].v, _mm_mul_pd (load (k.tapGain), white));

        const __m128d blends = load (blend);
        return _mm_add_pd (_mm_mul_pd (_mm_sub_pd (load (k.one), blends), white), _mm_mul_pd (blends, pink));
    }

private:
    // process()'s numbers, each in both lanes. Defined out of line (PinkNoiseFilter.cpp) so
    // they are read as operands from memory: pairs the compiler can see it rebuilds from a
    // scalar at every use.
    struct PairConstants
    {
        fastmath::PairValue poles[6], gains[6], sumGain, directGain, tapGain, one;
    };
    [[gnu::visibility ("hidden")]] static const PairConstants kPairConstants;

    fastmath::PairValue states[7] {}; // b0 .. b6 of each filter
    fastmath::PairValue blend {};
};

inline void PinkNoiseFilter::processPair (PinkNoiseFilter& a, PinkNoiseFilter& b, double whiteA, double whiteB,
                                          double& outA, double& outB) noexcept
{
    PinkNoiseFilterPair lanes;
    lanes.take (a, b);
    const __m128d out = lanes.process (_mm_set_pd (whiteB, whiteA));
    lanes.giveBack (a, b);
    _mm_storel_pd (&outA, out);
    _mm_storeh_pd (&outB, out);
}

} // namespace ombrix::circuits
