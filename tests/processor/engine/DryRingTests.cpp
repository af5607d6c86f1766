/*
 * Tests for the two-channel delay ring: a size table for given block length and latency, delayed
 * reads that keep matching the written input while writes wrap around the ring many times, and a
 * mono write that fills both channels. Reads take a channel, an index into the last written block
 * and an optional delay in samples.
 */
#include <gtest/gtest.h>

#include "processor/engine/DryRing.h"

#include <vector>

using ombrix::DryRing;

TEST (DryRing, SizeTable)
{
    // Each row is block length, latency and expected size: 8128 samples still fit in 8192, one
    // more doubles the size, and 512 with latency 200 keeps 8192.
    const std::tuple<int, int, int> cases[] = {
        { 512, 0, 8192 },
        { 1, 0, 8192 },
        { 8128, 0, 8192 },
        { 8129, 0, 16384 },
        { 8192, 0, 16384 },
        // A latency longer than the spare room grows the ring so delayed reads stay valid.
        { 8128, 100, 16384 },
        { 512, 200, 8192 },
    };
    for (auto [block, latency, size] : cases)
        EXPECT_EQ (DryRing::sizeFor (block, latency), size) << block << " " << latency;
}

TEST (DryRing, DelayedReadsFollowTheInputAcrossTheWrap)
{
    DryRing ring;
    EXPECT_EQ (ring.at (0, 0), 0.0);
    ring.prepare (3000, 0);
    ASSERT_EQ (ring.getSize(), 8192);

    std::vector<float> left (3000), right (3000);
    long long counter = 0;
    for (int block = 0; block < 10; ++block)
    {
        for (int i = 0; i < 3000; ++i, ++counter)
        {
            left[(size_t) i] = (float) counter;
            right[(size_t) i] = (float) -counter;
        }
        ring.write (left.data(), right.data(), 3000);
        const long long start = counter - 3000;
        for (int i : { 0, 1, 1500, 2999 })
            for (int delay : { 0, 37, 1000 })
            {
                const long long expected = start + i - delay;
                // The first blocks have no history that far back, so reads before the first
                // written sample are skipped.
                if (expected < 0)
                    continue;
                EXPECT_EQ (ring.at (0, i, delay), (double) expected);
                EXPECT_EQ (ring.at (1, i, delay), (double) -expected);
            }
    }
}

TEST (DryRing, MonoInputFillsBothRings)
{
    DryRing ring;
    ring.prepare (64, 0);
    const double x[] = { 1, 2, 3 };
    ring.write (x, (const double*) nullptr, 3);
    EXPECT_EQ (ring.at (1, 2), 3.0);
    EXPECT_EQ (ring.at (0, 0), 1.0);
}
