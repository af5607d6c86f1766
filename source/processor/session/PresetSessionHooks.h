#pragma once

#include <functional>

#include <juce_data_structures/juce_data_structures.h>

namespace ombrix::presets
{

// What the preset manager needs of the processor beside the parameter tree: the
// preset name, source and modified flag, the five favourite slots, the preset-change
// notice and the value snapshot. The processor fills it for each editor it builds
// (the editor knows it as its preset-bar hooks). Every field may be empty (callers
// skip empty fields; a skipped getter counts as an empty text, false or an empty
// slot) and every field is called on the message thread.
struct PresetSessionHooks
{
    // One favourite slot as the processor holds it. The state is the processor's own
    // stored tree (shared, not a copy): treat it as read-only. An empty view is
    // unoccupied, with an empty name and an invalid tree.
    struct FavouriteSlotView
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };

    std::function<juce::String()> getPresetName;
    std::function<void (const juce::String&)> setPresetName;
    std::function<juce::String()> getPresetSource;
    std::function<void (const juce::String&)> setPresetSource;
    // The preset file loaded or saved last; an empty file when what is loaded is none.
    std::function<juce::File()> getPresetFile;
    std::function<void (const juce::File&)> setPresetFile;
    std::function<bool()> isPresetModified;
    std::function<void (bool)> setPresetModified;
    // Slots 1..5; any other number gives an empty view.
    std::function<FavouriteSlotView (int slot)> getFavourite;
    std::function<void (int slot, const juce::String& name, const juce::ValueTree& state)> setFavourite;
    std::function<void (int slot)> clearFavourite;
    // Asks the audio side to fade around the preset change about to be applied.
    std::function<void()> notifyPresetChange;
    // Both value maps take every parameter's current value.
    std::function<void()> snapshotParameterValues;

    // The user's edits taken back and done again, and the A/B comparison; each applied
    // as one change the host sees. The bar's buttons and the window's keys call them.
    std::function<bool()> undo;
    std::function<bool()> redo;
    std::function<bool()> canUndo;
    std::function<bool()> canRedo;
    std::function<void()> switchComparison;
    std::function<void()> copyComparison;
    std::function<bool()> isBActive;
};

} // namespace ombrix::presets
