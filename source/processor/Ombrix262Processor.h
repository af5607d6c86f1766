#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/engine/BypassCrossfade.h"
#include "processor/engine/CutOffFade.h"
#include "processor/engine/DryRing.h"
#include "processor/parameters/EnableChangeMailbox.h"
#include "processor/session/EditHistory.h"
#include "processor/session/FavouriteSlots.h"
#include "processor/engine/HostBypassFade.h"
#include "processor/engine/GlobalOversamplers.h"
#include "processor/engine/InstanceVariation.h"
#include "processor/parameters/MasterSwitch.h"
#include "processor/engine/LoudnessMeter.h"
#include "processor/engine/MeterValues.h"
#include "processor/engine/ParallelMix.h"
#include "processor/parameters/ParameterReferences.h"
#include "processor/session/ParameterValueStore.h"
#include "processor/engine/PlayPositionTracker.h"
#include "processor/engine/ReconfigurationCrossfade.h"
#include "processor/session/SessionStores.h"
#include "processor/engine/SignalChain.h"
#include "processor/engine/StartupGuard.h"
#include "processor/engine/TransitionFade.h"
#include "processor/engine/VuBallistics.h"

namespace ombrix::gui
{
class SkinCache;
}

namespace ombrix
{
struct EditorHookBundles;

// The plug-in's processor: one per plug-in instance. It owns the parameter tree, the
// modelled signal path and its meters, reacts to parameter changes and runs every block
// through the chain at the oversampled rate.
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
    // The host's own bypass: the chain runs on, the output fades to the input delayed by
    // the reported latency.
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    // How long the chain rings after its input stops, to -100 dBFS: about 0.65 s at the
    // defaults, 1.2 s under a +12 dB bass boost at 20 Hz. Hosts that honour it keep a
    // track's plug-ins running that long after its last clip, so an export ends clean.
    double getTailLengthSeconds() const override { return 1.5; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // Fresh hook records bound to this processor, for an editor about to be built
    // (EditorHookBundles.cpp). Message thread.
    EditorHookBundles createEditorHooks();

    // The factory presets as programs (Ombrix262ProcessorState.cpp).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    // The host state: parameters, the stores below and the favourites (Ombrix262ProcessorState.cpp).
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Runs on the thread that told the parameter's listeners: marks the preset as
    // modified and hands enable changes to the master switch on the message thread. A
    // host's automation reaches it on the message thread, after the audio thread has
    // read the new value from the parameter itself.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // A "value" written into a parameter's tree child that differs from the
    // parameter's current value is a change; the framework's copies are not.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }
    // Every parameter, typed and grouped by section; lock-free from any thread.
    const ParameterReferences& getParameterReferences() const noexcept { return parameters; }

    bool isPresetModified() const noexcept { return presetModified.load (std::memory_order_relaxed); }
    void setPresetModified (bool modified) noexcept { presetModified.store (modified, std::memory_order_relaxed); }

    // 1..4 for 2x..16x: the factor the audio thread should switch to, read from the
    // parameter itself, which a host's automation sets on the audio thread.
    int getRequestedOversamplingIndex() const noexcept { return remap::oversamplingIndex (parameters.output.oversampling.raw()); }

    // The audio side stores the latency it wants reported; the latency notifier tells
    // the host on the message thread. Lock-free.
    void setRequestedLatencySamples (int samples) noexcept { requestedLatencySamples.store (samples, std::memory_order_relaxed); }

    // Tells the host the latest requested latency when it differs from the one it was
    // last told, and returns it. Preparation (on whichever thread prepares or restores)
    // and the latency notifier (on the message thread) call it.
    int reportRequestedLatencyToHost();

    LatencyNotifier& getLatencyNotifier() noexcept { return *latencyNotifier; }
    const std::shared_ptr<gui::SkinCache>& getSkinCache() const noexcept { return skinCache; }

    //==============================================================================
    // Stores that travel with the host state. Each takes its own lock; message thread
    // in practice, safe from any thread but the audio thread.
    using FavouriteSlot = ombrix::FavouriteSlot;

    // Both value maps take every parameter's current value.
    void snapshotParameterValues();
    // clang-format off
    float getPreviousValue (const juce::String& id) const     { return valueStore.getPrevious (id, *this); }
    void setPreviousValue (const juce::String& id, float v)   { valueStore.setPrevious (id, v); }
    float getSettledValue (const juce::String& id) const      { return valueStore.getSettled (id, *this); }
    void setSettledValue (const juce::String& id, float v)    { valueStore.setSettled (id, v); }
    // clang-format on

    // Undo and redo of the user's edits, and the A/B comparison; message thread.
    EditHistory& getEditHistory() noexcept { return *editHistory; }

    // Slots 1..5; other numbers give an empty slot and change nothing.
    FavouriteSlot getFavourite (int slot) const { return favouriteSlots.get (slot); }
    void storeFavourite (int slot, const juce::String& name, const juce::ValueTree& state) { favouriteSlots.store (slot, name, state); }
    void clearFavourite (int slot) { favouriteSlots.clear (slot); }

    // clang-format off
    juce::String getLastPresetName() const                    { return sessionStores.getLastPresetName(); }
    void setLastPresetName (const juce::String& name)         { sessionStores.setLastPresetName (name); }
    juce::String getLastPresetSource() const                  { return sessionStores.getLastPresetSource(); }
    void setLastPresetSource (const juce::String& source)     { sessionStores.setLastPresetSource (source); }
    juce::String getLastPresetFile() const                    { return sessionStores.getLastPresetFile(); }
    void setLastPresetFile (const juce::String& path)         { sessionStores.setLastPresetFile (path); }
    juce::String getSelectedSkin() const                      { return sessionStores.getSelectedSkin(); }
    void setSelectedSkin (const juce::String& name)           { sessionStores.setSelectedSkin (name); }
    int getSavedEditorWidth() const noexcept                  { return sessionStores.getSavedEditorWidth(); }
    void setSavedEditorWidth (int width) noexcept             { sessionStores.setSavedEditorWidth (width); }
    unsigned getSavedWidthRevision() const noexcept           { return sessionStores.getSavedWidthRevision(); }
    // clang-format on

    // What the last accepted restore dropped because the state format does not
    // define it (also written to the debug log).
    // clang-format off
    int getDroppedAttributesOnLastRestore() const noexcept    { return droppedOnLastRestore[0].load (std::memory_order_relaxed); }
    int getDroppedElementsOnLastRestore() const noexcept      { return droppedOnLastRestore[1].load (std::memory_order_relaxed); }
    // clang-format on

    //==============================================================================
    // Audio side. Requests for the audio thread, raised from any thread and taken at the
    // next block start: the fade after a restored state, the fade after a preset change,
    // and a reconfiguration to the requested oversampling factor even when it is unchanged
    // (a restored state re-establishes its factor).
    void raiseStateRestoredRequest() noexcept;
    void raisePresetChangedRequest() noexcept;
    void requestOversamplingReconfiguration() noexcept;

    // The values the editor's meters read; lock-free from any thread.
    const MeterValues& getMeterValues() const noexcept { return meterValues; }
    // The output's loudness and true peak and the input's sample peak, measured on a
    // thread of the meter's own.
    LoudnessMeter& getLoudnessMeter() noexcept { return loudness; }

    InstanceVariation& getInstanceVariation() noexcept { return instanceVariation; }
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_relaxed); }

    // Audio-thread state, for tests and diagnostics on the thread that processes.
    int getCurrentOversamplingIndex() const noexcept { return currentOversamplingIndex; }
    int getComputedLatencySamples() const noexcept { return computedLatencySamples; }
    const SignalChain& getSignalChain() const noexcept { return chain; }
    // For measurements that run the configured sections on their own (benchmarks).
    SignalChain& getSignalChainForMeasurement() noexcept { return chain; }
    const ReconfigurationCrossfade& getReconfiguration() const noexcept { return reconfiguration; }
    const BypassCrossfade& getBypass() const noexcept { return bypass; }
    const HostBypassFade& getHostBypass() const noexcept { return hostBypass; }

