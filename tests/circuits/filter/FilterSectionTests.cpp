#include "circuits/filter/FilterSection.h"

#include "circuits/ResponseProbe.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

using namespace ombrix::circuits;
using ombrix::circuits::testing::dB;
using ombrix::circuits::testing::measureGainDb;

namespace
{
constexpr double kRate = 48000.0;

std::vector<double> seededNoise (std::uint64_t seed, std::size_t length, double amplitude)
{
    std::vector<double> out (length);
    for (auto& x : out)
    {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        x = amplitude * (static_cast<double> (seed >> 11) * 0x1.0p-53 * 2.0 - 1.0);
    }
    return out;
}

// A section whose settings are in effect at once (reset applies the deferred ones and
// snaps the cutoff glide).
FilterSection settledFilter (int model, bool sharp, double lowCutHz, double highCutHz)
{
    FilterSection filter;
    filter.prepare (kRate);
    filter.setModel (model);
    filter.setSharp (sharp);
    filter.setLowCutHz (lowCutHz);
    filter.setHighCutHz (highCutHz);
    filter.reset();
    return filter;
}

double filterGainDb (FilterSection& filter, double hz)
{
    return measureGainDb ([&] (double& l, double& r) { filter.processSample (l, r); }, kRate, hz, 0.5);
}
} // namespace

TEST (SvfStage, CornersOfAButterworthStageAreMinus3dB)
{
    for (const double fc : { 100.0, 1000.0, 15000.0 })
    {
        SvfStage lowPass, highPass;
        lowPass.design (fc, kRate, 1.0 / std::sqrt (2.0));
        highPass.design (fc, kRate, 1.0 / std::sqrt (2.0));
        EXPECT_NEAR (measureGainDb ([&] (double& l, double&) { l = lowPass.tickLowPass (l); }, kRate, fc), -3.0103, 0.005);
        EXPECT_NEAR (measureGainDb ([&] (double& l, double&) { l = highPass.tickHighPass (l); }, kRate, fc), -3.0103, 0.005);
    }
}

TEST (SvfStage, DesignHoldsTheFrequencyBelowNyquist)
{
    SvfStage stage, limit;
    stage.design (40000.0, kRate, 0.7071);
    limit.design (0.49 * kRate, kRate, 0.7071);
    EXPECT_EQ (stage.g, limit.g);
    EXPECT_GT (stage.g, 0.0);

    stage.design (0.2, kRate, 0.7071);
    limit.design (1.0, kRate, 0.7071);
    EXPECT_EQ (stage.g, limit.g);
}

TEST (SvfStage, DesignFollowsTheQualityFromTheFirstDesignOn)
{
    for (const double q : { 0.7071067811865476, 0.541196100146197, 1.2, 0.0005 })
    {
        SvfStage stage;
        stage.design (1000.0, kRate, q);
        const double k = 1.0 / std::max (q, 0.001);
        EXPECT_EQ (stage.k, k) << q;
        const double g = std::tan (M_PI * 1000.0 / kRate);
        EXPECT_EQ (stage.a1, 1.0 / (1.0 + g * (g + k))) << q;
    }
}

TEST (FilterSection, BlendAmountsFadeTheCutsOutAtTheEndsOfTheirRanges)
{
    struct Case
    {
        double hz, low, high;
    };
    for (const auto& c : { Case { 12.0, 0.0, 1.0 }, Case { 15.0, 0.375, 1.0 }, Case { 16.0, 0.5, 1.0 },
                           Case { 20.0, 1.0, 1.0 }, Case { 200.0, 1.0, 1.0 }, Case { 20000.0, 1.0, 1.0 },
                           Case { 21000.0, 1.0, 0.25925925925925924 }, Case { 21500.0, 1.0, 0.0 },
                           Case { 22000.0, 1.0, 0.0 } })
    {
        EXPECT_DOUBLE_EQ (FilterSection::lowCutAmount (c.hz), c.low) << c.hz;
        EXPECT_NEAR (FilterSection::highCutAmount (c.hz), c.high, 1e-12) << c.hz;
    }
}

