/*
 * Tests the host bypass crossfade, which blends each processed sample toward the dry ring's
 * delayed input by a weight that ramps over a set number of samples. BypassRun writes a counting
 * input into the ring and runs the fade over a constant processed signal, so every output shows
 * both the blend weight and the delay used.
 */
#include <gtest/gtest.h>

#include "processor/engine/HostBypassFade.h"

#include <cmath>
#include <vector>

using ombrix::DryRing;
using ombrix::HostBypassFade;

namespace
{
// Blocks of a constant 1.0 "processed" signal over an input counting 0, 1, 2, ...: the
// output shows the weight and the delay of every sample.
struct BypassRun
{
    DryRing ring;
    HostBypassFade fade;
    long long written = 0;
    std::vector<double> out;

    BypassRun (int rampLength)
    {
        ring.prepare (64, 8);
        fade.prepare (rampLength);
    }

    void block (int n, bool bypassed, int delay)
    {
        // Processed samples sit at 1000.0, far above the count, so untouched output is easy to
        // tell apart from blended output.
        std::vector<double> input ((size_t) n), processed ((size_t) n, 1000.0);
        for (int i = 0; i < n; ++i)
            input[(size_t) i] = (double) written++;
        ring.write (input.data(), input.data(), n);
        fade.setBypassed (bypassed);
        double* channels[] = { processed.data() };
        fade.apply (channels, 1, n, ring, delay);
        out.insert (out.end(), processed.begin(), processed.end());
    }
};
} // namespace

TEST (HostBypassFade, RampsToTheDelayedInputAndTurnsAtTheLevelReached)
{
    BypassRun run (10);
    run.block (16, false, 3);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (run.out[(size_t) i], 1000.0) << "not bypassed: untouched";

    run.block (32, true, 3);
    for (int i = 16 + 10; i < 48; ++i)
        EXPECT_EQ (run.out[(size_t) i], (double) (i - 3)) << "bypassed: the input, 3 samples late";
    EXPECT_EQ (run.fade.getPosition(), 10);

    // Off for 4 samples, on again: the weight walks back 4 steps and forward again, no jump.
    run.block (4, false, 3);
    EXPECT_EQ (run.fade.getPosition(), 6);
    run.block (8, true, 3);
    EXPECT_EQ (run.fade.getPosition(), 10);
    for (size_t i = 48; i < run.out.size(); ++i)
    {
        // Each output is (1 - w) * 1000 + w * (i - 3), solved here for w; after the dip to
        // position 6 of 10 the test bounds it from 0.55.
        const double w = (run.out[i] - 1000.0) / ((double) i - 3.0 - 1000.0);
        EXPECT_GE (w, 0.55) << i;
        EXPECT_LE (w, 1.0 + 1e-12) << i;
    }
}

TEST (HostBypassFade, PreparedWhileBypassedStartsBypassed)
{
    BypassRun run (10);
    run.block (4, true, 0);
    // Preparing again while bypassed lets the next block give the input, 2 samples late, with no
    // ramp.
    run.fade.prepare (10);
    run.out.clear();
    run.block (4, true, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (run.out[(size_t) i], (double) (4 + i - 2));
}
