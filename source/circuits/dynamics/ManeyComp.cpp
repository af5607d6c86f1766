/*
 * Implements the "Maney" compressor character. Per channel, filtered copies of the input and of
 * the previous output drive a power-law detector whose envelope is read on the knee curve, held
 * and released by releaseCurve, smoothed, and applied as gain after a negative-half-wave
 * saturation and the noise floor. Linked and unlinked modes hand envelopes and hold records
 * across, so switching does not jump. Detector poles are recomputed only when a time or the rate
 * changes.
 */
#include "circuits/dynamics/ManeyComp.h"

#include "circuits/dynamics/CompSeed.h"

#include <initializer_list>

namespace ombrix::circuits
{

namespace
{
constexpr double kDefaultThresholdDb = -6.0;
constexpr double kDefaultRatio = 3.0;
constexpr double kPreparedKneeWidthDb = 8.0;
constexpr double kSoftKneeWidthDb = 7.0;
constexpr double kHardKneeWidthDb = 2.0;
constexpr double kDefaultFeedCornerHz = 120.0;
constexpr double kSeededPinkBlend = 0.9;
constexpr CompNoiseFloor::SeedTags kNoiseTags { 0xd7b14c3e9b5c7e25ULL, 0x4d616e65794c7831ULL,
                                                0xd8e2f4bd846e5fc3ULL, 0x4d616e657952683cULL };
constexpr double kInputFeedWeight = 2.1;
constexpr double kOutputFeedWeight = 2.9;
constexpr double kEnvelopeToLevel = 0.000715;
} // namespace

//==============================================================================
void ManeyDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    // Only the first prepare clears the envelope, so a later rate change keeps the running level;
    // the poles catch up because lastRate no longer matches in step.
    if (! initialised)
    {
        envelope = 0.0;
        initialised = true;
    }
}

void ManeyDetector::setSeed (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double spread) noexcept
{
    std::uint64_t stream = saltIndexKey (seed, salt, index, kKeyFallback);
    // The two draws come off one stream in order, u1 for the law constant and u2 for the cell
    // gain; with spread 1 and u1 = 0.5, k = 0.00177 × 1.04 = 0.0018408.
    const double u1 = nextBipolar (stream);
    const double u2 = nextBipolar (stream);
    k = clampSafe (kNominalK * (1.0 + 0.08 * spread * u1), 1.0e-5, kNoUpperBound);
    cellGain = clampSafe (kNominalCellGain * (1.0 + 0.02 * spread * u2), 1000.0, kNoUpperBound);
    ceiling = 50.0;
}

double ManeyDetector::step (double x, double attackMs, double releaseMs) noexcept
{
    const double a = std::abs (x);
    // The power is taken as exp(1.5 ln a) with the input capped at the ceiling, and zero skips the
    // logarithm; a = 4 gives 4^1.5 = 8, so v = 0.01416 at nominal k.
    const double v = a > 0.0 ? k * fastExp (1.5 * fastLog (a < ceiling ? a : ceiling)) : 0.0;

    // The poles cost two exponentials, so they follow the times and the rate only on change.
    if (attackMs != lastAttackMs || releaseMs != lastReleaseMs || sampleRate != lastRate)
    {
        lastAttackMs = attackMs;
        lastReleaseMs = releaseMs;
        lastRate = sampleRate;
        // At 25 ms and 48 kHz the time is 1200 samples, so the pole is exp(-1/1200) ≈ 0.99917; the
        // 0.01 ms floor keeps the divisor above zero, and the last-values starting at -1 force the
        // first computation.
        attackPole = fastExp (-1.0 / (clampSafe (attackMs, 0.01, kNoUpperBound) * 0.001 * sampleRate));
        releasePole = fastExp (-1.0 / (clampSafe (releaseMs, 0.01, kNoUpperBound) * 0.001 * sampleRate));
    }

    const double target = v * cellGain;
    const double p = target > envelope ? attackPole : releasePole;
    envelope = (1.0 - p) * target + p * envelope;
    return envelope;
}

//==============================================================================
ManeyComp::ManeyComp() noexcept
{
    prepare (48000.0);
}