TEST (FilterSection, AutoGainCompensatesTheLevelLostByTheCuts)
{
    EXPECT_EQ (FilterSection::autoGainDb (15.0, 22000.0), 0.0);
    EXPECT_NEAR (FilterSection::autoGainDb (200.0, 22000.0), 1.4612, 1e-3);
    EXPECT_NEAR (FilterSection::autoGainDb (15.0, 16000.0), 0.1066, 1e-3);
    EXPECT_NEAR (FilterSection::autoGainDb (200.0, 16000.0), 1.5678, 1e-3);
    EXPECT_EQ (FilterSection::autoGainDb (2000.0, 4000.0), 4.0); // capped

    auto filter = settledFilter (0, false, 200.0, 16000.0);
    filter.autoGainEnabled = true;
    for (int i = 0; i < 10 * static_cast<int> (kRate); ++i)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    EXPECT_NEAR (filter.getAutoGain(), 1.19782, 1e-4);

    filter.autoGainEnabled = false;
    for (int i = 0; i < 10 * static_cast<int> (kRate); ++i)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    EXPECT_NEAR (filter.getAutoGain(), 1.0, 1e-4);
}

// Gain at the cutoff is the product of the stage Qs: it shows each model's resonance.
TEST (FilterSection, EachModelHasItsResonanceAtTheCutoffs)
{
    struct Case
    {
        int model;
        bool sharp;
        double lowCutGain, highCutGain;
    };
    const double b1 = 0.541196100146197, b2 = 1.3065629648763766;
    for (const auto& c : { Case { 0, false, 0.7071, 0.7071 }, Case { 0, true, 1.2, 1.2 },
                           Case { 1, false, 0.4, 0.7071 }, Case { 1, true, 0.65, 1.2 },
                           Case { 2, false, b1 * b2, b1 * b2 }, Case { 2, true, b1 * 1.2, b1 * 1.2 },
                           Case { 3, false, 1.4, 0.7071 }, Case { 3, true, 1.8, 1.2 },
                           Case { 4, false, 0.55, 0.7071 }, Case { 4, true, 0.9, 1.2 } })
    {
        auto lowCut = settledFilter (c.model, c.sharp, 100.0, 22000.0);
        EXPECT_NEAR (filterGainDb (lowCut, 100.0), dB (c.lowCutGain), 0.02) << c.model << c.sharp;

        auto highCut = settledFilter (c.model, c.sharp, 20.0, 8000.0);
        EXPECT_NEAR (filterGainDb (highCut, 8000.0), dB (c.highCutGain), 0.02) << c.model << c.sharp;
    }
}

TEST (FilterSection, SllAmokCutsAt24dBPerOctave)
{
    auto steep = settledFilter (2, false, 200.0, 22000.0);
    auto gentle = settledFilter (0, false, 200.0, 22000.0);
    EXPECT_NEAR (filterGainDb (steep, 100.0), -24.1, 0.1);
    EXPECT_NEAR (filterGainDb (gentle, 100.0), -12.3, 0.1);
}

TEST (FilterSection, DefaultCutoffsLeaveTheAudibleBandAlone)
{
    auto filter = settledFilter (0, false, 15.0, 22000.0);
    for (const double hz : { 1000.0, 10000.0, 20000.0 })
        EXPECT_NEAR (filterGainDb (filter, hz), 0.0, 0.01) << hz;
    // 37.5 % of a 15 Hz high-pass, blended with the dry signal.
    EXPECT_NEAR (filterGainDb (filter, 100.0), 0.0, 0.05);
}

