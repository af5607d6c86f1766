#pragma once

#include <atomic>
#include <cmath>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/parameters/ParameterLayout.h"
#include "processor/parameters/ParameterRemap.h"

namespace ombrix
{

// One parameter's value in real units (a choice's index, 0 or 1 for a switch), read
// through the parameter's live atomic (LiveParameters.h): no lock, no allocation, no
// search by string, and current as soon as the parameter is set. Bound once when the
// processor is built and never rebound.
class ParameterHandle
{
public:
    explicit ParameterHandle (const std::atomic<float>& source) noexcept : value (&source) {}

    float raw() const noexcept { return value->load (std::memory_order_relaxed); }

private:
    const std::atomic<float>* value;
};

struct FloatParameter : ParameterHandle
{
    explicit FloatParameter (const std::atomic<float>& source, float fallbackValue = 0.0f) noexcept
        : ParameterHandle (source), fallback (fallbackValue) {}

    // A host may send a normalised value that is no number, and the framework stores what
    // it makes of it: no number either. Read as the layout default until a real value
    // arrives; taken as it is, it would leave the gains, and their smoothers, at NaN.
    float get() const noexcept
    {
        const float v = raw();
        return std::isnan (v) ? fallback : v;
    }

private:
    float fallback;
};

struct ChoiceParameter : ParameterHandle
{
    using ParameterHandle::ParameterHandle;
    // Truncated, as the choice lists store their index; -1 for a value that is no number.
    int index() const noexcept { return remap::choiceIndex (raw()); }
};

struct SwitchParameter : ParameterHandle
{
    using ParameterHandle::ParameterHandle;
    bool on() const noexcept { return raw() > 0.5f; }
};

// Hands out handles to a tree's parameters by identifier. The layout decides each
// parameter's kind; a parameter the tree lacks reads its layout default for ever.
class ParameterBinder
{
public:
    struct Binding
    {
        const char* id;
        ParameterSpec::Kind kind;
        const std::atomic<float>* source;
    };

    // With a record, every binding made is appended to it (for checking the coverage).
    explicit ParameterBinder (const juce::AudioProcessorValueTreeState& parameterTree,
                              std::vector<Binding>* bindingRecord = nullptr) noexcept
        : tree (parameterTree), record (bindingRecord) {}

    // clang-format off
    FloatParameter floating (const char* id) const  { return FloatParameter (bind (id, ParameterSpec::Kind::floating), defaultOf (id)); }
    ChoiceParameter choice (const char* id) const   { return ChoiceParameter (bind (id, ParameterSpec::Kind::choice)); }
    SwitchParameter toggle (const char* id) const   { return SwitchParameter (bind (id, ParameterSpec::Kind::boolean)); }
    // clang-format on

private:
    const std::atomic<float>& bind (const char* id, ParameterSpec::Kind kind) const;
    static float defaultOf (const char* id) noexcept;

    const juce::AudioProcessorValueTreeState& tree;
    std::vector<Binding>* record;
};

// The parameters of each section, as that section's setters take them.
struct InputParameters
{
    FloatParameter gain;
    ChoiceParameter circuit, trueRail;
    SwitchParameter enable; // the master switch
};

struct TransformerParameters
{
    ChoiceParameter model;
    FloatParameter drive;
    SwitchParameter enable;
};

struct FilterParameters
{
    ChoiceParameter model;
    FloatParameter highCut, lowCut;
    SwitchParameter sharp, preTransformer, enable;
};

// The sub and the HF compressor.
struct BandCompressorParameters
{
    ChoiceParameter model;
    FloatParameter threshold, crossover, attack, release, ratio, makeup, parallel;
    SwitchParameter soft, postCompressor, enable, link;
};

struct CompressorParameters
{
    ChoiceParameter model;
    FloatParameter threshold, crossover, attack, release, ratio, makeup, parallel;
    SwitchParameter soft, enable, link, amokLimiter;
};

struct SoftClipParameters
{
    ChoiceParameter model;
    FloatParameter threshold, crossover, makeup, parallel;
    SwitchParameter soft, postCompressor, enable, link;
};

struct EqParameters
{
    ChoiceParameter model;
    FloatParameter highFreq, highGain, midFreq, midGain, midLowFreq, midLowGain, lowFreq, lowGain;
    SwitchParameter sharp, preCompressor, enable;
};

struct WidthParameters
{
    FloatParameter width, space, monoSum;
    SwitchParameter enable;
};

struct OutputParameters
{
    ChoiceParameter termination, oversampling, age;
    FloatParameter gain, parallelMix;
    SwitchParameter autoGain, noiseEnabled, mains60Hz;
};

// Every parameter of the layout, once, grouped by the section that receives it: what
// the audio thread reads each block.
struct ParameterReferences
{
    explicit ParameterReferences (const ParameterBinder& binder);
    explicit ParameterReferences (const juce::AudioProcessorValueTreeState& tree)
        : ParameterReferences (ParameterBinder (tree)) {}

    InputParameters input;
    TransformerParameters inputTransformer;
    FilterParameters filter;
    BandCompressorParameters subCompressor, hfCompressor;
    SoftClipParameters softClip;
    CompressorParameters compressor;
    EqParameters eq;
    WidthParameters width;
    TransformerParameters outputTransformer;
    OutputParameters output;
};

} // namespace ombrix
