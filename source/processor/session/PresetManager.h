#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "processor/session/PresetSessionHooks.h"

namespace ombrix::presets
{

// One preset the user can pick: a factory program or a user preset file.
struct PresetEntry
{
    juce::String name;
    juce::File file;        // empty for a factory entry
    int factoryIndex = -1;  // position in the factory registry, -1 for a user file
    bool isFactory = false;
};

// The presets behind the preset bar, without a widget: which preset is loaded and
// whether it was changed since, the list of presets, applying a factory preset or a
// preset file, saving, renaming, deleting, and the favourite slots. The processor's
// side of it (name, source, modified flag, slots) lives behind the hooks, so a
// manager built for a new window carries on where the last one stopped.
// Message thread only.
class PresetManager
{
public:
    using Hooks = PresetSessionHooks;
    using FavouriteSlotView = Hooks::FavouriteSlotView;

    PresetManager (juce::AudioProcessorValueTreeState& parameterTree, Hooks hooks);

    const Hooks& getHooks() const noexcept { return hooks; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }

    //==========================================================================
    // What is loaded.
    juce::String getName() const;
    juce::String getSource() const;
    // The name ("Default" when empty), with " *" while modified.
    juce::String getDisplayName() const;
    bool isModified() const;
    void setModified (bool modified);

    // Renames what is loaded and marks it modified; white space alone changes nothing.
    // No file is written or moved.
    void rename (const juce::String& text);

    //==========================================================================
    // The list: factory programs first, in registry order, then the user presets.
    void refreshList();
    const std::vector<PresetEntry>& getEntries() const noexcept { return entries; }
    // The entry that is loaded, told apart from a namesake by its source.
    bool isCurrent (const PresetEntry& entry) const;

    //==========================================================================
    // Applying, each as one preset change: the notice to the audio side, the
    // bulk-change hold, the values, the name, source and mark, the value snapshot.
    // False when nothing was applied.
    bool applyEntry (const PresetEntry& entry);
    bool applyFactoryPreset (int factoryIndex, const juce::String& name);
    bool loadFile (const juce::File& file);

    //==========================================================================
    // Saving. A plan says what a press means before anything is written, so the
    // caller can ask the user first; carrying it out writes.
    struct SavePlan
    {
        enum class Action { nothing, write, askForName, askToReplace };
        Action action = Action::nothing;
        juce::String name;       // written under, or proposed for the name dialog
        juce::File target;       // the file written
        juce::String question;   // for askToReplace
    };

    // "Save": a placeholder name asks for a name; anything else writes.
    SavePlan planSave() const;
    // "Save As" under the typed name (trimmed; empty plans nothing). Writing over
    // another user preset asks first.
    SavePlan planSaveAs (const juce::String& typedName) const;
    // The name the "Save As" dialog starts with.
    juce::String proposeSaveAsName() const;
    // Writes a plan of action write or askToReplace (once answered yes); false and
    // nothing changed when nothing was written.
    bool carryOut (const SavePlan& plan);

    // The folder user presets are saved into and "Load" opens.
    static juce::File getUserFolder();

    //==========================================================================
    // Deletes a user preset file (a missing one is skipped) and refreshes the list.
    // What is loaded keeps its name even when it named that file.
    void deleteUserPreset (const juce::File& file);
    // The question asked before deleting.
    juce::String deleteQuestion (const juce::File& file) const;

    //==========================================================================
    // The favourite slots, 1..5.
    FavouriteSlotView getFavourite (int slot) const;
    // Stores the parameters (never the personal ones) under the current name, or
    // "Favourite n" when there is none; an occupied slot is overwritten.
    void storeFavourite (int slot);
    // Applies an occupied slot as one preset change; false for an empty one.
    bool recallFavourite (int slot);

private:
    void markSaved();

    juce::AudioProcessorValueTreeState& parameterTree;
    Hooks hooks;
    std::vector<PresetEntry> entries;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};

} // namespace ombrix::presets
