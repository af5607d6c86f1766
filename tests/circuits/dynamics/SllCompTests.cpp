/*
 * Tests SllComp: its sidechain feed shaping, the clamps and per-detector scaling in its setters,
 * the defaults prepare restores, steady-state reduction on a tone, unlinked channels, silent
 * input, and the supply and wear stress on its cells. Instances are driven sample by sample
 * through processSample, which writes the reduction and sets per-channel fields.
 */
#include "circuits/dynamics/SllComp.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using ombrix::circuits::SllComp;
using ombrix::circuits::testing::sineAt;

TEST (SllComp, FeedShapingJoinsSquareLawAndLine)
{
    // Under 0.015 the feed follows x²/0.03, e.g. 0.0001/0.03 ≈ 0.00333; above it the feed is x −
    // 0.0075, so 0.1 gives 0.0925, and at the joint both give 0.0075 with slope 1.
    EXPECT_NEAR (SllComp::shapeFeed (0.01), 0.0033333333333333335, 1e-15);
    EXPECT_NEAR (SllComp::shapeFeed (0.015), 0.0075, 1e-15);
    EXPECT_NEAR (SllComp::shapeFeed (0.015 - 1e-12), 0.0075, 2e-12); // no step at the joint
    EXPECT_NEAR (SllComp::shapeFeed (0.1), 0.0925, 1e-15);
    EXPECT_EQ (SllComp::shapeFeed (0.0), 0.0);
}

TEST (SllComp, SettersClampAndScaleTheDetectorTimes)
{
    SllComp c;
    c.setAttackMs (500.0);
    EXPECT_EQ (c.getAttackMs(), 30.0);
    // Detector 0's attack is 0.442 times the clamped attack: 0.442 × 30 = 13.26 ms.
    EXPECT_DOUBLE_EQ (c.getDetector (0).attackMs, 0.442 * 30.0);
    c.setAttackMs (0.0);
    EXPECT_EQ (c.getAttackMs(), 0.1);
    // At 0.1 ms the scaled attack would be 0.0442 ms, but it is held at a floor of 0.05 ms.
    EXPECT_DOUBLE_EQ (c.getDetector (1).attackMs, 0.0442 > 0.05 ? 0.0442 : 0.05);

    c.setReleaseMs (8000.0);
    EXPECT_EQ (c.getReleaseMs(), 2000.0);
    // Releases scale by 0.24: 2000 ms gives 480, and a NaN falls back to 50 ms, giving 12.
    EXPECT_DOUBLE_EQ (c.getDetector (0).releaseMs, 480.0);
    c.setReleaseMs (std::nan (""));
    EXPECT_EQ (c.getReleaseMs(), 50.0);
    EXPECT_DOUBLE_EQ (c.getDetector (1).releaseMs, 12.0);

    c.setThresholdDb (40.0);
    // The threshold tops out at 12 dB, a NaN lands on −60 dB, and ratios under 1 become 1.
    EXPECT_EQ (c.getCurve().thresholdDb, 12.0);
    c.setThresholdDb (std::nan (""));
    EXPECT_EQ (c.getCurve().thresholdDb, -60.0);
    c.setRatio (0.5);
    EXPECT_EQ (c.getCurve().ratio, 1.0);
    c.setSoftKnee (false);
    EXPECT_FALSE (c.getCurve().softKnee);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 1.5);
    c.setSoftKnee (true);
    EXPECT_EQ (c.getCurve().kneeWidthDb, 5.0);
    c.setSidechainFilterHz (5000.0);
    // Both sidechain feeds cap their corner at 1000 Hz.
    EXPECT_EQ (c.getFeed (0).cornerHz, 1000.0);
    EXPECT_EQ (c.getFeed (1).cornerHz, 1000.0);
}

TEST (SllComp, PrepareRestoresDefaultsOfItsOwn)
{
    SllComp c;
    c.setThresholdDb (-20.0);
    c.setRatio (10.0);
    c.setSidechainFilterHz (300.0);
    // prepare replaces the user's threshold, ratio and sidechain corner with the values checked
    // below, and passes the new rate to the cells.
    c.prepare (96000.0);
    EXPECT_EQ (c.getCurve().thresholdDb, -6.0);
    EXPECT_EQ (c.getCurve().ratio, 4.0);
    EXPECT_EQ (c.getFeed (0).cornerHz, 120.0);
    EXPECT_EQ (c.getDetector (0).attackMs, 1.0);
    EXPECT_EQ (c.getDetector (0).releaseMs, 200.0);
    EXPECT_FALSE (c.getDetector (0).rmsMode);
    EXPECT_EQ (c.getElement (0).type, 1);
    EXPECT_EQ (c.getElement (1).sampleRate, 96000.0);
}

