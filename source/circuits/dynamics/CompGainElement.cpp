#include "circuits/dynamics/CompGainElement.h"

#include "circuits/dynamics/CompMath.h"
#include "circuits/core/RandomStream.h"

namespace ombrix::circuits
{

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLfoRadiansPerSecond = 0.010471975511965978; // 2 pi / 600 s
} // namespace

CompGainElement::CompGainElement() noexcept
{
    prepare (48000.0);
}

void CompGainElement::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    lfoStep = kLfoRadiansPerSecond / sampleRate;
    pink.setBlend (0.3);
    rateNoiseScale = PinkNoiseFilter::audioBandScale (pink.getBlend(), sampleRate);
    reset();
}

void CompGainElement::reset() noexcept
{
    gain = 1.0;
    noiseDb = noiseFloorDb;
    lfoPhase = 0.0;
    pink.reset();
}

void CompGainElement::loadTypeRow() noexcept
{
    const auto& row = kTypeTable[type];
    drive = row.drive;
    leakAt0Db = row.leakAt0Db;
    leakAtRange = row.leakAtRange;
    clipAmount = row.clipAmount;
}

void CompGainElement::setType (int newType) noexcept
{
    type = newType <= 0 ? 0 : 1;
    loadTypeRow();
    reset();
}

void CompGainElement::setSeed (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double spread, int channel) noexcept
{
    std::uint64_t stream = saltIndexKey (seed, salt, index, kKeyFallback);

    std::uint64_t noiseSeed = next64 (stream);
    if (channel != 0)
    {
        // Decorrelates the right cell's noise from the left one's, which shares the key.
        noiseSeed = splitMixStep ((static_cast<std::uint64_t> (channel) * kSplitMixGamma) ^ noiseSeed);
        if (noiseSeed == 0)
            noiseSeed = kChannelNoiseFallback;
    }
    if (noiseSeed == 0)
        noiseSeed = GaussianNoise::kTag;
    noise.setState (noiseSeed);

    loadTypeRow();
    (void) next64 (stream); // reserved draw: keeps the order of the tolerances below fixed
    leakAt0Db *= 1.0 + spread * 0.1 * nextBipolar (stream);
    leakAtRange *= 1.0 + spread * 0.1 * nextBipolar (stream);
}

void CompGainElement::setWearA (double a) noexcept { wearA = clampSafe (a, 0.0, 1.0); }
void CompGainElement::setWearB (double b) noexcept { wearB = clampSafe (b, 0.0, 1.0); }

double CompGainElement::processSample (double x) noexcept
{
    const double gDb = controlGainDb();
    gain = gainCache.gainFor (-gDb);

    // The generator and the filter run whether or not the noise is heard, so switching the
    // noise on and off never shifts the stream.
    return shape (x, gDb, pink.process (noise.next()));
}

double CompGainElement::wornControlDb() noexcept
{
    // A worn cell's control law drifts slowly (10-minute period).
    lfoPhase += lfoStep;
    if (lfoPhase >= kTwoPi)
        lfoPhase -= kTwoPi;
    return controlDb / (1.0 + 0.015 * wearB * std::sin (lfoPhase));
}

double CompGainElement::shape (double x, double gDb, double n) noexcept
{
    const double d = std::abs (gDb) * (0.0013333333333333333 + 0.0026666666666666666 * stress) * drive
                     + (0.01 + 0.02 * stress) * drive;

    // Most programme drives the knee far into saturation, where the tanh is exactly +-1:
    // beyond 18 knees (with a margin far above the rounding of the bound) the division and
    // the exponential are skipped.
    const double saturatedFrom = 18.0000001 * clipKnee;
    const double t = x > saturatedFrom ? 1.0 : (x < -saturatedFrom ? -1.0 : compTanh (x / clipKnee));

    const double halfWave = x >= 0.0 ? 1.0 : -0.85;
    const double x2 = x * x;
    double y = gain * (x + halfWave * d * x2 + 0.7 * d * x2 * x + 0.0001 * wearA * x2 + clipAmount * clipKnee * t * t * t)
               + 0.0001 * (leakAt0Db + (leakAtRange - leakAt0Db) * clampSafe (gDb / 15.0, -2.0, 4.0));

    const double level = 20.0 * std::abs (y);
    noiseDb = noiseFloorDb + (level < 1.0 ? std::sqrt (level) : 1.0) * noiseRiseDb;

    if (noiseEnabled)
        y += n * noiseGainCache.gainFor (-noiseDb) * ageNoiseScale * rateNoiseScale; // steady from |y| = 0.05 up

    return y;
}

} // namespace ombrix::circuits
