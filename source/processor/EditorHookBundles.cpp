/*
 * Builds the hook records an editor talks to the processor through. Each hook is a lambda that
 * holds a raw pointer to the processor, or to its loudness meter, and forwards one call.
 * makeMeteringTaps turns the atomic fields of MeterValues into getters, and createEditorHooks adds
 * the loudness, skin, previous-value and preset-bar hooks on top of them. The lambdas own nothing,
 * so they can be called only while the processor lives. The preset bar's notifyPresetChange and
 * snapshotParameterValues must be called in that order to open and then close one undo step.
 */
#include "processor/EditorHookBundles.h"

#include "processor/Ombrix262Processor.h"

namespace ombrix
{
namespace
{
gui::MeteringTaps makeMeteringTaps (const Ombrix262Processor* p)
{
    // Turns a pointer to one atomic member into a reader of that member on this processor's
    // meters, so each single-valued tap below is one line. Every call reads the value afresh
    // through MeterValues::get.
    const auto get = [p] (std::atomic<float> MeterValues::*field) {
        return [p, field] { return MeterValues::get (p->getMeterValues().*field); };
    };
    // The same for the per-stage peak array, indexed by a Stage enumerator cast to size_t.
    const auto stage = [p] (MeterValues::Stage entry) {
        return [p, entry] { return MeterValues::get (p->getMeterValues().stagePeakDb[(std::size_t) entry]); };
    };

    gui::MeteringTaps t;
    t.getInputVuDb = get (&MeterValues::inputVuDb);
    t.getOutputVuDb = get (&MeterValues::outputVuDb);
    // Channel 0 reads slot 0 and every other number, negative ones included, reads slot 1, so the
    // index is always 0 or 1.
    t.getInputPeakDb = [p] (int channel) { return MeterValues::get (p->getMeterValues().inputPeakDb[channel == 0 ? 0u : 1u]); };
    t.getOutputPeakDb = [p] (int channel) { return MeterValues::get (p->getMeterValues().outputPeakDb[channel == 0 ? 0u : 1u]); };
    t.getCorrelation = get (&MeterValues::outputCorrelation);
    t.getSubCompGainReductionDb = get (&MeterValues::subCompGainReductionDb);
    t.getHfCompGainReductionDb = get (&MeterValues::hfCompGainReductionDb);
    t.getHfSoftClipGainReductionDb = get (&MeterValues::hfSoftClipGainReductionDb);
    t.getCompressorGainReductionDb = get (&MeterValues::compressorGainReductionDb);
    t.getSubCompGainReductionLeftDb = get (&MeterValues::subCompGainReductionLeftDb);
    t.getSubCompGainReductionRightDb = get (&MeterValues::subCompGainReductionRightDb);
    t.getHfCompGainReductionLeftDb = get (&MeterValues::hfCompGainReductionLeftDb);
    t.getHfCompGainReductionRightDb = get (&MeterValues::hfCompGainReductionRightDb);
    t.getHfSoftClipGainReductionLeftDb = get (&MeterValues::hfSoftClipGainReductionLeftDb);
    t.getHfSoftClipGainReductionRightDb = get (&MeterValues::hfSoftClipGainReductionRightDb);
    t.getCompressorGainReductionLeftDb = get (&MeterValues::compressorGainReductionLeftDb);
    t.getCompressorGainReductionRightDb = get (&MeterValues::compressorGainReductionRightDb);
    // A flag rather than a level, so it is loaded directly with relaxed ordering instead of
    // through MeterValues::get.
    t.isPowered = [p] { return p->getMeterValues().blockPowered.load (std::memory_order_relaxed); };
    t.getInputTransformerPeakDb = stage (MeterValues::inputTransformerStage);
    t.getFilterPeakDb = stage (MeterValues::filterStage);
    t.getSubCompPeakDb = stage (MeterValues::subCompressorStage);
    t.getHfCompPeakDb = stage (MeterValues::hfCompressorStage);
    t.getHfSoftClipPeakDb = stage (MeterValues::hfSoftClipStage);
    t.getCompressorPeakDb = stage (MeterValues::compressorStage);
    t.getEqPeakDb = stage (MeterValues::eqStage);
    t.getWidthPeakDb = stage (MeterValues::widthStage);
    // Inverts the mono flag, so true means the input is stereo.
    t.isStereoInput = [p] { return ! p->getMeterValues().monoInput.load (std::memory_order_relaxed); };
    t.getOutputTransformerPeakDb = stage (MeterValues::outputTransformerStage);
    return t;
}
} // namespace

EditorHookBundles Ombrix262Processor::createEditorHooks()
{
    EditorHookBundles b;
    // Every lambda below captures this pointer by value and does not own it.
    auto* p = this;
    b.meteringTaps = makeMeteringTaps (p);
    // Captures the meter itself rather than the processor. Each call takes one fresh set of
    // readings and copies five of them, by position, into the GUI's figures.
    b.meteringTaps.getLoudness = [meter = &loudness] {
        const auto r = meter->getReadings();
        return gui::LoudnessFigures { r.shortTermLufs, r.integratedLufs, r.loudnessRangeLu, r.truePeakDb, r.inputSamplePeakDb };
    };
    b.meteringTaps.resetLoudness = [meter = &loudness] { meter->requestReset(); };

    auto& skin = b.skinHooks;
    skin.getSkinName = [p] { return p->getSelectedSkin(); };
    skin.setSkinName = [p] (const juce::String& name) { p->setSelectedSkin (name); };
    skin.getSavedWidth = [p] { return p->getSavedEditorWidth(); };
    skin.setSavedWidth = [p] (int width) { p->setSavedEditorWidth (width); };
    skin.getSavedWidthRevision = [p] { return p->getSavedWidthRevision(); };

    auto& values = b.previousValueHooks;
    values.getPreviousValue = [p] (const juce::String& id) { return p->getPreviousValue (id); };
    values.setPreviousValue = [p] (const juce::String& id, float value) { p->setPreviousValue (id, value); };
    values.getSettledValue = [p] (const juce::String& id) { return p->getSettledValue (id); };
    values.setSettledValue = [p] (const juce::String& id, float value) { p->setSettledValue (id, value); };

    auto& bar = b.presetBarHooks;
    bar.getPresetName = [p] { return p->getLastPresetName(); };
    bar.setPresetName = [p] (const juce::String& name) { p->setLastPresetName (name); };
    bar.getPresetSource = [p] { return p->getLastPresetSource(); };
    bar.setPresetSource = [p] (const juce::String& source) { p->setLastPresetSource (source); };
    bar.getPresetFile = [p] {
        // A path restored from another machine may not be one here.
        const auto path = p->getLastPresetFile();
        // A relative or empty stored path gives juce::File(), the same value as no file at all,
        // because juce::File needs an absolute path.
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    };
    // Stored as the full path name, which getPresetFile checks is absolute when it reads it back.
    bar.setPresetFile = [p] (const juce::File& file) { p->setLastPresetFile (file.getFullPathName()); };
    bar.isPresetModified = [p] { return p->isPresetModified(); };
    bar.setPresetModified = [p] (bool modified) { p->setPresetModified (modified); };
    bar.getFavourite = [p] (int slot) {
        const auto f = p->getFavourite (slot);
        // Copies the slot's three fields, by position, into the GUI's own view type.
        return gui::PresetBarHooks::FavouriteSlotView { f.occupied, f.name, f.state };
    };
    bar.setFavourite = [p] (int slot, const juce::String& name, const juce::ValueTree& state) { p->storeFavourite (slot, name, state); };
    bar.clearFavourite = [p] (int slot) { p->clearFavourite (slot); };
    // A preset or favourite the user loads is one undo step: it opens with the notice
    // and closes with the snapshot the manager takes once the values are in.
    bar.notifyPresetChange = [p] {
        // The bulk step is opened before the request is raised, so that every value the load
        // brings in falls into one undo step. snapshotParameterValues is what closes it.
        p->getEditHistory().openBulkStep();
        p->raisePresetChangedRequest();
    };
    bar.snapshotParameterValues = [p] {
        p->snapshotParameterValues();
        // The step is closed only after both value maps hold the new values.
        p->getEditHistory().closeBulkStep();
    };
    bar.undo = [p] { return p->getEditHistory().undo(); };
    bar.redo = [p] { return p->getEditHistory().redo(); };
    bar.canUndo = [p] { return p->getEditHistory().canUndo(); };
    bar.canRedo = [p] { return p->getEditHistory().canRedo(); };
    bar.switchComparison = [p] { p->getEditHistory().switchComparison(); };
    bar.copyComparison = [p] { p->getEditHistory().copyToOther(); };
    bar.isBActive = [p] { return p->getEditHistory().isBActive(); };

    return b;
}

} // namespace ombrix
