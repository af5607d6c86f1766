/*
 * Checks ApyComp. It must be usable straight after construction at 48 kHz. A 20:1 limiter stage
 * joins only from ratio 10. Other checks cover the static tilt filter, a gain stage whose added
 * curvature grows with reduction, the clamping setters, the seeded component tolerances, and how
 * the feedback loop settles and resets.
 */
#include "circuits/dynamics/ApyComp.h"
#include "circuits/core/RandomStream.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using ombrix::circuits::ApyComp;
using ombrix::circuits::testing::sineAt;

TEST (ApyComp, UsableStraightFromConstruction)
{
    ApyComp c;
    // The constructed object already holds one-pole coefficients of the form 1 - exp(-w / 48000),
    // so processing works before any prepare.
    EXPECT_DOUBLE_EQ (c.getTiltLowCoef(), 1.0 - std::exp (-565.4866776461628 / 48000.0));
    EXPECT_DOUBLE_EQ (c.getTiltHighCoef(), 1.0 - std::exp (-2261.946710584651 / 48000.0));
    EXPECT_DOUBLE_EQ (c.getReductionSmoothing(), 1.0 - std::exp (-1.0 / (0.25e-3 * 48000.0)));
    EXPECT_TRUE (c.getDetector (0).rmsMode);
    EXPECT_EQ (c.getDetector (0).rmsWindowMs, 5.0);
    EXPECT_EQ (c.getDetector (1).attackMs, 1.0);
    EXPECT_EQ (c.getDetector (1).releaseMs, 200.0);

    c.setThresholdDb (-20.0);
    double reduction = 0.0;
    for (long i = 0; i < 24000; ++i)
    {
        double l = sineAt (0.9, 1000.0, 48000.0, i), r = l;
        c.processSample (l, r, reduction);
        ASSERT_TRUE (std::isfinite (l));
    }
    // A 0.9 sine against a -20 dB threshold must settle above 3 dB of reduction within half a
    // second, and every output must stay finite.
    EXPECT_GT (reduction, 3.0);
}

TEST (ApyComp, LimiterJoinsFromRatioTen)
{
    ApyComp c;
    c.setThresholdDb (-10.0);
    c.setSoftKnee (false);
    // The limiter threshold sits 6 dB above the curve's.
    EXPECT_EQ (c.getLimiterCurve().thresholdDb, -4.0);

    c.setRatio (9.9);
    EXPECT_FALSE (c.isLimiterActive());
    // Far above the threshold the 20:1 stage would ask for more, but only the curve acts.
    EXPECT_NEAR (c.targetReductionDb (110.0), 120.0 * (1.0 - 1.0 / 9.9), 1e-9);

    // At 0 dB input the curve's 10 * 0.9 = 9 dB beats the limiter's 4 * 0.95 = 3.8 dB. At 110 dB
    // the limiter's 114 * 0.95 = 108.3 dB beats the curve's 120 * 0.9 = 108 dB.
    c.setRatio (10.0);
    EXPECT_TRUE (c.isLimiterActive());
    EXPECT_NEAR (c.targetReductionDb (0.0), 9.0, 1e-12);           // the curve asks more
    EXPECT_NEAR (c.targetReductionDb (110.0), 114.0 * 0.95, 1e-9); // the limiter asks more

    // Ratios below 1 are held at 1, which reduces nothing.
    c.setRatio (0.2);
    EXPECT_EQ (c.getCurve().ratio, 1.0);
    EXPECT_EQ (c.targetReductionDb (30.0), 0.0);
}

TEST (ApyComp, TiltLeavesAnEighthOfTheLowEnd)
{
    ApyComp c;
    double low = 0.0, high = 0.0, v = 0.0;
    for (int i = 0; i < 48000; ++i)
        v = ApyComp::tilt (1.0, low, high, c.getTiltLowCoef(), c.getTiltHighCoef());
    // A constant input held for one second settles at about 0.1246 of itself.
    EXPECT_NEAR (v, 0.1246, 1e-9);

    // High frequencies pass almost whole.
    low = high = 0.0;
    double peak = 0.0;
    for (long i = 0; i < 48000; ++i)
    {
        v = ApyComp::tilt (sineAt (1.0, 10000.0, 48000.0, i), low, high, c.getTiltLowCoef(), c.getTiltHighCoef());
        // The first half second is skipped so start-up transients do not count toward the peak.
        if (i > 24000)
            peak = std::max (peak, std::abs (v));
    }
    EXPECT_GT (peak, 0.95);
}

