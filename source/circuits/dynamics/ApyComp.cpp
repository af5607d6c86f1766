/*
 * A feedback compressor, run one stereo sample at a time. Each call filters the previous call's
 * output through the tilt and the feed filter, takes a short RMS envelope of it, turns that into
 * dB and a target reduction from the knee curve (plus the limiter stage from ratio 10), and
 * smooths the target. The smoothed reduction becomes a linear gain, cached per channel, which
 * applyGain applies with the channel's tolerance. The output is then stored as the next call's
 * detector input, so consecutive calls are coupled through previousOut. The constructor already
 * prepares at 48 kHz.
 */
#include "circuits/dynamics/ApyComp.h"

#include "circuits/core/RandomStream.h"

#include <initializer_list>

namespace ombrix::circuits
{

namespace
{
constexpr double kDefaultThresholdDb = -6.0;
constexpr double kDefaultRatio = 4.0;
constexpr double kKneeWidthDb = 6.0;
constexpr double kRmsWindowMs = 5.0;
constexpr double kTiltLowRadiansPerSecond = 565.4866776461628;  // 2 pi 90 Hz
constexpr double kTiltHighRadiansPerSecond = 2261.946710584651; // 2 pi 360 Hz

// Detector level in dB by the standard logarithm, floored at 1e-9 (-180 dB).
double levelDbStandard (double env) noexcept
{
    // A silent envelope reads as -180 dB instead of the log of zero; the upper side is left open.
    return 20.0 * std::log10 (clampSafe (env, 1.0e-9, kNoUpperBound));
}
} // namespace

ApyComp::ApyComp() noexcept
{
    curve.set (kDefaultThresholdDb, kDefaultRatio, true, kKneeWidthDb);
    // This sits at 0 dB with a hard knee, but it is only consulted once setRatio sets
    // limiterActive, and the default ratio of 4 leaves it off.
    limiterCurve.set (kDefaultThresholdDb + kLimiterOffsetDb, kLimiterRatio, false, 0.0);
    for (auto* detector : { &detectorLeft, &detectorRight })
        detector->setRms (true, kRmsWindowMs);
    // Nothing in the system runs this character before its section prepares it, but its
    // coefficients must never be left unset.
    prepare (48000.0);
}

void ApyComp::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    feedLeft.prepare (sampleRate);
    feedRight.prepare (sampleRate);
    for (auto* detector : { &detectorLeft, &detectorRight })
    {
        detector->prepare (sampleRate);
        // The 5 ms window is set again after each detector has taken the new rate.
        detector->setRms (true, kRmsWindowMs);
    }
    // One-pole coefficient 1 - exp(-w / fs): at 48 kHz the low pole gives about 0.0117 and the
    // high pole about 0.046.
    tiltLowCoef = 1.0 - std::exp (-kTiltLowRadiansPerSecond / sampleRate);
    tiltHighCoef = 1.0 - std::exp (-kTiltHighRadiansPerSecond / sampleRate);
    // Re-running the setters recomputes the detector times and the reduction smoothing at the new
    // rate, so the detectors must be prepared first.
    setAttackMs (attackMs);
    setReleaseMs (releaseMs);
}

void ApyComp::reset() noexcept
{
    feedLeft.reset();
    feedRight.reset();
    detectorLeft.reset();
    detectorRight.reset();
    // Zeroing the tilt and previous outputs means the first sample after a reset detects silence.
    tiltLowLeft = tiltHighLeft = tiltLowRight = tiltHighRight = 0.0;
    previousOutLeft = previousOutRight = 0.0;
    smoothedLeftDb = smoothedRightDb = 0.0;
    reductionDb = 0.0;
    gainReductionLeftDb = gainReductionRightDb = 0.0;
}

void ApyComp::setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
{
    // Adding 1 to the salt keeps a salt of 0 from leaving the seed unmixed.
    std::uint64_t stream = seed ^ ((static_cast<std::uint64_t> (salt) + 1) * 0x9e3779b97f4a7c15ULL);
    // Tolerance is 1 + 0.08 * spread * draw; for example, spread 0.5 with a draw of 0.5 gives
    // 1.02.
    toleranceLeft = 1.0 + 0.08 * spread * nextBipolar (stream);
    toleranceRight = 1.0 + 0.08 * spread * nextBipolar (stream);
}

void ApyComp::setThresholdDb (double db) noexcept
{
    curve.thresholdDb = clampSafe (db, -60.0, 12.0);
    // Clamped on its own, so above a 6 dB threshold the gap to the curve shrinks: threshold 12
    // puts both at 12.
    limiterCurve.thresholdDb = clampSafe (db + kLimiterOffsetDb, -60.0, 12.0);
}

