/*
 * Exercises NevyComp's static helpers (the soft ceiling on gain reduction and the release-hold
 * curve) alongside its saturation stage, seeded tolerance draws, setter clamps, noise switch and
 * rate changes. The curve tests drive one ReleaseHold record through successive calls, so each
 * expectation depends on the calls before it. The instance tests build a fresh compressor and feed
 * it sample by sample through processSample, which reports the gain reduction in dB.
 */
#include "circuits/dynamics/NevyComp.h"
#include "circuits/core/RandomStream.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using ombrix::circuits::NevyComp;
using ombrix::circuits::ReleaseHold;
using ombrix::circuits::testing::sineAt;

TEST (NevyComp, SoftCeilingApproaches21Db)
{
    EXPECT_EQ (NevyComp::softCeilingDb (10.0), 10.0);
    EXPECT_EQ (NevyComp::softCeilingDb (18.0), 18.0);
    // Above 18 dB the input no longer passes unchanged: 30 dB maps to 18 + 3·(1 − e^−4) ≈ 20.945.
    EXPECT_NEAR (NevyComp::softCeilingDb (30.0), 18.0 + 3.0 * (1.0 - std::exp (-4.0)), 1e-5);
    EXPECT_NEAR (NevyComp::softCeilingDb (30.0), 20.945, 1e-3);
    EXPECT_LT (NevyComp::softCeilingDb (500.0), 21.0 + 1e-12);
}

TEST (NevyComp, ReleaseCurveHoldsThenFalls)
{
    // 100 ms at 48 kHz is 0.1 × 48000 = 4800 samples, so 2400 calls make half a release time.
    const double rate = 48000.0, releaseMs = 100.0; // one release time = 4800 samples
    ReleaseHold hold;
    // A fresh hold takes the first candidate as its peak and returns it unchanged.
    EXPECT_EQ (NevyComp::releaseCurve (hold, 12.0, rate, releaseMs), 12.0);
    EXPECT_EQ (hold.peakDb, 12.0);
    // Within 1.5 dB of the peak the candidate passes unchanged.
    EXPECT_EQ (NevyComp::releaseCurve (hold, 11.0, rate, releaseMs), 11.0);
    EXPECT_EQ (NevyComp::releaseCurve (hold, 10.5, rate, releaseMs), 10.5);
    EXPECT_FALSE (hold.releasing);

    // Once it falls lower, the release starts from the peak.
    EXPECT_EQ (NevyComp::releaseCurve (hold, 2.0, rate, releaseMs), 12.0);
    EXPECT_TRUE (hold.releasing);
    double y = 0.0;
    for (int i = 0; i < 2400; ++i)
        y = NevyComp::releaseCurve (hold, 2.0, rate, releaseMs);
    // With the candidate held at 2 dB, the curve has fallen from 12 to 6 dB after 2400 samples,
    // still above the candidate.
    EXPECT_NEAR (y, 6.0, 1e-12); // half a release time
    for (int i = 0; i < 2400; ++i)
        y = NevyComp::releaseCurve (hold, 2.0, rate, releaseMs);
    EXPECT_NEAR (y, 4.0, 1e-9); // one release time
    // The candidate now drops to 0, and over the next release time the answer falls from 4 dB to
    // 4·e^−1.
    for (int i = 0; i < 4800; ++i)
        y = NevyComp::releaseCurve (hold, 0.0, rate, releaseMs);
    EXPECT_NEAR (y, 4.0 * std::exp (-1.0), 1e-5); // about 1.47 dB after two
    // Never below the candidate.
    EXPECT_EQ (NevyComp::releaseCurve (hold, 3.0, rate, releaseMs), 3.0);

    // A small peak does not hold.
    ReleaseHold small;
    // A 0.1 dB peak followed by 0.0 stays inside the 1.5 dB window, so the candidate comes back as
    // is instead of the peak.
    NevyComp::releaseCurve (small, 0.1, rate, releaseMs);
    EXPECT_EQ (NevyComp::releaseCurve (small, 0.0, rate, releaseMs), 0.0);
}

TEST (NevyComp, SaturationGrowsWithReductionUpTo15Db)
{
    NevyComp c;
    // A 0.04 dB reduction must leave the sample exactly as it was, not merely close to it.
    EXPECT_EQ (c.saturate (0.8, 0.04), 0.8);
    const double a = 0.8;
    EXPECT_NEAR (c.saturate (a, 15.0), a - (a - std::tanh (a)) * 0.3, 1e-6);
    // Past 15 dB the blend no longer grows, so 40 dB bends exactly as 15 dB does.
    EXPECT_EQ (c.saturate (a, 15.0), c.saturate (a, 40.0));
    EXPECT_NEAR (c.saturate (-a, 5.0), -a - (-a - std::tanh (-a)) * 0.1, 1e-6);
    c.supplyFactor = 1.05;
    // supplyFactor scales the blend: 0.3 × 1.05 = 0.315.
    EXPECT_NEAR (c.saturate (a, 15.0), a - (a - std::tanh (a)) * 0.315, 1e-6);
}

