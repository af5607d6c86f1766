/*
 * Checks AmokComp's arithmetic. A limiter curve is derived from the main threshold and ratio, and
 * the larger of the two reductions wins. The saturation grows with reduction yet stays monotonic.
 * The setters clamp times and scale them onto the fast, slow and peak detectors of each channel.
 */
#include "circuits/dynamics/AmokComp.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using ombrix::circuits::AmokComp;
using ombrix::circuits::testing::sineAt;

TEST (AmokComp, LimiterArithmetic)
{
    AmokComp c;
    c.setThresholdDb (-10.0);
    c.setRatio (2.0);
    c.setSoftKnee (false);
    // With a -10 dB threshold the limiter sits 6 dB higher, at -4 dB, and its ratio is 20 whatever
    // the main ratio.
    EXPECT_EQ (c.getLimiterCurve().thresholdDb, -4.0);
    EXPECT_EQ (c.getLimiterCurve().ratio, 20.0);
    // With a hard knee, 4 dB over the limiter threshold at 20:1 gives 4 * (1 - 1/20) = 3.8 dB.
    EXPECT_NEAR (c.getLimiterCurve().reductionDb (0.0), 3.8, 1e-12);

    // Steady 0 dB: the curve's 5 dB beats the limiter's 3.8 dB.
    EXPECT_NEAR (c.targetReductionDb (0.0, 0.0), 5.0, 1e-12);
    // Peaks at +6 dB over an RMS level of 0 dB: the limiter asks 9.5 dB and wins.
    EXPECT_NEAR (c.targetReductionDb (0.0, 6.0), 9.5, 1e-12);

    // limiterEnabled is a plain field. With it off only the curve acts on the 0 dB RMS level: 10
    // dB over at 2:1 gives 5 dB.
    c.limiterEnabled = false;
    EXPECT_NEAR (c.targetReductionDb (0.0, 6.0), 5.0, 1e-12);
    // At -20 dB RMS the curve reduces nothing, however hot the 40 dB peak, once the limiter is
    // off.
    EXPECT_NEAR (c.targetReductionDb (-20.0, 40.0), 0.0, 1e-12);

    c.setThresholdDb (10.0);
    EXPECT_EQ (c.getCurve().thresholdDb, 10.0);
    // At a 10 dB threshold the limiter sits only 2 dB higher, at 12 dB.
    EXPECT_EQ (c.getLimiterCurve().thresholdDb, 12.0);
    c.setRatio (50.0);
    EXPECT_EQ (c.getLimiterCurve().ratio, 20.0);
}

TEST (AmokComp, LimiterSwitchDecidesOnPeaks)
{
    // Ratio 1: only the limiter can reduce anything.
    for (bool limiter : { true, false })
    {
        AmokComp c;
        c.setThresholdDb (-20.0);
        c.setRatio (1.0);
        c.limiterEnabled = limiter;
        double reduction = 0.0, maxReduction = 0.0;
        for (long i = 0; i < 24000; ++i)
        {
            double l = sineAt (1.0, 1000.0, 48000.0, i), r = l;
            c.processSample (l, r, reduction);
            maxReduction = std::max (maxReduction, reduction);
        }
        // The limiter must bring more than 10 dB of reduction within half a second. Without it,
        // the reduction must stay exactly 0.
        if (limiter)
            EXPECT_GT (maxReduction, 10.0);
        else
            EXPECT_EQ (maxReduction, 0.0);
    }
}

TEST (AmokComp, SaturationValuesAndReach)
{
    AmokComp c;
    // A reduction of 0.09 dB leaves the sample untouched.
    EXPECT_EQ (c.saturate (0.5, 0.09), 0.5);
    // r = 10 dB: d = 1.
    EXPECT_NEAR (c.saturate (0.5, 10.0), 0.5 + 0.006 * 0.25 - 0.0017 * 0.125, 1e-15);
    EXPECT_NEAR (c.saturate (-0.5, 10.0), -0.5 - 0.006 * 0.25 + 0.0017 * 0.125, 1e-15);
    // The amount stops growing at 15 dB.
    EXPECT_EQ (c.saturate (0.7, 15.0), c.saturate (0.7, 60.0));
    // supplyFactor scales only the added distortion terms, not the linear part of the output.
    c.supplyFactor = 1.05;
    EXPECT_NEAR (c.saturate (0.5, 10.0), 0.5 + 1.05 * (0.006 * 0.25 - 0.0017 * 0.125), 1e-15);
}

