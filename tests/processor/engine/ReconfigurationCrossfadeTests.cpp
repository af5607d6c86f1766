/*
 * Drives the reconfiguration crossfade through its timeline. A request starts the crossfade from
 * Idle. nextWeight is pulled once per sample and ramps the weight down to zero. Once
 * isAwaitingSwap holds, the caller calls completeSwap. The weight then holds at zero and ramps
 * back to 1.0. abandon returns to Idle at any point and hands back every pending change.
 */
#include <gtest/gtest.h>

#include "processor/engine/ReconfigurationCrossfade.h"

#include <cmath>
#include <vector>

using ombrix::ReconfigurationCrossfade;
using ombrix::ReconfigurationState;

namespace
{
// 2.5 ms at 48 kHz.
constexpr int fade = 120;

// Pulls n weights, one per sample, so a test can index the timeline by sample number; every call
// advances the crossfade.
std::vector<double> weights (ReconfigurationCrossfade& x, int n)
{
    std::vector<double> w ((size_t) n);
    for (auto& v : w)
        v = x.nextWeight();
    return w;
}
} // namespace

TEST (ReconfigurationCrossfade, OversamplingChangeTimeline)
{
    ReconfigurationCrossfade x;
    x.prepare (48000.0);
    EXPECT_EQ (x.getFadeOutLength(), fade);
    EXPECT_EQ (x.getHoldLength(), fade);
    EXPECT_EQ (x.getCircuitHoldLength(), 1200);
    EXPECT_EQ (x.nextWeight(), 1.0);

    // From Idle, index 5 is refused, while 3 is accepted and kept pending until the swap.
    EXPECT_FALSE (x.requestOversampling (5));
    EXPECT_TRUE (x.requestOversampling (3));
    EXPECT_EQ (x.getPendingOversamplingIndex(), 3);
    EXPECT_FALSE (x.requestOversampling (4)); // waits until the crossfade is back to Idle

    auto w = weights (x, 200);
    EXPECT_EQ (w[0], 1.0);
    // The fade-out crosses 0.5 at sample 60, half of the 120-sample fade. It falls at every step
    // and sits at zero from sample 120 until the swap.
    EXPECT_NEAR (w[60], 0.5, 1e-12);
    for (int i = 1; i < fade; ++i)
        EXPECT_LT (w[(size_t) i], w[(size_t) i - 1]);
    for (int i = fade; i < 200; ++i)
        EXPECT_EQ (w[(size_t) i], 0.0);
    EXPECT_TRUE (x.isAwaitingSwap());

    x.completeSwap (true);
    EXPECT_EQ (x.getPendingOversamplingIndex(), -1);
    EXPECT_EQ (x.getState(), ReconfigurationState::Holding);
    // After the swap come 120 samples of hold at zero, then a 120-sample fade-in from 0.0 that
    // passes 0.5 at its sample 60. It is back at 1.0 by sample 241.
    w = weights (x, 2 * fade + 10);
    for (int i = 0; i < fade; ++i)
        EXPECT_EQ (w[(size_t) i], 0.0);
    EXPECT_EQ (w[fade], 0.0); // first fade-in sample starts from silence
    EXPECT_NEAR (w[fade + 60], 0.5, 1e-12);
    EXPECT_EQ (w[2 * fade + 1], 1.0);
    EXPECT_TRUE (x.isIdle());
}

TEST (ReconfigurationCrossfade, CircuitChangeHoldsAtLeastTwentyFiveMilliseconds)
{
    ReconfigurationCrossfade x;
    x.prepare (48000.0);
    EXPECT_TRUE (x.requestCircuit());
    EXPECT_FALSE (x.requestVariation()); // a second kind waits for the next crossfade
    weights (x, fade);
    ASSERT_TRUE (x.isAwaitingSwap());
    x.completeSwap (false);
    EXPECT_TRUE (x.takeCircuitApplyNow());
    EXPECT_FALSE (x.takeCircuitApplyNow());
    EXPECT_FALSE (x.takeVariationApplyNow());

    // The hold spans the 1200-sample circuit hold. One sample of slack covers the fade-in's first
    // sample, which is also 0.0.
    int dry = 0;
    while (x.nextWeight() == 0.0)
        ++dry;
    EXPECT_GE (dry, 1200);
    EXPECT_LE (dry, 1201);
}

TEST (ReconfigurationCrossfade, AbandonHandsOverEverythingPending)
{
    ReconfigurationCrossfade x;
    x.prepare (48000.0);
    x.requestOversampling (4);
    weights (x, 10);
    const auto p = x.abandon();
    EXPECT_EQ (p.oversamplingIndex, 4);
    EXPECT_FALSE (p.circuit);
    EXPECT_TRUE (x.isIdle());
    EXPECT_EQ (x.nextWeight(), 1.0);
    EXPECT_TRUE (x.requestVariation());
    EXPECT_TRUE (x.abandon().variation);
}

TEST (ReconfigurationCrossfade, AbandonAfterTheSwapStillHandsOverTheReleasedChanges)
{
    // The swap happened at this block's start, then the master switch turned the block
    // into a bypassed one: the released circuit and variation changes were never applied.
    ReconfigurationCrossfade x;
    x.prepare (48000.0);
    EXPECT_TRUE (x.requestCircuit());
    EXPECT_FALSE (x.requestVariation()) << "a running crossfade takes no second starter";
    weights (x, x.getFadeOutLength());
    ASSERT_TRUE (x.isAwaitingSwap());
    x.completeSwap (false);
    const auto p = x.abandon();
    EXPECT_TRUE (p.circuit);
    EXPECT_FALSE (p.variation);
    EXPECT_FALSE (x.takeCircuitApplyNow());
    EXPECT_TRUE (x.isIdle());
}

TEST (ReconfigurationCrossfade, MixesTowardsTheLatencyAlignedDrySignal)
{
    ombrix::DryRing ring;
    ring.prepare (256, 0);
    std::vector<double> in (256), out (256);
    for (int i = 0; i < 256; ++i)
        in[(size_t) i] = i + 1.0;
    ring.write (in.data(), in.data(), 256);

    ReconfigurationCrossfade x;
    x.prepare (48000.0);
    x.requestOversampling (2);
    weights (x, fade); // now dry
    std::fill (out.begin(), out.end(), 1000.0);
    x.apply (out.data(), (double*) nullptr, 256, ring, 10, 0.5);
    // At zero weight the output is all dry: out[i] = 0.5 × in[i - 10] = 0.5 × (i - 9), so out[10]
    // = 0.5. The first 10 samples are not checked.
    for (int i = 10; i < 256; ++i)
        EXPECT_DOUBLE_EQ (out[(size_t) i], 0.5 * (i - 10 + 1.0));
}