void ManeyComp::prepare (double newSampleRate) noexcept
{
    const double previousRate = sampleRate;
    sampleRate = sanitiseSampleRate (newSampleRate);
    noise.prepare (sampleRate);

    for (auto* feed : { &feedLeft, &feedRight, &feedbackLeft, &feedbackRight })
    {
        feed->prepare (sampleRate);
        // Each prepare puts the sidechain corner back to 120 Hz and the curve back to -6 dB, 3:1
        // and an 8 dB knee, so earlier setter values must be sent again afterwards.
        feed->setCornerHz (kDefaultFeedCornerHz);
    }
    detectorLeft.prepare (sampleRate);
    detectorRight.prepare (sampleRate);
    curve.set (kDefaultThresholdDb, kDefaultRatio, true, kPreparedKneeWidthDb);
    // A one-pole coefficient with a 5 ms time constant: at 48 kHz, 1 - exp(-200/48000) ≈ 0.00416.
    reductionSmoothing = 1.0 - std::exp (-200.0 / sampleRate);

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

// Seed-derived values, the detector poles and the link handover flag are left as they are.
void ManeyComp::reset() noexcept
{
    for (auto* feed : { &feedLeft, &feedRight, &feedbackLeft, &feedbackRight })
        feed->reset();
    detectorLeft.reset();
    detectorRight.reset();
    holdLinked.clear();
    holdLeft.clear();
    holdRight.clear();
    reductionDb = 0.0;
    smoothedLeftDb = 0.0;
    smoothedRightDb = 0.0;
    previousOutLeft = 0.0;
    previousOutRight = 0.0;
}

void ManeyComp::setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
{
    detectorLeft.setSeed (seed, salt + kSeedSaltOffset, 0, spread);
    detectorRight.setSeed (seed, salt + kSeedSaltOffset, 1, spread);

    const std::uint64_t s = salt;
    saturationTolerance = 1.0 + 0.1 * spread * firstBipolarDraw (seed ^ (s * 0xd2b74e4b1a6dULL));

    noise.setSeed (seed, salt, kNoiseTags, kSeededPinkBlend);
}

void ManeyComp::setThresholdDb (double db) noexcept { curve.thresholdDb = clampSafe (db, -60.0, 12.0); }

void ManeyComp::setRatio (double ratio) noexcept { curve.ratio = clampSafe (ratio, 1.0, kNoUpperBound); }

void ManeyComp::setAttackMs (double ms) noexcept { attackMs = clampSafe (ms, 6.0, 200.0); }

void ManeyComp::setReleaseMs (double ms) noexcept { releaseMs = clampSafe (ms, 200.0, 8000.0); }

void ManeyComp::setSidechainFilterHz (double hz) noexcept
{
    for (auto* feed : { &feedLeft, &feedRight, &feedbackLeft, &feedbackRight })
        feed->setCornerHz (hz);
}

void ManeyComp::setSoftKnee (bool on) noexcept { curve.kneeWidthDb = on ? kSoftKneeWidthDb : kHardKneeWidthDb; }

double ManeyComp::releaseCurve (ReleaseHold& hold, double candidateDb, double rate, double releaseTimeMs) noexcept
{
    // When followWhileSpent returns true the candidate passes through and none of the hold
    // bookkeeping below runs.
    if (hold.followWhileSpent (candidateDb))
        return candidateDb;

    // A rise of more than 0.01 dB takes a new peak and restarts holding. A candidate within 0.3 dB
    // of the peak, or any candidate while not releasing, resets the timer. Releasing begins only
    // below peak - 0.3 dB, so the timer first advances on the sample after that.
    if (candidateDb > hold.peakDb + 0.01)
    {
        hold.peakDb = candidateDb;
        hold.releasing = false;
        hold.timerSamples = 0.0;
    }
    else if (candidateDb >= hold.peakDb - 0.3 || ! hold.releasing)
    {
        hold.releasing = candidateDb < hold.peakDb - 0.3;
        hold.timerSamples = 0.0;
    }
    else
    {
        hold.timerSamples += 1.0;
    }

    if (! hold.releasing || hold.peakDb <= 0.1)
        return candidateDb;

    // Elapsed counts release times: 19200 samples at 48 kHz with a 400 ms release is 1.0, giving
    // peak/2.35. Both segments meet at 1.7, where 1/(1 + 1.35 × 1.7) ≈ 0.3035. At 4 the
    // exponential has fallen to about 0.0375 of the peak.
    const double elapsed = hold.timerSamples / rate * 1000.0 / releaseTimeMs;
    double curveDb;
    if (elapsed < 1.7)
        curveDb = hold.peakDb / (1.0 + 1.35 * elapsed);
    else if (elapsed < 4.0)
        curveDb = fastExp (-(elapsed - 1.7) * 0.9090909090909091) * hold.peakDb * 0.30349013657056145;
    else
        curveDb = candidateDb;
    // The result is the larger of curve and candidate; once the candidate reaches the curve, the
    // hold is settled on it.
    if (curveDb > candidateDb)
        return curveDb;
    hold.settleOn (candidateDb);
    return candidateDb;
}

double ManeyComp::saturate (double a, double r) const noexcept
{
    // |a|·a - a·a is 0 for a ≥ 0 and -2a² below, so only negative samples are pushed further down,
    // more with reduction up to 15 dB: a = -0.5 at 10 dB with both factors 1 gives -0.5 - 0.5 ×
    // 0.022 = -0.511.
    return a + (std::abs (a) * a - a * a) * supplyFactor * saturationTolerance * (0.005 + 0.016999999999999998 * clampSafe (0.1 * r, 0.0, 1.5));
}

void ManeyComp::processSample (double& left, double& right, double& reductionOut) noexcept
{
    const double aLeft = feedLeft.process (left);
    // The feedback filters take the previous sample's output, so the detector hears the compressed
    // signal one sample late.
    const double bLeft = feedbackLeft.process (previousOutLeft);
    const double aRight = feedRight.process (right);
    const double bRight = feedbackRight.process (previousOutRight);

    if (link)
    {
        // The linked detector hears the louder of the two feeds: it takes over from the
        // louder channel's envelope rather than from the left one's.
        if (! detectorsLinked)
        {
            if (detectorRight.envelope > detectorLeft.envelope)
                detectorLeft.envelope = detectorRight.envelope;
            detectorsLinked = true;
        }

        // The louder filtered input and the louder filtered output are weighted 2.1 and 2.9; only
        // the left detector steps while linked.
        const double feed = kInputFeedWeight * (aLeft > aRight ? aLeft : aRight)
                            + kOutputFeedWeight * (bLeft > bRight ? bLeft : bRight);
        const double env = detectorLeft.step (feed, attackMs, releaseMs);
        const double x = releaseCurve (holdLinked, curve.reductionDbAtEnvelope (env * kEnvelopeToLevel), sampleRate, releaseMs);
        reductionDb += (x - reductionDb) * reductionSmoothing;
        smoothedLeftDb = reductionDb;
        smoothedRightDb = reductionDb;
        // Copying the linked hold into both channel holds lets an unlink resume their release
        // where the linked one stood.
        holdLeft = holdLinked;
        holdRight = holdLinked;
    }
    else
    {
        // The right detector stood still while linked; it starts again from the linked
        // envelope, as the hold records do, so the right channel's gain does not jump.
        if (detectorsLinked)
        {
            detectorRight.envelope = detectorLeft.envelope;
            detectorsLinked = false;
        }

        const double envLeft = detectorLeft.step (kInputFeedWeight * aLeft + kOutputFeedWeight * bLeft, attackMs, releaseMs);
        const double envRight = detectorRight.step (kInputFeedWeight * aRight + kOutputFeedWeight * bRight, attackMs, releaseMs);
        const double xLeft = releaseCurve (holdLeft, curve.reductionDbAtEnvelope (envLeft * kEnvelopeToLevel), sampleRate, releaseMs);
        const double xRight = releaseCurve (holdRight, curve.reductionDbAtEnvelope (envRight * kEnvelopeToLevel), sampleRate, releaseMs);
        smoothedLeftDb += (xLeft - smoothedLeftDb) * reductionSmoothing;
        smoothedRightDb += (xRight - smoothedRightDb) * reductionSmoothing;
        reductionDb = smoothedLeftDb > smoothedRightDb ? smoothedLeftDb : smoothedRightDb;
        // The louder channel's reduction is reported, and its hold, the left one on a tie, is
        // carried into the linked record for the next relink.
        holdLinked = smoothedLeftDb >= smoothedRightDb ? holdLeft : holdRight;
    }

    // Linked, both channels sit at the same reduction: one exponential serves both.
    const double gainLeft = gainCacheLeft.gainFor (smoothedLeftDb);
    const double gainRight = smoothedRightDb == smoothedLeftDb ? gainLeft : gainCacheRight.gainFor (smoothedRightDb);
    double yLeft = saturate (left, smoothedLeftDb) * gainLeft;
    double yRight = saturate (right, smoothedRightDb) * gainRight;

    noise.apply (yLeft, yRight, noiseEnabled, ageNoiseScale);

    left = yLeft;
    right = yRight;
    previousOutLeft = yLeft;
    previousOutRight = yRight;
    gainReductionLeftDb = smoothedLeftDb;
    gainReductionRightDb = smoothedRightDb;
    reductionOut = reductionDb;
}

} // namespace ombrix::circuits
