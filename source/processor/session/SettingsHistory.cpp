/*
 * Edits are kept as differences. record compares two whole settings arrays and keeps only the
 * parameters that moved and are not ignored. undo and redo write those values into the caller's
 * array and move the step from one stack to the other, leaving it to the caller to apply the
 * result.
 */
#include "processor/session/SettingsHistory.h"

#include <algorithm>

namespace ombrix
{

void SettingsHistory::record (const Settings& before, const Settings& after, int kind)
{
    Step step;
    step.kind = kind;
    // The comparison is exact float inequality. For example, before[3] = 0.2 and after[3] = 0.5,
    // with 3 not in ignored, gives the change {3, 0.2, 0.5}.
    for (int i = 0; i < numParameters; ++i)
        if (before[(size_t) i] != after[(size_t) i] && std::find (ignored.begin(), ignored.end(), i) == ignored.end())
            step.changes.push_back ({ i, before[(size_t) i], after[(size_t) i] });

    if (step.changes.empty())
        return;

    undoSteps.push_back (std::move (step));
    // Steps past capacity are dropped oldest first: with a capacity of 200, the 201st step evicts
    // the first.
    while (undoSteps.size() > capacity)
        undoSteps.pop_front();
    // This runs only for a step with changes, so an edit that moved nothing keeps the redo steps.
    redoSteps.clear();
}

bool SettingsHistory::undo (Settings& current, int* kind)
{
    if (undoSteps.empty())
        return false;
    // Only the step's parameters are written; every other entry of current keeps what the caller
    // passed in.
    for (const auto& change : undoSteps.back().changes)
        current[(size_t) change.index] = change.before;
    if (kind != nullptr)
        *kind = undoSteps.back().kind;
    redoSteps.push_back (std::move (undoSteps.back()));
    undoSteps.pop_back();
    return true;
}

bool SettingsHistory::redo (Settings& current, int* kind)
{
    if (redoSteps.empty())
        return false;
    for (const auto& change : redoSteps.back().changes)
        current[(size_t) change.index] = change.after;
    if (kind != nullptr)
        *kind = redoSteps.back().kind;
    undoSteps.push_back (std::move (redoSteps.back()));
    redoSteps.pop_back();
    return true;
}

void SettingsHistory::clear() noexcept
{
    undoSteps.clear();
    redoSteps.clear();
}

} // namespace ombrix
