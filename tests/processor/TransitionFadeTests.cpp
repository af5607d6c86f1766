#include <gtest/gtest.h>

#include "processor/PlayPositionTracker.h"
#include "processor/StartupGuard.h"
#include "processor/TransitionFade.h"

#include <cmath>
#include <vector>

using ombrix::TransitionFade;

namespace
{
std::vector<float> gains (TransitionFade& f, int n)
{
    std::vector<float> g ((size_t) n, 1.0f);
    float* ch[] = { g.data() };
    f.apply (ch, 1, n);
    return g;
}
} // namespace

TEST (TransitionFade, RestoreFadeOutThenInOverThreeHundredMilliseconds)
{
    TransitionFade f;
    f.prepare (72, 14400); // 1.5 ms and 300 ms at 48 kHz
    f.trigger();
    const auto g = gains (f, 20000);
    EXPECT_FLOAT_EQ (g[0], 1.0f);
    EXPECT_LT (g[71], 0.001f);
    EXPECT_EQ (g[72], 0.0f);
    EXPECT_NEAR (g[72 + 7200], 0.5f, 1e-6);
    EXPECT_EQ (g[72 + 14400], 1.0f);
    EXPECT_FALSE (f.isActive());
}

TEST (TransitionFade, PresetFadeIsSilentWithinEightSamples)
{
    TransitionFade f;
    f.prepare (8, 1920);
    f.trigger();
    auto g = gains (f, 100);
    EXPECT_EQ (g[8], 0.0f);
    // A new request while it runs restarts it.
    f.trigger();
    g = gains (f, 3000);
    EXPECT_EQ (g[8], 0.0f);
    EXPECT_EQ (g[8 + 1920], 1.0f);
}

TEST (TransitionFade, JumpFadeRisesFromSilence)
{
    TransitionFade f;
    f.prepare (0, 240);
    f.trigger();
    const auto g = gains (f, 300);
    EXPECT_EQ (g[0], 0.0f);
    EXPECT_NEAR (g[120], 0.5f, 1e-6);
    EXPECT_EQ (g[240], 1.0f);
}

TEST (PlayPositionTracker, OnlyRealJumpsCount)
{
    ombrix::PlayPositionTracker t;
    EXPECT_FALSE (t.update (1000, 512));
    EXPECT_FALSE (t.update (1512, 512));
    EXPECT_FALSE (t.update (2024, 256));  // shorter block
    EXPECT_FALSE (t.update (2280, 512));  // advanced exactly by the last block
    EXPECT_FALSE (t.update (2792 + 512, 512)); // one block skipped is not yet a jump
    EXPECT_TRUE (t.update (0, 512));      // loop back
    t.reset();
    EXPECT_FALSE (t.update (999999, 512));
}

TEST (StartupGuard, HoldsOutputPeakToInputPeakThenRecovers)
{
    ombrix::StartupGuard g;
    g.prepare (48000.0);
    std::vector<double> block (480);
    double* ch[] = { block.data() };

    // Output twice the input: held to the input's peak at once.
    std::fill (block.begin(), block.end(), 0.8);
    g.setInputPeak (0.4);
    g.apply (ch, 1, 480);
    EXPECT_NEAR (block[0], 0.4, 1e-12);
    EXPECT_NEAR (g.getGain(), 0.5, 1e-12);

    // After 300 ms of audible input the guard recovers with a 50 ms time constant and ends.
    for (int b = 0; b < 100 && g.isActive(); ++b)
    {
        std::fill (block.begin(), block.end(), 0.4);
        g.setInputPeak (0.4);
        g.apply (ch, 1, 480);
    }
    EXPECT_FALSE (g.isActive());
    EXPECT_GT (g.getGain(), 0.995);
}

TEST (StartupGuard, QuietInputDoesNotUseUpTheTime)
{
    ombrix::StartupGuard g;
    g.prepare (48000.0);
    std::vector<double> block (480, 0.0005);
    double* ch[] = { block.data() };
    for (int b = 0; b < 200; ++b)
    {
        g.setInputPeak (0.0001);
        g.apply (ch, 1, 480);
    }
    EXPECT_TRUE (g.isActive());
}
