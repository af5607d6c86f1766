#include "circuits/dynamics/CompDetector.h"
#include "circuits/dynamics/CompMath.h"
#include "circuits/dynamics/DetectorFeedFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ombrix::circuits;

TEST (CompMath, TimeCoefficientAndLevel)
{
    EXPECT_DOUBLE_EQ (compTimeCoef (1.0, 48000.0), 1.0 - std::exp (-1.0 / 48.0));
    // Times below 10 us are held there.
    EXPECT_DOUBLE_EQ (compTimeCoef (0.0, 48000.0), 1.0 - std::exp (-1.0 / (1.0e-5 * 48000.0)));
    EXPECT_DOUBLE_EQ (compTimeCoef (std::nan (""), 48000.0), compTimeCoef (0.0, 48000.0));

    EXPECT_NEAR (compLevelDb (1.0), 0.0, 1e-12);
    EXPECT_NEAR (compLevelDb (-0.5), -6.020599913279624, 1e-9);
    EXPECT_NEAR (compLevelDb (2.0e-4), -73.97940008672037, 1e-9);
    EXPECT_EQ (compLevelDb (1.0e-5), -80.0);
    EXPECT_EQ (compLevelDb (9.0e-10), -80.0);
    EXPECT_EQ (compLevelDb (0.0), -80.0);
    EXPECT_EQ (compLevelDb (std::nan ("")), -80.0);
}

TEST (CompMath, LevelIsTwentyLogTenWithinOnePartInAHundredThousand)
{
    // Every decade from the cut-off to far above full scale, both signs, off the round
    // values, with the -80 dB floor; near 0 dB the bound is taken on 1 dB rather than on
    // the level itself.
    for (double v = 1.0e-9; v < 1.0e4; v *= 1.0372)
        for (const double x : { v, -v })
        {
            const long double literal = std::max (20.0L * std::log10 (std::abs (static_cast<long double> (x))), -80.0L);
            const long double bound = 1.0e-5L * std::max (std::abs (literal), 1.0L);
            EXPECT_LE (std::abs (static_cast<long double> (compLevelDb (x)) - literal), bound) << "v " << x;
        }

    // The floor holds at -80 dB, not at the 1e-9 cut-off's -180 dB.
    EXPECT_EQ (compLevelDb (1.0e-9), -80.0);
    EXPECT_EQ (compLevelDb (0.99e-4), -80.0);
    EXPECT_NEAR (compLevelDb (1.01e-4), 20.0 * std::log10 (1.01e-4), 1.0e-12);
}

TEST (DetectorFeedFilter, CornerIsClampedAndLimitedByTheRate)
{
    DetectorFeedFilter feed;
    feed.prepare (48000.0);
    feed.setCornerHz (5000.0);
    EXPECT_EQ (feed.cornerHz, 1000.0);
    EXPECT_DOUBLE_EQ (feed.coef, 1.0 - std::exp (-6.283185307179586 * 1000.0 / 48000.0));

    feed.setCornerHz (2.0);
    EXPECT_EQ (feed.cornerHz, 10.0);
    feed.setCornerHz (std::nan (""));
    EXPECT_EQ (feed.cornerHz, 10.0);

    feed.setCornerHz (1000.0);
    feed.prepare (2000.0);
    EXPECT_EQ (feed.cornerHz, 1000.0);
    EXPECT_DOUBLE_EQ (feed.coef, 1.0 - std::exp (-6.283185307179586 * 900.0 / 2000.0));

    // A rate below the floor runs as 1000 Hz.
    feed.prepare (10.0);
    EXPECT_EQ (feed.sampleRate, 1000.0);
}

