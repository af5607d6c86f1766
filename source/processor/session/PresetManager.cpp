/*
 * Drives preset selection, saving and favourites for a parameter tree, while the current name,
 * source, file, modified flag and favourite slots live behind hooks the owner supplies; an unset
 * getter reads as empty or false and an unset setter does nothing. The entry list holds factory
 * programs first, then user presets. Each apply path refuses bad input first, then sends the
 * preset-change notice, applies and records the current preset inside one bulk-change hold, and
 * snapshots parameter values after the hold ends. Saving is planned first and carried out
 * separately, so a caller can ask the user in between.
 */
#include "processor/session/PresetManager.h"

#include "processor/parameters/BulkChangeHold.h"
#include "processor/session/FactoryPresets.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/PresetNameCache.h"
#include "processor/session/StateCodec.h"
#include "support/ResourceFolders.h"

namespace ombrix::presets
{
namespace
{
constexpr const char* userSource = "user";
constexpr const char* factorySource = "factory";

bool isPlaceholderName (const juce::String& name)
{
    // Names that count as no name at all: Save asks for a new one, and isNameTaken treats them as
    // taken.
    return name.isEmpty() || name == "Init" || name == "Default";
}

// Exactly a factory preset's name, or (for names that must not be taken twice)
// the same ignoring case.
bool isFactoryName (const juce::String& name, bool ignoringCase = false)
{
    for (const auto& program : getFactoryPresetRegistry().getPrograms())
        if (ignoringCase ? program.name.equalsIgnoreCase (name) : program.name == name)
            return true;
    return false;
}

juce::File userFileFor (const juce::File& folder, const juce::String& name)
{
    // Sanitised the way savePreset sanitises, so two names that sanitise alike share one file.
    return folder.getChildFile (sanitisePresetName (name) + presetFileExtension);
}
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& tree, Hooks presetHooks)
    : parameterTree (tree), bulkChangeHold (BulkChangeHold::of (tree)), hooks (std::move (presetHooks))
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

juce::File PresetManager::getCurrentFile() const
{
    return hooks.getPresetFile ? hooks.getPresetFile() : juce::File();
}

juce::String PresetManager::getDisplayName() const
{
    auto name = getName();
    if (name.isEmpty())
        name = "Default";
    // An unnamed, modified preset shows as "Default *".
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

void PresetManager::setCurrent (const juce::String& name, const juce::String& source, const juce::File& file)
{
    if (hooks.setPresetName) hooks.setPresetName (name);
    if (hooks.setPresetSource) hooks.setPresetSource (source);
    if (hooks.setPresetFile) hooks.setPresetFile (file);
    // Whatever was set, the newly current preset starts unmodified.
    setModified (false);
}

void PresetManager::rename (const juce::String& text)
{
    const auto name = text.trim();
    // An empty or all-space name is ignored; otherwise the preset is marked modified, since the
    // stored file still holds the old name.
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
    // Factory entries carry their registry index and no file; user entries carry -1 and their
    // file, and applyEntry picks the load path by that index.
    for (size_t i = 0; i < programs.size(); ++i)
        entries.push_back ({ programs[i].name, {}, (int) i, true });

    for (auto& item : PresetNameCache::getInstance().list (getUserPresetsDirectory()))
        entries.push_back ({ std::move (item.name), std::move (item.file), -1, false });
}

bool PresetManager::isCurrent (const PresetEntry& entry) const
{
    const auto file = getCurrentFile();
    // A factory entry is current only when no file is tracked, the source is factory and the names
    // match exactly.
    if (entry.isFactory)
        return file == juce::File() && getSource() == factorySource && entry.name == getName();

    // A state saved before files were tracked names its user preset only.
    if (file == juce::File())
        return getSource() == userSource && entry.name == getName();
    return entry.file == file;
}

std::vector<size_t> PresetManager::menuOrder() const
{
    std::vector<size_t> order;
    order.reserve (entries.size());
    // User entries come first, then factory ones, each keeping its order in the list.
    for (const bool factory : { false, true })
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].isFactory == factory)
                order.push_back (i);
    return order;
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

    // Sent only after the index check, so a rejected index produces no notice.
    if (hooks.notifyPresetChange)
        hooks.notifyPresetChange();

    {
        // The apply and setCurrent share one hold; the value snapshot runs only once the hold has
        // been released.
        const BulkChangeHoldScope hold (bulkChangeHold);
        presets::applyFactoryPreset (registry, parameterTree, factoryIndex);
        setCurrent (name, factorySource, {});
    }

