#include "processor/engine/SignalChain.h"

#include "processor/parameters/DeviceAge.h"

#include <algorithm>
#include <cmath>

namespace ombrix
{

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
    const auto off = [] (circuits::OversamplerSet& set) {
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

SignalChain::TransformerChunk::TransformerChunk() noexcept
{
    taps.left = left.data();
    taps.right = right.data();
    taps.externalFieldLeft = fieldLeft.data();
    taps.externalFieldRight = fieldRight.data();
    taps.dryLeft = dryLeft.data();
    taps.dryRight = dryRight.data();
    taps.driveLeft = driveLeft.data();
    taps.driveRight = driveRight.data();
    taps.supplyFactorLeft = factorLeft.data();
    taps.supplyFactorRight = factorRight.data();
}

template <typename T>
void SignalChain::process (T* left, T* right, int m) noexcept
{
    if (m <= 0)
        return;

    // The sections run chunk by chunk, each chunk through the whole chain in its fixed order,
    // staggered: while the stage loop takes chunk c, the input transformer is two chunks
    // ahead and the extra transformer one, and the output transformer's cores follow one
    // chunk behind. A transformer's cores run over a chunk at once, after their per-sample
    // control has recorded what they read, and the three of them are independent, so they
    // run side by side. No section reads another's state across chunks except through what
    // this order keeps: the input transformer and the input stage take the supply's rail
    // once per sub-block and hand their loads on per sample, the supply itself advances only
    // in the stage loop, and the filter's placement is read in the order of its samples.
    int filteredBeforeTransformer = 0;
    // Short blocks (the lower factors) take shorter chunks, so that their transformers too
    // have neighbours to run beside.
    const int size = m >= 8 * chunkLength ? chunkLength : std::max (16, std::min (chunkLength, (m / 4 + 15) / 16 * 16));
    const int chunks = (m + size - 1) / size;
    const auto length = [m, size] (int c) { return std::min (size, m - c * size); };
    inputChunk.pending = extraChunk.pending = false;
    for (auto& chunk : outputChunks)
        chunk.pending = false;

    runInputFront (left, right, 0, length (0), filteredBeforeTransformer);
    runCores (left, right, 0);
    if (chunks > 1)
        runInputFront (left, right, size, length (1), filteredBeforeTransformer);
    runInputStageAndExtraFront (left, right, 0, length (0));
    runCores (left, right, 0);

    for (int c = 0; c < chunks; ++c)
    {
        if (c + 2 < chunks)
            runInputFront (left, right, (c + 2) * size, length (c + 2), filteredBeforeTransformer);
        if (c + 1 < chunks)
            runInputStageAndExtraFront (left, right, (c + 1) * size, length (c + 1));
        runCores (left, right, (c + 1) & 1);
        runStageLoop (left, right, c, c * size, length (c), filteredBeforeTransformer);
    }
    runCores (left, right, (chunks + 1) & 1);
}

template <typename T>
void SignalChain::runInputFront (T* left, T* right, int start, int count, int& filteredBeforeTransformer) noexcept
{
    // What runs before the block-wise input stage. The filter's placement switches inside its
    // own processSample, on the one sample where its share is silent, so it is re-read for
    // every sample; the samples it already took here are not run through it again after
    // the input stage.
    auto& chunk = inputChunk;
    chunk.start = start;
    chunk.count = count;
    chunk.split = inputTransformer.canRunSplit();
    chunk.taps.externalFieldLeft = chunk.taps.externalFieldRight = nullptr;
    chunk.taps.magnetisationLeft = taps.magnetisationFirst.data() + start;
    chunk.taps.magnetisationRight = taps.magnetisationSecond.data() + start;

    for (int k = 0; k < count; ++k)
    {
        const int j = start + k;
        double x = static_cast<double> (left[j]);
        double y = right != nullptr ? static_cast<double> (right[j]) : x;
        if (filteredBeforeTransformer == j && filter.isPreTransformer())
        {
            notePeak (MeterValues::filterStage, x, y);
            filter.processSample (x, y);
            filteredBeforeTransformer = j + 1;
        }
        notePeak (MeterValues::inputTransformerStage, x, y);
        chunk.left[(std::size_t) k] = x;
        chunk.right[(std::size_t) k] = y;

        // The filter never reads the transformer, so the transformer's control may follow it
        // sample by sample.
        if (chunk.split)
        {
            inputTransformer.runControlHalf (x, y, chunk.taps, k);
            taps.drawLeft[(std::size_t) j] = inputTransformer.getDeferredLoadLeft();
            taps.drawRight[(std::size_t) j] = inputTransformer.getDeferredLoadRight();
        }
    }

    if (chunk.split)
    {
        chunk.pending = true;
        return;
    }

    // A change is fading in: the transformer runs sample by sample, and at once.
    circuits::Transformer::BlockTaps blockTaps;
    blockTaps.drawLeft = taps.drawLeft.data() + start;
    blockTaps.drawRight = taps.drawRight.data() + start;
    blockTaps.magnetisationLeft = chunk.taps.magnetisationLeft;
    blockTaps.magnetisationRight = chunk.taps.magnetisationRight;
    inputTransformer.processBlock (chunk.left.data(), chunk.right.data(), count, blockTaps);
    for (int k = 0; k < count; ++k)
    {
        left[start + k] = static_cast<T> (chunk.left[(std::size_t) k]);
        if (right != nullptr)
            right[start + k] = static_cast<T> (chunk.right[(std::size_t) k]);
    }
}

template <typename T>
void SignalChain::runInputStageAndExtraFront (T* left, T* right, int start, int count) noexcept
{
    T* stageChannels[2] = { left + start, right != nullptr ? right + start : left + start };
    inputStage.processBlock (stageChannels, right != nullptr ? 2 : 1, count);
    const double* stageLoadLeft = inputStage.getSupplyLoadLeft();
    const double* stageLoadRight = inputStage.getSupplyLoadRight();
    for (int k = 0; k < count; ++k)
    {
        taps.drawLeft[(std::size_t) (start + k)] += stageLoadLeft[k];
        taps.drawRight[(std::size_t) (start + k)] += stageLoadRight[k];
    }

    if (! extraTransformerActive)
        return;

    auto& chunk = extraChunk;
    chunk.start = start;
    chunk.count = count;
    chunk.split = extraTransformer.canRunSplit();
    chunk.taps.externalFieldLeft = chunk.taps.externalFieldRight = nullptr;
    chunk.taps.smoothedLevelLeft = chunk.levelLeft.data();
    chunk.taps.smoothedLevelRight = chunk.levelRight.data();

    double inSum = extraInSum;
    for (int k = 0; k < count; ++k)
    {
        const double x = static_cast<double> (left[start + k]);
        const double y = right != nullptr ? static_cast<double> (right[start + k]) : x;
        inSum += std::abs (x) + std::abs (y);
        chunk.left[(std::size_t) k] = x;
        chunk.right[(std::size_t) k] = y;
        if (chunk.split)
            extraTransformer.runControlHalf (x, y, chunk.taps, k);
    }
    extraInSum = inSum;

    if (chunk.split)
    {
        chunk.pending = true;
        return;
    }

    circuits::Transformer::BlockTaps blockTaps;
    blockTaps.smoothedLevelLeft = chunk.levelLeft.data();
    blockTaps.smoothedLevelRight = chunk.levelRight.data();
    extraTransformer.processBlock (chunk.left.data(), chunk.right.data(), count, blockTaps);
    chunk.pending = true;
}

template <typename T>
void SignalChain::runCores (T* left, T* right, int outputSlot) noexcept
{
    auto& outputChunk = outputChunks[(std::size_t) outputSlot];
    circuits::Transformer* transformers[3];
    const circuits::Transformer::SplitTaps* splitTaps[3];
    int counts[3];
    int jobs = 0;
    const auto add = [&] (circuits::Transformer& t, TransformerChunk& chunk) {
        if (chunk.pending && chunk.split)
        {
            transformers[jobs] = &t;
            splitTaps[jobs] = &chunk.taps;
            counts[jobs] = chunk.count;
            ++jobs;
        }
    };
    add (inputTransformer, inputChunk);
    add (extraTransformer, extraChunk);
    add (outputTransformer, outputChunk);
    circuits::Transformer::runCoreHalves (transformers, splitTaps, counts, jobs);

    if (inputChunk.pending && inputChunk.split)
    {
        for (int k = 0; k < inputChunk.count; ++k)
        {
            left[inputChunk.start + k] = static_cast<T> (inputChunk.left[(std::size_t) k]);
            if (right != nullptr)
                right[inputChunk.start + k] = static_cast<T> (inputChunk.right[(std::size_t) k]);
        }
    }
    inputChunk.pending = false;

    if (extraChunk.pending)
    {
        // How hard the extra transformer works, summed in sample order.
        double levelSum = extraLevelSum;
        for (int k = 0; k < extraChunk.count; ++k)
        {
            left[extraChunk.start + k] = static_cast<T> (extraChunk.left[(std::size_t) k]);
            if (right != nullptr)
                right[extraChunk.start + k] = static_cast<T> (extraChunk.right[(std::size_t) k]);
            levelSum += std::abs (extraChunk.levelLeft[(std::size_t) k]) + std::abs (extraChunk.levelRight[(std::size_t) k]);
        }
        extraLevelSum = levelSum;
    }
    extraChunk.pending = false;

    if (outputChunk.pending)
        finishChunk (left, right, outputChunk, supplyChunks[(std::size_t) outputSlot]);
    outputChunk.pending = false;
}

template <typename T>
void SignalChain::runStageLoop (T* left, T* right, int chunkIndex, int start, int count, int filteredBeforeTransformer) noexcept
{
    // The rest of the chain in its fixed order, per oversampled sample. While its fade is
    // settled, the output transformer's cores run later, over the whole chunk at once: its
    // drive, rail, dry path and supply load keep their places in each sample; the ripple,
    // the crosstalk and the gains after it take the supply's values recorded here.
    auto& chunk = outputChunks[(std::size_t) (chunkIndex & 1)];
    auto& supplyChunk = supplyChunks[(std::size_t) (chunkIndex & 1)];
    chunk.start = start;
    chunk.count = count;
    chunk.split = outputTransformer.canRunSplit();

    for (int k = 0; k < count; ++k)
    {
        const int j = start + k;
        const auto i = static_cast<std::size_t> (k);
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
            notePeak (MeterValues::filterStage, xy);
            filter.processSample (x, y);
        }

        // One reading per sample decides where each of the three runs, so each runs once.
        const bool subAfter = subCompressor.isPostCompressor();
        const bool hfAfter = hfCompressor.isPostCompressor();
        const bool clipAfter = hfSoftClip.isPostCompressor();

        if (! subAfter)
        {
            notePeak (MeterValues::subCompressorStage, xy);
            subCompressor.processSample (x, y);
        }
        if (! hfAfter)
        {
            notePeak (MeterValues::hfCompressorStage, xy);
            hfCompressor.processSample (x, y);
        }
        if (! clipAfter)
        {
            notePeak (MeterValues::hfSoftClipStage, xy);
            hfSoftClip.processSample (x, y);
        }

        if (eq.isPreCompressor())
        {
            notePeak (MeterValues::eqStage, xy);
            eq.processSample (x, y);
            notePeak (MeterValues::compressorStage, xy);
            compressor.processSample (x, y);
        }
        else
        {
            notePeak (MeterValues::compressorStage, xy);
            compressor.processSample (x, y);
            notePeak (MeterValues::eqStage, xy);
            eq.processSample (x, y);
        }

        if (subAfter)
        {
            notePeak (MeterValues::subCompressorStage, xy);
            subCompressor.processSample (x, y);
        }
        if (hfAfter)
        {
            notePeak (MeterValues::hfCompressorStage, xy);
            hfCompressor.processSample (x, y);
        }
        if (clipAfter)
        {
            notePeak (MeterValues::hfSoftClipStage, xy);
            hfSoftClip.processSample (x, y);
        }

        notePeak (MeterValues::widthStage, xy);
        width.processSample (x, y);

        // The input transformer's stray field reaches the output transformer's cores.
        notePeak (MeterValues::outputTransformerStage, xy);
        const double strayLeft = 1e-4 * taps.magnetisationFirst[(std::size_t) j];
        const double strayRight = 1e-4 * taps.magnetisationSecond[(std::size_t) j];
        if (chunk.split)
        {
            chunk.left[i] = x;
            chunk.right[i] = y;
            chunk.fieldLeft[i] = strayLeft;
            chunk.fieldRight[i] = strayRight;
            outputTransformer.runControlHalf (x, y, chunk.taps, k);
        }
        else
        {
            outputTransformer.getCore (0).externalField = strayLeft;
            outputTransformer.getCore (1).externalField = strayRight;
            outputTransformer.processSample (x, y);
            chunk.left[i] = x;
            chunk.right[i] = y;
        }

        supplyChunk.ripple[i] = powerSupply.getRippleValue();
        powerSupply.addLoad (taps.drawLeft[(std::size_t) j], taps.drawRight[(std::size_t) j]);
        supplyChunk.loadLevel[i] = powerSupply.getLoadLevel();
        powerSupply.update();
        supplyChunk.sagGain[i] = powerSupply.getSagGain();
    }
    chunk.pending = true;
}

template <typename T>
void SignalChain::finishChunk (T* left, T* right, const TransformerChunk& chunk, const SupplyChunk& supplyChunk) noexcept
{
    const int start = chunk.start;
    for (int k = 0; k < chunk.count; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        double x = chunk.left[i];
        double y = chunk.right[i];

        // The supply's ripple rides on the output, without its slow mean.
        const double r = 0.07246376811594203 * supplyChunk.ripple[i];
        rippleMean += (r - rippleMean) * rippleMeanCoefficient;
        x += r - rippleMean;
        y += r - rippleMean;

        crosstalk.setLevel (supplyChunk.loadLevel[i]);
        crosstalk.processSample (x, y);

        const double t = outputTrim.getNextValue();
        x *= t;
        y *= t;
        const double g = outputGain.getNextValue();
        x *= g;
        y *= g;
        const double sag = supplyChunk.sagGain[i];
        x *= sag;
        y *= sag;

        left[start + k] = static_cast<T> (x);
        if (right != nullptr)
            right[start + k] = static_cast<T> (y);
    }
}

template void SignalChain::process<float> (float*, float*, int) noexcept;
template void SignalChain::process<double> (double*, double*, int) noexcept;

} // namespace ombrix
