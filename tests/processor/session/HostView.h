#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace ombrix::testing
{

// The host's own copy of every parameter: what it last wrote or was told.
struct HostView : juce::AudioProcessorListener
{
    explicit HostView (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostView() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { told[index] = value; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // A host writes a normalised value as it likes: the parameter takes it and tells everyone.
    void write (juce::AudioProcessorParameter& p, float normalised) { p.setValueNotifyingHost (normalised); }

    float reads (int index) const
    {
        const auto it = told.find (index);
        return it != told.end() ? it->second : processor.getParameters()[index]->getValue();
    }

    float reads (const juce::String& parameterId) const
    {
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]); p != nullptr && p->paramID == parameterId)
                return reads (i);
        return -1.0f;
    }

    juce::AudioProcessor& processor;
    std::map<int, float> told;
};

} // namespace ombrix::testing
