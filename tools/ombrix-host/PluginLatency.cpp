#include "PluginLatency.h"

#include <algorithm>

namespace ombrix::host
{

int settledLatency (juce::AudioPluginInstance& instance, const std::function<void()>& betweenLooks)
{
    int last = instance.getLatencySamples();
    int stableMs = 0;

    for (int elapsed = 0; elapsed < 2000 && stableMs < 120; elapsed += 10)
    {
        if (betweenLooks)
            betweenLooks();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        const int now = instance.getLatencySamples();
        stableMs = now == last ? stableMs + 10 : 0;
        last = now;
    }
    return last;
}

int deliverSettingsToLv2 (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int channels)
{
    if (instance.getPluginDescription().pluginFormatName != "LV2")
        return -1;

    juce::AudioBuffer<float> silence (std::max (channels, 1), blockSize);
    juce::MidiBuffer midi;
    const auto runSilence = [&] {
        silence.clear();
        instance.processBlock (silence, midi);
    };

    // The settings arrive with the first block; a change of factor then takes over a few
    // blocks later.
    instance.prepareToPlay (sampleRate, blockSize);
    settledLatency (instance, runSilence);
    instance.releaseResources();

    // What the running instance reported is not to be trusted: a latency that changed while
    // it ran reaches the port from the plug-in's own message thread, which a loaded machine
    // may hold back past any wait. A new instance restores the settings from the state and
    // computes their latency there and then; its first block tells it.
    instance.prepareToPlay (sampleRate, blockSize);
    runSilence();
    const int latency = instance.getLatencySamples();
    instance.releaseResources();
    return latency;
}

} // namespace ombrix::host