TEST (AmokComp, SaturationStaysMonotonicAtAnyLevel)
{
    AmokComp c;
    for (double supply : { 0.95, 1.0, 1.05 })
    {
        c.supplyFactor = supply;
        for (double r : { 0.1, 5.0, 15.0, 30.0 })
        {
            // Sweeps -100 to 100 in steps of 0.01. The output must never fall and must keep the
            // sign of the input, including past the point where the cubic itself would turn down.
            double previous = c.saturate (-100.0, r);
            for (double a = -100.0; a <= 100.0; a += 0.01)
            {
                const double y = c.saturate (a, r);
                ASSERT_GE (y, previous) << "a " << a << " r " << r;
                ASSERT_EQ (y > 0.0, a > 0.0) << "a " << a << " r " << r;
                previous = y;
            }
        }
    }

    // At full amount and nominal supply the curve turns at about 10.59, i.e. +13.5 dBFS
    // before the +7 dB feed gain; beyond it the output holds the turning point's value.
    c.supplyFactor = 1.0;
    // At 15 dB, where the amount stops growing, both coefficients are 2.25 times their 10 dB
    // values.
    const double k2 = 0.006 * 2.25, k3 = 0.0017 * 2.25;
    // The positive root of 1 + 2 k2 x - 3 k3 x^2 = 0, where the cubic's slope reaches zero.
    const double turning = (k2 + std::sqrt (k2 * k2 + 3.0 * k3)) / (3.0 * k3);
    EXPECT_NEAR (turning, 10.586, 1e-3);
    const double peak = turning + k2 * turning * turning - k3 * turning * turning * turning;
    EXPECT_NEAR (c.saturate (20.0, 15.0), peak, 1e-12);
    EXPECT_NEAR (c.saturate (-20.0, 15.0), -peak, 1e-12);
    EXPECT_LT (c.saturate (10.0, 15.0), peak);
}

TEST (AmokComp, SettersAndAge)
{
    AmokComp c;
    c.setAttackMs (0.1);
    // An attack under 0.5 ms is raised to 0.5 ms. The detectors then get scaled values: 0.7 ms for
    // fast and slow, 0.197 ms for peak.
    EXPECT_EQ (c.getAttackMs(), 0.5);
    EXPECT_DOUBLE_EQ (c.getFastDetector (0).attackMs, 0.7);
    EXPECT_DOUBLE_EQ (c.getSlowDetector (1).attackMs, 0.7);
    EXPECT_DOUBLE_EQ (c.getPeakDetector (0).attackMs, 0.197);
    c.setReleaseMs (10000.0);
    EXPECT_DOUBLE_EQ (c.getFastDetector (1).releaseMs, 1000.0);
    EXPECT_DOUBLE_EQ (c.getSlowDetector (0).releaseMs, 3600.0);
    EXPECT_DOUBLE_EQ (c.getPeakDetector (1).releaseMs, 80.0);
    EXPECT_TRUE (c.getFastDetector (0).rmsMode);
    EXPECT_EQ (c.getFastDetector (0).rmsWindowMs, 100.0);
    EXPECT_FALSE (c.getPeakDetector (0).rmsMode);

    // The second and third arguments land in each element's wearA and wearB.
    c.setAgeWear (0.1, 0.4, 0.6);
    EXPECT_EQ (c.getElement (0).wearA, 0.4);
    EXPECT_EQ (c.getElement (1).wearB, 0.6);
    EXPECT_EQ (c.getElement (0).type, 0);
    c.setAgeNoiseScale (2.0);
    EXPECT_EQ (c.getElement (1).ageNoiseScale, 2.0);

    // After prepare, the slow detector's release reads 540 ms, not the 3600 ms seen above. The
    // limiter sits at 0 dB and the knee is 8 dB wide.
    c.prepare (96000.0);
    EXPECT_EQ (c.getLimiterCurve().thresholdDb, 0.0);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 8.0);
    EXPECT_DOUBLE_EQ (c.getSlowDetector (0).releaseMs, 540.0);
}
