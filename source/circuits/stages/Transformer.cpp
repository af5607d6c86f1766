#include "circuits/stages/Transformer.h"

#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <algorithm>
#include <cmath>

namespace ombrix::circuits
{

namespace
{
    struct CircuitConstants
    {
        double lowResonanceScale;  // times the termination factor
        double bandwidthScale;
    };

    // How each input circuit loads the transformer; other indices leave it unscaled.
    constexpr CircuitConstants circuitConstants[] = {
        { 0.8, 0.46 },    // 0
        { 0.92, 0.5 },    // 1
        { 1.0, 0.4 },     // 2
        { 0.78, 0.52 },   // 3
    };
    constexpr CircuitConstants otherCircuit { 1.0, 1.0 };

    constexpr double terminationFactors[] = { 1.0, 1.4, 0.6 };   // "600", "150", "OPEN"

    constexpr std::uint32_t inputPositionSalt = 29009;
    constexpr std::uint32_t outputPositionSalt = 39770;

    constexpr double enableSeconds = 0.02;
    constexpr double fadeOutSeconds = 0.0015;
    constexpr double holdSeconds = 0.01;

    constexpr double inputDriveScale = 1.14;
    constexpr double outputDriveScale = 0.88;
} // namespace

Transformer::Transformer()
{
    prepare (48000.0, 4);
}

void Transformer::setStagePosition (int newPosition)
{
    const int clamped = clampSafe (newPosition, 0, 1);
    if (clamped == position)
        return;

    position = clamped;
    coreLeft.setOutputPosition (position == 1);
    coreRight.setOutputPosition (position == 1);
    if (seeded)
        rerandomise();
}

void Transformer::prepare (double newSampleRate, int newSubSteps)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    subSteps = std::max (newSubSteps, 1);

    coreLeft.prepare (sampleRate, subSteps);
    coreRight.prepare (sampleRate, subSteps);

    driveCoef = 1.0 - std::exp (-33.333333333333336 / sampleRate);
    dryLowCoef = 1.0 - std::exp (-31.41592653589793 / sampleRate);   // 5 Hz
    fade.prepare (sampleRate, enableSeconds, fadeOutSeconds, holdSeconds);
    applyCircuitConstants();

    if (! prepared)
    {
        prepared = true;
        reset();
    }
}

void Transformer::reset()
{
    applyPendingChanges();
    coreLeft.reset();
    coreRight.reset();
    driveSmoothed = driveTarget;
    fade.snap();
    dryLowLeft = dryLowRight = 0.0;
    deferredLoadLeft = deferredLoadRight = 0.0;
}

void Transformer::setSeed (std::uint64_t newSeed, double newSpread)
{
    seed = newSeed;
    spread = newSpread;
    seeded = true;
    rerandomise();
}

void Transformer::rerandomise()
{
    const auto salt = position == 1 ? outputPositionSalt : inputPositionSalt;
    coreLeft.randomise (seed, salt, 0, spread);
    coreRight.randomise (seed, salt, 1, spread);
}

void Transformer::setModel (int newModel)
{
    if (model.request (newModel))
        fade.armHold();
}

void Transformer::setDrive (double percent) noexcept
{
    drivePercent = clampSafe (percent, 0.0, 200.0);
    driveTarget = drivePercent * 0.01;
}

void Transformer::setCircuit (int newCircuit)
{
    if (circuitSet && newCircuit == circuit)
        return;

    circuit = newCircuit;
    circuitSet = true;
    applyCircuitConstants();
}

void Transformer::setTermination (int newTermination)
{
    const int clamped = clampSafe (newTermination, 0, 2);

    if (! circuitSet)
    {
        // Nothing is playing through a circuit yet: no fade to hide the change behind.
        if (! termination.hasPending() && clamped != termination.get())
        {
            termination.setNow (clamped);
            terminationFactor = terminationFactors[clamped];
        }
        return;
    }

    if (termination.request (clamped))
        fade.armHold();
}

void Transformer::applyPendingChanges()
{
    if (model.apply())
    {
        makeupGain = getTransformerMakeupGain (model.get());
        coreLeft.setModel (model.get());
        coreRight.setModel (model.get());
        if (seeded)
            rerandomise();
        applyCircuitConstants();
    }

    if (termination.apply())
    {
        terminationFactor = terminationFactors[termination.get()];
        applyCircuitConstants();
    }
}

