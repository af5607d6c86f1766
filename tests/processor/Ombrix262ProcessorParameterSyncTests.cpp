#include <gtest/gtest.h>

#include "ProcessorTestRig.h"
#include "support/ExpectedAssertions.h"

#include <cmath>
#include <limits>

using ombrix::ReconfigurationState;
namespace id = ombrix::ParameterIds;

namespace
{
constexpr double fs = 48000.0;
const auto programme = ProcessorTestRig::sine (0.3, 330.0, fs);
} // namespace

TEST (Ombrix262ProcessorParameterSync, SelectorChoicesReachTheSectionsRemapped)
{
    ProcessorTestRig rig;
    rig.set (id::hfcompModel, 3.0f);     // "SLL" in the selector's order
    rig.set (id::compressorModel, 0.0f); // "Maney"
    rig.set (id::eqModel, 3.0f);         // "Pultey"
    rig.set (id::subcompModel, 2.0f);
    rig.prepare (fs, 256);
    rig.run (40, 256, programme); // the sections apply model changes behind their own fades
    const auto& chain = rig->getSignalChain();
    EXPECT_EQ (chain.hfCompressor.getModel(), 0);
    EXPECT_EQ (chain.compressor.getModel(), 3);
    EXPECT_EQ (chain.eq.getModel(), 0);
    EXPECT_EQ (chain.subCompressor.getModel(), 2);
}

TEST (Ombrix262ProcessorParameterSync, EmptyParallelMixZeroesTheAmountsAndTrimsTheCircuit)
{
    ProcessorTestRig rig;
    rig.set (id::inputCircuitSelector, 1.0f); // "Nevy": half a dB hot
    rig.set (id::inputTransformerDrive, 150.0f);
    rig.prepare (fs, 512);
    rig.run (4, 512, programme);
    const auto& chain = rig->getSignalChain();
    EXPECT_DOUBLE_EQ (chain.getOutputTrim(), 1.0);
    EXPECT_NEAR (chain.inputTransformer.getDriveTarget(), 1.5, 1e-6);

    rig.set (id::outputParallelMix, 0.0f);
    rig.run (200, 512, programme);
    EXPECT_EQ (chain.inputTransformer.getDriveTarget(), 0.0);
    EXPECT_NEAR (chain.getOutputTrim(), std::pow (10.0, 0.5 / 20.0), 1e-9);
}

TEST (Ombrix262ProcessorParameterSync, CircuitChangeWaitsForTheCrossfadeAndHoldsDry)
{
    ProcessorTestRig rig;
    rig.set (id::inputCircuitSelector, 2.0f);
    rig.prepare (fs, 240);
    const auto& chain = rig->getSignalChain();
    EXPECT_EQ (chain.inputStage.getCircuit(), 2); // applied at once by the pre-roll
    rig.run (4, 240, programme);

    // 2.5 ms (120 samples) of fade-out, then the swap where the next 64-sample sub-block
    // starts.
    rig.set (id::inputCircuitSelector, 3.0f);
    rig.run (1, 100, programme);
    EXPECT_EQ (rig->getReconfiguration().getState(), ReconfigurationState::FadingOut);
    EXPECT_EQ (chain.inputStage.getCircuit(), 2);
    EXPECT_FALSE (chain.isExtraTransformerActive());
    rig.run (1, 27, programme);
    EXPECT_EQ (rig->getReconfiguration().getState(), ReconfigurationState::AwaitingSwap);
    EXPECT_EQ (chain.inputStage.getCircuit(), 2);

    rig.run (1, 113, programme); // the swap
    EXPECT_EQ (chain.inputStage.getCircuit(), 3);
    EXPECT_EQ (chain.inputTransformer.getCircuit(), 3);
    EXPECT_TRUE (chain.isExtraTransformerActive());

    // At least 25 ms of dry signal (1200 samples) before the fade back in.
    int dryBlocks = 0;
    while (rig->getReconfiguration().getState() == ReconfigurationState::Holding && dryBlocks < 100)
    {
        rig.run (1, 240, programme);
        ++dryBlocks;
    }
    EXPECT_GE (dryBlocks * 240, 1200 - 240);
    rig.run (10, 240, programme);
    EXPECT_TRUE (rig->getReconfiguration().isIdle());
    EXPECT_GT (chain.inputStage.extraTransformerLoad, 0.0);

    rig.set (id::inputCircuitSelector, 0.0f);
    rig.run (20, 240, programme);
    EXPECT_FALSE (chain.isExtraTransformerActive());
    EXPECT_EQ (chain.inputStage.extraTransformerLoad, 0.0);
}

