/*
 * Tests block handling through ProcessorTestRig. It covers clearing of unprepared and non-finite
 * blocks, sub-blocking that leaves the sound unchanged, latency reporting and the master switch.
 * It also covers fades on state restore, preset change and play-head jumps, the start-up guard,
 * oversampling swaps and allocation-free audio processing. Most tests set parameters, run blocks
 * of a test signal and inspect rig.out or the meter values. The block-size tests render a fixed
 * programme with many host block patterns and demand bit-identical output.
 */
#include <gtest/gtest.h>

#include "ProcessorTestRig.h"
#include "processor/engine/GlobalOversamplers.h"
#include "processor/LatencyNotifier.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using ombrix::MeterValues;
using ombrix::ReconfigurationState;

namespace
{
constexpr double fs = 48000.0;

// Copies the main meters and every stage peak into one vector, so a block's effect on the meters
// can be checked by comparing snapshots.
std::vector<float> meterSnapshot (const MeterValues& m)
{
    std::vector<float> v { MeterValues::get (m.inputVuDb), MeterValues::get (m.outputVuDb),
                           MeterValues::get (m.inputPeakDb[0]), MeterValues::get (m.inputPeakDb[1]),
                           MeterValues::get (m.outputPeakDb[0]), MeterValues::get (m.outputPeakDb[1]),
                           MeterValues::get (m.outputCorrelation) };
    for (auto& s : m.stagePeakDb)
        v.push_back (MeterValues::get (s));
    return v;
}

// Play head whose only content is a sample position the test moves by hand, to mimic the transport
// advancing or looping back.
struct FixedPlayHead final : juce::AudioPlayHead
{
    juce::int64 position = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        return info;
    }
};
} // namespace

// Before prepareToPlay, and again after releaseResources, a block in either precision comes back
// as silence.
TEST (Ombrix262ProcessorBlockCore, UnpreparedBlocksAreCleared)
{
    ProcessorTestRig rig;
    rig.run<float> (1, 64, ProcessorTestRig::dc (0.5));
    rig.run<double> (1, 64, ProcessorTestRig::dc (0.5));
    EXPECT_EQ (ProcessorTestRig::peak (rig.out[0]), 0.0);
    EXPECT_EQ (ProcessorTestRig::peak (rig.out[1]), 0.0);

    rig.prepare (fs, 64);
    rig->releaseResources();
    rig.clearOutput();
    rig.run<double> (1, 64, ProcessorTestRig::dc (0.5));
    EXPECT_EQ (ProcessorTestRig::peak (rig.out[0]), 0.0);
}

TEST (Ombrix262ProcessorBlockCore, MetersRestAfterPreparation)
{
    ProcessorTestRig rig;
    rig.prepare (fs, 512);
    const auto& m = rig->getMeterValues();
    EXPECT_EQ (MeterValues::get (m.inputVuDb), -60.0f);
    EXPECT_EQ (MeterValues::get (m.outputVuDb), -60.0f);
    EXPECT_EQ (MeterValues::get (m.outputPeakDb[1]), -120.0f);
    EXPECT_EQ (MeterValues::get (m.outputCorrelation), -2.0f);
    for (auto& s : m.stagePeakDb)
        EXPECT_EQ (MeterValues::get (s), -120.0f);
}

// Covers NaN and both infinities, placed at the first, a middle and the last sample of either
// channel. In each case the whole block is zeroed, the meters keep their previous values, and the
// next clean block plays normally.
TEST (Ombrix262ProcessorBlockCore, NonFiniteSampleSilencesTheBlockAndNothingElse)
{
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity() };
    ProcessorTestRig rig;
    rig.prepare (fs, 256);
    for (double value : bad)
        for (int channel : { 0, 1 })
            for (int at : { 0, 100, 255 })
            {
                // Eight clean blocks run before each bad one, so the snapshot and the recovery
                // check start from running audio.
                rig.run (8, 256, ProcessorTestRig::sine (0.3, 440.0, fs));
                const auto before = meterSnapshot (rig->getMeterValues());

                auto block = rig.makeBlock<double> (256, ProcessorTestRig::sine (0.3, 440.0, fs));
                block.setSample (channel, at, value);
                juce::MidiBuffer midi;
                rig->processBlock (block, midi);
                EXPECT_TRUE (block.hasBeenCleared());
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        ASSERT_EQ (block.getSample (c, i), 0.0);
                EXPECT_EQ (meterSnapshot (rig->getMeterValues()), before);

                rig.clearOutput();
                rig.run (1, 256, ProcessorTestRig::sine (0.3, 440.0, fs));
                EXPECT_TRUE (ProcessorTestRig::allFinite (rig.out[0]));
                EXPECT_GT (ProcessorTestRig::peak (rig.out[0]), 0.05);
            }

    // The float entry point guards the same way.
    auto block = rig.makeBlock<float> (64, ProcessorTestRig::dc (0.2));
    block.setSample (1, 3, std::numeric_limits<float>::quiet_NaN());
    juce::MidiBuffer midi;
    rig->processBlock (block, midi);
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
}

