#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <map>
#include <optional>

namespace ombrix
{

// The knobs' value store: a previous and a settled value per parameter
// identifier, in real units, under one lock. Ordered by identifier so that
// the saved state is the same bytes every time it is saved.
class ParameterValueStore
{
public:
    // Both maps take every ranged parameter's current real value.
    void snapshot (const juce::AudioProcessor& processor);

    // The stored value, else the parameter's current real value, else 0.
    float getPrevious (const juce::String& id, const juce::AudioProcessor& processor) const;
    float getSettled (const juce::String& id, const juce::AudioProcessor& processor) const;

    void setPrevious (const juce::String& id, float value);
    void setSettled (const juce::String& id, float value);

    // The "OmbrixPreviousValues" child of the host state.
    juce::ValueTree previousValuesToTree() const;

    // Previous values from a saved child (every child with a non-empty "id"),
    // settled values from the parameters' current values.
    void restorePrevious (const juce::ValueTree& previousValues, const juce::AudioProcessor& processor);

    // A parameter's current value in real units, snapped to a legal value;
    // nothing when the processor has no ranged parameter of that identifier.
    static std::optional<float> currentRealValue (const juce::AudioProcessor& processor, const juce::String& id);

private:
    using Map = std::map<juce::String, float>;

    static Map currentValues (const juce::AudioProcessor& processor);
    float get (const Map& map, const juce::String& id, const juce::AudioProcessor& processor) const;

    mutable juce::CriticalSection lock;
    Map previous, settled;
};

} // namespace ombrix
