#pragma once

#include "processor/SupplyLoadTaps.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace ombrix
{

// The modelled signal path at the oversampled rate: every section in its fixed order per
// oversampled sample, with the supply, crosstalk and gain terms that couple them. The
// processor sets the sections' parameters and schedules the blocks; the per-sample work
// lives here.
class SignalChain
{
public:
    // Order of the stage peaks: the level entering each section.
    enum Stage
    {
        inputTransformerStage,
        filterStage,
        subCompressorStage,
        hfCompressorStage,
        hfSoftClipStage,
        compressorStage,
        eqStage,
        widthStage,
        outputTransformerStage,
        numStages
    };

    // Prepares every section at the oversampled rate for host blocks of up to maxHostBlock
    // samples. The first call allocates; later calls at the same block size do not.
    void prepare (double oversampledRate, int transformerSubSteps, int maxHostBlock);

    // A new oversampled rate while audio runs: the sections re-derive their coefficients
    // and keep their settings and state; the ramps keep their value. Allocation-free.
    void reprepare (double oversampledRate, int transformerSubSteps);

    // Clears every section's state (the drift model keeps its own).
    void reset();

    // Ramps: the output gain glides 10 ms, the circuit trim 25 ms (multiplicatively).
    void setOutputGainTarget (double gain) noexcept { outputGain.setTargetValue (gain); }
    void setOutputGainNow (double gain) noexcept { outputGain.setCurrentAndTargetValue (gain); }
    double getOutputGain() const noexcept { return outputGain.getCurrentValue(); }
    void setOutputTrimTarget (double trim) noexcept;
    double getOutputTrim() const noexcept { return outputTrim.getCurrentValue(); }
    double getOutputTrimTarget() const noexcept { return outputTrim.getTargetValue(); }

    // Runs m oversampled samples in place; right is null for a mono input (left is then
    // carried as a stereo pair and only the left result written back).
    template <typename T>
    void process (T* left, T* right, int m) noexcept;

    // The peak entering each section during the last processed block.
    const std::array<double, numStages>& getStagePeaks() const noexcept { return stagePeaks; }

    double getOversampledRate() const noexcept { return rate; }

private:
    void applyRampLengths (double oversampledRate);

    SupplyLoadTaps taps;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> outputGain { 1.0 };
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> outputTrim { 1.0 };
    double rippleMean = 0.0;
    double rippleMeanCoefficient = 0.0;
    double rate = 0.0;
    int trimRampLength = 0;
    std::array<double, numStages> stagePeaks {};
};

} // namespace ombrix
