#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace ombrix::host
{

// A plug-in reports a latency computed in its preparation through the host's message
// queue; give it time to arrive and settle before trusting it. `betweenLooks` runs before
// each look.
int settledLatency (juce::AudioPluginInstance& instance, const std::function<void()>& betweenLooks = {});

// An LV2 plug-in takes parameter changes, and tells its latency, only while it runs: this
// runs it on silence so that the settings applied so far reach it, and returns the latency
// it reports with them, or -1 for another format. The instance is left released; preparing
// it again starts a new instance from the state that holds the settings (the framework's
// LV2 hosting re-creates the instance in every preparation), so it starts as the VST3
// does with the same settings.
int deliverSettingsToLv2 (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int channels);

} // namespace ombrix::host
