// Once per processed block, every parameter reaches its section through the section's
// setter, scaled by the global parallel mix and remapped from the selectors' choice
// order. Changes that cannot happen click-free inside the chain (input circuit,
// component variation) wait for the reconfiguration crossfade.

#include "processor/Ombrix262Processor.h"

#include "processor/parameters/ParameterIds.h"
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
    const auto& p = valuePointers;
    const auto read = [] (const std::atomic<float>* v, float fallback) { return ParameterPointers::read (v, fallback); };
    const bool isPrepared = prepared.load (std::memory_order_relaxed);

    // 1. Parallel mix: its glide steps once per sub-block; every other setter here may be
    //    called again with the same value without effect.
    if (subBlockStarts)
        appliedMix = parallelMix.advance (read (p.outputParallelMix, 100.0f));
    const float mix = appliedMix;

    // 2. Input circuit: applied at once only while nothing is heard of it (pre-roll, first
    //    application), otherwise at the swap of a reconfiguration crossfade.
    const int circuitRaw = remap::choiceIndex (read (p.inputCircuitSelector, 0.0f));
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
    chain.setMains60Hz (read (p.outputMains60Hz, 0.0f) > 0.5f);

    // 4.-6. TrueRail, device age and the instance seed: the component variation.
    const int trueRailRaw = remap::choiceIndex (read (p.inputTrueRail, 0.0f));
    const int trueRail = remap::trueRail (trueRailRaw);
    instanceVariation.setTrueRail (trueRail);
    const int age = remap::deviceAgeRow (read (p.outputAge, 1.0f));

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
    namespace id = ParameterIds;
    const auto& p = valuePointers;
    const auto read = [] (const std::atomic<float>* v, float fallback) { return (double) ParameterPointers::read (v, fallback); };
    const auto on = [] (const std::atomic<float>* v, bool fallback) { return ParameterPointers::read (v, fallback ? 1.0f : 0.0f) > 0.5f; };
    const auto choice = [] (const std::atomic<float>* v, float fallback) { return remap::choiceIndex (ParameterPointers::read (v, fallback)); };
    const auto sw = [this] (const char* identifier, bool fallback) { return readSwitch (identifier, fallback); };
    const double m = mix;

    const bool noise = on (p.outputNoiseEnabled, true);
    const bool autoGain = on (p.outputAutoGain, false);

    auto& inputTransformer = chain.inputTransformer;
    inputTransformer.setModel (remap::transformerModel (choice (p.inputTransformerModel, 0.0f)));
    inputTransformer.setDrive (read (p.inputTransformerDrive, 0.0f) * m);
    inputTransformer.setEnabled (on (p.inputTransformerEnable, true));

    auto& inputStage = chain.inputStage;
    inputStage.setEnabled (on (p.inputEnable, true));

    auto& sub = chain.subCompressor;
    auto& hf = chain.hfCompressor;
    auto& clip = chain.hfSoftClip;
    auto& comp = chain.compressor;

    inputStage.setNoiseEnabled (noise);
    sub.setNoiseEnabled (noise);
    hf.setNoiseEnabled (noise);
    comp.setNoiseEnabled (noise);
    chain.width.setNoiseEnabled (noise);

    sub.setLink (on (p.subcompLink, true));
    hf.setLink (on (p.hfcompLink, true));
    clip.setLink (on (p.hfsoftclipLink, true));
    comp.setLink (on (p.compressorLink, true));
    comp.setAmokLimiter (on (p.compressorAmokLimiter, true));

    // The input stage's drive is fixed: its level is set by the input gain ahead of it.
    inputStage.setDrive (100.0);

    auto& filter = chain.filter;
    filter.setModel (remap::filterModel (choice (p.filterModel, 0.0f)));
    filter.setHighCutHz (read (p.filterHighcut, 22000.0f));
    filter.setLowCutHz (read (p.filterLowcut, 15.0f));
    filter.setSharp (sw (id::filterSharp, false));
    filter.setPreTransformer (sw (id::filterPreTx, false));
    filter.setEnabled (sw (id::filterEnable, true));

    sub.setModel (remap::subCompressorModel (choice (p.subcompModel, 0.0f)));
    sub.setThresholdDb (read (p.subcompThreshold, 0.0f));
    sub.setCrossoverHz (read (p.subcompXover, 100.0f));
    sub.setAttackMs (read (p.subcompAttack, 20.0f));
    sub.setReleaseMs (read (p.subcompRelease, 250.0f));
    sub.setRatio (read (p.subcompRatio, 3.0f));
    sub.setMakeupDb (read (p.subcompMakeup, 0.0f) * m);
    sub.setParallelMix (read (p.subcompParallel, 50.0f) * 0.01 * m);
    sub.setSoftKnee (sw (id::subcompSoft, true));
    sub.setPostCompressor (sw (id::subcompPostComp, false));
    sub.setEnabled (sw (id::subcompEnable, true));

    hf.setModel (remap::hfCompressorModel (choice (p.hfcompModel, 0.0f)));
    hf.setThresholdDb (read (p.hfcompThreshold, 0.0f));
    hf.setCrossoverHz (read (p.hfcompXover, 14000.0f));
    hf.setAttackMs (read (p.hfcompAttack, 20.0f));
    hf.setReleaseMs (read (p.hfcompRelease, 250.0f));
    hf.setRatio (read (p.hfcompRatio, 4.0f));
    hf.setMakeupDb (read (p.hfcompMakeup, 0.0f) * m);
    hf.setParallelMix (read (p.hfcompParallel, 50.0f) * 0.01 * m);
    hf.setSoftKnee (sw (id::hfcompSoft, true));
    hf.setPostCompressor (sw (id::hfcompPostComp, false));
    hf.setEnabled (sw (id::hfcompEnable, true));

    clip.setModel (remap::hfSoftClipModel (choice (p.hfsoftclipModel, 0.0f)));
    clip.setThresholdDb (read (p.hfsoftclipThreshold, 0.0f));
    clip.setCrossoverHz (read (p.hfsoftclipXover, 14000.0f));
    clip.setMakeupDb (read (p.hfsoftclipMakeup, 0.0f) * m);
    clip.setParallelMix (read (p.hfsoftclipParallel, 50.0f) * 0.01 * m);
    clip.setSoftKnee (sw (id::hfsoftclipSoft, true));
    clip.setPostCompressor (sw (id::hfsoftclipPostComp, false));
    clip.setEnabled (sw (id::hfsoftclipEnable, true));

    comp.setModel (remap::compressorModel (choice (p.compressorModel, 0.0f)));
    comp.setThresholdDb (read (p.compressorThreshold, 0.0f));
    comp.setCrossoverHz (read (p.compressorXover, 120.0f));
    comp.setAttackMs (read (p.compressorAttack, 20.0f));
    comp.setReleaseMs (read (p.compressorRelease, 250.0f));
    comp.setRatio (read (p.compressorRatio, 4.0f));
    comp.setMakeupDb (read (p.compressorMakeup, 0.0f) * m);
    comp.setParallelMix (read (p.compressorParallel, 50.0f) * 0.01 * m);
    comp.setSoftKnee (sw (id::compressorSoft, true));
    comp.setEnabled (sw (id::compressorEnable, true));

    auto& eq = chain.eq;
    eq.setModel (remap::eqModel (choice (p.eqModel, 0.0f)));
    eq.setHighFreqHz (read (p.eqHiFreq, 12000.0f));
    eq.setHighGainDb (read (p.eqHiGain, 0.0f) * m);
    eq.setMidFreqHz (read (p.eqMidFreq, 4000.0f));
    eq.setMidLowFreqHz (read (p.eqMidLowFreq, 630.0f));
    eq.setMidLowGainDb (read (p.eqMidLowGain, 0.0f)); // the one gain the mix leaves alone
    eq.setMidGainDb (read (p.eqMidGain, 0.0f) * m);
    eq.setLowFreqHz (read (p.eqLowFreq, 120.0f));
    eq.setLowGainDb (read (p.eqLowGain, 0.0f) * m);
    eq.setSharp (sw (id::eqSharp, false));
    eq.setPreCompressor (sw (id::eqPreComp, false));
    eq.setEnabled (sw (id::eqEnable, true));

    auto& width = chain.width;
    width.setWidth (read (p.widthWidth, 0.0f) * m);
    width.setSpace (read (p.widthSpace, 0.0f) * m);
    width.setMonoSumHz (read (p.widthMonoSum, 100.0f));
    width.setEnabled (sw (id::widthEnable, true));

    auto& outputTransformer = chain.outputTransformer;
    outputTransformer.setModel (remap::transformerModel (choice (p.outputTransformerModel, 0.0f)));
    outputTransformer.setDrive (read (p.outputTransformerDrive, 0.0f) * m);
    outputTransformer.setEnabled (on (p.outputTransformerEnable, true));
    outputTransformer.setTermination (choice (p.outputTermination, 0.0f));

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
