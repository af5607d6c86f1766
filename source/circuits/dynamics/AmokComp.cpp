/*
 * A stereo compressor with a limiter and level-dependent saturation. Each sample, measureSample
 * passes both channels through the sidechain feeds and runs fast RMS, slow RMS and peak detectors
 * on them. Their envelopes go through the compressor curve (and the limiter curve when enabled) to
 * a target reduction, which is then smoothed. processSample then saturates each channel by its
 * smoothed reduction and hands both to the cells. The link flag decides whether both channels
 * share one reduction or each gets its own.
 */
#include "circuits/dynamics/AmokComp.h"

#include <initializer_list>

namespace ombrix::circuits
{

namespace
{
constexpr double kDefaultThresholdDb = -6.0;
constexpr double kDefaultRatio = 4.0;
constexpr double kSoftKneeWidthDb = 8.0;
constexpr double kHardKneeWidthDb = 3.0;
constexpr double kDefaultFeedCornerHz = 120.0;
constexpr double kRmsWindowMs = 100.0;
constexpr double kRmsAttackMs = 10.0;
constexpr double kFastReleaseMs = 150.0;
constexpr double kSlowReleaseMs = 540.0;
constexpr double kPeakAttackMs = 0.197;
constexpr double kPeakReleaseMs = 80.0;
} // namespace

// Prepared at 48 kHz so the object can run before an owner calls prepare.
AmokComp::AmokComp() noexcept
{
    prepare (48000.0);
}

void AmokComp::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);

    for (auto* feed : { &feedLeft, &feedRight })
    {
        feed->prepare (sampleRate);
        feed->setCornerHz (kDefaultFeedCornerHz);
        feed->reset();
    }
    for (auto* detector : { &fastLeft, &fastRight, &slowLeft, &slowRight, &peakLeft, &peakRight })
    {
        detector->prepare (sampleRate);
        detector->reset();
    }
    for (auto* detector : { &fastLeft, &fastRight })
    {
        detector->setRms (true, kRmsWindowMs);
        detector->setTimes (kRmsAttackMs, kFastReleaseMs);
    }
    for (auto* detector : { &slowLeft, &slowRight })
    {
        detector->setRms (true, kRmsWindowMs);
        detector->setTimes (kRmsAttackMs, kSlowReleaseMs);
    }
    for (auto* detector : { &peakLeft, &peakRight })
    {
        // The peak detectors keep their own window; only the RMS flag is switched off.
        detector->setRms (false, detector->rmsWindowMs);
        detector->setTimes (kPeakAttackMs, kPeakReleaseMs);
    }
    cells.prepare (sampleRate);

    // prepare restores the default threshold, ratio and soft knee, overwriting values set by
    // earlier setter calls.
    curve.set (kDefaultThresholdDb, kDefaultRatio, true, kSoftKneeWidthDb);
    limiterCurve.set (kDefaultThresholdDb + kLimiterOffsetDb, kLimiterRatio, false, 0.0);
    updateSmoothing();
    reductionDb = 0.0;
}

void AmokComp::reset() noexcept
{
    feedLeft.reset();
    feedRight.reset();
    for (auto* detector : { &fastLeft, &fastRight, &slowLeft, &slowRight, &peakLeft, &peakRight })
        detector->reset();
    cells.reset();
    reductionDb = 0.0;
}

void AmokComp::setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
{
    cells.setSeed (seed, salt + kSeedSaltOffset, spread);
}

void AmokComp::setThresholdDb (double db) noexcept
{
    // Both thresholds are clamped on their own, so near -60 or 12 dB the limiter no longer sits
    // kLimiterOffsetDb away from the compressor.
    curve.thresholdDb = clampSafe (db, -60.0, 12.0);
    limiterCurve.thresholdDb = clampSafe (db + kLimiterOffsetDb, -60.0, 12.0);
}

void AmokComp::setRatio (double ratio) noexcept { curve.ratio = clampSafe (ratio, 1.0, kNoUpperBound); }

void AmokComp::setAttackMs (double ms) noexcept
{
    attackMs = clampSafe (ms, 0.5, 100.0);
    // The four RMS detectors attack at 1.4 times the set time (10 ms gives 14 ms); the peak
    // detectors keep their fixed attack.
    const double detectorAttack = clampSafe (1.4 * attackMs, 0.05, kNoUpperBound);
    for (auto* detector : { &fastLeft, &fastRight, &slowLeft, &slowRight })
        detector->setTimes (detectorAttack, detector->releaseMs);
    updateSmoothing();
}

void AmokComp::setReleaseMs (double ms) noexcept
{
    const double release = clampSafe (ms, 50.0, 2000.0);
    // Fast and slow detectors release at 0.5 and 1.8 times the set time: 300 ms gives 150 and 540
    // ms, the same values prepare sets.
    const double fastRelease = clampSafe (0.5 * release, 5.0, kNoUpperBound);
    const double slowRelease = clampSafe (1.8 * release, 5.0, kNoUpperBound);
    fastLeft.setTimes (fastLeft.attackMs, fastRelease);
    fastRight.setTimes (fastRight.attackMs, fastRelease);
    slowLeft.setTimes (slowLeft.attackMs, slowRelease);
    slowRight.setTimes (slowRight.attackMs, slowRelease);
}

void AmokComp::setSidechainFilterHz (double hz) noexcept
{
    feedLeft.setCornerHz (hz);
    feedRight.setCornerHz (hz);
}

