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
#include "circuits/stages/TransformerQuadRunner.h"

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

double onePole (double frequency, double rate) noexcept
{
    return 1.0 - std::exp (-twoPi * frequency / rate);
}

double signOf (double x) noexcept
{
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

/** A peaking section (gain amplitude^2 at its centre) for the transformer's resonances. */
template <typename Filter>
void setPeak (Filter& filter, double frequency, double q, double amplitude, double rate) noexcept
{
    const double w = twoPi * frequency / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double norm = 1.0 + alpha / amplitude;
    filter.b0 = (1.0 + alpha * amplitude) / norm;
    filter.b1 = -2.0 * std::cos (w) / norm;
    filter.b2 = (1.0 - alpha * amplitude) / norm;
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
    return std::sqrt (std::abs (chi));
}
} // namespace

double langevin (double field, double saturation, double shape) noexcept
{
    return langevinAt (field / shape, saturation);
}

//==============================================================================
TransformerCore::TransformerCore()
    : params (getTransformerModelParams (0))
{
    pinningScaleApplied = params.pinningScale;
    updateCoreConstants();
    prepare (48000.0, 4);
}

void TransformerCore::setModel (int model)
{
    modelIndex = model;
    params = getTransformerModelParams (model);
    pinningScaleApplied = params.pinningScale;
    updateCoreConstants();
    prepare (sampleRate, subSteps);
    reset();
}

void TransformerCore::randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread)
{
    spread = newSpread;
    streamState = saltIndexKey (seed, salt, index, kTransformerCoreFallback);
    params = getTransformerModelParams (modelIndex);

    const auto vary = [this] (double& value, double tolerance) {
        value *= 1.0 + nextBipolar (streamState) * spread * tolerance;
    };

    vary (params.saturation, saturationTolerance);
    vary (params.shape, shapeTolerance);
    vary (params.pinning, pinningTolerance);
    vary (params.lowCornerHz, lowCornerTolerance);
    vary (params.bandwidthHz, bandwidthTolerance);
    vary (params.outputLevel, outputLevelTolerance);
    vary (params.evenAmount, evenAmountTolerance);
    if (params.cubicAmount != 0.0)
        vary (params.cubicAmount, cubicAmountTolerance);

    // Two models' nominal pinning lies below its floor: a seeded core of those runs at the floor.
    params.saturation = std::max (params.saturation, 0.1);
    params.shape = std::max (params.shape, 0.05);
    params.pinning = std::max (params.pinning, 0.01);
    params.lowCornerHz = std::max (params.lowCornerHz, 0.5);
    params.bandwidthHz = std::max (params.bandwidthHz, 1000.0);

    updateCoreConstants();
    prepare (sampleRate, subSteps);
}

void TransformerCore::prepare (double newSampleRate, int newSubSteps)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    subSteps = std::max (newSubSteps, 1);

    oversamplers.prepare (sampleRate);

    highPassCoef = onePole (params.lowCornerHz, sampleRate);
    fastPowerCoef = onePole (std::max (params.fastPowerHz, 0.1), sampleRate);
    slowPowerCoef = onePole (std::max (params.slowPowerHz, 0.001), sampleRate);
    updateBandwidth();

    const double corner = std::max (params.lowCornerHz, 0.5);
    integratorNormaliser = std::sqrt ((20.0 / corner) * (20.0 / corner) + 1.0);
    lowEnergyCoef = 1.0 - std::exp (-188.49555921538757 / sampleRate); // 30 Hz
    biasCoef = 1.0 - std::exp (-1.9999999999761824 / sampleRate);
    quietThreshold = params.inputScale * 0.0004545454545454546;
    dcCoef = 1.0 - std::exp (-3.141592653589793 / std::max (sampleRate, 1.0)); // 0.5 Hz

    rateIndex = -1;
    updateOversampledRate();
    hysteresisHighPass = 0.0;

    updateLowResonance();
    const double highQ = std::max (params.highResonanceQ, 0.1);
    const double highAmplitude = std::sqrt (std::max (params.highResonanceGain, 1e-6));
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
        const double highFrequency = params.highResonanceHz > 0.49 * sampleRate ? 0.49 * sampleRate
                                                                                : std::max (params.highResonanceHz, 5000.0);
        setPeak (highResonance, highFrequency, highQ, highAmplitude, sampleRate);
    }

    updateCalibration();

    if (! prepared)
    {
        prepared = true;
        reset();
    }
}

