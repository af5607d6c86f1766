#include <gtest/gtest.h>

#include <algorithm>

#include "processor/engine/PlayPositionTracker.h"
#include "processor/engine/StartupGuard.h"
#include "processor/engine/TransitionFade.h"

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
    EXPECT_FALSE (t.update (2024, 256));       // shorter block
    EXPECT_FALSE (t.update (2280, 512));       // advanced exactly by the last block
    EXPECT_FALSE (t.update (2792 + 512, 512)); // one block skipped is not yet a jump
    EXPECT_TRUE (t.update (0, 512));           // loop back
    t.reset();
    EXPECT_FALSE (t.update (999999, 512));
}

namespace
{
// The guard over sub-blocks of `length` samples: the input goes into the dry ring, the
// output is what the chain made of it; each sub-block may reach the guard in pieces.
struct GuardRig
{
    ombrix::StartupGuard guard;
    ombrix::DryRing ring;

    GuardRig()
    {
        guard.prepare (48000.0);
        ring.prepare (512, 0);
    }

    void subBlock (std::vector<double>& output, double input, std::initializer_list<int> pieces = {})
    {
        const int n = (int) output.size();
        guard.beginSubBlock();
        std::vector<int> cuts (pieces);
        if (cuts.empty())
            cuts.push_back (n);
        int offset = 0;
        for (const int piece : cuts)
        {
            std::vector<double> in ((size_t) piece, input);
            ring.write (in.data(), in.data(), piece);
            double* ch[] = { output.data() + offset };
            guard.apply (ch, 1, piece, ring, 1);
            offset += piece;
        }
        guard.endSubBlock (n);
    }
};
} // namespace

TEST (StartupGuard, HoldsOutputPeakToInputPeakThenRecovers)
{
    GuardRig rig;
    std::vector<double> block (480);

    // Output twice the input: held to the input's peak at once.
    std::fill (block.begin(), block.end(), 0.8);
    rig.subBlock (block, 0.4);
    EXPECT_NEAR (block[0], 0.4, 1e-12);
    EXPECT_NEAR (rig.guard.getGain(), 0.5, 1e-12);

    // After 300 ms of audible input the guard recovers with a 50 ms time constant and ends.
    for (int b = 0; b < 100 && rig.guard.isActive(); ++b)
    {
        std::fill (block.begin(), block.end(), 0.4);
        rig.subBlock (block, 0.4);
    }
    EXPECT_FALSE (rig.guard.isActive());
    EXPECT_GT (rig.guard.getGain(), 0.995);
}

TEST (StartupGuard, QuietInputDoesNotUseUpTheTime)
{
    GuardRig rig;
    std::vector<double> block (480, 0.0005);
    for (int b = 0; b < 200; ++b)
        rig.subBlock (block, 0.0001);
    EXPECT_TRUE (rig.guard.isActive());
}

TEST (StartupGuard, WhereTheHostsBlocksEndNeverChangesTheGain)
{
    // A rising output over a steady input: the gain follows the peaks sample by sample.
    const auto render = [] (std::initializer_list<int> pieces) {
        GuardRig rig;
        std::vector<double> all;
        for (int b = 0; b < 20; ++b)
        {
            std::vector<double> block (64);
            for (int i = 0; i < 64; ++i)
                block[(size_t) i] = 0.3 + 0.001 * (b * 64 + i) * ((i % 7) == 0 ? 1.0 : 0.5);
            rig.subBlock (block, 0.35, pieces);
            all.insert (all.end(), block.begin(), block.end());
        }
        return all;
    };
    const auto whole = render ({ 64 });
    EXPECT_EQ (render ({ 1, 63 }), whole);
    EXPECT_EQ (render ({ 17, 30, 17 }), whole);
    EXPECT_LT (*std::min_element (whole.begin(), whole.end()), 0.36) << "the guard acts";
}
