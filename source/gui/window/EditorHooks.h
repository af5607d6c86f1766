#pragma once

#include <functional>

#include <juce_data_structures/juce_data_structures.h>

#include "gui/widgets/LoudnessReadout.h"
#include "processor/session/PresetSessionHooks.h"

namespace ombrix::gui
{

// The editor reaches the processor only through these records of function objects,
// filled by the processor when it builds an editor. Every field may be empty (callers
// skip empty fields) and every field is called on the message thread. The closures
// capture the processor by pointer; the processor outlives every editor it builds.

// Meter and state readers for the lamps and needles. Each is a plain load of a value
// the audio side stores after every block, so a reader may see the block before or
// after the one being written, never a torn value.
struct MeteringTaps
{
    std::function<float()> getInputVuDb;
    std::function<float()> getOutputVuDb;
    std::function<float (int channel)> getInputPeakDb;  // channel 0: left; any other: right
    std::function<float (int channel)> getOutputPeakDb; // channel 0: left; any other: right
    std::function<float()> getCorrelation;              // -1..1; -2 when not computable
    std::function<float()> getSubCompGainReductionDb;
    std::function<float()> getHfCompGainReductionDb;
    std::function<float()> getHfSoftClipGainReductionDb;
    std::function<float()> getCompressorGainReductionDb;
    std::function<float()> getSubCompGainReductionLeftDb;
    std::function<float()> getSubCompGainReductionRightDb;
    std::function<float()> getHfCompGainReductionLeftDb;
    std::function<float()> getHfCompGainReductionRightDb;
    std::function<float()> getHfSoftClipGainReductionLeftDb;
    std::function<float()> getHfSoftClipGainReductionRightDb;
    std::function<float()> getCompressorGainReductionLeftDb;
    std::function<float()> getCompressorGainReductionRightDb;
    std::function<bool()> isPowered;
    // Peaks of the signal entering each stage.
    std::function<float()> getInputTransformerPeakDb;
    std::function<float()> getFilterPeakDb;
    std::function<float()> getSubCompPeakDb;
    std::function<float()> getHfCompPeakDb;
    std::function<float()> getHfSoftClipPeakDb;
    std::function<float()> getCompressorPeakDb;
    std::function<float()> getEqPeakDb;
    std::function<float()> getWidthPeakDb;
    // Sits between the stage peaks: the order of the fields is fixed.
    std::function<bool()> isStereoInput;
    std::function<float()> getOutputTransformerPeakDb;
    // The loudness and peak figures, measured on a thread the processor owns; a plain
    // read of values that thread publishes a few times a second.
    std::function<LoudnessFigures()> getLoudness;
    // Asks that thread to start every figure afresh; returns at once, whatever the
    // audio thread is doing.
    std::function<void()> resetLoudness;
};

// The selected skin and the window width saved with the host state.
struct SkinHooks
{
    std::function<juce::String()> getSkinName;
    // Only "amok" and "nevy" (exactly) are stored; anything else is ignored.
    std::function<void (const juce::String&)> setSkinName;
    std::function<int()> getSavedWidth; // 0 = none
    std::function<void (int)> setSavedWidth;
    // Counts up whenever a host-state restore brings a width, so an open editor re-applies it.
    std::function<unsigned()> getSavedWidthRevision;
};

// The knobs' per-parameter value store, in real units, keyed by parameter identifier.
struct PreviousValueHooks
{
    // The stored value, else the parameter's current value, else 0.
    std::function<float (const juce::String& identifier)> getPreviousValue;
    std::function<void (const juce::String& identifier, float value)> setPreviousValue;
    std::function<float (const juce::String& identifier)> getSettledValue;
    std::function<void (const juce::String& identifier, float value)> setSettledValue;
};

// What the preset bar needs beside the parameter tree: the preset manager's hooks.
using PresetBarHooks = presets::PresetSessionHooks;

} // namespace ombrix::gui
