// Once per processed block, every parameter reaches its section through the section's
// setter, scaled by the global parallel mix and remapped from the selectors' choice
// order. Changes that cannot happen click-free inside the chain (input circuit,
// component variation) wait for the reconfiguration crossfade.

#include "processor/Ombrix262Processor.h"

#include "processor/ParameterIds.h"
#include "processor/DeviceAge.h"
#include "processor/ParameterRemap.h"

namespace ombrix
{
namespace
{
    // The output trim of each input circuit: the second circuit runs half a dB hot.
    constexpr double circuitTrimDb[4] = { 0.0, 0.5, 0.0, 0.0 };
} // namespace

void Ombrix262Processor::syncParametersToDsp() noexcept
{
    const auto& p = valuePointers;
    const auto read = [] (const std::atomic<float>* v, float fallback) { return ParameterPointers::read (v, fallback); };
    const bool isPrepared = prepared.load (std::memory_order_relaxed);

    // 1. Parallel mix.
    const float mix = parallelMix.advance (read (p.outputParallelMix, 100.0f));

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
    const auto& p = valuePointers;
    const auto read = [] (const std::atomic<float>* v, float fallback) { return ParameterPointers::read (v, fallback); };
    const auto on = [&read] (const std::atomic<float>* v, bool fallback) { return read (v, fallback ? 1.0f : 0.0f) > 0.5f; };
    const double m = mix;

    const bool noise = on (p.outputNoiseEnabled, true);
    const bool autoGain = on (p.outputAutoGain, false);

    auto& width = chain.width;
    width.setNoiseEnabled (noise);
    width.setWidth (read (p.widthWidth, 0.0f) * m);
    width.setSpace (read (p.widthSpace, 0.0f) * m);
    width.setMonoSumHz (read (p.widthMonoSum, 100.0f));
    width.setEnabled (readSwitch (ParameterIds::widthEnable, true));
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
    chain.applyVariation (instanceVariation.getSeed(), spread, trueRail);
    lastTrueRailRaw = raw;
    applyDeviceAge (ageRow);
    lastDeviceAgeTested = ageRow;
    instanceVariation.clearSeedChanged();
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
