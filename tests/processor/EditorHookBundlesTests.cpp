/*
 * Tests the hook bundles the processor hands to an editor: metering taps, skin hooks,
 * previous-value hooks and preset-bar hooks. Each bundle comes from createEditorHooks and reads or
 * writes the processor's own state, so the tests set a value on one side and check it on the
 * other. Meter tests write the processor's MeterValues directly and compare them with the taps.
 * Audio tests drive a ProcessorTestRig and then read the taps. The loudness test polls, because
 * the meter and its reset work on a worker and their results arrive later.
 */
#include <gtest/gtest.h>

#include "ProcessorTestRig.h"
#include "processor/EditorHookBundles.h"
#include "processor/session/StateCodec.h"

#include <thread>

using ombrix::EditorHookBundles;
using ombrix::MeterValues;

namespace
{
// Every tap of the record, in field order, as a float.
std::vector<float> readAllTaps (const ombrix::gui::MeteringTaps& t)
{
    // The order here is the order the expected vectors below use: the stage peaks sit between the
    // powered and stereo flags. Booleans become 1 or 0 so that one float vector can hold every
    // tap.
    return { t.getInputVuDb(), t.getOutputVuDb(), t.getInputPeakDb (0), t.getInputPeakDb (1), t.getOutputPeakDb (0),
             t.getOutputPeakDb (1), t.getCorrelation(), t.getSubCompGainReductionDb(), t.getHfCompGainReductionDb(),
             t.getHfSoftClipGainReductionDb(), t.getCompressorGainReductionDb(), t.getSubCompGainReductionLeftDb(),
             t.getSubCompGainReductionRightDb(), t.getHfCompGainReductionLeftDb(), t.getHfCompGainReductionRightDb(),
             t.getHfSoftClipGainReductionLeftDb(), t.getHfSoftClipGainReductionRightDb(),
             t.getCompressorGainReductionLeftDb(), t.getCompressorGainReductionRightDb(), t.isPowered() ? 1.0f : 0.0f,
             t.getInputTransformerPeakDb(), t.getFilterPeakDb(), t.getSubCompPeakDb(), t.getHfCompPeakDb(),
             t.getHfSoftClipPeakDb(), t.getCompressorPeakDb(), t.getEqPeakDb(), t.getWidthPeakDb(),
             t.isStereoInput() ? 1.0f : 0.0f, t.getOutputTransformerPeakDb() };
}

// Builds a minimal state tree holding one input-gain parameter entry, used as the stored state of
// a favourite slot.
juce::ValueTree paramState (float v)
{
    juce::ValueTree s (ombrix::stateIds::state);
    s.appendChild (juce::ValueTree (ombrix::stateIds::param, { { ombrix::stateIds::id, "input-gain" }, { ombrix::stateIds::value, v } }), nullptr);
    return s;
}
} // namespace

// Every field is a std::function and the check treats all of them as one size, so adding or
// removing a field changes the byte count and fails here.
TEST (EditorHookBundles, RecordsHoldTheirFieldCounts)
{
    // 28 taps and the loudness reader and reset, 5 skin, 4 value-store and 20 preset-bar fields, nothing else.
    EXPECT_EQ (sizeof (ombrix::gui::MeteringTaps), 30 * sizeof (std::function<float()>));
    EXPECT_EQ (sizeof (ombrix::gui::SkinHooks), 5 * sizeof (std::function<int()>));
    EXPECT_EQ (sizeof (ombrix::gui::PreviousValueHooks), 4 * sizeof (std::function<int()>));
    EXPECT_EQ (sizeof (ombrix::gui::PresetBarHooks), 20 * sizeof (std::function<int()>));
}

// Taps created before preparation read the resting values: -60 for both VU meters, -120 for every
// peak, -2 for correlation, 0 for all twelve gain reductions, and both the powered and stereo
// flags set.
TEST (EditorHookBundles, TapsReadStartValuesBeforePreparation)
{
    ombrix::Ombrix262Processor p;
    const auto hooks = p.createEditorHooks();
    const auto v = readAllTaps (hooks.meteringTaps);

    const std::vector<float> expected { -60, -60, -120, -120, -120, -120, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                        -120, -120, -120, -120, -120, -120, -120, -120, 1, -120 };
    EXPECT_EQ (v, expected);
}

