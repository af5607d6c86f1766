/*
 * Checks how DpxClipper maps its controls and how it processes. The set threshold places a limiter
 * curve 10 dB lower within fixed bounds, and the output gain is clamped. Loud sines settle on the
 * 50:1 curve, and quiet ones gain only a small even-order bend.
 */
#include "CompTestSignals.h"
#include "circuits/dynamics/DpxClipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix::circuits;
using ombrix::circuits::testing::sineAt;

TEST (DpxClipper, LimiterSitsTenDecibelsBelowTheThreshold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double set, curve;
    };
    // The curve threshold is the set value less 10 dB, kept between -42 and 6 dB; NaN falls to
    // -42.
    for (const auto& c : { Case { 0.0, -10.0 }, Case { -6.0, -16.0 }, Case { -40.0, -42.0 }, Case { 20.0, 6.0 },
                           Case { nan, -42.0 } })
    {
        DpxClipper clipper;
        clipper.setThresholdDb (c.set);
        EXPECT_EQ (clipper.getCurve().thresholdDb, c.curve) << c.set;
    }

    DpxClipper fresh;
    // Defaults are a curve at -6 dB, a 50:1 ratio and a 3 dB knee.
    EXPECT_EQ (fresh.getCurve().thresholdDb, -6.0);
    EXPECT_EQ (fresh.getCurve().ratio, 50.0);
    EXPECT_EQ (fresh.getCurve().kneeWidthDb, 3.0);
}

TEST (DpxClipper, OutputGainClampsToTwelveDecibels)
{
    DpxClipper clipper;
    clipper.setOutputGainDb (20.0);
    EXPECT_DOUBLE_EQ (clipper.getOutputGain(), std::pow (10.0, 0.6));
    clipper.setOutputGainDb (std::numeric_limits<double>::quiet_NaN());
    // A NaN output gain gives -12 dB, the lower end of the ±12 dB clamp.
    EXPECT_DOUBLE_EQ (clipper.getOutputGain(), std::pow (10.0, -0.6));
    clipper.setOutputGainDb (0.0);
    EXPECT_EQ (clipper.getOutputGain(), 1.0);
}

TEST (DpxClipper, LoudPeaksSettleOnTheCurve)
{
    DpxClipper clipper;
    clipper.prepare (48000.0);
    clipper.setThresholdDb (0.0); // limiter at -10 dB, 50:1
    for (long n = 0; n < 48000; ++n)
    {
        double left = sineAt (1.0, 1000.0, 48000.0, n), right = 0.0;
        clipper.processSample (left, right);
    }
    // A full-scale peak is 10 dB over the curve. At 50:1 it keeps 10/50 dB of that excess, so the
    // reduction settles near 9.8 dB.
    EXPECT_NEAR (clipper.getReductionDb(), 10.0 * (1.0 - 1.0 / 50.0), 0.1);
}

TEST (DpxClipper, QuietSignalOnlyBends)
{
    DpxClipper clipper;
    for (long n = 0; n < 4800; ++n)
    {
        const double x = sineAt (0.01, 1000.0, 48000.0, n);
        double left = x, right = -x;
        clipper.processSample (left, right);
        ASSERT_EQ (clipper.getReductionDb(), 0.0);
        // Below the curve the only change is adding 0.016 x², the same on both channels, so the
        // right output is -x + 0.016 x².
        ASSERT_DOUBLE_EQ (left, x + 0.016 * x * x);
        ASSERT_DOUBLE_EQ (right, -x + 0.016 * x * x);
    }
}

TEST (DpxClipper, UnlinkedChannelsLimitOnTheirOwn)
{
    DpxClipper clipper;
    clipper.setThresholdDb (0.0);
    clipper.setLink (false);
    for (long n = 0; n < 4800; ++n)
    {
        const double quiet = sineAt (0.01, 1000.0, 48000.0, n);
        double left = quiet, right = sineAt (1.0, 1000.0, 48000.0, n);
        clipper.processSample (left, right);
        ASSERT_DOUBLE_EQ (left, quiet + 0.016 * quiet * quiet);
    }
    // The loud right channel is limited by more than 9 dB, while the quiet left channel stays
    // untouched.
    EXPECT_GT (clipper.getReductionDb(), 9.0);
}
