/*
 * Checks a pink-noise shaping filter whose output mixes the raw input with a filtered copy by a
 * blend amount. It pins exact impulse values, a slope of -3 dB per octave, and bit-identical
 * results from the two-lane paths: the static processPair, and the PinkNoiseFilterPair sequence of
 * take, process and giveBack.
 */
#include "circuits/core/PinkNoiseFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using namespace ombrix::circuits;

TEST (PinkNoiseFilter, ImpulseResponseAndBlend)
{
    PinkNoiseFilter pink (1.0);
    const double first = pink.process (1.0);
    // The expected first sample is 0.11 times a sum of six coefficient terms, the last one
    // subtracted, plus 0.058982. Changing any coefficient or the 0.11 scale breaks this check.
    EXPECT_NEAR (first, 0.11 * (0.0555179 + 0.0750759 + 0.153852 + 0.3104856 + 0.5329522 - 0.016898) + 0.058982, 1e-15);
    // The one-sample tap joins a sample late.
    const double second = pink.process (0.0);
    // Each of the six terms comes back multiplied by its own decay factor, for example 0.99886 for
    // the first. A changed pole therefore shows on the second sample even when the first still
    // matches.
    EXPECT_NEAR (second, 0.11 * (0.99886 * 0.0555179 + 0.99332 * 0.0750759 + 0.969 * 0.153852 + 0.8665 * 0.3104856 + 0.55 * 0.5329522 + 0.7616 * 0.016898 + 0.115926),
                 1e-15);

    // Blend 0 must pass the input exactly, so the check is equality with no tolerance.
    PinkNoiseFilter white (0.0);
    for (double x : { 0.5, -1.0, 0.25 })
        EXPECT_EQ (white.process (x), x);

    PinkNoiseFilter half (0.3);
    // The blend mixes linearly: an impulse at blend 0.3 gives 0.7 * 1 + 0.3 * first.
    EXPECT_NEAR (half.process (1.0), 0.7 + 0.3 * first, 1e-15);

    // reset must clear every bit of filter state, or a fresh impulse would not reproduce the first
    // sample.
    pink.reset();
    EXPECT_NEAR (pink.process (1.0), first, 1e-15);
}

TEST (PinkNoiseFilter, FallsThreeDecibelsPerOctave)
{
    PinkNoiseFilter pink (1.0);
    std::vector<double> h (1 << 16);
    for (size_t n = 0; n < h.size(); ++n)
        h[n] = pink.process (n == 0 ? 1.0 : 0.0);

    // Evaluates the transform of the stored response directly at one frequency, taking 44.1 kHz as
    // the rate, and returns its magnitude in dB.
    auto magnitudeDb = [&] (double f) {
        std::complex<double> sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::polar (1.0, -2.0 * M_PI * f * (double) n / 44100.0);
        return 20.0 * std::log10 (std::abs (sum));
    };

    // Halving the power per octave is 10 * log10(0.5), about -3.01 dB. Each octave from 100 Hz up
    // to 12.8 kHz may miss this by 0.6 dB.
    for (double f : { 100.0, 400.0, 1600.0, 6400.0 })
        EXPECT_NEAR (magnitudeDb (2.0 * f) - magnitudeDb (f), -3.01, 0.6) << f;
}

TEST (PinkNoiseFilter, PairStepsMatchTwoSingleFiltersBitForBit)
{
    // Different blends and inputs per lane, with zeros of both signs, tiny and huge values;
    // the pair held side by side as well, its states handed back and taken again midway.
    PinkNoiseFilter a (0.3), b (0.9), singleA (0.3), singleB (0.9), heldA (0.3), heldB (0.9);
    ombrix::circuits::PinkNoiseFilterPair held;
    // take loads the pair from heldA and heldB. Settings are changed only on the filters, between
    // giveBack and the next take.
    held.take (heldA, heldB);
    std::uint64_t state = 0x243f6a8885a308d3ULL;
    const double specials[] = { 0.0, -0.0, 1e-310, -1e-310, 1e300, -1e300, 1.0, -1.0 };
    for (int i = 0; i < 20000; ++i)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits scaled by 2^-53 give [0, 1), which is then shifted and doubled to [-1,
        // 1).
        double whiteA = (static_cast<double> (state >> 11) * 0x1.0p-53 - 0.5) * 2.0;
        // The low 16 bits give roughly [-0.3, 0.355], a different range from lane A.
        double whiteB = static_cast<double> (state & 0xffff) * 1e-5 - 0.3;
        // Lane A cycles every 97 samples and lane B every 89 with an offset of 3, so the two lanes
        // meet different specials on the same sample.
        if (i % 97 < 8)
            whiteA = specials[i % 97];
        if (i % 89 < 8)
            whiteB = specials[(i % 89 + 3) % 8];
        if (i == 10000)
        {
            a.reset();
            singleA.reset();
            b.setBlend (0.0);
            singleB.setBlend (0.0);
            held.giveBack (heldA, heldB);
            heldA.reset();
            heldB.setBlend (0.0);
            held.take (heldA, heldB);
        }

        double outA, outB;
        PinkNoiseFilter::processPair (a, b, whiteA, whiteB, outA, outB);
        const double expectedA = singleA.process (whiteA);
        const double expectedB = singleB.process (whiteB);
        // Comparing bit patterns also catches a changed sign of zero, which equality on doubles
        // treats as equal.
        ASSERT_EQ (std::bit_cast<std::uint64_t> (outA), std::bit_cast<std::uint64_t> (expectedA)) << i;
        ASSERT_EQ (std::bit_cast<std::uint64_t> (outB), std::bit_cast<std::uint64_t> (expectedB)) << i;
        // _mm_set_pd takes the high lane first, so lane 0 carries whiteA and lane 1 carries
        // whiteB.
        const __m128d heldOut = held.process (_mm_set_pd (whiteB, whiteA));
        ASSERT_EQ (std::bit_cast<std::uint64_t> (_mm_cvtsd_f64 (heldOut)), std::bit_cast<std::uint64_t> (expectedA)) << "held " << i;
        ASSERT_EQ (std::bit_cast<std::uint64_t> (_mm_cvtsd_f64 (_mm_unpackhi_pd (heldOut, heldOut))), std::bit_cast<std::uint64_t> (expectedB))
            << "held " << i;
    }
}
