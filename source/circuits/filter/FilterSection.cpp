/*
 * Runs a stereo low cut followed by a high cut. Four cores (a 12 dB and a 24 dB per channel)
 * design state-variable stages, and the section copies those coefficients into paired stages that
 * tick left and right as two SSE2 lanes. Setters only move targets or request deferred values.
 * processSample glides the cutoffs, retunes all cores with one tangent per moving cutoff, and
 * copies the designs. Pending model, sharp and placement changes apply when the fade's advance
 * reports it. Once nothing moves, controlsAtRest skips the glide, retune and auto-gain work.
 */
#include "circuits/filter/FilterSection.h"

#include "circuits/core/FastMath.h"

#include <array>
#include <bit>
#include <emmintrin.h>
#include <initializer_list>
#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

namespace
{
// Normal and sharp low-cut Q for one model's 12 dB cores.
struct LowCutQPair
{
    double normal, sharp;
};

// Low-cut resonance of the 12 dB cores per model. Model 2 runs its 12 dB cores
// unheard (its sound comes from the 24 dB cores) with the plain Butterworth pair.
constexpr std::array<LowCutQPair, FilterSection::kNumModels> lowCutQTable { {
    { 0.7071, 1.2 }, // "Pultey"
    { 0.4, 0.65 },   // "Maney"
    { 0.7071, 1.2 }, // "SllAmok"
    { 1.4, 1.8 },    // "Nevy"
    { 0.55, 0.9 },   // "APY"
} };

constexpr double kEnableTimeSec = 0.02, kFadeOutTimeSec = 0.0015, kHoldTimeSec = 0.01;
// Per second. At 48 kHz the per-sample coefficient 1 - exp(-16.67/48000) is about 3.47e-4.
constexpr double kCutoffGlideRate = 16.666666666666668; // 1 / 60 ms
constexpr double kAutoGainRate = 2.0;                   // 1 / 500 ms

// The same test as the cores' movedEnough, so a tangent is computed exactly when a core would
// redesign; written as a negated less-than, so a NaN counts as moved.
bool cutoffMoved (double coreHz, double hz) noexcept
{
    return ! (std::abs (hz - coreHz) < filtercore::kRedesignThresholdHz);
}
} // namespace

FilterSection::FilterSection() noexcept
{
    // Preparing at 48 kHz gives a section used before prepare designed stages and time constants.
    prepare (48000.0);
}

void FilterSection::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);

    core12Left.prepare (sampleRate);
    core12Right.prepare (sampleRate);
    core24Left.prepare (sampleRate);
    core24Right.prepare (sampleRate);
    // The cores' prepare has redesigned and cleared their stages; this sets the current model's
    // low-cut Q and copies every design into the pairs.
    giveModelQs();

    cutoffSmoothing = 1.0 - std::exp (-kCutoffGlideRate / sampleRate);
    autoGainSmoothing = 1.0 - std::exp (-kAutoGainRate / sampleRate);
    fade.prepare (sampleRate, kEnableTimeSec, kFadeOutTimeSec, kHoldTimeSec);

    // Cutoffs snap to their targets, but the cores are retuned only on the next processSample,
    // since controlsAtRest is then false.
    restartFromTargets();
}

void FilterSection::reset() noexcept
{
    restartFromTargets();
}

void FilterSection::restartFromTargets() noexcept
{
    controlsAtRest = false;
    clearStages();
    highCutHz = highCutTargetHz;
    lowCutHz = lowCutTargetHz;
    // Pending model, sharp and placement changes take effect at once here, not behind the fade.
    applyPendingChanges();
    fade.snap();
    // The auto gain restarts at unity and glides to its target from the next sample.
    autoGain = 1.0;
}

void FilterSection::clearStages() noexcept
{
    core12Left.clear();
    core12Right.clear();
    core24Left.clear();
    core24Right.clear();
    // The pairs hold the running states processSample uses; the cores' own stages are cleared as
    // well.
    for (auto* pair : { &lowCut12, &highCut12, &lowCut24First, &lowCut24Second, &highCut24First, &highCut24Second })
        pair->clear();
}

void FilterSection::takeDesigns() noexcept
{
    // This must follow every core redesign, or the pairs keep stale coefficients.
    lowCut12.takeDesigns (core12Left.lowCutStage, core12Right.lowCutStage);
    highCut12.takeDesigns (core12Left.highCutStage, core12Right.highCutStage);
    lowCut24First.takeDesigns (core24Left.lowCutStage1, core24Right.lowCutStage1);
    lowCut24Second.takeDesigns (core24Left.lowCutStage2, core24Right.lowCutStage2);
    highCut24First.takeDesigns (core24Left.highCutStage1, core24Right.highCutStage1);
    highCut24Second.takeDesigns (core24Left.highCutStage2, core24Right.highCutStage2);
}

