#include "circuits/width/WidthSection.h"

#include "circuits/core/RandomStream.h"
#include "circuits/core/SampleRate.h"

#include <algorithm>

namespace ombrix::circuits
{

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr std::uint64_t kSeedTag = 0xcc59d25a401f0a6eULL;
constexpr std::uint64_t kSeedFallback = 0x5a5a5a5a5a5a5a5aULL;
constexpr std::uint64_t kNoiseTag = 0xc731e58f92a4bd16ULL;
constexpr std::uint64_t kNoiseFallback = 0x57494454484e5345ULL;
constexpr double kTiltHz = 3000.0;
constexpr double kTiltAlphaScale = 0.7142857142857143; // 1 / (2 Q), Q = 0.7
constexpr double kMaxSpread = 10.0;
constexpr double kDefaultMonoSumHz = 100.0;

double orIfNaN (double x, double fallback) noexcept { return std::isnan (x) ? fallback : x; }
} // namespace

WidthSection::WidthSection()
{
    updateBiasPoint();
    prepare (48000.0);
}

void WidthSection::prepare (double newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);

    width.value = clampSafe (width.value, -100.0, 100.0);
    space.value = clampSafe (space.value, -100.0, 100.0);
    monoSumTarget = clampSafe (monoSumTarget, 20.0, 200.0);

    // Snapping the smoothed values without re-deriving the factors would leave the old
    // width audible until the knob next moved by 0.1 %: derive them from the snapped values.
    width.snap();
    space.snap();
    widthTarget = width.appliedFactor();
    spaceTarget = space.appliedFactor();

    updateCoefficients();
    fade.prepare (sampleRate, 0.02, 0.02, 0.003);
    levelCoef = 1.0 - std::exp (-2.0 / sampleRate);
    autoGainCoef = 1.0 - std::exp (-2.0 / sampleRate);
    paramCoef = 1.0 - std::exp (-200.0 / sampleRate);
    reset();
}

void WidthSection::updateCoefficients()
{
    monoSumSmoothed = clampSafe (monoSumSmoothed, 20.0, 200.0);
    monoSumTarget = clampSafe (monoSumTarget, 20.0, 200.0);
    monoSumCoef = 1.0 - std::exp (-kTwoPi * std::min (monoSumSmoothed, 0.45 * sampleRate) / sampleRate);
    spaceTarget = clampSafe (spaceTarget, -1.0, 1.0);
    updateFactors();
    smoothCoef = 1.0 - std::exp (-200.0 / sampleRate);

    const double w = kTwoPi * kTiltHz / sampleRate;
    tiltCos = std::cos (w);
    tiltAlpha = std::sin (w) * kTiltAlphaScale;

    dcCoef = 1.0 - std::exp (-50.26548245743669 / sampleRate); // 8 Hz
    // The level the source has at 96 kHz, held at every rate: growing with the square
    // root of the rate suits white noise, but this noise is mostly pink, and its audible
    // level rose by 8 dB from 2x to 16x that way.
    noiseScale = std::sqrt (96000.0 * 2.0833333333333333e-5) * 1.7320508075688771e-6
                 * PinkNoiseFilter::audioBandScale (pinkFilter.getBlend(), sampleRate);
    oversampler.prepare (sampleRate);
}

void WidthSection::updateMonoSumCoef() noexcept
{
    monoSumCoef = 1.0 - std::exp (-kTwoPi * std::min (monoSumSmoothed, 0.45 * sampleRate) / sampleRate);
    monoSumApplied = monoSumSmoothed;
}

void WidthSection::reset() noexcept
{
    sideGain = sideGainTarget;
    driveAmount = driveTarget;
    tiltDb = tiltTargetDb;
    sideLow = 0.0;
    tiltS1 = tiltS2 = 0.0;
    dcFollower = 0.0;
    designTilt (tiltDb);
    tiltAppliedDb = tiltDb;
    oversampler.resetAll();
    fade.snapGain();
    inputLevel = outputLevel = 0.0;
    autoGainFactor = 1.0;
}

void WidthSection::setPercent (SmoothedPercent& knob, double& target, double percent) noexcept
{
    knob.value = clampSafe (orIfNaN (percent, 0.0), -100.0, 100.0);

    // Before the first prepare there is no follower to carry the value.
    if (paramCoef == 0.0)
    {
        knob.snap();
        target = knob.appliedFactor();
        updateFactors();
    }
}

void WidthSection::setMonoSumHz (double hz) noexcept
{
    monoSumTarget = clampSafe (orIfNaN (hz, kDefaultMonoSumHz), 20.0, 200.0);
}

void WidthSection::setNoiseEnabled (bool shouldBeEnabled) noexcept
{
    if (shouldBeEnabled == noiseEnabled)
        return;

    noiseEnabled = shouldBeEnabled;
    fade.startHold();
}

void WidthSection::setSeed (std::uint64_t newSeed, double newSpread) noexcept
{
    seed = newSeed;
    spread = clampSafe (newSpread, 0.0, kMaxSpread);

    const auto x = tagKey (seed, kSeedTag, kSeedFallback);
    auto state = x;
    bias = 0.15 + spread * (nextUniform (state) * 0.04 - 0.02);
    gainTolerance = 1.0 + spread * (nextUniform (state) * 0.1 - 0.05);
    updateBiasPoint();

    noise.setState (tagKey (x + 2 * kSplitMixGamma, kNoiseTag, kNoiseFallback));
    pinkFilter.reset();
    pinkFilter.setBlend (0.9);
}

void WidthSection::updateFactors() noexcept
{
    double w = widthTarget, s = spaceTarget;

    // Wide and spacious together would overdrive the side: their product is held to 0.1.
    if (w > 0.0 && s > 0.0 && w * s > 0.1)
    {
        const double k = std::sqrt (0.1 / (w * s));
        w *= k;
        s *= k;
    }

    widthFactor = w;
    spaceFactor = s;
    sideGainTarget = w + 1.0;
    driveTarget = std::abs (w);
    tiltTargetDb = 3.0 * s;
}

void WidthSection::updateBiasPoint() noexcept
{
    double v = bias * kBiasSlope + kBiasOffset;
    v = v > 0.0 ? v : 0.0;
    quiescentOutput = elementPower (v) * kElementGain * kElementScale;
    slope = fastPow (v, 0.3999999999999999) * 121.66 * kElementGain * kElementScale; // d/dv of v^1.4 times 86.9
}

void WidthSection::designTilt (double gainDb) noexcept
{
    if (std::abs (gainDb) < 0.001)
    {
        tiltActive = false;
        return;
    }

    const double a = std::pow (10.0, 0.025 * gainDb);
    const double n = 1.0 / (tiltAlpha / a + 1.0);
    tiltB0 = (tiltAlpha * a + 1.0) * n;
    tiltB1 = tiltA1 = -2.0 * tiltCos * n;
    tiltB2 = (1.0 - tiltAlpha * a) * n;
    tiltA2 = (1.0 - tiltAlpha / a) * n;
    tiltActive = true;
}

} // namespace ombrix::circuits
