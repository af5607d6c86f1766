#pragma once

#include <atomic>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/EnableChangeMailbox.h"
#include "processor/MasterSwitch.h"
#include "processor/ParameterPointers.h"

namespace ombrix::gui { class SkinCache; }

namespace ombrix
{

// The plug-in's processor: one per plug-in instance. It owns the parameter tree and
// reacts to parameter changes. The modelled signal path is not wired in yet: audio
// passes through unchanged.
class Ombrix262Processor : public juce::AudioProcessor,
                           public juce::AudioProcessorValueTreeState::Listener,
                           public juce::ValueTree::Listener
{
public:
    class LatencyNotifier;

    Ombrix262Processor();
    ~Ombrix262Processor() override;

    //==============================================================================
    const juce::String getName() const override { return "Ombrix 262"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Runs on the thread that changed the parameter: marks the preset as modified,
    // records an oversampling request and hands enable changes to the master switch
    // on the message thread.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // A "value" written into a parameter's tree child that differs from the
    // parameter's current value is a change; the framework's copies are not.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }
    const ParameterPointers& getValuePointers() const noexcept { return valuePointers; }

    // A switch by identifier: the fallback when the tree lacks it. Lock-free.
    bool readSwitch (const char* identifier, bool fallback) const noexcept;

    bool isPresetModified() const noexcept { return presetModified.load (std::memory_order_relaxed); }
    void setPresetModified (bool modified) noexcept { presetModified.store (modified, std::memory_order_relaxed); }

    // 1..4 for 2x..16x: the factor the audio thread should switch to.
    int getRequestedOversamplingIndex() const noexcept { return requestedOversamplingIndex.load (std::memory_order_relaxed); }

    // The audio side stores the latency it wants reported; the latency notifier tells
    // the host on the message thread. Lock-free.
    void setRequestedLatencySamples (int samples) noexcept { requestedLatencySamples.store (samples, std::memory_order_relaxed); }

    LatencyNotifier& getLatencyNotifier() noexcept { return *latencyNotifier; }
    const std::shared_ptr<gui::SkinCache>& getSkinCache() const noexcept { return skinCache; }

private:
    // Replays enable changes that arrived off the message thread. Message thread.
    void deliverPostedEnableChanges();

    ParameterPointers valuePointers;
    juce::AudioProcessorValueTreeState parameterTree;

    std::shared_ptr<gui::SkinCache> skinCache;
    std::atomic<bool> presetModified { false };

    std::atomic<int> requestedLatencySamples { 0 };
    std::unique_ptr<LatencyNotifier> latencyNotifier;

    std::atomic<int> requestedOversamplingIndex { 2 };

    MasterSwitch masterSwitch { parameterTree };
    EnableChangeMailbox enableMailbox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ombrix262Processor)
};

} // namespace ombrix
