/*
 * Checks DriftModel, a seeded two-channel random walk that takes a new target every five seconds
 * and interpolates linearly toward it. It also has a warm-up that rises with a 50 ms time constant
 * and a heat value that follows a clamped mean square with an 18 s time constant. Position is a
 * sample count that prepare rescales so it stays the same in seconds. Walk values depend only on
 * the seed and the step index, so reseeding replays them.
 */
#include "circuits/analog/DriftModel.h"
#include "circuits/core/SampleRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix::circuits;

namespace
{
// A fixed seed makes the expected walk values below reproducible.
constexpr std::uint64_t kSeed = 0x0123456789abcdefULL;
// The first two walk values of kSeed: the tagged streams through the pink filters and the
// fastExp-based tanh. (The standard tanh would give -0.22291711641924453 at the first.)
constexpr double kLeft0 = -0.22291721838935197, kRight0 = -0.09201465249530116;
constexpr double kLeft1 = 0.20161400674505825, kRight1 = 0.28059189167196286;

// Splits the total into chunks of at most block samples, the last one shorter, to show that
// results do not depend on block size.
void advanceInBlocks (DriftModel& drift, int total, int block)
{
    while (total > 0)
    {
        const int n = std::min (total, block);
        drift.advance (n);
        total -= n;
    }
}
} // namespace

TEST (DriftModel, WarmsUpOverFiftyMillisecondsWithoutStepping)
{
    for (int block : { 1, 64, 441, 48000 })
    {
        DriftModel drift;
        drift.setSeed (kSeed);
        EXPECT_EQ (drift.warmup, 0.0);
        advanceInBlocks (drift, 48000, block);
        // At the default 48 kHz, 48000 samples are one second, or twenty 50 ms time constants.
        EXPECT_NEAR (drift.warmup, 1.0 - std::exp (-20.0), 1e-14) << block;
        EXPECT_EQ (drift.getStepIndex(), 0) << block;
    }
}

TEST (DriftModel, SeededWalkStepsEveryFiveSecondsAndInterpolates)
{
    DriftModel drift;
    drift.setSeed (kSeed);
    EXPECT_EQ (drift.getStepIndex(), 0);
    // valueAt takes a channel and a sample offset from the current position. Step 0 runs from 0 to
    // the first target over 240000 samples, which is 5 s at 48 kHz.
    EXPECT_EQ (drift.valueAt (0, 0), 0.0);
    EXPECT_EQ (drift.valueAt (0, 120000), 0.5 * kLeft0); // 2.5 s ahead: halfway
    EXPECT_EQ (drift.valueAt (1, 120000), 0.5 * kRight0);
    EXPECT_EQ (drift.valueAt (0, 10 * 48000), kLeft0); // never extrapolated
    EXPECT_EQ (drift.valueAt (1, -48000), 0.0);

    advanceInBlocks (drift, 4 * 48000, 512);
    EXPECT_EQ (drift.getStepIndex(), 0);
    // 4 s plus 1.1 s is 5.1 s, which is 0.1 s into step 1, a fraction of 0.02 of the way to the
    // next target.
    advanceInBlocks (drift, 48000 + 4800, 512); // 5.1 s
    EXPECT_EQ (drift.getStepIndex(), 1);
    EXPECT_NEAR (drift.valueAt (0, 0), kLeft0 + 0.02 * (kLeft1 - kLeft0), 1e-15);
    EXPECT_NEAR (drift.valueAt (1, 0), kRight0 + 0.02 * (kRight1 - kRight0), 1e-15);

    // Linear within the step.
    const double a = drift.valueAt (0, 0), b = drift.valueAt (0, 24000), c = drift.valueAt (0, 48000);
    EXPECT_NEAR (b - a, c - b, 1e-15);
}

TEST (DriftModel, WalksStayBoundedAndCorrelated)
{
    DriftModel drift;
    // At 1000 Hz each advance of 5000 samples is exactly one five-second step.
    drift.prepare (1000.0);
    drift.setSeed (7);
    double sumL = 0.0, sumR = 0.0, sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    constexpr int steps = 4000;
    for (int i = 0; i < steps; ++i)
    {
        drift.advance (5000);
        const double l = drift.valueAt (0, 0), r = drift.valueAt (1, 0);
        ASSERT_LE (std::abs (l), 1.0);
        ASSERT_LE (std::abs (r), 1.0);
        sumL += l;
        sumR += r;
        sumLL += l * l;
        sumRR += r * r;
        sumLR += l * r;
    }
    // The population covariance and variances from the running sums give the correlation
    // coefficient.
    const double cov = sumLR / steps - sumL * sumR / (steps * (double) steps);
    const double varL = sumLL / steps - sumL * sumL / (steps * (double) steps);
    const double varR = sumRR / steps - sumR * sumR / (steps * (double) steps);
    EXPECT_GT (cov / std::sqrt (varL * varR), 0.6); // the shared component dominates
    EXPECT_LT (cov / std::sqrt (varL * varR), 0.999);
}