TEST (FilterSection, OutOfRangeValuesAreClampedAndTheRateFloored)
{
    FilterSection filter;
    filter.prepare (500.0);
    EXPECT_EQ (filter.getSampleRate(), 1000.0);
    filter.prepare (std::nan (""));
    EXPECT_EQ (filter.getSampleRate(), 1000.0);

    filter.prepare (kRate);
    filter.setModel (7);
    filter.setHighCutHz (30000.0);
    filter.setLowCutHz (std::nan (""));
    filter.reset();
    EXPECT_EQ (filter.getModel(), 0);
    EXPECT_EQ (filter.getHighCutHz(), 22000.0);
    EXPECT_EQ (filter.getLowCutHz(), 15.0);
    filter.setHighCutHz (100.0);
    filter.setLowCutHz (1000.0);
    filter.reset();
    EXPECT_EQ (filter.getHighCutHz(), 4000.0);
    EXPECT_EQ (filter.getLowCutHz(), 200.0);
}

TEST (FilterSection, CutoffsGlideWithA60msTimeConstant)
{
    auto filter = settledFilter (0, false, 15.0, 22000.0);
    filter.setLowCutHz (115.0);
    for (int i = 0; i < static_cast<int> (0.06 * kRate); ++i)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    EXPECT_NEAR (filter.getLowCutHz(), 115.0 - 100.0 * std::exp (-1.0), 0.01);
    EXPECT_NEAR (filter.getCore12 (1).getLowCutHz(), filter.getLowCutHz(), 1e-6);
    EXPECT_NEAR (filter.getCore24 (0).getLowCutHz(), filter.getLowCutHz(), 1e-6);
}

// At 48 kHz: 72 samples of fade-out, the change, silence until the 480-sample hold has
// run out, then 960 samples back.
TEST (FilterSection, ADeferredChangeFadesOutAppliesHoldsAndFadesBack)
{
    auto filter = settledFilter (0, false, 100.0, 22000.0);
    filter.setModel (3);
    EXPECT_TRUE (filter.isChangePending());

    int call = 0;
    auto step = [&] {
        double l = 0.1, r = 0.1;
        filter.processSample (l, r);
        ++call;
    };

    while (filter.getModel() == 0 && call < 1000)
        step();
    EXPECT_EQ (call, 72);
    EXPECT_LE (filter.getEnableGain(), 1e-6);

    while (call < 480)
        step();
    EXPECT_EQ (filter.getEnableGain(), 0.0);
    step();
    EXPECT_NEAR (filter.getEnableGain(), 1.0 / 960.0, 1e-12);
    while (call < 480 + 960)
        step();
    EXPECT_NEAR (filter.getEnableGain(), 1.0, 1e-9);
}

TEST (FilterSection, RepeatedOrBackToAppliedRequestsStartNoFade)
{
    auto filter = settledFilter (1, true, 100.0, 22000.0);
    filter.setModel (1);
    filter.setSharp (true);
    filter.setPreTransformer (false);
    EXPECT_FALSE (filter.isChangePending());

    filter.setModel (4);
    filter.setModel (1); // back to the applied model while 4 waits: that becomes the pending value
    for (int i = 0; i < 100; ++i)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    EXPECT_EQ (filter.getModel(), 1);
    EXPECT_FALSE (filter.isChangePending());
}

TEST (FilterSection, ChangesInQuickSuccessionShareOneFade)
{
    auto filter = settledFilter (0, false, 100.0, 22000.0);
    filter.setModel (2);
    int call = 0;
    for (; call < 10; ++call)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    filter.setSharp (true); // the hold restarts at 480 from here, not 480 more
    for (; filter.getModel() != 2; ++call)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    EXPECT_EQ (call, 72);
    EXPECT_TRUE (filter.isSharp());
    EXPECT_EQ (filter.getCore24 (0).getSecondStageQ(), 1.2);

    for (; filter.getEnableGain() <= 1e-6; ++call)
    {
        double l = 0.0, r = 0.0;
        filter.processSample (l, r);
    }
    EXPECT_EQ (call, 10 + 480 + 1);
}