void FilterSection::setModel (int newModel) noexcept
{
    // An out-of-range index selects 0. A change arms the fade's hold and wakes processSample so
    // the fade advances and the change is applied.
    const int index = newModel >= 0 && newModel < kNumModels ? newModel : 0;
    if (model.request (index))
    {
        fade.armHold();
        controlsAtRest = false;
    }
}

void FilterSection::setSharp (bool shouldBeSharp) noexcept
{
    if (sharp.request (shouldBeSharp))
    {
        fade.armHold();
        controlsAtRest = false;
    }
}

void FilterSection::setPreTransformer (bool shouldBeBeforeTransformer) noexcept
{
    if (preTransformer.request (shouldBeBeforeTransformer))
    {
        fade.armHold();
        controlsAtRest = false;
    }
}

void FilterSection::setHighCutHz (double hz) noexcept
{
    highCutTargetHz = clampSafe (hz, filtercore::kMinHighCutHz, filtercore::kMaxHighCutHz);
    controlsAtRest = false;
}

void FilterSection::setLowCutHz (double hz) noexcept
{
    lowCutTargetHz = clampSafe (hz, filtercore::kMinLowCutHz, filtercore::kMaxLowCutHz);
    controlsAtRest = false;
}

void FilterSection::setEnabled (bool shouldBeEnabled) noexcept
{
    fade.setEnabled (shouldBeEnabled);
    controlsAtRest = false;
}

void FilterSection::giveModelQs() noexcept
{
    // Indexing is in range because setModel maps bad indices to 0.
    const auto& q = lowCutQTable[static_cast<std::size_t> (model.get())];
    core12Left.setLowCutQ (q.normal, q.sharp);
    core12Right.setLowCutQ (q.normal, q.sharp);
    takeDesigns();
}

void FilterSection::applyPendingChanges() noexcept
{
    // Only a model change that apply reports resends the Qs.
    if (model.apply())
        giveModelQs();

    if (sharp.apply())
    {
        core12Left.setSharp (sharp.get());
        core12Right.setSharp (sharp.get());
        core24Left.setSharp (sharp.get());
        core24Right.setSharp (sharp.get());
        takeDesigns();
    }

    // Placement needs no redesign; callers read it through isPreTransformer.
    preTransformer.apply();
}

void FilterSection::retuneCores() noexcept
{
    // All four cores hold the same cutoffs, so one tangent per moving cutoff serves them.
    bool moved = false;
    // The left 12 dB core stands for all four, since they are always retuned together.
    if (cutoffMoved (core12Left.getLowCutHz(), lowCutHz))
    {
        const auto tuning = SvfTuning::make (lowCutHz, sampleRate);
        core12Left.setLowCut (tuning);
        core12Right.setLowCut (tuning);
        core24Left.setLowCut (tuning);
        core24Right.setLowCut (tuning);
        moved = true;
    }

    if (cutoffMoved (core12Left.getHighCutHz(), highCutHz))
    {
        const auto tuning = SvfTuning::make (highCutHz, sampleRate);
        core12Left.setHighCut (tuning);
        core12Right.setHighCut (tuning);
        core24Left.setHighCut (tuning);
        core24Right.setHighCut (tuning);
        moved = true;
    }

    if (moved)
        takeDesigns();
}

double FilterSection::lowCutAmount (double hz) noexcept
{
    // Ramps from 0 at 12 Hz to 1 at 20 Hz: 16 Hz gives (16 - 12) * 0.125 = 0.5.
    if (hz >= 20.0)
        return 1.0;
    return hz > 12.0 ? (hz - 12.0) * 0.125 : 0.0;
}

double FilterSection::highCutAmount (double hz) noexcept
{
    if (hz <= 20000.0)
        return 1.0;
    if (hz >= 21500.0)
        return 0.0;
    // Smoothstep 3t^2 - 2t^3 of t = d / 1500.
    const double d = 21500.0 - hz;
    // Expanded with t = d / 1500: 3/1500² and 2/1500³. At 20750 Hz, d = 750 and t = 0.5, so the
    // amount is 0.5.
    return (1.3333333333333334e-6 - 5.925925925925926e-10 * d) * d * d;
}

double FilterSection::autoGainDb (double lowCut, double highCut) noexcept
{
    double lowLoss = 0.0;
    if (lowCut > 15.5)
    {
        // 0.028 dB per cubed octave above 15 Hz.
        const double octaves = fastLog (lowCut * 0.06666666666666667);
        // The natural log cubed, times 0.028 / ln 2 cubed, equals 0.028 per cubed octave: 60 Hz is
        // 2 octaves, giving 0.224 dB.
        lowLoss = 0.08407785980039335 * (octaves * octaves * octaves);
    }

    double highLoss = 0.0;
    if (highCut < 19499.5)
    {
        // 0.4 dB times octaves to the power 1.7, octaves measured down from 22 kHz: 11 kHz is 1
        // octave, giving 0.4 dB, and 5.5 kHz gives about 1.3 dB.
        const double octaves = fastLog (22000.0 / highCut) * kLog2e;
        highLoss = 0.4 * fastExp (1.7 * fastLog (octaves));
    }

    const double total = lowLoss + highLoss;
    return total < 4.0 ? total : 4.0;
}