void TransformerCore::updateOversampledRate() noexcept
{
    const int index = oversamplers.getCurrentIndex();
    if (index == rateIndex)
        return;

    rateIndex = index;
    const int factor = 1 << index;
    const double oversampledRate = sampleRate * factor;

    integratorCoef = onePole (params.lowCornerHz, oversampledRate);
    differentiatorFeedback = 1.0 - integratorCoef;
    differentiatorScale = integratorCoef * integratorNormaliser;
    attackCoef = 1.0 - std::exp (-200.0 / oversampledRate);
    releaseCoef = 1.0 - std::exp (-5.0 / oversampledRate);
    hysteresisHighPassCoef = onePole (25.0, oversampledRate);

    stepsPerSample = std::max ((subSteps + factor - 1) / factor, 1);
    stepTime = 1.0 / (factor * sampleRate * stepsPerSample);
}

void TransformerCore::updateLowResonance() noexcept
{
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
    const double a3 = 3.0 * params.shape;
    const double c = params.reversibility;
    calibrationGain = 1.0;
    if (a3 > 0.0)
    {
        const double num = 0.85 * c * s / a3 + 0.15;
        const double den = 0.85 * pinningScaleApplied * c * s / a3 + 0.15;
        if (den > 1e-9)
            calibrationGain = num / den;
    }
}

void TransformerCore::updateCoreConstants() noexcept
{
    coreSaturation = params.saturation * saturationTrim;
    coreShape = params.shape * shapeTrim;
    corePinning = params.pinning / pinningScaleApplied * pinningTrim;
    // Above 1 the irreversible weight (1 - c) turns negative: the loop runs backwards, gains
    // energy and latches the core at saturation. A warm, aged "L1544" gets there (c = 0.995
    // times a trim above 1.005), so the reversible fraction stops at 1.
    reversibleFraction = std::min (pinningScaleApplied * params.reversibility * reversibilityTrim, 1.0);
    saturationOverShape = coreSaturation / coreShape;
}

void TransformerCore::reset() noexcept
{
    magnetisation = 0.0;
    lastField = 0.0;
    previousField = 0.0;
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
    updateOversampledRate();
}

void TransformerCore::setOutputPosition (bool isOutput) noexcept
{
    outputPosition = isOutput;
    dcCoef = 1.0 - std::exp (-3.141592653589793 / std::max (sampleRate, 1.0));
}

void TransformerCore::setLowResonanceScale (double scale) noexcept
{
    const double clamped = clampSafe (scale, 0.1, 4.0);
    if (std::abs (clamped - lowResonanceScale) < 1e-6)
        return;
    lowResonanceScale = clamped;
    updateLowResonance();
}

void TransformerCore::setBandwidthScale (double scale) noexcept
{
    const double clamped = clampSafe (scale, 0.25, 4.0);
    if (std::abs (clamped - bandwidthScale) < 1e-6)
        return;
    bandwidthScale = clamped;
    updateBandwidth();
}

void TransformerCore::setSaturationTrim (double trim) noexcept
{
    saturationTrim = clampSafe (trim, 0.9, 1.1);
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
    updateOversampledRate();

    driveFloor = std::max (drive, 0.01);
    const double d = params.inputScale / supplyFactor * driveFloor * x;

    bias += (d - bias) * biasCoef;
    lowLevel += (x - lowLevel) * lowEnergyCoef;
    lowEnergy = 16.0 * (lowLevel * lowLevel);
    return d;
}

