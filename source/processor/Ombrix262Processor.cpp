#include "processor/Ombrix262Processor.h"

#include <cmath>
#include <set>

#include "gui/window/OmbrixEditor.h"
#include "gui/skin/SkinCache.h"
#include "processor/parameters/BulkChangeHold.h"
#include "support/DebugLog.h"
#include "processor/EditorHookBundles.h"
#include "processor/LatencyNotifier.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/parameters/ParameterLayout.h"
#include "processor/session/PresetFiles.h"
#include "gui/skin/SkinCacheHolder.h"

namespace ombrix
{
namespace
{
// The eleven identifiers registered first: the ten enables, then the oversampling choice.
constexpr std::array<const char*, 11> firstListenedIdentifiers {
    ParameterIds::inputEnable,
    ParameterIds::inputTransformerEnable, ParameterIds::filterEnable, ParameterIds::subcompEnable,
    ParameterIds::hfcompEnable, ParameterIds::hfsoftclipEnable, ParameterIds::compressorEnable,
    ParameterIds::eqEnable, ParameterIds::widthEnable, ParameterIds::outputTransformerEnable,
    ParameterIds::outputOversampling
};

const juce::Identifier& valueProperty()
{
    static const juce::Identifier identifier ("value");
    return identifier;
}

const juce::Identifier& idProperty()
{
    static const juce::Identifier identifier ("id");
    return identifier;
}

const juce::Identifier& paramType()
{
    static const juce::Identifier identifier ("PARAM");
    return identifier;
}

} // namespace

Ombrix262Processor::Ombrix262Processor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "OMBRIX_STATE", createParameterLayout()),
      skinCache (SkinCacheHolder::acquire())
{
    latencyNotifier = std::make_unique<LatencyNotifier> (*this);
    latencyNotifier->startTimer (LatencyNotifier::periodMs);

    DebugLog::getInstance().logStartup ("Ombrix262Processor constructed (instance="
                                        + juce::String ((juce::int64) reinterpret_cast<std::intptr_t> (this)) + ")");

    for (auto* identifier : firstListenedIdentifiers)
        if (parameterTree.getParameter (identifier) != nullptr)
            parameterTree.addParameterListener (identifier, this);

    parameterTree.state.addListener (this);

    const std::set<juce::String> registered (firstListenedIdentifiers.begin(), firstListenedIdentifiers.end());

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (registered.count (ranged->paramID) == 0)
                parameterTree.addParameterListener (ranged->paramID, this);

    snapshotParameterValues();

    editHistory = std::make_unique<EditHistory> (parameterTree, EditHistory::Hooks {
                                                                    [this] { raisePresetChangedRequest(); },
                                                                    [this] {
                                                                        setPresetModified (true);
                                                                        snapshotParameterValues();
                                                                    } });
}

int Ombrix262Processor::reportRequestedLatencyToHost()
{
    const std::scoped_lock lock (latencyReportLock);
    const int samples = requestedLatencySamples.load (std::memory_order_relaxed);
    if (hostLatencySamples.exchange (samples, std::memory_order_relaxed) != samples)
        setLatencySamples (samples);
    return samples;
}

Ombrix262Processor::~Ombrix262Processor()
{
    // The timer stops first, so no tick (nor a posted enable change) reaches a
    // half-destroyed processor.
    latencyNotifier.reset();
    editHistory.reset();

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameterTree.removeParameterListener (ranged->paramID, this);

    parameterTree.state.removeListener (this);
}

//==============================================================================
juce::AudioProcessorEditor* Ombrix262Processor::createEditor()
{
    // Fresh hooks for every window; the processor keeps nothing of the editor, which
    // the framework deletes before the processor.
    auto hooks = createEditorHooks();
    return new gui::OmbrixEditor (*this, parameterTree, std::move (hooks.meteringTaps), std::move (hooks.skinHooks),
                                  std::move (hooks.previousValueHooks), std::move (hooks.presetBarHooks), skinCache.get());
}

bool Ombrix262Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.isDisabled() || out.isDisabled() || in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void Ombrix262Processor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const bool personal = presets::isPersonalParameter (parameterID);

    if (! personal && ! isBulkChangeHoldActive())
        presetModified.store (true, std::memory_order_relaxed);

    if (personal)
        return;

    const int enableIndex = MasterSwitch::enableIndexOf (parameterID);

    if (enableIndex < 0)
        return;

    const bool bulk = isBulkChangeHoldActive();

    // A change may still be told on another thread (a host's own, a format that tells
    // listeners where it sets values), where changing other parameters (and posting
    // with callAsync) could lock and allocate. The latency notifier's tick replays the
    // change on the message thread, together with whether it was part of an applied
    // state: a busy message thread may replay it after the hold.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        enableMailbox.post (enableIndex, newValue >= 0.5f, bulk);
        return;
    }

    applyEnableChange (enableIndex, newValue, bulk);
}

void Ombrix262Processor::applyEnableChange (int enableIndex, float newValue, bool bulk)
{
    // Applied states, presets, favourites and programs are taken as they stand: the
    // master switch must not restore or clear the enables they bring.
    if (bulk)
    {
        masterSwitch.forgetSavedSet();
        return;
    }

    masterSwitch.handleEnableChange (enableIndex, newValue);
}

void Ombrix262Processor::deliverPostedEnableChanges()
{
    // The modified flag was settled when the change was made; only the master switch
    // still has to hear it.
    enableMailbox.drain ([this] (int enableIndex, bool on, bool bulk) {
        applyEnableChange (enableIndex, on ? 1.0f : 0.0f, bulk || isBulkChangeHoldActive());
    });
}

void Ombrix262Processor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != valueProperty())
        return;

    if (isBulkChangeHoldActive())
        return;

    if (tree.isValid() && tree.hasType (paramType()))
    {
        const auto identifier = tree.getProperty (idProperty()).toString();

        if (presets::isPersonalParameter (identifier))
            return;

        // The framework copies parameter values into the tree from a timer that slows
        // to 500 ms when idle, so a preset's copy can trail its bulk-change hold.
        // A copy carries the value the parameter already has.
        if (auto* raw = parameterTree.getRawParameterValue (identifier))
            if ((float) tree.getProperty (property) == raw->load (std::memory_order_relaxed))
                return;
    }

    presetModified.store (true, std::memory_order_relaxed);
}

} // namespace ombrix

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ombrix::Ombrix262Processor();
}
