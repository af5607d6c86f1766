#pragma once

// Loads a plug-in bundle through the framework's hosting: a ".vst3" bundle through its
// VST3 hosting, a ".lv2" bundle (where the build hosts LV2) through its LV2 hosting.

#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "ModuleFactoryInfo.h"

namespace ombrix::host
{

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

inline bool isLv2Bundle (const juce::File& bundle)
{
    return bundle.hasFileExtension ("lv2");
}

#if JUCE_PLUGINHOST_LV2
// The framework's LV2 hosting finds plug-ins by URI in every folder it searches, so a
// copy with the same URI installed where hosts look (~/.lv2, /usr/lib/lv2) would stand in
// for the bundle asked for. Such a copy is refused rather than silently loaded.
inline juce::String lv2ShadowingCopy (juce::LV2PluginFormat& format, const juce::File& bundle)
{
    const auto defaults = format.getDefaultLocationsToSearch();
    for (int i = 0; i < defaults.getNumPaths(); ++i)
    {
        const auto other = defaults[i].getChildFile (bundle.getFileName());
        if (other.isDirectory() && other != bundle && ! other.isAChildOf (bundle))
            return other.getFullPathName();
    }
    return {};
}

inline std::unique_ptr<juce::PluginDescription> describeLv2Bundle (juce::LV2PluginFormat& format, const juce::File& bundle,
                                                                   juce::String& error)
{
    if (const auto shadow = lv2ShadowingCopy (format, bundle); shadow.isNotEmpty())
    {
        error = "another copy of " + bundle.getFileName() + " at " + shadow + " would be loaded in its place";
        return nullptr;
    }

    // The bundle's manifest names its plug-in: "<uri> a lv2:Plugin".
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto plugin = manifest.indexOf ("a lv2:Plugin");
    const auto open = manifest.substring (0, std::max (plugin, 0)).lastIndexOfChar ('<');
    const auto uri = plugin > 0 && open >= 0 ? manifest.substring (open + 1).upToFirstOccurrenceOf (">", false, false)
                                             : juce::String();

    if (uri.isNotEmpty())
    {
        format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, uri);
        if (! types.isEmpty())
            return std::make_unique<juce::PluginDescription> (*types[0]);
    }
    error = "no LV2 plug-in found in " + bundle.getFullPathName();
    return nullptr;
}
#endif

inline std::optional<LoadedPlugin> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;

    if (isLv2Bundle (bundle))
    {
#if JUCE_PLUGINHOST_LV2
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        description = describeLv2Bundle (*lv2, bundle, error);
        format = std::move (lv2);
#else
        error = "this build does not host LV2";
#endif
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, pathForHosting (bundle).getFullPathName());
        if (! types.isEmpty())
            description = std::make_unique<juce::PluginDescription> (*types[0]);
        else
            error = "no VST3 plug-in found in " + bundle.getFullPathName();
    }

    if (description == nullptr)
        return std::nullopt;

    LoadedPlugin plugin;
    plugin.description = *description;
    plugin.instance = format->createInstanceFromDescription (plugin.description, sampleRate, blockSize, error);

    if (plugin.instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be created";
        return std::nullopt;
    }
    return plugin;
}

} // namespace ombrix::host
