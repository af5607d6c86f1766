#pragma once

#include <array>
#include <span>

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrix
{

// One row of the parameter table. Floats carry their range in real units; choices
// their texts and default index; bools their default as 0 or 1.
struct ParameterSpec
{
    enum class Kind
    {
        floating,
        choice,
        boolean
    };
    // The unit a float's value text carries; what the receiving section takes the value in.
    enum class Unit
    {
        none,
        decibels,
        hertz,
        milliseconds,
        percent,
        ratio
    };

    const char* id;
    const char* name;
    Kind kind;
    float start = 0.0f, end = 1.0f, step = 0.0f, skew = 1.0f;
    float defaultValue = 0.0f;
    std::span<const char* const> choices {};
    bool meta = false;
    Unit unit = Unit::none;
};

inline constexpr int numParameters = 85;

// Places the geometric mean of 1..12 (sqrt 12) at the middle of the knob travel:
// ln(0.5) / ln((sqrt(12) - 1) / (12 - 1)), rounded to float.
inline constexpr float ratioSkew = 0.46331263f;

// The 85 parameters in declaration order, which is also the order the host sees.
const std::array<ParameterSpec, numParameters>& parameterTable() noexcept;

// Builds a fresh, independent layout of the 85 parameters from the table; every
// identifier carries version hint 1.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace ombrix
