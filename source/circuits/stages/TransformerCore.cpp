/*
 * Runs one transformer channel sample by sample. beginSample scales the input by the model's input
 * scale, the drive and the rail factor, and updates the bias and low-band followers. The
 * oversampler then calls magnetise at its own rate: the signal is integrated into a flux, walked
 * through interpolated Jiles-Atherton sub-steps, and differentiated back into a signal. endSample
 * applies two high-passes, the low resonance, the bandwidth pole, the high resonance and a
 * power-driven level gain. prepare, the setters and updateOversampledRate keep the coefficients in
 * step with the model, trims and rate. The paired entry points run the same maths for several
 * cores in SIMD lanes, and fall back to process when cores cannot pair.
 */
#include "circuits/stages/TransformerCore.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/MatchedOnePole.h"
#include "circuits/core/MatchedPeak.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/TransformerLanes.h"
#include "circuits/stages/TransformerPairRunner.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace ombrix::circuits
{

using namespace transformerlanes;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Relative tolerances of the core constants, drawn in this order.
constexpr double saturationTolerance = 0.0015;
constexpr double shapeTolerance = 0.0015;
constexpr double pinningTolerance = 0.002;
constexpr double lowCornerTolerance = 0.002;
constexpr double bandwidthTolerance = 0.003;
constexpr double outputLevelTolerance = 0.0015;
constexpr double evenAmountTolerance = 0.002;
constexpr double cubicAmountTolerance = 0.003;

// Coefficient of a one-pole smoother y += (x - y) * coef with its corner at frequency. For
// example, 25 Hz at 48 kHz gives 1 - exp(-0.0032725), about 0.00327.
double onePole (double frequency, double rate) noexcept
{
    return 1.0 - std::exp (-twoPi * frequency / rate);
}

double signOf (double x) noexcept
{
    // Zero and NaN both give 0, because both comparisons fail, so a zero rate adds no excess-loss
    // term.
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

/** A peaking section (gain amplitude^2 at its centre) for the transformer's resonances. */
template <typename Filter>
void setPeak (Filter& filter, double frequency, double q, double amplitude, double rate) noexcept
{
    // Each coefficient is divided by 1 + alpha / amplitude, so the implied leading denominator
    // coefficient is 1. A frequency at half the rate makes sin(w), and so alpha, zero.
    const double w = twoPi * frequency / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double norm = 1.0 + alpha / amplitude;
    filter.b0 = (1.0 + alpha * amplitude) / norm;
    filter.b1 = -2.0 * std::cos (w) / norm;
    filter.b2 = (1.0 - alpha * amplitude) / norm;
    // The numerator and the denominator share the cos term and sum to the same 2 - 2cos(w), so the
    // gain at DC is exactly 1.
    filter.a1 = filter.b1;
    filter.a2 = (1.0 - alpha / amplitude) / norm;
}
} // namespace

namespace
{
/** The root of the excess-loss term at the last rate chi. The square root is exact and
    one instruction, where exp(log/2) is a long dependency chain that only approximates it. */
[[gnu::always_inline]] inline double excessLossRoot (double chi) noexcept
{
    // The absolute value keeps the root defined while the magnetisation falls; jilesAthertonStep
    // puts the sign back with signOf.
    return std::sqrt (std::abs (chi));
}
} // namespace

double langevin (double field, double saturation, double shape) noexcept
{
    // Divides by the shape first, so langevinAt receives H / a, the same argument
    // jilesAthertonStep passes it.
    return langevinAt (field / shape, saturation);
}

//==============================================================================
TransformerCore::TransformerCore()
    : params (getTransformerModelParams (0))
{
    // Must be set before updateCoreConstants, which divides the pinning by it. The first prepare
    // then builds every coefficient and resets the state.
    pinningScaleApplied = params.pinningScale;
    updateCoreConstants();
    prepare (48000.0, 4);
}

void TransformerCore::setModel (int model)
{
    modelIndex = model;
    // Only the model constants are replaced. Trims and scales carry over, and any randomised
    // tolerance is discarded.
    params = getTransformerModelParams (model);
    pinningScaleApplied = params.pinningScale;
    updateCoreConstants();
    prepare (sampleRate, subSteps);
    // Needed because prepare resets only on its first call.
    reset();
}

void TransformerCore::randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread)
{
    spread = newSpread;
    streamState = saltIndexKey (seed, salt, index, kTransformerCoreFallback);
    // Starts from the nominal constants each time, so repeated calls do not compound the
    // variations.
    params = getTransformerModelParams (modelIndex);

    // Scales a value by 1 + r * spread * tolerance, with r drawn from the stream. For example, r =
    // 0.5 at spread 2 raises the saturation by 0.5 * 2 * 0.0015, which is 0.15%.
    const auto vary = [this] (double& value, double tolerance) {
        value *= 1.0 + nextBipolar (streamState) * spread * tolerance;
    };

    // Each line takes the next draw, so reordering these lines hands every seeded core different
    // values.
    vary (params.saturation, saturationTolerance);
    vary (params.shape, shapeTolerance);
    vary (params.pinning, pinningTolerance);
    vary (params.lowCornerHz, lowCornerTolerance);
    vary (params.bandwidthHz, bandwidthTolerance);
    vary (params.outputLevel, outputLevelTolerance);
    vary (params.evenAmount, evenAmountTolerance);
    // A model with no cubic term takes no draw, so its cubic term stays exactly zero and later
    // draws are not shifted.
    if (params.cubicAmount != 0.0)
        vary (params.cubicAmount, cubicAmountTolerance);

    // Two models' nominal pinning lies below its floor: a seeded core of those runs at the floor.
    params.saturation = std::max (params.saturation, 0.1);
    params.shape = std::max (params.shape, 0.05);
    params.pinning = std::max (params.pinning, 0.01);
    params.lowCornerHz = std::max (params.lowCornerHz, 0.5);
    params.bandwidthHz = std::max (params.bandwidthHz, 1000.0);

    // No reset follows, so the magnetic and filter state carries on under the new constants.
    updateCoreConstants();
    prepare (sampleRate, subSteps);
}

