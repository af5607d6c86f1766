/*
 * Finds the plug-in's resource and per-user folders from the loaded module's path and the system's
 * application-data folder, recomputed on every call. A mutex-guarded override, installed by
 * ScopedResourceRootsOverride, replaces both roots for tests; moduleFile and getUserDataDirectory
 * consult it before the real locations. The configs and skins folders take the first existing
 * candidate, resources before per-user.
 */
#include "support/ResourceFolders.h"

#include <mutex>

namespace ombrix
{
namespace
{
const char* const productFolderName = "Ombrix 262";

struct RootsOverride
{
    // Guards all three fields; every read and write of them takes it.
    std::mutex mutex;
    bool active = false;
    juce::File moduleFile, userDataDirectory;
};

RootsOverride& rootsOverride()
{
    static RootsOverride instance;
    return instance;
}

juce::File moduleFile()
{
    {
        auto& o = rootsOverride();
        const std::lock_guard<std::mutex> lock (o.mutex);
        if (o.active)
            return o.moduleFile;
    }
    // Inside a plug-in this is the loaded module, not the host executable.
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile);
}

// Skips anything that is not a directory and, when a marker is given, any directory lacking that
// child; an empty path when no candidate qualifies.
juce::File firstExistingFolder (std::initializer_list<juce::File> candidates, const char* marker)
{
    for (const auto& candidate : candidates)
    {
        if (! candidate.isDirectory())
            continue;
        if (marker != nullptr && ! candidate.getChildFile (marker).exists())
            continue;
        return candidate;
    }
    return {};
}
} // namespace

juce::File resolveResourcesDirectory (const juce::File& module)
{
    // A module path that is itself a directory is taken as a bundle, and its Contents/Resources is
    // returned without checking that it exists.
    if (module.isDirectory())
        return module.getChildFile ("Contents").getChildFile ("Resources");

    const auto parent = module.getParentDirectory();
    const auto grandParent = parent.getParentDirectory();

    // A VST3 bundle keeps its module in a platform folder inside "Contents".
    if (grandParent.getFileName() == "Contents")
        return grandParent.getChildFile ("Resources");

    const auto besideModule = parent.getChildFile ("Resources");
    if (besideModule.isDirectory())
        return besideModule;

    return parent;
}

juce::File getResourcesDirectory()
{
    return resolveResourcesDirectory (moduleFile());
}

juce::File getUserDataDirectory()
{
    {
        auto& o = rootsOverride();
        const std::lock_guard<std::mutex> lock (o.mutex);
        if (o.active)
            return o.userDataDirectory;
    }
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (productFolderName);
}

juce::File getConfigsDirectory()
{
    // A null marker: any existing "configs" folder qualifies.
    return firstExistingFolder ({ getResourcesDirectory().getChildFile ("configs"),
                                  getUserDataDirectory().getChildFile ("configs") },
                                nullptr);
}

juce::File getSkinsDirectory()
{
    // A "skins" folder only counts when it holds "amok", so an empty resources folder falls
    // through to the per-user one.
    return firstExistingFolder ({ getResourcesDirectory().getChildFile ("skins"),
                                  getUserDataDirectory().getChildFile ("skins") },
                                "amok");
}

juce::File getFactoryPresetsDirectory()
{
    return getResourcesDirectory().getChildFile ("presets").getChildFile ("factory");
}

juce::File getUserPresetsDirectory()
{
    return getUserDataDirectory().getChildFile ("presets").getChildFile ("user");
}

juce::File ensureUserPresetsDirectory()
{
    auto folder = getUserPresetsDirectory();
    if (! folder.isDirectory())
        (void) folder.createDirectory();
    return folder;
}

juce::File getDebugLogDirectory()
{
    return getUserDataDirectory().getChildFile ("debug");
}

ScopedResourceRootsOverride::ScopedResourceRootsOverride (const juce::File& module, const juce::File& user)
{
    auto& o = rootsOverride();
    const std::lock_guard<std::mutex> lock (o.mutex);
    // Saves the whole previous state, an inactive one included, so the destructor puts it back
    // exactly; overlapping overrides must therefore end in reverse order of creation.
    hadPrevious = o.active;
    previousModule = o.moduleFile;
    previousUser = o.userDataDirectory;
    o.active = true;
    o.moduleFile = module;
    o.userDataDirectory = user;
}

ScopedResourceRootsOverride::~ScopedResourceRootsOverride()
{
    auto& o = rootsOverride();
    const std::lock_guard<std::mutex> lock (o.mutex);
    o.active = hadPrevious;
    o.moduleFile = previousModule;
    o.userDataDirectory = previousUser;
}

} // namespace ombrix