TEST (EditorHookBundles, EveryTapReadsItsOwnMeterValue)
{
    // A distinct number in every meter value shows each tap reads its own field.
    ombrix::Ombrix262Processor p;
    // getMeterValues returns a const reference; the cast lets the test write the fields that the
    // audio side would normally write.
    auto& m = const_cast<MeterValues&> (p.getMeterValues());
    float next = 1.0f;
    // Each put stores 1, 2, 3 and so on in call order, so the first 19 fields below read back as 1
    // to 19 in tap order.
    const auto put = [&next] (std::atomic<float>& a) { MeterValues::put (a, next); next += 1.0f; };

    put (m.inputVuDb);
    put (m.outputVuDb);
    put (m.inputPeakDb[0]);
    put (m.inputPeakDb[1]);
    put (m.outputPeakDb[0]);
    put (m.outputPeakDb[1]);
    put (m.outputCorrelation);
    put (m.subCompGainReductionDb);
    put (m.hfCompGainReductionDb);
    put (m.hfSoftClipGainReductionDb);
    put (m.compressorGainReductionDb);
    put (m.subCompGainReductionLeftDb);
    put (m.subCompGainReductionRightDb);
    put (m.hfCompGainReductionLeftDb);
    put (m.hfCompGainReductionRightDb);
    put (m.hfSoftClipGainReductionLeftDb);
    put (m.hfSoftClipGainReductionRightDb);
    put (m.compressorGainReductionLeftDb);
    put (m.compressorGainReductionRightDb);
    // Both flags are set opposite to their start values, so they read back as 0, and a tap bound
    // to the wrong flag would show up.
    m.blockPowered = false;
    // stagePeakDb[0] to [7] feed the eight stage taps from input transformer to width.
    // stagePeakDb[8] feeds the output transformer peak, which comes after the stereo flag in tap
    // order.
    for (size_t i = 0; i < 8; ++i)
        MeterValues::put (m.stagePeakDb[i], 100.0f + (float) i);
    m.monoInput = true;
    MeterValues::put (m.stagePeakDb[8], 108.0f);

    const auto v = readAllTaps (p.createEditorHooks().meteringTaps);
    std::vector<float> expected;
    for (int i = 1; i <= 19; ++i)
        expected.push_back ((float) i);
    expected.push_back (0.0f); // not powered
    for (int i = 0; i < 8; ++i)
        expected.push_back (100.0f + (float) i);
    expected.push_back (0.0f); // mono
    expected.push_back (108.0f);
    EXPECT_EQ (v, expected);
}

// Only channel 0 reads the left value; 1, an out-of-range 7 and a negative -1 all read the right
// one.
TEST (EditorHookBundles, PeakTapsTakeLeftForChannelZeroAndRightForAnyOther)
{
    ombrix::Ombrix262Processor p;
    auto& m = const_cast<MeterValues&> (p.getMeterValues());
    MeterValues::put (m.inputPeakDb[0], -11.0f);
    MeterValues::put (m.inputPeakDb[1], -22.0f);
    MeterValues::put (m.outputPeakDb[0], -33.0f);
    MeterValues::put (m.outputPeakDb[1], -44.0f);

    const auto taps = p.createEditorHooks().meteringTaps;
    EXPECT_EQ (taps.getInputPeakDb (0), -11.0f);
    EXPECT_EQ (taps.getOutputPeakDb (0), -33.0f);
    for (int channel : { 1, 7, -1 })
    {
        EXPECT_EQ (taps.getInputPeakDb (channel), -22.0f) << channel;
        EXPECT_EQ (taps.getOutputPeakDb (channel), -44.0f) << channel;
    }
}

// The taps are fetched once and read again after later blocks. This shows they read live values
// rather than a copy: switching inputEnable off shows up through the same taps.
TEST (EditorHookBundles, TapsFollowTheAudioSide)
{
    ProcessorTestRig rig;
    rig.prepare (48000.0, 480);
    rig.run (20, 480, ProcessorTestRig::sine (0.5, 1000.0, 48000.0));
    const auto taps = rig->createEditorHooks().meteringTaps;
    // A 0.5 sine peaks near -6 dBFS, so -12 leaves margin.
    EXPECT_GT (taps.getInputPeakDb (0), -12.0f);
    EXPECT_GT (taps.getOutputVuDb(), -60.0f);
    EXPECT_GT (taps.getInputTransformerPeakDb(), -120.0f);
    EXPECT_TRUE (taps.isPowered());
    EXPECT_TRUE (taps.isStereoInput());

    rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
    rig.run (20, 480, ProcessorTestRig::sine (0.5, 1000.0, 48000.0));
    EXPECT_FALSE (taps.isPowered());
}

