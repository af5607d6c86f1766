#include "circuits/dynamics/ManeyComp.h"
#include "circuits/dynamics/NevyComp.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using ombrix::circuits::ManeyComp;
using ombrix::circuits::NevyComp;
using ombrix::circuits::testing::sineAt;

namespace
{
constexpr double rate = 48000.0;

struct Passage
{
    double amplitude;
    double seconds;
};

// Plays the passages through a fresh character set to compress hard and returns the
// reduction reported at every sample.
template <typename Character>
std::vector<double> reductionsOver (const std::vector<Passage>& passages, double releaseMs)
{
    Character c;
    c.prepare (rate);
    c.setThresholdDb (-30.0);
    c.setRatio (4.0);
    c.setReleaseMs (releaseMs);
    std::vector<double> out;
    long n = 0;
    for (const auto& p : passages)
    {
        for (long i = 0; i < (long) (p.seconds * rate); ++i, ++n)
        {
            double l = sineAt (p.amplitude, 1000.0, rate, n), r = l, reduction = 0.0;
            c.processSample (l, r, reduction);
            out.push_back (reduction);
        }
    }
    return out;
}

template <typename Character>
void expectFreshReleaseAfterALoudPassage (double releaseMs)
{
    const double moderate = 0.25, quietAfter = 1.5;
    const auto seasoned = reductionsOver<Character> ({ { 1.0, 1.0 }, { 0.0, 3.0 }, { moderate, 1.0 }, { 0.0, quietAfter } }, releaseMs);
    const auto fresh = reductionsOver<Character> ({ { 0.0, 4.0 }, { moderate, 1.0 }, { 0.0, quietAfter } }, releaseMs);
    ASSERT_EQ (seasoned.size(), fresh.size());

    const size_t stop = (size_t) (5.0 * rate);
    ASSERT_GT (fresh[stop - 1], 3.0) << "the moderate passage must compress for the release to show";
    // Through the whole release of the moderate passage, the instance that once saw a loud
    // passage must fall as an instance that never did.
    for (size_t i = stop; i < fresh.size(); i += 480)
        ASSERT_NEAR (seasoned[i], fresh[i], 0.05) << (double) (i - stop) / rate * 1000.0 << " ms after the stop";
    // And the release is program-dependent: 100 ms after the stop it still holds a good part.
    EXPECT_GT (fresh[stop + 4800], 0.3 * fresh[stop - 1]);
}
} // namespace

TEST (ReleaseHold, AReleaseAfterALoudPassageIsTheReleaseOfAFreshInstance)
{
    expectFreshReleaseAfterALoudPassage<NevyComp> (200.0);
    expectFreshReleaseAfterALoudPassage<ManeyComp> (400.0);
}

TEST (ReleaseHold, ASpentCurveHandsThePeakToTheCandidate)
{
    ombrix::circuits::ReleaseHold hold;
    NevyComp::releaseCurve (hold, 20.0, rate, 100.0);
    for (int i = 0; i < 48000; ++i)
        NevyComp::releaseCurve (hold, 0.0, rate, 100.0);
    ASSERT_TRUE (hold.releasing);
    // The curve now lies below a moderate candidate: the candidate becomes the new peak.
    EXPECT_EQ (NevyComp::releaseCurve (hold, 7.0, rate, 100.0), 7.0);
    EXPECT_EQ (hold.peakDb, 7.0);
    EXPECT_FALSE (hold.releasing);
    EXPECT_EQ (NevyComp::releaseCurve (hold, 7.0, rate, 100.0), 7.0);
    // When the moderate event ends, its own release starts from its own peak.
    EXPECT_EQ (NevyComp::releaseCurve (hold, 0.0, rate, 100.0), 7.0);
    EXPECT_TRUE (hold.releasing);

    // A candidate that keeps falling under a spent curve is followed without new releases,
    // so the tail of an event never saws between the candidate and a fresh peak.
    ombrix::circuits::ReleaseHold tail;
    NevyComp::releaseCurve (tail, 12.0, rate, 100.0);
    double candidate = 12.0, y = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        candidate = 12.0 * std::exp (-i / 9600.0);
        const double before = y;
        y = NevyComp::releaseCurve (tail, candidate, rate, 100.0);
        // After the hold ends (the candidate 1.5 dB under the peak) the answer only falls.
        if (candidate < 10.5 && 12.0 * std::exp (-(i - 1) / 9600.0) < 10.5)
        {
            ASSERT_LE (y, before + 1e-12) << i;
        }
        ASSERT_GE (y, candidate);
    }

    // Maney drops its curve after four release times: the peak follows the candidate then too.
    ombrix::circuits::ReleaseHold maney;
    ManeyComp::releaseCurve (maney, 10.0, rate, 100.0);
    for (int i = 0; i < 4 * 4800 + 10; ++i)
        ManeyComp::releaseCurve (maney, 0.1, rate, 100.0);
    EXPECT_EQ (maney.peakDb, 0.1);
    EXPECT_FALSE (maney.releasing);
    EXPECT_EQ (ManeyComp::releaseCurve (maney, 5.0, rate, 100.0), 5.0);
    EXPECT_EQ (ManeyComp::releaseCurve (maney, 5.0, rate, 100.0), 5.0);
    EXPECT_EQ (ManeyComp::releaseCurve (maney, 1.0, rate, 100.0), 5.0);
}