inline double TransformerCore::endSample (double y, double driveFloor) noexcept
{
    const auto& p = params;
    y = y / driveFloor;

    highPass1 += (y - highPass1) * highPassCoef;
    highPass2 += ((y - highPass1) - highPass2) * highPassCoef;
    y = y - highPass1 - highPass2;

    y = lowResonance.process (y);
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

    const double start = previousField;
    const double span = field - start;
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
    envelope += (level - envelope) * (level > envelope ? attackCoef : releaseCoef);

    // The core sees the flux: the integral of the drive signal.
    smoothedLevel += (b - smoothedLevel) * integratorCoef;
    return integratorNormaliser * smoothedLevel;
}

inline double TransformerCore::endMagnetise (double m, double field, double lowEnergy) noexcept
{
    const auto& p = params;
    double f = m;
    if (outputPosition)
    {
        const double anhysteretic = 0.923 * langevin (field, coreSaturation, coreShape);
        hysteresisHighPass += ((m - anhysteretic) - hysteresisHighPass) * hysteresisHighPassCoef;
        f = m - hysteresisHighPass;
    }

    dcState += (f - dcState) * dcCoef;
    f = f - dcState;

    const double f3 = f * f * f;
    const double v = (f3 * p.lowCubicAmount * lowEnergy + f3 * p.cubicAmount + 0.85 * f + 0.15 * field)
                     * p.outputScale * p.scaleRatio;

    // The inverse of the integrator brings the flux back to a signal.
    const double w = (v - differentiatorFeedback * differentiatorMemory) / differentiatorScale;
    differentiatorMemory = v;

    const double t = w * p.evenScale / p.scaleRatio;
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
    if (! (std::abs (den) > 1e-6))
        den = den < 0.0 ? -1e-6 : 1e-6;

    const double irreversible = distance * deltaField > 0.0 ? distance / den : 0.0;
    const double c = reversibleFraction;
    double rate = (deltaField / dt) * (irreversible * (1.0 - c) + saturationOverShape * slope * c);
    rate = clampSafe (rate, -1e6, 1e6);

    double next = m + rate * dt;

    // In silence the core relaxes toward its remanence, slowly at first.
    if (envelope < quietThreshold)
    {
        if (std::abs (next) > 1e-12)
        {
            s.decayRamp += (1.0 - s.decayRamp) * dt;
            const double target = (next > 0.0 ? p.remanence : -p.remanence) * ms;
            next = std::max (1.0 - 4.0 * dt * s.decayRamp, 0.0) * (next - target) + target;
        }
    }
    else
    {
        s.decayRamp = 0.0;
    }

    s.magnetisation = clampSafe (next, -ms, ms);
    s.lastField = field;
    s.lastRate = rate;
}

double TransformerCore::stepHysteresis (double field, double dt) noexcept
{
    auto state = loadHysteresis();
    jilesAthertonStep (state, field, dt);
    storeHysteresis (state);
    return magnetisation;
}


//==============================================================================
double TransformerCore::process (double x) noexcept
{
    double driveFloor, lowEnergy;
    const double d = beginSample (x, driveFloor, lowEnergy);

    const int steps = stepsPerSample;
    const double dt = stepTime;
    const double y = oversamplers.process (d, [this, steps, dt, lowEnergy] (double b) { return magnetise (b, steps, dt, lowEnergy); });
    return endSample (y, driveFloor);
}

bool TransformerCore::canRunPaired (TransformerCore& a, TransformerCore& b) noexcept
{
    a.updateOversampledRate();
    b.updateOversampledRate();
    return a.rateIndex == 0 && b.rateIndex == 0 && a.stepsPerSample == b.stepsPerSample;
}