void TransformerCore::prepare (double newSampleRate, int newSubSteps)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    subSteps = std::max (newSubSteps, 1);

    // Prepared before updateOversampledRate below reads their current index.
    oversamplers.prepare (sampleRate);

    highPassCoef = onePole (params.lowCornerHz, sampleRate);
    // The floors keep both power corners positive, so neither coefficient reaches 0, which would
    // freeze its follower.
    fastPowerCoef = onePole (std::max (params.fastPowerHz, 0.1), sampleRate);
    slowPowerCoef = onePole (std::max (params.slowPowerHz, 0.001), sampleRate);
    updateBandwidth();

    const double corner = std::max (params.lowCornerHz, 0.5);
    // The inverse of a one-pole's analog magnitude at 20 Hz, which lifts the integrated flux back
    // to unity there. A 20 Hz corner gives sqrt(2), about 1.414; a 10 Hz corner gives sqrt(5),
    // about 2.236.
    integratorNormaliser = std::sqrt ((20.0 / corner) * (20.0 / corner) + 1.0);
    lowEnergyCoef = 1.0 - std::exp (-188.49555921538757 / sampleRate); // 30 Hz
    biasCoef = 1.0 - std::exp (-1.9999999999761824 / sampleRate);
    quietThreshold = params.inputScale * 0.0004545454545454546;
    dcCoef = 1.0 - std::exp (-3.141592653589793 / std::max (sampleRate, 1.0)); // 0.5 Hz

    // No oversampler index is -1, so the call below always recomputes the rate-dependent values
    // for the new rate and sub-step count.
    rateIndex = -1;
    updateOversampledRate();
    hysteresisHighPass = 0.0;

    updateLowResonance();
    const double highQ = std::max (params.highResonanceQ, 0.1);
    const double highAmplitude = std::sqrt (std::max (params.highResonanceGain, 1e-6));
    // When no matched coefficients come back, setPeak is used instead.
    if (const auto matched = matchedPeakCoefficients (std::max (params.highResonanceHz, 5000.0), highQ, highAmplitude, sampleRate))
    {
        highResonance.b0 = matched->b0;
        highResonance.b1 = matched->b1;
        highResonance.b2 = matched->b2;
        highResonance.a1 = matched->a1;
        highResonance.a2 = matched->a2;
    }
    else
    {
        // Holds the fallback centre at 0.49 of the rate, which is 23520 Hz at 48 kHz, keeping w
        // below pi so that alpha stays positive.
        const double highFrequency = params.highResonanceHz > 0.49 * sampleRate ? 0.49 * sampleRate
                                                                                : std::max (params.highResonanceHz, 5000.0);
        setPeak (highResonance, highFrequency, highQ, highAmplitude, sampleRate);
    }

    // Runs after params are final, because it reads the same saturation, shape and reversibility.
    updateCalibration();

    // Only the first prepare resets. A later rate change keeps the magnetisation and filter state.
    if (! prepared)
    {
        prepared = true;
        reset();
    }
}