void ApyComp::setRatio (double ratio) noexcept
{
    curve.ratio = clampSafe (ratio, 1.0, kNoUpperBound);
    // For example, ratio 8 uses the curve alone, while ratio 10 adds the 20:1 stage.
    limiterActive = curve.ratio >= kLimiterFromRatio;
}

void ApyComp::setAttackMs (double ms) noexcept
{
    attackMs = clampSafe (ms, 0.05, 500.0);
    // Each detector keeps its own release and takes only the new attack.
    detectorLeft.setTimes (attackMs, detectorLeft.releaseMs);
    detectorRight.setTimes (attackMs, detectorRight.releaseMs);
    updateSmoothing();
}

void ApyComp::setReleaseMs (double ms) noexcept
{
    releaseMs = clampSafe (ms, 5.0, 5000.0);
    detectorLeft.setTimes (detectorLeft.attackMs, releaseMs);
    detectorRight.setTimes (detectorRight.attackMs, releaseMs);
}

void ApyComp::setSidechainFilterHz (double hz) noexcept
{
    feedLeft.setCornerHz (hz);
    feedRight.setCornerHz (hz);
}

void ApyComp::setSoftKnee (bool on) noexcept { curve.softKnee = on; }

void ApyComp::updateSmoothing() noexcept
{
    // Smoothing runs at a quarter of the attack, floored at 0.05 ms: a 1 ms attack smooths over
    // 0.25 ms.
    reductionSmoothing = smoothingCache.get (clampSafe (0.25 * attackMs, 0.05, kNoUpperBound), sampleRate);
}

double ApyComp::targetReductionDb (double levelDb) const noexcept
{
    const double c = curve.reductionDb (levelDb);
    if (! limiterActive)
        return c;
    const double p = limiterCurve.reductionDb (levelDb);
    // The stage asking for more reduction wins.
    return p > c ? p : c;
}

double ApyComp::gainFor (double reduction, double& lastReductionDb, double& lastGain) noexcept
{
    // The power is recomputed only when the reduction changes at all; for example, 6 dB gives a
    // gain of about 0.501.
    if (reduction != lastReductionDb)
    {
        lastReductionDb = reduction;
        lastGain = std::pow (10.0, -reduction / 20.0);
    }
    return lastGain;
}

void ApyComp::processSample (double& left, double& right, double& reductionOut) noexcept
{
    // The detector hears the previous output, not this input, and that is the feedback.
    const double envLeft = detectorLeft.step (feedLeft.process (tilt (previousOutLeft, tiltLowLeft, tiltHighLeft, tiltLowCoef, tiltHighCoef)));
    const double envRight = detectorRight.step (feedRight.process (tilt (previousOutRight, tiltLowRight, tiltHighRight, tiltLowCoef, tiltHighCoef)));

    double targetLeft, targetRight;
    if (link)
    {
        // Linked, the louder envelope drives both channels, so their targets are identical.
        targetLeft = targetRight = targetReductionDb (levelDbStandard (envLeft > envRight ? envLeft : envRight));
    }
    else
    {
        targetLeft = targetReductionDb (levelDbStandard (envLeft));
        targetRight = targetReductionDb (levelDbStandard (envRight));
    }

    // The same coefficient serves rising and falling reduction.
    smoothedLeftDb += (targetLeft - smoothedLeftDb) * reductionSmoothing;
    smoothedRightDb += (targetRight - smoothedRightDb) * reductionSmoothing;
    reductionDb = smoothedLeftDb > smoothedRightDb ? smoothedLeftDb : smoothedRightDb;

    // Linked, both channels come to the same reduction: one power serves both.
    const double gainLeft = gainFor (smoothedLeftDb, gainCacheLeftDb, gainCacheLeft);
    // With equal reductions, the right channel reuses the left gain and skips its own cache.
    const double gainRight = smoothedRightDb == smoothedLeftDb ? gainLeft : gainFor (smoothedRightDb, gainCacheRightDb, gainCacheRight);
    const double yLeft = applyGain (left, gainLeft, toleranceLeft, supplyFactor);
    const double yRight = applyGain (right, gainRight, toleranceRight, supplyFactor);

    left = yLeft;
    right = yRight;
    previousOutLeft = yLeft;
    previousOutRight = yRight;
    gainReductionLeftDb = smoothedLeftDb;
    gainReductionRightDb = smoothedRightDb;
    reductionOut = reductionDb;
}

} // namespace ombrix::circuits
