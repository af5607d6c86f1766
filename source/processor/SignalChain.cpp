/*
 * Holds every section of the chain and runs them once per oversampled sample. prepare sizes the
 * taps, prepares the sections, points the compressors, eq and width at the one shared powerSupply,
 * and sets the ramps, starting the trim at unity. reprepare redoes only the sections and the
 * ramps. applyCircuit, applyVariation and applyDeviceAge push processor decisions into the
 * sections between blocks. process then carries each sample through the filter, the three movable
 * band stages around the eq and compressor pair, width, the supply's ripple, crosstalk and the
 * trim, gain and sag multipliers, with rippleMean and the two ramps carried from block to block.
 */
#include "processor/SignalChain.h"

#include "processor/DeviceAge.h"

#include <cmath>

namespace ombrix
{

void SignalChain::prepare (double oversampledRate, int transformerSubSteps, int maxHostBlock)
{
    juce::ignoreUnused (transformerSubSteps);
    // A block size of zero or less counts as one, so the taps always get at least sixteen slots.
    const int maxBlock = maxHostBlock > 1 ? maxHostBlock : 1;
    taps.prepare (16 * maxBlock);

    prepareSections (oversampledRate, transformerSubSteps);

    // The sections that draw on the shared supply.
    compressor.supply = &powerSupply;
    eq.setPowerSupply (&powerSupply);
    width.setSupply (&powerSupply);
    subCompressor.supply = &powerSupply;
    hfCompressor.supply = &powerSupply;
    hfSoftClip.supply = &powerSupply;

    applyRampLengths (oversampledRate);
    // applyRampLengths kept the old trim value; a fresh prepare overrides it with unity and no
    // glide.
    outputTrim.setCurrentAndTargetValue (1.0);
    rippleMean = 0.0;
}

// Taps, supply pointers, trim value and rippleMean stay as they were; only the rate-dependent
// state changes.
void SignalChain::reprepare (double oversampledRate, int transformerSubSteps)
{
    prepareSections (oversampledRate, transformerSubSteps);
    applyRampLengths (oversampledRate);
}

void SignalChain::prepareSections (double oversampledRate, int transformerSubSteps)
{
    juce::ignoreUnused (transformerSubSteps);
    filter.prepare (oversampledRate);
    subCompressor.prepare (oversampledRate);
    hfCompressor.prepare (oversampledRate);
    hfSoftClip.prepare (oversampledRate);
    compressor.prepare (oversampledRate);
    eq.prepare (oversampledRate);
    width.prepare (oversampledRate);
    powerSupply.prepare (oversampledRate);
    crosstalk.prepare (oversampledRate);
    drift.prepare (oversampledRate);

    // The global oversampler alone carries the chain: the sections' own sets stay unused.
    keepOwnOversamplersOff();
}

void SignalChain::keepOwnOversamplersOff() noexcept
{
    // Width's set gets its request applied at once, instead of waiting for
    // applyPendingOversampling.
    auto& widthSet = width.getOversamplerSet();
    widthSet.request (0);
    widthSet.applyPending();
}

// Sets the same seeds as applyVariation, in a different order; trueRail has no effect here.
void SignalChain::seedAll (std::uint64_t seed, double spread, int trueRail)
{
    juce::ignoreUnused (trueRail);
    powerSupply.setSeed (seed);
    drift.setSeed (seed);
    subCompressor.setSeed (seed, spread);
    hfCompressor.setSeed (seed, spread);
    hfSoftClip.setSeed (seed, spread);
    compressor.setSeed (seed, spread);
    eq.setSeed (seed);
    width.setSeed (seed, spread);
}

void SignalChain::applyCircuit (int circuit) noexcept
{
    powerSupply.setCircuit (circuit);
    crosstalk.setCircuit (circuit);
    // The extra transformer is active only for circuit index 3.
    extraTransformerActive = circuit == 3;
}

void SignalChain::applyVariation (std::uint64_t seed, double spread, int trueRail) noexcept
{
    juce::ignoreUnused (trueRail);
    subCompressor.setSeed (seed, spread);
    hfCompressor.setSeed (seed, spread);
    hfSoftClip.setSeed (seed, spread);
    compressor.setSeed (seed, spread);
    eq.setSeed (seed);
    width.setSeed (seed, spread);
    powerSupply.setSeed (seed);
    drift.setSeed (seed);
}

void SignalChain::applyDeviceAge (int row) noexcept
{
    const auto& p = DeviceAge::row (row);
    powerSupply.setAgeFactor (DeviceAge::supplyAgeFactor (row));
    crosstalk.setAgeFactor (p[4]);
    // Called after setAgeFactor, so the bleed gains are computed from the new factor.
    crosstalk.updateBleedGains();
    // The three compressors get the same four columns of the age row; hfSoftClip gets no age wear.
    subCompressor.setAgeWear (p[12], p[13], p[14], p[3]);
    hfCompressor.setAgeWear (p[12], p[13], p[14], p[3]);
    compressor.setAgeWear (p[12], p[13], p[14], p[3]);
    width.setNoiseLevel (p[3]);
    deviceAgeRow = DeviceAge::clampRow (row);
    applyDriftToTransformers();
}

void SignalChain::applyDriftToTransformers() noexcept
{
}

void SignalChain::advanceDrift (double inputMeanSquare, int m) noexcept
{
    // Drift first advances by the m samples, then updates its warm-up from the block's input mean
    // square.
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
    // Gain reductions are published as magnitudes, whatever their sign.
    const auto put = [] (std::atomic<float>& v, double dB) { MeterValues::put (v, (float) std::abs (dB)); };
    put (meters.subCompGainReductionDb, subCompressor.gainReductionDb());
    put (meters.hfCompGainReductionDb, hfCompressor.gainReductionDb());
    put (meters.hfSoftClipGainReductionDb, hfSoftClip.gainReductionDb());
    put (meters.compressorGainReductionDb, compressor.gainReductionDb());
    put (meters.subCompGainReductionLeftDb, subCompressor.gainReductionLeftDb());
    put (meters.subCompGainReductionRightDb, subCompressor.gainReductionRightDb());
    put (meters.hfCompGainReductionLeftDb, hfCompressor.gainReductionLeftDb());
    put (meters.hfCompGainReductionRightDb, hfCompressor.gainReductionRightDb());
    put (meters.compressorGainReductionLeftDb, compressor.gainReductionLeftDb());
    put (meters.compressorGainReductionRightDb, compressor.gainReductionRightDb());
    put (meters.hfSoftClipGainReductionLeftDb, hfSoftClip.gainReductionLeftDb());
    put (meters.hfSoftClipGainReductionRightDb, hfSoftClip.gainReductionRightDb());
}

// Clears the sections' states and the ripple mean; drift and the trim and gain ramps keep their
// state.
void SignalChain::reset()
{
    filter.reset();
    subCompressor.reset();
    hfCompressor.reset();
    hfSoftClip.reset();
    compressor.reset();
    eq.reset();
    width.reset();
    powerSupply.reset();
    crosstalk.reset();
    rippleMean = 0.0;
}

void SignalChain::applyRampLengths (double oversampledRate)
{
    rate = oversampledRate;
    // A one-pole coefficient with a time constant of 1/31.4159 s, about 31.8 ms; at 96 kHz it is
    // about 0.000327 per sample.
    rippleMeanCoefficient = 1.0 - std::exp (-31.41592653589793 / oversampledRate);

    // A new ramp length must not restart a glide from its old start: keep the current
    // value as the target.
    const double gain = outputGain.getCurrentValue();
    // Gain glides over 10 ms and trim over 25 ms, for example 960 and 2400 samples at 96 kHz.
    outputGain.reset ((int) std::floor (oversampledRate * 0.01));
    outputGain.setCurrentAndTargetValue (gain);

    const double trim = outputTrim.getCurrentValue();
    trimRampLength = (int) std::floor (oversampledRate * 0.025);
    outputTrim.reset (trimRampLength);
    outputTrim.setCurrentAndTargetValue (trim);
}

void SignalChain::setOutputTrimTarget (double trim) noexcept
{
    // This is called once per block with mostly unchanged values; an equal target returns early
    // and leaves a running glide alone.
    if (trim == outputTrim.getTargetValue())
        return;
    // Below 40 Hz, floor(rate × 0.025) is 0, so the trim jumps instead of gliding.
    if (trimRampLength > 0)
        outputTrim.setTargetValue (trim);
    else
        outputTrim.setCurrentAndTargetValue (trim);
}

template <typename T>
void SignalChain::process (T* left, T* right, int m) noexcept
{
    stagePeaks.fill (0.0);

    // Stage loop 1: what runs before the block-wise input stage. The filter's placement
    // switches inside its own processSample, on the one sample where its share is silent,
    // so it is re-read for every sample; the samples it already took here are not run
    // through it again after the input stage.
    int filteredBeforeTransformer = 0;
    // Runs only while the filter still reports the pre-transformer placement, which it may change
    // on any sample.
    for (int j = 0; j < m && filter.isPreTransformer(); ++j)
    {
        double x = static_cast<double> (left[j]);
        double y = right != nullptr ? static_cast<double> (right[j]) : x;
        notePeak (filterStage, x, y);
        filter.processSample (x, y);
        left[j] = static_cast<T> (x);
        if (right != nullptr)
            right[j] = static_cast<T> (y);
        filteredBeforeTransformer = j + 1;
    }

    // Stage loop 2: the rest of the chain in its fixed order, per oversampled sample.
    for (int j = 0; j < m; ++j)
    {
        double x = static_cast<double> (left[j]);
        double y = right != nullptr ? static_cast<double> (right[j]) : x;

        // If the filter leaves the pre-transformer placement after 3 of 8 samples, samples 0 to 2
        // skip it here and samples 3 to 7 take it here.
        if (j >= filteredBeforeTransformer && ! filter.isPreTransformer())
        {
            notePeak (filterStage, x, y);
            filter.processSample (x, y);
        }

        // One reading per sample decides where each of the three runs, so each runs once.
        const bool subAfter = subCompressor.isPostCompressor();
        const bool hfAfter = hfCompressor.isPostCompressor();
        const bool clipAfter = hfSoftClip.isPostCompressor();

        if (! subAfter)
        {
            notePeak (subCompressorStage, x, y);
            subCompressor.processSample (x, y);
        }
        if (! hfAfter)
        {
            notePeak (hfCompressorStage, x, y);
            hfCompressor.processSample (x, y);
        }
        if (! clipAfter)
        {
            notePeak (hfSoftClipStage, x, y);
            hfSoftClip.processSample (x, y);
        }

        // The eq and the compressor always run as a pair; only their order swaps.
        if (eq.isPreCompressor())
        {
            notePeak (eqStage, x, y);
            eq.processSample (x, y);
            notePeak (compressorStage, x, y);
            compressor.processSample (x, y);
        }
        else
        {
            notePeak (compressorStage, x, y);
            compressor.processSample (x, y);
            notePeak (eqStage, x, y);
            eq.processSample (x, y);
        }

        if (subAfter)
        {
            notePeak (subCompressorStage, x, y);
            subCompressor.processSample (x, y);
        }
        if (hfAfter)
        {
            notePeak (hfCompressorStage, x, y);
            hfCompressor.processSample (x, y);
        }
        if (clipAfter)
        {
            notePeak (hfSoftClipStage, x, y);
            hfSoftClip.processSample (x, y);
        }

        notePeak (widthStage, x, y);
        width.processSample (x, y);

        // The supply's ripple rides on the output, without its slow mean.
        const double r = 0.07246376811594203 * powerSupply.getRippleValue();
        rippleMean += (r - rippleMean) * rippleMeanCoefficient;
        x += r - rippleMean;
        y += r - rippleMean;

        // The level is read before update(), so crosstalk follows the supply's load from the
        // previous step.
        crosstalk.setLevel (powerSupply.getLoadLevel());
        crosstalk.processSample (x, y);
        powerSupply.update();

        // Trim, gain and sag multiply in turn, each advancing once per sample.
        const double t = outputTrim.getNextValue();
        x *= t;
        y *= t;
        const double g = outputGain.getNextValue();
        x *= g;
        y *= g;
        const double sag = powerSupply.getSagGain();
        x *= sag;
        y *= sag;

        // With no right channel the right-hand value is computed but discarded.
        left[j] = static_cast<T> (x);
        if (right != nullptr)
            right[j] = static_cast<T> (y);
    }
}

// Explicit instantiations let the template body stay in this file for both sample types.
template void SignalChain::process<float> (float*, float*, int) noexcept;
template void SignalChain::process<double> (double*, double*, int) noexcept;

} // namespace ombrix