void TransformerCore::updateOversampledRate() noexcept
{
    const int index = oversamplers.getCurrentIndex();
    // Recomputes only when the oversampler changes factor, which keeps the per-sample call in
    // beginSample cheap.
    if (index == rateIndex)
        return;

    rateIndex = index;
    // Index 0 gives factor 1, index 2 gives factor 4.
    const int factor = 1 << index;
    const double oversampledRate = sampleRate * factor;

    integratorCoef = onePole (params.lowCornerHz, oversampledRate);
    // The differentiator constants are derived from the integrator's so that endMagnetise can undo
    // beginMagnetise exactly.
    differentiatorFeedback = 1.0 - integratorCoef;
    differentiatorScale = integratorCoef * integratorNormaliser;
    attackCoef = 1.0 - std::exp (-200.0 / oversampledRate);
    releaseCoef = 1.0 - std::exp (-5.0 / oversampledRate);
    hysteresisHighPassCoef = onePole (25.0, oversampledRate);

    // Splits the requested sub-steps across the oversampled samples, rounding up. With 4
    // sub-steps, factor 1 gives 4, factor 2 gives 2, and factor 8 gives (4 + 7) / 8 = 1.
    stepsPerSample = std::max ((subSteps + factor - 1) / factor, 1);
    // The time of one sub-step. For example, at 48 kHz with factor 2 and 2 steps, dt is 1 /
    // 192000.
    stepTime = 1.0 / (factor * sampleRate * stepsPerSample);
}

void TransformerCore::updateLowResonance() noexcept
{
    // Scales the peak's excess over unity. For example, gain 1.5 at scale 2 gives 1 + 0.5 * 2 = 2,
    // so amplitude sqrt(2) and a centre gain of 2. Gain 0.5 at scale 4 would give -1; the floor
    // holds it at 1e-6, keeping the sqrt and setPeak's division defined.
    const double amplitude = std::sqrt (std::max (1.0 + (params.lowResonanceGain - 1.0) * lowResonanceScale, 1e-6));
    setPeak (lowResonance, std::max (params.lowResonanceHz, 1.0), std::max (params.lowResonanceQ, 0.1),
             amplitude, sampleRate);
}

void TransformerCore::updateBandwidth() noexcept
{
    // A corner above the rate's Nyquist frequency is still a corner in the analog
    // response that the matched coefficient follows, so it is not held below it.
    const double frequency = std::max (bandwidthScale * params.bandwidthHz, 5000.0);
    bandwidthCoef = matchedOnePoleCoefficient (frequency, sampleRate);
}

