/*
 * Checks SidechainFilter's second-order low and high pass through their transfer functions, and
 * checks that a new corner keeps the filter state while reset clears it.
 */
#include "circuits/dynamics/SidechainFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace ombrix::circuits;

namespace
{
double magnitudeAt (const SidechainFilter& f, double hz)
{
    const auto z = std::polar (1.0, -6.283185307179586 * hz / f.sampleRate);
    return std::abs ((f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z));
}
} // namespace

TEST (SidechainFilter, ButterworthLowAndHighPass)
{
    for (double corner : { 40.0, 120.0, 6000.0, 14000.0 })
    {
        SidechainFilter low, high;
        low.setup (96000.0, corner, false);
        high.setup (96000.0, corner, true);

        EXPECT_NEAR (magnitudeAt (low, 0.0), 1.0, 1.0e-9);
        EXPECT_NEAR (magnitudeAt (low, 48000.0), 0.0, 1.0e-9);
        EXPECT_NEAR (magnitudeAt (high, 0.0), 0.0, 1.0e-9);
        EXPECT_NEAR (magnitudeAt (high, 48000.0), 1.0, 1.0e-9);
        // Both responses pass √0.5 ≈ 0.7071, i.e. −3 dB, at the corner, as a Butterworth pair
        // should.
        EXPECT_NEAR (magnitudeAt (low, corner), std::sqrt (0.5), 1.0e-9) << corner;
        EXPECT_NEAR (magnitudeAt (high, corner), std::sqrt (0.5), 1.0e-9) << corner;
    }
}

TEST (SidechainFilter, NewCornerKeepsTheState)
{
    SidechainFilter f;
    f.setup (48000.0, 100.0, false);
    for (int n = 0; n < 48000; ++n)
        f.process (1.0);
    f.setFrequency (120.0);
    // After a second of DC at 100 Hz, moving the corner to 120 Hz leaves the output at 1 with no
    // jump.
    EXPECT_NEAR (f.process (1.0), 1.0, 1.0e-9); // settled DC passes on without a jump
    f.reset();
    // With the state cleared, the first sample of the step comes out below 0.01.
    EXPECT_LT (f.process (1.0), 0.01);
}