TEST (FilterSection, DisabledSectionPassesItsInputBitForBit)
{
    auto filter = settledFilter (3, true, 200.0, 5000.0);
    filter.autoGainEnabled = true;
    filter.setEnabled (false);

    const auto noise = seededNoise (7, 4096, 0.5);
    int call = 0;
    for (; filter.getEnableGain() > 0.0; ++call)
    {
        double l = noise[static_cast<std::size_t> (call)], r = l;
        filter.processSample (l, r);
    }
    EXPECT_EQ (call, 960);

    for (std::size_t i = 0; i < noise.size(); ++i)
    {
        double l = noise[i], r = -noise[i];
        filter.processSample (l, r);
        ASSERT_EQ (l, noise[i]);
        ASSERT_EQ (r, -noise[i]);
    }

    // A change while disabled takes effect at the next sample.
    filter.setModel (0);
    double l = 0.0, r = 0.0;
    filter.processSample (l, r);
    EXPECT_EQ (filter.getModel(), 0);
}

TEST (FilterSection, NonFiniteInputDoesNotPoisonTheFilterForGood)
{
    auto filter = settledFilter (2, false, 100.0, 8000.0);
    double l = std::nan (""), r = INFINITY;
    filter.processSample (l, r);
    for (int i = 0; i < 100; ++i)
    {
        l = 0.25;
        r = -0.25;
        filter.processSample (l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
}

TEST (FilterSection, PrepareAndResetDoNotAllocate)
{
    FilterSection filter;
    ombrix::test::AllocationCounter counter;
    for (const double rate : { 768000.0, 96000.0, 384000.0, 88200.0 })
    {
        filter.prepare (rate);
        filter.reset();
    }
    EXPECT_EQ (counter.count(), 0u);
}

//==============================================================================
// The placement switch. The block core runs the pre-transformer place for a whole block
// (loop 1) before the post place (loop 2), so it follows the section's placement per
// sample: loop 1 runs the filter while it is placed before the transformer; loop 2
// takes over from the first sample loop 1 left, while it is placed after.
namespace
{
struct PlacementChain
{
    FilterSection filter;
    bool followPerSample = true;
    int callsThisBlock = 0;
    bool ranOutOfPlace = false;

    // A stand-in for the transformer whose even-order bending makes the filter's place
    // audible: cutting the lows before it removes the harmonics it would make of them.
    static void transformer (double& l, double& r)
    {
        l += l * l;
        r += r * r;
    }

    void runFilter (double& l, double& r, bool atPrePlace)
    {
        ranOutOfPlace = ranOutOfPlace || filter.isPreTransformer() != atPrePlace;
        filter.processSample (l, r);
        ++callsThisBlock;
    }

    void processBlock (std::vector<double>& left, std::vector<double>& right)
    {
        const std::size_t n = left.size();
        callsThisBlock = 0;
        const bool preAtBlockStart = filter.isPreTransformer();

        std::size_t firstPost = n;
        for (std::size_t j = 0; j < n; ++j)
        {
            const bool pre = followPerSample ? filter.isPreTransformer() : preAtBlockStart;
            if (firstPost == n && pre)
                runFilter (left[j], right[j], true);
            else if (firstPost == n)
                firstPost = j;
            transformer (left[j], right[j]);
        }

        for (std::size_t j = followPerSample ? firstPost : 0; j < n; ++j)
        {
            const bool post = followPerSample ? ! filter.isPreTransformer() : ! preAtBlockStart;
            if (post)
                runFilter (left[j], right[j], false);
        }
    }
};

// Runs a low tone through blocks of the given length; returns the largest
// sample-to-sample step of the output.
double largestStepAcrossSwitch (PlacementChain& chain, bool toPre, std::size_t blockLength, int blocks)
{
    chain.filter.setModel (3);
    chain.filter.setSharp (true);
    chain.filter.setLowCutHz (200.0);
    chain.filter.setHighCutHz (4000.0);
    chain.filter.setPreTransformer (! toPre);
    chain.filter.reset();

    // About 60 Hz, tuned so that the start of the third block meets a crest of the tone,
    // where the two placements differ most.
    const double kToneHz = 41.25 * kRate / (2.0 * static_cast<double> (blockLength));
    double largestStep = 0.0, previous = 0.0;
    long n = 0;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == 1)
            chain.filter.setPreTransformer (toPre);

        std::vector<double> left (blockLength), right (blockLength);
        for (std::size_t j = 0; j < blockLength; ++j, ++n)
        {
            const double t = static_cast<double> (n) / kRate;
            left[j] = right[j] = 0.5 * std::sin (2.0 * M_PI * kToneHz * t);
        }
        chain.processBlock (left, right);
        EXPECT_LE (chain.callsThisBlock, static_cast<int> (blockLength));

        for (std::size_t j = 0; j < blockLength; ++j)
        {
            if (b > 0 || j > 0)
                largestStep = std::max (largestStep, std::abs (left[j] - previous));
            previous = left[j];
        }
    }
    return largestStep;
}
} // namespace

