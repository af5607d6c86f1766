/*
 * Supplies the factory presets: a built-in table of values in real units, and a process-wide
 * registry that lists either the preset files of the factory folder or that table, decided once.
 * Applying an entry loads its file when it has one that loads. Otherwise it applies the built-in
 * preset at the matching table position, which resets every unlisted parameter except the personal
 * ones to its default before setting the listed values. The registry keeps entries and name-only
 * programs in the same order, one of each per preset.
 */
#include "processor/session/FactoryPresets.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "support/ResourceFolders.h"

#include <set>

namespace ombrix::presets
{
namespace ids = ombrix::ParameterIds;

// The table is built once, on the first call, and a function-local static is initialized
// thread-safely. A preset lists only the values it sets; applyBuiltInFactoryPreset puts every
// other non-personal parameter at its default, so SLL Default sets the circuit and resets
// everything else. Each value is converted through its parameter's own range, so an id that names
// no parameter of the tree is skipped.
const std::vector<FactoryPreset>& getBuiltInFactoryPresets()
{
    // Values in real units: decibels, milliseconds, hertz, percent; choices by
    // index (choice name in the comment); switches 1 on, 0 off.
    static const std::vector<FactoryPreset> table {
        { "Init", { { ids::inputTrueRail, 0 }, // A
                    { ids::inputTransformerDrive, 50 },
                    { ids::subcompThreshold, 0 },
                    { ids::subcompXover, 100 },
                    { ids::subcompAttack, 20 },
                    { ids::subcompRelease, 250 },
                    { ids::subcompMakeup, 0 },
                    { ids::subcompParallel, 50 },
                    { ids::hfcompThreshold, 0 },
                    { ids::hfcompXover, 14000 },
                    { ids::hfcompRelease, 250 },
                    { ids::hfcompMakeup, 0 },
                    { ids::hfcompParallel, 50 },
                    { ids::hfcompModel, 0 }, // Nevy
                    { ids::hfsoftclipThreshold, 0 },
                    { ids::hfsoftclipXover, 14000 },
                    { ids::hfsoftclipMakeup, 0 },
                    { ids::hfsoftclipParallel, 50 },
                    { ids::hfsoftclipModel, 0 }, // Tube
                    { ids::compressorThreshold, 0 },
                    { ids::compressorAttack, 20 },
                    { ids::compressorRelease, 250 },
                    { ids::compressorParallel, 50 },
                    { ids::compressorModel, 0 }, // Maney
                    { ids::eqHiFreq, 12000 },
                    { ids::eqHiGain, 0 },
                    { ids::eqMidFreq, 4000 },
                    { ids::eqMidGain, 0 },
                    { ids::eqLowFreq, 120 },
                    { ids::eqLowGain, 0 },
                    { ids::widthWidth, 0 },
                    { ids::widthSpace, 0 },
                    { ids::widthMonoSum, 100 },
                    { ids::outputTransformerModel, 0 }, // M1166
                    { ids::outputTransformerDrive, 50 },
                    { ids::outputAutoGain, 0 },
                    { ids::outputNoiseEnabled, 1 },
                    { ids::subcompLink, 1 },
                    { ids::hfcompLink, 1 },
                    { ids::hfsoftclipLink, 1 },
                    { ids::compressorLink, 1 } } },
        { "SLL Default", { { ids::inputCircuitSelector, 0 } } },  // SLL
        { "Nevy Default", { { ids::inputCircuitSelector, 1 } } }, // Nevy
        { "Amok Default", { { ids::inputCircuitSelector, 2 } } }, // Amok
        { "Gentle Glue", { { ids::inputCircuitSelector, 0 },      // SLL
                           { ids::inputTrueRail, 0 },             // A
                           { ids::inputTransformerDrive, 70 },
                           { ids::compressorThreshold, -4 },
                           { ids::compressorAttack, 30 },
                           { ids::compressorRelease, 250 },
                           { ids::compressorMakeup, 0.5f },
                           { ids::compressorParallel, 70 },
                           { ids::compressorSoft, 1 },
                           { ids::compressorModel, 1 }, // SLL
                           { ids::subcompThreshold, 0 },
                           { ids::subcompParallel, 0 },
                           { ids::hfcompThreshold, 0 },
                           { ids::hfcompParallel, 0 },
                           { ids::hfsoftclipThreshold, 0 },
                           { ids::hfsoftclipParallel, 0 },
                           { ids::outputParallelMix, 90 } } },
        { "Punchy Master", { { ids::inputCircuitSelector, 1 }, // Nevy
                             { ids::inputTrueRail, 1 },        // B
                             { ids::inputTransformerDrive, 130 },
                             { ids::subcompThreshold, -10 },
                             { ids::subcompAttack, 10 },
                             { ids::subcompRelease, 150 },
                             { ids::subcompMakeup, 2 },
                             { ids::subcompParallel, 90 },
                             { ids::subcompModel, 1 }, // Nevy
                             { ids::compressorThreshold, -8 },
                             { ids::compressorAttack, 10 },
                             { ids::compressorRelease, 120 },
                             { ids::compressorMakeup, 1.5f },
                             { ids::compressorParallel, 90 },
                             { ids::compressorModel, 1 }, // SLL
                             { ids::outputTransformerDrive, 130 } } },
        { "Warm Vintage", { { ids::inputCircuitSelector, 2 }, // Amok
                            { ids::inputTrueRail, 2 },        // C
                            { ids::inputTransformerDrive, 140 },
                            { ids::filterHighcut, 18000 },
                            { ids::compressorThreshold, -6 },
                            { ids::compressorAttack, 40 },
                            { ids::compressorRelease, 300 },
                            { ids::compressorMakeup, 1 },
                            { ids::compressorParallel, 80 },
                            { ids::compressorModel, 0 }, // Maney
                            { ids::hfsoftclipThreshold, -3 },
                            { ids::hfsoftclipParallel, 80 },
                            { ids::hfsoftclipModel, 0 }, // Tube
                            { ids::outputTransformerDrive, 150 } } },
        { "Transparent Bus", { { ids::inputCircuitSelector, 0 }, // SLL
                               { ids::inputTrueRail, 0 },        // A
                               { ids::inputTransformerDrive, 50 },
                               { ids::subcompThreshold, 0 },
                               { ids::subcompParallel, 0 },
                               { ids::hfcompThreshold, 0 },
                               { ids::hfcompParallel, 0 },
                               { ids::hfsoftclipThreshold, 0 },
                               { ids::hfsoftclipParallel, 0 },
                               { ids::compressorThreshold, -2 },
                               { ids::compressorAttack, 50 },
                               { ids::compressorRelease, 300 },
                               { ids::compressorMakeup, 0 },
                               { ids::compressorParallel, 50 },
                               { ids::compressorModel, 1 }, // SLL
                               { ids::outputTransformerDrive, 50 },
                               { ids::outputParallelMix, 100 } } },
    };
    // The reference is to the static, so it stays valid for the rest of the program.
    return table;
}

void FactoryPresetRegistry::ensureLoaded()
{
    // If load throws, call_once leaves the flag unset and a later call tries again.
    std::call_once (loaded, [this] { load (getFactoryPresetsDirectory()); });
}

void FactoryPresetRegistry::load (const juce::File& factoryFolder)
{
    // Both lists are cleared first, so a second load replaces the lists rather than appending to
    // them.
    programs.clear();
    entries.clear();

    const auto files = listPresetFiles (factoryFolder);
    // A single preset file is enough to use files only, and the built-in table is then not listed
    // at all.
    fromFiles = ! files.isEmpty();

    if (fromFiles)
    {
        for (const auto& file : files)
        {
            // A file whose info holds no name is listed under its file name without the extension.
            auto name = readPresetInfo (file).name;
            if (name.isEmpty())
                name = file.getFileNameWithoutExtension();
            // File entries carry -1 as their table position.
            entries.push_back ({ name, file, -1 });
            programs.push_back ({ name, {} });
        }
        return;
    }

    const auto& table = getBuiltInFactoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
    {
        // Built-in entries have an empty file and their own table position, so entry i is table
        // preset i.
        entries.push_back ({ table[i].name, {}, (int) i });
        programs.push_back ({ table[i].name, {} });
    }
}

FactoryPresetRegistry& getFactoryPresetRegistry()
{
    // There is one registry per process, and after the first call ensureLoaded returns at once.
    static FactoryPresetRegistry registry;
    registry.ensureLoaded();
    return registry;
}

void applyFactoryPreset (const FactoryPresetRegistry& registry, juce::AudioProcessorValueTreeState& tree, int index)
{
    const auto& entries = registry.getEntries();
    // A negative or past-the-end index changes nothing.
    if (index < 0 || index >= (int) entries.size())
        return;

    const auto& entry = entries[(size_t) index];
    // A file entry is used only if its file still exists and loadPreset reports success; a
    // built-in entry goes straight to the fallback because its file is empty. A failing file entry
    // at index 3 applies table preset 3, Amok Default. At index 8 or beyond, past the table, the
    // fallback returns false and nothing changes.
    if (entry.file != juce::File() && entry.file.existsAsFile() && loadPreset (entry.file, tree))
        return;

    // A factory file that is gone or broken falls back to the built-in preset at its place.
    (void) applyBuiltInFactoryPreset (tree, entry.factoryIndex >= 0 ? entry.factoryIndex : index);
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index)
{
    // Uses the process registry, loading it first if needed.
    applyFactoryPreset (getFactoryPresetRegistry(), tree, index);
}

bool applyBuiltInFactoryPreset (juce::AudioProcessorValueTreeState& tree, int tableIndex)
{
    const auto& table = getBuiltInFactoryPresets();
    // The index is checked before any change, so a bad index leaves every parameter as it was.
    if (tableIndex < 0 || tableIndex >= (int) table.size())
        return false;

    const auto& preset = table[(size_t) tableIndex];
    // The listed ids let the reset pass skip those parameters, so each listed parameter is set
    // once, to its preset value, rather than first to its default and then again.
    std::set<juce::String> listed;
    for (const auto& v : preset.values)
        listed.insert (v.id);

    for (auto* p : tree.processor.getParameters())
    {
        // Only ranged parameters have an id and a default to reset to.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        // Personal parameters keep the user's value in both passes.
        if (listed.count (id) != 0 || isPersonalParameter (id))
            continue;
        // getDefaultValue is already normalized, so it goes to the host without conversion.
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }

    for (const auto& v : preset.values)
    {
        if (isPersonalParameter (v.id))
            continue;
        // convertTo0to1 maps the real-unit value through the parameter's range. An id the tree
        // lacks gives nullptr and is skipped, and the preset still counts as applied.
        if (auto* p = tree.getParameter (v.id))
            p->setValueNotifyingHost (p->convertTo0to1 (v.value));
    }
    return true;
}

} // namespace ombrix::presets