TEST (Ombrix262ProcessorParameterSync, VariationChangesRideTheCrossfade)
{
    ProcessorTestRig rig;
    rig.set (id::inputTrueRail, 0.0f);
    rig.prepare (fs, 256, 42);
    rig.run (4, 256, programme);
    EXPECT_DOUBLE_EQ (rig->getInstanceVariation().getSpread(), 0.0667);

    rig.set (id::inputTrueRail, 2.0f);
    rig.run (1, 100, programme);
    EXPECT_NE (rig->getReconfiguration().getState(), ReconfigurationState::Idle);
    rig.run (20, 256, programme);
    EXPECT_TRUE (rig->getReconfiguration().isIdle());
    EXPECT_DOUBLE_EQ (rig->getInstanceVariation().getSpread(), 0.2);
    EXPECT_EQ (rig->getInstanceVariation().getSeed(), 42u);

    // A restored seed does the same, and the change is taken exactly once.
    EXPECT_TRUE (rig->getInstanceVariation().adoptRestoredSeed (43, rig->isPrepared()));
    rig.run (1, 100, programme);
    EXPECT_NE (rig->getReconfiguration().getState(), ReconfigurationState::Idle);
    rig.run (20, 256, programme);
    EXPECT_FALSE (rig->getInstanceVariation().isSeedChanged());
    EXPECT_TRUE (rig->getReconfiguration().isIdle());
    rig.run (4, 256, programme);
    EXPECT_TRUE (rig->getReconfiguration().isIdle());
}

TEST (Ombrix262ProcessorParameterSync, SameSeedSameSoundAcrossPreparations)
{
    // Re-preparing at another rate re-seeds every section with the same instance seed.
    ProcessorTestRig a, b;
    a.prepare (96000.0, 256, 99);
    a->prepareToPlay (fs, 256);
    b.prepare (fs, 256, 99);
    a.run (8, 256, programme);
    b.run (8, 256, programme);
    for (size_t i = 0; i < a.out[0].size(); i += 7)
        ASSERT_NEAR (a.out[0][i], b.out[0][i], 1e-3) << i;
}

TEST (Ombrix262ProcessorParameterSync, FilterPlacementSwitchesCleanlyAtALongBlock)
{
    // A low cut far above a deep tone: filtered, the tone is some 25 dB down, so a sample
    // that misses the filter (or meets it twice) around a placement switch stands out as a
    // step many times the tone's own slope.
    ProcessorTestRig rig;
    rig.set (id::filterLowcut, 200.0f);
    rig.set (id::filterHighcut, 16000.0f);
    rig.prepare (fs, 4096);
    const auto deep = ProcessorTestRig::sine (0.4, 40.0, fs);
    rig.run (4, 4096, deep);
    const float postPeak = ombrix::MeterValues::get (rig->getMeterValues().stagePeakDb[1]);

    for (float pre : { 1.0f, 0.0f, 1.0f })
    {
        rig.set (id::filterPreTx, pre);
        rig.run (6, 4096, deep);
        EXPECT_EQ (rig->getSignalChain().filter.isPreTransformer(), pre > 0.5f);
    }
    // Before the transformer the filter sees the input itself.
    const float prePeak = ombrix::MeterValues::get (rig->getMeterValues().stagePeakDb[1]);
    EXPECT_NEAR (prePeak, 20.0f * std::log10 (0.4f), 0.05f);
    EXPECT_NE (prePeak, postPeak);

    const auto& o = rig.out[0];
    double biggestStep = 0.0;
    for (size_t i = 1; i < o.size(); ++i)
        biggestStep = std::max (biggestStep, std::abs (o[i] - o[i - 1]));
    // A clean switch stays near 0.007 (the tone's own slope is at most 0.4 * 2 pi 40 / fs =
    // 0.0021 per sample, the transformer's colour adds to it); a placement taken once per
    // block leaves steps above 0.1.
    EXPECT_LT (biggestStep, 0.02);
}

