// The processor's host state, value store snapshot and programs.

#include "processor/Ombrix262Processor.h"

#include "processor/parameters/BulkChangeHold.h"
#include "support/DebugLog.h"
#include "processor/session/FactoryPresets.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/StateCodec.h"

namespace ombrix
{

void Ombrix262Processor::snapshotParameterValues()
{
    valueStore.snapshot (*this);
}

//==============================================================================
void Ombrix262Processor::getStateInformation (juce::MemoryBlock& destination)
{
    // The stores a restored tree still holds are dropped and written afresh below;
    // whatever was put into the tree, the saved root is always the state's own.
    auto state = StateCodec::toParameterState (parameterTree.copyState());

    state.setProperty (stateIds::instanceSeed, juce::String::toHexString ((juce::int64) instanceVariation.getSeed()), nullptr);
    state.setProperty (stateIds::selectedSkin, sessionStores.getSelectedSkin(), nullptr);

    // Only a width of our own is saved, never one left in the tree by a restore.
    if (const int width = sessionStores.getSavedEditorWidth(); width > 0)
        state.setProperty (stateIds::editorWidth, width, nullptr);
    else
        state.removeProperty (stateIds::editorWidth, nullptr);

    state.setProperty (stateIds::lastPresetName, sessionStores.getLastPresetName(), nullptr);
    state.setProperty (stateIds::lastPresetSource, sessionStores.getLastPresetSource(), nullptr);
    if (const auto file = sessionStores.getLastPresetFile(); file.isNotEmpty())
        state.setProperty (stateIds::lastPresetFile, file, nullptr);
    else
        state.removeProperty (stateIds::lastPresetFile, nullptr);
    state.setProperty (stateIds::presetModified, isPresetModified() ? 1 : 0, nullptr);

    state.appendChild (valueStore.previousValuesToTree(), nullptr);
    state.appendChild (favouriteSlots.toTree(), nullptr);

    // The A/B setting not in use. A build that knows no comparison drops the child and
    // loads the rest as it always did.
    if (editHistory->isBActive() || editHistory->getOtherState().isValid())
    {
        juce::ValueTree compare (stateIds::compare);
        compare.setProperty (stateIds::active, editHistory->isBActive() ? "B" : "A", nullptr);
        if (auto other = editHistory->getOtherState(); other.isValid())
            compare.appendChild (other, nullptr);
        state.appendChild (compare, nullptr);
    }

    StateCodec::encode (state, destination);
}

void Ombrix262Processor::setStateInformation (const void* data, int sizeInBytes)
{
    StateCodec::Dropped dropped;
    auto state = StateCodec::decode (data, sizeInBytes, &dropped);
    if (! state.isValid())
        return;

    droppedOnLastRestore[0].store (dropped.attributes, std::memory_order_relaxed);
    droppedOnLastRestore[1].store (dropped.elements, std::memory_order_relaxed);
    if (dropped.any())
        DebugLog::getInstance().logStartup ("restored state without " + juce::String (dropped.attributes)
                                            + " unknown attributes and " + juce::String (dropped.elements) + " unknown elements");

    const bool isPrepared = prepared.load (std::memory_order_relaxed);

    if (state.hasProperty (stateIds::instanceSeed))
        instanceVariation.adoptRestoredSeed ((std::uint64_t) state[stateIds::instanceSeed].toString().getHexValue64(), isPrepared);

    if (state.hasProperty (stateIds::selectedSkin))
        sessionStores.setSelectedSkin (state[stateIds::selectedSkin].toString());

    if (state.hasProperty (stateIds::editorWidth))
    {
        const int width = state[stateIds::editorWidth];
        sessionStores.restoreEditorWidth (width);
        if (width < SessionStores::minRestoredWidth || width > SessionStores::maxRestoredWidth)
            state.removeProperty (stateIds::editorWidth, nullptr);
    }

    sessionStores.setLastPresetName (state[stateIds::lastPresetName].toString());
    sessionStores.setLastPresetSource (state[stateIds::lastPresetSource].toString());
    sessionStores.setLastPresetFile (state[stateIds::lastPresetFile].toString());
    setPresetModified (state.hasProperty (stateIds::presetModified) && (int) state[stateIds::presetModified] != 0);

    {
        const BulkChangeHoldScope hold;
        parameterTree.replaceState (state);
        presets::announceAppliedValues (parameterTree);
    }

    const auto previousValues = state.getChildWithName (stateIds::previousValues);
    if (previousValues.isValid())
        valueStore.restorePrevious (previousValues, *this);
    else
        snapshotParameterValues();

    favouriteSlots.restoreFrom (state.getChildWithName (stateIds::favourites));

    // A chunk from before the comparison has none: B starts equal to A.
    const auto compare = state.getChildWithName (stateIds::compare);
    editHistory->restoreComparison (compare[stateIds::active].toString() == "B", compare.getChild (0));

    // The restored factor is re-established on the audio thread even when unchanged.
    requestOversamplingReconfiguration();

    if (isPrepared)
        raiseStateRestoredRequest();
}

//==============================================================================
int Ombrix262Processor::getNumPrograms()
{
    return (int) presets::getFactoryPresetRegistry().getPrograms().size();
}

int Ombrix262Processor::getCurrentProgram()
{
    return currentProgram.load (std::memory_order_relaxed);
}

const juce::String Ombrix262Processor::getProgramName (int index)
{
    const auto& programs = presets::getFactoryPresetRegistry().getPrograms();
    return index >= 0 && index < (int) programs.size() ? programs[(size_t) index].name : juce::String();
}

void Ombrix262Processor::setCurrentProgram (int index)
{
    const auto& registry = presets::getFactoryPresetRegistry();
    if (index < 0 || index >= (int) registry.getPrograms().size())
        return;

    currentProgram.store (index, std::memory_order_relaxed);
    raisePresetChangedRequest();

    const BulkChangeHoldScope hold;
    presets::applyFactoryPreset (registry, parameterTree, index);
    presets::announceAppliedValues (parameterTree);
    snapshotParameterValues();

    // What the editor names is what the host just selected.
    sessionStores.setLastPresetName (registry.getPrograms()[(size_t) index].name);
    sessionStores.setLastPresetSource ("factory");
    sessionStores.setLastPresetFile ({});
    setPresetModified (false);
    DebugLog::getInstance().logStartup ("applied factory preset " + juce::String (index) + ": "
                                        + registry.getPrograms()[(size_t) index].name);

    // Set on the message thread, every value already reached the host as it was set; a host
    // that selects programs from its own thread keeps showing the old values unless each
    // one is reported again from the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        parameterReportRequested.store (true);
}

void Ombrix262Processor::deliverRequestedParameterReport()
{
    if (! parameterReportRequested.exchange (false))
        return;

    // The values are unchanged, so no listener of ours hears of them; the hold still keeps
    // the report from reading as an edit.
    const BulkChangeHoldScope hold;
    for (auto* parameter : getParameters())
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getValue());
        parameter->endChangeGesture();
    }
}

} // namespace ombrix
