#include <gtest/gtest.h>

#include "processor/engine/BypassCrossfade.h"

#include <cmath>
#include <vector>

using ombrix::BypassCrossfade;
using ombrix::BypassState;

namespace
{
// At 48 kHz: 12 ms ramp, 20 ms hold.
constexpr int ramp = 576;
constexpr int hold = 960;

// Runs blocks whose own signal is 1 against a dry input of 0, so the output reads the
// weight of the block's signal directly.
struct Rig
{
    BypassCrossfade x;
    ombrix::DryRing dry;
    std::vector<float> out;

    explicit Rig (bool powered)
    {
        x.prepare (48000.0, powered);
        dry.prepare (64, 0);
    }

    std::vector<float> run (bool enable, int blocks, int n = 64)
    {
        std::vector<float> all;
        std::vector<float> zeros ((size_t) n, 0.0f);
        for (int b = 0; b < blocks; ++b)
        {
            dry.write (zeros.data(), zeros.data(), n);
            x.beginSubBlock(); // every block is a sub-block of its own here
            x.onBlockStart (enable);
            out.assign ((size_t) n, 1.0f);
            float* ch[] = { out.data() };
            x.apply (ch, 1, n, dry);
            all.insert (all.end(), out.begin(), out.end());
        }
        return all;
    }
};
} // namespace

TEST (BypassCrossfade, SwitchingOffFadesToDryOverTwelveMilliseconds)
{
    Rig r (true);
    EXPECT_EQ (r.x.getLength(), ramp);
    EXPECT_EQ (r.x.getHoldLength(), hold);
    const auto w = r.run (false, 30);
    EXPECT_FLOAT_EQ (w[0], 1.0f);
    EXPECT_NEAR (w[288], 0.5f, 1e-6);
    EXPECT_NEAR (w[ramp - 1], 1.0f / ramp, 1e-6);
    EXPECT_FALSE (r.x.isPowered());
    // What follows is a ramp on the bypassed block, which is the dry input itself.
    EXPECT_EQ (w[ramp], 0.0f);
    EXPECT_NEAR (w[ramp + 288], 0.5f, 1e-6);
    EXPECT_TRUE (r.x.isIdle());

    // A ramp ending inside a block: the rest of that block is dry at once.
    Rig odd (true);
    const auto v = odd.run (false, 1, 1000);
    for (size_t i = ramp; i < 1000; ++i)
        EXPECT_EQ (v[i], 0.0f) << i;
}

TEST (BypassCrossfade, SwitchingOnHoldsDryThenFadesIn)
{
    Rig r (false);
    const auto w = r.run (true, 40);
    EXPECT_TRUE (r.x.isPowered());
    // 576 samples of the (unprocessed) block signal ramping out, hold, ramp in.
    const size_t flip = ramp;
    for (size_t i = flip; i < flip + hold; ++i)
        EXPECT_EQ (w[i], 0.0f) << i;
    EXPECT_NEAR (w[flip + hold + 287], 0.5f, 1e-6);
    EXPECT_EQ (w[flip + hold + ramp + 1], 1.0f);
    EXPECT_TRUE (r.x.isIdle());
}

TEST (BypassCrossfade, ReversalWithinSixMillisecondsTurnsAtTheLevelReached)
{
    Rig r (true);
    auto w = r.run (false, 2); // 128 samples into the fade-out
    const float reached = w.back();
    const auto back = r.run (true, 20);
    EXPECT_NEAR (back[0], reached, 2.0f / ramp);
    for (size_t i = 1; i < back.size(); ++i)
        EXPECT_LE (std::abs (back[i] - back[i - 1]), 1.5f / ramp);
    EXPECT_TRUE (r.x.isPowered());
    EXPECT_TRUE (r.x.isIdle());
}

TEST (BypassCrossfade, ReversalDuringTheHoldStaysBoundedAndEnds)
{
    Rig r (false);
    r.run (true, 10); // flipped on at 576, now holding
    ASSERT_TRUE (r.x.isPowered());
    ASSERT_EQ (r.x.getState(), BypassState::FadingIn);
    const auto w = r.run (false, 100);
    for (float v : w)
    {
        EXPECT_GE (v, 0.0f);
        EXPECT_LE (v, 1.0f);
    }
    EXPECT_FALSE (r.x.isPowered());
    EXPECT_TRUE (r.x.isIdle());
}
