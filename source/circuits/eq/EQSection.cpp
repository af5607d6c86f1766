#include "circuits/eq/EQSection.h"

#include "circuits/dynamics/DynamicsSupplyFactor.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SampleRate.h"

#include <cmath>

namespace ombrix::circuits
{

namespace
{
constexpr double kEnableTimeSec = 0.02, kFadeOutTimeSec = 0.0015, kHoldTimeSec = 0.01;
constexpr double kSmoothingTimeSec = 0.02;
constexpr double kLevelRate = 2.0; // 1 / 500 ms, level followers and auto gain
constexpr double kFrequencyThresholdHz = 1.0, kGainThresholdDb = 0.02;
constexpr double kGainLimitDb = 12.0;

constexpr double kAutoGainDeadLow = 0.9661, kAutoGainDeadHigh = 1.0351; // +-0.3 dB
constexpr double kAutoGainMin = 0.7943, kAutoGainMax = 1.2589;          // +-2 dB

int topologyFor (int index) noexcept
{
    return index == EQSection::pultey || index == EQSection::maney || index == EQSection::nevy
                   || index == EQSection::apy
               ? index
               : EQSection::sllamok;
}

// One smoothing step. True when the topologies need the new value: it has moved a
// threshold away from the value they have, or it has just arrived at its target (so a
// glide never stops up to a threshold short of the value that was set).
bool glide (double& smoothed, double target, double applied, double coefficient, double threshold) noexcept
{
    smoothed += (target - smoothed) * coefficient;
    if (std::abs (target - smoothed) < 1e-3 * threshold)
        smoothed = target;
    if (smoothed == target)
        return applied != target;
    return std::abs (smoothed - applied) >= threshold;
}

double largerMagnitude (double a, double b) noexcept
{
    const double x = std::abs (a), y = std::abs (b);
    return x > y ? x : y;
}
} // namespace

EQSection::EQSection() noexcept
{
    prepare (48000.0);
}

eqcore::EQTopologyBase& EQSection::topology (int index) noexcept
{
    switch (index)
    {
        case pultey: return pulteyEQ;
        case maney: return maneyEQ;
        case nevy: return nevyEQ;
        case apy: return apyEQ;
        default: return sllamokEQ;
    }
}

const eqcore::EQTopologyBase& EQSection::getTopology (int index) const noexcept
{
    return const_cast<EQSection&> (*this).topology (index);
}

void EQSection::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    for (int t = 0; t < kNumTopologies; ++t)
        topology (t).prepare (sampleRate);

    fade.prepare (sampleRate, kEnableTimeSec, kFadeOutTimeSec, kHoldTimeSec);
    levelSmoothing = 1.0 - std::exp (-kLevelRate / sampleRate);
    autoGainSmoothing = levelSmoothing;
    smoothing = 1.0 - std::exp (-1.0 / (kSmoothingTimeSec * sampleRate));

    for (int t = 0; t < kNumTopologies; ++t)
        topology (t).setSharp (sharp.get());

    reset();
}

void EQSection::reset() noexcept
{
    for (int t = 0; t < kNumTopologies; ++t)
        topology (t).reset();

    applyPendingChanges();
    fade.snap();

    gainTargetDb = gainSmoothedDb = gainAppliedDb = gainDb;
    freqTargetHz = freqSmoothedHz = freqAppliedHz = freqHz;
    inputLevel = outputLevel = 0.0;
    autoGain = 1.0;

    // The topologies get the same interacted gains a settled gain movement would give
    // them, so the sound after a reset (an oversampling change, say) is the sound before.
    pushGains();
    pushFrequencies();
    glidesSettled = false;
}

void EQSection::setSeed (std::uint64_t, double) noexcept {}

void EQSection::setModel (int topologyIndex) noexcept
{
    if (model.request (topologyFor (topologyIndex)))
        fade.armHold();
}

void EQSection::setSharp (bool shouldBeSharp) noexcept
{
    if (sharp.request (shouldBeSharp))
        fade.armHold();
}

void EQSection::setPreCompressor (bool shouldRunBeforeCompressor) noexcept
{
    if (preCompressor.request (shouldRunBeforeCompressor))
        fade.armHold();
}

