#pragma once

#include <array>
#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/session/SettingsHistory.h"

namespace ombrix
{
class BulkChangeHold;

// The user's edits as steps to undo and redo, and the two settings "A" and "B" to
// compare. A step is one gesture on a control (from its first begin to its last end,
// so a linked pair of knobs is one step), one preset or favourite load, or one A/B
// switch; host automation and program changes make none. The history lives with the
// processor, so a window closed and opened again keeps it. Message thread only.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    struct Hooks
    {
        // Asks the audio side to fade around a change about to be applied.
        std::function<void()> notifyChange;
        // Called after each applied undo, redo or switch.
        std::function<void()> afterApply;
    };

    EditHistory (juce::AudioProcessorValueTreeState& tree, Hooks hooks);
    ~EditHistory() override;

    // A bulk change by the user (a preset or favourite load) is about to be applied, and
    // has been: the two calls make it one step.
    void openBulkStep();
    void closeBulkStep();

    bool canUndo() const noexcept { return ! stepsDroppedElsewhere.load() && history.canUndo(); }
    bool canRedo() const noexcept { return ! stepsDroppedElsewhere.load() && history.canRedo(); }
    // Each applies its step as one change the host sees, faded like a preset.
    bool undo();
    bool redo();
    void clear() noexcept
    {
        stepsDroppedElsewhere = false;
        history.clear();
    }
    size_t numUndoSteps() const noexcept { return stepsDroppedElsewhere.load() ? 0 : history.numUndoSteps(); }

    //==========================================================================
    // A/B. The active setting is the one the parameters hold; the other is kept here.
    // The comparison's two calls below, like these, may come from a host's thread that
    // saves the state; they hold a lock of their own.
    bool isBActive() const noexcept { return bActive.load(); }
    // Keeps the current setting as the active one and applies the other (a first
    // switch finds the other equal to the current one). One undo step.
    void switchComparison();
    // The current setting becomes the other one too.
    void copyToOther();
    // The other setting as a parameter state; invalid while it equals the active one.
    juce::ValueTree getOtherState() const;
    // From a restored host state: which one is active, and the other (invalid: equal
    // to the active one). The steps go with the state they belonged to; from another
    // thread (a host's own) they are only marked, and dropped on the message thread
    // before it next reads or records one.
    void restoreComparison (bool bIsActive, const juce::ValueTree& otherState);

private:
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool gestureIsStarting) override;

    // The message thread drops the steps a restore on another thread left behind.
    void dropStepsDroppedElsewhere();
    SettingsHistory::Settings current() const;
    void apply (const SettingsHistory::Settings& settings);
    void applyStep (const SettingsHistory::Settings& settings, int kind);
    static constexpr int comparisonSwitch = 1;

    juce::AudioProcessorValueTreeState& tree;
    BulkChangeHold* const bulkChangeHold;
    Hooks hooks;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    SettingsHistory history;

    int openGestures = 0;
    SettingsHistory::Settings gestureBefore {};
    // The parameters whose gestures the open step holds: a step keeps only their changes,
    // never a host's automation of another parameter told to us meanwhile.
    std::array<bool, numParameters> gestured {};
    bool bulkOpen = false;
    SettingsHistory::Settings bulkBefore {};

    std::atomic<bool> stepsDroppedElsewhere { false };
    std::atomic<bool> bActive { false };
    juce::CriticalSection compareLock;
    juce::ValueTree other;

    JUCE_DECLARE_NON_COPYABLE (EditHistory)
};

} // namespace ombrix
