#pragma once

#include <atomic>
#include <utility>

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrix
{

// A parameter's value in the units the audio thread reads (real units, a choice's index,
// 0 or 1 for a switch), stored the moment the parameter is set, on whatever thread sets
// it. The tree's own copy follows only when the parameter's listeners are told, and a
// host's automation is told to them later, on the message thread, so the audio thread
// reads this one. It holds what the tree's copy holds: it starts, as that copy does, at
// the default taken through 0..1 and back unsnapped, and every value set later snaps to
// a step, which survives the copy's round trip through 0..1 exactly.
class LiveValue
{
public:
    const std::atomic<float>& liveValue() const noexcept { return live; }

protected:
    LiveValue() noexcept = default;
    static float startOf (const juce::RangedAudioParameter& parameter) noexcept
    {
        return parameter.getNormalisableRange().convertFrom0to1 (parameter.getDefaultValue());
    }
    void store (float value) noexcept { live.store (value, std::memory_order_relaxed); }

private:
    std::atomic<float> live { 0.0f };
};

class LiveFloatParameter final : public juce::AudioParameterFloat, public LiveValue
{
public:
    template <typename... Args>
    explicit LiveFloatParameter (Args&&... args)
        : juce::AudioParameterFloat (std::forward<Args> (args)...)
    {
        store (startOf (*this));
    }

private:
    void valueChanged (float newValue) override { store (newValue); }
};

class LiveChoiceParameter final : public juce::AudioParameterChoice, public LiveValue
{
public:
    template <typename... Args>
    explicit LiveChoiceParameter (Args&&... args)
        : juce::AudioParameterChoice (std::forward<Args> (args)...)
    {
        store (startOf (*this));
    }

private:
    void valueChanged (int newIndex) override { store ((float) newIndex); }
};

class LiveBoolParameter final : public juce::AudioParameterBool, public LiveValue
{
public:
    template <typename... Args>
    explicit LiveBoolParameter (Args&&... args)
        : juce::AudioParameterBool (std::forward<Args> (args)...)
    {
        store (startOf (*this));
    }

private:
    void valueChanged (bool on) override { store (on ? 1.0f : 0.0f); }
};

} // namespace ombrix