    if (hooks.snapshotParameterValues)
        hooks.snapshotParameterValues();
    return true;
}

bool PresetManager::loadFile (const juce::File& file)
{
    // A file that cannot be read is refused before the notice: the notice fades the
    // audio out and opens an undo step that only a successful load closes.
    const auto loaded = readPresetParameters (file);
    if (! loaded.isValid())
        return false;

    if (hooks.notifyPresetChange)
        hooks.notifyPresetChange();

    {
        const BulkChangeHoldScope hold (bulkChangeHold);
        applyPresetParameters (loaded, parameterTree);

        // The recorded name comes from the file's name attribute, falling back to its file name.
        const auto info = readPresetInfo (file);
        setCurrent (info.name.isNotEmpty() ? info.name : file.getFileNameWithoutExtension(), userSource, file);
    }

    if (hooks.snapshotParameterValues)
        hooks.snapshotParameterValues();
    return true;
}

bool PresetManager::step (int direction)
{
    // Refreshed first, so stepping sees user presets added or removed since the last listing.
    refreshList();
    const auto order = menuOrder();
    if (order.empty() || direction == 0)
        return false;

    const auto count = (int) order.size();
    int position = -1;
    for (int i = 0; i < count && position < 0; ++i)
        if (isCurrent (entries[order[(size_t) i]]))
            position = i;

    // With 4 entries, position 3 stepping forward gives ((3 + 1) % 4 + 4) % 4 = 0, and position 0
    // stepping back gives ((0 - 1) % 4 + 4) % 4 = 3; with no current entry, forward starts at the
    // first and back at the last.
    const int next = position < 0 ? (direction > 0 ? 0 : count - 1)
                                  : ((position + (direction > 0 ? 1 : -1)) % count + count) % count;
    // The entry is copied: applying it may refresh the list.
    const auto entry = entries[order[(size_t) next]];
    return applyEntry (entry);
}

//==============================================================================
juce::File PresetManager::getUserFolder()
{
    return getUserPresetsDirectory();
}

bool PresetManager::isNameTaken (const juce::String& name) const
{
    // Taken means a placeholder, any factory name ignoring case, an existing file for the
    // sanitised name, or a listed user name ignoring case.
    if (isPlaceholderName (name) || isFactoryName (name, true) || userFileFor (getUserFolder(), name).exists())
        return true;
    for (const auto& entry : entries)
        if (! entry.isFactory && entry.name.equalsIgnoreCase (name))
            return true;
    return false;
}

juce::String PresetManager::proposeFreeName (const juce::String& name) const
{
    const auto trimmed = name.trim();
    if (! isNameTaken (trimmed))
        return trimmed;

    // "Mix 2" goes on as "Mix 3", not "Mix 2 2".
    auto base = trimmed.isEmpty() ? juce::String ("Default") : trimmed;
    int number = 2;
    const auto last = base.fromLastOccurrenceOf (" ", false, false);
    // A trailing number is continued only when it has fewer than nine digits, which keeps the + 1
    // inside int: "Mix 2" goes on at "Mix 3", "Mix 2a" at "Mix 2a 2", and an empty name at
    // "Default 2".
    if (base.containsChar (' ') && last.containsOnly ("0123456789") && last.length() < 9)
    {
        number = last.getIntValue() + 1;
        base = base.upToLastOccurrenceOf (" ", false, false);
    }

    // Each try checks the file system and the entry list, until one name is free.
    for (;; ++number)
        if (const auto candidate = base + " " + juce::String (number); ! isNameTaken (candidate))
            return candidate;
}

juce::String PresetManager::proposeSaveAsName() const
{
    const auto name = getName();
    // A loaded factory preset, or a name equal to one, is offered under a free variant so Save As
    // never proposes a factory name.
    const bool factoryLoaded = getCurrentFile() == juce::File() && (getSource() == factorySource || isFactoryName (name));
    return factoryLoaded || isPlaceholderName (name) ? proposeFreeName (name) : name;
}

PresetManager::SavePlan PresetManager::planWrite (const juce::String& name, const juce::File& target,
                                                  const juce::File& replaces) const
{
    const auto current = getCurrentFile();
    // The loaded file itself is overwritten without asking; any other existing file needs
    // confirmation.
    if (target.exists() && target != current)
        return { SavePlan::Action::askToReplace, name, target, replaces,
                 "Replace the user preset \"" + nameOf (target) + "\"?" };
    return { SavePlan::Action::write, name, target, replaces, {} };
}