TEST (NevyComp, SeedDrawsToleranceAndAsymmetry)
{
    NevyComp c;
    // A spread of 0 leaves the tolerance at exactly 1 and the asymmetry at exactly 0, whatever the
    // seed.
    c.setSeed (42, 24697, 0.0);
    EXPECT_EQ (c.getSaturationTolerance(), 1.0);
    EXPECT_EQ (c.getAsymmetry(), 0.0);

    const std::uint64_t seed = 0xfeedfacecafebeefULL;
    c.setSeed (seed, 20913, 1.0);
    // Each draw has its own stream: the seed XORed with the index times a different constant, then
    // scaled by 0.1 or 0.02.
    std::uint64_t s1 = seed ^ (20913ULL * 0x9e3779b9ULL);
    std::uint64_t s2 = seed ^ (20913ULL * 0xa37c43d9f1cb852dULL);
    EXPECT_DOUBLE_EQ (c.getSaturationTolerance(), 1.0 + 0.1 * ombrix::circuits::nextBipolar (s1));
    EXPECT_DOUBLE_EQ (c.getAsymmetry(), 0.02 * ombrix::circuits::nextBipolar (s2));
    EXPECT_NE (c.getAsymmetry(), 0.0);

    // With asymmetry the two half-waves bend differently.
    EXPECT_NE (c.saturate (0.9, 20.0), -c.saturate (-0.9, 20.0));
}

TEST (NevyComp, SettersClamp)
{
    NevyComp c;
    c.setAttackMs (0.1);
    // 0.1 ms clamps up to 1 ms, and detector 0 gets 0.633 times that attack.
    EXPECT_EQ (c.getAttackMs(), 1.0);
    EXPECT_DOUBLE_EQ (c.getDetector (0).attackMs, 0.633);
    c.setAttackMs (500.0);
    EXPECT_EQ (c.getAttackMs(), 30.0);
    c.setReleaseMs (10.0);
    // 10 ms clamps up to 50 ms, and detector 1 gets 0.4 × 50 = 20 ms.
    EXPECT_EQ (c.getReleaseMs(), 50.0);
    EXPECT_DOUBLE_EQ (c.getDetector (1).releaseMs, 20.0);
    c.setReleaseMs (9000.0);
    EXPECT_EQ (c.getReleaseMs(), 2000.0);
    c.setSoftKnee (false);
    // The knee is 3 dB wide when hard and 8 dB when soft.
    EXPECT_EQ (c.getCurve().kneeWidthDb, 3.0);
    c.setSoftKnee (true);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 8.0);
}

// Two identically seeded instances take silence; only the one with noise on may produce output,
// and that output stays under 1e-6.
TEST (NevyComp, NoiseSwitchesWithoutShiftingTheStreams)
{
    NevyComp quiet, loud;
    quiet.setSeed (7, 24697, 1.0);
    loud.setSeed (7, 24697, 1.0);
    quiet.noiseEnabled = false;
    double reduction = 0.0;
    for (int i = 0; i < 480; ++i)
    {
        double l = 0.0, r = 0.0, l2 = 0.0, r2 = 0.0;
        quiet.processSample (l, r, reduction);
        loud.processSample (l2, r2, reduction);
        ASSERT_EQ (l, 0.0);
        ASSERT_EQ (r, 0.0);
        ASSERT_NE (l2, 0.0);
        ASSERT_LT (std::abs (l2), 1e-6);
    }
    quiet.noiseEnabled = true;
    for (int i = 0; i < 480; ++i)
    {
        double l = 0.0, r = 0.0, l2 = 0.0, r2 = 0.0;
        quiet.processSample (l, r, reduction);
        loud.processSample (l2, r2, reduction);
        // Once noise is back on, both outputs match exactly, so the disabled instance's random
        // streams stayed in step while it was silent.
        ASSERT_EQ (l, l2);
        ASSERT_EQ (r, r2);
    }
}

TEST (NevyComp, ReductionStaysUnderTheCeiling)
{
    NevyComp c;
    // A full-scale sine 60 dB over the threshold at 20:1 would ask for 60·(1 − 1/20) = 57 dB, yet
    // the reported reduction must stay between 20 and 21 dB.
    c.setThresholdDb (-60.0);
    c.setRatio (20.0);
    c.setAttackMs (1.0);
    double reduction = 0.0, maxReduction = 0.0;
    for (long i = 0; i < 48000; ++i)
    {
        double l = sineAt (1.0, 1000.0, 48000.0, i), r = l;
        c.processSample (l, r, reduction);
        maxReduction = std::max (maxReduction, reduction);
    }
    EXPECT_GT (maxReduction, 20.0);
    EXPECT_LT (maxReduction, 21.0);
}

TEST (NevyComp, RepreparingKeepsTheReleaseTime)
{
    NevyComp c;
    c.prepare (96000.0);
    c.setThresholdDb (-30.0);
    c.setReleaseMs (500.0);
    double reduction = 0.0;
    // 19200 samples at 96 kHz make 0.2 s of tone, followed by about 73 ms of silence, so the
    // release is under way but not finished.
    for (long i = 0; i < 19200; ++i)
    {
        double l = sineAt (0.8, 1000.0, 96000.0, i), r = l;
        c.processSample (l, r, reduction);
    }
    for (int i = 0; i < 7000; ++i)
    {
        double l = 0.0, r = 0.0;
        c.processSample (l, r, reduction);
    }
    const ReleaseHold before = c.getHoldLinked();
    ASSERT_TRUE (before.releasing);
    ASSERT_GT (before.timerSamples, 0.0);

    // Doubling the rate doubles the elapsed sample count, so the same number of milliseconds has
    // passed on the curve.
    c.prepare (192000.0);
    EXPECT_DOUBLE_EQ (c.getHoldLinked().timerSamples, 2.0 * before.timerSamples);
    EXPECT_DOUBLE_EQ (c.getHold (0).timerSamples, 2.0 * before.timerSamples);
    EXPECT_EQ (c.getHoldLinked().peakDb, before.peakDb);

    // reset clears the linked record only.
    c.reset();
    EXPECT_EQ (c.getHoldLinked().peakDb, 0.0);
    // Channel 1's own hold keeps the peak it reached before reset.
    EXPECT_EQ (c.getHold (1).peakDb, before.peakDb);
}
