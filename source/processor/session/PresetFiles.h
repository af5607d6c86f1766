#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrix::presets
{

inline constexpr const char* presetFileExtension = ".omb262preset";

// What a preset file says about itself.
struct PresetInfo
{
    juce::String name, author, category, created;
    int version = 1;
};

// Writes a user preset under the sanitised name; the file, or an empty one on failure.
juce::File savePreset (const juce::String& name, const juce::String& category,
                       juce::AudioProcessorValueTreeState& tree, const juce::String& author);

// Writes the preset document to target (through a temporary file); true on success.
bool writePresetXml (const juce::File& target, const juce::String& name, const juce::String& category,
                     juce::AudioProcessorValueTreeState& tree, const juce::String& author,
                     const juce::String& created);

// Where a preset is written before it replaces the target: beside it, under a name
// that no preset listing takes for a preset.
juce::File temporaryFileFor (const juce::File& target);

// The parameter state a preset file holds, or an invalid tree when the file cannot be
// read or is not a preset. Reading first lets a caller refuse a broken file before it
// fades the audio or opens an undo step.
juce::ValueTree readPresetParameters (const juce::File& file);

// Applies what readPresetParameters returned, keeping the personal parameter.
void applyPresetParameters (const juce::ValueTree& parameters, juce::AudioProcessorValueTreeState& tree);

// Loads a preset into the tree, keeping the personal parameter; true on success.
// Raising the bulk-change hold and the preset-change request is the caller's business.
bool loadPreset (const juce::File& file, juce::AudioProcessorValueTreeState& tree);

// The root attributes; an empty record (version 1) for a missing or broken file.
PresetInfo readPresetInfo (const juce::File& file);

// The preset files of a folder and its subfolders, by name ignoring case.
// The folders walked (the folder and its subfolders, each once) go to foldersWalked.
juce::Array<juce::File> listPresetFiles (const juce::File& folder, juce::Array<juce::File>* foldersWalked = nullptr);
juce::Array<juce::File> listFactoryPresets();
juce::Array<juce::File> listUserPresets();

// A plain file name (without extension) for a preset name; never empty,
// never a path, never resolved against another folder.
juce::String sanitisePresetName (const juce::String& name);

// True for the parameters that belong to the user, not to a preset.
bool isPersonalParameter (const juce::String& identifier);

// Removes the personal "PARAM" children at any depth.
void stripPersonalParameters (juce::ValueTree& tree);

// Copies the personal values of the current tree into the preset tree.
void patchPersonalPreferences (juce::ValueTree& presetTree, const juce::ValueTree& currentTree);

// Applies a parameter state taken as it stands: the personal values kept,
// the state's type and the tree's shape kept whatever the source holds.
void applyParameterState (juce::AudioProcessorValueTreeState& tree, const juce::ValueTree& state);

// Tells the host every parameter's applied value, exactly as it will read it
// back. The framework leaves alone a parameter whose snapped value did not
// change, so a host that wrote an off-grid value (0.797 to a switch that is
// on) would otherwise keep reading it after a state, preset or program.
void announceAppliedValues (juce::AudioProcessorValueTreeState& tree);

} // namespace ombrix::presets