TEST (ApyComp, GainStageBendsWithTheReduction)
{
    // A gain of 1 means no reduction, and the sample comes back exact whatever the last two
    // factors are.
    EXPECT_EQ (ApyComp::applyGain (0.8, 1.0, 1.08, 1.05), 0.8);
    const double g = std::pow (10.0, -6.0 / 20.0);
    const double e = g * 1.0;
    // The added term is (1 - g) * 0.02 * e^3 / (e^2 + 1), with e = g * x. At -6 dB, 1 - g is about
    // 0.5, which the next check uses. The term is odd, so a negative input mirrors it.
    EXPECT_NEAR (ApyComp::applyGain (1.0, g, 1.0, 1.0), e + (1.0 - g) * 0.02 * e * e * e / (e * e + 1.0), 1e-15);
    EXPECT_NEAR (ApyComp::applyGain (1.0, g, 1.0, 1.0) - e, 0.5 * 0.02 * e * e * e / (e * e + 1.0), 1e-4);
    EXPECT_NEAR (ApyComp::applyGain (-1.0, g, 1.0, 1.0), -ApyComp::applyGain (1.0, g, 1.0, 1.0), 1e-15);
}

TEST (ApyComp, SettersClampAndSeed)
{
    ApyComp c;
    c.setAttackMs (0.001);
    // The attack is held at 0.05 ms at least and the release at 5000 ms at most, and both reach
    // the detectors.
    EXPECT_EQ (c.getAttackMs(), 0.05);
    EXPECT_EQ (c.getDetector (0).attackMs, 0.05);
    c.setReleaseMs (9000.0);
    EXPECT_EQ (c.getReleaseMs(), 5000.0);
    EXPECT_EQ (c.getDetector (1).releaseMs, 5000.0);
    c.setSoftKnee (false);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 6.0);

    // The state is the seed XORed with (salt + 1) times the constant. One bipolar draw per
    // tolerance follows, in order, each giving 1 + 0.08 * u.
    c.setSeed (555, 45552, 1.0);
    std::uint64_t s = 555ULL ^ ((45552ULL + 1) * 0x9e3779b97f4a7c15ULL);
    const double u1 = ombrix::circuits::nextBipolar (s);
    const double u2 = ombrix::circuits::nextBipolar (s);
    EXPECT_DOUBLE_EQ (c.getTolerance (0), 1.0 + 0.08 * u1);
    EXPECT_DOUBLE_EQ (c.getTolerance (1), 1.0 + 0.08 * u2);

    // prepare keeps states and re-applies the stored times at the new rate.
    c.prepare (192000.0);
    EXPECT_EQ (c.getDetector (0).sampleRate, 192000.0);
    // Detector 0's release coefficient is recomputed from 5 ms at the new rate.
    EXPECT_DOUBLE_EQ (c.getDetector (0).releaseCoef, 1.0 - std::exp (-1.0 / (5.0 * 192000.0)));
    // The 0.05 ms attack gives the shortest smoothing, 0.05 ms, now at the new rate.
    EXPECT_DOUBLE_EQ (c.getReductionSmoothing(), 1.0 - std::exp (-1.0 / (0.05e-3 * 192000.0)));
}

TEST (ApyComp, FeedbackSettlesAndResetClears)
{
    ApyComp c;
    c.prepare (48000.0);
    c.setThresholdDb (-24.0);
    c.setRatio (4.0);
    c.setAttackMs (5.0);
    c.setReleaseMs (100.0);
    double reduction = 0.0, atNinetyPercent = 0.0;
    for (long i = 0; i < 48000; ++i)
    {
        double l = sineAt (0.7, 1000.0, 48000.0, i), r = l;
        c.processSample (l, r, reduction);
        // 43200 samples is 90% of the second. The last tenth must move the reduction by less than
        // 0.2 dB, showing the feedback loop has settled.
        if (i == 43200)
            atNinetyPercent = reduction;
    }
    EXPECT_GT (reduction, 5.0);
    EXPECT_NEAR (reduction, atNinetyPercent, 0.2);

    // reset clears the reduction and the per-channel readouts, so a silent sample then comes out
    // as zero with zero reduction.
    c.reset();
    EXPECT_EQ (c.getReductionDb(), 0.0);
    EXPECT_EQ (c.gainReductionLeftDb, 0.0);
    double l = 0.0, r = 0.0;
    c.processSample (l, r, reduction);
    EXPECT_EQ (reduction, 0.0);
    EXPECT_EQ (l, 0.0);
}
