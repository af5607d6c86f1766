#pragma once

#include <juce_core/juce_core.h>

namespace ombrix
{

// Where the plug-in's files live. Every path to a skin, configuration file,
// preset or log is built from these functions; they cache nothing, so each
// call looks at the file system again.

// The bundle's resources folder ("Contents/Resources"), else a "Resources"
// folder beside the module, else the module's own folder. Never empty.
juce::File getResourcesDirectory();

// The per-user folder: the user's application-data folder / "Ombrix 262".
juce::File getUserDataDirectory();

// The first existing "configs" folder (resources first, then per-user), or an empty path.
juce::File getConfigsDirectory();

// The first existing "skins" folder that holds an "amok" entry, or an empty path.
juce::File getSkinsDirectory();

// resources / "presets" / "factory", whether or not it exists.
juce::File getFactoryPresetsDirectory();

// per-user / "presets" / "user"; not created here.
juce::File getUserPresetsDirectory();

// The user presets folder, created (with its parents) first when missing.
juce::File ensureUserPresetsDirectory();

// per-user / "debug", the folder of the debug log.
juce::File getDebugLogDirectory();

// The resources folder for a module at the given path (the rule behind
// getResourcesDirectory, open to tests).
juce::File resolveResourcesDirectory (const juce::File& moduleFile);

// Lets a test decide where the module and the per-user folder are, for as
// long as the object lives. Not for use by the plug-in itself.
class ScopedResourceRootsOverride
{
public:
    ScopedResourceRootsOverride (const juce::File& moduleFile, const juce::File& userDataDirectory);
    ~ScopedResourceRootsOverride();

private:
    juce::File previousModule, previousUser;
    bool hadPrevious = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedResourceRootsOverride)
};

} // namespace ombrix
