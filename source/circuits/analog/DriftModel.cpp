/*
 * Drives DriftModel's seeded wander and warm-up. Three pseudo-random streams, each through its own
 * pink filter, combine into left and right walk values. sampleCount is the shared clock: advance
 * moves it, prepare rescales it to keep seconds, and stepsDue compares it with stepIndex to decide
 * how many steps step() must take. Warm-up and heat use closed-form one-pole updates over whole
 * blocks.
 */
#include "circuits/analog/DriftModel.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <cmath>

namespace ombrix::circuits
{

namespace
{
// These distinct tags are XORed into the seed so the shared stream and the two channel streams
// start from different states for any one seed.
constexpr std::uint64_t kSharedTag = 0x5348415245440000ULL;
constexpr std::uint64_t kLeftTag = 0x4c4c4c4c4c4c4c4cULL;
constexpr std::uint64_t kRightTag = 0x5252525252525252ULL;

constexpr double kSharedWeight = 1.89;
constexpr double kChannelWeight = 0.81;
constexpr double kMaxHeat = 4.0;
} // namespace

DriftModel::DriftModel()
{
    prepare (48000.0);
}

void DriftModel::setSeed (std::uint64_t newSeed) noexcept
{
    seed = newSeed;
    sharedState = splitMixStep (seed ^ kSharedTag);
    leftState = splitMixStep (seed ^ kLeftTag);
    rightState = splitMixStep (seed ^ kRightTag);
    sharedPink.reset();
    leftPink.reset();
    rightPink.reset();
    stepIndex = -1;
    leftPrevious = leftCurrent = rightPrevious = rightCurrent = 0.0;
    replaySteps();
}

void DriftModel::prepare (double newSampleRate) noexcept
{
    const double rate = sanitiseSampleRate (newSampleRate);

    // This keeps elapsed seconds: 96000 samples at 48 kHz (2 s) become 192000 samples at 96 kHz.
    if (sampleRate > 0.0 && sampleCount > 0.0)
        sampleCount *= rate / sampleRate;

    sampleRate = rate;
    heatCoef = 1.0 - std::exp (-0.05555555555555555 / sampleRate);
    warmupCoef = 1.0 - std::exp (-20.0 / sampleRate);
}

void DriftModel::advance (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    sampleCount += numSamples;
    // This is the closed form of numSamples one-pole steps towards 1, so the warm-up curve does
    // not depend on block size.
    warmup = 1.0 - std::pow (1.0 - warmupCoef, numSamples) * (1.0 - warmup);

    for (const auto due = stepsDue(); stepIndex < due;)
        step();
}

void DriftModel::updateWarmup (double meanSquare, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const double target = clampSafe (meanSquare, 0.0, kMaxHeat);
    // The same closed form moves heat towards the clamped target; a mean square of 9 counts as 4.
    heat = target - std::pow (1.0 - heatCoef, numSamples) * (target - heat);
}

std::int64_t DriftModel::stepsDue() const noexcept
{
    // Example: at 48 kHz, 240000 counted samples (5 s) make step 1 due.
    return static_cast<std::int64_t> (std::floor (kStepRate * sampleCount / sampleRate));
}

void DriftModel::replaySteps() noexcept
{
    // At least one step, so a fresh seed leaves a defined walk value even at time 0.
    const auto due = stepsDue();
    do
        step();
    while (stepIndex < due);
}

void DriftModel::step() noexcept
{
    // The shared value enters both channels, which correlates the walks, while each channel's own
    // part carries the smaller weight.
    const double s = sharedPink.process (nextBipolar (sharedState)) * kSharedWeight;
    const double l = leftPink.process (nextBipolar (leftState));
    const double r = rightPink.process (nextBipolar (rightState));

    // The previous values are kept so that valueAt can interpolate from them towards the new ones.
    leftPrevious = leftCurrent;
    rightPrevious = rightCurrent;
    leftCurrent = fastTanh (kChannelWeight * l + s);
    rightCurrent = fastTanh (kChannelWeight * r + s);
    ++stepIndex;
}

} // namespace ombrix::circuits
