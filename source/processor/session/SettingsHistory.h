#pragma once

#include <array>
#include <deque>
#include <vector>

#include "processor/parameters/ParameterLayout.h"

namespace ombrix
{

// The undo and redo steps of the user's edits. A step is what one gesture, preset load
// or A/B switch changed: for each parameter it moved, the normalised value before and
// after. Only parameters that differ are kept, and at most `capacity` steps, so the
// history stays small however long the session. Message thread only.
class SettingsHistory
{
public:
    // Normalised values in the order of the parameter table.
    using Settings = std::array<float, numParameters>;

    explicit SettingsHistory (size_t capacity = 200) : capacity (capacity) {}

    // A step from `before` to `after`; nothing when they hold the same settings (the
    // parameters in `ignored`, such as personal preferences, do not count). A new step
    // clears the redo steps.
    // `kind` is the caller's own mark for the step, handed back by undo and redo.
    void record (const Settings& before, const Settings& after, int kind = 0);

    bool canUndo() const noexcept { return ! undoSteps.empty(); }
    bool canRedo() const noexcept { return ! redoSteps.empty(); }
    size_t numUndoSteps() const noexcept { return undoSteps.size(); }

    // The settings to apply to take the last step back (or forward again): `current`
    // with the step's parameters set to their values before (after) it. False when
    // there is nothing to undo (redo).
    bool undo (Settings& current, int* kind = nullptr);
    bool redo (Settings& current, int* kind = nullptr);

    void clear() noexcept;

    // Parameters a step never holds (their index in the table).
    std::vector<int> ignored;

private:
    struct Change
    {
        int index;
        float before, after;
    };
    struct Step
    {
        std::vector<Change> changes;
        int kind = 0;
    };

    size_t capacity;
    std::deque<Step> undoSteps, redoSteps;
};

} // namespace ombrix
