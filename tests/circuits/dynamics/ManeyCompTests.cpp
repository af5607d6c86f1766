/*
 * Tests ManeyComp and its parts: setter clamps, knee widths, the saturation of one half-wave only,
 * the held release curve, the ManeyDetector power law and ceiling, and seeded tolerances. It also
 * covers how the link switch, re-preparation and reset carry or clear state. The tests call the
 * static helpers or processSample directly, use sines from sineAt, and read state through getters.
 */
#include "circuits/dynamics/ManeyComp.h"
#include "circuits/core/RandomStream.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using ombrix::circuits::ManeyComp;
using ombrix::circuits::ManeyDetector;
using ombrix::circuits::ReleaseHold;
using ombrix::circuits::testing::sineAt;

TEST (ManeyComp, SettersClampAndKneeStaysSoft)
{
    ManeyComp c;
    c.setAttackMs (1.0);
    // Attack is clamped to 6-200 ms and release to 200-8000 ms.
    EXPECT_EQ (c.getAttackMs(), 6.0);
    c.setAttackMs (1000.0);
    EXPECT_EQ (c.getAttackMs(), 200.0);
    c.setReleaseMs (50.0);
    EXPECT_EQ (c.getReleaseMs(), 200.0);
    c.setReleaseMs (20000.0);
    EXPECT_EQ (c.getReleaseMs(), 8000.0);

    EXPECT_EQ (c.getCurve().kneeWidthDb, 8.0); // as prepared, until the section sets the knee
    // Turning the knee off keeps the curve soft but narrows it to 2 dB. Turning it on gives 7 dB,
    // not the 8 dB set at preparation.
    c.setSoftKnee (false);
    EXPECT_TRUE (c.getCurve().softKnee);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 2.0);
    c.setSoftKnee (true);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 7.0);
}

TEST (ManeyComp, SaturationBendsOnlyTheNegativeHalfWave)
{
    ManeyComp c;
    EXPECT_EQ (c.saturate (0.3, 0.0), 0.3);
    EXPECT_EQ (c.saturate (0.3, 20.0), 0.3);
    // Negative input loses 2 x^2 times a coefficient. At 0 the coefficient is 0.005, giving -0.5 -
    // 0.5 * 0.005 = -0.5025. At 15 it is 0.0305, and 40 gives the same result as 15.
    EXPECT_NEAR (c.saturate (-0.5, 0.0), -0.5025, 1e-15);
    EXPECT_NEAR (c.saturate (-0.5, 15.0), -0.5 - 2.0 * 0.25 * 0.0305, 1e-15);
    EXPECT_EQ (c.saturate (-0.5, 15.0), c.saturate (-0.5, 40.0));
    c.supplyFactor = 1.05;
    // supplyFactor scales that coefficient, so 0.005 becomes 0.00525.
    EXPECT_NEAR (c.saturate (-0.5, 0.0), -0.5 - 2.0 * 0.25 * 0.005 * 1.05, 1e-15);
}

TEST (ManeyComp, ReleaseCurveWorkedNumbers)
{
    const double rate = 48000.0, releaseMs = 100.0; // one release time = 4800 samples
    ReleaseHold hold;
    EXPECT_EQ (ManeyComp::releaseCurve (hold, 10.0, rate, releaseMs), 10.0);
    // Within 0.3 dB the peak is held and the candidate passes.
    EXPECT_EQ (ManeyComp::releaseCurve (hold, 9.8, rate, releaseMs), 9.8);
    EXPECT_FALSE (hold.releasing);

    // The drop to 0.1 starts the release, and this first call still returns the peak. Counting
    // this call as time 0, the check after the next loop sits at 4800 samples, one release time,
    // and the following one at 8160 = 1.7 * 4800.
    EXPECT_EQ (ManeyComp::releaseCurve (hold, 0.1, rate, releaseMs), 10.0); // start of the release
    double y = 0.0;
    for (int i = 0; i < 4800; ++i)
        y = ManeyComp::releaseCurve (hold, 0.1, rate, releaseMs);
    EXPECT_NEAR (y, 10.0 / 2.35, 1e-12);
    for (int i = 0; i < 3360; ++i)
        y = ManeyComp::releaseCurve (hold, 0.1, rate, releaseMs);
    EXPECT_NEAR (y, 3.0349, 1e-4); // 1.7 release times, where the exponential joins
    y = ManeyComp::releaseCurve (hold, 0.1, rate, releaseMs);
    EXPECT_NEAR (y, 3.0349, 1e-3);
    // This loop ends at time 19199, just short of 4 * 4800. The next call, at exactly four release
    // times, returns the candidate itself.
    for (int i = 0; i < 11040 - 2; ++i)
        y = ManeyComp::releaseCurve (hold, 0.1, rate, releaseMs);
    EXPECT_NEAR (y, 3.0349 * std::exp (-(4.0 - 1.7) / 1.1), 1e-3); // just before 4 release times
    EXPECT_EQ (ManeyComp::releaseCurve (hold, 0.1, rate, releaseMs), 0.1);
}

