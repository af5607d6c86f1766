#pragma once

#include <atomic>
#include <cmath>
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
//
// A host may send a normalised value that is no number: the framework's clamps let NaN
// through, and a float parameter or a switch stores it as it is (a choice snaps it to its
// first entry). The live value keeps the last number instead, so the sound and the saved
// state stay where they were, and a float parameter reads that number back too.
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
    void store (float value) noexcept
    {
        if (std::isfinite (value))
            live.store (value, std::memory_order_relaxed);
    }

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

    // What the framework's float parameter reads, unless it holds no number: then the
    // last number it held. Hosts, the tree's copy and the knobs read this.
    float getValue() const override
    {
        const float held = get();
        return convertTo0to1 (std::isnan (held) ? liveValue().load (std::memory_order_relaxed) : held);
    }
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
    // A value that is no number never reaches here: the framework snaps it to the first
    // choice, a legal index.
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
    // A value that is no number reads as off; the last state is kept.
    void valueChanged (bool on) override
    {
        if (! std::isnan (static_cast<const juce::AudioProcessorParameter&> (*this).getValue()))
            store (on ? 1.0f : 0.0f);
    }
};

} // namespace ombrix
