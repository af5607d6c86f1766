/*
 * Runs a stereo transformer: two TransformerCore channels, a smoothed drive, a rail-dependent
 * headroom factor, a dry path with its supply load, and a SwitchFade that mixes dry and wet. Model
 * and termination changes wait as pending values until the fade's advance reports one, and
 * applyPendingChanges then re-sets the cores. processSample handles one sample. processBlock
 * splits each stretch into a per-sample control pass followed by one paired core run.
 * runCoreHalves runs the core passes of several split transformers side by side.
 */
#include "circuits/stages/Transformer.h"

#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/core/WideLanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>

namespace ombrix::circuits
{

namespace
{
// Per input circuit: the low resonance scale, which the termination factor multiplies, and the
// bandwidth scale, which is used as it stands.
struct CircuitConstants
{
    double lowResonanceScale; // times the termination factor
    double bandwidthScale;
};

// How each input circuit loads the transformer; other indices leave it unscaled.
constexpr CircuitConstants circuitConstants[] = {
    { 0.8, 0.46 },  // 0
    { 0.92, 0.5 },  // 1
    { 1.0, 0.4 },   // 2
    { 0.78, 0.52 }, // 3
};
// Used by applyCircuitConstants for any circuit outside 0..3, since setCircuit does not clamp.
constexpr CircuitConstants otherCircuit { 1.0, 1.0 };

// Indexed by the clamped termination; "150" raises the low resonance scale and "OPEN" lowers it.
constexpr double terminationFactors[] = { 1.0, 1.4, 0.6 }; // "600", "150", "OPEN"

// Passed to randomise by position, so one seed gives the input and the output position different
// tolerances.
constexpr std::uint32_t inputPositionSalt = 29009;
constexpr std::uint32_t outputPositionSalt = 39770;

constexpr double enableSeconds = 0.02;
constexpr double fadeOutSeconds = 0.0015;
constexpr double holdSeconds = 0.01;

// Per-position drive multiplier applied to the smoothed drive before the cores take it.
constexpr double inputDriveScale = 1.14;
constexpr double outputDriveScale = 0.88;
} // namespace

Transformer::Transformer()
{
    driveScale = inputDriveScale;
    // Rail ratio is clamped to [0.9, 1.05], then factor = 1 + (ratio - 1) * 0.35 is clamped to
    // [0.5, 2]; a rail at 0.95 of nominal gives 0.9825.
    railNumbers = { _mm_set1_pd (1.05), _mm_set1_pd (0.9), _mm_set1_pd (1.0),
                    _mm_set1_pd (railSensitivity), _mm_set1_pd (2.0), _mm_set1_pd (0.5) };
    // A default-constructed transformer is therefore prepared and reset before any owner's
    // prepare.
    prepare (48000.0, 4);
}

void Transformer::setStagePosition (int newPosition)
{
    // An unchanged position returns early, so tolerances are not re-derived without need.
    const int clamped = clampSafe (newPosition, 0, 1);
    if (clamped == position)
        return;

    position = clamped;
    driveScale = position == 1 ? outputDriveScale : inputDriveScale;
    coreLeft.setOutputPosition (position == 1);
    coreRight.setOutputPosition (position == 1);
    if (seeded)
        rerandomise();
}

void Transformer::prepare (double newSampleRate, int newSubSteps)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    subSteps = std::max (newSubSteps, 1);

    coreLeft.prepare (sampleRate, subSteps);
    coreRight.prepare (sampleRate, subSteps);

    // One-pole glide for the drive with a 30 ms time constant (1/33.33 s).
    driveCoef = 1.0 - std::exp (-33.333333333333336 / sampleRate);
    dryLowCoef = 1.0 - std::exp (-31.41592653589793 / sampleRate); // 5 Hz
    fade.prepare (sampleRate, enableSeconds, fadeOutSeconds, holdSeconds);
    applyCircuitConstants();

    // Later prepares keep the state; only the first one clears it.
    if (! prepared)
    {
        prepared = true;
        reset();
    }
}

void Transformer::reset()
{
    // Pending changes land first, so the cores are cleared under the model and termination they
    // will run with.
    applyPendingChanges();
    coreLeft.reset();
    coreRight.reset();
    driveSmoothed = driveTarget;
    fade.snap();
    dryLowLeft = dryLowRight = 0.0;
    deferredLoadLeft = deferredLoadRight = 0.0;
}

