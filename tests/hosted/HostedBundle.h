#pragma once

// The built bundle loaded through the framework's VST3 hosting, and where a parameter of
// the table sits among the parameters the host sees.

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/parameters/ParameterLayout.h"

#include "../../tools/ombrix-host/ModuleFactoryInfo.h"

namespace ombrix::testing
{

inline const juce::File& builtBundle()
{
    static const juce::File bundle { OMBRIX_VST3_PATH };
    return bundle;
}

// Null when the bundle holds other than one plug-in or the instance cannot be made.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltBundle (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ombrix::host::pathForHosting (builtBundle()).getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

// The host's index of a parameter identifier: the table's order. -1 when unknown.
inline int hostIndexOf (const char* identifier)
{
    const auto& table = ombrix::parameterTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (juce::String (table[i].id) == identifier)
            return (int) i;
    return -1;
}

} // namespace ombrix::testing
