/*
 * Checks PinkNoiseFilter, whose constructor argument blends the dry input with a pink-filtered
 * copy. The tests use its exact first impulse samples, its reset and the slope of its measured
 * spectrum.
 */
#include "circuits/PinkNoiseFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace ombrix::circuits;

TEST (PinkNoiseFilter, ImpulseResponseAndBlend)
{
    PinkNoiseFilter pink (1.0);
    const double first = pink.process (1.0);
    EXPECT_NEAR (first, 0.11 * (0.0555179 + 0.0750759 + 0.153852 + 0.3104856 + 0.5329522 - 0.016898) + 0.058982, 1e-15);
    // The one-sample tap joins a sample late.
    const double second = pink.process (0.0);
    // On the second sample, each branch's first output is scaled by that branch's feedback
    // coefficient.
    EXPECT_NEAR (second, 0.11 * (0.99886 * 0.0555179 + 0.99332 * 0.0750759 + 0.969 * 0.153852 + 0.8665 * 0.3104856
                                 + 0.55 * 0.5329522 + 0.7616 * 0.016898 + 0.115926),
                 1e-15);

    PinkNoiseFilter white (0.0);
    for (double x : { 0.5, -1.0, 0.25 })
        EXPECT_EQ (white.process (x), x);

    PinkNoiseFilter half (0.3);
    // A blend of 0.3 gives 0.7 of the dry sample plus 0.3 of the fully filtered one.
    EXPECT_NEAR (half.process (1.0), 0.7 + 0.3 * first, 1e-15);

    pink.reset();
    EXPECT_NEAR (pink.process (1.0), first, 1e-15);
}

TEST (PinkNoiseFilter, FallsThreeDecibelsPerOctave)
{
    PinkNoiseFilter pink (1.0);
    std::vector<double> h (1 << 16);
    for (size_t n = 0; n < h.size(); ++n)
        h[n] = pink.process (n == 0 ? 1.0 : 0.0);

    // A single-bin DFT of the 65,536-sample impulse response, taking 44.1 kHz as the rate.
    auto magnitudeDb = [&] (double f) {
        std::complex<double> sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::polar (1.0, -2.0 * M_PI * f * (double) n / 44100.0);
        return 20.0 * std::log10 (std::abs (sum));
    };

    // Each octave pair should differ by about -3.01 dB, within 0.6 dB.
    for (double f : { 100.0, 400.0, 1600.0, 6400.0 })
        EXPECT_NEAR (magnitudeDb (2.0 * f) - magnitudeDb (f), -3.01, 0.6) << f;
}
