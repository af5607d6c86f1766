#include "circuits/stages/TransformerCore.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace ombrix::circuits
{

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
    // Below |x| = seriesLimit the Langevin function and its slope run as series.
    constexpr double seriesLimit = 0.05;
    constexpr double langevinC0 = 0.3333333333333333;
    constexpr double langevinC1 = 0.022222222222222223;
    constexpr double langevinC2 = 0.0021164021164021165;
    constexpr double langevinC3 = 0.00021164021164021165;
    constexpr double slopeC0 = 0.3333333333333333;
    constexpr double slopeC1 = 0.06666666666666667;
    constexpr double slopeC2 = 0.010582010582010581;

    /** The Langevin function at x = H / a, scaled by Ms. */
    [[gnu::always_inline]] inline double langevinAt (double x, double saturation) noexcept
    {
        if (std::abs (x) < seriesLimit)
        {
            const double x2 = x * x;
            return saturation * (x * (langevinC0 - x2 * (langevinC1 - x2 * (langevinC2 - x2 * langevinC3))));
        }
        return saturation * (1.0 / fastTanh (x) - 1.0 / x);
    }

    /** The slope of the Langevin function at x = H / a (without Ms / a), with its series near 0. */
    [[gnu::always_inline]] inline double langevinSlopeAt (double x) noexcept
    {
        if (std::abs (x) < seriesLimit)
        {
            const double x2 = x * x;
            return slopeC0 - x2 * slopeC1 + x2 * x2 * slopeC2;
        }
        const double e = fastExp (x) - fastExp (-x);
        return 1.0 / (x * x) - 4.0 / (e * e);
    }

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

    const auto vary = [this] (double& value, double tolerance)
    {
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
    lowEnergyCoef = 1.0 - std::exp (-188.49555921538757 / sampleRate);   // 30 Hz
    biasCoef = 1.0 - std::exp (-1.9999999999761824 / sampleRate);
    quietThreshold = params.inputScale * 0.0004545454545454546;
    dcCoef = 1.0 - std::exp (-3.141592653589793 / std::max (sampleRate, 1.0));   // 0.5 Hz

    rateIndex = -1;
    updateOversampledRate();
    hysteresisHighPass = 0.0;

    updateLowResonance();
    const double highFrequency = params.highResonanceHz > 0.49 * sampleRate ? 0.49 * sampleRate
                                                                             : std::max (params.highResonanceHz, 5000.0);
    setPeak (highResonance, highFrequency, std::max (params.highResonanceQ, 0.1),
                           std::sqrt (std::max (params.highResonanceGain, 1e-6)), sampleRate);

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
    double frequency = bandwidthScale * params.bandwidthHz;
    frequency = frequency > 0.49 * sampleRate ? 0.49 * sampleRate : std::max (frequency, 5000.0);
    bandwidthCoef = onePole (frequency, sampleRate);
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
namespace
{
    /** Two cores' hysteresis state, one core per lane. */
    struct HysteresisLanes
    {
        __m128d magnetisation, lastField, lastRate, direction, decayRamp;
    };

    inline __m128d splat (double x) noexcept { return _mm_set1_pd (x); }

    /** x in both lanes as a value the compiler cannot re-make: a loop then reads it from a
        register or in place from the stack, where a plain constant would be rebuilt from its
        scalar (a load and an unpack) at each use. */
    inline __m128d heldSplat (double x) noexcept
    {
        __m128d v = _mm_set1_pd (x);
        asm ("" : "+x"(v));
        return v;
    }

    /** The fixed numbers of a hysteresis step, taken once per run. */
    struct StepNumbers
    {
        __m128d one = heldSplat (1.0), signBit = heldSplat (-0.0), tiny = heldSplat (1e-20);
        __m128d seriesLimit = heldSplat (ombrix::circuits::seriesLimit);
        __m128d c0 = heldSplat (langevinC0), c1 = heldSplat (langevinC1), c2 = heldSplat (langevinC2),
                c3 = heldSplat (langevinC3);
        __m128d s0 = heldSplat (slopeC0), s1 = heldSplat (slopeC1), s2 = heldSplat (slopeC2);
        __m128d denLimit = heldSplat (1e-6), rateLimit = heldSplat (1e6);
    };

    /** What a hysteresis step reads besides its state, per lane, for one sample. */
    struct HysteresisLaneConstants
    {
        __m128d saturation, negativeSaturation, shape, coupling, excessLoss, eddyLoss, pinning;
        __m128d reversible, irreversibleWeight, saturationOverShape, remanenceLevel;
        __m128d externalField, biasTerm, dt, fourDt;
        __m128d quiet;
        bool anyQuiet;
        StepNumbers numbers;
    };
    inline __m128d lanes (double first, double second) noexcept { return _mm_set_pd (second, first); }
    inline double firstLane (__m128d v) noexcept { return _mm_cvtsd_f64 (v); }
    inline double secondLane (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    // The rare cases the two-lane step leaves to the scalar functions: lanes on both sides of
    // the series limit, and fields far beyond saturation.
    [[gnu::noinline]] void langevinLanes (__m128d x, __m128d saturation, __m128d& anhysteretic, __m128d& slope) noexcept
    {
        const double x0 = firstLane (x), x1 = secondLane (x);
        anhysteretic = lanes (langevinAt (x0, firstLane (saturation)), langevinAt (x1, secondLane (saturation)));
        slope = lanes (langevinSlopeAt (x0), langevinSlopeAt (x1));
    }

    /** TransformerCore::jilesAthertonStep on two cores at once: the same operations in the
        same order per lane, with selects where the lanes may branch apart. */
    [[gnu::always_inline]] inline void jilesAthertonStepLanes (HysteresisLanes& s, const HysteresisLaneConstants& k,
                                                               __m128d field) noexcept
    {
        const auto& c = k.numbers;
        const __m128d one = c.one;
        const __m128d zero = _mm_setzero_pd();
        const __m128d signBit = c.signBit;
        const __m128d m = s.magnetisation;

        const __m128d deltaField = _mm_sub_pd (field, s.lastField);
        // A field that moved is not zero: its sign alone is the direction.
        const __m128d moved = _mm_cmpgt_pd (_mm_andnot_pd (signBit, deltaField), c.tiny);
        s.direction = selectPair (moved, _mm_or_pd (_mm_and_pd (deltaField, signBit), one), s.direction);
        // Of the field alone: issued first, it leaves the divider free for the chain's division.
        const __m128d fieldRate = _mm_div_pd (deltaField, k.dt);

        const __m128d chi = s.lastRate;
        const __m128d chiRoot = _mm_sqrt_pd (_mm_andnot_pd (signBit, chi));

        // excessLoss * signOf (chi) is excessLoss with the sign of a negative rate: at a zero
        // rate the root is zero too, and excessLoss * 0 * 0 gives the same zero as excessLoss * 0.
        const __m128d signedExcessLoss = _mm_xor_pd (k.excessLoss, _mm_and_pd (_mm_cmplt_pd (chi, zero), signBit));
        const __m128d loss = _mm_add_pd (_mm_mul_pd (signedExcessLoss, chiRoot), _mm_mul_pd (k.eddyLoss, chi));
        const __m128d effectiveField = _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_add_pd (field, k.externalField),
                                                                           _mm_mul_pd (k.coupling, m)),
                                                               k.biasTerm),
                                                   loss);
        const __m128d x = _mm_div_pd (effectiveField, k.shape);

        __m128d anhysteretic, slope;
        const __m128d xMagnitude = _mm_andnot_pd (signBit, x);
        const int nearZero = _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, c.seriesLimit));
        if (nearZero == 3) [[likely]]
        {
            const __m128d x2 = _mm_mul_pd (x, x);
            __m128d q = _mm_sub_pd (c.c2, _mm_mul_pd (x2, c.c3));
            q = _mm_sub_pd (c.c1, _mm_mul_pd (x2, q));
            q = _mm_sub_pd (c.c0, _mm_mul_pd (x2, q));
            anhysteretic = _mm_mul_pd (k.saturation, _mm_mul_pd (x, q));
            slope = _mm_add_pd (_mm_sub_pd (c.s0, _mm_mul_pd (x2, c.s1)), _mm_mul_pd (_mm_mul_pd (x2, x2), c.s2));
        }
        else if (nearZero == 0 && _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (350.0))) == 3)
        {
            // Closed forms only, with 2x and +-x inside fastExp's range.
            const __m128d twoX = _mm_add_pd (x, x);
            const __m128d tanhClosed = _mm_sub_pd (one, _mm_div_pd (splat (2.0),
                                                                  _mm_add_pd (fastExpPairInRange (twoX), one)));
            const __m128d tanhValue = selectPair (_mm_cmpgt_pd (xMagnitude, splat (18.0)),
                                              _mm_or_pd (_mm_and_pd (x, signBit), one), tanhClosed);
            anhysteretic = _mm_mul_pd (k.saturation, _mm_sub_pd (_mm_div_pd (one, tanhValue), _mm_div_pd (one, x)));

            __m128d plus, minus;
            fastExpPairBothSigns (x, plus, minus);
            const __m128d e = _mm_sub_pd (plus, minus);
            slope = _mm_sub_pd (_mm_div_pd (one, _mm_mul_pd (x, x)), _mm_div_pd (splat (4.0), _mm_mul_pd (e, e)));
        }
        else
        {
            langevinLanes (x, k.saturation, anhysteretic, slope);
        }

        const __m128d distance = _mm_sub_pd (anhysteretic, m);
        __m128d den = _mm_sub_pd (_mm_mul_pd (k.pinning, s.direction), _mm_mul_pd (k.coupling, distance));
        const __m128d denTooSmall = _mm_cmpngt_pd (_mm_andnot_pd (signBit, den), c.denLimit);
        if (_mm_movemask_pd (denTooSmall) != 0) [[unlikely]]
            den = selectPair (denTooSmall, selectPair (_mm_cmplt_pd (den, zero), splat (-1e-6), splat (1e-6)), den);

        const __m128d irreversible = _mm_and_pd (_mm_cmpgt_pd (_mm_mul_pd (distance, deltaField), zero),
                                                 _mm_div_pd (distance, den));
        __m128d rate = _mm_mul_pd (fieldRate,
                                   _mm_add_pd (_mm_mul_pd (irreversible, k.irreversibleWeight),
                                               _mm_mul_pd (_mm_mul_pd (k.saturationOverShape, slope), k.reversible)));
        // max then min is clampSafe (a NaN goes to the lower bound); a branch keeps both off the
        // chain into the next step while the rate stays inside (a NaN fails the test).
        if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, rate), c.rateLimit)) != 3) [[unlikely]]
            rate = _mm_min_pd (_mm_max_pd (rate, splat (-1e6)), splat (1e6));

        __m128d next = _mm_add_pd (m, _mm_mul_pd (rate, k.dt));
        if (k.anyQuiet)
        {
            const __m128d decaying = _mm_and_pd (k.quiet, _mm_cmpgt_pd (absPair (next), splat (1e-12)));
            const __m128d ramp = selectPair (decaying, _mm_add_pd (s.decayRamp, _mm_mul_pd (_mm_sub_pd (one, s.decayRamp), k.dt)),
                                         s.decayRamp);
            const __m128d target = selectPair (_mm_cmpgt_pd (next, zero), k.remanenceLevel, _mm_xor_pd (k.remanenceLevel, signBit));
            // std::max (v, 0.0) keeps v unless v < 0, as maxpd (0, v) does (NaN and -0 included).
            const __m128d keep = _mm_max_pd (zero, _mm_sub_pd (one, _mm_mul_pd (k.fourDt, ramp)));
            next = selectPair (decaying, _mm_add_pd (_mm_mul_pd (keep, _mm_sub_pd (next, target)), target), next);
            s.decayRamp = _mm_and_pd (k.quiet, ramp);
        }
        else
        {
            s.decayRamp = zero;
        }

        // As with the rate: inside the limits the clamp returns next itself, and a branch keeps
        // max and min off the chain into the next step.
        if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, next), k.saturation)) != 3) [[unlikely]]
            next = _mm_min_pd (_mm_max_pd (next, k.negativeSaturation), k.saturation);
        s.magnetisation = next;
        s.lastField = field;
        s.lastRate = rate;
    }

    /** The Langevin function alone (no slope) in two lanes, as langevinAt per lane: the series
        and the closed form for lanes on the same side of the series limit, the scalar function
        for lanes on both sides and for fields far beyond saturation. */
    [[gnu::always_inline]] inline __m128d anhystereticLanes (__m128d x, __m128d saturation) noexcept
    {
        const __m128d one = splat (1.0);
        const __m128d xMagnitude = absPair (x);
        const int nearZero = _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (seriesLimit)));
        if (nearZero == 3) [[likely]]
        {
            const __m128d x2 = _mm_mul_pd (x, x);
            __m128d q = _mm_sub_pd (splat (langevinC2), _mm_mul_pd (x2, splat (langevinC3)));
            q = _mm_sub_pd (splat (langevinC1), _mm_mul_pd (x2, q));
            q = _mm_sub_pd (splat (langevinC0), _mm_mul_pd (x2, q));
            return _mm_mul_pd (saturation, _mm_mul_pd (x, q));
        }
        if (nearZero == 0 && _mm_movemask_pd (_mm_cmplt_pd (xMagnitude, splat (350.0))) == 3)
        {
            const __m128d tanhClosed = _mm_sub_pd (one, _mm_div_pd (splat (2.0),
                                                                  _mm_add_pd (fastExpPairInRange (_mm_add_pd (x, x)), one)));
            const __m128d tanhValue = selectPair (_mm_cmpgt_pd (xMagnitude, splat (18.0)),
                                                  _mm_or_pd (_mm_and_pd (x, splat (-0.0)), one), tanhClosed);
            return _mm_mul_pd (saturation, _mm_sub_pd (_mm_div_pd (one, tanhValue), _mm_div_pd (one, x)));
        }
        return lanes (langevinAt (firstLane (x), firstLane (saturation)), langevinAt (secondLane (x), secondLane (saturation)));
    }

    // Sub-steps per sample up to which a paired block run keeps the steps' positions in a table.
    constexpr int maxRunSteps = 16;
} // namespace