TEST (EditorHookBundles, LoudnessHooksReadTheMeterAndResetItOnItsWorker)
{
    if (! ombrix::LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    // The unit off passes the input through: a -23 dBFS 1 kHz stereo sine is -23 LUFS,
    // and each figure lands in its own field.
    ProcessorTestRig rig;
    rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
    rig.prepare (48000.0, 480);
    // 400 blocks of 480 samples are 4 s at 48 kHz, long enough for the integrated and short-term
    // figures to settle.
    rig.runMeasured (400, 480, ProcessorTestRig::sine (std::pow (10.0, -23.0 / 20.0), 1000.0, 48000.0));
    const auto taps = rig->createEditorHooks().meteringTaps;

    // Polls every 10 ms for up to 20 s until the condition holds, then returns the latest reading
    // either way, so a timeout surfaces as a value mismatch in the expectations.
    const auto waitFor = [&] (auto condition) {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! condition (taps.getLoudness()) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        return taps.getLoudness();
    };
    const auto measured = waitFor ([] (const auto& f) { return std::abs (f.integratedLufs + 23.0) < 0.2; });
    EXPECT_NEAR (measured.integratedLufs, -23.0, 0.2);
    EXPECT_NEAR (measured.shortTermLufs, -23.0, 0.2);
    EXPECT_NEAR (measured.truePeakDb, -23.0, 0.3);
    // The sample peak of a sine with amplitude 10^(-23/20) is exactly -23 dB, hence a tighter
    // tolerance than for true peak.
    EXPECT_NEAR (measured.inputSamplePeakDb, -23.0, 0.05);
    EXPECT_LT (measured.loudnessRangeLu, 1.0);

    // After the reset the figures read negative infinity; the wait watches the integrated value
    // for that.
    taps.resetLoudness();
    const auto cleared = waitFor ([] (const auto& f) { return std::isinf (f.integratedLufs); });
    EXPECT_TRUE (std::isinf (cleared.integratedLufs) && cleared.integratedLufs < 0.0);
    EXPECT_TRUE (std::isinf (cleared.truePeakDb) && cleared.truePeakDb < 0.0);
    EXPECT_TRUE (std::isinf (cleared.inputSamplePeakDb) && cleared.inputSamplePeakDb < 0.0);
}

// Skin names are matched exactly. "Amok" with a capital and "other" are ignored, and both the
// stored name and the processor's selection stay as they were.
TEST (EditorHookBundles, SkinHooksStoreOnlyTheTwoSkinNamesExactly)
{
    ombrix::Ombrix262Processor p;
    const auto skin = p.createEditorHooks().skinHooks;
    EXPECT_EQ (skin.getSkinName(), "nevy");

    skin.setSkinName ("Amok");
    EXPECT_EQ (skin.getSkinName(), "nevy");
    skin.setSkinName ("amok");
    EXPECT_EQ (skin.getSkinName(), "amok");
    EXPECT_EQ (p.getSelectedSkin(), "amok");
    skin.setSkinName ("other");
    EXPECT_EQ (skin.getSkinName(), "amok");

    EXPECT_EQ (skin.getSavedWidth(), 0);
    skin.setSavedWidth (123456); // stored as given: the editor keeps it within its limits
    EXPECT_EQ (p.getSavedEditorWidth(), 123456);
    EXPECT_EQ (skin.getSavedWidth(), 123456);
    // The hook and the processor report the same revision counter.
    EXPECT_EQ (skin.getSavedWidthRevision(), p.getSavedWidthRevision());
}

// A width arriving through setStateInformation raises the revision by exactly one, so a reader
// comparing revisions can tell a restored width from one it already read.
TEST (EditorHookBundles, SavedWidthRevisionCountsRestoredWidths)
{
    ombrix::Ombrix262Processor source;
    source.setSavedEditorWidth (1600);
    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);

    ombrix::Ombrix262Processor p;
    const auto skin = p.createEditorHooks().skinHooks;
    const auto before = skin.getSavedWidthRevision();
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (skin.getSavedWidth(), 1600);
    EXPECT_EQ (skin.getSavedWidthRevision(), before + 1);
}

// The hooks and the processor share one store, so values set through the hooks read back from p.
// snapshotParameterValues on the preset bar overwrites both the previous and the settled value
// with the parameter's current value.
TEST (EditorHookBundles, PreviousValueHooksReachTheValueStore)
{
    ombrix::Ombrix262Processor p;
    const auto values = p.createEditorHooks().previousValueHooks;

    // An identifier the store does not hold reads 0.
    p.getParameterTree().getParameter ("input-gain")->setValueNotifyingHost (p.getParameterTree().getParameter ("input-gain")->convertTo0to1 (3.0f));
    const float current = p.getParameterTree().getRawParameterValue ("input-gain")->load();
    EXPECT_EQ (values.getPreviousValue ("no-such-parameter"), 0.0f);

    values.setPreviousValue ("input-gain", -4.5f);
    values.setSettledValue ("input-gain", 2.5f);
    EXPECT_EQ (values.getPreviousValue ("input-gain"), -4.5f);
    EXPECT_EQ (values.getSettledValue ("input-gain"), 2.5f);
    EXPECT_EQ (p.getPreviousValue ("input-gain"), -4.5f);
    EXPECT_EQ (p.getSettledValue ("input-gain"), 2.5f);

    p.createEditorHooks().presetBarHooks.snapshotParameterValues();
    EXPECT_EQ (values.getPreviousValue ("input-gain"), current);
    EXPECT_EQ (values.getSettledValue ("input-gain"), current);
}