void Transformer::applyCircuitConstants() noexcept
{
    if (! circuitSet)
        return;

    const auto& constants = circuit >= 0 && circuit < 4 ? circuitConstants[circuit] : otherCircuit;
    const double lowScale = constants.lowResonanceScale * terminationFactor;
    coreLeft.setLowResonanceScale (lowScale);
    coreRight.setLowResonanceScale (lowScale);
    coreLeft.setBandwidthScale (constants.bandwidthScale);
    coreRight.setBandwidthScale (constants.bandwidthScale);
}

void Transformer::applyPendingOversampling() noexcept
{
    coreLeft.getOversamplerSet().applyPending();
    coreRight.getOversamplerSet().applyPending();
}

int Transformer::getLatencySamples() const noexcept
{
    return fade.isEnabled() ? coreLeft.getOversamplerSet().getLatencySamples() : 0;
}

void Transformer::driveCores() noexcept
{
    driveSmoothed += (driveTarget - driveSmoothed) * driveCoef;
    const double coreDrive = driveSmoothed * (position == 1 ? outputDriveScale : inputDriveScale);
    coreLeft.setDrive (coreDrive);
    coreRight.setDrive (coreDrive);

    if (! holdSupplyRail)
        takeSupplyRail();
}

void Transformer::takeSupplyRail() noexcept
{
    if (supply != nullptr)
    {
        const double nominal = supply->getRailPositiveNominal();
        if (nominal > 0.0)
        {
            const double ratioLeft = clampSafe (supply->getRailLeft() / nominal, 0.9, 1.05);
            const double ratioRight = clampSafe (supply->getRailRight() / nominal, 0.9, 1.05);
            coreLeft.setSupplyFactor (1.0 + (ratioLeft - 1.0) * railSensitivity);
            coreRight.setSupplyFactor (1.0 + (ratioRight - 1.0) * railSensitivity);
        }
    }
}

void Transformer::finishDry (double inLeft, double inRight, double& dryLeft, double& dryRight) noexcept
{
    const double g = fade.gain();

    dryLeft = inLeft;
    dryRight = inRight;
    if (position == 1)
    {
        // A bypassed output transformer still blocks DC, as the coupling it replaces would.
        dryLowLeft += (inLeft - dryLowLeft) * dryLowCoef;
        dryLowRight += (inRight - dryLowRight) * dryLowCoef;
        dryLeft = inLeft - dryLowLeft;
        dryRight = inRight - dryLowRight;
    }

    if (g > 0.0)
    {
        deferredLoadLeft = g * (driveSmoothed * (std::abs (inLeft) + std::abs (inRight)) * 0.02 + 0.01);
        deferredLoadRight = (inLeft + inRight) * driveSmoothed * g * 0.02;
        if (! deferSupplyLoad && supply != nullptr)
            supply->addLoad (deferredLoadLeft, deferredLoadRight);
    }
    else
    {
        deferredLoadLeft = deferredLoadRight = 0.0;
    }
}

void Transformer::processSample (double& left, double& right) noexcept
{
    const double inLeft = left;
    const double inRight = right;

    driveCores();

    double wetLeft, wetRight;
    TransformerCore::processPair (coreLeft, coreRight, inLeft, inRight, wetLeft, wetRight);
    wetLeft *= makeupGain;
    wetRight *= makeupGain;

    if (fade.advance())
        applyPendingChanges();

    double dryLeft, dryRight;
    finishDry (inLeft, inRight, dryLeft, dryRight);
    left = fade.mix (dryLeft, wetLeft);
    right = fade.mix (dryRight, wetRight);
}

void Transformer::recordTaps (const BlockTaps& taps, int index) const noexcept
{
    const auto j = static_cast<std::size_t> (index);
    if (taps.drawLeft != nullptr)
        taps.drawLeft[j] = deferredLoadLeft;
    if (taps.drawRight != nullptr)
        taps.drawRight[j] = deferredLoadRight;
    if (taps.magnetisationLeft != nullptr)
        taps.magnetisationLeft[j] = coreLeft.getMagnetisation();
    if (taps.magnetisationRight != nullptr)
        taps.magnetisationRight[j] = coreRight.getMagnetisation();
    if (taps.smoothedLevelLeft != nullptr)
        taps.smoothedLevelLeft[j] = coreLeft.getSmoothedLevel();
    if (taps.smoothedLevelRight != nullptr)
        taps.smoothedLevelRight[j] = coreRight.getSmoothedLevel();
}