// Renders the same sine once as 1000-sample host blocks and once as blocks of 256, 256, 256 and
// 232, also 1000 in total. All three rounds must match sample for sample.
template <typename T>
static void expectSubBlockingSeamless()
{
    ProcessorTestRig whole, pieces;
    whole.prepare (fs, 256);
    pieces.prepare (fs, 256);
    const auto signal = ProcessorTestRig::sine (0.5, 997.0, fs);
    for (int round = 0; round < 3; ++round)
    {
        whole.run<T> (1, 1000, signal);
        for (int n : { 256, 256, 256, 232 })
            pieces.run<T> (1, n, signal);
    }
    ASSERT_EQ (whole.out[0].size(), pieces.out[0].size());
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < whole.out[(size_t) c].size(); ++i)
            ASSERT_EQ (whole.out[(size_t) c][i], pieces.out[(size_t) c][i]) << c << " " << i;
}

TEST (Ombrix262ProcessorBlockCore, SubBlockingMatchesThePiecesFedOneByOne)
{
    expectSubBlockingSeamless<double>();
    expectSubBlockingSeamless<float>();
}

// Choices 0 to 3 select oversampling indices 1 to 4. The reported latency must equal the rounded
// latency of a reference oversampler of the same index, prepared for 512-sample blocks.
TEST (Ombrix262ProcessorBlockCore, LatencyFollowsTheFactorAndTheMasterSwitch)
{
    for (int choice = 0; choice < 4; ++choice)
    {
        ProcessorTestRig rig;
        rig.set (ombrix::ParameterIds::outputOversampling, (float) choice);
        rig.prepare (fs, 512);
        const int index = choice + 1;
        EXPECT_EQ (rig->getCurrentOversamplingIndex(), index);

        const auto reference = ombrix::GlobalOversamplers::make<double> (index);
        reference->initProcessing (512);
        const int expected = (int) std::lround (reference->getLatencyInSamples());
        EXPECT_EQ (rig->getComputedLatencySamples(), expected) << choice;
        EXPECT_EQ (rig->getLatencySamples(), expected) << choice;
    }

    // With the master switch off from the start, latency is 0 at preparation and stays 0 after a
    // block and a notifier tick.
    ProcessorTestRig off;
    off.set (ombrix::ParameterIds::inputEnable, 0.0f);
    off.prepare (fs, 512);
    EXPECT_EQ (off->getLatencySamples(), 0);
    off.run (1, 512, ProcessorTestRig::dc (0.1));
    // The tick is called by hand to carry the computed latency over to getLatencySamples without
    // waiting for the timer.
    off->getLatencyNotifier().timerCallback();
    EXPECT_EQ (off->getComputedLatencySamples(), 0);
    EXPECT_EQ (off->getLatencySamples(), 0);
}