TEST (FilterSection, PlacementSwitchIsSeamlessWhenFollowedPerSampleAtLongBlocks)
{
    constexpr std::size_t kLongBlock = 16384; // far longer than fade, hold and ramp (1512 samples)

    for (const bool toPre : { true, false })
    {
        PlacementChain steady;
        const double steadyStep = largestStepAcrossSwitch (steady, ! toPre, kLongBlock, 4);

        PlacementChain chain;
        const double step = largestStepAcrossSwitch (chain, toPre, kLongBlock, 4);
        EXPECT_EQ (chain.filter.isPreTransformer(), toPre);
        EXPECT_EQ (chain.filter.getEnableGain(), 1.0);
        EXPECT_FALSE (chain.ranOutOfPlace);
        EXPECT_LT (step, 1.1 * steadyStep) << "toPre " << toPre;

        // Read once per block instead, the filter fades back in at the old place and jumps.
        PlacementChain perBlock;
        perBlock.followPerSample = false;
        const double jump = largestStepAcrossSwitch (perBlock, toPre, kLongBlock, 4);
        EXPECT_TRUE (perBlock.ranOutOfPlace);
        EXPECT_GT (jump, 4.0 * steadyStep) << "toPre " << toPre;
    }
}

// The two-lane core step against two single steps, bit for bit: lanes with different
// designs (cutoffs, quality, sharp), blend amounts at and between their ends, and inputs
// from silence through tiny and huge values to non-finite ones.
TEST (FilterCores, PairedStepsMatchSingleStepsBitForBit)
{
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double> (state >> 11) * 0x1.0p-53;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = { 0.0, -0.0, 5e-324, -1e-300, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN() };

    const auto run = [&] (auto pairA, auto pairB) {
        auto singleA = pairA, singleB = pairB;
        const double amounts[] = { 0.0, 1.0, 0.37 };
        for (int n = 0; n < 6000; ++n)
        {
            double xA = std::sin (0.031 * n) + 0.2 * (uniform() - 0.5), xB = 0.5 * std::sin (0.17 * n + 1.0);
            if (n % 977 == 0)
                xA = odd[(n / 977) % 8];
            if (n % 1231 == 0)
                xB = odd[(n / 1231 + 3) % 8];
            if (n % 1500 == 0)
            {
                // Clear the lanes a non-finite input has poisoned, as the section does.
                pairA.clear();
                pairB.clear();
                singleA.clear();
                singleB.clear();
            }
            const double low = amounts[(n / 50) % 3], high = amounts[(n / 70) % 3];

            double yA, yB;
            decltype (pairA)::processPair (pairA, pairB, xA, xB, low, high, yA, yB);
            ASSERT_EQ (bits (yA), bits (singleA.process (xA, low, high))) << n;
            ASSERT_EQ (bits (yB), bits (singleB.process (xB, low, high))) << n;
        }
    };

    FilterCore12dB a12, b12;
    a12.prepare (96000.0);
    b12.prepare (96000.0);
    a12.setLowCut (80.0);
    a12.setHighCut (9000.0);
    b12.setLowCut (35.0);
    b12.setHighCut (16000.0);
    b12.setLowCutQ (1.4, 1.8);
    b12.setSharp (true);
    run (a12, b12);

    FilterCore24dB a24, b24;
    a24.prepare (96000.0);
    b24.prepare (96000.0);
    a24.setLowCut (120.0);
    a24.setHighCut (5000.0);
    b24.setLowCut (20.0);
    b24.setHighCut (21000.0);
    b24.setSharp (true);
    run (a24, b24);
}

