/*
 * A band compressor built from a Band policy, instantiated for the sub and the high band. Each
 * sample moves the smoothed crossover and threshold into the characters and takes any pending
 * discrete settings. The band signal, scaled by feedGain, then goes into the selected character's
 * detector side. The reductions it returns drive the shelf through followReduction and shelve, and
 * the supply is charged for signal, reduction and idle load. prepare ends in reset, so the
 * characters' sidechain corner and the pending settings are applied last.
 */
#include "circuits/dynamics/BandCompressorSection.h"

#include "circuits/dynamics/DynamicsSupplyFactor.h"
#include "circuits/core/SafeClamp.h"

#include <cmath>

namespace ombrix::circuits
{

double HighBand::characterAttackMs (double attackMs, bool softKnee) noexcept
{
    // Soft knee triples the attack and hard knee takes 0.15 of it: 3 ms becomes 9 ms or 0.45 ms,
    // while 0.1 ms hard would give 0.015 and is clamped up to 0.1.
    return clampSafe ((softKnee ? 3.0 : 0.15) * attackMs, 0.1, 1500.0);
}

template <typename Band>
BandCompressorSection<Band>::BandCompressorSection() noexcept
    : BandShelfSection (Band::kHighBand, Band::kCrossoverHz, Band::kMinCrossoverHz, Band::kMaxCrossoverHz)
{
    // Coefficients are valid from construction on, before any host prepare.
    prepare (48000.0);
}

template <typename Band>
void BandCompressorSection<Band>::prepare (double newSampleRate) noexcept
{
    prepareFrame (newSampleRate);
    // prepareFrame has already stored the sanitised rate used here.
    characters.prepare (sampleRate);
    // The stored settings are pushed into the freshly prepared characters; setAttackMs reads the
    // knee, so the attack follows it.
    setAttackMs (attackMs);
    setReleaseMs (releaseMs);
    setRatio (ratio);
    characters.setSoftKnee (softKnee.get());
    characters.setThresholdDb (thresholdDb);
    reset();
}

template <typename Band>
void BandCompressorSection<Band>::reset() noexcept
{
    characters.reset();
    applyPending();
    resetFrame();
    // Since resetFrame snaps the crossover to crossoverHz, this matches the applied value: sub 100
    // Hz gives a 50 Hz corner, and high 14000 Hz gives 400 Hz.
    characters.setSidechainFilterHz (Band::characterCornerHz (crossoverHz));
}

template <typename Band>
void BandCompressorSection<Band>::setSeed (std::uint64_t seed, double spread) noexcept
{
    characters.setSeed (seed, Band::kSeedSalt, spread);
}

template <typename Band>
void BandCompressorSection<Band>::setAttackMs (double ms) noexcept
{
    attackMs = clampSafe (ms, 0.1, 500.0);
    characters.setAttackMs (Band::characterAttackMs (attackMs, softKnee.get()));
}

template <typename Band>
void BandCompressorSection<Band>::setReleaseMs (double ms) noexcept
{
    releaseMs = clampSafe (ms, 50.0, 8000.0);
    characters.setReleaseMs (releaseMs);
}

template <typename Band>
void BandCompressorSection<Band>::setRatio (double newRatio) noexcept
{
    ratio = clampSafe (newRatio, 1.0, 20.0);
    characters.setRatio (ratio);
}

template <typename Band>
void BandCompressorSection<Band>::applyPending() noexcept
{
    model.apply();

    // A knee change re-derives the attack because HighBand maps attack differently per knee.
    if (softKnee.apply())
    {
        characters.setSoftKnee (softKnee.get());
        setAttackMs (attackMs); // the HF characters' attack depends on the knee
    }

    postCompressor.apply();

    if (link.apply())
    {
        characters.setLink (link.get());
        // A link change alters how the shelves follow reduction, so they are marked for redesign.
        redesignShelvesNext();
    }

    if (noise.apply())
        characters.setNoiseEnabled (noise.get());
}

template <typename Band>
void BandCompressorSection<Band>::processSample (double& left, double& right) noexcept
{
    const double inLeft = left;
    const double inRight = right;
    // Loaded lane by lane from the caller's samples: a pair assembled on the stack and read
    // back whole would stall on the two stores.
    const __m128d in = _mm_loadh_pd (_mm_load_sd (&left), &right);

    const auto events = updateControls();
    if (events.crossoverMoved)
        characters.setSidechainFilterHz (Band::characterCornerHz (getAppliedCrossoverHz()));
    if (events.thresholdMoved)
        characters.setThresholdDb (getAppliedThresholdDb());
    if (events.applyPending)
        applyPending();

    const int character = model.get();
    const double feedGain = Band::feedGain (character);
    // One multiply scales both lanes by the band's feed gain for this character.
    const __m128d feed = _mm_mul_pd (feedBoth (in), _mm_set1_pd (feedGain));
    const double feedL = _mm_cvtsd_f64 (feed);
    const double feedR = _mm_cvtsd_f64 (_mm_unpackhi_pd (feed, feed));

    // Only the character's reductions are used: its audio is never heard.
    const double reduction = characters.measure (
        character, [this] { return dynamicsSupplyFactor (supply, kBandSupplySwing); },
        feedL, feedR);
    const double reductionLeft = characters.gainReductionLeftDb (character);
    const double reductionRight = characters.gainReductionRightDb (character);

    // The character's summed and per-channel reductions set the shelf gain before the audio is
    // shelved.
    followReduction (reduction, reductionLeft, reductionRight);
    shelve (left, right);

    const double wet = fade.gain();
    if (supply != nullptr && wet > 0.0)
    {
        // For example, sub band, inputs 0.5 each, 3 dB reduction per channel, fully wet: 1 * 0.006
        // + 6 * 0.015 + 0.008 = 0.104.
        const double draw = ((std::abs (inLeft) + std::abs (inRight)) * Band::kSignalLoad
                             + (std::abs (reductionLeft) + std::abs (reductionRight)) * Band::kReductionLoad
                             + Band::kIdleLoad)
                            * wet;
        // The second argument uses the signed sum, not magnitudes.
        supply->addLoad (draw, (inLeft + inRight) * Band::kSignalLoad * wet);
    }
}

template class BandCompressorSection<SubBand>;
template class BandCompressorSection<HighBand>;

} // namespace ombrix::circuits