void Transformer::setSeed (std::uint64_t newSeed, double newSpread)
{
    seed = newSeed;
    spread = newSpread;
    seeded = true;
    rerandomise();
}

void Transformer::rerandomise()
{
    const auto salt = position == 1 ? outputPositionSalt : inputPositionSalt;
    coreLeft.randomise (seed, salt, 0, spread);
    coreRight.randomise (seed, salt, 1, spread);
}

void Transformer::setModel (int newModel)
{
    // Only a newly recorded request arms the hold; the change lands when a later fade.advance
    // returns true.
    if (model.request (newModel))
        fade.armHold();
}

void Transformer::setDrive (double percent) noexcept
{
    drivePercent = clampSafe (percent, 0.0, 200.0);
    driveTarget = drivePercent * 0.01;
}

void Transformer::setCircuit (int newCircuit)
{
    // The first call always applies, even for the default circuit 2, because circuitSet is still
    // false.
    if (circuitSet && newCircuit == circuit)
        return;

    circuit = newCircuit;
    circuitSet = true;
    applyCircuitConstants();
}

void Transformer::setTermination (int newTermination)
{
    const int clamped = clampSafe (newTermination, 0, 2);

    // Before any circuit is set, applyCircuitConstants does nothing, so only the factor is stored;
    // a pending request is left to land on its own.
    if (! circuitSet)
    {
        // Nothing is playing through a circuit yet: no fade to hide the change behind.
        if (! termination.hasPending() && clamped != termination.get())
        {
            termination.setNow (clamped);
            terminationFactor = terminationFactors[clamped];
        }
        return;
    }

    if (termination.request (clamped))
        fade.armHold();
}

void Transformer::applyPendingChanges()
{
    // A model change resets the make-up gain, the cores' model and their tolerances, and then
    // re-scales them for the current circuit.
    if (model.apply())
    {
        makeupGain = getTransformerMakeupGain (model.get());
        coreLeft.setModel (model.get());
        coreRight.setModel (model.get());
        if (seeded)
            rerandomise();
        applyCircuitConstants();
    }

    if (termination.apply())
    {
        terminationFactor = terminationFactors[termination.get()];
        applyCircuitConstants();
    }
}

void Transformer::applyCircuitConstants() noexcept
{
    if (! circuitSet)
        return;

    const auto& constants = circuit >= 0 && circuit < 4 ? circuitConstants[circuit] : otherCircuit;
    // For example, circuit 3 with "150" gives 0.78 * 1.4 = 1.092.
    const double lowScale = constants.lowResonanceScale * terminationFactor;
    coreLeft.setLowResonanceScale (lowScale);
    coreRight.setLowResonanceScale (lowScale);
    coreLeft.setBandwidthScale (constants.bandwidthScale);
    coreRight.setBandwidthScale (constants.bandwidthScale);
}

void Transformer::applyPendingOversampling() noexcept
{
    coreLeft.getOversamplerSet().applyPending();
    coreRight.getOversamplerSet().applyPending();
}

int Transformer::getLatencySamples() const noexcept
{
    // The left core's oversampler latency is reported; a disabled stage reports 0.
    return fade.isEnabled() ? coreLeft.getOversamplerSet().getLatencySamples() : 0;
}

void Transformer::takeSupplyRail() noexcept
{
    if (supply != nullptr)
        takeRail (*supply);
}

void Transformer::processSample (double& left, double& right) noexcept
{
    const double inLeft = left;
    const double inRight = right;

    // Drive and rail are set before the cores run, so this sample already sees them.
    driveCores();

    double wetLeft, wetRight;
    TransformerCore::processPair (coreLeft, coreRight, inLeft, inRight, wetLeft, wetRight);
    wetLeft *= makeupGain;
    wetRight *= makeupGain;

    // A change that lands here re-sets the cores after this sample's wet value, so it takes effect
    // from the next sample.
    if (fade.advance())
        applyPendingChanges();

    double dryLeft, dryRight;
    // The dry path and the supply load use the gain after this sample's advance, as does the mix.
    finishDry (inLeft, inRight, dryLeft, dryRight);
    left = fade.mix (dryLeft, wetLeft);
    right = fade.mix (dryRight, wetRight);
}