void TransformerCore::processPair (TransformerCore& a, TransformerCore& b, double xa, double xb,
                                   double& ya, double& yb) noexcept
{
    if (! canRunPaired (a, b))
    {
        ya = a.process (xa);
        yb = b.process (xb);
        return;
    }

    PairPending pending;
    beginPairSteps (a, b, xa, xb, pending);
    endPairSample (a, b, pending, ya, yb);
}

void TransformerCore::beginPair (TransformerCore& a, TransformerCore& b, double xa, double xb,
                                 PairPending& pending) noexcept
{
    beginPairSteps (a, b, xa, xb, pending);
}

void TransformerCore::endPair (TransformerCore& a, TransformerCore& b, const PairPending& pending,
                               double& ya, double& yb) noexcept
{
    endPairSample (a, b, pending, ya, yb);
}

inline void TransformerCore::beginPairSteps (TransformerCore& a, TransformerCore& b, double xa, double xb,
                                             PairPending& pending) noexcept
{
    const int steps = a.stepsPerSample;
    double driveFloorA, lowEnergyA, driveFloorB, lowEnergyB;
    const double da = a.beginSample (xa, driveFloorA, lowEnergyA);
    const double db = b.beginSample (xb, driveFloorB, lowEnergyB);

    const double fieldA = a.beginMagnetise (da);
    const double fieldB = b.beginMagnetise (db);
    const __m128d start = lanes (a.previousField, b.previousField);
    const __m128d span = _mm_sub_pd (lanes (fieldA, fieldB), start);

    HysteresisLaneConstants k;
    k.saturation = lanes (a.coreSaturation, b.coreSaturation);
    k.negativeSaturation = lanes (-a.coreSaturation, -b.coreSaturation);
    k.shape = lanes (a.coreShape, b.coreShape);
    k.coupling = lanes (a.params.coupling, b.params.coupling);
    k.excessLoss = lanes (a.params.excessLoss, b.params.excessLoss);
    k.eddyLoss = lanes (a.params.eddyLoss, b.params.eddyLoss);
    k.pinning = lanes (a.corePinning, b.corePinning);
    k.reversible = lanes (a.reversibleFraction, b.reversibleFraction);
    k.irreversibleWeight = lanes (1.0 - a.reversibleFraction, 1.0 - b.reversibleFraction);
    k.saturationOverShape = lanes (a.saturationOverShape, b.saturationOverShape);
    k.remanenceLevel = lanes (a.params.remanence * a.coreSaturation, b.params.remanence * b.coreSaturation);
    k.externalField = lanes (a.externalField, b.externalField);
    k.biasTerm = lanes (4.0 * a.bias, 4.0 * b.bias);
    k.dt = lanes (a.stepTime, b.stepTime);
    k.fourDt = lanes (4.0 * a.stepTime, 4.0 * b.stepTime);
    const bool quietA = a.envelope < a.quietThreshold, quietB = b.envelope < b.quietThreshold;
    k.quiet = _mm_castsi128_pd (_mm_set_epi64x (quietB ? -1 : 0, quietA ? -1 : 0));
    k.anyQuiet = quietA || quietB;

    HysteresisLanes state { lanes (a.magnetisation, b.magnetisation), lanes (a.lastField, b.lastField),
                            lanes (a.lastRate, b.lastRate), lanes (a.direction, b.direction),
                            lanes (a.decayRamp, b.decayRamp) };
    for (int j = 1; j <= steps; ++j)
    {
        const double position = static_cast<double> (j) / static_cast<double> (steps);
        jilesAthertonStepLanes (state, k, _mm_add_pd (start, _mm_mul_pd (_mm_set1_pd (position), span)));
    }
    a.storeHysteresis ({ firstLane (state.magnetisation), firstLane (state.lastField), firstLane (state.lastRate),
                         firstLane (state.direction), firstLane (state.decayRamp) });
    b.storeHysteresis ({ secondLane (state.magnetisation), secondLane (state.lastField), secondLane (state.lastRate),
                         secondLane (state.direction), secondLane (state.decayRamp) });
    a.previousField = fieldA;
    b.previousField = fieldB;

    pending.magnetisation[0] = a.magnetisation;
    pending.magnetisation[1] = b.magnetisation;
    pending.field[0] = fieldA;
    pending.field[1] = fieldB;
    pending.lowEnergy[0] = lowEnergyA;
    pending.lowEnergy[1] = lowEnergyB;
    pending.driveFloor[0] = driveFloorA;
    pending.driveFloor[1] = driveFloorB;
}

