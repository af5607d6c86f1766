#include "processor/session/PresetManager.h"

#include "processor/parameters/BulkChangeHold.h"
#include "processor/session/FactoryPresets.h"
#include "processor/session/PresetFiles.h"
#include "support/ResourceFolders.h"
#include "processor/session/StateCodec.h"

namespace ombrix::presets
{
namespace
{
    constexpr const char* userSource = "user";
    constexpr const char* factorySource = "factory";

    bool isPlaceholderName (const juce::String& name)
    {
        return name.isEmpty() || name == "Init" || name == "Default";
    }
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& tree, Hooks presetHooks)
    : parameterTree (tree), hooks (std::move (presetHooks))
{
}

//==============================================================================
juce::String PresetManager::getName() const
{
    return hooks.getPresetName ? hooks.getPresetName() : juce::String();
}

juce::String PresetManager::getSource() const
{
    return hooks.getPresetSource ? hooks.getPresetSource() : juce::String();
}

juce::String PresetManager::getDisplayName() const
{
    auto name = getName();
    if (name.isEmpty())
        name = "Default";
    return isModified() ? name + " *" : name;
}

bool PresetManager::isModified() const
{
    return hooks.isPresetModified && hooks.isPresetModified();
}

void PresetManager::setModified (bool modified)
{
    if (hooks.setPresetModified)
        hooks.setPresetModified (modified);
}

void PresetManager::rename (const juce::String& text)
{
    const auto name = text.trim();
    if (name.isEmpty())
        return;
    if (hooks.setPresetName)
        hooks.setPresetName (name);
    setModified (true);
}

//==============================================================================
void PresetManager::refreshList()
{
    entries.clear();

    const auto& programs = getFactoryPresetRegistry().getPrograms();
    for (size_t i = 0; i < programs.size(); ++i)
        entries.push_back ({ programs[i].name, {}, (int) i, true });

    for (const auto& file : listUserPresets())
    {
        const auto info = readPresetInfo (file);
        entries.push_back ({ info.name.isNotEmpty() ? info.name : file.getFileNameWithoutExtension(), file, -1, false });
    }
}

bool PresetManager::isCurrent (const PresetEntry& entry) const
{
    return entry.name == getName() && getSource() == (entry.isFactory ? factorySource : userSource);
}

//==============================================================================
bool PresetManager::applyEntry (const PresetEntry& entry)
{
    return entry.factoryIndex >= 0 ? applyFactoryPreset (entry.factoryIndex, entry.name) : loadFile (entry.file);
}

bool PresetManager::applyFactoryPreset (int factoryIndex, const juce::String& name)
{
    // An index the registry does not know applies nothing, so it must not claim to have.
    const auto& registry = getFactoryPresetRegistry();
    if (factoryIndex < 0 || factoryIndex >= (int) registry.getEntries().size())
        return false;

    if (hooks.notifyPresetChange)
        hooks.notifyPresetChange();

    {
        const BulkChangeHoldScope hold;
        presets::applyFactoryPreset (registry, parameterTree, factoryIndex);
        if (hooks.setPresetName) hooks.setPresetName (name);
        if (hooks.setPresetSource) hooks.setPresetSource (factorySource);
        setModified (false);
    }

    if (hooks.snapshotParameterValues)
        hooks.snapshotParameterValues();
    return true;
}

bool PresetManager::loadFile (const juce::File& file)
{
    if (hooks.notifyPresetChange)
        hooks.notifyPresetChange();

    {
        const BulkChangeHoldScope hold;
        if (! loadPreset (file, parameterTree))
            return false;

        const auto info = readPresetInfo (file);
        if (hooks.setPresetName)
            hooks.setPresetName (info.name.isNotEmpty() ? info.name : file.getFileNameWithoutExtension());
        if (hooks.setPresetSource) hooks.setPresetSource (userSource);
        setModified (false);
    }

    if (hooks.snapshotParameterValues)
        hooks.snapshotParameterValues();
    return true;
}

//==============================================================================
juce::File PresetManager::getUserFolder()
{
    return getUserPresetsDirectory();
}

juce::String PresetManager::proposeSaveAsName() const
{
    return getName();
}

PresetManager::SavePlan PresetManager::planSave() const
{
    const auto name = getName();
    if (isPlaceholderName (name))
        return { SavePlan::Action::askForName, proposeSaveAsName(), {}, {} };

    return { SavePlan::Action::write, name, getUserFolder().getChildFile (sanitisePresetName (name) + presetFileExtension), {} };
}

PresetManager::SavePlan PresetManager::planSaveAs (const juce::String& typedName) const
{
    const auto name = typedName.trim();
    if (name.isEmpty())
        return {};

    // Two names that sanitise to one file name are one preset. Writing over the
    // current user preset is what Save does; writing over another one asks first.
    const auto folder = getUserFolder();
    const auto target = folder.getChildFile (sanitisePresetName (name) + presetFileExtension);
    const auto current = folder.getChildFile (sanitisePresetName (getName()) + presetFileExtension);
    const bool isCurrentPreset = getSource() == userSource && target == current;

    if (target.existsAsFile() && ! isCurrentPreset)
        return { SavePlan::Action::askToReplace, name, target, "Replace this user preset?" };
    return { SavePlan::Action::write, name, target, {} };
}

bool PresetManager::carryOut (const SavePlan& plan)
{
    if (plan.action != SavePlan::Action::write && plan.action != SavePlan::Action::askToReplace)
        return false;

    if (savePreset (plan.name, {}, parameterTree, {}) == juce::File())
        return false;

    if (hooks.setPresetName) hooks.setPresetName (plan.name);
    markSaved();
    return true;
}

void PresetManager::markSaved()
{
    if (hooks.setPresetSource) hooks.setPresetSource (userSource);
    setModified (false);
    refreshList();
}

//==============================================================================
void PresetManager::deleteUserPreset (const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();
    refreshList();
}

juce::String PresetManager::deleteQuestion (const juce::File&) const
{
    return "Remove this user preset?";
}

//==============================================================================
PresetManager::FavouriteSlotView PresetManager::getFavourite (int slot) const
{
    return hooks.getFavourite ? hooks.getFavourite (slot) : FavouriteSlotView {};
}

void PresetManager::storeFavourite (int slot)
{
    if (! hooks.setFavourite)
        return;

    // The live tree may carry the host state's bookkeeping (the value store and the
    // favourites themselves); a slot holds the parameters only, so slots never nest.
    auto state = StateCodec::toParameterState (parameterTree.copyState());
    stripPersonalParameters (state);

    auto name = getName();
    if (name.isEmpty())
        name = "Favourite " + juce::String (slot);

    hooks.setFavourite (slot, name, state);
}

bool PresetManager::recallFavourite (int slot)
{
    const auto view = getFavourite (slot);
    if (! view.occupied || ! view.state.isValid())
        return false;

    if (hooks.notifyPresetChange)
        hooks.notifyPresetChange();

    {
        const BulkChangeHoldScope hold;
        // A deep copy with the current oversampling patched in; the slot's tree stays as stored.
        applyParameterState (parameterTree, view.state);
    }

    if (hooks.snapshotParameterValues)
        hooks.snapshotParameterValues();
    return true;
}

} // namespace ombrix::presets