void Transformer::recordTaps (const BlockTaps& taps, int index) const noexcept
{
    // Each tap is optional and holds the value after sample index, changes included.
    const auto j = static_cast<std::size_t> (index);
    if (taps.drawLeft != nullptr)
        taps.drawLeft[j] = deferredLoadLeft;
    if (taps.drawRight != nullptr)
        taps.drawRight[j] = deferredLoadRight;
    if (taps.magnetisationLeft != nullptr)
        taps.magnetisationLeft[j] = coreLeft.getMagnetisation();
    if (taps.magnetisationRight != nullptr)
        taps.magnetisationRight[j] = coreRight.getMagnetisation();
    if (taps.smoothedLevelLeft != nullptr)
        taps.smoothedLevelLeft[j] = coreLeft.getSmoothedLevel();
    if (taps.smoothedLevelRight != nullptr)
        taps.smoothedLevelRight[j] = coreRight.getSmoothedLevel();
}

void Transformer::processBlock (double* left, double* right, int n, const BlockTaps& taps) noexcept
{
    // The split halves over stretches of samples: the control in each sample's order first,
    // then the cores over the stretch, whose results nothing in the control reads. A fade
    // only changes the mix, taken per sample; a change it lands re-sets the cores after that
    // sample, so the stretch ends there and the change follows its mix.
    constexpr int stretch = 256;
    // Stack scratch for one stretch; the cores read drive and supply factor from here instead of
    // from live state.
    double driveLeft[stretch], driveRight[stretch], factorLeft[stretch], factorRight[stretch];
    double dryLeft[stretch], dryRight[stretch], gain[stretch];

    for (int start = 0; start < n;)
    {
        // Pairing is checked per stretch; while it fails, one sample runs through processSample
        // and the check repeats.
        if (! TransformerCore::canRunPaired (coreLeft, coreRight))
        {
            // A core oversampled on its own runs sample by sample.
            processSample (left[start], right[start]);
            recordTaps (taps, start);
            ++start;
            continue;
        }

        const auto from = [start] (double* tap) { return tap != nullptr ? tap + start : nullptr; };
        SplitTaps split;
        split.left = left + start;
        split.right = right + start;
        split.dryLeft = dryLeft;
        split.dryRight = dryRight;
        split.driveLeft = driveLeft;
        split.driveRight = driveRight;
        split.supplyFactorLeft = factorLeft;
        split.supplyFactorRight = factorRight;
        split.magnetisationLeft = from (taps.magnetisationLeft);
        split.magnetisationRight = from (taps.magnetisationRight);
        split.smoothedLevelLeft = from (taps.smoothedLevelLeft);
        split.smoothedLevelRight = from (taps.smoothedLevelRight);

        // The control pass stops at 256 samples or right after the sample whose advance lands a
        // change, so that sample ends the stretch.
        const int most = std::min (stretch, n - start);
        int count = 0;
        bool changes = false;
        while (count < most && ! changes)
        {
            const auto j = static_cast<std::size_t> (start + count);
            changes = controlHalf (left[j], right[j], split, count);
            // The gain is kept per sample because the fade may still be moving within the stretch.
            gain[count] = fade.gain();
            if (taps.drawLeft != nullptr)
                taps.drawLeft[j] = deferredLoadLeft;
            if (taps.drawRight != nullptr)
                taps.drawRight[j] = deferredLoadRight;
            ++count;
        }

        // The cores run in place over left and right and write the magnetisation and level taps
        // for every sample of the stretch.
        TransformerCore::runPair (coreLeft, coreRight, coreRun (split), count);
        for (int k = 0; k < count; ++k)
        {
            const auto j = static_cast<std::size_t> (k);
            // The make-up gain is applied here as in processSample, each sample mixed with its own
            // recorded gain.
            split.left[j] = SwitchFade::mixAt (gain[j], dryLeft[j], split.left[j] * makeupGain);
            split.right[j] = SwitchFade::mixAt (gain[j], dryRight[j], split.right[j] * makeupGain);
        }
        start += count;
        // Applied after the cores, as processSample does; recordTaps then overwrites that last
        // sample's taps with the values after the change.
        if (changes)
        {
            // The change re-sets the cores within its sample, before that sample's taps.
            applyPendingChanges();
            recordTaps (taps, start - 1);
        }
    }
}

