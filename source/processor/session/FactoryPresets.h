#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mutex>
#include <vector>

namespace ombrix::presets
{

// One value of a built-in preset, in the parameter's real units.
struct FactoryPresetValue
{
    juce::String id;
    float value = 0.0f;
};

struct FactoryPreset
{
    juce::String name;
    std::vector<FactoryPresetValue> values;
};

// One factory preset as the host and the preset bar see it.
struct PresetListEntry
{
    juce::String name;
    juce::File file;       // empty for a built-in preset
    int factoryIndex = -1; // position in the built-in table, -1 for a preset file
};

// The eight presets built into the plug-in, used when no factory files ship.
const std::vector<FactoryPreset>& getBuiltInFactoryPresets();

// Which factory presets exist: the files of the factory folder, else the
// built-in table. Decided once; never refreshed.
class FactoryPresetRegistry
{
public:
    // Loads from the factory presets folder on the first call only; safe from any thread.
    void ensureLoaded();

    // Loads from the given folder (or the built-in table when it holds no preset files).
    void load (const juce::File& factoryFolder);

    // Programs hold names only, in entry order.
    const std::vector<FactoryPreset>& getPrograms() const { return programs; }
    const std::vector<PresetListEntry>& getEntries() const { return entries; }
    bool isFromFiles() const { return fromFiles; }

private:
    std::once_flag loaded;
    std::vector<FactoryPreset> programs;
    std::vector<PresetListEntry> entries;
    bool fromFiles = false;
};

// The registry of the process, loaded on first use.
FactoryPresetRegistry& getFactoryPresetRegistry();

// Applies entry index of the registry; indices outside the entries do nothing.
void applyFactoryPreset (const FactoryPresetRegistry& registry, juce::AudioProcessorValueTreeState& tree, int index);
void applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index);

// Applies a built-in preset: listed values, every other parameter (but the
// personal one) at its default. False, and nothing changed, for an index
// outside the table.
bool applyBuiltInFactoryPreset (juce::AudioProcessorValueTreeState& tree, int tableIndex);

} // namespace ombrix::presets
