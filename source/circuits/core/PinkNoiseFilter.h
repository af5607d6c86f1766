#pragma once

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
        const __m128d white = _mm_set_pd (whiteB, whiteA);
        const auto step = [&white] (double& stateA, double& stateB, double pole, double gain) noexcept
        {
            const __m128d s = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (pole), _mm_set_pd (stateB, stateA)),
                                          _mm_mul_pd (_mm_set1_pd (gain), white));
            _mm_storel_pd (&stateA, s);
            _mm_storeh_pd (&stateB, s);
            return s;
        };

        __m128d sum = step (a.b0, b.b0, 0.99886, 0.0555179);
        sum = _mm_add_pd (sum, step (a.b1, b.b1, 0.99332, 0.0750759));
        sum = _mm_add_pd (sum, step (a.b2, b.b2, 0.969, 0.153852));
        sum = _mm_add_pd (sum, step (a.b3, b.b3, 0.8665, 0.3104856));
        sum = _mm_add_pd (sum, step (a.b4, b.b4, 0.55, 0.5329522));
        // -0.016898 * white is subtracted as the negated product: -(p) == (-c) * w exactly.
        sum = _mm_add_pd (sum, step (a.b5, b.b5, -0.7616, -0.016898));
        sum = _mm_add_pd (sum, _mm_set_pd (b.b6, a.b6));
        const __m128d pink = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (0.11), sum), _mm_mul_pd (_mm_set1_pd (0.058982), white));
        const __m128d b6 = _mm_mul_pd (_mm_set1_pd (0.115926), white);
        _mm_storel_pd (&a.b6, b6);
        _mm_storeh_pd (&b.b6, b6);

        const __m128d blend = _mm_set_pd (b.blend, a.blend);
        const __m128d out = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_set1_pd (1.0), blend), white), _mm_mul_pd (blend, pink));
        _mm_storel_pd (&outA, out);
        _mm_storeh_pd (&outB, out);
    }

private:
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0, b5 = 0.0, b6 = 0.0;
    double blend = 0.0;
};

} // namespace ombrix::circuits
