#include "processor/SignalChain.h"

#include "processor/DeviceAge.h"

#include <cmath>

namespace ombrix
{

void SignalChain::prepare (double oversampledRate, int transformerSubSteps, int maxHostBlock)
{
    juce::ignoreUnused (transformerSubSteps);
    const int maxBlock = maxHostBlock > 1 ? maxHostBlock : 1;
    taps.prepare (16 * maxBlock);

    prepareSections (oversampledRate, transformerSubSteps);
    width.setSupply (&powerSupply);

    applyRampLengths (oversampledRate);
    outputTrim.setCurrentAndTargetValue (1.0);
    rippleMean = 0.0;
}

void SignalChain::reprepare (double oversampledRate, int transformerSubSteps)
{
    prepareSections (oversampledRate, transformerSubSteps);
    applyRampLengths (oversampledRate);
}

void SignalChain::prepareSections (double oversampledRate, int transformerSubSteps)
{
    juce::ignoreUnused (transformerSubSteps);
    width.prepare (oversampledRate);
    powerSupply.prepare (oversampledRate);
    crosstalk.prepare (oversampledRate);
    drift.prepare (oversampledRate);

    // The global oversampler alone carries the chain: the sections' own sets stay unused.
    keepOwnOversamplersOff();
}

void SignalChain::keepOwnOversamplersOff() noexcept
{
    auto& widthSet = width.getOversamplerSet();
    widthSet.request (0);
    widthSet.applyPending();
}

void SignalChain::seedAll (std::uint64_t seed, double spread, int trueRail)
{
    juce::ignoreUnused (trueRail);
    powerSupply.setSeed (seed);
    drift.setSeed (seed);
    width.setSeed (seed, spread);
}

void SignalChain::applyCircuit (int circuit) noexcept
{
    powerSupply.setCircuit (circuit);
    crosstalk.setCircuit (circuit);
    extraTransformerActive = circuit == 3;
}

void SignalChain::applyVariation (std::uint64_t seed, double spread, int trueRail) noexcept
{
    juce::ignoreUnused (trueRail);
    width.setSeed (seed, spread);
    powerSupply.setSeed (seed);
    drift.setSeed (seed);
}

void SignalChain::applyDeviceAge (int row) noexcept
{
    const auto& p = DeviceAge::row (row);
    powerSupply.setAgeFactor (DeviceAge::supplyAgeFactor (row));
    crosstalk.setAgeFactor (p[4]);
    crosstalk.updateBleedGains();
    width.setNoiseLevel (p[3]);
    deviceAgeRow = DeviceAge::clampRow (row);
    applyDriftToTransformers();
}

void SignalChain::applyDriftToTransformers() noexcept
{
}

void SignalChain::advanceDrift (double inputMeanSquare, int m) noexcept
{
    drift.advance (m);
    drift.updateWarmup (inputMeanSquare, m);
}

void SignalChain::setMains60Hz (bool on) noexcept
{
    powerSupply.setMains60Hz (on);
}

void SignalChain::applyPendingOversampling() noexcept
{
    width.getOversamplerSet().applyPending();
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
    width.reset();
    powerSupply.reset();
    crosstalk.reset();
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

        notePeak (widthStage, x, y);
        width.processSample (x, y);

        // The supply's ripple rides on the output, without its slow mean.
        const double r = 0.07246376811594203 * powerSupply.getRippleValue();
        rippleMean += (r - rippleMean) * rippleMeanCoefficient;
        x += r - rippleMean;
        y += r - rippleMean;

        crosstalk.setLevel (powerSupply.getLoadLevel());
        crosstalk.processSample (x, y);
        powerSupply.update();

        const double t = outputTrim.getNextValue();
        x *= t;
        y *= t;
        const double g = outputGain.getNextValue();
        x *= g;
        y *= g;
        const double sag = powerSupply.getSagGain();
        x *= sag;
        y *= sag;

        left[j] = static_cast<T> (x);
        if (right != nullptr)
            right[j] = static_cast<T> (y);
    }
}

template void SignalChain::process<float> (float*, float*, int) noexcept;
template void SignalChain::process<double> (double*, double*, int) noexcept;

} // namespace ombrix