TEST (Ombrix262ProcessorBlockCore, MasterSwitchLatencyDropsTwoSubBlocksAfterTheMidpoint)
{
    ProcessorTestRig rig;
    rig.prepare (fs, 256);
    rig.run (2, 256, ProcessorTestRig::dc (0.1));
    const int on = rig->getLatencySamples();
    ASSERT_GT (on, 0);

    // 576 samples of ramp: the midpoint falls on the last sample of the ninth 64-sample
    // sub-block; the tenth starts switched off, and the eleventh computes no latency.
    rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
    // 575 samples are eight 64-sample sub-blocks plus 63 samples of the ninth; the unit reads as
    // powered until the sample that completes it.
    rig.run (1, 575, ProcessorTestRig::dc (0.1));
    EXPECT_TRUE (rig->getBypass().isPowered());
    rig.run (1, 1, ProcessorTestRig::dc (0.1));
    EXPECT_FALSE (rig->getBypass().isPowered());
    // The tenth sub-block still reports the old latency; one more sample starts the eleventh,
    // which reports 0.
    rig.run (1, 64, ProcessorTestRig::dc (0.1));
    EXPECT_EQ (rig->getComputedLatencySamples(), on);
    rig.run (1, 1, ProcessorTestRig::dc (0.1));
    EXPECT_EQ (rig->getComputedLatencySamples(), 0);
    // Only the notifier tick moves the host-facing latency to 0.
    rig->getLatencyNotifier().timerCallback();
    EXPECT_EQ (rig->getLatencySamples(), 0);

    // Switching back on, running and ticking restores the original latency.
    rig.set (ombrix::ParameterIds::inputEnable, 1.0f);
    rig.run (10, 256, ProcessorTestRig::dc (0.1));
    rig->getLatencyNotifier().timerCallback();
    EXPECT_EQ (rig->getLatencySamples(), on);
}

