#pragma once

// ombrix-host measure: measures a plug-in bundle as an engineer measures a processor
// (distortion against level, response and noise per oversampling factor, aliasing,
// compressor curves and timing), writes the figures as measurements.json and draws
// them as PNG plots. Runs without a display.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace ombrix::host
{

struct MeasureHooks
{
    // A fresh stereo instance of the bundle, or nullptr with the reason in the error.
    std::function<std::unique_ptr<juce::AudioPluginInstance> (double sampleRate, int blockSize, juce::String& error)> load;
    // Applies the command line's --state and --set to an instance.
    std::function<bool (juce::AudioPluginInstance&, juce::String& error)> applyUserSettings;
    // A parameter by identifier.
    std::function<juce::AudioProcessorParameter*(juce::AudioPluginInstance&, const juce::String& identifier)> findParameter;
    // The instance seed (hexadecimal) an instance's state carries, or empty.
    std::function<juce::String (juce::AudioPluginInstance&)> instanceSeed;
};

int runMeasure (const juce::File& outputFolder, double sampleRate, const MeasureHooks& hooks);

} // namespace ombrix::host
