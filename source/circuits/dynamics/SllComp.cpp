/*
 * Runs a stereo compressor one sample at a time. Each channel's input passes through a feed filter
 * and shapeFeed, then a peak detector, and the knee curve turns the envelope into a target
 * reduction that one-pole smoothing follows. processSample hands the smoothed reductions to the
 * gain cell pair, which applies them to the audio; measureSample stops after detection. prepare
 * returns the feed corner, detector times and knee to their defaults and clears the states, so
 * settings must be applied after it.
 */
#include "circuits/dynamics/SllComp.h"

#include <initializer_list>

namespace ombrix::circuits
{

namespace
{
constexpr double kDefaultThresholdDb = -6.0;
constexpr double kDefaultRatio = 4.0;
constexpr double kSoftKneeWidthDb = 5.0;
constexpr double kHardKneeWidthDb = 1.5;
constexpr double kDefaultFeedCornerHz = 120.0;
constexpr double kDetectorAttackMs = 1.0;
constexpr double kDetectorReleaseMs = 200.0;
} // namespace

SllComp::SllComp() noexcept
{
    prepare (48000.0);
}

void SllComp::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);

    for (auto* feed : { &feedLeft, &feedRight })
    {
        feed->prepare (sampleRate);
        feed->setCornerHz (kDefaultFeedCornerHz);
        // Unlike reset, prepare also restores the default corner and detector times before
        // clearing.
        feed->reset();
    }
    for (auto* detector : { &detectorLeft, &detectorRight })
    {
        detector->rmsMode = false;
        detector->prepare (sampleRate);
        detector->setTimes (kDetectorAttackMs, kDetectorReleaseMs);
        detector->reset();
    }
    cells.prepare (sampleRate);

    // Rebuilt from the present attackMs for the new rate.
    updateSmoothing();
    curve.set (kDefaultThresholdDb, kDefaultRatio, true, kSoftKneeWidthDb);
    reductionDb = 0.0;
}

void SllComp::reset() noexcept
{
    feedLeft.reset();
    feedRight.reset();
    detectorLeft.reset();
    detectorRight.reset();
    cells.reset();
    reductionDb = 0.0;
}

void SllComp::setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
{
    // The salt is shifted by kSeedSaltOffset before it reaches the cells.
    cells.setSeed (seed, salt + kSeedSaltOffset, spread);
}

void SllComp::setThresholdDb (double db) noexcept { curve.thresholdDb = clampSafe (db, -60.0, 12.0); }

void SllComp::setRatio (double ratio) noexcept { curve.ratio = clampSafe (ratio, 1.0, kNoUpperBound); }

void SllComp::setAttackMs (double ms) noexcept
{
    attackMs = clampSafe (ms, 0.1, 30.0);
    // 10 ms gives a detector attack of 4.42 ms. The 0.1 ms minimum gives 0.0442 ms, which is
    // raised to 0.05.
    const double detectorAttack = clampSafe (0.442 * attackMs, 0.05, kNoUpperBound);
    detectorLeft.setTimes (detectorAttack, detectorLeft.releaseMs);
    detectorRight.setTimes (detectorAttack, detectorRight.releaseMs);
    updateSmoothing();
}

void SllComp::setReleaseMs (double ms) noexcept
{
    releaseMs = clampSafe (ms, 50.0, 2000.0);
    // 200 ms gives a detector release of 48 ms; the 50 ms minimum gives 12 ms.
    const double detectorRelease = clampSafe (0.24 * releaseMs, 5.0, kNoUpperBound);
    detectorLeft.setTimes (detectorLeft.attackMs, detectorRelease);
    detectorRight.setTimes (detectorRight.attackMs, detectorRelease);
}

void SllComp::setSidechainFilterHz (double hz) noexcept
{
    feedLeft.setCornerHz (hz);
    feedRight.setCornerHz (hz);
}

void SllComp::setSoftKnee (bool on) noexcept
{
    curve.softKnee = on;
    curve.kneeWidthDb = on ? kSoftKneeWidthDb : kHardKneeWidthDb;
}

void SllComp::updateSmoothing() noexcept
{
    // The reduction trails its target by a quarter of the attack, kept within 0.05..1 ms.
    reductionSmoothing = smoothingCache.get (clampSafe (0.25 * attackMs, 0.05, 1.0), sampleRate);
}

inline void SllComp::detect (double left, double right, double& reductionOut) noexcept
{
    // The two branches of shapeFeed meet at 0.015 with equal value (0.0075) and equal slope (1).
    // For example, an input of 0.01 gives about 0.0033.
    const double envLeft = detectorLeft.step (shapeFeed (feedLeft.process (left)));
    const double envRight = detectorRight.step (shapeFeed (feedRight.process (right)));

    if (link)
    {
        // Linked, the louder envelope sets one reduction for both channels.
        const double target = curve.reductionDbAtEnvelope (envLeft > envRight ? envLeft : envRight);
        // With a coefficient of 0.1, the reduction moves from 0 towards a 10 dB target by 1 dB on
        // this sample.
        reductionDb += (target - reductionDb) * reductionSmoothing;
        smoothedLeftDb = reductionDb;
        smoothedRightDb = reductionDb;
    }
    else
    {
        const double targetLeft = curve.reductionDbAtEnvelope (envLeft);
        const double targetRight = curve.reductionDbAtEnvelope (envRight);
        smoothedLeftDb += (targetLeft - smoothedLeftDb) * reductionSmoothing;
        smoothedRightDb += (targetRight - smoothedRightDb) * reductionSmoothing;
        // The reported reduction is the larger channel.
        reductionDb = smoothedLeftDb > smoothedRightDb ? smoothedLeftDb : smoothedRightDb;
    }

    gainReductionLeftDb = smoothedLeftDb;
    gainReductionRightDb = smoothedRightDb;
    reductionOut = reductionDb;
}

void SllComp::measureSample (double left, double right, double& reductionOut) noexcept
{
    detect (left, right, reductionOut);
}

void SllComp::processSample (double& left, double& right, double& reductionOut) noexcept
{
    detect (left, right, reductionOut);
    // Stress follows supplyFactor on each sample, before the cells apply gain.
    cells.updateStress (supplyFactor);
    // Linked, both cells receive the same reduction.
    cells.process (left, right, smoothedLeftDb, smoothedRightDb);
}

} // namespace ombrix::circuits