inline void TransformerCore::endPairSample (TransformerCore& a, TransformerCore& b, const PairPending& pending,
                                            double& ya, double& yb) noexcept
{
    const double fieldA = pending.field[0], fieldB = pending.field[1];
    const double lowEnergyA = pending.lowEnergy[0], lowEnergyB = pending.lowEnergy[1];
    const double driveFloorA = pending.driveFloor[0], driveFloorB = pending.driveFloor[1];

    if (a.outputPosition != b.outputPosition)
    {
        ya = a.endSample (a.endMagnetise (pending.magnetisation[0], fieldA, lowEnergyA), driveFloorA);
        yb = b.endSample (b.endMagnetise (pending.magnetisation[1], fieldB, lowEnergyB), driveFloorB);
        return;
    }

    // endMagnetise and endSample of both cores in two lanes, operation for operation. Everything
    // here waits for the last step's magnetisation; as one chain of two-lane operations it takes
    // half the room in the processor's window, which lets more of the next sample's steps in.
    const auto& pa = a.params;
    const auto& pb = b.params;
    const __m128d field = lanes (fieldA, fieldB);
    const __m128d lowEnergy = lanes (lowEnergyA, lowEnergyB);
    const __m128d m = lanes (pending.magnetisation[0], pending.magnetisation[1]);
    __m128d f = m;
    if (a.outputPosition)
    {
        // The anhysteretic curve of the field alone: ready long before the magnetisation.
        const __m128d anhysteretic = lanes (0.923 * langevin (fieldA, a.coreSaturation, a.coreShape),
                                            0.923 * langevin (fieldB, b.coreSaturation, b.coreShape));
        __m128d highPass = lanes (a.hysteresisHighPass, b.hysteresisHighPass);
        highPass = _mm_add_pd (highPass, _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (m, anhysteretic), highPass),
                                                     lanes (a.hysteresisHighPassCoef, b.hysteresisHighPassCoef)));
        a.hysteresisHighPass = firstLane (highPass);
        b.hysteresisHighPass = secondLane (highPass);
        f = _mm_sub_pd (m, highPass);
    }

    __m128d dc = lanes (a.dcState, b.dcState);
    dc = _mm_add_pd (dc, _mm_mul_pd (_mm_sub_pd (f, dc), lanes (a.dcCoef, b.dcCoef)));
    a.dcState = firstLane (dc);
    b.dcState = secondLane (dc);
    f = _mm_sub_pd (f, dc);

    const __m128d outputScale = lanes (pa.outputScale, pb.outputScale);
    const __m128d scaleRatio = lanes (pa.scaleRatio, pb.scaleRatio);
    const __m128d f3 = _mm_mul_pd (_mm_mul_pd (f, f), f);
    __m128d v = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (f3, lanes (pa.lowCubicAmount, pb.lowCubicAmount)), lowEnergy),
                            _mm_mul_pd (f3, lanes (pa.cubicAmount, pb.cubicAmount)));
    v = _mm_add_pd (_mm_add_pd (v, _mm_mul_pd (splat (0.85), f)), _mm_mul_pd (splat (0.15), field));
    v = _mm_mul_pd (_mm_mul_pd (v, outputScale), scaleRatio);

    const __m128d w = _mm_div_pd (_mm_sub_pd (v, _mm_mul_pd (lanes (a.differentiatorFeedback, b.differentiatorFeedback),
                                                             lanes (a.differentiatorMemory, b.differentiatorMemory))),
                                  lanes (a.differentiatorScale, b.differentiatorScale));
    a.differentiatorMemory = firstLane (v);
    b.differentiatorMemory = secondLane (v);
    const __m128d t = _mm_div_pd (_mm_mul_pd (w, lanes (pa.evenScale, pb.evenScale)), scaleRatio);
    const __m128d evenWeight = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_add_pd (splat (1.0), lowEnergy), outputScale),
                                                       scaleRatio),
                                           lanes (pa.evenAmount, pb.evenAmount));
    __m128d y = _mm_add_pd (w, _mm_mul_pd (evenWeight, _mm_mul_pd (t, t)));

    // endSample
    y = _mm_div_pd (y, lanes (driveFloorA, driveFloorB));
    const __m128d highPassCoef = lanes (a.highPassCoef, b.highPassCoef);
    __m128d highPass1 = lanes (a.highPass1, b.highPass1);
    __m128d highPass2 = lanes (a.highPass2, b.highPass2);
    highPass1 = _mm_add_pd (highPass1, _mm_mul_pd (_mm_sub_pd (y, highPass1), highPassCoef));
    highPass2 = _mm_add_pd (highPass2, _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (y, highPass1), highPass2), highPassCoef));
    a.highPass1 = firstLane (highPass1);
    b.highPass1 = secondLane (highPass1);
    a.highPass2 = firstLane (highPass2);
    b.highPass2 = secondLane (highPass2);
    y = _mm_sub_pd (_mm_sub_pd (y, highPass1), highPass2);

    y = lanes (a.lowResonance.process (firstLane (y)), b.lowResonance.process (secondLane (y)));
    __m128d bandwidth = lanes (a.bandwidthState, b.bandwidthState);
    bandwidth = _mm_add_pd (bandwidth, _mm_mul_pd (_mm_sub_pd (y, bandwidth), lanes (a.bandwidthCoef, b.bandwidthCoef)));
    a.bandwidthState = firstLane (bandwidth);
    b.bandwidthState = secondLane (bandwidth);
    const __m128d out = lanes (a.highResonance.process (firstLane (bandwidth)),
                               b.highResonance.process (secondLane (bandwidth)));

    const __m128d power = _mm_mul_pd (out, out);
    __m128d powerFast = lanes (a.powerFast, b.powerFast);
    __m128d powerSlow = lanes (a.powerSlow, b.powerSlow);
    powerFast = _mm_add_pd (powerFast, _mm_mul_pd (_mm_sub_pd (power, powerFast), lanes (a.fastPowerCoef, b.fastPowerCoef)));
    powerSlow = _mm_add_pd (powerSlow, _mm_mul_pd (_mm_sub_pd (power, powerSlow), lanes (a.slowPowerCoef, b.slowPowerCoef)));
    a.powerFast = firstLane (powerFast);
    b.powerFast = secondLane (powerFast);
    a.powerSlow = firstLane (powerSlow);
    b.powerSlow = secondLane (powerSlow);
    const __m128d u = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (powerSlow, lanes (pa.slowPowerWeight, pb.slowPowerWeight)), powerFast),
                                  lanes (pa.compressionDepth, pb.compressionDepth));

    // transformerLevelGain per lane: both forms are exact, the comparison picks one.
    __m128d gain = _mm_sub_pd (splat (1.0), u);
    const __m128d pastKnee = _mm_cmpnle_pd (u, splat (transformerLevelKnee));
    if (_mm_movemask_pd (pastKnee) != 0)
        gain = selectPair (pastKnee, _mm_div_pd (splat (transformerLevelTail), _mm_sqrt_pd (u)), gain);

    const __m128d result = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (gain, lanes (pa.outputLevel, pb.outputLevel)), out),
                                       lanes (a.calibrationGain, b.calibrationGain));
    ya = firstLane (result);
    yb = secondLane (result);
}