void AmokComp::setSoftKnee (bool on) noexcept
{
    curve.softKnee = on;
    curve.kneeWidthDb = on ? kSoftKneeWidthDb : kHardKneeWidthDb;
}

void AmokComp::updateSmoothing() noexcept
{
    // A quarter of the attack, held within 0.1..0.8: an attack of 2 ms gives 0.5, and every attack
    // from 3.2 ms up gives 0.8.
    reductionSmoothing = smoothingCache.get (clampSafe (0.25 * attackMs, 0.1, 0.8), sampleRate);
}

double AmokComp::targetReductionDb (double rmsLevelDb, double peakLevelDb) const noexcept
{
    const double c = curve.reductionDb (rmsLevelDb);
    if (! limiterEnabled)
        return c;
    const double p = limiterCurve.reductionDb (peakLevelDb);
    // The larger of the two reductions wins, so the limiter takes over only when its peak-driven
    // figure exceeds the compressor's.
    return p > c ? p : c;
}

double AmokComp::targetReductionAtEnvelopes (double rmsEnvelope, double peakEnvelope) const noexcept
{
    const double c = curve.reductionDbAtEnvelope (rmsEnvelope);
    if (! limiterEnabled)
        return c;
    const double p = limiterCurve.reductionDbAtEnvelope (peakEnvelope);
    return p > c ? p : c;
}

double AmokComp::saturate (double a, double r) const noexcept
{
    // Below 0.1 of reduction the input passes unchanged.
    if (r < 0.1)
        return a;

    const double d = clampSafe (0.1 * r, 0.0, 1.5);
    const double q = supplyFactor * d * d;
    const double k2 = 0.006 * q;
    const double k3 = 0.0017 * q;

    // The cubic term overtakes the others for large arguments and would fold the curve back
    // (and flip its sign). Its slope 1 + 2 k2 |a| - 3 k3 a^2 stays positive while
    // 3 k3 a^2 < 1; beyond that the argument is held at the turning point, so the curve
    // flattens into a ceiling instead.
    if (3.0 * k3 * a * a >= 1.0)
    {
        // Positive root of the zero-slope equation 3 k3 a^2 - 2 k2 a - 1 = 0; the curve is odd, so
        // the same bound serves negative inputs. With r = 6 and supplyFactor 1: d = 0.6, k2 =
        // 0.00216, k3 = 0.000612. The clamp then starts near |a| = 23.3 and holds a at about 24.5.
        const double turningPoint = (k2 + std::sqrt (k2 * k2 + 3.0 * k3)) / (3.0 * k3);
        a = clampSafe (a, -turningPoint, turningPoint);
    }
    return a + k2 * a * std::abs (a) - k3 * a * a * a;
}

void AmokComp::processSample (double& left, double& right, double& reductionOut) noexcept
{
    // Measurement runs first and reads the unsaturated input; saturate and the cells then use the
    // reductions it has just smoothed.
    measureSample (left, right, reductionOut);
    cells.updateStress (supplyFactor);
    left = saturate (left, smoothedLeftDb);
    right = saturate (right, smoothedRightDb);
    cells.process (left, right, smoothedLeftDb, smoothedRightDb);
}

void AmokComp::measureSample (double left, double right, double& reductionOut) noexcept
{
    const double eLeft = feedLeft.process (left);
    const double eRight = feedRight.process (right);

    const double fastL = fastLeft.step (eLeft);
    const double slowL = slowLeft.step (eLeft);
    const double fastR = fastRight.step (eRight);
    const double slowR = slowRight.step (eRight);
    const double peakL = peakLeft.step (eLeft);
    const double peakR = peakRight.step (eRight);

    if (link)
    {
        const double fast = fastL > fastR ? fastL : fastR;
        const double slow = slowL > slowR ? slowL : slowR;
        // In the linked path the louder channel's envelopes drive one shared reduction. The level
        // never falls below the fast envelope: fast 0.5 and slow 0.2 blend to 0.32, which is
        // raised to 0.5. Fast 0.2 and slow 0.5 blend to 0.38, so the slow envelope holds up a
        // falling level.
        const double blended = 0.6 * slow + 0.4 * fast;
        const double level = blended > fast ? blended : fast;
        const double target = targetReductionAtEnvelopes (level, peakL > peakR ? peakL : peakR);
        reductionDb += (target - reductionDb) * reductionSmoothing;
        smoothedLeftDb = reductionDb;
        smoothedRightDb = reductionDb;
    }
    else
    {
        const double blendedL = 0.4 * fastL + 0.6 * slowL;
        const double blendedR = 0.6 * slowR + 0.4 * fastR;
        const double levelL = blendedL > fastL ? blendedL : fastL;
        const double levelR = blendedR > fastR ? blendedR : fastR;
        const double targetL = targetReductionAtEnvelopes (levelL, peakL);
        const double targetR = targetReductionAtEnvelopes (levelR, peakR);
        smoothedLeftDb += (targetL - smoothedLeftDb) * reductionSmoothing;
        smoothedRightDb += (targetR - smoothedRightDb) * reductionSmoothing;
        // Unlinked, reductionDb reports the larger of the two channels' smoothed reductions.
        reductionDb = smoothedLeftDb > smoothedRightDb ? smoothedLeftDb : smoothedRightDb;
    }

    gainReductionLeftDb = smoothedLeftDb;
    gainReductionRightDb = smoothedRightDb;
    reductionOut = reductionDb;
}

} // namespace ombrix::circuits
