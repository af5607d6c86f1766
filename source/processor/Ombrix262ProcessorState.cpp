// The processor's host state, value store snapshot and programs.

#include "processor/Ombrix262Processor.h"

#include "processor/parameters/BulkChangeHold.h"
#include "processor/parameters/LiveParameters.h"
#include "support/DebugLog.h"
#include "processor/session/FactoryPresets.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/StateCodec.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace ombrix
{

void Ombrix262Processor::snapshotParameterValues()
{
    valueStore.snapshot (*this);
}

bool Ombrix262Processor::writeLiveValues (juce::ValueTree& state) const
{
    // A host's automation reaches the parameters at once and the tree, and the listeners
    // that mark the preset as modified, only when the message thread is told of it, up to
    // 200 ms later. A host saving from its own thread meanwhile gets what it last sent:
    // the live values, which every thread may read, and the modified mark the change will
    // set once it is told.
    bool untoldChange = false;
    for (auto child : state)
    {
        if (! child.hasType (stateIds::param))
            continue;
        const auto id = child[stateIds::id].toString();
        const auto* live = dynamic_cast<const LiveValue*> (parameterTree.getParameter (id));
        const auto* told = parameterTree.getRawParameterValue (id);
        if (live == nullptr || told == nullptr)
            continue;
        const float value = live->liveValue().load (std::memory_order_relaxed);
        child.setProperty (stateIds::value, value, nullptr);
        if (value != told->load (std::memory_order_relaxed) && ! presets::isPersonalParameter (id))
            untoldChange = true;
    }
    return untoldChange && ! isBulkChangeHoldActive();
}

//==============================================================================
void Ombrix262Processor::getStateInformation (juce::MemoryBlock& destination)
{
    // The stores a restored tree still holds are dropped and written afresh below;
    // whatever was put into the tree, the saved root is always the state's own. The
    // framework's copy is safe from any thread.
    auto state = StateCodec::toParameterState (parameterTree.copyState());
    const bool modifiedByUntoldChange = writeLiveValues (state);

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
    state.setProperty (stateIds::presetModified, isPresetModified() || modifiedByUntoldChange ? 1 : 0, nullptr);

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
        restartWithRestoredState();
}

void Ombrix262Processor::restartWithRestoredState()
{
    // What a running engine carries (filter and envelope states, the drift's position in
    // time and its warm-up, the noise streams' positions, the pre-roll it ran with its old
    // seed) would make the restored state sound different from the same state loaded into
    // a new instance, and so differ from one load to the next. So the engine is prepared
    // again, as a new instance with this state would be. Heard output first fades out and
    // holds silence; the restart then fades back in.
    const bool heard = heardSincePreparation.load (std::memory_order_relaxed);
    if (heard)
    {
        restoreSilent.store (false, std::memory_order_relaxed);
        restoreHold.store (true, std::memory_order_relaxed);
        raiseStateRestoredRequest();
        waitForRestoreSilence();
    }

    while (engineBusy.exchange (true, std::memory_order_acquire))
        std::this_thread::yield();

    lastCircuitRaw = lastTrueRailRaw = lastDeviceAgeTested = -1;
    // Every section as a new instance has it: the drift's position in time, warm-up and
    // heat, the heaters, the smoothed settings and what each section only sets up once.
    std::destroy_at (&chain);
    std::construct_at (&chain);
    prepareEngine (hostSampleRate, blockSize);
    restoreHold.store (false, std::memory_order_relaxed);
    // Read again: a first block may have slipped in before the engine was taken.
    if (heard || heardSincePreparation.load (std::memory_order_relaxed))
        restoreFade.triggerRise();
    engineRestarts.fetch_add (1, std::memory_order_relaxed);

    engineBusy.store (false, std::memory_order_release);
}

void Ombrix262Processor::waitForRestoreSilence() const
{
    // The audio thread fades out within 1.5 ms of its next block. A host that has stopped
    // calling, or that holds its own lock around this restore, never gets there: the wait
    // also ends once no block has started for the time of two blocks.
    using Clock = std::chrono::steady_clock;
    const double blockMs = 1000.0 * blockSize / hostSampleRate;
    const auto idleLimit = std::chrono::duration<double, std::milli> (std::clamp (2.0 * blockMs + 10.0, 20.0, 250.0));
    const auto giveUp = Clock::now() + std::chrono::milliseconds (1000);

    auto seen = hostBlocksStarted.load (std::memory_order_relaxed);
    auto lastBlock = Clock::now();
    while (! restoreSilent.load (std::memory_order_acquire) && Clock::now() < giveUp)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (const auto now = hostBlocksStarted.load (std::memory_order_relaxed); now != seen)
        {
            seen = now;
            lastBlock = Clock::now();
        }
        else if (Clock::now() - lastBlock > idleLimit)
        {
            break;
        }
    }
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