TEST (SllComp, SteadyToneSettlesOnTheCurve)
{
    SllComp c;
    c.setThresholdDb (-20.0);
    c.setRatio (4.0);
    c.setSoftKnee (false);
    c.setAttackMs (1.0);
    c.setReleaseMs (200.0);
    c.setNoiseEnabled (false);

    double reduction = 0.0;
    for (long i = 0; i < 48000; ++i)
    {
        double l = sineAt (0.5, 1000.0, 48000.0, i), r = l;
        c.processSample (l, r, reduction);
    }
    // A peak detector on a 0.5 sine (shaped: about 0.489 at the crests) sits near -6.3 dB:
    // about 13.7 dB over the threshold, three quarters of it reduced (a little less, as the
    // fast attack does not quite reach each crest).
    EXPECT_GT (reduction, 9.5);
    EXPECT_LT (reduction, 10.6);
    // While linked, both channels report the same reduction as the shared value.
    EXPECT_EQ (c.gainReductionLeftDb, reduction);
    EXPECT_EQ (c.gainReductionRightDb, reduction);
}

TEST (SllComp, UnlinkedChannelsAreIndependent)
{
    SllComp c;
    // With link off, the right channel sees silence and gets no reduction, and the reported value
    // follows the left channel.
    c.link = false;
    c.setThresholdDb (-20.0);
    double reduction = 0.0;
    for (long i = 0; i < 24000; ++i)
    {
        double l = sineAt (0.5, 1000.0, 48000.0, i), r = 0.0;
        c.processSample (l, r, reduction);
    }
    EXPECT_GT (c.gainReductionLeftDb, 3.0);
    EXPECT_EQ (c.gainReductionRightDb, 0.0);
    EXPECT_EQ (reduction, c.gainReductionLeftDb);
}

TEST (SllComp, SilenceLeavesUnityCells)
{
    SllComp c;
    c.setNoiseEnabled (false);
    // Starting at 1.0 shows processSample overwrites the reduction rather than keeping it.
    double reduction = 1.0;
    double l = 0.0, r = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        l = 0.0;
        r = 0.0;
        c.processSample (l, r, reduction);
    }
    EXPECT_EQ (reduction, 0.0);
    EXPECT_EQ (c.getElement (0).gain, 1.0);
    // Only the cells' fixed leakage offset remains.
    EXPECT_NEAR (l, 0.0001, 1e-15);
    EXPECT_NEAR (r, 0.0001, 1e-15);
}

TEST (SllComp, SaggingSupplyStressesTheCells)
{
    SllComp nominal, sagging;
    // A supply at 1.05 of nominal stresses the cells by its 0.05 excess.
    sagging.supplyFactor = 1.05;
    for (auto* c : { &nominal, &sagging })
    {
        c->setThresholdDb (-20.0);
        c->setNoiseEnabled (false);
    }
    double maxDiff = 0.0, reduction = 0.0;
    for (long i = 0; i < 4800; ++i)
    {
        double l1 = sineAt (0.5, 1000.0, 48000.0, i), r1 = l1, l2 = l1, r2 = l1;
        nominal.processSample (l1, r1, reduction);
        sagging.processSample (l2, r2, reduction);
        maxDiff = std::max (maxDiff, std::abs (l1 - l2));
    }
    EXPECT_EQ (nominal.getElement (0).stress, 0.0);
    EXPECT_NEAR (sagging.getElement (0).stress, 0.05, 1e-15);
    EXPECT_GT (maxDiff, 0.0);

    // A supply above nominal adds nothing, and wear is capped at 0.32 in total.
    nominal.supplyFactor = 0.9;
    // Even a 0.5 age-wear setting leaves the total stress at 0.32.
    nominal.setAgeWear (0.5, 0.0, 0.0);
    double l = 0.1, r = 0.1;
    nominal.processSample (l, r, reduction);
    EXPECT_EQ (nominal.getElement (0).stress, 0.32);
}