double FilterSection::computeAutoGainTarget() noexcept
{
    if (! autoGainEnabled)
        return 1.0;

    // The target is recomputed only when the smoothed cutoffs differ from those it was computed
    // for.
    if (! autoGainTargetValid || lowCutHz != autoGainLowHz || highCutHz != autoGainHighHz)
    {
        autoGainTarget = fastExp (autoGainDb (lowCutHz, highCutHz) * kDbToNeper);
        autoGainLowHz = lowCutHz;
        autoGainHighHz = highCutHz;
        autoGainTargetValid = true;
    }
    return autoGainTarget;
}

void FilterSection::processSample (double& left, double& right) noexcept
{
    // Rest also requires the auto-gain switch to match its value at the last active sample, since
    // that field can be written directly.
    const bool atRest = controlsAtRest && autoGainEnabled == autoGainEnabledAtRest;
    const double lowBefore = lowCutHz, highBefore = highCutHz;
    if (! atRest)
    {
        lowCutHz += (lowCutTargetHz - lowCutHz) * cutoffSmoothing;
        highCutHz += (highCutTargetHz - highCutHz) * cutoffSmoothing;
        retuneCores();

        lowAmount = lowCutAmount (lowCutHz);
        highAmount = highCutAmount (highCutHz);
    }

    // The unheard cores run too, so a model change starts from running filter states. Each
    // side of a core as in its processPair: the cut, then its blend with what it cut.
    const __m128d x = _mm_set_pd (right, left);
    const __m128d low = _mm_set1_pd (lowAmount), high = _mm_set1_pd (highAmount), one = _mm_set1_pd (1.0);
    const __m128d lowRest = _mm_sub_pd (one, low), highRest = _mm_sub_pd (one, high);
    const __m128d y12 = _mm_add_pd (_mm_mul_pd (low, lowCut12.tickHighPass (x)), _mm_mul_pd (lowRest, x));
    const __m128d out12 = _mm_add_pd (_mm_mul_pd (high, highCut12.tickLowPass (y12)), _mm_mul_pd (highRest, y12));
    const __m128d y24 = _mm_add_pd (_mm_mul_pd (low, lowCut24Second.tickHighPass (lowCut24First.tickHighPass (x))),
                                    _mm_mul_pd (lowRest, x));
    const __m128d out24 = _mm_add_pd (_mm_mul_pd (high, highCut24Second.tickLowPass (highCut24First.tickLowPass (y24))),
                                      _mm_mul_pd (highRest, y24));
    // Both core sets ran; only model 2 hears the 24 dB output.
    const __m128d filtered = model.get() == kModel24dB ? out24 : out12;
    double filteredLeft = _mm_cvtsd_f64 (filtered);
    double filteredRight = _mm_cvtsd_f64 (_mm_unpackhi_pd (filtered, filtered));

    // A non-finite value would otherwise stay in the integrators for good.
    if (! std::isfinite (filteredLeft + filteredRight))
    {
        clearStages();
        filteredLeft = left;
        filteredRight = right;
    }

    if (! atRest)
    {
        // Bitwise comparison makes the rest test exact: a glide whose step no longer changes the
        // value counts as still.
        const auto sameBits = [] (double a, double b) noexcept {
            return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
        };
        const double autoGainBefore = autoGain;
        autoGain += (computeAutoGainTarget() - autoGain) * autoGainSmoothing;

        // When advance reports true, the pending changes are applied on this sample.
        const bool applied = fade.advance();
        if (applied)
            applyPendingChanges();

        // Rest holds only if neither cutoff nor the auto gain moved, nothing was applied and the
        // fade has settled.
        controlsAtRest = sameBits (lowBefore, lowCutHz) && sameBits (highBefore, highCutHz) && sameBits (autoGainBefore, autoGain)
                         && ! applied && fade.isSettled();
        autoGainEnabledAtRest = autoGainEnabled;
    }

    const double wet = fade.gain();
    if (wet > 0.0) // a silent filter passes its input bit for bit
    {
        // At wet 0.25 the output is 0.75 dry plus 0.25 times autoGain times the filtered value.
        const double dry = 1.0 - wet;
        left = dry * left + wet * autoGain * filteredLeft;
        right = dry * right + wet * autoGain * filteredRight;
    }
}

} // namespace ombrix::circuits