TEST (FilterSection, SkippingSettledControlsChangesNoOutputBit)
{
    // A settled section skips its cutoff glides, auto gain and fade steps; the same section
    // whose low cut is set again before every sample never does (a setting clears the rest).
    // Both must run bit for bit alike through glides that end, enable ramps, deferred model,
    // sharp and placement changes, the auto gain switched on and off from outside, a
    // non-finite input and a reset.
    const auto bitsOf = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    FilterSection skipping, stepping;
    for (auto* section : { &skipping, &stepping })
    {
        section->prepare (kRate);
        section->setLowCutHz (30.0);
        section->setHighCutHz (18000.0);
        section->reset();
    }

    // A cutoff glide comes to rest bit for bit a little over two seconds after a change.
    const int gap = static_cast<int> (2.5 * kRate);
    double lowCut = 30.0;
    struct Step
    {
        int at;
        std::function<void (FilterSection&)> change;
    };
    // Up to the auto gain's switch every change arrives at rest; the auto gain's own glide
    // (seconds long) then keeps the section awake.
    const std::vector<Step> script = {
        { 1 * gap, [&] (FilterSection& s) { s.setLowCutHz (lowCut = 120.0); } },
        { 2 * gap, [] (FilterSection& s) { s.setHighCutHz (6000.0); } },
        { 3 * gap, [] (FilterSection& s) { s.setEnabled (false); } },
        { 4 * gap, [] (FilterSection& s) { s.setEnabled (true); } },
        { 5 * gap, [] (FilterSection& s) { s.setModel (FilterSection::kModel24dB); } },
        { 6 * gap, [] (FilterSection& s) { s.setSharp (true); s.setPreTransformer (true); } },
        { 7 * gap, [] (FilterSection& s) { s.autoGainEnabled = true; } },
        { 8 * gap, [] (FilterSection& s) { s.autoGainEnabled = false; } },
        { 9 * gap, [&] (FilterSection& s) { s.setLowCutHz (lowCut = 15.0); s.setHighCutHz (22000.0); } },
        { 9 * gap + 100, [] (FilterSection& s) { s.reset(); } },
    };
    const int length = 10 * gap;

    int restingSamples = 0, changesAtRest = 0;
    std::size_t next = 0;
    for (int n = 0; n < length; ++n)
    {
        while (next < script.size() && script[next].at == n)
        {
            changesAtRest += next < 7 && skipping.areControlsAtRest() ? 1 : 0;
            script[next].change (skipping);
            script[next].change (stepping);
            ++next;
        }

        stepping.setLowCutHz (lowCut);
        const double t = static_cast<double> (n) / kRate;
        double left = 0.5 * std::sin (6.283185307179586 * 50.0 * t) + 0.3 * std::sin (6.283185307179586 * 9000.0 * t);
        double right = 0.6 * std::sin (6.283185307179586 * 70.0 * t + 1.0);
        if (n == 8 * gap + 7)
            left = std::numeric_limits<double>::infinity();
        double leftB = left, rightB = right;
        skipping.processSample (left, right);
        stepping.processSample (leftB, rightB);
        restingSamples += skipping.areControlsAtRest() ? 1 : 0;

        ASSERT_EQ (bitsOf (left), bitsOf (leftB)) << "sample " << n;
        ASSERT_EQ (bitsOf (right), bitsOf (rightB)) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.getAutoGain()), bitsOf (stepping.getAutoGain())) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.getEnableGain()), bitsOf (stepping.getEnableGain())) << "sample " << n;
    }

    EXPECT_EQ (changesAtRest, 7);
    EXPECT_GT (restingSamples, 2 * gap);
}