// Name, source and modified flag set through the preset bar are the processor's own fields, read
// back through both paths.
TEST (EditorHookBundles, PresetBarHooksReachNameSourceAndModifiedFlag)
{
    ombrix::Ombrix262Processor p;
    const auto bar = p.createEditorHooks().presetBarHooks;

    bar.setPresetName ("Loud");
    bar.setPresetSource ("user");
    EXPECT_EQ (bar.getPresetName(), "Loud");
    EXPECT_EQ (bar.getPresetSource(), "user");
    EXPECT_EQ (p.getLastPresetName(), "Loud");
    EXPECT_EQ (p.getLastPresetSource(), "user");

    bar.setPresetModified (true);
    EXPECT_TRUE (p.isPresetModified());
    EXPECT_TRUE (bar.isPresetModified());
    bar.setPresetModified (false);
    EXPECT_FALSE (bar.isPresetModified());
}

// The view's state is the same ValueTree object as the processor's (ValueTree == compares
// identity), not a detached copy. Slots 0, 6 and -3 give an empty view: unoccupied, no name and an
// invalid tree.
TEST (EditorHookBundles, FavouriteViewsShareTheStoredTreeAndOutOfRangeSlotsAreEmpty)
{
    ombrix::Ombrix262Processor p;
    const auto bar = p.createEditorHooks().presetBarHooks;

    bar.setFavourite (1, "First", paramState (2.0f));
    const auto view = bar.getFavourite (1);
    EXPECT_TRUE (view.occupied);
    EXPECT_EQ (view.name, "First");
    EXPECT_TRUE (view.state.isEquivalentTo (paramState (2.0f)));
    EXPECT_EQ (view.state, p.getFavourite (1).state) << "the view shares the processor's tree";

    for (int slot : { 0, 6, -3 })
    {
        const auto empty = bar.getFavourite (slot);
        EXPECT_FALSE (empty.occupied) << slot;
        EXPECT_TRUE (empty.name.isEmpty()) << slot;
        EXPECT_FALSE (empty.state.isValid()) << slot;
    }

    // Clearing through the hooks empties the processor's slot as well.
    bar.clearFavourite (1);
    EXPECT_FALSE (bar.getFavourite (1).occupied);
    EXPECT_FALSE (p.getFavourite (1).occupied);
}

// With the unit off the output is the input, so a zero at sample 8 of the next block shows the
// preset fade. The block-core tests give the same 8-sample fade-out for a raised preset change.
TEST (EditorHookBundles, PresetChangeNoticeFadesTheNextBlock)
{
    ProcessorTestRig rig;
    rig.set (ombrix::ParameterIds::inputEnable, 0.0f); // the fade then acts on the input itself
    rig.prepare (48000.0, 480);
    // Two blocks first, so the output is at a steady 0.5 before the notice.
    rig.run (2, 480, ProcessorTestRig::dc (0.5));

    rig->createEditorHooks().presetBarHooks.notifyPresetChange();
    rig.clearOutput();
    rig.run (1, 480, ProcessorTestRig::dc (0.5));
    EXPECT_EQ (rig.out[0][8], 0.0);
}

// Values set through one bundle outlive it: a later createEditorHooks reads the same name and
// skin. The meters are still at rest because no audio has run.
TEST (EditorHookBundles, ASecondOpeningGetsFreshBundlesOnTheSameValues)
{
    ombrix::Ombrix262Processor p;
    auto first = std::make_unique<EditorHookBundles> (p.createEditorHooks());
    first->presetBarHooks.setPresetName ("Kept");
    first->skinHooks.setSkinName ("amok");
    first.reset();

    const auto second = p.createEditorHooks();
    EXPECT_EQ (second.presetBarHooks.getPresetName(), "Kept");
    EXPECT_EQ (second.skinHooks.getSkinName(), "amok");
    EXPECT_EQ (second.meteringTaps.getInputVuDb(), -60.0f);
}