TEST (Ombrix262ProcessorBlockCore, BypassedFadesFollowTheirTimelines)
{
    // With the master off the chain does not run, so the fades act on the input itself.
    ProcessorTestRig rig;
    rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
    rig.prepare (fs, 480);
    rig.run (2, 480, ProcessorTestRig::dc (0.5));
    // Two blocks of DC settle the output at the input level.
    EXPECT_DOUBLE_EQ (rig.out[0].back(), 0.5);

    struct Case
    {
        const char* what;
        std::function<void()> raise;
        int silentBy;
        int fullAfter;
    };
    FixedPlayHead head;
    // At 48 kHz the restore fade is silent by sample 72 and returns over 14400 samples (300 ms).
    // The preset fade is silent by sample 8 and returns over 1920 samples (40 ms). Halfway through
    // each return the output is 0.25, half of the 0.5 input.
    const Case cases[] = {
        { "restore", [&] { rig->raiseStateRestoredRequest(); }, 72, 72 + 14400 },
        { "preset", [&] { rig->raisePresetChangedRequest(); }, 8, 8 + 1920 },
    };
    for (const auto& c : cases)
    {
        rig.clearOutput();
        c.raise();
        rig.run (40, 480, ProcessorTestRig::dc (0.5));
        const auto& o = rig.out[0];
        EXPECT_EQ (o[0], 0.5) << c.what;
        EXPECT_LT (o[(size_t) c.silentBy - 1], 0.02) << c.what;
        EXPECT_EQ (o[(size_t) c.silentBy], 0.0) << c.what;
        EXPECT_NEAR (o[(size_t) c.silentBy + (size_t) (c.fullAfter - c.silentBy) / 2], 0.25, 1e-6) << c.what;
        EXPECT_EQ (o[(size_t) c.fullAfter], 0.5) << c.what;
    }

    // Play position: advancing by the block is no jump; a loop back is.
    rig->setPlayHead (&head);
    rig.clearOutput();
    for (int b = 0; b < 4; ++b)
    {
        rig.run (1, 480, ProcessorTestRig::dc (0.5));
        head.position += 480;
    }
    EXPECT_EQ (ProcessorTestRig::peak (rig.out[0]), 0.5);
    EXPECT_EQ (rig.out[0].back(), 0.5);
    rig.clearOutput();
    // Jumping back to 0 counts as a loop: the block starts at 0, reaches 0.25 at sample 120 and is
    // full by 240.
    head.position = 0;
    rig.run (1, 480, ProcessorTestRig::dc (0.5));
    EXPECT_EQ (rig.out[0][0], 0.0);
    EXPECT_NEAR (rig.out[0][120], 0.25, 1e-6);
    EXPECT_EQ (rig.out[0][240], 0.5);

    // A host block split into pieces is one position step, not a jump per piece.
    rig.clearOutput();
    // 480 follows on from the last 480-sample block at 0, so the first 2000-sample call is no
    // jump. The second advances by its own length, and the sub-blocks inside each call must not
    // count as separate steps.
    head.position = 480;
    juce::AudioBuffer<double> big (2, 2000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (big.getWritePointer (c), 0.5, 2000);
    juce::MidiBuffer midi;
    rig->processBlock (big, midi);
    head.position += 2000;
    rig->processBlock (big, midi);
    EXPECT_EQ (big.getSample (0, 0), 0.5);
    EXPECT_EQ (big.getSample (0, 480), 0.5);
    EXPECT_EQ (big.getSample (0, 1999), 0.5);
    rig->setPlayHead (nullptr);
}

TEST (Ombrix262ProcessorBlockCore, StartupGuardHoldsOutputToTheInputPeak)
{
    ProcessorTestRig rig;
    // +12 dB would lift the 0.2 sine to about 0.8. During the first 100 ms the output may not pass
    // the 0.2 input peak; over the last 4800 samples (100 ms) of the later run it must exceed 0.6.
    rig.set (ombrix::ParameterIds::outputGain, 12.0f);
    rig.prepare (fs, 480);
    const auto signal = ProcessorTestRig::sine (0.2, 500.0, fs);
    rig.run (10, 480, signal); // 100 ms
    EXPECT_LE (ProcessorTestRig::peak (rig.out[0]), 0.2 * 1.0001);
    rig.clearOutput();
    rig.run (100, 480, signal); // guard ends after 300 ms of audible input and recovers
    EXPECT_GT (ProcessorTestRig::peak (rig.out[0], rig.out[0].size() - 4800), 0.6);
}

TEST (Ombrix262ProcessorBlockCore, OversamplingChangeCrossfadesThroughTheDrySignal)
{
    ProcessorTestRig rig;
    rig.set (ombrix::ParameterIds::outputOversampling, 0.0f);
    rig.prepare (fs, 256);
    const auto signal = ProcessorTestRig::sine (0.25, 200.0, fs);
    rig.run (40, 256, signal);
    ASSERT_EQ (rig->getCurrentOversamplingIndex(), 1);
    const int latencyBefore = rig->getComputedLatencySamples();

    // Choice 0 is index 1 and choice 2 is index 3. The swap waits for the fade-out and then for a
    // 64-sample sub-block boundary; 127 samples end one short of the boundary at 128, so the first
    // run leaves it awaiting the swap.
    rig.set (ombrix::ParameterIds::outputOversampling, 2.0f);
    rig.clearOutput();
    rig.run (1, 127, signal); // fades out within 2.5 ms (120 samples)
    EXPECT_EQ (rig->getReconfiguration().getState(), ReconfigurationState::AwaitingSwap);
    EXPECT_EQ (rig->getCurrentOversamplingIndex(), 1);
    rig.run (1, 129, signal); // the swap where the next 64-sample sub-block starts
    EXPECT_EQ (rig->getCurrentOversamplingIndex(), 3);
    EXPECT_NE (rig->getComputedLatencySamples(), latencyBefore);
    rig.run (20, 256, signal);
    EXPECT_TRUE (rig->getReconfiguration().isIdle());

    // Nothing jumps by more than the signal itself could.
    const auto& o = rig.out[0];
    // A 0.25 sine at 200 Hz moves at most 0.25 × 2π × 200 / 48000 ≈ 0.0065 per sample, so a step
    // of 0.1 can only come from a discontinuity.
    double biggestStep = 0.0;
    for (size_t i = 1; i < o.size(); ++i)
        biggestStep = std::max (biggestStep, std::abs (o[i] - o[i - 1]));
    EXPECT_LT (biggestStep, 0.1);
    EXPECT_TRUE (ProcessorTestRig::allFinite (o));
}

// AllocationCounter counts heap allocations while it lives. One block runs before any counting.
// After that, each factor change must be absorbed in eight double and eight float blocks without
// allocating.
TEST (Ombrix262ProcessorBlockCore, NoAllocationOnTheAudioThreadAcrossAFactorChange)
{
    ProcessorTestRig rig;
    rig.prepare (fs, 512);
    const auto signal = ProcessorTestRig::sine (0.5, 300.0, fs);
    auto block = rig.makeBlock<double> (512, signal);
    auto floatBlock = rig.makeBlock<float> (512, signal);
    juce::MidiBuffer midi;
    rig->processBlock (block, midi);

    for (float choice : { 3.0f, 0.0f, 2.0f })
    {
        rig.set (ombrix::ParameterIds::outputOversampling, choice);
        ombrix::test::AllocationCounter counter;
        for (int b = 0; b < 8; ++b)
        {
            rig->processBlock (block, midi);
            rig->processBlock (floatBlock, midi);
        }
        EXPECT_EQ (counter.count(), 0u) << choice;
        EXPECT_EQ (rig->getCurrentOversamplingIndex(), (int) choice + 1);
    }

    // Everything else that reconfigures the chain from the audio thread.
    namespace id = ombrix::ParameterIds;
    // Each change gets its own counter, so a failure names the parameter identifier responsible.
    const std::pair<const char*, float> changes[] = {
        { id::inputCircuitSelector, 3.0f },
        { id::inputTrueRail, 0.0f },
        { id::outputAge, 3.0f },
        { id::inputCircuitSelector, 1.0f },
        { id::compressorModel, 4.0f },
        { id::eqModel, 2.0f },
        { id::filterPreTx, 1.0f },
        { id::subcompPostComp, 1.0f },
        { id::outputTermination, 2.0f },
        { id::inputEnable, 0.0f },
        { id::outputOversampling, 1.0f },
        { id::inputEnable, 1.0f },
    };
    for (const auto& [identifier, value] : changes)
    {
        rig.set (identifier, value);
        ombrix::test::AllocationCounter counter;
        for (int b = 0; b < 8; ++b)
            rig->processBlock (block, midi);
        EXPECT_EQ (counter.count(), 0u) << identifier;
    }
    // A restored seed, a state-restored request and a forced oversampling reconfiguration
    // together, run in float blocks.
    rig->getInstanceVariation().adoptRestoredSeed (77, true);
    rig->raiseStateRestoredRequest();
    rig->requestOversamplingReconfiguration();
    ombrix::test::AllocationCounter counter;
    for (int b = 0; b < 8; ++b)
        rig->processBlock (floatBlock, midi);
    EXPECT_EQ (counter.count(), 0u);
}

// In a mono instance the right output peak mirrors the left, correlation stays at its resting -2,
// the right input peak stays at -120 and the mono flag is set.
TEST (Ombrix262ProcessorBlockCore, MonoInstanceMeters)
{
    ProcessorTestRig rig;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (rig->setBusesLayout (mono));
    rig.prepare (fs, 256);
    rig.run (4, 256, ProcessorTestRig::sine (0.5, 440.0, fs));
    const auto& m = rig->getMeterValues();
    EXPECT_EQ (MeterValues::get (m.outputPeakDb[1]), MeterValues::get (m.outputPeakDb[0]));
    EXPECT_GT (MeterValues::get (m.outputPeakDb[0]), -20.0f);
    EXPECT_EQ (MeterValues::get (m.outputCorrelation), -2.0f);
    EXPECT_EQ (MeterValues::get (m.inputPeakDb[1]), -120.0f);
    EXPECT_TRUE (m.monoInput.load());
}

TEST (Ombrix262ProcessorBlockCore, PreRollUsesThePreparedSizes)
{
    // The framework's stored sizes differ from those given to prepare: the pre-roll must
    // use the prepared ones. Then it runs exactly as with matching stored sizes; with the
    // stored ones it would overrun what prepare sized and warm up for another length of
    // time, and the output would differ.
    const auto render = [] (double storedRate, int storedBlock) {
        ProcessorTestRig rig;
        // The same seed in both renders, so any difference can only come from the stored sizes.
        rig->getInstanceVariation().setSeed (7);
        rig->setRateAndBufferSizeDetails (storedRate, storedBlock);
        rig->prepareToPlay (fs, 64);
        rig.run (16, 64, ProcessorTestRig::sine (0.3, 440.0, fs));
        return rig.out;
    };
    const auto expected = render (fs, 64);
    const auto mismatched = render (96000.0, 4096);
    EXPECT_TRUE (ProcessorTestRig::allFinite (mismatched[0]));
    EXPECT_EQ (mismatched, expected);
}

TEST (Ombrix262ProcessorBlockCore, MasterSwitchPlaysTheInputWhileTheChainIsOff)
{
    ProcessorTestRig rig;
    rig.prepare (fs, 64);
    const auto signal = ProcessorTestRig::sine (0.3, 150.0, fs);
    rig.run (600, 64, signal); // past the start-up guard

    // Compares out[i] with the input at its absolute sample: sampleIndex counts every sample run
    // so far, while out holds only those since the last clearOutput.
    const auto expectDryFrom = [&] (size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            ASSERT_NEAR (rig.out[0][i], signal (0, rig.sampleIndex - (long long) rig.out[0].size() + (long long) i), 1e-6) << i;
    };

    // Off: after the 12 ms ramp (576 samples) the output is the input itself.
    rig.clearOutput();
    rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
    rig.run (30, 64, signal);
    expectDryFrom (576, rig.out[0].size());

    // On: 12 ms of ramp on the unprocessed signal, then 20 ms more of it while the chain
    // starts, then the processed signal fades in.
    rig.clearOutput();
    rig.set (ombrix::ParameterIds::inputEnable, 1.0f);
    rig.run (40, 64, signal);
    // The 576 ramp samples plus 960 (20 ms) of dry signal must equal the input; from 600 samples
    // later, the chain output must differ from it.
    expectDryFrom (0, 576 + 960);
    EXPECT_TRUE (rig->getBypass().isIdle());
    double difference = 0.0;
    for (size_t i = 576 + 960 + 600; i < rig.out[0].size(); ++i)
        difference = std::max (difference, std::abs (rig.out[0][i] - signal (0, rig.sampleIndex - (long long) rig.out[0].size() + (long long) i)));
    EXPECT_GT (difference, 1e-3); // the chain is heard again
}

// While switched off, an oversampling change is taken in the next block without a crossfade: index
// 4 at once and no reconfiguration pending.
TEST (Ombrix262ProcessorBlockCore, ChangesWhileSwitchedOffApplyAtOnce)
{
    ProcessorTestRig rig;
    rig.prepare (fs, 256);
    rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
    rig.run (10, 256, ProcessorTestRig::dc (0.1));
    ASSERT_FALSE (rig->getBypass().isPowered());

    rig.set (ombrix::ParameterIds::outputOversampling, 3.0f);
    rig.run (1, 256, ProcessorTestRig::dc (0.1));
    EXPECT_EQ (rig->getCurrentOversamplingIndex(), 4);
    EXPECT_TRUE (rig->getReconfiguration().isIdle());
}

// A forced reconfiguration runs even when the factor is unchanged, ends idle on the same index,
// and later blocks do not repeat it.
TEST (Ombrix262ProcessorBlockCore, ARestoredStateReestablishesAnUnchangedFactor)
{
    ProcessorTestRig rig;
    rig.prepare (fs, 256);
    rig.run (4, 256, ProcessorTestRig::dc (0.1));
    ASSERT_TRUE (rig->getReconfiguration().isIdle());
    const int index = rig->getCurrentOversamplingIndex();

    rig->requestOversamplingReconfiguration();
    rig.run (1, 256, ProcessorTestRig::dc (0.1));
    EXPECT_NE (rig->getReconfiguration().getState(), ReconfigurationState::Idle);
    rig.run (10, 256, ProcessorTestRig::dc (0.1));
    EXPECT_TRUE (rig->getReconfiguration().isIdle());
    EXPECT_EQ (rig->getCurrentOversamplingIndex(), index);
    rig.run (4, 256, ProcessorTestRig::dc (0.1));
    EXPECT_TRUE (rig->getReconfiguration().isIdle()); // taken once
}

// Zero, negative, NaN and infinite rates must still leave the processor producing finite output
// from a 48 kHz sine.
TEST (Ombrix262ProcessorBlockCore, NonsenseRatesDoNotBreakPreparation)
{
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        ProcessorTestRig rig;
        rig->prepareToPlay (rate, 128);
        rig.run (4, 128, ProcessorTestRig::sine (0.3, 440.0, fs));
        EXPECT_TRUE (ProcessorTestRig::allFinite (rig.out[0])) << rate;
    }
}

