/*
 * Turns the user's parameter gestures, bulk loads and A/B switches into undoable steps of
 * normalized parameter snapshots kept by SettingsHistory. The listener's gesture callbacks open a
 * step at the first begin and record it at the last end. openBulkStep and closeBulkStep bracket a
 * load, and undo and redo apply a step's snapshot through apply. The other A/B setting is guarded
 * by compareLock. A restore on a foreign thread only sets stepsDroppedElsewhere, which the
 * gesture, bulk, undo, redo and switch calls clear before they touch the history.
 */
#include "processor/session/EditHistory.h"

#include "processor/parameters/BulkChangeHold.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/StateCodec.h"

namespace ombrix
{

EditHistory::EditHistory (juce::AudioProcessorValueTreeState& t, Hooks h)
    : tree (t), bulkChangeHold (BulkChangeHold::of (t)), hooks (std::move (h)), parameters (t.processor.getParameters())
{
    // Snapshots have numParameters slots in parameter order, and any parameters past that count go
    // unrecorded.
    jassert (parameters.size() == numParameters);
    for (int i = 0; i < parameters.size(); ++i)
    {
        parameters[i]->addListener (this);
        // The factor is a personal preference, like in presets: never part of a step.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]); ranged != nullptr
                                                                                      && ranged->paramID == ParameterIds::outputOversampling)
            history.ignored.push_back (i);
    }
}

EditHistory::~EditHistory()
{
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

void EditHistory::dropStepsDroppedElsewhere()
{
    // exchange reads and clears the mark in one step, so one restore clears the history once.
    if (stepsDroppedElsewhere.exchange (false))
        history.clear();
}

SettingsHistory::Settings EditHistory::current() const
{
    SettingsHistory::Settings settings {};
    // The values are normalized to 0..1, and slots past the parameter count stay 0.
    for (int i = 0; i < juce::jmin (parameters.size(), numParameters); ++i)
        settings[(size_t) i] = parameters[i]->getValue();
    return settings;
}

void EditHistory::parameterGestureChanged (int index, bool starting)
{
    // Gestures come from the editor; one from elsewhere (a test's thread, a host that
    // calls from its own) is no edit of the user's to take back.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    dropStepsDroppedElsewhere();
    if (starting)
    {
        // Only the first of nested begins takes the snapshot: a linked pair begins twice and ends
        // twice, and the step is recorded once, when the count returns to zero. A new gesture also
        // cancels an open bulk step, so the closeBulkStep that follows records nothing.
        if (openGestures++ == 0)
        {
            gestureBefore = current();
            gestured.fill (false);
            bulkOpen = false;
        }
        // An index out of range still counts as an open gesture but marks no slot.
        if (juce::isPositiveAndBelow (index, numParameters))
            gestured[(size_t) index] = true;
        return;
    }

    // An end without a begin is ignored rather than driving the count negative.
    if (openGestures > 0 && --openGestures == 0)
    {
        // Only gestured slots take their new values. For example, gestures on slots 3 and 4 while
        // the host automates slot 7 give a step whose after differs from its before at slots 3 and
        // 4 only.
        auto after = gestureBefore;
        const auto now = current();
        for (size_t i = 0; i < after.size(); ++i)
            if (gestured[i])
                after[i] = now[i];
        history.record (gestureBefore, after);
    }
}

void EditHistory::openBulkStep()
{
    dropStepsDroppedElsewhere();
    bulkBefore = current();
    bulkOpen = true;
}

void EditHistory::closeBulkStep()
{
    if (! std::exchange (bulkOpen, false))
        return;
    dropStepsDroppedElsewhere();
    // Unlike a gesture, a bulk step records the whole snapshot, because a load changes many
    // parameters.
    history.record (bulkBefore, current());
}

void EditHistory::apply (const SettingsHistory::Settings& settings)
{
    if (hooks.notifyChange)
        hooks.notifyChange();
    {
        // Only parameters whose value differs are set. setValueNotifyingHost sends no gesture, so
        // applying a step records no new one.
        const BulkChangeHoldScope hold (bulkChangeHold);
        for (int i = 0; i < juce::jmin (parameters.size(), numParameters); ++i)
            if (parameters[i]->getValue() != settings[(size_t) i])
                parameters[i]->setValueNotifyingHost (settings[(size_t) i]);
    }
    // afterApply runs once the hold scope has ended.
    if (hooks.afterApply)
        hooks.afterApply();
}

bool EditHistory::undo()
{
    dropStepsDroppedElsewhere();
    auto settings = current();
    int kind = 0;
    // Both undo and redo are refused while any gesture is open. history.undo turns the current
    // values into the step's target and reports the step's kind.
    if (openGestures > 0 || ! history.undo (settings, &kind))
        return false;
    applyStep (settings, kind);
    return true;
}

bool EditHistory::redo()
{
    dropStepsDroppedElsewhere();
    auto settings = current();
    int kind = 0;
    if (openGestures > 0 || ! history.redo (settings, &kind))
        return false;
    applyStep (settings, kind);
    return true;
}

void EditHistory::applyStep (const SettingsHistory::Settings& settings, int kind)
{
    // A switch taken back (or again) switches: the setting it leaves becomes the other.
    if (kind == comparisonSwitch)
    {
        // The full parameter state from before the apply becomes the other setting, and the active
        // flag flips, so undoing a switch also swaps A and B back.
        auto kept = StateCodec::toParameterState (tree.copyState());
        apply (settings);
        const juce::ScopedLock lock (compareLock);
        other = kept;
        bActive = ! bActive.load();
        return;
    }
    apply (settings);
}

//==============================================================================
void EditHistory::switchComparison()
{
    dropStepsDroppedElsewhere();
    const auto before = current();
    auto kept = StateCodec::toParameterState (tree.copyState());
    // other is copied under the lock and applied outside it. An invalid other (a first switch)
    // applies nothing, yet the active letter still flips and a step is still recorded.
    juce::ValueTree target;
    {
        const juce::ScopedLock lock (compareLock);
        target = other;
    }
    if (target.isValid())
    {
        if (hooks.notifyChange)
            hooks.notifyChange();
        const BulkChangeHoldScope hold (bulkChangeHold);
        presets::applyParameterState (tree, target);
    }
    {
        const juce::ScopedLock lock (compareLock);
        other = kept;
        bActive = ! bActive.load();
    }
    history.record (before, current(), comparisonSwitch);
    if (hooks.afterApply)
        hooks.afterApply();
}

void EditHistory::copyToOther()
{
    auto copy = StateCodec::toParameterState (tree.copyState());
    const juce::ScopedLock lock (compareLock);
    other = copy;
}

juce::ValueTree EditHistory::getOtherState() const
{
    const juce::ScopedLock lock (compareLock);
    // Returns a deep copy, so the caller cannot change the kept tree.
    return other.createCopy();
}

void EditHistory::restoreComparison (bool bIsActive, const juce::ValueTree& otherState)
{
    // The state is converted before the lock is taken.
    auto restored = otherState.isValid() ? StateCodec::toParameterState (otherState) : juce::ValueTree();
    {
        const juce::ScopedLock lock (compareLock);
        bActive = bIsActive;
        other = restored;
    }
    // On the message thread the steps are dropped at once; on any other thread only the atomic
    // mark is set.
    if (juce::MessageManager::existsAndIsCurrentThread())
        clear();
    else
        stepsDroppedElsewhere = true;
}

} // namespace ombrix
