#include "circuits/core/GaussianNoise.h"
#include "circuits/core/RandomStream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace ombrix::circuits;

TEST (RandomStream, StateZeroGivesPublishedSplitMix64Sequence)
{
    std::uint64_t state = 0;
    EXPECT_EQ (next64 (state), 0xe220a8397b1dcdafULL);
    EXPECT_EQ (next64 (state), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ (next64 (state), 0x06c45d188009454fULL);
    EXPECT_EQ (next64 (state), 0xf88bb8a8724c81ecULL);
    EXPECT_EQ (state, 4 * kSplitMixGamma);

    EXPECT_EQ (splitMixStep (0), 0xe220a8397b1dcdafULL);
    EXPECT_EQ (splitMixOutput (0), 0u);
}

TEST (RandomStream, UniformAndBipolarBounds)
{
    // States whose next output is all ones and all zeros: the extremes of the mapping.
    std::uint64_t allOnes = 0x31628af67b2131abULL;
    std::uint64_t zero = 0x61c8864680b583ebULL;

    {
        auto s = allOnes;
        EXPECT_EQ (next64 (s), ~std::uint64_t { 0 });
    }

    auto a = allOnes;
    EXPECT_EQ (nextUniform (a), 1.0 - 0x1.0p-53);
    auto b = allOnes;
    EXPECT_LT (nextBipolar (b), 1.0);
    auto c = zero;
    EXPECT_EQ (nextUniform (c), 0.0);
    auto d = zero;
    EXPECT_EQ (nextBipolar (d), -1.0);

    std::uint64_t state = 0;
    EXPECT_DOUBLE_EQ (nextBipolar (state), 0.7666216164272852);
}

TEST (RandomStream, StageKeysAndFallbacks)
{
    EXPECT_EQ (saltIndexKey (0x0123456789abcdefULL, 29009, 1, kTransformerCoreFallback), 0xa5f1140fb935714fULL);

    // The seed that cancels salt 7, index 3 exactly: every stage type gets its own fallback.
    const std::uint64_t cancelling = 0xf5992a99f495bfecULL;
    EXPECT_EQ (saltIndexKey (cancelling, 7, 3, kTransformerCoreFallback), 0xa5a5a5a5a5a5a5a5ULL);
    EXPECT_EQ (saltIndexKey (cancelling, 7, 3, kTubeStageFallback), 0x5a5a5a5a5a5a5a5aULL);
    EXPECT_EQ (saltIndexKey (cancelling, 7, 3, kTransistorStageFallback), 0x8c8c8c8c8c8c8c8cULL);
    EXPECT_EQ (saltIndexKey (0, 0, 0, kTubeStageFallback), kTubeStageFallback);

    // Salt and index are 32-bit: the top value widens without sign extension.
    EXPECT_EQ (saltIndexKey (0, 0xffffffffu, 0, 1), 0xffffffffULL * 0xd1b54a32d192ed03ULL);

    EXPECT_EQ (tagKey (0x1234, 0x1234, 0x77), 0x77u);
    EXPECT_EQ (tagKey (0x1234, 0x1000, 0x77), 0x0234u);
}

TEST (RandomStream, TolerancesAtZeroSpreadAreNominalButStillDraw)
{
    std::uint64_t state = 0;
    EXPECT_EQ (toleranced (3.3, 0.0, 0.05, state), 3.3);
    EXPECT_EQ (biasOffset (-1.5, 0.0, 2.0, state), -1.5);
    EXPECT_EQ (state, 2 * kSplitMixGamma); // the draw order does not depend on the spread

    state = 0;
    EXPECT_DOUBLE_EQ (toleranced (10.0, 2.0, 0.01, state), 10.0 * (1.0 + 0.02 * 0.7666216164272852));
    state = 0;
    const double u = (0xe220a8397b1dcdafULL >> 11) * 0x1.0p-53;
    EXPECT_DOUBLE_EQ (biasOffset (1.0, 1.0, 1.0, state), 1.0 + (u * 0.002 - 0.001));
}

TEST (GaussianNoise, SeededPairsInOrderBFirst)
{
    GaussianNoise noise; // starts at its tag state
    EXPECT_EQ (noise.getState(), GaussianNoise::kTag);
    // A seeded stream is exact: the pairs of the first two accepted draws, b-based first.
    const double expected[] = { 0x1.cff31af911001p-1, -0x1.e122d70a40457p-1, 0x1.c30a43e2e8a05p-1, -0x1.9d1d46b94caa7p-3 };
    for (double e : expected)
        EXPECT_EQ (noise.next(), e);
}

TEST (GaussianNoise, ReseedingDropsCachedDeviate)
{
    GaussianNoise noise;
    noise.next(); // leaves the pair's second deviate cached
    noise.setState (GaussianNoise::kTag);
    EXPECT_EQ (noise.next(), 0x1.cff31af911001p-1);
}

namespace
{
// One pair at a time with the scalar fastLog: the stream the generator must keep giving.
struct ScalarGaussianReference
{
    std::uint64_t state;
    double cached = 0.0;
    bool hasCached = false;

    double next()
    {
        if (hasCached)
        {
            hasCached = false;
            return cached;
        }
        std::int64_t a, b, s;
        do
        {
            const auto w = next64 (state);
            a = static_cast<std::int64_t> ((w >> 12) & ((std::uint64_t { 1 } << 26) - 1)) - (std::int64_t { 1 } << 25);
            b = static_cast<std::int64_t> (w >> 38) - (std::int64_t { 1 } << 25);
            s = a * a + b * b;
        } while (s == 0 || s > (std::int64_t { 1 } << 50) - 1);
        const double r = static_cast<double> (s) * 0x1.0p-50;
        const double f = std::sqrt (-2.0 * fastLog (r) / r) * 1.72063788530119e-8;
        cached = static_cast<double> (a) * f;
        hasCached = true;
        return static_cast<double> (b) * f;
    }
};
} // namespace

TEST (GaussianNoise, SameStreamAndStatesAsOnePairAtATime)
{
    // Several seeds (with the tag and 0), a reseed at every position of the lookahead, and
    // the reported state after every draw.
    for (const std::uint64_t seed : { GaussianNoise::kTag, std::uint64_t { 0 }, std::uint64_t { 0xdeadbeef },
                                      std::uint64_t { 0xffffffffffffffffULL }, std::uint64_t { 0x123456789abcdef1ULL } })
    {
        GaussianNoise noise;
        noise.setState (seed);
        ScalarGaussianReference reference { seed };
        for (int i = 0; i < 200000; ++i)
        {
            if (i % 9973 < 5 && i > 5)
            {
                // Reseeding mid-pair or mid-lookahead drops whatever was made ahead.
                const std::uint64_t reseed = seed + static_cast<std::uint64_t> (i);
                noise.setState (reseed);
                reference = { reseed };
                ASSERT_EQ (noise.getState(), reseed);
            }
            const double x = noise.next();
            const double expected = reference.next();
            ASSERT_EQ (std::bit_cast<std::uint64_t> (x), std::bit_cast<std::uint64_t> (expected)) << "seed " << seed << " draw " << i;
            ASSERT_EQ (noise.getState(), reference.state) << "seed " << seed << " draw " << i;

            GaussianNoise copy = noise; // a copy carries on with the same stream
            ASSERT_EQ (copy.next(), noise.next());
            reference.next();
        }
    }
}

TEST (GaussianNoise, LongRunStatistics)
{
    GaussianNoise noise;
    noise.setState (0xdeadbeefULL);
    constexpr int n = 400000;
    double sum = 0.0, sumSq = 0.0, sumFourth = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = noise.next();
        sum += x;
        sumSq += x * x;
        sumFourth += x * x * x * x;
    }
    const double mean = sum / n;
    const double variance = sumSq / n - mean * mean;
    EXPECT_NEAR (mean, 0.0, 0.005);
    EXPECT_NEAR (std::sqrt (variance), 1.0 / std::sqrt (3.0), 0.003);
    // Gaussian, not uniform: the kurtosis is 3 (uniform noise would give 1.8).
    EXPECT_NEAR ((sumFourth / n) / (variance * variance), 3.0, 0.05);
}