void TransformerCore::updateCalibration() noexcept
{
    // Levels the loop's reversible slope across models, whatever their pinning scale.
    const double s = params.saturation;
    // The 0.85 and 0.15 weights are the same split as endMagnetise's mix of magnetisation and
    // field.
    const double a3 = 3.0 * params.shape;
    const double c = params.reversibility;
    calibrationGain = 1.0;
    if (a3 > 0.0)
    {
        const double num = 0.85 * c * s / a3 + 0.15;
        const double den = 0.85 * pinningScaleApplied * c * s / a3 + 0.15;
        // A pinning scale of 1 makes num equal to den, so the gain is 1. With c * s / a3 = 1 and a
        // scale of 2, the gain is 1.0 / 1.85, about 0.54.
        if (den > 1e-9)
            calibrationGain = num / den;
    }
}

void TransformerCore::updateCoreConstants() noexcept
{
    coreSaturation = params.saturation * saturationTrim;
    coreShape = params.shape * shapeTrim;
    // A larger pinning scale lowers k here, while the line below raises the reversible fraction by
    // the same scale.
    corePinning = params.pinning / pinningScaleApplied * pinningTrim;
    // Above 1 the irreversible weight (1 - c) turns negative: the loop runs backwards, gains
    // energy and latches the core at saturation. A warm, aged "L1544" gets there (c = 0.995
    // times a trim above 1.005), so the reversible fraction stops at 1.
    reversibleFraction = std::min (pinningScaleApplied * params.reversibility * reversibilityTrim, 1.0);
    // Precomputed for the reversible term of every sub-step.
    saturationOverShape = coreSaturation / coreShape;
}

void TransformerCore::reset() noexcept
{
    magnetisation = 0.0;
    lastField = 0.0;
    previousField = 0.0;
    // Starts as a rising sweep until the first field step sets it.
    direction = 1.0;
    lastRate = 0.0;
    decayRamp = 0.0;
    envelope = 0.0;
    smoothedLevel = 0.0;
    differentiatorMemory = 0.0;
    dcState = 0.0;
    bias = 0.0;
    lowLevel = 0.0;
    hysteresisHighPass = 0.0;
    highPass1 = highPass2 = 0.0;
    lowResonance.reset();
    highResonance.reset();
    bandwidthState = 0.0;
    powerFast = powerSlow = 0.0;

    oversamplers.resetAll();
    // The rate-dependent values follow whatever index the oversamplers hold after resetAll.
    updateOversampledRate();
}

void TransformerCore::setOutputPosition (bool isOutput) noexcept
{
    outputPosition = isOutput;
    // The same 0.5 Hz value prepare sets, recomputed from the stored rate.
    dcCoef = 1.0 - std::exp (-3.141592653589793 / std::max (sampleRate, 1.0));
}

void TransformerCore::setLowResonanceScale (double scale) noexcept
{
    const double clamped = clampSafe (scale, 0.1, 4.0);
    // Changes under 1e-6 are ignored, so calling this every block does not redesign the biquad.
    if (std::abs (clamped - lowResonanceScale) < 1e-6)
        return;
    lowResonanceScale = clamped;
    updateLowResonance();
}

void TransformerCore::setBandwidthScale (double scale) noexcept
{
    const double clamped = clampSafe (scale, 0.25, 4.0);
    // Same guard as the low resonance scale, skipping the coefficient update when nothing moved.
    if (std::abs (clamped - bandwidthScale) < 1e-6)
        return;
    bandwidthScale = clamped;
    updateBandwidth();
}

void TransformerCore::setSaturationTrim (double trim) noexcept
{
    saturationTrim = clampSafe (trim, 0.9, 1.1);
    // Only the core constants are refreshed here; calibrationGain is left as prepare set it.
    updateCoreConstants();
}

void TransformerCore::setPinningTrim (double trim) noexcept
{
    pinningTrim = clampSafe (trim, 0.9, 1.1);
    updateCoreConstants();
}