void Transformer::processBlock (double* left, double* right, int n, const BlockTaps& taps) noexcept
{
    // Sample i's hysteresis steps run before sample i - 1's end, which they neither read nor
    // write, so the end's long chain no longer stands in front of them. Within each sample
    // every effect keeps its order: a change the fade applies re-sets the cores, so the
    // pending end runs first; the taps are taken after it, as processSample leaves them.
    TransformerCore::PairPending pending;
    bool stepsPending = false;      // pending holds a sample that has run its steps only
    bool endWaiting = false;        // ... that has been closed, all but its end
    int pendingIndex = 0;
    double pendingInLeft = 0.0, pendingInRight = 0.0;
    double waitingDryLeft = 0.0, waitingDryRight = 0.0;

    const auto endPending = [&] (double dryLeft, double dryRight)
    {
        double wetLeft, wetRight;
        TransformerCore::endPair (coreLeft, coreRight, pending, wetLeft, wetRight);
        wetLeft *= makeupGain;
        wetRight *= makeupGain;
        left[pendingIndex] = fade.mix (dryLeft, wetLeft);
        right[pendingIndex] = fade.mix (dryRight, wetRight);
    };

    const auto runWaitingEnd = [&]
    {
        if (endWaiting)
        {
            endWaiting = false;
            endPending (waitingDryLeft, waitingDryRight);
        }
    };

    // The fade's change touches neither the dry path nor the supply load, so both may come
    // before it; the end must.
    const auto closePending = [&] (bool endMayWait)
    {
        stepsPending = false;
        const bool applyChanges = fade.advance();
        finishDry (pendingInLeft, pendingInRight, waitingDryLeft, waitingDryRight);
        if (applyChanges || ! endMayWait)
        {
            endPending (waitingDryLeft, waitingDryRight);
            if (applyChanges)
                applyPendingChanges();
        }
        else
        {
            endWaiting = true;
        }
        recordTaps (taps, pendingIndex);
    };

    for (int i = 0; i < n; ++i)
    {
        if (stepsPending)
            closePending (true);

        if (! TransformerCore::canRunPaired (coreLeft, coreRight))
        {
            runWaitingEnd();
            processSample (left[i], right[i]);
            recordTaps (taps, i);
            continue;
        }

        const double inLeft = left[i];
        const double inRight = right[i];
        driveCores();

        TransformerCore::PairPending next;
        TransformerCore::beginPair (coreLeft, coreRight, inLeft, inRight, next);
        runWaitingEnd();
        pending = next;
        pendingIndex = i;
        pendingInLeft = inLeft;
        pendingInRight = inRight;
        stepsPending = true;
    }

    if (stepsPending)
        closePending (false);
}

bool Transformer::canRunSplit() noexcept
{
    return fade.isSettled() && TransformerCore::canRunPaired (coreLeft, coreRight);
}

void Transformer::runControlHalf (double inLeft, double inRight, const SplitTaps& taps, int index) noexcept
{
    const auto j = static_cast<std::size_t> (index);

    // The cores take what driveCores sets only when their half runs; the fade is settled,
    // so advancing it changes nothing and lands no change.
    driveCores();
    taps.driveLeft[j] = coreLeft.getEffectiveDrive();
    taps.driveRight[j] = coreRight.getEffectiveDrive();
    taps.supplyFactorLeft[j] = coreLeft.getSupplyFactor();
    taps.supplyFactorRight[j] = coreRight.getSupplyFactor();
    fade.advance();
    finishDry (inLeft, inRight, taps.dryLeft[j], taps.dryRight[j]);
}

void Transformer::runCoreHalf (int n, const SplitTaps& taps) noexcept
{
    // Sample i's hysteresis steps run before sample i - 1's end, as in processBlock.
    TransformerCore::PairPending pending;
    const auto endPending = [&] (int index)
    {
        const auto j = static_cast<std::size_t> (index);
        double wetLeft, wetRight;
        TransformerCore::endPair (coreLeft, coreRight, pending, wetLeft, wetRight);
        wetLeft *= makeupGain;
        wetRight *= makeupGain;
        taps.left[j] = fade.mix (taps.dryLeft[j], wetLeft);
        taps.right[j] = fade.mix (taps.dryRight[j], wetRight);
    };

    for (int i = 0; i < n; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        coreLeft.restoreDriveAndSupplyFactor (taps.driveLeft[j], taps.supplyFactorLeft[j]);
        coreRight.restoreDriveAndSupplyFactor (taps.driveRight[j], taps.supplyFactorRight[j]);
        coreLeft.externalField = taps.externalFieldLeft[j];
        coreRight.externalField = taps.externalFieldRight[j];

        TransformerCore::PairPending next;
        TransformerCore::beginPair (coreLeft, coreRight, taps.left[j], taps.right[j], next);
        if (i > 0)
            endPending (i - 1);
        pending = next;
    }
    if (n > 0)
        endPending (n - 1);
}

} // namespace ombrix::circuits
