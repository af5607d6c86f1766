#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace ombrix::gui
{

// One listener's registrations on a parameter tree, removed when this object ends. An
// owner that registers through it leaves nothing behind when its constructor throws
// halfway: a registration left over would call a destroyed object on the next change
// of that parameter, possibly on the audio thread.
class ScopedParameterListeners
{
public:
    ScopedParameterListeners (juce::AudioProcessorValueTreeState& treeIn,
                              juce::AudioProcessorValueTreeState::Listener& listenerIn)
        : tree (treeIn), listener (listenerIn)
    {
    }

    ~ScopedParameterListeners() { removeAll(); }

    // Registers the listener for one more parameter.
    void add (const juce::String& parameterID)
    {
        ids.reserve (ids.size() + 1); // the only step that can throw comes before the registration
        tree.addParameterListener (parameterID, &listener);
        ids.push_back (parameterID);
    }

    void removeAll()
    {
        for (const auto& id : ids)
            tree.removeParameterListener (id, &listener);
        ids.clear();
    }

    const std::vector<juce::String>& getParameterIds() const noexcept { return ids; }

private:
    juce::AudioProcessorValueTreeState& tree;
    juce::AudioProcessorValueTreeState::Listener& listener;
    std::vector<juce::String> ids;

    JUCE_DECLARE_NON_COPYABLE (ScopedParameterListeners)
};

} // namespace ombrix::gui
