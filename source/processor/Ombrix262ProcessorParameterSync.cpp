// Once per processed block, every parameter reaches its section through the section's
// setter, scaled by the global parallel mix and remapped from the selectors' choice
// order. Changes that cannot happen click-free inside the chain (input circuit,
// component variation) wait for the reconfiguration crossfade.

#include "processor/Ombrix262Processor.h"

#include "processor/parameters/DeviceAge.h"
#include "processor/parameters/ParameterRemap.h"

namespace ombrix
{
namespace
{
// The output trim of each input circuit: the second circuit runs half a dB hot.
constexpr double circuitTrimDb[4] = { 0.0, 0.5, 0.0, 0.0 };
} // namespace

void Ombrix262Processor::syncParametersToDsp (bool subBlockStarts) noexcept
{
    const auto& input = parameters.input;
    const auto& output = parameters.output;
    const bool isPrepared = prepared.load (std::memory_order_relaxed);

    // 1. Parallel mix: its glide steps once per sub-block; every other setter here may be
    //    called again with the same value without effect.
    if (subBlockStarts)
        appliedMix = parallelMix.advance (output.parallelMix.get());
    const float mix = appliedMix;

    // 2. Input circuit: applied at once only while nothing is heard of it (pre-roll, first
    //    application), otherwise at the swap of a reconfiguration crossfade.
    const int circuitRaw = input.circuit.index();
    const int circuit = remap::inputCircuit (circuitRaw);
    bool circuitDone = false;
    if (isPrepared && circuitRaw != lastCircuitRaw)
    {
        if (preRolling || lastCircuitRaw < 0)
        {
            applyCircuit (circuit, circuitRaw);
            circuitDone = true;
        }
        else
        {
            reconfiguration.requestCircuit();
        }
    }
    if (! circuitDone)
    {
        if (isPrepared && reconfiguration.takeCircuitApplyNow())
            applyCircuit (circuit, circuitRaw);
        else if (lastCircuitRaw < 0 || ! isPrepared)
            applyCircuit (circuit, circuitRaw, false);
    }

    // 3. Mains frequency.
    chain.setMains60Hz (output.mains60Hz.on());

    // 4.-6. TrueRail, device age and the instance seed: the component variation.
    const int trueRailRaw = input.trueRail.index();
    const int trueRail = remap::trueRail (trueRailRaw);
    instanceVariation.setTrueRail (trueRail);
    const int age = remap::deviceAgeRow (output.age.raw());

    bool variationDone = false;
    if (isPrepared
        && (trueRailRaw != lastTrueRailRaw || instanceVariation.isSeedChanged() || age != lastDeviceAgeTested))
    {
        if (preRolling || lastTrueRailRaw < 0)
        {
            applyVariation (trueRail, trueRailRaw, age);
            variationDone = true;
        }
        else
        {
            reconfiguration.requestVariation();
        }
    }
    if (! variationDone && isPrepared && reconfiguration.takeVariationApplyNow())
        applyVariation (trueRail, trueRailRaw, age);

    // 7. Every section's parameters, in the chain's order.
    syncSectionParameters (mix);

    // 8. Output trim of the circuit, faded out as the mix empties.
    chain.setOutputTrimTarget (ParallelMix::outputTrim (mix, circuitTrimDb[circuit]));
}

void Ombrix262Processor::syncSectionParameters (float mix) noexcept
{
    const auto& p = parameters;
    const double m = mix;
    // Real units as the setters take them, in double precision.
    const auto value = [] (const FloatParameter& parameter) { return (double) parameter.get(); };

    const bool noise = p.output.noiseEnabled.on();
    const bool autoGain = p.output.autoGain.on();

    auto& inputTransformer = chain.inputTransformer;
    inputTransformer.setModel (remap::transformerModel (p.inputTransformer.model.index()));
    inputTransformer.setDrive (value (p.inputTransformer.drive) * m);
    inputTransformer.setEnabled (p.inputTransformer.enable.on());

    auto& inputStage = chain.inputStage;
    inputStage.setEnabled (p.input.enable.on());

    auto& sub = chain.subCompressor;
    auto& hf = chain.hfCompressor;
    auto& clip = chain.hfSoftClip;
    auto& comp = chain.compressor;

    inputStage.setNoiseEnabled (noise);
    sub.setNoiseEnabled (noise);
    hf.setNoiseEnabled (noise);
    comp.setNoiseEnabled (noise);
    chain.width.setNoiseEnabled (noise);

    sub.setLink (p.subCompressor.link.on());
    hf.setLink (p.hfCompressor.link.on());
    clip.setLink (p.softClip.link.on());
    comp.setLink (p.compressor.link.on());
    comp.setAmokLimiter (p.compressor.amokLimiter.on());

    // The input stage's drive is fixed: its level is set by the input gain ahead of it.
    inputStage.setDrive (100.0);

    auto& filter = chain.filter;
    filter.setModel (remap::filterModel (p.filter.model.index()));
    filter.setHighCutHz (value (p.filter.highCut));
    filter.setLowCutHz (value (p.filter.lowCut));
    filter.setSharp (p.filter.sharp.on());
    filter.setPreTransformer (p.filter.preTransformer.on());
    filter.setEnabled (p.filter.enable.on());

    const auto& s = p.subCompressor;
    sub.setModel (remap::subCompressorModel (s.model.index()));
    sub.setThresholdDb (value (s.threshold));
    sub.setCrossoverHz (value (s.crossover));
    sub.setAttackMs (value (s.attack));
    sub.setReleaseMs (value (s.release));
    sub.setRatio (value (s.ratio));
    sub.setMakeupDb (value (s.makeup) * m);
    sub.setParallelMix (value (s.parallel) * 0.01 * m);
    sub.setSoftKnee (s.soft.on());
    sub.setPostCompressor (s.postCompressor.on());
    sub.setEnabled (s.enable.on());

    const auto& h = p.hfCompressor;
    hf.setModel (remap::hfCompressorModel (h.model.index()));
    hf.setThresholdDb (value (h.threshold));
    hf.setCrossoverHz (value (h.crossover));
    hf.setAttackMs (value (h.attack));
    hf.setReleaseMs (value (h.release));
    hf.setRatio (value (h.ratio));
    hf.setMakeupDb (value (h.makeup) * m);
    hf.setParallelMix (value (h.parallel) * 0.01 * m);
    hf.setSoftKnee (h.soft.on());
    hf.setPostCompressor (h.postCompressor.on());
    hf.setEnabled (h.enable.on());

    const auto& sc = p.softClip;
    clip.setModel (remap::hfSoftClipModel (sc.model.index()));
    clip.setThresholdDb (value (sc.threshold));
    clip.setCrossoverHz (value (sc.crossover));
    clip.setMakeupDb (value (sc.makeup) * m);
    clip.setParallelMix (value (sc.parallel) * 0.01 * m);
    clip.setSoftKnee (sc.soft.on());
    clip.setPostCompressor (sc.postCompressor.on());
    clip.setEnabled (sc.enable.on());

    const auto& c = p.compressor;
    comp.setModel (remap::compressorModel (c.model.index()));
    comp.setThresholdDb (value (c.threshold));
    comp.setCrossoverHz (value (c.crossover));
    comp.setAttackMs (value (c.attack));
    comp.setReleaseMs (value (c.release));
    comp.setRatio (value (c.ratio));
    comp.setMakeupDb (value (c.makeup) * m);
    comp.setParallelMix (value (c.parallel) * 0.01 * m);
    comp.setSoftKnee (c.soft.on());
    comp.setEnabled (c.enable.on());

    auto& eq = chain.eq;
    eq.setModel (remap::eqModel (p.eq.model.index()));
    eq.setHighFreqHz (value (p.eq.highFreq));
    eq.setHighGainDb (value (p.eq.highGain) * m);
    eq.setMidFreqHz (value (p.eq.midFreq));
    eq.setMidLowFreqHz (value (p.eq.midLowFreq));
    eq.setMidLowGainDb (value (p.eq.midLowGain)); // the one gain the mix leaves alone
    eq.setMidGainDb (value (p.eq.midGain) * m);
    eq.setLowFreqHz (value (p.eq.lowFreq));
    eq.setLowGainDb (value (p.eq.lowGain) * m);
    eq.setSharp (p.eq.sharp.on());
    eq.setPreCompressor (p.eq.preCompressor.on());
    eq.setEnabled (p.eq.enable.on());

    auto& width = chain.width;
    width.setWidth (value (p.width.width) * m);
    width.setSpace (value (p.width.space) * m);
    width.setMonoSumHz (value (p.width.monoSum));
    width.setEnabled (p.width.enable.on());

    auto& outputTransformer = chain.outputTransformer;
    outputTransformer.setModel (remap::transformerModel (p.outputTransformer.model.index()));
    outputTransformer.setDrive (value (p.outputTransformer.drive) * m);
    outputTransformer.setEnabled (p.outputTransformer.enable.on());
    outputTransformer.setTermination (p.output.termination.index());

    filter.autoGainEnabled = autoGain;
    sub.autoGainEnabled = autoGain;
    hf.autoGainEnabled = autoGain;
    clip.autoGainEnabled = autoGain;
    comp.autoGainEnabled = autoGain;
    eq.autoGainEnabled = autoGain;
    width.setAutoGain (autoGain);
}

void Ombrix262Processor::applyCircuit (int circuit, int raw, bool record) noexcept
{
    chain.applyCircuit (circuit);
    if (record)
        lastCircuitRaw = raw;
}

void Ombrix262Processor::applyVariation (int trueRail, int raw, int ageRow) noexcept
{
    instanceVariation.setTrueRail (trueRail);
    const double spread = instanceVariation.getSpread() * DeviceAge::spreadFactor (ageRow);
    chain.applyVariation (instanceVariation.takeSeedForApplication(), spread, trueRail);
    lastTrueRailRaw = raw;
    applyDeviceAge (ageRow);
    lastDeviceAgeTested = ageRow;
}

void Ombrix262Processor::applyDeviceAge (int row) noexcept
{
    chain.applyDeviceAge (DeviceAge::clampRow (row));
}

void Ombrix262Processor::applyDriftToTransformers() noexcept
{
    chain.applyDriftToTransformers();
}

} // namespace ombrix