void TransformerCore::setShapeTrim (double trim) noexcept
{
    shapeTrim = clampSafe (trim, 0.9, 1.1);
    updateCoreConstants();
}

void TransformerCore::setReversibilityTrim (double trim) noexcept
{
    reversibilityTrim = clampSafe (trim, 0.9, 1.1);
    updateCoreConstants();
}

//==============================================================================
inline double TransformerCore::beginSample (double x, double& driveFloor, double& lowEnergy) noexcept
{
    // Runs before every sample, so a changed oversampling factor updates stepsPerSample and
    // stepTime before process reads them.
    updateOversampledRate();

    // Held at 0.01 or more, so endSample's division is defined. A drive of 0 pushes the core with
    // 0.01, and the result is then divided by 0.01.
    driveFloor = std::max (drive, 0.01);
    // A sagging rail pushes the core harder: factor 0.5 doubles d.
    const double d = params.inputScale / supplyFactor * driveFloor * x;

    bias += (d - bias) * biasCoef;
    lowLevel += (x - lowLevel) * lowEnergyCoef;
    // The squared 30 Hz level, times 16. For example, lowLevel 0.25 gives 1, which doubles the
    // even term in endMagnetise.
    lowEnergy = 16.0 * (lowLevel * lowLevel);
    return d;
}

inline double TransformerCore::endSample (double y, double driveFloor) noexcept
{
    const auto& p = params;
    y = y / driveFloor;

    highPass1 += (y - highPass1) * highPassCoef;
    // highPass1 follows the signal, and highPass2 follows what highPass1 leaves. Subtracting both
    // gives two one-pole high-passes in cascade at the model's low corner.
    highPass2 += ((y - highPass1) - highPass2) * highPassCoef;
    y = y - highPass1 - highPass2;

    y = lowResonance.process (y);
    // One-pole low-pass between the two resonances, with its corner set by updateBandwidth.
    bandwidthState += (y - bandwidthState) * bandwidthCoef;
    const double f = highResonance.process (bandwidthState);

    const double power = f * f;
    powerFast += (power - powerFast) * fastPowerCoef;
    powerSlow += (power - powerSlow) * slowPowerCoef;
    // Driven hard enough, the plain 1 - u would reach 0 and mute the transformer (a hot bass
    // note at full drive does it): the gain levels off instead.
    const double g = transformerLevelGain ((powerSlow * p.slowPowerWeight + powerFast) * p.compressionDepth);

    return g * p.outputLevel * f * calibrationGain;
}

double TransformerCore::magnetise (double b, int steps, double dt, double lowEnergy) noexcept
{
    const double field = beginMagnetise (b);

    // Sub-steps walk linearly from the field where the last oversampled sample ended. With 4 steps
    // and a move from 0 to 1, the core sees 0.25, 0.5, 0.75 and 1.
    const double start = previousField;
    const double span = field - start;
    // The state is held in a local copy through the loop and written back once after it.
    auto state = loadHysteresis();
    for (int j = 1; j <= steps; ++j)
        jilesAthertonStep (state, start + (static_cast<double> (j) / static_cast<double> (steps)) * span, dt);
    storeHysteresis (state);
    previousField = field;

    return endMagnetise (magnetisation, field, lowEnergy);
}

inline double TransformerCore::beginMagnetise (double b) noexcept
{
    const double level = std::abs (b);
    // Rises at 200/s and falls at 5/s. jilesAthertonStep compares it with quietThreshold to detect
    // silence.
    envelope += (level - envelope) * (level > envelope ? attackCoef : releaseCoef);

    // The core sees the flux: the integral of the drive signal.
    smoothedLevel += (b - smoothedLevel) * integratorCoef;
    // Because the normaliser scales only the returned field, smoothedLevel stays the unscaled
    // integrator state that getSmoothedLevel reports.
    return integratorNormaliser * smoothedLevel;
}