TEST (ManeyComp, DetectorPowerLawAndCeiling)
{
    ManeyDetector d;
    d.prepare (48000.0);
    // 25 ms at 48 kHz is 1200 samples, so the attack pole is exp(-1 / 1200). From a zero envelope
    // one step adds (1 - pole) * k * input^1.5 * cellGain, and 4^1.5 = 8.
    const double attackPole = std::exp (-1.0 / (25.0 * 0.001 * 48000.0));
    EXPECT_NEAR (d.step (4.0, 25.0, 400.0), (1.0 - attackPole) * 0.00177 * 8.0 * 100000.0, 1e-3);
    EXPECT_NEAR (d.attackPole, attackPole, 1e-9);
    d.reset();
    // An input of 100 is treated as 50, the ceiling of the power law.
    EXPECT_NEAR (d.step (100.0, 25.0, 400.0), (1.0 - attackPole) * 0.00177 * std::pow (50.0, 1.5) * 100000.0, 1e-2);
    d.reset();
    EXPECT_EQ (d.step (0.0, 25.0, 400.0), 0.0);

    // Seeding draws the law constant and the cell gain; a spread of 0 keeps them nominal.
    d.setSeed (99, 24697 + 49322, 0, 0.0);
    EXPECT_EQ (d.k, 0.00177);
    EXPECT_EQ (d.cellGain, 100000.0);
    d.setSeed (99, 24697 + 49322, 1, 1.0);
    // Rebuilds the seeded state for these arguments and draws the same two bipolar numbers. k is
    // scaled by 1 + 0.08 u1 and cellGain by 1 + 0.02 u2.
    std::uint64_t s = ((24697ULL + 49322ULL) * 0xd1b54a32d192ed03ULL) ^ (1ULL * 0xc4ceb9fe1a85ec53ULL) ^ 99ULL;
    const double u1 = ombrix::circuits::nextBipolar (s);
    const double u2 = ombrix::circuits::nextBipolar (s);
    EXPECT_DOUBLE_EQ (d.k, 0.00177 * (1.0 + 0.08 * u1));
    EXPECT_DOUBLE_EQ (d.cellGain, 100000.0 * (1.0 + 0.02 * u2));
}

TEST (ManeyComp, LinkedUsesOnlyTheLeftDetector)
{
    ManeyComp c;
    c.setThresholdDb (-20.0);
    double reduction = 0.0;
    for (long i = 0; i < 9600; ++i)
    {
        double l = sineAt (0.2, 500.0, 48000.0, i), r = sineAt (0.9, 700.0, 48000.0, i);
        c.processSample (l, r, reduction);
    }
    // While linked only detector 0 runs, even though the right channel is louder; detector 1 stays
    // at zero.
    EXPECT_GT (c.getDetector (0).envelope, 0.0);
    EXPECT_EQ (c.getDetector (1).envelope, 0.0);
    EXPECT_GT (reduction, 1.0);

    c.link = false;
    double l = 0.5, r = 0.5;
    c.processSample (l, r, reduction);
    EXPECT_GT (c.getDetector (1).envelope, 0.0);
}

