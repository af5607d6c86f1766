#include "processor/SignalChain.h"

#include <cmath>

namespace ombrix
{

void SignalChain::prepare (double oversampledRate, int transformerSubSteps, int maxHostBlock)
{
    juce::ignoreUnused (transformerSubSteps);
    const int maxBlock = maxHostBlock > 1 ? maxHostBlock : 1;
    taps.prepare (16 * maxBlock);

    applyRampLengths (oversampledRate);
    outputTrim.setCurrentAndTargetValue (1.0);
    rippleMean = 0.0;
}

void SignalChain::reprepare (double oversampledRate, int transformerSubSteps)
{
    juce::ignoreUnused (transformerSubSteps);
    applyRampLengths (oversampledRate);
}

void SignalChain::seedAll (std::uint64_t seed, double spread, int trueRail)
{
    juce::ignoreUnused (seed, spread, trueRail);
}

void SignalChain::applyCircuit (int circuit) noexcept
{
    extraTransformerActive = circuit == 3;
}

void SignalChain::applyVariation (std::uint64_t seed, double spread, int trueRail) noexcept
{
    juce::ignoreUnused (seed, spread, trueRail);
}

void SignalChain::applyDeviceAge (int row) noexcept
{
    deviceAgeRow = row;
    applyDriftToTransformers();
}

void SignalChain::applyDriftToTransformers() noexcept
{
}

void SignalChain::advanceDrift (double inputMeanSquare, int m) noexcept
{
    juce::ignoreUnused (inputMeanSquare, m);
}

void SignalChain::setMains60Hz (bool on) noexcept
{
    juce::ignoreUnused (on);
}

void SignalChain::applyPendingOversampling() noexcept
{
}

double SignalChain::getSectionLatency() const noexcept
{
    return 0.0;
}

void SignalChain::publishGainReduction (MeterValues& meters) const noexcept
{
    juce::ignoreUnused (meters);
}

void SignalChain::reset()
{
    rippleMean = 0.0;
}

void SignalChain::applyRampLengths (double oversampledRate)
{
    rate = oversampledRate;
    rippleMeanCoefficient = 1.0 - std::exp (-31.41592653589793 / oversampledRate);

    // A new ramp length must not restart a glide from its old start: keep the current
    // value as the target.
    const double gain = outputGain.getCurrentValue();
    outputGain.reset ((int) std::floor (oversampledRate * 0.01));
    outputGain.setCurrentAndTargetValue (gain);

    const double trim = outputTrim.getCurrentValue();
    trimRampLength = (int) std::floor (oversampledRate * 0.025);
    outputTrim.reset (trimRampLength);
    outputTrim.setCurrentAndTargetValue (trim);
}

void SignalChain::setOutputTrimTarget (double trim) noexcept
{
    if (trim == outputTrim.getTargetValue())
        return;
    if (trimRampLength > 0)
        outputTrim.setTargetValue (trim);
    else
        outputTrim.setCurrentAndTargetValue (trim);
}

template <typename T>
void SignalChain::process (T* left, T* right, int m) noexcept
{
    stagePeaks.fill (0.0);

    for (int j = 0; j < m; ++j)
    {
        double x = static_cast<double> (left[j]);
        double y = right != nullptr ? static_cast<double> (right[j]) : x;

        const double t = outputTrim.getNextValue();
        x *= t;
        y *= t;
        const double g = outputGain.getNextValue();
        x *= g;
        y *= g;

        left[j] = static_cast<T> (x);
        if (right != nullptr)
            right[j] = static_cast<T> (y);
    }
}

template void SignalChain::process<float> (float*, float*, int) noexcept;
template void SignalChain::process<double> (double*, double*, int) noexcept;

} // namespace ombrix
