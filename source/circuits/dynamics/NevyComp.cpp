/*
 * Runs a stereo compressor one sample at a time. Each channel passes through a feed filter and a
 * peak detector, and the knee curve turns the envelope into a target reduction. softCeilingDb and
 * a peak-hold release curve then shape that target, and one-pole smoothing gives the reduction
 * actually applied. processSample turns the smoothed reductions into gains, saturates by an amount
 * tied to each reduction and adds the seeded noise floor; measureSample runs only the detector
 * half. prepare restores the default knee and detector times, so settings must be applied after
 * it.
 */
#include "circuits/dynamics/NevyComp.h"

#include "circuits/dynamics/CompSeed.h"

#include <initializer_list>

namespace ombrix::circuits
{

namespace
{
constexpr double kDefaultThresholdDb = -6.0;
constexpr double kDefaultRatio = 3.0;
constexpr double kSoftKneeWidthDb = 8.0;
constexpr double kHardKneeWidthDb = 3.0;
constexpr double kDefaultFeedCornerHz = 120.0;
constexpr double kDetectorAttackMs = 2.0;
constexpr double kDetectorReleaseMs = 200.0;
constexpr double kPinkBlend = 0.6;
constexpr CompNoiseFloor::SeedTags kNoiseTags { 0xc1b14e2d9a4b7e15ULL, 0x4e76794c4e6f4c70ULL,
                                                0xc2d9f1ac836e4fb3ULL, 0x4e76794e6f526873ULL };
} // namespace

NevyComp::NevyComp() noexcept
{
    // Prepares at 48 kHz so the object works before any host call. Because initialised is still
    // false, this first prepare also clears every state.
    prepare (48000.0);
}

void NevyComp::prepare (double newSampleRate) noexcept
{
    // Taken before sanitising so the hold timers can be scaled by new/old rate. At 44100 to 88200,
    // a timer of 4410 samples becomes 8820, which is still 100 ms.
    const double previousRate = sampleRate;
    sampleRate = sanitiseSampleRate (newSampleRate);
    noise.prepare (sampleRate);

    for (auto* feed : { &feedLeft, &feedRight })
    {
        feed->prepare (sampleRate);
        feed->setCornerHz (kDefaultFeedCornerHz);
    }
    for (auto* detector : { &detectorLeft, &detectorRight })
    {
        detector->rmsMode = false;
        detector->prepare (sampleRate);
        detector->setTimes (kDetectorAttackMs, kDetectorReleaseMs);
    }
    // Threshold, ratio and knee return to their defaults on every prepare, as do the detector
    // times set just above.
    curve.set (kDefaultThresholdDb, kDefaultRatio, true, kSoftKneeWidthDb);
    // The smoothing coefficient depends on the sample rate, so it is rebuilt here.
    updateSmoothing();

    // Later prepares keep the filter, detector and hold states and only rescale the timers, so a
    // rate change does not cut off a release in progress.
    if (! initialised)
    {
        reset();
        initialised = true;
    }
    else
    {
        for (auto* hold : { &holdLinked, &holdLeft, &holdRight })
            hold->rescaleTimer (sampleRate, previousRate);
    }
}

void NevyComp::reset() noexcept
{
    feedLeft.reset();
    feedRight.reset();
    detectorLeft.reset();
    detectorRight.reset();
    // smoothedLeftDb and smoothedRightDb are left as they are; in linked mode the next
    // measureSample overwrites both from reductionDb.
    reductionDb = 0.0;
    holdLinked.clear();
}

void NevyComp::setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
{
    // Widened to 64 bits before the multiply. The two different multipliers give two separate
    // draws from one seed.
    const std::uint64_t s = salt;
    // With spread 1 and a draw of 0.5, tolerance is 1.05; a second draw of 0.5 gives an asymmetry
    // of 0.01.
    saturationTolerance = 1.0 + 0.1 * spread * firstBipolarDraw (seed ^ (s * 0x9e3779b9ULL));
    asymmetry = 0.02 * spread * firstBipolarDraw (seed ^ (s * 0xa37c43d9f1cb852dULL));

    noise.setSeed (seed, salt, kNoiseTags, kPinkBlend);
}

void NevyComp::setThresholdDb (double db) noexcept { curve.thresholdDb = clampSafe (db, -60.0, 12.0); }

// A ratio of 1 means no compression; there is no upper limit.
void NevyComp::setRatio (double ratio) noexcept { curve.ratio = clampSafe (ratio, 1.0, kNoUpperBound); }

void NevyComp::setAttackMs (double ms) noexcept
{
    attackMs = clampSafe (ms, 1.0, 30.0);
    // The detector attacks at 0.633 of the user attack, so 10 ms gives 6.33 ms. Since attackMs is
    // at least 1, the 0.05 floor is never reached.
    const double detectorAttack = clampSafe (0.633 * attackMs, 0.05, kNoUpperBound);
    detectorLeft.setTimes (detectorAttack, detectorLeft.releaseMs);
    detectorRight.setTimes (detectorAttack, detectorRight.releaseMs);
    updateSmoothing();
}

void NevyComp::setReleaseMs (double ms) noexcept
{
    releaseMs = clampSafe (ms, 50.0, 2000.0);
    // 200 ms gives a detector release of 80 ms. The 50 ms minimum gives 20 ms, above the 5 ms
    // floor.
    const double detectorRelease = clampSafe (0.4 * releaseMs, 5.0, kNoUpperBound);
    detectorLeft.setTimes (detectorLeft.attackMs, detectorRelease);
    detectorRight.setTimes (detectorRight.attackMs, detectorRelease);
}

void NevyComp::setSidechainFilterHz (double hz) noexcept
{
    feedLeft.setCornerHz (hz);
    feedRight.setCornerHz (hz);
}

void NevyComp::setSoftKnee (bool on) noexcept
{
    curve.softKnee = on;
    curve.kneeWidthDb = on ? kSoftKneeWidthDb : kHardKneeWidthDb;
}

void NevyComp::updateSmoothing() noexcept
{
    // The smoothing time is 0.3 of the attack, kept within 0.1..1.5 ms: 2 ms gives 0.6 ms, and 10
    // ms would give 3 ms, clamped to 1.5.
    reductionSmoothing = smoothingCache.get (clampSafe (0.3 * attackMs, 0.1, 1.5), sampleRate);
}

double NevyComp::softCeilingDb (double reductionDb) noexcept
{
    if (reductionDb <= 18.0)
        return reductionDb;
    // Continuous at 18 dB with slope 1. For example, 24 dB maps to 18 + 3(1 - e^-2), about 20.6
    // dB.
    return 18.0 + 3.0 * (1.0 - fastExp (-(reductionDb - 18.0) / 3.0));
}

double NevyComp::releaseCurve (ReleaseHold& hold, double candidateDb, double rate, double releaseTimeMs) noexcept
{
    // While spent, a falling candidate is returned untouched and none of the hold rules below run.
    if (hold.followWhileSpent (candidateDb))
        return candidateDb;

    // A rise must exceed 0.01 dB to count as a new peak.
    if (candidateDb > hold.peakDb + 0.01)
    {
        hold.peakDb = candidateDb;
        hold.releasing = false;
        hold.timerSamples = 0.0;
    }
    else if (candidateDb >= hold.peakDb - 1.5)
    {
        // Staying within 1.5 dB of the peak keeps the hold and restarts the timer.
        hold.releasing = false;
        hold.timerSamples = 0.0;
    }
    else if (hold.releasing)
    {
        hold.timerSamples += 1.0;
    }
    else
    {
        hold.releasing = true;
        hold.timerSamples = 0.0;
    }

    if (! hold.releasing || hold.peakDb <= 0.1)
        return candidateDb;

    // Elapsed time in units of the release time: 9600 samples at 48 kHz with a 200 ms release
    // gives 1.0.
    const double elapsed = hold.timerSamples / rate * 1000.0 / releaseTimeMs;
    // The curve falls from the peak to a third of it at elapsed 1, then decays exponentially,
    // joining continuously. A 12 dB peak gives 6 dB at 0.5 and about 1.47 dB at 2.
    const double curveDb = elapsed < 1.0 ? hold.peakDb / (1.0 + 2.0 * elapsed)
                                         : fastExp (1.0 - elapsed) * hold.peakDb / 3.0;
    // The curve acts as a floor under the candidate. Once the candidate is back above it, the
    // release is over and the hold settles on the candidate.
    if (curveDb > candidateDb)
        return curveDb;
    hold.settleOn (candidateDb);
    return candidateDb;
}

double NevyComp::saturate (double a, double r) const noexcept
{
    if (r < 0.05)
        return a;
    // At 10 dB of reduction, with supplyFactor 1 and tolerance 1, the amount is 1 × 0.2 = 0.2. It
    // tops out at 0.3 from 15 dB up.
    const double amount = clampSafe (0.1 * r, 0.0, 1.5) * supplyFactor * 0.2 * saturationTolerance;
    if (amount < 1.0e-7)
        return a;
    // Scaling the positive and negative halves differently makes the curve asymmetric. Dividing by
    // e afterwards keeps the slope near zero unchanged.
    const double e = a >= 0.0 ? 1.0 + asymmetry : 1.0 - asymmetry;
    const double f = compTanh (e * a);
    // Moves the sample towards f/e by the fraction amount; an amount of 0 returns a unchanged.
    return a - (a - f / e) * amount;
}

void NevyComp::processSample (double& left, double& right, double& reductionOut) noexcept
{
    // Updates smoothedLeftDb and smoothedRightDb, which the gains below read.
    measureSample (left, right, reductionOut);

    // Linked, both channels sit at the same reduction: one exponential serves both.
    const double gainLeft = gainCacheLeft.gainFor (smoothedLeftDb);
    const double gainRight = smoothedRightDb == smoothedLeftDb ? gainLeft : gainCacheRight.gainFor (smoothedRightDb);
    // Each channel is saturated after its gain, by an amount set by its own reduction.
    double yLeft = saturate (gainLeft * left, smoothedLeftDb);
    double yRight = saturate (gainRight * right, smoothedRightDb);

    noise.apply (yLeft, yRight, noiseEnabled, ageNoiseScale);

    left = yLeft;
    right = yRight;
}

void NevyComp::measureSample (double left, double right, double& reductionOut) noexcept
{
    const double envLeft = detectorLeft.step (feedLeft.process (left));
    const double envRight = detectorRight.step (feedRight.process (right));

    if (link)
    {
        // Linked, the louder envelope drives a single reduction and a single hold.
        double x = softCeilingDb (curve.reductionDbAtEnvelope (envLeft > envRight ? envLeft : envRight));
        x = releaseCurve (holdLinked, x, sampleRate, releaseMs);
        reductionDb += (x - reductionDb) * reductionSmoothing;
        smoothedLeftDb = reductionDb;
        smoothedRightDb = reductionDb;
        // Both channel holds copy the linked hold, so switching to unlinked continues the same
        // release.
        holdLeft = holdLinked;
        holdRight = holdLinked;
    }
    else
    {
        const double xLeft = releaseCurve (holdLeft, softCeilingDb (curve.reductionDbAtEnvelope (envLeft)), sampleRate, releaseMs);
        const double xRight = releaseCurve (holdRight, softCeilingDb (curve.reductionDbAtEnvelope (envRight)), sampleRate, releaseMs);
        smoothedLeftDb += (xLeft - smoothedLeftDb) * reductionSmoothing;
        smoothedRightDb += (xRight - smoothedRightDb) * reductionSmoothing;
        // The reported reduction is the larger channel. The linked hold takes the louder side's
        // hold, with ties going to left, so switching to linked resumes that release.
        reductionDb = smoothedLeftDb > smoothedRightDb ? smoothedLeftDb : smoothedRightDb;
        holdLinked = smoothedLeftDb >= smoothedRightDb ? holdLeft : holdRight;
    }

    gainReductionLeftDb = smoothedLeftDb;
    gainReductionRightDb = smoothedRightDb;
    reductionOut = reductionDb;
}

} // namespace ombrix::circuits
