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

    /** a.process (whiteA) and b.process (whiteB) side by side, operation for operation, in
        the two lanes of one register; the outputs come back in outA and outB. */
    static void processPair (PinkNoiseFilter& a, PinkNoiseFilter& b, double whiteA, double whiteB,
                             double& outA, double& outB) noexcept
    {
        using fastmath::load;
        const PairConstants& k = kPairConstants;
        const __m128d white = _mm_set_pd (whiteB, whiteA);
        const auto step = [&white] (double& stateA, double& stateB, const fastmath::PairValue& pole,
                                    const fastmath::PairValue& gain) noexcept
        {
            const __m128d s = _mm_add_pd (_mm_mul_pd (load (pole), _mm_set_pd (stateB, stateA)), _mm_mul_pd (load (gain), white));
            _mm_storel_pd (&stateA, s);
            _mm_storeh_pd (&stateB, s);
            return s;
        };

        __m128d sum = step (a.b0, b.b0, k.poles[0], k.gains[0]);
        sum = _mm_add_pd (sum, step (a.b1, b.b1, k.poles[1], k.gains[1]));
        sum = _mm_add_pd (sum, step (a.b2, b.b2, k.poles[2], k.gains[2]));
        sum = _mm_add_pd (sum, step (a.b3, b.b3, k.poles[3], k.gains[3]));
        sum = _mm_add_pd (sum, step (a.b4, b.b4, k.poles[4], k.gains[4]));
        // -0.016898 * white is subtracted as the negated product: -(p) == (-c) * w exactly.
        sum = _mm_add_pd (sum, step (a.b5, b.b5, k.poles[5], k.gains[5]));
        sum = _mm_add_pd (sum, _mm_set_pd (b.b6, a.b6));
        const __m128d pink = _mm_add_pd (_mm_mul_pd (load (k.sumGain), sum), _mm_mul_pd (load (k.directGain), white));
        const __m128d b6 = _mm_mul_pd (load (k.tapGain), white);
        _mm_storel_pd (&a.b6, b6);
        _mm_storeh_pd (&b.b6, b6);

        const __m128d blend = _mm_set_pd (b.blend, a.blend);
        const __m128d out = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (load (k.one), blend), white), _mm_mul_pd (blend, pink));
        _mm_storel_pd (&outA, out);
        _mm_storeh_pd (&outB, out);
    }

private:
    // process()'s numbers, each in both lanes, for processPair. Defined out of line
    // (PinkNoiseFilter.cpp) so they are read as operands from memory: pairs the compiler can
    // see it rebuilds from a scalar at every use.
    struct PairConstants
    {
        fastmath::PairValue poles[6], gains[6], sumGain, directGain, tapGain, one;
    };
    [[gnu::visibility ("hidden")]] static const PairConstants kPairConstants;

    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0, b5 = 0.0, b6 = 0.0;
    double blend = 0.0;
};

} // namespace ombrix::circuits