inline double TransformerCore::endMagnetise (double m, double field, double lowEnergy) noexcept
{
    const auto& p = params;
    double f = m;
    if (outputPosition)
    {
        // The residue between magnetisation and the scaled anhysteretic curve is low-passed at 25
        // Hz and subtracted, so only the residue's fast part stays in the output.
        const double anhysteretic = 0.923 * langevin (field, coreSaturation, coreShape);
        hysteresisHighPass += ((m - anhysteretic) - hysteresisHighPass) * hysteresisHighPassCoef;
        f = m - hysteresisHighPass;
    }

    dcState += (f - dcState) * dcCoef;
    // Removes DC below 0.5 Hz before the cubic terms, so an offset does not feed them.
    f = f - dcState;

    const double f3 = f * f * f;
    // The low-band cubic term grows with lowEnergy, so bass drives it harder than the fixed cubic
    // amount.
    const double v = (f3 * p.lowCubicAmount * lowEnergy + f3 * p.cubicAmount + 0.85 * f + 0.15 * field)
                     * p.outputScale * p.scaleRatio;

    // The inverse of the integrator brings the flux back to a signal.
    const double w = (v - differentiatorFeedback * differentiatorMemory) / differentiatorScale;
    differentiatorMemory = v;

    const double t = w * p.evenScale / p.scaleRatio;
    // Squaring adds an even-order term, which is heavier when lowEnergy is high.
    return w + (1.0 + lowEnergy) * p.outputScale * p.scaleRatio * p.evenAmount * (t * t);
}

inline TransformerCore::HysteresisState TransformerCore::loadHysteresis() const noexcept
{
    return { magnetisation, lastField, lastRate, direction, decayRamp };
}

inline void TransformerCore::storeHysteresis (const HysteresisState& s) noexcept
{
    magnetisation = s.magnetisation;
    lastField = s.lastField;
    lastRate = s.lastRate;
    direction = s.direction;
    decayRamp = s.decayRamp;
}

inline void TransformerCore::jilesAthertonStep (HysteresisState& s, double field, double dt) const noexcept
{
    const auto& p = params;
    const double ms = coreSaturation;
    const double a = coreShape;
    const double alpha = p.coupling;
    const double m = s.magnetisation;

    const double deltaField = field - s.lastField;
    // A field that does not move keeps the last sweep's direction.
    if (std::abs (deltaField) > 1e-20)
        s.direction = deltaField > 0.0 ? 1.0 : -1.0;

    const double chi = s.lastRate;
    const double chiRoot = excessLossRoot (chi);
    const double effectiveField = field + externalField + alpha * m + 4.0 * bias
                                  - (p.excessLoss * signOf (chi) * chiRoot + p.eddyLoss * chi);

    const double x = effectiveField / a;
    const double anhysteretic = langevinAt (x, ms);
    const double slope = langevinSlopeAt (x);

    const double distance = anhysteretic - m;
    double den = corePinning * s.direction - alpha * distance;
    // The negated test also catches NaN, which then becomes +1e-6 because NaN < 0 is false.
    if (! (std::abs (den) > 1e-6))
        den = den < 0.0 ? -1e-6 : 1e-6;

    // Irreversible change happens only while the field drives the magnetisation toward the
    // anhysteretic curve. Moving away gives 0.
    const double irreversible = distance * deltaField > 0.0 ? distance / den : 0.0;
    const double c = reversibleFraction;
    // dM/dt is dH/dt times a blend of the irreversible and reversible slopes. c = 0 is purely
    // irreversible, and c = 1 follows the anhysteretic slope Ms / a * L'.
    double rate = (deltaField / dt) * (irreversible * (1.0 - c) + saturationOverShape * slope * c);
    rate = clampSafe (rate, -1e6, 1e6);

    // Explicit Euler step over dt.
    double next = m + rate * dt;

    // In silence the core relaxes toward its remanence, slowly at first.
    if (envelope < quietThreshold)
    {
        if (std::abs (next) > 1e-12)
        {
            // Climbs from 0 toward 1 by a fraction dt per sub-step, so the pull toward remanence
            // starts at zero and grows while silence lasts.
            s.decayRamp += (1.0 - s.decayRamp) * dt;
            // The target keeps the magnetisation's sign.
            const double target = (next > 0.0 ? p.remanence : -p.remanence) * ms;
            next = std::max (1.0 - 4.0 * dt * s.decayRamp, 0.0) * (next - target) + target;
        }
    }
    else
    {
        // Any sound clears the ramp, so the relaxation restarts slowly after the next silence.
        s.decayRamp = 0.0;
    }

    // Held within plus or minus Ms.
    s.magnetisation = clampSafe (next, -ms, ms);
    s.lastField = field;
    s.lastRate = rate;
}