//==============================================================================
double TransformerCore::process (double x) noexcept
{
    double driveFloor, lowEnergy;
    const double d = beginSample (x, driveFloor, lowEnergy);

    const int steps = stepsPerSample;
    const double dt = stepTime;
    const double y = oversamplers.process (d, [this, steps, dt, lowEnergy] (double b)
                                           { return magnetise (b, steps, dt, lowEnergy); });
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

void TransformerCore::runPair (TransformerCore& a, TransformerCore& b, const PairRun& run, int n) noexcept
{
    if (n <= 0)
        return;

    const int steps = a.stepsPerSample;
    if (a.outputPosition != b.outputPosition || steps > maxRunSteps)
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

    const auto& pa = a.params;
    const auto& pb = b.params;

    // What stays put over the block, taken once.
    const __m128d inputScale = lanes (pa.inputScale, pb.inputScale);
    const __m128d biasCoef = lanes (a.biasCoef, b.biasCoef);
    const __m128d lowEnergyCoef = lanes (a.lowEnergyCoef, b.lowEnergyCoef);
    const __m128d attackCoef = lanes (a.attackCoef, b.attackCoef);
    const __m128d releaseCoef = lanes (a.releaseCoef, b.releaseCoef);
    const __m128d integratorCoef = lanes (a.integratorCoef, b.integratorCoef);
    const __m128d integratorNormaliser = lanes (a.integratorNormaliser, b.integratorNormaliser);
    const __m128d quietThreshold = lanes (a.quietThreshold, b.quietThreshold);

    HysteresisLaneConstants k;
    k.saturation = lanes (a.coreSaturation, b.coreSaturation);
    k.negativeSaturation = lanes (-a.coreSaturation, -b.coreSaturation);
    k.shape = lanes (a.coreShape, b.coreShape);
    k.coupling = lanes (pa.coupling, pb.coupling);
    k.excessLoss = lanes (pa.excessLoss, pb.excessLoss);
    k.eddyLoss = lanes (pa.eddyLoss, pb.eddyLoss);
    k.pinning = lanes (a.corePinning, b.corePinning);
    k.reversible = lanes (a.reversibleFraction, b.reversibleFraction);
    k.irreversibleWeight = lanes (1.0 - a.reversibleFraction, 1.0 - b.reversibleFraction);
    k.saturationOverShape = lanes (a.saturationOverShape, b.saturationOverShape);
    k.remanenceLevel = lanes (pa.remanence * a.coreSaturation, pb.remanence * b.coreSaturation);
    k.externalField = lanes (a.externalField, b.externalField);
    k.dt = lanes (a.stepTime, b.stepTime);
    k.fourDt = lanes (4.0 * a.stepTime, 4.0 * b.stepTime);

    double positions[maxRunSteps];
    for (int j = 1; j <= steps; ++j)
        positions[j - 1] = static_cast<double> (j) / static_cast<double> (steps);

    const bool outputPosition = a.outputPosition;
    const __m128d hysteresisHighPassCoef = lanes (a.hysteresisHighPassCoef, b.hysteresisHighPassCoef);
    const __m128d dcCoef = lanes (a.dcCoef, b.dcCoef);
    const __m128d outputScale = lanes (pa.outputScale, pb.outputScale);
    const __m128d scaleRatio = lanes (pa.scaleRatio, pb.scaleRatio);
    const __m128d lowCubicAmount = lanes (pa.lowCubicAmount, pb.lowCubicAmount);
    const __m128d cubicAmount = lanes (pa.cubicAmount, pb.cubicAmount);
    const __m128d differentiatorFeedback = lanes (a.differentiatorFeedback, b.differentiatorFeedback);
    const __m128d differentiatorScale = lanes (a.differentiatorScale, b.differentiatorScale);
    const __m128d evenScale = lanes (pa.evenScale, pb.evenScale);
    const __m128d evenAmount = lanes (pa.evenAmount, pb.evenAmount);
    const __m128d highPassCoef = lanes (a.highPassCoef, b.highPassCoef);
    const __m128d bandwidthCoef = lanes (a.bandwidthCoef, b.bandwidthCoef);
    const __m128d fastPowerCoef = lanes (a.fastPowerCoef, b.fastPowerCoef);
    const __m128d slowPowerCoef = lanes (a.slowPowerCoef, b.slowPowerCoef);
    const __m128d slowPowerWeight = lanes (pa.slowPowerWeight, pb.slowPowerWeight);
    const __m128d compressionDepth = lanes (pa.compressionDepth, pb.compressionDepth);
    const __m128d outputLevel = lanes (pa.outputLevel, pb.outputLevel);
    const __m128d calibrationGain = lanes (a.calibrationGain, b.calibrationGain);

    // Both resonances of both cores, each lane running Biquad::process's operations.
    struct ResonanceLanes
    {
        __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

        ResonanceLanes (const Biquad& first, const Biquad& second) noexcept
            : b0 (lanes (first.b0, second.b0)), b1 (lanes (first.b1, second.b1)), b2 (lanes (first.b2, second.b2)),
              a1 (lanes (first.a1, second.a1)), a2 (lanes (first.a2, second.a2)),
              x1 (lanes (first.getState().x1, second.getState().x1)), x2 (lanes (first.getState().x2, second.getState().x2)),
              y1 (lanes (first.getState().y1, second.getState().y1)), y2 (lanes (first.getState().y2, second.getState().y2))
        {
        }

        __m128d process (__m128d x) noexcept
        {
            __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1));
            y = _mm_add_pd (y, _mm_mul_pd (b2, x2));
            y = _mm_sub_pd (y, _mm_mul_pd (a1, y1));
            y = _mm_sub_pd (y, _mm_mul_pd (a2, y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        void store (Biquad& first, Biquad& second) const noexcept
        {
            first.getState() = { firstLane (x1), firstLane (x2), firstLane (y1), firstLane (y2) };
            second.getState() = { secondLane (x1), secondLane (x2), secondLane (y1), secondLane (y2) };
        }
    };
    ResonanceLanes lowResonance (a.lowResonance, b.lowResonance);
    ResonanceLanes highResonance (a.highResonance, b.highResonance);

    // The state, held in registers from one sample to the next.
    __m128d bias = lanes (a.bias, b.bias);
    __m128d lowLevel = lanes (a.lowLevel, b.lowLevel);
    __m128d envelope = lanes (a.envelope, b.envelope);
    __m128d smoothedLevel = lanes (a.smoothedLevel, b.smoothedLevel);
    __m128d previousField = lanes (a.previousField, b.previousField);
    HysteresisLanes state { lanes (a.magnetisation, b.magnetisation), lanes (a.lastField, b.lastField),
                            lanes (a.lastRate, b.lastRate), lanes (a.direction, b.direction),
                            lanes (a.decayRamp, b.decayRamp) };
    __m128d hysteresisHighPass = lanes (a.hysteresisHighPass, b.hysteresisHighPass);
    __m128d dcState = lanes (a.dcState, b.dcState);
    __m128d differentiatorMemory = lanes (a.differentiatorMemory, b.differentiatorMemory);
    __m128d highPass1 = lanes (a.highPass1, b.highPass1);
    __m128d highPass2 = lanes (a.highPass2, b.highPass2);
    __m128d bandwidthState = lanes (a.bandwidthState, b.bandwidthState);
    __m128d powerFast = lanes (a.powerFast, b.powerFast);
    __m128d powerSlow = lanes (a.powerSlow, b.powerSlow);

    // endMagnetise and endSample of one sample, operation for operation as endPairSample, in
    // three parts: up to the drive's division, up to the bandwidth limit, and the rest.
    const auto endFirst = [&] (__m128d m, __m128d field, __m128d lowEnergy, __m128d driveFloor) __attribute__ ((always_inline))
    {
        __m128d f = m;
        if (outputPosition)
        {
            const __m128d anhysteretic = _mm_mul_pd (splat (0.923), anhystereticLanes (_mm_div_pd (field, k.shape), k.saturation));
            hysteresisHighPass = _mm_add_pd (hysteresisHighPass,
                                             _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (m, anhysteretic), hysteresisHighPass),
                                                         hysteresisHighPassCoef));
            f = _mm_sub_pd (m, hysteresisHighPass);
        }

        dcState = _mm_add_pd (dcState, _mm_mul_pd (_mm_sub_pd (f, dcState), dcCoef));
        f = _mm_sub_pd (f, dcState);

        const __m128d f3 = _mm_mul_pd (_mm_mul_pd (f, f), f);
        __m128d v = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (f3, lowCubicAmount), lowEnergy), _mm_mul_pd (f3, cubicAmount));
        v = _mm_add_pd (_mm_add_pd (v, _mm_mul_pd (splat (0.85), f)), _mm_mul_pd (splat (0.15), field));
        v = _mm_mul_pd (_mm_mul_pd (v, outputScale), scaleRatio);

        const __m128d w = _mm_div_pd (_mm_sub_pd (v, _mm_mul_pd (differentiatorFeedback, differentiatorMemory)),
                                      differentiatorScale);
        differentiatorMemory = v;
        const __m128d t = _mm_div_pd (_mm_mul_pd (w, evenScale), scaleRatio);
        const __m128d evenWeight = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_add_pd (splat (1.0), lowEnergy), outputScale),
                                                           scaleRatio),
                                               evenAmount);
        const __m128d y = _mm_add_pd (w, _mm_mul_pd (evenWeight, _mm_mul_pd (t, t)));
        return _mm_div_pd (y, driveFloor);
    };

    const auto endSecond = [&] (__m128d y) __attribute__ ((always_inline))
    {
        highPass1 = _mm_add_pd (highPass1, _mm_mul_pd (_mm_sub_pd (y, highPass1), highPassCoef));
        highPass2 = _mm_add_pd (highPass2, _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (y, highPass1), highPass2), highPassCoef));
        y = _mm_sub_pd (_mm_sub_pd (y, highPass1), highPass2);

        y = lowResonance.process (y);
        bandwidthState = _mm_add_pd (bandwidthState, _mm_mul_pd (_mm_sub_pd (y, bandwidthState), bandwidthCoef));
        return bandwidthState;
    };

    const auto endThird = [&] (__m128d limited, std::size_t j) __attribute__ ((always_inline))
    {
        const __m128d out = highResonance.process (limited);

        const __m128d power = _mm_mul_pd (out, out);
        powerFast = _mm_add_pd (powerFast, _mm_mul_pd (_mm_sub_pd (power, powerFast), fastPowerCoef));
        powerSlow = _mm_add_pd (powerSlow, _mm_mul_pd (_mm_sub_pd (power, powerSlow), slowPowerCoef));
        const __m128d u = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (powerSlow, slowPowerWeight), powerFast), compressionDepth);

        __m128d gain = _mm_sub_pd (splat (1.0), u);
        const __m128d pastKnee = _mm_cmpnle_pd (u, splat (transformerLevelKnee));
        if (_mm_movemask_pd (pastKnee) != 0)
            gain = selectPair (pastKnee, _mm_div_pd (splat (transformerLevelTail), _mm_sqrt_pd (u)), gain);

        const __m128d result = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (gain, outputLevel), out), calibrationGain);
        run.output[0][j] = firstLane (result);
        run.output[1][j] = secondLane (result);
    };

    __m128d pendingMagnetisation {}, pendingField {}, pendingLowEnergy {}, pendingDriveFloor {};
    __m128d drive {}, supplyFactor {};

    // The samples, with the step count a constant where it is 2 or 4, so that the parts of the
    // end take fixed places between the steps.
    const auto runSamples = [&] (auto stepCount) __attribute__ ((always_inline))
    {
        const int steps = stepCount;
        // After which step each part of the last sample's end runs.
        const int secondAfter = std::min (1, steps - 1);
        const int thirdAfter = std::min (2, steps - 1);

        for (int i = 0; i < n; ++i)
        {
            const auto j = static_cast<std::size_t> (i);

            // beginSample
            const __m128d x = lanes (run.input[0][j], run.input[1][j]);
            drive = lanes (run.drive[0][j], run.drive[1][j]);
            supplyFactor = lanes (run.supplyFactor[0][j], run.supplyFactor[1][j]);
            if (run.externalField[0] != nullptr)
                k.externalField = lanes (run.externalField[0][j], run.externalField[1][j]);

            // std::max (drive, 0.01) keeps drive unless drive < 0.01, as maxpd (0.01, drive) does.
            const __m128d driveFloor = _mm_max_pd (splat (0.01), drive);
            const __m128d d = _mm_mul_pd (_mm_mul_pd (_mm_div_pd (inputScale, supplyFactor), driveFloor), x);
            bias = _mm_add_pd (bias, _mm_mul_pd (_mm_sub_pd (d, bias), biasCoef));
            lowLevel = _mm_add_pd (lowLevel, _mm_mul_pd (_mm_sub_pd (x, lowLevel), lowEnergyCoef));
            const __m128d lowEnergy = _mm_mul_pd (splat (16.0), _mm_mul_pd (lowLevel, lowLevel));

            // beginMagnetise
            const __m128d level = absPair (d);
            envelope = _mm_add_pd (envelope, _mm_mul_pd (_mm_sub_pd (level, envelope),
                                                         selectPair (_mm_cmpgt_pd (level, envelope), attackCoef, releaseCoef)));
            smoothedLevel = _mm_add_pd (smoothedLevel, _mm_mul_pd (_mm_sub_pd (d, smoothedLevel), integratorCoef));
            const __m128d field = _mm_mul_pd (integratorNormaliser, smoothedLevel);

            // The hysteresis steps, from the last sample's field to this one's. The last
            // sample's end neither reads what they write nor writes what they read: its parts
            // run between them, each overlapping a step's chain, so that the processor's
            // window always reaches from one step's chain into the next.
            k.biasTerm = _mm_mul_pd (splat (4.0), bias);
            k.quiet = _mm_cmplt_pd (envelope, quietThreshold);
            k.anyQuiet = _mm_movemask_pd (k.quiet) != 0;
            const __m128d span = _mm_sub_pd (field, previousField);
            __m128d ending {};
            for (int step = 0; step < steps; ++step)
            {
                jilesAthertonStepLanes (state, k, _mm_add_pd (previousField, _mm_mul_pd (_mm_set1_pd (positions[step]), span)));
                if (i > 0)
                {
                    if (step == 0)
                        ending = endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor);
                    if (step == secondAfter)
                        ending = endSecond (ending);
                    if (step == thirdAfter)
                        endThird (ending, j - 1);
                }
            }
            previousField = field;

            if (run.magnetisation[0] != nullptr)
                run.magnetisation[0][j] = firstLane (state.magnetisation);
            if (run.magnetisation[1] != nullptr)
                run.magnetisation[1][j] = secondLane (state.magnetisation);
            if (run.smoothedLevel[0] != nullptr)
                run.smoothedLevel[0][j] = firstLane (smoothedLevel);
            if (run.smoothedLevel[1] != nullptr)
                run.smoothedLevel[1][j] = secondLane (smoothedLevel);

            pendingMagnetisation = state.magnetisation;
            pendingField = field;
            pendingLowEnergy = lowEnergy;
            pendingDriveFloor = driveFloor;
        }
    };

    if (steps == 2)
        runSamples (std::integral_constant<int, 2> {});
    else if (steps == 4)
        runSamples (std::integral_constant<int, 4> {});
    else
        runSamples (steps);

    endThird (endSecond (endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor)),
              static_cast<std::size_t> (n - 1));

    const auto store = [] (__m128d v, double& first, double& second)
    {
        first = firstLane (v);
        second = secondLane (v);
    };
    store (drive, a.drive, b.drive);
    store (supplyFactor, a.supplyFactor, b.supplyFactor);
    store (k.externalField, a.externalField, b.externalField);
    store (bias, a.bias, b.bias);
    store (lowLevel, a.lowLevel, b.lowLevel);
    store (envelope, a.envelope, b.envelope);
    store (smoothedLevel, a.smoothedLevel, b.smoothedLevel);
    store (previousField, a.previousField, b.previousField);
    store (state.magnetisation, a.magnetisation, b.magnetisation);
    store (state.lastField, a.lastField, b.lastField);
    store (state.lastRate, a.lastRate, b.lastRate);
    store (state.direction, a.direction, b.direction);
    store (state.decayRamp, a.decayRamp, b.decayRamp);
    store (hysteresisHighPass, a.hysteresisHighPass, b.hysteresisHighPass);
    store (dcState, a.dcState, b.dcState);
    store (differentiatorMemory, a.differentiatorMemory, b.differentiatorMemory);
    store (highPass1, a.highPass1, b.highPass1);
    store (highPass2, a.highPass2, b.highPass2);
    store (bandwidthState, a.bandwidthState, b.bandwidthState);
    store (powerFast, a.powerFast, b.powerFast);
    store (powerSlow, a.powerSlow, b.powerSlow);
    lowResonance.store (a.lowResonance, b.lowResonance);
    highResonance.store (a.highResonance, b.highResonance);
}

} // namespace ombrix::circuits