PresetManager::SavePlan PresetManager::planSave() const
{
    const auto name = getName();
    const auto file = getCurrentFile();

    // A factory preset is never a target of Save.
    if (file == juce::File())
    {
        // With no tracked file, placeholder and factory names need a new name; any other name goes
        // to a user file of that name.
        if (isPlaceholderName (name) || getSource() == factorySource || isFactoryName (name))
            return { SavePlan::Action::askForName, proposeFreeName (name), {}, {}, {} };
        return planWrite (name, userFileFor (getUserFolder(), name), {});
    }

    if (isPlaceholderName (name))
        return { SavePlan::Action::askForName, proposeFreeName (name), {}, {}, {} };

    // Unrenamed, the loaded file is written whatever its file name says.
    if (name == nameOf (file))
        return { SavePlan::Action::write, name, file, {}, {} };

    // Renamed: the preset moves to the file of its new name, beside the old one.
    const auto target = userFileFor (file.getParentDirectory(), name);
    // When the new name sanitises to the loaded file's own name nothing is replaced; otherwise the
    // old file is removed only after the write succeeds.
    return planWrite (name, target, target == file ? juce::File() : file);
}

PresetManager::SavePlan PresetManager::planSaveAs (const juce::String& typedName) const
{
    const auto name = typedName.trim();
    // A blank typed name yields a default-constructed plan.
    if (name.isEmpty())
        return {};

    // Two names that sanitise to one file name are one preset.
    return planWrite (name, userFileFor (getUserFolder(), name), {});
}

bool PresetManager::carryOut (const SavePlan& plan)
{
    if (plan.action != SavePlan::Action::write && plan.action != SavePlan::Action::askToReplace)
        return false;

    // The user folder is created only for targets inside it.
    if (plan.target.getParentDirectory() == getUserFolder())
        ensureUserPresetsDirectory();
    // An empty target or a failed write leaves the current preset, the old file and the cache as
    // they were.
    if (plan.target == juce::File() || ! writePresetXml (plan.target, plan.name, {}, parameterTree, {}, {}))
        return false;

    // A rename leaves no stale copy behind.
    if (plan.replaces != juce::File() && plan.replaces != plan.target)
    {
        // Deleted only after the new file is written, and the cache is told about its folder.
        plan.replaces.deleteFile();
        PresetNameCache::getInstance().folderChanged (plan.replaces.getParentDirectory());
    }
    // Told before refreshList, which lists user presets through the same cache.
    PresetNameCache::getInstance().folderChanged (plan.target.getParentDirectory());

    // A written preset becomes current and unmodified, with the user source.
    setCurrent (plan.name, userSource, plan.target);
    refreshList();
    return true;
}

//==============================================================================
void PresetManager::deleteUserPreset (const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();
    // The cache is told and the list rebuilt even when there was no file to delete.
    PresetNameCache::getInstance().folderChanged (file.getParentDirectory());
    refreshList();
}

juce::String PresetManager::nameOf (const juce::File& file) const
{
    // Prefers the listed name of the file, then its name attribute, then its file name.
    for (const auto& entry : entries)
        if (! entry.isFactory && entry.file == file)
            return entry.name;
    const auto info = readPresetInfo (file);
    return info.name.isNotEmpty() ? info.name : file.getFileNameWithoutExtension();
}

juce::String PresetManager::deleteQuestion (const juce::File& file) const
{
    return "Remove the user preset \"" + nameOf (file) + "\"?";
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
    // The personal parameter is left out; recall patches in the value current at that time.
    stripPersonalParameters (state);

    auto name = getName();
    // An unnamed state is stored as, say, "Favourite 3" for slot 3.
    if (name.isEmpty())
        name = "Favourite " + juce::String (slot);

    hooks.setFavourite (slot, name, state);
}

bool PresetManager::recallFavourite (int slot)
{
    const auto view = getFavourite (slot);
    // A slot marked occupied without a valid state is refused like an empty one, before any
    // notice.
    if (! view.occupied || ! view.state.isValid())
        return false;

    if (hooks.notifyPresetChange)
        hooks.notifyPresetChange();

    {
        const BulkChangeHoldScope hold (bulkChangeHold);
        // A deep copy with the current oversampling patched in; the slot's tree stays as stored.
        applyParameterState (parameterTree, view.state);
        // Source and file are cleared, so isCurrent matches no list entry and Save treats the
        // result as a preset without a file.
        setCurrent (view.name, {}, {});
    }

    if (hooks.snapshotParameterValues)
        hooks.snapshotParameterValues();
    return true;
}

} // namespace ombrix::presets