TEST (DriftModel, HeatFollowsClampedMeanSquare)
{
    DriftModel drift;
    drift.prepare (1000.0);
    // At 1000 Hz each call covers one second. An input of 10 is clamped to 4, and -1 is clamped to
    // 0.
    for (int i = 0; i < 1000; ++i)
        drift.updateWarmup (10.0, 1000); // 1000 s: many time constants
    EXPECT_NEAR (drift.heat, 4.0, 1e-9);
    for (int i = 0; i < 1000; ++i)
        drift.updateWarmup (-1.0, 1000);
    EXPECT_NEAR (drift.heat, 0.0, 1e-9);

    drift.updateWarmup (1.0, 18000); // one 18 s time constant
    EXPECT_NEAR (drift.heat, 1.0 - std::exp (-1.0), 1e-9);
    const double h = drift.heat;
    // A zero-length update and a negative advance leave both heat and the sample count untouched.
    drift.updateWarmup (3.0, 0);
    drift.advance (-5);
    EXPECT_EQ (drift.heat, h);
    EXPECT_EQ (drift.getSampleCount(), 0.0);
}

TEST (DriftModel, ReseedingAtTheSamePositionReplaysTheWalk)
{
    DriftModel drift;
    drift.setSeed (kSeed);
    // 23 s lies between the 20 s and 25 s boundaries, so the walk is in step 4.
    advanceInBlocks (drift, 48000 * 23, 4096);
    const double l = drift.valueAt (0, 100), r = drift.valueAt (1, -100);
    const auto steps = drift.getStepIndex();
    EXPECT_EQ (steps, 4);

    drift.setSeed (99);
    EXPECT_NE (drift.valueAt (0, 100), l);
    drift.setSeed (kSeed);
    EXPECT_EQ (drift.getStepIndex(), steps);
    EXPECT_EQ (drift.valueAt (0, 100), l);
    EXPECT_EQ (drift.valueAt (1, -100), r);
}

TEST (DriftModel, RateChangeKeepsThePositionInSeconds)
{
    DriftModel drift;
    drift.setSeed (kSeed);
    drift.advance (48000 * 4);
    // Four seconds at 48 kHz become 384000 samples at 96 kHz.
    drift.prepare (96000.0);
    EXPECT_EQ (drift.getSampleCount(), 96000.0 * 4);
    drift.advance (96000 - 1);
    EXPECT_EQ (drift.getStepIndex(), 0);
    drift.advance (1); // exactly 5 s
    EXPECT_EQ (drift.getStepIndex(), 1);

    // Warm-up keeps its 50 ms time constant at the new rate.
    DriftModel fresh;
    fresh.prepare (96000.0);
    fresh.advance (4800);
    EXPECT_NEAR (fresh.warmup, 1.0 - std::exp (-1.0), 1e-12);
}

TEST (DriftModel, UnseededModelStartsFromZeroStates)
{
    DriftModel drift;
    // Without a seed the step index is -1 until the first advance.
    EXPECT_EQ (drift.getStepIndex(), -1);
    drift.advance (1);
    EXPECT_EQ (drift.getStepIndex(), 0);

    DriftModel seededWithZero;
    seededWithZero.setSeed (0);
    EXPECT_EQ (seededWithZero.getStepIndex(), 0);
    EXPECT_NE (seededWithZero.valueAt (0, 240000), drift.valueAt (0, 240000)); // seed 0 still mixes its tags
}

TEST (DriftModel, AbsurdRatesRunAtTheNearestSaneRate)
{
    DriftModel drift;
    drift.setSeed (kSeed);
    drift.advance (48000);
    // NaN sanitises to 1000 Hz, and the count is rescaled so the position stays one second.
    drift.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (drift.getSampleRate(), 1000.0);
    EXPECT_EQ (drift.getSampleCount(), 1000.0); // still one second in
    drift.prepare (std::numeric_limits<double>::infinity());
    EXPECT_EQ (drift.getSampleRate(), kMaxSampleRate);
    EXPECT_NEAR (drift.getSampleCount() / kMaxSampleRate, 1.0, 1e-12);
    drift.advance (1 << 20);
    EXPECT_TRUE (std::isfinite (drift.valueAt (0, 0)));
    EXPECT_TRUE (std::isfinite (drift.warmup));
}
