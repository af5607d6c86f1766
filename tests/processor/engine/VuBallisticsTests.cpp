/*
 * Feeds the VU meter model one sample at a time through processSample after prepare, then reads
 * getLevelDb. A 0.7088-peak sine (RMS 0.501, about -6 dBFS) must read 0 dB. The reading must
 * settle within 300 ms, stop at +3 dB and rest at -60 dB. A step must overshoot about 1.25 %, and
 * the pre-filter corner must follow the rate.
 */
#include <gtest/gtest.h>

#include "processor/engine/VuBallistics.h"

#include <cmath>

using ombrix::VuBallistics;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Runs seconds × fs samples through the meter and returns the last reading; the generator gets the
// sample index.
double settle (VuBallistics& vu, double seconds, double fs, auto signal)
{
    const int n = (int) (seconds * fs);
    for (int i = 0; i < n; ++i)
        vu.processSample (signal (i));
    return vu.getLevelDb();
}
} // namespace

TEST (VuBallistics, SineAtMinusSixDbRmsReadsZero)
{
    VuBallistics vu;
    vu.prepare (48000.0);
    const double db = settle (vu, 1.0, 48000.0, [] (int i) { return 0.7088 * std::sin (twoPi * 1000.0 * i / 48000.0); });
    EXPECT_NEAR (db, 0.0, 0.15);
}

TEST (VuBallistics, SettlesWithinThreeHundredMilliseconds)
{
    VuBallistics vu;
    vu.prepare (48000.0);
    const double db = settle (vu, 0.3, 48000.0, [] (int i) { return 0.7088 * std::sin (twoPi * 1000.0 * i / 48000.0); });
    // 1 % of the level is about 0.09 dB.
    EXPECT_NEAR (db, 0.0, 0.15);
}

TEST (VuBallistics, FullScaleSquareStopsAtTheCeiling)
{
    VuBallistics vu;
    vu.prepare (48000.0);
    // A full-scale square lies far above the 0 dB reference, so a reading of exactly 3.0 is the
    // meter's ceiling.
    const double db = settle (vu, 1.0, 48000.0, [] (int i) { return (i / 24) % 2 == 0 ? 1.0 : -1.0; });
    EXPECT_NEAR (db, 3.0, 0.01);
}

TEST (VuBallistics, SilenceAndResetReadMinusSixty)
{
    VuBallistics vu;
    vu.prepare (48000.0);
    EXPECT_EQ (settle (vu, 0.5, 48000.0, [] (int) { return 0.0; }), -60.0);

    settle (vu, 0.5, 48000.0, [] (int i) { return std::sin (i * 0.1); });
    ASSERT_GT (vu.getLevelDb(), -60.0);
    vu.reset();
    EXPECT_EQ (vu.getLevelDb(), -60.0);
}

TEST (VuBallistics, PreFilterCornerFollowsTheRate)
{
    // At 44.1 and 48 kHz the corner is 0.45 × fs. A zero rate falls back to the 48 kHz corner.
    const std::pair<double, double> cases[] = { { 44100.0, 19845.0 }, { 48000.0, 21600.0 }, { 96000.0, 33900.0 }, { 0.0, 21600.0 } };
    for (auto [fs, corner] : cases)
    {
        VuBallistics vu;
        vu.prepare (fs);
        EXPECT_NEAR (vu.getPreFilterCornerHz(), corner, 1e-9) << fs;
    }
}

TEST (VuBallistics, StepOvershootsSlightly)
{
    VuBallistics vu;
    vu.prepare (48000.0);
    // A DC step of the reference level (rectified: x 1.1107) peaks about 1.25 % above its final value.
    double peak = 0.0, last = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        last = vu.processSample (0.3);
        peak = std::max (peak, last);
    }
    EXPECT_NEAR (peak / last, 1.0125, 0.003);
}
