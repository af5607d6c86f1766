#pragma once

#include <functional>
#include <map>

#include "gui/skin/SkinData.h"

namespace ombrix::gui
{

// The parsed skins of the process, shared by every live processor (through
// SkinCacheHolder). Each skin is parsed and its sprites decoded at most once per
// cache; editors get copies whose images share the pixel data.
class SkinCache
{
public:
    // Reads one skin folder; the cache calls it with its lock held.
    using Loader = std::function<bool (SkinData& target, const juce::File& skinFolder)>;

    SkinCache();
    // A cache that reads skins through the given loader instead of the skin format's
    // own, for a caller that must see or pace each load.
    explicit SkinCache (Loader skinLoader);
    ~SkinCache();

    // The skin of that name, from the cache or freshly loaded from the skins folder,
    // copied into out. False (out untouched) when it cannot be loaded; a failed skin
    // is tried again on the next call, a loaded one is never read from disk again.
    // Holds the cache's lock for the whole call, so a second caller waits for a first
    // load and then gets the cached copy. Message thread in practice; any thread is safe.
    bool getOrLoad (const juce::String& skinName, SkinData& out);

    // True when a skin of that name is cached.
    bool contains (const juce::String& skinName) const;

    // A skin name names a folder directly inside the skins folder, nothing else.
    static bool isPlainFolderName (const juce::String& skinName);

private:
    const Loader loader;
    mutable juce::CriticalSection lock;
    std::map<juce::String, SkinData> skins;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SkinCache)
};

} // namespace ombrix::gui
