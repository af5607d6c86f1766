#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "processor/session/PresetSessionHooks.h"

namespace ombrix
{
class BulkChangeHold;
}

namespace ombrix::presets
{

// One preset the user can pick: a factory program or a user preset file.
struct PresetEntry
{
    juce::String name;
    juce::File file;       // empty for a factory entry
    int factoryIndex = -1; // position in the factory registry, -1 for a user file
    bool isFactory = false;
};

// The presets behind the preset bar, without a widget: which preset is loaded and
// whether it was changed since, the list of presets, applying a factory preset or a
// preset file, stepping through the list, saving, renaming, deleting, and the
// favourite slots. What is loaded is a file (or a factory entry), not a name: Save
// writes to the file that was loaded, and nothing writes over another user preset
// without asking first. The processor's side of it (name, source, file, modified
// flag, slots) lives behind the hooks, so a manager built for a new window carries
// on where the last one stopped. Message thread only.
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
    // The preset file loaded or saved last; an empty file when what is loaded is none.
    juce::File getCurrentFile() const;
    // The name ("Default" when empty), with " *" while modified.
    juce::String getDisplayName() const;
    bool isModified() const;
    void setModified (bool modified);

    // Renames what is loaded and marks it modified; white space alone changes nothing.
    // No file is written or moved now: the next Save moves the loaded file.
    void rename (const juce::String& text);

    //==========================================================================
    // The list: factory programs first, in registry order, then the user presets in
    // listing order. Names come from the process's name cache, read once per file.
    void refreshList();
    const std::vector<PresetEntry>& getEntries() const noexcept { return entries; }
    // The entry that is loaded: the user preset of the loaded file, or the factory
    // entry of that name when a factory preset is loaded.
    bool isCurrent (const PresetEntry& entry) const;
    // Positions in the entries in the order the menu offers them: the user presets,
    // then the factory ones.
    std::vector<size_t> menuOrder() const;

    //==========================================================================
    // Applying, each as one preset change: the notice to the audio side, the
    // bulk-change hold, the values, the name, source and mark, the value snapshot.
    // False when nothing was applied.
    bool applyEntry (const PresetEntry& entry);
    bool applyFactoryPreset (int factoryIndex, const juce::String& name);
    bool loadFile (const juce::File& file);
    // Applies the entry before (-1) or after (+1) the loaded one in menu order,
    // wrapping at both ends; from nothing loaded, the first or the last. The list is
    // refreshed first. False when there is nothing to step to.
    bool step (int direction);

    //==========================================================================
    // Saving. A plan says what a press means before anything is written, so the
    // caller can ask the user first; carrying it out writes.
    struct SavePlan
    {
        enum class Action
        {
            nothing,
            write,
            askForName,
            askToReplace
        };
        Action action = Action::nothing;
        juce::String name;     // written under, or proposed for the name dialog
        juce::File target;     // the file written
        juce::File replaces;   // the loaded file, removed once a rename is written
        juce::String question; // for askToReplace
    };

    // "Save": writes to the file loaded, or, after a rename, to the file of the new
    // name beside it (removing the old one). With no file loaded it writes the user
    // preset of the name. A factory preset, a name a factory preset has, or a
    // placeholder ("Init", "Default", none) asks for a name, proposing a free one.
    // Any write onto an existing file other than the one loaded asks first.
    SavePlan planSave() const;
    // "Save As" under the typed name (trimmed; empty plans nothing), into the user
    // folder. Writing over an existing file other than the one loaded asks first.
    SavePlan planSaveAs (const juce::String& typedName) const;
    // The name the "Save As" dialog starts with: the current one, or a free one
    // where the current one is a factory preset's or a placeholder.
    juce::String proposeSaveAsName() const;
    // The name itself when no preset has it, else the first of "name 2", "name 3", ...
    // that none has (a number the name ends in counts up instead). A name is had by
    // a factory preset, a user preset file or a user preset's stored name, ignoring
    // case; the placeholders count as had.
    juce::String proposeFreeName (const juce::String& name) const;
    // Writes a plan of action write or askToReplace (once answered yes); false and
    // nothing changed when nothing was written.
    bool carryOut (const SavePlan& plan);

    // The folder user presets are saved into and "Load" opens.
    static juce::File getUserFolder();

    //==========================================================================
    // Deletes a user preset file (a missing one is skipped) and refreshes the list.
    // What is loaded keeps its name even when it named that file.
    void deleteUserPreset (const juce::File& file);
    // The question asked before deleting, naming the preset.
    juce::String deleteQuestion (const juce::File& file) const;
    // The name a user preset file is listed under.
    juce::String nameOf (const juce::File& file) const;

    //==========================================================================
    // The favourite slots, 1..5.
    FavouriteSlotView getFavourite (int slot) const;
    // Stores the parameters (never the personal ones) under the current name, or
    // "Favourite n" when there is none; an occupied slot is overwritten.
    void storeFavourite (int slot);
    // Applies an occupied slot as one preset change and shows its stored name (no
    // file is loaded then); false for an empty one.
    bool recallFavourite (int slot);

private:
    void setCurrent (const juce::String& name, const juce::String& source, const juce::File& file);
    SavePlan planWrite (const juce::String& name, const juce::File& target, const juce::File& replaces) const;
    bool isNameTaken (const juce::String& name) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    BulkChangeHold* const bulkChangeHold;
    Hooks hooks;
    std::vector<PresetEntry> entries;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};

} // namespace ombrix::presets