namespace
{
/** Block runs of one or more pairs, interleaved sub-step by sub-step: sample i's step s of
    every runner, then step s + 1. A fixed step count is written out step by step, so that
    each step's part of the end has its fixed place. */
template <int Steps, typename... Runners>
[[gnu::always_inline]] inline void runInterleaved (int n, int steps, Runners&... runners) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        (runners.beginSample (i), ...);
        const auto stepAll = [&](int s) __attribute__ ((always_inline))
        {
            if constexpr (sizeof...(Runners) == 1)
                (runners.step (s), ...);
            else
                std::remove_reference_t<decltype ((runners, ...))>::stepTogether (s, runners...);
        };
        if constexpr (Steps > 0)
            [&]<int... S> (std::integer_sequence<int, S...>) __attribute__ ((always_inline))
            {
                (stepAll (S), ...);
            }
        (std::make_integer_sequence<int, Steps> {});
        else for (int s = 0; s < steps; ++s)
            stepAll (s);
        (runners.endSample(), ...);
    }
    (runners.finish(), ...);
}

/** A block run of one pair through its runner. */
template <int Steps>
void runPairWith (TransformerCore& a, TransformerCore& b, const TransformerCore::PairRun& run, int n) noexcept
{
    TransformerPairRunner<Steps> runner (a, b, run);
    runInterleaved<Steps> (n, runner.getSteps(), runner);
}

