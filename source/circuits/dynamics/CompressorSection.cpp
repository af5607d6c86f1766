/*
 * Runs the full-band compressor one stereo sample at a time. Setters clamp their values:
 * continuous settings either go straight to the characters or glide there through advanceControls,
 * and discrete ones wait as pending values until the switch fade applies them. processSample calls
 * advanceControls only until a step changes nothing, then drives the selected character at a
 * raised level, adds auto gain and makeup, blends with the dry input by the parallel amount,
 * passes the result through the fade and reports its load to the supply. Every setter that moves a
 * glide or the fade clears controlsAtRest, so the next sample takes the steps again.
 */
#include "circuits/dynamics/CompressorSection.h"

#include "circuits/dynamics/DynamicsSupplyFactor.h"
#include "circuits/core/FastMath.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <bit>
#include <cmath>

namespace ombrix::circuits
{

namespace
{
constexpr std::uint32_t kSeedSalt = 24697;

// +7 dB into the character and back out again: the characters' curves are voiced for a
// hotter level than the programme's.
constexpr double kFeedGain = 2.2387211385683394;
constexpr double kInverseFeedGain = 1.0 / kFeedGain;
} // namespace

CompressorSection::CompressorSection() noexcept
{
    // Leaves the section usable before the host prepares it; this first call also resets, since
    // initialised starts false.
    prepare (48000.0);
}

void CompressorSection::prepare (double newSampleRate) noexcept
{
    // New coefficients invalidate the settled state, so the next sample must step the controls
    // again.
    controlsAtRest = false;
    sampleRate = sanitiseSampleRate (newSampleRate);
    characters.prepare (sampleRate);

    // levelSmoothing drives the makeup and parallel glides; autoGainSmoothing drives the auto-gain
    // follower.
    levelSmoothing = smoothingCoefficient (33.333333333333336, sampleRate);
    autoGainSmoothing = smoothingCoefficient (0.16666666666666666, sampleRate);
    threshold.setCoefficient (smoothingCoefficient (200.0, sampleRate));
    crossover.setCoefficient (smoothingCoefficient (50.0, sampleRate));
    fade.prepare (sampleRate, 0.02, 0.0015, 0.01);

    // Re-running the setters re-clamps each value and hands it to the freshly prepared characters.
    setThresholdDb (thresholdDb);
    setCrossoverHz (crossoverHz);
    setAttackMs (attackMs);
    setReleaseMs (releaseMs);
    setRatio (ratio);
    characters.setSoftKnee (softKnee.get());
    // Threshold and crossover go to the characters directly and their glides are snapped, so a
    // rate change starts no glide.
    characters.setThresholdDb (thresholdDb);
    threshold.snap (thresholdDb);
    characters.setSidechainFilterHz (crossoverHz);
    crossover.snap (crossoverHz);

    if (! initialised)
    {
        reset();
        initialised = true;
    }
}

void CompressorSection::reset() noexcept
{
    controlsAtRest = false;
    characters.reset();
    // Pending discrete settings take effect at once here, without waiting for the fade.
    applyPending();
    // Matching makeupLastDb means advanceControls will not recompute the target gain it already
    // holds.
    makeupLastDb = makeupDb;
    makeupTargetGain = fastExp (makeupDb * kDbToNeper);
    makeupGain = makeupTargetGain;
    parallelSmoothed = parallel;
    fade.snap();
    reductionDb = 0.0;
    autoGainDb = 0.0;
}

void CompressorSection::setSeed (std::uint64_t seed, double spread) noexcept
{
    characters.setSeed (seed, kSeedSalt, spread);
}

void CompressorSection::setThresholdDb (double db) noexcept
{
    controlsAtRest = false;
    thresholdDb = clampSafe (db, -18.0, 6.0);
    // The characters receive the threshold only stepwise, as advanceControls moves the glide.
    threshold.setTarget (thresholdDb);
}

void CompressorSection::setCrossoverHz (double hz) noexcept
{
    controlsAtRest = false;
    crossoverHz = clampSafe (hz, 20.0, 400.0);
    crossover.setTarget (crossoverHz);
}

void CompressorSection::setAttackMs (double ms) noexcept
{
    attackMs = clampSafe (ms, 0.1, 500.0);
    characters.setAttackMs (attackMs);
}

void CompressorSection::setReleaseMs (double ms) noexcept
{
    releaseMs = clampSafe (ms, 50.0, 8000.0);
    characters.setReleaseMs (releaseMs);
}

void CompressorSection::setRatio (double newRatio) noexcept
{
    ratio = clampSafe (newRatio, 1.0, 20.0);
    characters.setRatio (ratio);
}

void CompressorSection::setMakeupDb (double db) noexcept
{
    controlsAtRest = false;
    makeupDb = clampSafe (db, -12.0, 12.0);
}

void CompressorSection::setParallelMix (double mix) noexcept
{
    controlsAtRest = false;
    parallel = clampSafe (mix, 0.0, 1.0);
}

void CompressorSection::setAmokLimiter (bool on) noexcept
{
    if (model.get() == CompressorCharacters::kAmok)
    {
        request (amokLimiter, on);
        return;
    }

    // When a value is waiting, that is what would be applied next, so the request is compared
    // against it.
    const bool unchanged = amokLimiter.hasPending() ? on == amokLimiter.getPending() : on == amokLimiter.get();
    if (unchanged)
        return;

    // "Amok" is not running: nothing to hide behind a fade.
    amokLimiter.setNow (on);
    characters.setAmokLimiter (on);
}

void CompressorSection::applyPending() noexcept
{
    // Switching the model only changes the index: every character already holds the section's
    // settings.
    model.apply();

    if (softKnee.apply())
        characters.setSoftKnee (softKnee.get());

    if (link.apply())
        characters.setLink (link.get());

    if (noise.apply())
        characters.setNoiseEnabled (noise.get());

    if (amokLimiter.apply())
        characters.setAmokLimiter (amokLimiter.get());
}

double CompressorSection::gainReductionLeftDb() const noexcept
{
    return charactersBypassed() ? 0.0 : characters.gainReductionLeftDb (model.get());
}

double CompressorSection::gainReductionRightDb() const noexcept
{
    return charactersBypassed() ? 0.0 : characters.gainReductionRightDb (model.get());
}

void CompressorSection::advanceControls() noexcept
{
    // Comparing bits treats a NaN as equal to itself, so a stuck value still counts as settled.
    const auto sameBits = [] (double a, double b) noexcept {
        return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
    };
    const double makeupBefore = makeupGain;
    const double parallelBefore = parallelSmoothed;
    const double thresholdBefore = threshold.getSmoothed();
    const double crossoverBefore = crossover.getSmoothed();

    const bool makeupChanged = makeupDb != makeupLastDb;
    if (makeupChanged)
    {
        makeupLastDb = makeupDb;
        makeupTargetGain = fastExp (makeupDb * kDbToNeper);
    }
    // One-pole glides: each step closes the levelSmoothing share of the gap to the target.
    makeupGain += (makeupTargetGain - makeupGain) * levelSmoothing;
    parallelSmoothed += (parallel - parallelSmoothed) * levelSmoothing;

    const bool thresholdMoved = threshold.advance();
    if (thresholdMoved)
        characters.setThresholdDb (threshold.getApplied());
    const bool crossoverMoved = crossover.advance();
    if (crossoverMoved)
        characters.setSidechainFilterHz (crossover.getApplied());
    const bool applied = fade.advance();
    if (applied)
        applyPending();

    // Any change this step keeps the controls stepping; only a step that moved nothing lets later
    // samples skip them.
    controlsAtRest = ! makeupChanged && sameBits (makeupBefore, makeupGain) && sameBits (parallelBefore, parallelSmoothed)
                     && ! thresholdMoved && sameBits (thresholdBefore, threshold.getSmoothed())
                     && ! crossoverMoved && sameBits (crossoverBefore, crossover.getSmoothed())
                     && ! applied && fade.isSettled();
}

void CompressorSection::processSample (double& left, double& right) noexcept
{
    // The untouched input feeds the dry share, the fade and the supply load.
    const double inLeft = left;
    const double inRight = right;

    if (! controlsAtRest)
        advanceControls();

    double wetLeft = inLeft;
    double wetRight = inRight;

    // Bypass follows the target threshold, not the gliding one, so it switches as soon as the
    // setting reaches 5.9 dB.
    if (charactersBypassed())
    {
        // The characters stand still; nothing is left to compensate.
        reductionDb = 0.0;
        autoGainDb = 0.0;
    }
    else
    {
        double feedLeft = inLeft * kFeedGain;
        double feedRight = inRight * kFeedGain;
        reductionDb = characters.process (model.get(), dynamicsSupplyFactor (supply, kFullBandSupplySwing),
                                          feedLeft, feedRight);
        wetLeft = feedLeft * kInverseFeedGain;
        wetRight = feedRight * kInverseFeedGain;
        // The follower tracks the size of the reduction: from 0 with a 6 dB reduction, one step
        // gives 6 × autoGainSmoothing.
        autoGainDb += (std::abs (reductionDb) - autoGainDb) * autoGainSmoothing;
    }

    if (autoGainEnabled)
    {
        // Negating the value turns the cached reduction gain into a boost of autoGainDb dB; 6 dB
        // gives about 2.0, and 0 gives exactly 1.
        const double compensation = compensationCache.gainFor (-autoGainDb);
        wetLeft *= compensation;
        wetRight *= compensation;
    }

    const double dryShare = 1.0 - parallelSmoothed;
    // Makeup lifts only the wet share: with parallel 0.5, makeup 1, wet 0.4 and input 1.0, the
    // blend is 0.2 + 0.5 = 0.7.
    left = fade.mix (inLeft, makeupGain * wetLeft * parallelSmoothed + dryShare * inLeft);
    right = fade.mix (inRight, makeupGain * wetRight * parallelSmoothed + dryShare * inRight);

    const double e = fade.gain();
    // Every load is scaled by the enable gain, so none is reported once the section has faded out.
    // With input 0.5, a 4 dB reduction and gain 1, a channel load is 0.005 + 0.1 + 0.005 = 0.11.
    if (supply != nullptr && e > 0.0)
    {
        const double reductionLeft = gainReductionLeftDb();
        const double reductionRight = gainReductionRightDb();
        supply->addChannelLoads ((std::abs (inLeft) * 0.01 + std::abs (reductionLeft) * 0.025 + 0.005) * e,
                                 (std::abs (inRight) * 0.01 + std::abs (reductionRight) * 0.025 + 0.005) * e,
                                 0.01 * e * inLeft,
                                 0.01 * e * inRight);
    }
}

} // namespace ombrix::circuits