void EQSection::setBandFrequency (int slot, double hz, double lo, double hi) noexcept
{
    const auto s = static_cast<size_t> (slot);
    freqHz[s] = freqTargetHz[s] = clampSafe (hz, lo, hi);
    glidesSettled = false;
}

void EQSection::setBandGain (int slot, double dB) noexcept
{
    const auto s = static_cast<size_t> (slot);
    gainDb[s] = gainTargetDb[s] = clampSafe (dB, -kGainLimitDb, kGainLimitDb);
    glidesSettled = false;

    const double bandGainSum = std::abs (gainDb[lowSlot]) + std::abs (gainDb[midLowSlot])
                               + std::abs (gainDb[midSlot]) + std::abs (gainDb[highSlot]);
    drawPerWet = 0.004 * bandGainSum + 0.005;
}

void EQSection::setHighFreqHz (double hz) noexcept { setBandFrequency (highSlot, hz, 6000.0, 18000.0); }
void EQSection::setMidFreqHz (double hz) noexcept { setBandFrequency (midSlot, hz, 200.0, 12000.0); }
void EQSection::setMidLowFreqHz (double hz) noexcept { setBandFrequency (midLowSlot, hz, 200.0, 12000.0); }
void EQSection::setLowFreqHz (double hz) noexcept { setBandFrequency (lowSlot, hz, 40.0, 400.0); }
void EQSection::setHighGainDb (double dB) noexcept { setBandGain (highSlot, dB); }
void EQSection::setMidGainDb (double dB) noexcept { setBandGain (midSlot, dB); }
void EQSection::setMidLowGainDb (double dB) noexcept { setBandGain (midLowSlot, dB); }
void EQSection::setLowGainDb (double dB) noexcept { setBandGain (lowSlot, dB); }

void EQSection::setEnabled (bool shouldBeEnabled) noexcept
{
    fade.setEnabled (shouldBeEnabled);
}

void EQSection::applyPendingChanges() noexcept
{
    // A newly selected topology is not reset: it has followed every setting all along.
    model.apply();

    if (sharp.apply())
        for (int t = 0; t < kNumTopologies; ++t)
            topology (t).setSharp (sharp.get());

    preCompressor.apply();
}

EQSection::BandGains EQSection::interactedGains (int topologyIndex, const BandGains& g, double midHz, double midLowHz) noexcept
{
    const int t = topologyFor (topologyIndex);
    if (t == sllamok || t == apy)
        return g;

    // Mid and mid-low bells overlap fully at one frequency and not at all 1.5 octaves
    // apart; only same-sign gains overlap.
    const double proximity = 1.0 - std::abs (std::log2 ((midLowHz > 1.0 ? midLowHz : 1.0) / (midHz > 1.0 ? midHz : 1.0))) * 0.6666666666666666;
    const double overlap = g.mid * g.midLow > 0.0
                               ? (std::abs (g.mid) < std::abs (g.midLow) ? std::abs (g.mid) : std::abs (g.midLow))
                                     * (proximity > 0.0 ? proximity : 0.0)
                               : 0.0;
    const double sign = g.mid >= 0.0 ? 1.0 : -1.0;

    if (t == nevy)
        return { g.high, g.mid - 0.2 * sign * overlap, g.low, g.midLow - 0.2 * sign * overlap };

    const double overlapShare = t == pultey ? 0.1 : 0.4;
    const double midLowMagnitude = std::abs (g.midLow);
    return { g.high + 0.08 * g.mid,
             g.mid + 0.08 * (g.high + g.low + g.midLow) - overlapShare * sign * overlap,
             g.low + 0.08 * (g.mid + g.midLow),
             g.midLow + 0.08 * (g.low + g.mid) * (midLowMagnitude < 1.0 ? midLowMagnitude : 1.0)
                 - overlapShare * sign * overlap };
}

void EQSection::pushGains() noexcept
{
    const BandGains smoothed { gainSmoothedDb[highSlot], gainSmoothedDb[midSlot], gainSmoothedDb[lowSlot],
                               gainSmoothedDb[midLowSlot] };

    for (int t = 0; t < kNumTopologies; ++t)
    {
        const auto g = interactedGains (t, smoothed, freqSmoothedHz[midSlot], freqSmoothedHz[midLowSlot]);
        auto& eq = topology (t);
        eq.setHighGain (g.high);
        eq.setMidGain (g.mid);
        eq.setLowGain (g.low);
        eq.setMidLowGain (g.midLow);
    }
    gainAppliedDb = gainSmoothedDb;
}