template <int Steps>
void runTwo (const TransformerCore::PairJob& j0, const TransformerCore::PairJob& j1, int steps, int n) noexcept
{
    TransformerPairRunner<Steps> r0 (*j0.a, *j0.b, j0.run), r1 (*j1.a, *j1.b, j1.run);
    runInterleaved<Steps> (n, steps, r0, r1);
}

template <int Steps>
void runThree (const TransformerCore::PairJob& j0, const TransformerCore::PairJob& j1,
               const TransformerCore::PairJob& j2, int steps, int n) noexcept
{
    TransformerPairRunner<Steps> r0 (*j0.a, *j0.b, j0.run), r1 (*j1.a, *j1.b, j1.run), r2 (*j2.a, *j2.b, j2.run);
    runInterleaved<Steps> (n, steps, r0, r1, r2);
}

#if OMBRIX_HAS_WIDE_LANES
/** Steps S to Steps - 1 of a four-lane runner and any pair runners beside it, each step
    of all of them before the next. */
template <int S, int Steps, typename... Narrow>
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void wideStepsFrom (TransformerQuadRunner<Steps>& wide, Narrow&... narrow) noexcept
{
    if constexpr (S < Steps)
    {
        wide.step (S);
        (narrow.step (S), ...);
        wideStepsFrom<S + 1> (wide, narrow...);
    }
}

/** runInterleaved for a four-lane runner (two jobs) and pair runners beside it. */
template <int Steps, typename... Narrow>
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void runWideInterleaved (int n, TransformerQuadRunner<Steps>& wide,
                                                                          Narrow&... narrow) noexcept
{
    const int steps = wide.getSteps();
    for (int i = 0; i < n; ++i)
    {
        wide.beginSample (i);
        (narrow.beginSample (i), ...);
        if constexpr (Steps > 0)
        {
            wideStepsFrom<0> (wide, narrow...);
        }
        else
        {
            for (int s = 0; s < steps; ++s)
            {
                wide.step (s);
                (narrow.step (s), ...);
            }
        }
        wide.endSample();
        (narrow.endSample(), ...);
    }
    wide.finish();
    (narrow.finish(), ...);
}