namespace
{
// Programme as a mastering engineer bounces it: silence first, then pink noise around
// -19 dBFS RMS with a 1 kHz tone and drum-like bursts (the transients that find every
// per-block decision).
double programmeAfterSilence (int channel, long long i)
{
    // 24000 samples are 0.5 s of silence at 48 kHz.
    constexpr long long silence = 24000;
    if (i < silence)
        return 0.0;
    const long long k = i - silence;
    // Noise samples are cached per channel and thread and generated only on demand, so every
    // render on this thread reads the same value for the same index, whatever the block pattern.
    static thread_local std::vector<double> pink[2];
    auto& p = pink[channel];
    while ((long long) p.size() <= k)
    {
        // Pink-ish noise: white noise through three one-pole sections, seeded per channel.
        static thread_local juce::Random random[2] { juce::Random (11), juce::Random (12) };
        static thread_local double b0[2], b1[2], b2[2];
        const double white = random[channel].nextDouble() * 2.0 - 1.0;
        b0[channel] = 0.99765 * b0[channel] + white * 0.0990460;
        b1[channel] = 0.96300 * b1[channel] + white * 0.2965164;
        b2[channel] = 0.57000 * b2[channel] + white * 1.0526913;
        p.push_back (0.05 * (b0[channel] + b1[channel] + b2[channel] + white * 0.1848));
    }
    const double t = (double) k / 48000.0;
    // A burst starts every 0.25 s and lasts 20 ms: a 60 Hz sine whose 0.35 amplitude decays by
    // e^(-150 t). 10 ms into a burst the amplitude is 0.35 × e^(-1.5) ≈ 0.078.
    const double burst = std::fmod (t, 0.25) < 0.02 ? 0.35 * std::exp (-std::fmod (t, 0.25) * 150.0) : 0.0;
    // The 1 kHz tone is offset by one radian on channel 1, so the two channels differ.
    return p[(size_t) k] + 0.1 * std::sin (6.283185307179586 * 1000.0 * t + channel) + burst * std::sin (6.283185307179586 * 60.0 * t);
}

// Renders the programme through a fresh rig, with thresholds lowered so the dynamics stages act.
// It cycles the block pattern, cuts the last block to the remaining samples, and returns output
// interleaved left, right per sample.
template <typename T>
std::vector<double> renderInBlocks (int oversamplingChoice, int circuit, const std::vector<int>& blockPattern)
{
    namespace id = ombrix::ParameterIds;
    ProcessorTestRig rig;
    rig.set (id::outputOversampling, (float) oversamplingChoice);
    rig.set (id::inputCircuitSelector, (float) circuit);
    rig.set (id::compressorThreshold, -14.0f);
    rig.set (id::subcompThreshold, -12.0f);
    rig.set (id::hfcompThreshold, -16.0f);
    rig.set (id::hfsoftclipThreshold, -8.0f);
    // Prepared for 4096, the largest block any pattern uses, with a fixed seed so every render
    // starts in the same state.
    rig.prepare (48000.0, 4096, 0x5eed5eedull);

    constexpr long long total = 24000 + 21600; // 0.5 s silence, 0.45 s programme
    std::vector<double> out;
    out.reserve ((size_t) total * 2);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (long long start = 0; start < total;)
    {
        // next++ modulo the pattern length repeats the pattern; for example, { 17, 512 } gives 17,
        // 512, 17, 512 and so on.
        const int n = (int) std::min<long long> (blockPattern[next++ % blockPattern.size()], total - start);
        juce::AudioBuffer<T> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (T) programmeAfterSilence (ch, start + i));
        rig->processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                out.push_back ((double) buffer.getSample (ch, i));
        start += n;
    }
    return out;
}
} // namespace