TEST (Ombrix262ProcessorParameterSync, BypassedBlocksZeroTheReductionAndKeepTheStagePeaks)
{
    ProcessorTestRig rig;
    rig.set (id::compressorThreshold, -18.0f);
    rig.prepare (fs, 256);
    rig.run (40, 256, ProcessorTestRig::sine (0.7, 200.0, fs));
    const auto& m = rig->getMeterValues();
    EXPECT_GT (ombrix::MeterValues::get (m.compressorGainReductionDb), 0.1f);

    rig.set (id::inputEnable, 0.0f);
    rig.run (5, 256, ProcessorTestRig::sine (0.7, 200.0, fs));
    EXPECT_FALSE (m.blockPowered.load());
    const float stage = ombrix::MeterValues::get (m.stagePeakDb[5]);
    rig.run (20, 256, ProcessorTestRig::sine (0.1, 200.0, fs));
    EXPECT_EQ (ombrix::MeterValues::get (m.compressorGainReductionDb), 0.0f);
    EXPECT_EQ (ombrix::MeterValues::get (m.subCompGainReductionLeftDb), 0.0f);
    EXPECT_EQ (ombrix::MeterValues::get (m.stagePeakDb[5]), stage);
    // Bypassed, the output is the input.
    EXPECT_NEAR (rig.out[0].back(), 0.1 * std::sin (6.283185307179586 * 200.0 * (double) (rig.sampleIndex - 1) / fs), 1e-9);
}

// A host can send a normalised value that is no number (the framework's wrappers pass it
// on unclamped), and a float parameter then holds it. The chain must go on as if the
// parameter sat at its default, and take the next real value as usual.
TEST (Ombrix262ProcessorParameterSync, AFloatParameterThatIsNoNumberLeavesTheOutputFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A debug build of the framework asserts when its range is handed the value.
    const ombrix::testing::ScopedExpectedAssertions rangeComplains ("juce_NormalisableRange.h");
    // One instance for every parameter: each returns to its own value and has to bring the
    // output back before the next is tried.
    ProcessorTestRig rig;
    rig.prepare (fs, 256);
    rig.run (8, 256, programme);
    for (const auto& spec : ombrix::parameterTable())
    {
        if (spec.kind != ombrix::ParameterSpec::Kind::floating)
            continue;
        SCOPED_TRACE (spec.id);

        auto* parameter = rig->getParameterTree().getParameter (spec.id);
        ASSERT_NE (parameter, nullptr);
        const float before = parameter->getValue();
        parameter->setValueNotifyingHost (nan);
        rig.clearOutput();
        rig.run (40, 256, programme);
        EXPECT_TRUE (ProcessorTestRig::allFinite (rig.out[0]) && ProcessorTestRig::allFinite (rig.out[1]));

        parameter->setValueNotifyingHost (before);
        rig.clearOutput();
        rig.run (40, 256, programme);
        EXPECT_TRUE (ProcessorTestRig::allFinite (rig.out[0]) && ProcessorTestRig::allFinite (rig.out[1]));
        EXPECT_GT (ProcessorTestRig::peak (rig.out[0], 5000), 0.05);
    }
}