// Switching the link hands the detector state over, as the hold records are: the right
// detector, which stood still while linked, continues from the linked envelope, and the
// linked detector from the louder channel's. Without the hand-over the right channel's
// reduction fell by 1.4 dB for tens of milliseconds after the link went off.
TEST (ManeyComp, LinkSwitchContinuesFromTheDetectorThatRan)
{
    ManeyComp c;
    c.setThresholdDb (-20.0);
    c.setAttackMs (10.0);
    c.setReleaseMs (200.0);
    c.noiseEnabled = false;
    double reduction = 0.0;
    long clock = 0;
    auto run = [&] (int samples, double leftAmp, double rightAmp, auto&& check) {
        for (int n = 0; n < samples; ++n, ++clock)
        {
            double l = sineAt (leftAmp, 1000.0, 48000.0, clock), r = sineAt (rightAmp, 1000.0, 48000.0, clock);
            c.processSample (l, r, reduction);
            check (n);
        }
    };
    auto nothing = [] (int) {};

    run (48000, 0.7, 0.7, nothing);
    const double linkedDb = reduction;
    ASSERT_GT (linkedDb, 5.0);

    c.link = false;
    run (24000, 0.7, 0.7, [&] (int n) {
        // Right after unlinking, both channels must carry the linked reduction, within 0.05 dB,
        // for half a second.
        ASSERT_EQ (c.gainReductionRightDb, c.gainReductionLeftDb) << n;
        ASSERT_NEAR (c.gainReductionRightDb, linkedDb, 0.05) << n;
    });

    // Unlinked with the right channel louder, then linked: the reduction stays the louder one's.
    run (48000, 0.1, 0.7, nothing);
    const double louderDb = c.gainReductionRightDb;
    // The right channel now leads by more than 3 dB; after relinking, the linked reduction must
    // stay at the right channel's value.
    ASSERT_GT (louderDb, c.gainReductionLeftDb + 3.0);
    c.link = true;
    run (24000, 0.1, 0.7, [&] (int n) { ASSERT_NEAR (reduction, louderDb, 0.05) << n; });
}

TEST (ManeyComp, RepreparingKeepsTheReleaseTime)
{
    ManeyComp c;
    c.prepare (96000.0);
    c.setThresholdDb (-30.0);
    c.setReleaseMs (1000.0);
    double reduction = 0.0;
    for (long i = 0; i < 96000; ++i)
    {
        double l = sineAt (0.8, 1000.0, 96000.0, i), r = l;
        c.processSample (l, r, reduction);
    }
    for (int i = 0; i < 6000; ++i)
    {
        double l = 0.0, r = 0.0;
        c.processSample (l, r, reduction);
    }
    const ReleaseHold before = c.getHoldLinked();
    ASSERT_TRUE (before.releasing);
    ASSERT_GT (before.timerSamples, 0.0);
    c.prepare (192000.0);
    // Doubling the rate doubles the hold timer in samples, so the time left in the release is
    // unchanged.
    EXPECT_DOUBLE_EQ (c.getHoldLinked().timerSamples, 2.0 * before.timerSamples);
    EXPECT_DOUBLE_EQ (c.getHold (1).timerSamples, 2.0 * before.timerSamples);

    c.reset();
    // reset clears the held peaks and the reported reduction.
    EXPECT_EQ (c.getHoldLinked().peakDb, 0.0);
    EXPECT_EQ (c.getHold (0).peakDb, 0.0);
    EXPECT_EQ (c.getReductionDb(), 0.0);
}

TEST (ManeyComp, SeedGivesSaturationTolerance)
{
    ManeyComp c;
    c.setSeed (1234, 20913, 0.0);
    EXPECT_EQ (c.getSaturationTolerance(), 1.0);
    c.setSeed (1234, 20913, 1.0);
    // With spread 1, the tolerance must be 1 + 0.1 times the first bipolar draw from this state,
    // and the two detectors end up with different law constants.
    std::uint64_t s = 1234ULL ^ (20913ULL * 0xd2b74e4b1a6dULL);
    EXPECT_DOUBLE_EQ (c.getSaturationTolerance(), 1.0 + 0.1 * ombrix::circuits::nextBipolar (s));
    EXPECT_NE (c.getDetector (0).k, c.getDetector (1).k);
}