// The bounce must sound like the playback: any host block size, and any irregular run of
// them, gives the same samples.
namespace
{
struct BlockSizeCase
{
    int oversamplingChoice;
    int circuit;
    bool doublePrecision;
};

// 2 << choice turns choices 0 to 3 into 2, 4, 8 and 16 for the printed name.
void PrintTo (const BlockSizeCase& c, std::ostream* os)
{
    *os << (2 << c.oversamplingChoice) << "x, circuit " << c.circuit << (c.doublePrecision ? ", double" : ", float");
}

// One factor, circuit and precision per test, so that the renders run side by side.
class HostBlockSizes : public ::testing::TestWithParam<BlockSizeCase>
{
};
} // namespace

TEST_P (HostBlockSizes, NeverChangeTheSound)
{
    const std::vector<std::vector<int>> patterns { { 32 }, { 64 }, { 100 }, { 1024 }, { 2048 }, { 4096 }, { 17, 512, 1, 333, 64, 4000, 7, 96, 1200 } };
    const auto c = GetParam();
    const auto render = [&] (const std::vector<int>& pattern) {
        return c.doublePrecision ? renderInBlocks<double> (c.oversamplingChoice, c.circuit, pattern)
                                 : renderInBlocks<float> (c.oversamplingChoice, c.circuit, pattern);
    };
    // 512-sample blocks make the reference; each pattern, including the irregular one mixing 1 and
    // 4000, must reproduce it exactly.
    const auto reference = render ({ 512 });
    double peak = 0.0;
    for (double x : reference)
        peak = std::max (peak, std::abs (x));
    ASSERT_GT (peak, 0.1) << "the programme comes through";

    for (const auto& pattern : patterns)
    {
        const auto other = render (pattern);
        ASSERT_EQ (other.size(), reference.size());
        double worst = 0.0;
        size_t firstDifference = reference.size();
        for (size_t i = 0; i < reference.size(); ++i)
        {
            const double d = std::abs (other[i] - reference[i]);
            if (d > 0.0 && firstDifference == reference.size())
                firstDifference = i / 2;
            worst = std::max (worst, d);
        }
        // The 1e-300 floor keeps log10 defined when worst is 0.
        EXPECT_EQ (worst, 0.0) << "blocks of " << pattern.front() << (pattern.size() > 1 ? " and more" : "")
                               << ": largest difference " << 20.0 * std::log10 (std::max (worst, 1e-300))
                               << " dBFS, first at sample " << firstDifference;
    }
}