/** Two jobs in the four lanes of one runner. */
template <int Steps>
[[OMBRIX_WIDE_LANES, gnu::noinline]] void runTwoWide (const TransformerCore::PairJob& j0, const TransformerCore::PairJob& j1,
                                                      int steps, int n) noexcept
{
    TransformerQuadRunner<Steps> r01 (j0, j1, steps);
    runWideInterleaved<Steps> (n, r01);
}

/** Three jobs: two in four lanes and the third in two beside them. */
template <int Steps>
[[OMBRIX_WIDE_LANES, gnu::noinline]] void runThreeWide (const TransformerCore::PairJob& j0, const TransformerCore::PairJob& j1,
                                                        const TransformerCore::PairJob& j2, int steps, int n) noexcept
{
    TransformerQuadRunner<Steps> r01 (j0, j1, steps);
    TransformerPairRunner<Steps> r2 (*j2.a, *j2.b, j2.run);
    runWideInterleaved<Steps> (n, r01, r2);
}
#endif
} // namespace

void TransformerCore::runPairs (const PairJob* jobs, int count, int n) noexcept
{
    if (n <= 0)
        return;

    [[maybe_unused]] const bool wide = wideLanesAvailable();
    for (int first = 0; first < count; first += 3)
    {
        const int group = std::min (count - first, 3);
        const PairJob* job = jobs + first;

        int steps = TransformerPairRunner<0>::stepsOf (*job[0].a, *job[0].b);
        for (int j = 1; j < group; ++j)
            if (TransformerPairRunner<0>::stepsOf (*job[j].a, *job[j].b) != steps)
                steps = 0;

        if (group == 1 || steps == 0)
        {
            for (int j = 0; j < group; ++j)
                runPair (*job[j].a, *job[j].b, job[j].run, n);
        }
#if OMBRIX_HAS_WIDE_LANES
        else if (wide && group == 2)
        {
            if (steps == 2)
                runTwoWide<2> (job[0], job[1], steps, n);
            else if (steps == 4)
                runTwoWide<4> (job[0], job[1], steps, n);
            else
                runTwoWide<0> (job[0], job[1], steps, n);
        }
        else if (wide)
        {
            if (steps == 2)
                runThreeWide<2> (job[0], job[1], job[2], steps, n);
            else if (steps == 4)
                runThreeWide<4> (job[0], job[1], job[2], steps, n);
            else
                runThreeWide<0> (job[0], job[1], job[2], steps, n);
        }
#endif
        else if (group == 2)
        {
            if (steps == 2)
                runTwo<2> (job[0], job[1], steps, n);
            else if (steps == 4)
                runTwo<4> (job[0], job[1], steps, n);
            else
                runTwo<0> (job[0], job[1], steps, n);
        }
        else
        {
            if (steps == 2)
                runThree<2> (job[0], job[1], job[2], steps, n);
            else if (steps == 4)
                runThree<4> (job[0], job[1], job[2], steps, n);
            else
                runThree<0> (job[0], job[1], job[2], steps, n);
        }
    }
}

void TransformerCore::runPair (TransformerCore& a, TransformerCore& b, const PairRun& run, int n) noexcept
{
    if (n <= 0)
        return;

    const int steps = TransformerPairRunner<0>::stepsOf (a, b);
    if (steps == 0)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            a.restoreDriveAndSupplyFactor (run.drive[0][j], run.supplyFactor[0][j]);
            b.restoreDriveAndSupplyFactor (run.drive[1][j], run.supplyFactor[1][j]);
            if (run.externalField[0] != nullptr)
            {
                a.externalField = run.externalField[0][j];
                b.externalField = run.externalField[1][j];
            }
            double ya, yb;
            processPair (a, b, run.input[0][j], run.input[1][j], ya, yb);
            run.output[0][j] = ya;
            run.output[1][j] = yb;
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

    if (steps == 2)
        runPairWith<2> (a, b, run, n);
    else if (steps == 4)
        runPairWith<4> (a, b, run, n);
    else
        runPairWith<0> (a, b, run, n);
}

} // namespace ombrix::circuits
