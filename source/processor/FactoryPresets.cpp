/*
 * Supplies factory presets and applies one, chosen by index, to a parameter tree. The presets come
 * from the preset files in the factory folder or, when that folder has none, from a built-in
 * table. getFactoryPresetRegistry keeps one registry per process and loads it once. Each entry
 * holds a name, a file and a table index, and the index is -1 for file entries. applyFactoryPreset
 * tries the entry's file first and falls back to the table. applyBuiltInFactoryPreset resets every
 * unlisted, non-personal parameter to its default before it sets the listed values, so even a
 * preset with one value yields a full state.
 */
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "processor/ResourceFolders.h"

#include <set>

namespace ombrix::presets
{

// The presets after Init list only some parameters. applyBuiltInFactoryPreset sets every unlisted
// one to its default, so SLL Default's single entry still fixes the whole state.
const std::vector<FactoryPreset>& getBuiltInFactoryPresets()
{
    // Values in real units: decibels, milliseconds, hertz, percent; choices by
    // index (choice name in the comment); switches 1 on, 0 off.
    static const std::vector<FactoryPreset> table {
        { "Init", {
            { "input-truerail", 0 },             // A
            { "inputtransformer-drive", 50 },
            { "subcomp-threshold", 0 },
            { "subcomp-xover", 100 },
            { "subcomp-attack", 20 },
            { "subcomp-release", 250 },
            { "subcomp-makeup", 0 },
            { "subcomp-parallel", 50 },
            { "hfcomp-threshold", 0 },
            { "hfcomp-xover", 14000 },
            { "hfcomp-release", 250 },
            { "hfcomp-makeup", 0 },
            { "hfcomp-parallel", 50 },
            { "hfcomp-model", 0 },               // Nevy
            { "hfsoftclip-threshold", 0 },
            { "hfsoftclip-xover", 14000 },
            { "hfsoftclip-makeup", 0 },
            { "hfsoftclip-parallel", 50 },
            { "hfsoftclip-model", 0 },           // Tube
            { "compressor-threshold", 0 },
            { "compressor-attack", 20 },
            { "compressor-release", 250 },
            { "compressor-parallel", 50 },
            { "compressor-model", 0 },           // Maney
            { "eq-hi-freq", 12000 },
            { "eq-hi-gain", 0 },
            { "eq-mid-freq", 4000 },
            { "eq-mid-gain", 0 },
            { "eq-low-freq", 120 },
            { "eq-low-gain", 0 },
            { "width-width", 0 },
            { "width-space", 0 },
            { "width-monosum", 100 },
            { "outputtransformer-model", 0 },    // M1166
            { "outputtransformer-drive", 50 },
            { "output-autogain", 0 },
            { "output-noise-enabled", 1 },
            { "subcomp-link", 1 },
            { "hfcomp-link", 1 },
            { "hfsoftclip-link", 1 },
            { "compressor-link", 1 } } },
        { "SLL Default", {
            { "input-circuit-selector", 0 } } }, // SLL
        { "Nevy Default", {
            { "input-circuit-selector", 1 } } }, // Nevy
        { "Amok Default", {
            { "input-circuit-selector", 2 } } }, // Amok
        { "Gentle Glue", {
            { "input-circuit-selector", 0 },     // SLL
            { "input-truerail", 0 },             // A
            { "inputtransformer-drive", 70 },
            { "compressor-threshold", -4 },
            { "compressor-attack", 30 },
            { "compressor-release", 250 },
            { "compressor-makeup", 0.5f },
            { "compressor-parallel", 70 },
            { "compressor-soft", 1 },
            { "compressor-model", 1 },           // SLL
            { "subcomp-threshold", 0 },
            { "subcomp-parallel", 0 },
            { "hfcomp-threshold", 0 },
            { "hfcomp-parallel", 0 },
            { "hfsoftclip-threshold", 0 },
            { "hfsoftclip-parallel", 0 },
            { "output-parallel-mix", 90 } } },
        { "Punchy Master", {
            { "input-circuit-selector", 1 },     // Nevy
            { "input-truerail", 1 },             // B
            { "inputtransformer-drive", 130 },
            { "subcomp-threshold", -10 },
            { "subcomp-attack", 10 },
            { "subcomp-release", 150 },
            { "subcomp-makeup", 2 },
            { "subcomp-parallel", 90 },
            { "subcomp-model", 1 },              // Nevy
            { "compressor-threshold", -8 },
            { "compressor-attack", 10 },
            { "compressor-release", 120 },
            { "compressor-makeup", 1.5f },
            { "compressor-parallel", 90 },
            { "compressor-model", 1 },           // SLL
            { "outputtransformer-drive", 130 } } },
        { "Warm Vintage", {
            { "input-circuit-selector", 2 },     // Amok
            { "input-truerail", 2 },             // C
            { "inputtransformer-drive", 140 },
            { "filter-highcut", 18000 },
            { "compressor-threshold", -6 },
            { "compressor-attack", 40 },
            { "compressor-release", 300 },
            { "compressor-makeup", 1 },
            { "compressor-parallel", 80 },
            { "compressor-model", 0 },           // Maney
            { "hfsoftclip-threshold", -3 },
            { "hfsoftclip-parallel", 80 },
            { "hfsoftclip-model", 0 },           // Tube
            { "outputtransformer-drive", 150 } } },
        { "Transparent Bus", {
            { "input-circuit-selector", 0 },     // SLL
            { "input-truerail", 0 },             // A
            { "inputtransformer-drive", 50 },
            { "subcomp-threshold", 0 },
            { "subcomp-parallel", 0 },
            { "hfcomp-threshold", 0 },
            { "hfcomp-parallel", 0 },
            { "hfsoftclip-threshold", 0 },
            { "hfsoftclip-parallel", 0 },
            { "compressor-threshold", -2 },
            { "compressor-attack", 50 },
            { "compressor-release", 300 },
            { "compressor-makeup", 0 },
            { "compressor-parallel", 50 },
            { "compressor-model", 1 },           // SLL
            { "outputtransformer-drive", 50 },
            { "output-parallel-mix", 100 } } },
    };
    // The table is a function-local static, so the returned reference stays valid for the rest of
    // the program.
    return table;
}

void FactoryPresetRegistry::ensureLoaded()
{
    // std::call_once lets the first caller load while any concurrent caller waits for it to
    // finish. If the load throws, the flag stays unset and a later call tries again.
    std::call_once (loaded, [this] { load (getFactoryPresetsDirectory()); });
}

void FactoryPresetRegistry::load (const juce::File& factoryFolder)
{
    // Clearing first means a second load replaces both lists instead of appending to them.
    programs.clear();
    entries.clear();

    const auto files = listPresetFiles (factoryFolder);
    // A single preset file is enough to switch the registry wholly to files, and the built-in
    // table is then not listed.
    fromFiles = ! files.isEmpty();

    if (fromFiles)
    {
        for (const auto& file : files)
        {
            // A preset with an empty stored name is listed under its file name without the
            // extension.
            auto name = readPresetInfo (file).name;
            if (name.isEmpty())
                name = file.getFileNameWithoutExtension();
            // A factoryIndex of -1 marks a file entry. If the file fails to load, the fallback
            // uses the entry's position in the registry.
            entries.push_back ({ name, file, -1 });
            // programs stay in the same order as entries, so one index addresses both.
            programs.push_back ({ name, {} });
        }
        return;
    }

    const auto& table = getBuiltInFactoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
    {
        // A table entry carries its own table index and the default File, which marks it as having
        // no file.
        entries.push_back ({ table[i].name, {}, (int) i });
        programs.push_back ({ table[i].name, {} });
    }
}

FactoryPresetRegistry& getFactoryPresetRegistry()
{
    static FactoryPresetRegistry registry;
    // Every call goes through ensureLoaded, which after the first call only checks the once flag.
    registry.ensureLoaded();
    return registry;
}

void applyFactoryPreset (const FactoryPresetRegistry& registry, juce::AudioProcessorValueTreeState& tree, int index)
{
    const auto& entries = registry.getEntries();
    // An out-of-range index, negative ones included, changes nothing.
    if (index < 0 || index >= (int) entries.size())
        return;

    const auto& entry = entries[(size_t) index];
    // A file entry is tried only while the file still exists. If loadPreset returns false, control
    // falls through to the table.
    if (entry.file != juce::File() && entry.file.existsAsFile() && loadPreset (entry.file, tree))
        return;

    // A factory file that is gone or broken falls back to the built-in preset at its place.
    (void) applyBuiltInFactoryPreset (tree, entry.factoryIndex >= 0 ? entry.factoryIndex : index);
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index)
{
    applyFactoryPreset (getFactoryPresetRegistry(), tree, index);
}

bool applyBuiltInFactoryPreset (juce::AudioProcessorValueTreeState& tree, int tableIndex)
{
    const auto& table = getBuiltInFactoryPresets();
    if (tableIndex < 0 || tableIndex >= (int) table.size())
        return false;

    const auto& preset = table[(size_t) tableIndex];
    // The listed ids are collected first so the reset pass can skip them. Otherwise the host would
    // be told of a default and then of the preset's value.
    std::set<juce::String> listed;
    for (const auto& v : preset.values)
        listed.insert (v.id);

    for (auto* p : tree.processor.getParameters())
    {
        // Only ranged parameters carry an ID and a default to reset to, so other parameters are
        // left as they are.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (listed.count (id) != 0 || isPersonalParameter (id))
            continue;
        // getDefaultValue is already normalised, so it goes straight to setValueNotifyingHost.
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }

    for (const auto& v : preset.values)
    {
        if (isPersonalParameter (v.id))
            continue;
        // Ids with no parameter in the tree are skipped. Table values are in real units, so
        // convertTo0to1 maps each one into its parameter's range, for example hfcomp-xover 14000
        // to that frequency's position in the range.
        if (auto* p = tree.getParameter (v.id))
            p->setValueNotifyingHost (p->convertTo0to1 (v.value));
    }
    // Returns true even when some listed ids matched no parameter. False comes only from an index
    // outside the table.
    return true;
}

} // namespace ombrix::presets