private:
    // Replays enable changes that arrived off the message thread. Message thread.
    void deliverPostedEnableChanges();
    // Tells the host every parameter's value when a program change asked for it: a host
    // that selects a program off the plug-in's message thread hears of no change otherwise.
    // Message thread.
    void deliverRequestedParameterReport();
    void applyEnableChange (int enableIndex, float newValue, bool bulk);
    // Writes every parameter's live value into a state's "PARAM" children; true when one
    // differs from the tree's copy in a way that will mark the preset as modified once
    // the listeners are told. Any thread.
    bool writeLiveValues (juce::ValueTree& state) const;

    // The block core and what it schedules (Ombrix262ProcessorBlockCore.cpp).
    template <typename T>
    void processHostBlock (juce::AudioBuffer<T>& buffer, bool hostBypassed) noexcept;
    template <typename T>
    void processInSubBlocks (juce::AudioBuffer<T>& buffer) noexcept;
    // A block while a restored state's restart holds the engine: the host's bypass alone.
    template <typename T>
    void playHostBypassAlone (juce::AudioBuffer<T>& buffer) noexcept;
    void startCutOffFade() noexcept;
    int longestLatencySamples() const noexcept;
    template <typename T>
    void processInPieces (T* const* data, int numChannels, int numSamples) noexcept;
    template <typename T>
    void processPiece (T* const* channels, int numChannels, int numSamples) noexcept;
    template <typename T>
    void processBlockCore (T* const* channels, int numChannels, int numSamples) noexcept;
    template <typename T>
    void runProcessedPath (T* const* channels, int numChannels, int nch, int n) noexcept;
    template <typename T>
    void runBypassedPath (T* const* channels, int nch, int n) noexcept;
    template <typename T>
    void runTail (T* const* channels, int numChannels, int nch, int n) noexcept;
    void trackPlayPosition (int numSamples) noexcept;
    void takeBlockStartRequests (bool subBlockStarts) noexcept;
    void runMasterEnableStep (bool subBlockStarts) noexcept;
    void beginSubBlock() noexcept;
    void endSubBlock() noexcept;
    void reprepareForOversampling (int index) noexcept;
    // A host state restored into a prepared instance: the engine starts again from the
    // restored state as a new instance would (Ombrix262ProcessorState.cpp).
    void restartWithRestoredState();
    // Everything prepareToPlay does after logging it, the pre-roll included.
    void prepareEngine (double sampleRate, int samplesPerBlock);
    void waitForRestoreSilence() const;
    int computeLatencySamples() const noexcept;
    void preRoll();

    // Parameters into the sections (Ombrix262ProcessorParameterSync.cpp).
    void syncParametersToDsp (bool subBlockStarts) noexcept;
    void syncSectionParameters (float mix) noexcept;
    void applyCircuit (int circuit, int raw, bool record = true) noexcept;
    void applyVariation (int trueRail, int raw, int ageRow) noexcept;
    void applyDeviceAge (int row) noexcept;
    void applyDriftToTransformers() noexcept;

    juce::AudioProcessorValueTreeState parameterTree;
    ParameterReferences parameters { parameterTree };

    InstanceVariation instanceVariation;
    SignalChain chain;
    enum VuChannel
    {
        inputLeft,
        inputRight,
        outputLeft,
        outputRight
    };
    std::array<VuBallistics, 4> vuMeters;

    std::shared_ptr<gui::SkinCache> skinCache;
    std::atomic<bool> presetModified { false };

    std::atomic<int> requestedLatencySamples { 0 };
    // The latency the host was last told. The framework keeps its copy in a plain int,
    // which the notifier's thread must not read while preparation writes it.
    std::atomic<int> hostLatencySamples { 0 };
    // One teller at a time, each reading the request as it tells it: a tick that read the
    // request before a preparation would otherwise tell the host its older value after the
    // preparation told the new one, and the host (an LV2 one reads it after every block)
    // would compensate by the wrong latency until the next tick. Recursive: a host may
    // prepare again from inside the change notification.
    std::recursive_mutex latencyReportLock;
    std::unique_ptr<LatencyNotifier> latencyNotifier;

    MasterSwitch masterSwitch { parameterTree };
    EnableChangeMailbox enableMailbox;

    std::atomic<int> currentProgram { 0 };
    std::atomic<bool> parameterReportRequested { false };
    SessionStores sessionStores;
    std::atomic<int> droppedOnLastRestore[2] {}; // attributes, elements
    FavouriteSlots favouriteSlots;
    std::unique_ptr<EditHistory> editHistory;
    ParameterValueStore valueStore;

    // Block-core state: written by preparation and the audio thread only.
    std::atomic<bool> prepared { false };
    bool preRolling = false;
    bool monoInput = false;
    bool blockPowered = true;
    int blockSize = 0;
    double hostSampleRate = 48000.0;
    int currentOversamplingIndex = 2;
    int computedLatencySamples = 0;
    int lastReportedLatencySamples = -1;
    int lastCircuitRaw = -1;
    int lastTrueRailRaw = -1;
    int lastDeviceAgeTested = -1;

    MeterValues meterValues;
    LoudnessMeter loudness;
    GlobalOversamplers globalOversamplers;
    DryRing dryRing;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> inputGainSmoother { 1.0 };
    ParallelMix parallelMix;
    float appliedMix = 1.0f;

    // Whatever the chain does once per block, it does once per fixed sub-block of this many
    // host samples, counted from the end of preparation: every host block is cut at their
    // boundaries, so the sound never depends on how long the host's blocks are.
    static constexpr int subBlockLength = 64;
    int subBlockPhase = 0;
    bool subBlockProcessed = false;
    double subBlockSumSquares = 0.0;

    // Peaks over the host's block so far, for the meters: input left and right, output
    // left and right.
    std::array<double, 4> hostBlockPeaks {};
    std::array<double, 3> hostBlockCorrelationSums {}; // left², right², left × right
    int hostBlockCorrelationCount = 0;
    void startHostBlockMeters() noexcept
    {
        hostBlockPeaks.fill (0.0);
        hostBlockCorrelationSums.fill (0.0);
        hostBlockCorrelationCount = 0;
        chain.resetStagePeaks();
    }
    double hostBlockPeak (int which, double piecePeak) noexcept
    {
        auto& peak = hostBlockPeaks[(std::size_t) which];
        peak = std::max (peak, piecePeak);
        return peak;
    }

    ReconfigurationCrossfade reconfiguration;
    BypassCrossfade bypass;
    HostBypassFade hostBypass;
    // The input for the host's bypass, and the latency it is delayed by: the audio
    // thread's and preparation's only, so a restart of the engine never breaks them.
    DryRing hostDryRing;
    int hostBypassDelay = 0;
    // The audio thread's and preparation's only as well: it spans a restart of the engine.
    CutOffFade cutOffFade;
    unsigned restartsHeard = 0;
    bool cutOffFadeStarted = false;
    TransitionFade restoreFade, presetFade, jumpFade;
    PlayPositionTracker playPosition;
    StartupGuard startupGuard;
    std::atomic<bool> stateRestoredRequest { false };
    std::atomic<bool> presetChangedRequest { false };
    std::atomic<bool> reconfigurationRequest { false };

    // The engine is the audio thread's while a host block runs and the restoring thread's
    // while it restarts; the audio thread never waits for it, it plays silence instead.
    std::atomic<bool> engineBusy { false };
    // Set by the first host block after preparation: from then on a restart hides behind
    // the restore fade.
    std::atomic<bool> heardSincePreparation { false };
    std::atomic<unsigned> hostBlocksStarted { 0 };
    // The restore fade holds at silence while a restart waits for it; restoreSilent says
    // it got there.
    std::atomic<bool> restoreHold { false };
    std::atomic<bool> restoreSilent { false };
    // Counts the engine's restarts, so that the audio thread finds one it did not fade out.
    std::atomic<unsigned> engineRestarts { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ombrix262Processor)
};

} // namespace ombrix