double TransformerCore::stepHysteresis (double field, double dt) noexcept
{
    auto state = loadHysteresis();
    // Updates the stored state the same way magnetise's loop does, one step at a time.
    jilesAthertonStep (state, field, dt);
    storeHysteresis (state);
    return magnetisation;
}


//==============================================================================
double TransformerCore::process (double x) noexcept
{
    double driveFloor, lowEnergy;
    const double d = beginSample (x, driveFloor, lowEnergy);

    // Read after beginSample, which may have updated them, and captured by value for the
    // oversampler's callback.
    const int steps = stepsPerSample;
    const double dt = stepTime;
    const double y = oversamplers.process (d, [this, steps, dt, lowEnergy] (double b) { return magnetise (b, steps, dt, lowEnergy); });
    return endSample (y, driveFloor);
}

bool TransformerCore::canRunPaired (TransformerCore& a, TransformerCore& b) noexcept
{
    a.updateOversampledRate();
    b.updateOversampledRate();
    // Pairs only when neither core is oversampled and both take the same sub-step count.
    return a.rateIndex == 0 && b.rateIndex == 0 && a.stepsPerSample == b.stepsPerSample;
}

void TransformerCore::processPair (TransformerCore& a, TransformerCore& b, double xa, double xb,
                                   double& ya, double& yb) noexcept
{
    // Falls back to two process calls, which give the same results.
    if (! canRunPaired (a, b))
    {
        ya = a.process (xa);
        yb = b.process (xb);
        return;
    }

    // One sample of the block runner's maths in two lanes, the steps' fields as process's.
    using L = PairLanes;
    narrow::CoreLanes<L> core;
    TransformerCore* const cores[2] = { &a, &b };
    core.load (cores);
    L::Value driveFloor, lowEnergy;
    // _mm_set_pd puts its second argument in the low lane, so core a runs in lane 0 and core b in
    // lane 1.
    const auto d = core.begin (_mm_set_pd (xb, xa), _mm_set_pd (b.drive, a.drive), _mm_set_pd (b.supplyFactor, a.supplyFactor),
                               driveFloor, lowEnergy);
    const auto field = core.flux (d);
    const auto span = L::sub (field, core.previousField);
    // canRunPaired guarantees that b has the same step count.
    const int steps = a.stepsPerSample;
    for (int j = 1; j <= steps; ++j)
        core.step (L::add (core.previousField, L::mul (L::splat (static_cast<double> (j) / static_cast<double> (steps)), span)));
    core.previousField = field;
    const auto y = core.endThird (core.endSecond (core.endFirst (core.magnetisation, field, lowEnergy, driveFloor)));
    core.store();
    ya = _mm_cvtsd_f64 (y);
    // The low lane goes back to a and the high lane to b.
    yb = _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y));
}