TEST (DetectorFeedFilter, PassesTheDifferenceToTheLowPass)
{
    DetectorFeedFilter feed;
    feed.prepare (48000.0);
    feed.setCornerHz (120.0);
    // A constant input is removed entirely in the long run (first-order high-pass).
    double e = 0.0;
    for (int i = 0; i < 48000; ++i)
        e = feed.process (-0.5);
    EXPECT_LT (e, 1e-9);
    // The first sample after a step passes almost whole and rectified.
    feed.reset();
    EXPECT_NEAR (feed.process (-0.5), 0.5 * (1.0 - feed.coef), 1e-15);
}

TEST (CompDetector, PrepareFloorsTheTimes)
{
    CompDetector d;
    d.attackMs = 0.01;
    d.releaseMs = 1.0;
    d.rmsWindowMs = 0.5;
    d.prepare (96000.0);
    EXPECT_EQ (d.attackMs, 0.05);
    EXPECT_EQ (d.releaseMs, 5.0);
    EXPECT_EQ (d.rmsWindowMs, 1.0);
    EXPECT_DOUBLE_EQ (d.attackCoef, compTimeCoef (0.05, 96000.0));
    EXPECT_DOUBLE_EQ (d.releaseCoef, compTimeCoef (5.0, 96000.0));
    EXPECT_DOUBLE_EQ (d.rmsCoef, compTimeCoef (1.0, 96000.0));

    d.setTimes (std::nan (""), std::nan (""));
    EXPECT_EQ (d.attackMs, 0.05);
    EXPECT_EQ (d.releaseMs, 5.0);

    d.prepare (0.0);
    EXPECT_EQ (d.sampleRate, 1000.0);
}

TEST (CompDetector, PeakAndRmsFollowing)
{
    CompDetector peak;
    peak.prepare (48000.0);
    peak.setTimes (1.0, 100.0);
    EXPECT_DOUBLE_EQ (peak.step (1.0), peak.attackCoef);
    const double afterAttack = peak.envelope;
    EXPECT_DOUBLE_EQ (peak.step (0.0), afterAttack * (1.0 - peak.releaseCoef));

    CompDetector rms;
    rms.prepare (48000.0);
    rms.setRms (true, 10.0);
    rms.setTimes (1.0, 50.0);
    // A full-scale square wave has an RMS of 1; a sine of amplitude 1 one of 0.7071.
    for (int i = 0; i < 48000; ++i)
        rms.step (std::abs (std::sin (6.283185307179586 * 1000.0 * i / 48000.0)));
    EXPECT_NEAR (rms.envelope, 0.7071067811865476, 0.01);

    rms.reset();
    EXPECT_EQ (rms.envelope, 0.0);
    EXPECT_EQ (rms.meanSquare, 0.0);
}

// The sections push their times every block; a time that did not move keeps its
// coefficient, and a new rate still reaches every coefficient.
TEST (CompDetector, UnchangedTimesKeepTheirCoefficientsAcrossRates)
{
    CompDetector d;
    d.prepare (48000.0);
    d.setRms (true, 10.0);
    d.setTimes (2.0, 80.0);
    d.prepare (192000.0);
    d.setTimes (2.0, 80.0);
    d.setRms (true, 10.0);
    EXPECT_EQ (d.attackCoef, compTimeCoef (2.0, 192000.0));
    EXPECT_EQ (d.releaseCoef, compTimeCoef (80.0, 192000.0));
    EXPECT_EQ (d.rmsCoef, compTimeCoef (10.0, 192000.0));

    d.setTimes (3.0, 80.0);
    EXPECT_EQ (d.attackCoef, compTimeCoef (3.0, 192000.0));
    EXPECT_EQ (d.releaseCoef, compTimeCoef (80.0, 192000.0));

    TimeCoefCache cache;
    EXPECT_EQ (cache.get (1.0, 48000.0), compTimeCoef (1.0, 48000.0));
    EXPECT_EQ (cache.get (1.0, 96000.0), compTimeCoef (1.0, 96000.0));
    EXPECT_EQ (cache.get (0.5, 96000.0), compTimeCoef (0.5, 96000.0));
}