// Three cases: 2x with circuit 3 in float, 8x with circuit 2 in float, and 8x with circuit 0 in
// double. The name generator yields names such as 2x_circuit3_float.
INSTANTIATE_TEST_SUITE_P (FactorsAndCircuits, HostBlockSizes,
                          ::testing::Values (BlockSizeCase { 0, 3, false }, BlockSizeCase { 2, 2, false },
                                             BlockSizeCase { 2, 0, true }),
                          [] (const ::testing::TestParamInfo<BlockSizeCase>& row) {
                              const auto& c = row.param;
                              return std::to_string (2 << c.oversamplingChoice) + "x_circuit" + std::to_string (c.circuit)
                                     + (c.doublePrecision ? "_double" : "_float");
                          });

// The meters show the host's block, not the last 64-sample piece it was cut into: a block
// that ends near a zero crossing of a low tone still shows the tone's peak.
TEST (Ombrix262ProcessorBlockCore, MetersShowTheWholeHostBlock)
{
    // At 48 kHz a 40 Hz tone has a 1200-sample period, so each 1200-sample block ends on a zero
    // crossing and its last 64-sample piece holds only small values. The meters must still show
    // the full 0.4 peak, 20·log10(0.4) ≈ -7.96 dB.
    ProcessorTestRig rig;
    rig.prepare (fs, 2048);
    const auto low = [] (int, long long i) { return 0.4 * std::sin (6.283185307179586 * 40.0 * (double) i / fs); };
    rig.run (2, 1200, low); // each block ends on a zero crossing
    const auto& m = rig->getMeterValues();
    EXPECT_NEAR (MeterValues::get (m.inputPeakDb[0]), 20.0f * std::log10 (0.4f), 0.01f);
    EXPECT_NEAR (MeterValues::get (m.inputPeakDb[1]), 20.0f * std::log10 (0.4f), 0.01f);
    EXPECT_GT (MeterValues::get (m.stagePeakDb[0]), -9.0f);
    EXPECT_GT (MeterValues::get (m.outputPeakDb[0]), -12.0f);
    EXPECT_GT (MeterValues::get (m.outputCorrelation), 0.9f) << "the same tone on both sides";
}