void EQSection::pushFrequencies() noexcept
{
    for (int t = 0; t < kNumTopologies; ++t)
    {
        auto& eq = topology (t);
        eq.setHighFrequency (freqSmoothedHz[highSlot]);
        eq.setMidFrequency (freqSmoothedHz[midSlot]);
        eq.setLowFrequency (freqSmoothedHz[lowSlot]);
        eq.setMidLowFrequency (freqSmoothedHz[midLowSlot]);
    }
    freqAppliedHz = freqSmoothedHz;
}

double EQSection::supplyFactorFor (double railPositive, double railPositiveNominal) noexcept
{
    return dynamicsSupplyFactor (railPositive, railPositiveNominal, kFullBandSupplySwing);
}

void EQSection::processSample (double& left, double& right) noexcept
{
    if (! glidesSettled)
    {
        bool frequencyMoved = false, gainMoved = false;
        for (std::size_t i = 0; i < kNumSlots; ++i)
        {
            frequencyMoved = glide (freqSmoothedHz[i], freqTargetHz[i], freqAppliedHz[i], smoothing, kFrequencyThresholdHz)
                             || frequencyMoved;
            gainMoved = glide (gainSmoothedDb[i], gainTargetDb[i], gainAppliedDb[i], smoothing, kGainThresholdDb) || gainMoved;
        }

        if (frequencyMoved)
            pushFrequencies();
        // Overlapping mid bells of one sign give way to each other by how close they sit, so
        // a frequency move changes the interacted gains too; without this re-push the gains
        // would depend on whether a gain or a frequency knob moved last.
        const bool overlapFollowsFrequencies = gainSmoothedDb[midSlot] * gainSmoothedDb[midLowSlot] > 0.0;
        if (gainMoved || (frequencyMoved && overlapFollowsFrequencies))
            pushGains();

        // A glide that ends at its target leaves the smoothed value bit for bit at it, and
        // from there every further step gives the target again and reports nothing to push.
        glidesSettled = ! frequencyMoved && ! gainMoved && freqSmoothedHz == freqTargetHz && gainSmoothedDb == gainTargetDb;
    }

    auto& eq = topology (model.get());
    // The rail scales only the drive of the component models; the clean topology has none.
    if (eq.areComponentModelsEnabled())
        eq.setSupplyFactor (dynamicsSupplyFactor (supply, kFullBandSupplySwing));

    double wetLeft = left, wetRight = right;
    eq.processSample (wetLeft, wetRight);

    // A non-finite value would otherwise stay in the band integrators, and in the level
    // followers of the auto gain, for good.
    const bool finite = std::isfinite (wetLeft + wetRight);
    if (! finite)
    {
        eq.reset();
        wetLeft = left;
        wetRight = right;
    }

    double target = 1.0;
    if (autoGainEnabled && finite)
    {
        inputLevel += (largerMagnitude (left, right) - inputLevel) * levelSmoothing;
        outputLevel += (largerMagnitude (wetLeft, wetRight) - outputLevel) * levelSmoothing;
        if (inputLevel > 1e-7 && outputLevel > 1e-7)
        {
            double ratio = inputLevel / outputLevel;
            if (ratio >= kAutoGainDeadLow && ratio <= kAutoGainDeadHigh)
                ratio = 1.0;
            target = clampSafe (ratio, kAutoGainMin, kAutoGainMax);
        }
    }
    else
    {
        inputLevel = outputLevel = 0.0; // (after a non-finite sample they restart from 0)
    }
    autoGain += (target - autoGain) * autoGainSmoothing;
    wetLeft *= autoGain;
    wetRight *= autoGain;

    if (fade.advance())
        applyPendingChanges();

    const double wet = fade.gain();
    if (wet > 0.0) // a silent section passes its input bit for bit
    {
        left = fade.mix (left, wetLeft);
        right = fade.mix (right, wetRight);

        if (supply != nullptr)
            supply->addDraw (drawPerWet * wet);
    }
}

} // namespace ombrix::circuits
