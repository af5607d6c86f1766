#include "processor/engine/SignalChain.h"

#include "processor/parameters/DeviceAge.h"

#include <algorithm>
#include <cmath>

namespace ombrix
{

namespace
{
    // Samples a transformer runs at once; the end of a chunk costs one sample's overlap.
    constexpr int transformerChunk = 256;
    // Samples the second stage loop takes before the output transformer's cores run.
    constexpr int outputChunk = 128;
} // namespace

void SignalChain::prepare (double oversampledRate, int transformerSubSteps, int maxHostBlock)
{
    const int maxBlock = maxHostBlock > 1 ? maxHostBlock : 1;
    maxOversampledBlock = 16 * maxBlock;
    taps.prepare (maxOversampledBlock);

    inputTransformer.setStagePosition (0);
    outputTransformer.setStagePosition (1);
    // Set before the input stage's first prepare, so its own oversamplers are never built.
    inputStage.externalOversampling = true;
    inputStage.externalSubBlocks = true;
    keepOwnOversamplersOff();

    prepareSections (oversampledRate, transformerSubSteps);

    // The sections that draw on the shared supply. The input transformer's draw reaches
    // the supply through the taps, in sample order with the input stage's.
    inputTransformer.setPowerSupply (&powerSupply);
    outputTransformer.setPowerSupply (&powerSupply);
    inputStage.setPowerSupply (&powerSupply);
    compressor.supply = &powerSupply;
    eq.setPowerSupply (&powerSupply);
    width.setSupply (&powerSupply);
    subCompressor.supply = &powerSupply;
    hfCompressor.supply = &powerSupply;
    hfSoftClip.supply = &powerSupply;
    inputTransformer.deferSupplyLoad = true;
    inputTransformer.holdSupplyRail = true;
    inputStage.setDriftModel (&drift);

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
    inputTransformer.prepare (oversampledRate, transformerSubSteps);
    outputTransformer.prepare (oversampledRate, transformerSubSteps);
    keepOwnOversamplersOff();
    setUpExtraTransformer (oversampledRate, transformerSubSteps);
    inputStage.prepare (oversampledRate, maxOversampledBlock);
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

void SignalChain::setUpExtraTransformer (double oversampledRate, int transformerSubSteps)
{
    // The extra transformer of the "APY" circuit takes no parameters: one fixed model,
    // fully driven.
    if (! extraTransformerConfigured)
    {
        extraTransformer.setStagePosition (1);
        extraTransformer.setCircuit (3);
        extraTransformer.setModel (4);
        extraTransformer.setDrive (100.0);
        extraTransformer.setEnabled (true);
        extraTransformerConfigured = true;
    }
    extraTransformer.prepare (oversampledRate, transformerSubSteps);
    keepOwnOversamplersOff();
}

void SignalChain::keepOwnOversamplersOff() noexcept
{
    const auto off = [] (circuits::OversamplerSet& set)
    {
        set.request (0);
        set.applyPending();
    };
    for (auto* t : { &inputTransformer, &outputTransformer, &extraTransformer })
    {
        off (t->getCore (0).getOversamplerSet());
        off (t->getCore (1).getOversamplerSet());
    }
    off (width.getOversamplerSet());
    inputStage.setOversamplingIndex (1);
}

void SignalChain::seedAll (std::uint64_t seed, double spread, int trueRail)
{
    inputStage.setTrueRail (trueRail);
    powerSupply.setSeed (seed);
    drift.setSeed (seed);
    inputTransformer.setSeed (seed, spread);
    outputTransformer.setSeed (seed, spread);
    // Its own tolerances, so that it never mirrors the input transformer.
    extraTransformer.setSeed (seed ^ 0xa2503a25ull, spread);
    inputStage.setSeed (seed, spread);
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
    inputStage.setCircuit (circuit);
    inputTransformer.setCircuit (circuit);
    outputTransformer.setCircuit (circuit);
    if (circuit == 3)
        extraTransformer.reset();
    inputStage.extraTransformerLoad = 0.0;
    extraTransformerActive = circuit == 3;
}

void SignalChain::applyVariation (std::uint64_t seed, double spread, int trueRail) noexcept
{
    inputTransformer.setSeed (seed, spread);
    outputTransformer.setSeed (seed, spread);
    inputStage.setSeed (seed, spread);
    subCompressor.setSeed (seed, spread);
    hfCompressor.setSeed (seed, spread);
    hfSoftClip.setSeed (seed, spread);
    compressor.setSeed (seed, spread);
    eq.setSeed (seed);
    width.setSeed (seed, spread);
    powerSupply.setSeed (seed);
    drift.setSeed (seed);
    inputStage.setTrueRail (trueRail);
}

void SignalChain::applyDeviceAge (int row) noexcept
{
    const auto& p = DeviceAge::row (row);
    powerSupply.setAgeFactor (DeviceAge::supplyAgeFactor (row));
    crosstalk.setAgeFactor (p[4]);
    crosstalk.updateBleedGains();
    inputStage.setAgeHeaterAndTemperature (p[10], p[11]);
    inputStage.setAgeLeak (p[1]);
    inputStage.setAgeHeat (p[5]);
    subCompressor.setAgeWear (p[12], p[13], p[14], p[3]);
    hfCompressor.setAgeWear (p[12], p[13], p[14], p[3]);
    compressor.setAgeWear (p[12], p[13], p[14], p[3]);
    width.setNoiseLevel (p[3]);
    deviceAgeRow = DeviceAge::clampRow (row);
    applyDriftToTransformers();
}

void SignalChain::applyDriftToTransformers() noexcept
{
    const double heat = drift.getHeat() * drift.getWarmup() * DeviceAge::row (deviceAgeRow)[5];
    const auto trims = DeviceAge::transformerTrims (deviceAgeRow, heat);
    for (auto* t : { &inputTransformer, &outputTransformer, &extraTransformer })
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& core = t->getCore (ch);
            core.setSaturationTrim (trims.saturation);
            core.setPinningTrim (trims.pinning);
            core.setShapeTrim (trims.shape);
            core.setReversibilityTrim (trims.reversibility);
        }
}

void SignalChain::beginSubBlock (int m) noexcept
{
    // The input transformer and the input stage run ahead of the supply's per-sample
    // updates: both take the rail once per sub-block.
    inputTransformer.takeSupplyRail();
    inputStage.beginSubBlock (m);
    extraInSum = extraLevelSum = 0.0;
}

void SignalChain::endSubBlock (double inputMeanSquare, int m) noexcept
{
    drift.advance (m);
    drift.updateWarmup (inputMeanSquare, m);

    // How hard the extra transformer works loads the input stage in the next sub-block.
    if (extraTransformerActive)
        inputStage.extraTransformerLoad = extraInSum > 1e-4 ? extraLevelSum / extraInSum : 0.0;
    extraInSum = extraLevelSum = 0.0;
}

void SignalChain::setMains60Hz (bool on) noexcept
{
    powerSupply.setMains60Hz (on);
}

void SignalChain::applyPendingOversampling() noexcept
{
    width.getOversamplerSet().applyPending();
    inputTransformer.applyPendingOversampling();
    outputTransformer.applyPendingOversampling();
}

double SignalChain::getSectionLatency() const noexcept
{
    return std::ceil (inputStage.getLatencySamples()) + inputTransformer.getLatencySamples()
         + outputTransformer.getLatencySamples();
}

void SignalChain::publishGainReduction (MeterValues& meters) const noexcept
{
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

void SignalChain::reset()
{
    inputTransformer.reset();
    outputTransformer.reset();
    extraTransformer.reset();
    inputStage.reset();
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
    // Stage loop 1: what runs before the block-wise input stage. The filter's placement
    // switches inside its own processSample, on the one sample where its share is silent,
    // so it is re-read for every sample; the samples it already took here are not run
    // through it again after the input stage.
    int filteredBeforeTransformer = 0;
    for (int start = 0; start < m; start += transformerChunk)
    {
        const int count = std::min (transformerChunk, m - start);
        double xs[transformerChunk], ys[transformerChunk];
        for (int k = 0; k < count; ++k)
        {
            const int j = start + k;
            double x = static_cast<double> (left[j]);
            double y = right != nullptr ? static_cast<double> (right[j]) : x;
            if (filteredBeforeTransformer == j && filter.isPreTransformer())
            {
                notePeak (filterStage, x, y);
                filter.processSample (x, y);
                filteredBeforeTransformer = j + 1;
            }
            notePeak (inputTransformerStage, x, y);
            xs[k] = x;
            ys[k] = y;
        }

        // The filter never reads the transformer, so it may take its samples first; the
        // transformer then runs over them at once.
        circuits::Transformer::BlockTaps blockTaps;
        blockTaps.drawLeft = taps.drawLeft.data() + start;
        blockTaps.drawRight = taps.drawRight.data() + start;
        blockTaps.magnetisationLeft = taps.magnetisationFirst.data() + start;
        blockTaps.magnetisationRight = taps.magnetisationSecond.data() + start;
        inputTransformer.processBlock (xs, ys, count, blockTaps);

        for (int k = 0; k < count; ++k)
        {
            left[start + k] = static_cast<T> (xs[k]);
            if (right != nullptr)
                right[start + k] = static_cast<T> (ys[k]);
        }
    }

    // The input stage runs block-wise; its per-sample supply loads join the taps below.
    T* stageChannels[2] = { left, right != nullptr ? right : left };
    inputStage.processBlock (stageChannels, right != nullptr ? 2 : 1, m);
    const double* stageLoadLeft = inputStage.getSupplyLoadLeft();
    const double* stageLoadRight = inputStage.getSupplyLoadRight();

    if (extraTransformerActive)
        runExtraTransformer (left, right, m);

    // Stage loop 2: the rest of the chain in its fixed order, per oversampled sample. While
    // its fade is settled, the output transformer's cores run only at the end of each chunk
    // of samples, all at once: its drive, rail, dry path and supply load keep their places
    // in each sample; the ripple, the crosstalk and the gains after it take the supply's
    // values recorded here.
    const bool splitOutputTransformer = outputTransformer.canRunSplit();
    double xs[outputChunk], ys[outputChunk], fieldLeft[outputChunk], fieldRight[outputChunk];
    double dryLeft[outputChunk], dryRight[outputChunk], driveLeft[outputChunk], driveRight[outputChunk];
    double factorLeft[outputChunk], factorRight[outputChunk];
    double ripple[outputChunk], loadLevel[outputChunk], sagGain[outputChunk];
    const circuits::Transformer::SplitTaps split { xs, ys, fieldLeft, fieldRight, dryLeft, dryRight,
                                                   driveLeft, driveRight, factorLeft, factorRight };
    for (int j = 0; j < m; ++j)
    {
        const int k = j % outputChunk;
        // Side by side, so that each stage peak reads both with one load.
        alignas (16) double xy[2];
        double& x = xy[0];
        double& y = xy[1];
        x = static_cast<double> (left[j]);
        y = right != nullptr ? static_cast<double> (right[j]) : x;

        // Every sample the filter did not take before the transformer takes it here, even
        // when its placement has meanwhile turned to before the transformer: the samples of
        // this call have passed that point already.
        if (j >= filteredBeforeTransformer)
        {
            notePeak (filterStage, xy);
            filter.processSample (x, y);
        }

        // One reading per sample decides where each of the three runs, so each runs once.
        const bool subAfter = subCompressor.isPostCompressor();
        const bool hfAfter = hfCompressor.isPostCompressor();
        const bool clipAfter = hfSoftClip.isPostCompressor();

        if (! subAfter)
        {
            notePeak (subCompressorStage, xy);
            subCompressor.processSample (x, y);
        }
        if (! hfAfter)
        {
            notePeak (hfCompressorStage, xy);
            hfCompressor.processSample (x, y);
        }
        if (! clipAfter)
        {
            notePeak (hfSoftClipStage, xy);
            hfSoftClip.processSample (x, y);
        }

        if (eq.isPreCompressor())
        {
            notePeak (eqStage, xy);
            eq.processSample (x, y);
            notePeak (compressorStage, xy);
            compressor.processSample (x, y);
        }
        else
        {
            notePeak (compressorStage, xy);
            compressor.processSample (x, y);
            notePeak (eqStage, xy);
            eq.processSample (x, y);
        }

        if (subAfter)
        {
            notePeak (subCompressorStage, xy);
            subCompressor.processSample (x, y);
        }
        if (hfAfter)
        {
            notePeak (hfCompressorStage, xy);
            hfCompressor.processSample (x, y);
        }
        if (clipAfter)
        {
            notePeak (hfSoftClipStage, xy);
            hfSoftClip.processSample (x, y);
        }

        notePeak (widthStage, xy);
        width.processSample (x, y);

        // The input transformer's stray field reaches the output transformer's cores.
        notePeak (outputTransformerStage, xy);
        const double strayLeft = 1e-4 * taps.magnetisationFirst[(std::size_t) j];
        const double strayRight = 1e-4 * taps.magnetisationSecond[(std::size_t) j];
        if (splitOutputTransformer)
        {
            xs[k] = x;
            ys[k] = y;
            fieldLeft[k] = strayLeft;
            fieldRight[k] = strayRight;
            outputTransformer.runControlHalf (x, y, split, k);
        }
        else
        {
            outputTransformer.getCore (0).externalField = strayLeft;
            outputTransformer.getCore (1).externalField = strayRight;
            outputTransformer.processSample (x, y);
            xs[k] = x;
            ys[k] = y;
        }

        ripple[k] = powerSupply.getRippleValue();
        powerSupply.addLoad (taps.drawLeft[(std::size_t) j] + stageLoadLeft[j], taps.drawRight[(std::size_t) j] + stageLoadRight[j]);
        loadLevel[k] = powerSupply.getLoadLevel();
        powerSupply.update();
        sagGain[k] = powerSupply.getSagGain();

        if (k == outputChunk - 1 || j == m - 1)
            finishChunk (left, right, j - k, k + 1, splitOutputTransformer, split, ripple, loadLevel, sagGain);
    }
}

template <typename T>
void SignalChain::finishChunk (T* left, T* right, int start, int count, bool splitOutputTransformer,
                               const circuits::Transformer::SplitTaps& split, const double* ripple,
                               const double* loadLevel, const double* sagGain) noexcept
{
    if (splitOutputTransformer)
        outputTransformer.runCoreHalf (count, split);

    for (int k = 0; k < count; ++k)
    {
        double x = split.left[k];
        double y = split.right[k];

        // The supply's ripple rides on the output, without its slow mean.
        const double r = 0.07246376811594203 * ripple[k];
        rippleMean += (r - rippleMean) * rippleMeanCoefficient;
        x += r - rippleMean;
        y += r - rippleMean;

        crosstalk.setLevel (loadLevel[k]);
        crosstalk.processSample (x, y);

        const double t = outputTrim.getNextValue();
        x *= t;
        y *= t;
        const double g = outputGain.getNextValue();
        x *= g;
        y *= g;
        const double sag = sagGain[k];
        x *= sag;
        y *= sag;

        left[start + k] = static_cast<T> (x);
        if (right != nullptr)
            right[start + k] = static_cast<T> (y);
    }
}

template <typename T>
void SignalChain::runExtraTransformer (T* left, T* right, int m) noexcept
{
    double inSum = extraInSum, levelSum = extraLevelSum;
    for (int start = 0; start < m; start += transformerChunk)
    {
        const int count = std::min (transformerChunk, m - start);
        double xs[transformerChunk], ys[transformerChunk], levelLeft[transformerChunk], levelRight[transformerChunk];
        for (int k = 0; k < count; ++k)
        {
            const double x = static_cast<double> (left[start + k]);
            const double y = right != nullptr ? static_cast<double> (right[start + k]) : x;
            inSum += std::abs (x) + std::abs (y);
            xs[k] = x;
            ys[k] = y;
        }

        circuits::Transformer::BlockTaps blockTaps;
        blockTaps.smoothedLevelLeft = levelLeft;
        blockTaps.smoothedLevelRight = levelRight;
        extraTransformer.processBlock (xs, ys, count, blockTaps);

        for (int k = 0; k < count; ++k)
        {
            left[start + k] = static_cast<T> (xs[k]);
            if (right != nullptr)
                right[start + k] = static_cast<T> (ys[k]);
            levelSum += std::abs (levelLeft[k]) + std::abs (levelRight[k]);
        }
    }
    extraInSum = inSum;
    extraLevelSum = levelSum;
}

template void SignalChain::process<float> (float*, float*, int) noexcept;
template void SignalChain::process<double> (double*, double*, int) noexcept;

} // namespace ombrix