namespace
{
/** f.template operator()<S> () with S the sub-step count where it is one the chain runs
    (2 or 4): the runners then place each step's part of the end at compile time. Any
    other count runs as S = 0. */
template <typename F>
void withSteps (int steps, F&& f) noexcept
{
    // Any count other than 2 or 4 becomes S = 0.
    if (steps == 2)
        f.template operator()<2>();
    else if (steps == 4)
        f.template operator()<4>();
    else
        f.template operator()<0>();
}
} // namespace

void TransformerCore::runPairs (const PairJob* jobs, int count, int n) noexcept
{
    if (n <= 0)
        return;

    // Read only where wide lanes are compiled in.
    [[maybe_unused]] const bool wideLanes = wideLanesAvailable();
    for (int first = 0; first < count; first += 3)
    {
        const int group = std::min (count - first, 3);
        const PairJob* job = jobs + first;

        // A step count of 0 from any job, or differing counts within the group, sends the group
        // down the job-by-job path.
        int steps = TransformerPairRunner<0>::stepsOf (*job[0].a, *job[0].b);
        for (int j = 1; j < group; ++j)
            if (TransformerPairRunner<0>::stepsOf (*job[j].a, *job[j].b) != steps)
                steps = 0;

        // A lone job gains nothing from interleaving, so it runs through runPair.
        if (group == 1 || steps == 0)
        {
            for (int j = 0; j < group; ++j)
                runPair (*job[j].a, *job[j].b, job[j].run, n);
            continue;
        }

        withSteps (steps, [&]<int S>() {
#if OMBRIX_HAS_WIDE_LANES
            // Two jobs share the four lanes of one runner; a third runs beside it in two.
            if (wideLanes)
            {
                if (group == 2)
                    wide::runJobs<S, QuadLanes> (job, steps, n);
                else
                    wide::runJobs<S, QuadLanes, PairLanes> (job, steps, n);
                return;
            }
#endif
            // In two lanes the first two jobs take their steps side by side, operation by
            // operation; a third runs beside them.
            if (group == 2)
                narrow::runJobs<S, SideBySide<PairLanes, 2>> (job, steps, n);
            else
                narrow::runJobs<S, SideBySide<PairLanes, 2>, PairLanes> (job, steps, n);
        });
    }
}

void TransformerCore::runPair (TransformerCore& a, TransformerCore& b, const PairRun& run, int n) noexcept
{
    if (n <= 0)
        return;

    const int steps = TransformerPairRunner<0>::stepsOf (a, b);
    // Without a runner step count, the block runs one processPair per sample, restoring each
    // sample's drive, rail factor and field first.
    if (steps == 0)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            a.restoreDriveAndSupplyFactor (run.drive[0][j], run.supplyFactor[0][j]);
            b.restoreDriveAndSupplyFactor (run.drive[1][j], run.supplyFactor[1][j]);
            // Only the first lane's pointer is tested before both cores' fields are read.
            if (run.externalField[0] != nullptr)
            {
                a.externalField = run.externalField[0][j];
                b.externalField = run.externalField[1][j];
            }
            double ya, yb;
            processPair (a, b, run.input[0][j], run.input[1][j], ya, yb);
            run.output[0][j] = ya;
            run.output[1][j] = yb;
            // Each record is written after the sample, so it holds the state that sample left.
            if (run.magnetisation[0] != nullptr)
                run.magnetisation[0][j] = a.magnetisation;
            if (run.magnetisation[1] != nullptr)
                run.magnetisation[1][j] = b.magnetisation;
            if (run.smoothedLevel[0] != nullptr)
                run.smoothedLevel[0][j] = a.smoothedLevel;
            if (run.smoothedLevel[1] != nullptr)
                run.smoothedLevel[1][j] = b.smoothedLevel;
        }
        return;
    }

    const PairJob job { &a, &b, run };
    // One job through the two-lane runner, with the step count fixed at compile time where
    // withSteps allows.
    withSteps (steps, [&]<int S>() { narrow::runJobs<S, PairLanes> (&job, steps, n); });
}

} // namespace ombrix::circuits
