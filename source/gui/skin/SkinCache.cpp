/*
 * Caches parsed skins by name under one critical section. getOrLoad answers from the map, or else
 * checks the name, finds the skin's folder under the skins directory, runs the loader and stores
 * only a successful result. contains just looks the name up.
 */
#include "gui/skin/SkinCache.h"

#include "support/ResourceFolders.h"

namespace ombrix::gui
{

SkinCache::SkinCache() : SkinCache (loadSkinLayout) {}
SkinCache::SkinCache (Loader skinLoader) : loader (std::move (skinLoader)) {}
SkinCache::~SkinCache() = default;

bool SkinCache::isPlainFolderName (const juce::String& skinName)
{
    return skinName.isNotEmpty() && skinName != "." && skinName != ".."
           && ! skinName.containsAnyOf ("/\\") && ! skinName.containsChar (0);
}

bool SkinCache::getOrLoad (const juce::String& skinName, SkinData& out)
{
    const juce::ScopedLock sl (lock);

    if (const auto cached = skins.find (skinName); cached != skins.end())
    {
        out = cached->second;
        return true;
    }

    // The name is joined to a folder path: "..", a separator or an absolute path
    // would lead out of the skins folder.
    if (! isPlainFolderName (skinName))
        return false;

    const auto skinsFolder = getSkinsDirectory();
    if (skinsFolder == juce::File() || ! skinsFolder.isDirectory())
        return false;

    const auto folder = skinsFolder.getChildFile (skinName);
    if (! folder.isDirectory())
        return false;

    SkinData fresh;
    // A loader that returns true but leaves loaded false still counts as a failure. Nothing is
    // stored, so the next call reads the folder again.
    if (! loader (fresh, folder) || ! fresh.loaded)
        return false;

    skins.emplace (skinName, fresh);
    out = std::move (fresh);
    return true;
}

bool SkinCache::contains (const juce::String& skinName) const
{
    const juce::ScopedLock sl (lock);
    return skins.find (skinName) != skins.end();
}

} // namespace ombrix::gui