bool Transformer::canRunSplit() noexcept
{
    // The fade must be settled because runCoreHalf mixes every sample with the fade's current
    // gain.
    return fade.isSettled() && TransformerCore::canRunPaired (coreLeft, coreRight);
}

TransformerCore::PairRun Transformer::coreRun (const SplitTaps& taps) noexcept
{
    TransformerCore::PairRun run;
    // Input and output share one array, so the cores work in place.
    run.input[0] = run.output[0] = taps.left;
    run.input[1] = run.output[1] = taps.right;
    run.drive[0] = taps.driveLeft;
    run.drive[1] = taps.driveRight;
    run.supplyFactor[0] = taps.supplyFactorLeft;
    run.supplyFactor[1] = taps.supplyFactorRight;
    run.externalField[0] = taps.externalFieldLeft;
    run.externalField[1] = taps.externalFieldRight;
    run.magnetisation[0] = taps.magnetisationLeft;
    run.magnetisation[1] = taps.magnetisationRight;
    run.smoothedLevel[0] = taps.smoothedLevelLeft;
    run.smoothedLevel[1] = taps.smoothedLevelRight;
    return run;
}

void Transformer::runCoreHalf (int n, const SplitTaps& taps) noexcept
{
    TransformerCore::runPair (coreLeft, coreRight, coreRun (taps), n);
    mixCoreHalf (n, taps);
}

void Transformer::mixCoreHalf (int n, const SplitTaps& taps) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        taps.left[j] = fade.mix (taps.dryLeft[j], taps.left[j] * makeupGain);
        taps.right[j] = fade.mix (taps.dryRight[j], taps.right[j] * makeupGain);
    }
}

void Transformer::runCoreHalves (Transformer* const* transformers, const SplitTaps* const* taps,
                                 const int* n, int count) noexcept
{
    // Two at a time: in two lanes a third run beside them adds no more overlap than it
    // costs. In four lanes two of them share one runner, and a third beside it in two lanes
    // saves its own run's loop.
    const int most = wideLanesAvailable() ? 3 : 2;
    // Groups hold three transformers when wide lanes are available and two otherwise.
    for (int first = 0; first < count; first += most)
    {
        const int group = std::min (most, count - first);
        // A lone group can only be the last one, so the loop ends after it.
        if (group == 1)
        {
            transformers[first]->runCoreHalf (n[first], *taps[first]);
            break;
        }

        // Side by side over the samples all have; the longer ones run the rest alone.
        TransformerCore::PairJob jobs[3];
        // For n = {100, 80, 120}: 80 samples run side by side, then the first runs 20 more alone
        // and the third 40.
        int common = n[first];
        for (int i = 0; i < group; ++i)
        {
            auto& t = *transformers[first + i];
            jobs[i] = { &t.coreLeft, &t.coreRight, t.coreRun (*taps[first + i]) };
            common = std::min (common, n[first + i]);
        }
        TransformerCore::runPairs (jobs, group, common);

        for (int i = 0; i < group; ++i)
        {
            auto& t = *transformers[first + i];
            const int length = n[first + i];
            if (length > common)
            {
                auto rest = jobs[i].run;
                // Moves each non-null array past the shared part so the solo run continues where
                // the shared one stopped.
                const auto skip = [common] (auto*& p) {
                    if (p != nullptr)
                        p += common;
                };
                for (int ch = 0; ch < 2; ++ch)
                {
                    skip (rest.input[ch]);
                    skip (rest.drive[ch]);
                    skip (rest.supplyFactor[ch]);
                    skip (rest.externalField[ch]);
                    skip (rest.output[ch]);
                    skip (rest.magnetisation[ch]);
                    skip (rest.smoothedLevel[ch]);
                }
                TransformerCore::runPair (t.coreLeft, t.coreRight, rest, length - common);
            }
            // Mixing waits until each transformer's cores have covered its full length.
            t.mixCoreHalf (length, *taps[first + i]);
        }
    }
}

} // namespace ombrix::circuits
