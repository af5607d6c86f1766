#include "circuits/stages/TransistorStage.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/stages/StageQuadLanes.h"

#include <cmath>

namespace ombrix::circuits
{

namespace
{
constexpr TransistorParams transistorTypes[] = {
    // Is     Vt       beta   Ic mA  supply  Rc      Re      Vbe    in    out       Vc min
    { 1e-14, 0.02585, 500.0, 2.0, 24.0, 4700.0, 1000.0, 0.673, 0.25, 0.000125, 0.2 },
};

constexpr double betaTolerance = 0.005;
constexpr double vbeBiasTolerance = 0.04;
constexpr double saturationCurrentTolerance = 0.003;

constexpr double log10e = 0.4342944819032518;
constexpr double twentyHzRadians = 125.66370614359172; // 2 pi 20

// The current gain's two straight lines in decades of current meet at the bias current,
// where the stage rests: a corner there would bend every waveform that crosses it, so
// that a tone a few microamps strong suddenly distorts. The peak is rounded over this
// half-width, far more than tolerances, age and drift move the resting point.
constexpr double gainPeakHalfWidth = 0.005;

// Newton's update of size s leaves an error of about s^2 f''/(2 f'), which the rounded
// gain peak keeps below 200 s^2 per volt: after an update below 1e-10 V the error is a
// hundredth of the last bit of Vbe, so the solve has converged whatever the level.
constexpr double newtonTolerance = 1e-10;
constexpr int maxNewtonUpdates = 8;
constexpr int restingNewtonUpdates = 100;
} // namespace

TransistorParams getTransistorParams (int type) noexcept
{
    constexpr int count = static_cast<int> (sizeof (transistorTypes) / sizeof (transistorTypes[0]));
    return transistorTypes[type >= 0 && type < count ? type : 0];
}

TransistorStage::TransistorStage()
    : params (getTransistorParams (0))
{
    updateDerived();
    prepare (48000.0);
}

void TransistorStage::setType (int newType)
{
    if (typeSet && newType == type)
        return;

    type = newType;
    typeSet = true;
    params = getTransistorParams (type);
    updateDerived();
    lastCollector = 0.0;
    highPassState = 0.0;
}

void TransistorStage::randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread)
{
    spread = newSpread;
    streamState = saltIndexKey (seed, salt, index, kTransistorStageFallback);
    params = getTransistorParams (type);

    params.beta *= 1.0 + nextBipolar (streamState) * spread * betaTolerance;
    params.vbeBias += (nextUniform (streamState) * 0.002 - 0.001) * spread * vbeBiasTolerance;
    params.saturationCurrent *= 1.0 + nextBipolar (streamState) * spread * saturationCurrentTolerance;

    if (! (params.beta >= 10.0))
        params.beta = 10.0;
    if (! (params.saturationCurrent >= 1e-20))
        params.saturationCurrent = 1e-20;

    updateDerived();
    // The temperature factor depends on Vt only, which the tolerances leave alone.
}

void TransistorStage::prepare (double newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    highPassCoef = std::exp (-twentyHzRadians / sampleRate);
}

void TransistorStage::reset() noexcept
{
    lastCollector = 0.0;
    highPassState = 0.0;
}

void TransistorStage::setDrive (double newDrive) noexcept
{
    drive = clampSafe (newDrive, 0.0, 2.0);
}

void TransistorStage::setTemperatureOffset (double volts) noexcept
{
    const double clamped = clampSafe (volts, -0.04, 0.04);
    if (clamped == temperatureOffset)
        return;

    temperatureOffset = clamped;
    temperatureFactor = fastExp (-temperatureOffset / params.thermalVoltage);
    solveRestingPoint();
}

void TransistorStage::updateDerived() noexcept
{
    const auto& p = params;
    quiescentCollector = p.supplyVolts - p.biasCurrentMa * 0.001 * p.collectorOhms;
    if (quiescentCollector < p.minCollectorVolts)
        quiescentCollector = p.minCollectorVolts;
    if (quiescentCollector > p.supplyVolts)
        quiescentCollector = p.supplyVolts;

    logBiasCurrent = std::log10 (p.biasCurrentMa);
    const double lowSpan = logBiasCurrent + 2.0;
    const double highSpan = 2.0 - logBiasCurrent;
    betaLowRange = lowSpan > 1e-12 ? 1.0 / lowSpan : 1.0;
    betaHighRange = highSpan > 1e-12 ? 1.0 / highSpan : 1.0;

    lowGainSlope = (p.beta - 200.0) * betaLowRange;
    highGainSlope = (300.0 - p.beta) * betaHighRange;
    gainPeakCurvature = (highGainSlope - lowGainSlope) / (4.0 * gainPeakHalfWidth);

    temperatureFactor = fastExp (-temperatureOffset / p.thermalVoltage);
    solveRestingPoint();
}

void TransistorStage::solveRestingPoint() noexcept
{
    const auto& p = params;
    emitterSlopeScale = temperatureFactor * p.saturationCurrent / p.thermalVoltage * p.emitterOhms / p.beta;

    const double target = p.biasCurrentMa * 0.001 * p.emitterOhms + p.vbeBias;
    double v = p.vbeBias;
    double current, slope;
    for (int updates = 0; updates < restingNewtonUpdates; ++updates)
    {
        currentAndSlope (v, current, slope);
        if (! newtonUpdate (v, current, slope, target))
            break;
    }
    restingVbe = v;
    currentAndSlope (v, current, slope);
    restingSlopeInverse = 1.0 / (slope + 1.0);
}

inline void TransistorStage::currentAndSlope (double vbe, double& current, double& slope) const noexcept
{
    if (! (vbe > 0.0))
    {
        current = 0.0;
        slope = 0.0;
        return;
    }

    const auto& p = params;
    const double ratio = vbe / p.thermalVoltage;
    const double exponent = ratio > 40.0 ? 40.0 : ratio;
    const double e = fastExp (exponent);
    const double diode = (e - 1.0) * temperatureFactor * p.saturationCurrent;

    const double milliAmps = 1000.0 * diode;
    const double decade = fastLog (milliAmps > 1e-6 ? milliAmps : 1e-6) * log10e;

    // The current gain rises toward 300 at 100 mA and falls toward 200 at 10 uA, along
    // straight lines in decades of current with a rounded peak at the bias current.
    const double offset = decade - logBiasCurrent;
    double gain, gainSlope;
    if (offset > gainPeakHalfWidth)
    {
        const double t = offset * betaHighRange;
        gain = p.beta + (300.0 - p.beta) * clampSafe (t, 0.0, 1.0);
        gainSlope = t < 1.0 ? highGainSlope : 0.0;
    }
    else if (offset < -gainPeakHalfWidth)
    {
        const double t = (decade + 2.0) * betaLowRange;
        gain = 200.0 + (p.beta - 200.0) * clampSafe (t, 0.0, 1.0);
        gainSlope = t > 0.0 ? lowGainSlope : 0.0;
    }
    else
    {
        const double k = offset + gainPeakHalfWidth;
        gain = p.beta + lowGainSlope * offset + gainPeakCurvature * (k * k);
        gainSlope = lowGainSlope + 2.0 * gainPeakCurvature * k;
    }

    current = diode * gain / p.beta;
    // Re dIc/dVbe: the diode's slope is e^(Vbe / Vt) Is / Vt (flat where the exponent is
    // held at 40), and the gain's slope per decade times d decade / dVbe = log10(e) times
    // that slope over the diode current, so the diode current cancels.
    slope = ratio < 40.0 ? e * (gain + gainSlope * log10e) * emitterSlopeScale : 0.0;
}

inline double TransistorStage::startSolve (double x, double driveValue, double& target) const noexcept
{
    const auto& p = params;
    // Beyond a kilovolt at the base the stage is saturated or cut off either way; the limit
    // keeps infinite and NaN inputs out of the solve (NaN goes to the cut-off end).
    const double u = clampSafe (driveValue * p.inputScale * x, -1000.0, 1000.0);
    const double quiescentCurrent = p.biasCurrentMa * 0.001;
    target = quiescentCurrent * p.emitterOhms + p.vbeBias + u;

    // Newton on the emitter loop v + Ie(v) Re = target starts from the tangent at rest.
    return u * restingSlopeInverse + restingVbe;
}

inline bool TransistorStage::newtonUpdate (double& v, double current, double slope, double target) const noexcept
{
    const auto& p = params;
    const double maxStep = 4.0 * p.thermalVoltage;
    const double h = current * p.emitterOhms;
    const double step = clampSafe ((h + v - target) / (slope + 1.0), -maxStep, maxStep);
    v -= step;
    return std::abs (step) > newtonTolerance;
}

inline double TransistorStage::loopCurrent (double v, double target) const noexcept
{
    // At the solution Ie Re = target - v exactly; read this way the current takes only a
    // thousandth of Vbe's rounding, where the diode law would multiply it by Ic / Vt.
    return (target - v) / params.emitterOhms;
}

inline double TransistorStage::finish (double current) noexcept
{
    const auto& p = params;
    double collector = p.supplyVolts - current * p.collectorOhms;
    if (collector < p.minCollectorVolts)
        collector = p.minCollectorVolts;
    if (collector > p.supplyVolts)
        collector = p.supplyVolts;

    const double swing = (quiescentCollector - collector) / (p.collectorOhms * p.outputScale);

    const double y = highPassCoef * highPassState + (swing - lastCollector);
    lastCollector = swing;
    highPassState = y;

    return clampSafe (y, -2.0, 2.0);
}

double TransistorStage::process (double x) noexcept
{
    double target;
    double v = startSolve (x, drive, target);
    double current, slope;
    for (int updates = 0; updates < maxNewtonUpdates; ++updates)
    {
        currentAndSlope (v, current, slope);
        if (! newtonUpdate (v, current, slope, target))
            break;
    }
    return finish (loopCurrent (v, target));
}

void TransistorStage::processPair (TransistorStage& a, TransistorStage& b, double xa, double xb,
                                   double& ya, double& yb) noexcept
{
    double targetA, targetB;
    double va = a.startSolve (xa, a.drive, targetA);
    double vb = b.startSolve (xb, b.drive, targetB);
    double currentA, currentB, slopeA, slopeB;
    bool solvingA = true, solvingB = true;

    for (int updates = 0; updates < maxNewtonUpdates && (solvingA || solvingB); ++updates)
    {
        if (solvingA)
        {
            a.currentAndSlope (va, currentA, slopeA);
            solvingA = a.newtonUpdate (va, currentA, slopeA, targetA);
        }
        if (solvingB)
        {
            b.currentAndSlope (vb, currentB, slopeB);
            solvingB = b.newtonUpdate (vb, currentB, slopeB, targetB);
        }
    }

    ya = a.finish (a.loopCurrent (va, targetA));
    yb = b.finish (b.loopCurrent (vb, targetB));
}

namespace
{
/** The constants of a left and a right stage, one per lane. */
struct StagePairConstants
{
    __m128d thermalVoltage, temperatureFactor, saturationCurrent, emitterSlopeScale, logBiasCurrent, betaHighRange,
        betaLowRange, beta, betaToHigh, betaFromLow, highGainSlope, lowGainSlope, gainPeakCurvature,
        twiceGainPeakCurvature, emitterOhms, minStep, maxStep;
};

/** clampSafe to [0, 1] per lane for finite x: max (0, x) keeps a -0 as the scalar clamp does. */
[[gnu::always_inline]] inline __m128d clampUnitFinite (__m128d x) noexcept
{
    return _mm_min_pd (_mm_set1_pd (1.0), _mm_max_pd (_mm_setzero_pd(), x));
}

/** currentAndSlope per lane. Only conducting lanes (vbe above 0) keep their results, and
    for those the exponent lies in (0, 40] and the logarithm's argument at least 1e-6 and finite,
    so the fast maths need no range checks. */
[[gnu::always_inline]] inline void currentAndSlopePair (__m128d vbe, const StagePairConstants& k, __m128d& current,
                                                        __m128d& slope) noexcept
{
    const __m128d conducting = _mm_cmpgt_pd (vbe, _mm_setzero_pd());
    const __m128d ratio = _mm_div_pd (vbe, k.thermalVoltage);
    const __m128d e = fastExpPairInRange (_mm_min_pd (ratio, _mm_set1_pd (40.0)));
    const __m128d diode = _mm_mul_pd (_mm_mul_pd (_mm_sub_pd (e, _mm_set1_pd (1.0)), k.temperatureFactor),
                                      k.saturationCurrent);

    const __m128d milliAmps = _mm_mul_pd (_mm_set1_pd (1000.0), diode);
    const __m128d decade = _mm_mul_pd (fastLogPairNormal (_mm_max_pd (milliAmps, _mm_set1_pd (1e-6))),
                                       _mm_set1_pd (log10e));

    const __m128d offset = _mm_sub_pd (decade, k.logBiasCurrent);
    const __m128d tHigh = _mm_mul_pd (offset, k.betaHighRange);
    const __m128d gainHigh = _mm_add_pd (k.beta, _mm_mul_pd (k.betaToHigh, clampUnitFinite (tHigh)));
    const __m128d slopeHigh = _mm_and_pd (_mm_cmplt_pd (tHigh, _mm_set1_pd (1.0)), k.highGainSlope);
    const __m128d tLow = _mm_mul_pd (_mm_add_pd (decade, _mm_set1_pd (2.0)), k.betaLowRange);
    const __m128d gainLow = _mm_add_pd (_mm_set1_pd (200.0), _mm_mul_pd (k.betaFromLow, clampUnitFinite (tLow)));
    const __m128d slopeLow = _mm_and_pd (_mm_cmpgt_pd (tLow, _mm_setzero_pd()), k.lowGainSlope);
    const __m128d fromEdge = _mm_add_pd (offset, _mm_set1_pd (gainPeakHalfWidth));
    const __m128d gainPeak = _mm_add_pd (_mm_add_pd (k.beta, _mm_mul_pd (k.lowGainSlope, offset)),
                                         _mm_mul_pd (k.gainPeakCurvature, _mm_mul_pd (fromEdge, fromEdge)));
    const __m128d slopePeak = _mm_add_pd (k.lowGainSlope, _mm_mul_pd (k.twiceGainPeakCurvature, fromEdge));

    const __m128d above = _mm_cmpgt_pd (offset, _mm_set1_pd (gainPeakHalfWidth));
    const __m128d below = _mm_cmplt_pd (offset, _mm_set1_pd (-gainPeakHalfWidth));
    const __m128d gain = selectPair (above, gainHigh, selectPair (below, gainLow, gainPeak));
    const __m128d gainSlope = selectPair (above, slopeHigh, selectPair (below, slopeLow, slopePeak));

    current = _mm_and_pd (conducting, _mm_div_pd (_mm_mul_pd (diode, gain), k.beta));
    const __m128d unclamped = _mm_and_pd (conducting, _mm_cmplt_pd (ratio, _mm_set1_pd (40.0)));
    slope = _mm_and_pd (unclamped, _mm_mul_pd (_mm_mul_pd (e, _mm_add_pd (gain, _mm_mul_pd (gainSlope, _mm_set1_pd (log10e)))),
                                               k.emitterSlopeScale));
}

/** newtonUpdate per lane: lanes still solving take their step, and stop once it was below
    the tolerance. Returns the lanes still solving. */
[[gnu::always_inline]] inline __m128d newtonUpdatePair (__m128d& v, __m128d current, __m128d slope, __m128d target,
                                                        __m128d solving, const StagePairConstants& k) noexcept
{
    const __m128d h = _mm_mul_pd (current, k.emitterOhms);
    const __m128d ratio = _mm_div_pd (_mm_sub_pd (_mm_add_pd (h, v), target),
                                      _mm_add_pd (slope, _mm_set1_pd (1.0)));
    const __m128d step = clampSafePair (ratio, k.minStep, k.maxStep);
    v = _mm_sub_pd (v, _mm_and_pd (solving, step)); // v - 0 is v, signed zero and NaN included
    return _mm_and_pd (solving, _mm_cmpgt_pd (absPair (step), _mm_set1_pd (newtonTolerance)));
}
} // namespace

template <int samples>
void TransistorStage::processPairs (TransistorStage& a, TransistorStage& b, const double* x, const double* drives,
                                    double* y) noexcept
{
    // Lanes are left and right; register s holds sample s.
    double v[2 * samples], target[2 * samples], driveValue = 0.0;
    for (int s = 0; s < samples; ++s)
    {
        driveValue = clampSafe (drives[s], 0.0, 2.0);
        v[2 * s] = a.startSolve (x[2 * s], driveValue, target[2 * s]);
        v[2 * s + 1] = b.startSolve (x[2 * s + 1], driveValue, target[2 * s + 1]);
    }

    const auto& pa = a.params;
    const auto& pb = b.params;
    StagePairConstants k;
    k.thermalVoltage = _mm_setr_pd (pa.thermalVoltage, pb.thermalVoltage);
    k.temperatureFactor = _mm_setr_pd (a.temperatureFactor, b.temperatureFactor);
    k.saturationCurrent = _mm_setr_pd (pa.saturationCurrent, pb.saturationCurrent);
    k.emitterSlopeScale = _mm_setr_pd (a.emitterSlopeScale, b.emitterSlopeScale);
    k.logBiasCurrent = _mm_setr_pd (a.logBiasCurrent, b.logBiasCurrent);
    k.betaHighRange = _mm_setr_pd (a.betaHighRange, b.betaHighRange);
    k.betaLowRange = _mm_setr_pd (a.betaLowRange, b.betaLowRange);
    k.beta = _mm_setr_pd (pa.beta, pb.beta);
    k.betaToHigh = _mm_setr_pd (300.0 - pa.beta, 300.0 - pb.beta);
    k.betaFromLow = _mm_setr_pd (pa.beta - 200.0, pb.beta - 200.0);
    k.highGainSlope = _mm_setr_pd (a.highGainSlope, b.highGainSlope);
    k.lowGainSlope = _mm_setr_pd (a.lowGainSlope, b.lowGainSlope);
    k.gainPeakCurvature = _mm_setr_pd (a.gainPeakCurvature, b.gainPeakCurvature);
    k.twiceGainPeakCurvature = _mm_setr_pd (2.0 * a.gainPeakCurvature, 2.0 * b.gainPeakCurvature);
    k.emitterOhms = _mm_setr_pd (pa.emitterOhms, pb.emitterOhms);
    k.maxStep = _mm_setr_pd (4.0 * pa.thermalVoltage, 4.0 * pb.thermalVoltage);
    k.minStep = _mm_xor_pd (k.maxStep, _mm_set1_pd (-0.0));

    __m128d vs[samples], targets[samples], solving[samples];
    for (int s = 0; s < samples; ++s)
    {
        vs[s] = _mm_loadu_pd (v + 2 * s);
        targets[s] = _mm_loadu_pd (target + 2 * s);
        solving[s] = _mm_castsi128_pd (_mm_set1_epi32 (-1));
    }

    // A lane that has stopped keeps its v; the loop ends when every lane has.
    for (int updates = 0; updates < maxNewtonUpdates; ++updates)
    {
        __m128d currents[samples], slopes[samples];
#pragma GCC unroll 8
        for (int s = 0; s < samples; ++s)
            currentAndSlopePair (vs[s], k, currents[s], slopes[s]);

        __m128d anySolving = _mm_setzero_pd();
#pragma GCC unroll 8
        for (int s = 0; s < samples; ++s)
        {
            solving[s] = newtonUpdatePair (vs[s], currents[s], slopes[s], targets[s], solving[s], k);
            anySolving = _mm_or_pd (anySolving, solving[s]);
        }
        if (_mm_movemask_pd (anySolving) == 0)
            break;
    }

    double current[2 * samples];
    for (int s = 0; s < samples; ++s)
        _mm_storeu_pd (current + 2 * s, _mm_div_pd (_mm_sub_pd (targets[s], vs[s]), k.emitterOhms));

    a.drive = b.drive = driveValue;
    for (int s = 0; s < samples; ++s)
    {
        y[2 * s] = a.finish (current[2 * s]);
        y[2 * s + 1] = b.finish (current[2 * s + 1]);
    }
}

#if OMBRIX_HAS_WIDE_LANES
namespace
{
/** The constants of a left and a right stage, in lanes left, right, left, right. */
struct StageQuadConstants
{
    __m256d thermalVoltage, temperatureFactor, saturationCurrent, emitterSlopeScale, logBiasCurrent, betaHighRange,
        betaLowRange, beta, betaToHigh, betaFromLow, highGainSlope, lowGainSlope, gainPeakCurvature,
        twiceGainPeakCurvature, emitterOhms, minStep, maxStep;
};

/** clampUnitFinite in four lanes. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d clampUnitFiniteQuad (__m256d x) noexcept
{
    return _mm256_min_pd (_mm256_set1_pd (1.0), _mm256_max_pd (_mm256_setzero_pd(), x));
}

/** currentAndSlopePair in four lanes, operation for operation. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline void currentAndSlopeQuad (__m256d vbe, const StageQuadConstants& k,
                                                                           __m256d& current, __m256d& slope) noexcept
{
    const __m256d conducting = greaterQuad (vbe, _mm256_setzero_pd());
    const __m256d ratio = _mm256_div_pd (vbe, k.thermalVoltage);
    const __m256d e = fastExpQuadInRange (_mm256_min_pd (ratio, _mm256_set1_pd (40.0)));
    const __m256d diode = _mm256_mul_pd (_mm256_mul_pd (_mm256_sub_pd (e, _mm256_set1_pd (1.0)), k.temperatureFactor),
                                         k.saturationCurrent);

    const __m256d milliAmps = _mm256_mul_pd (_mm256_set1_pd (1000.0), diode);
    const __m256d decade = _mm256_mul_pd (fastLogQuadNormal (_mm256_max_pd (milliAmps, _mm256_set1_pd (1e-6))),
                                          _mm256_set1_pd (log10e));

    const __m256d offset = _mm256_sub_pd (decade, k.logBiasCurrent);
    const __m256d tHigh = _mm256_mul_pd (offset, k.betaHighRange);
    const __m256d gainHigh = _mm256_add_pd (k.beta, _mm256_mul_pd (k.betaToHigh, clampUnitFiniteQuad (tHigh)));
    const __m256d slopeHigh = _mm256_and_pd (lessQuad (tHigh, _mm256_set1_pd (1.0)), k.highGainSlope);
    const __m256d tLow = _mm256_mul_pd (_mm256_add_pd (decade, _mm256_set1_pd (2.0)), k.betaLowRange);
    const __m256d gainLow = _mm256_add_pd (_mm256_set1_pd (200.0), _mm256_mul_pd (k.betaFromLow, clampUnitFiniteQuad (tLow)));
    const __m256d slopeLow = _mm256_and_pd (greaterQuad (tLow, _mm256_setzero_pd()), k.lowGainSlope);
    const __m256d fromEdge = _mm256_add_pd (offset, _mm256_set1_pd (gainPeakHalfWidth));
    const __m256d gainPeak = _mm256_add_pd (_mm256_add_pd (k.beta, _mm256_mul_pd (k.lowGainSlope, offset)),
                                            _mm256_mul_pd (k.gainPeakCurvature, _mm256_mul_pd (fromEdge, fromEdge)));
    const __m256d slopePeak = _mm256_add_pd (k.lowGainSlope, _mm256_mul_pd (k.twiceGainPeakCurvature, fromEdge));

    const __m256d above = greaterQuad (offset, _mm256_set1_pd (gainPeakHalfWidth));
    const __m256d below = lessQuad (offset, _mm256_set1_pd (-gainPeakHalfWidth));
    const __m256d gain = selectQuad (above, gainHigh, selectQuad (below, gainLow, gainPeak));
    const __m256d gainSlope = selectQuad (above, slopeHigh, selectQuad (below, slopeLow, slopePeak));

    current = _mm256_and_pd (conducting, _mm256_div_pd (_mm256_mul_pd (diode, gain), k.beta));
    const __m256d unclamped = _mm256_and_pd (conducting, lessQuad (ratio, _mm256_set1_pd (40.0)));
    slope = _mm256_and_pd (unclamped, _mm256_mul_pd (_mm256_mul_pd (e, _mm256_add_pd (gain, _mm256_mul_pd (gainSlope, _mm256_set1_pd (log10e)))),
                                                     k.emitterSlopeScale));
}

/** newtonUpdatePair in four lanes, operation for operation. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d newtonUpdateQuad (__m256d& v, __m256d current, __m256d slope, __m256d target,
                                                                           __m256d solving, const StageQuadConstants& k) noexcept
{
    const __m256d h = _mm256_mul_pd (current, k.emitterOhms);
    const __m256d ratio = _mm256_div_pd (_mm256_sub_pd (_mm256_add_pd (h, v), target),
                                         _mm256_add_pd (slope, _mm256_set1_pd (1.0)));
    const __m256d step = clampSafeQuad (ratio, k.minStep, k.maxStep);
    v = _mm256_sub_pd (v, _mm256_and_pd (solving, step));
    return _mm256_and_pd (solving, greaterQuad (absQuad (step), _mm256_set1_pd (newtonTolerance)));
}
} // namespace
#endif

void TransistorStage::processEightPairsWide (TransistorStage& a, TransistorStage& b, const double (&x)[16],
                                             const double (&drives)[8], double (&y)[16]) noexcept
{
#if OMBRIX_HAS_WIDE_LANES
    using stagequad::leftRightTwice;
    // Register r holds samples 2r and 2r + 1, each as (left, right): the layout x and y have.
    constexpr int registers = 4;
    const auto& pa = a.params;
    const auto& pb = b.params;

    double driveValues[8];
    for (int s = 0; s < 8; ++s)
        driveValues[s] = clampSafe (drives[s], 0.0, 2.0);

    // startSolve, lane by lane in the same order.
    const __m256d inputScale = leftRightTwice (pa.inputScale, pb.inputScale);
    const __m256d targetBase = leftRightTwice (pa.biasCurrentMa * 0.001 * pa.emitterOhms + pa.vbeBias,
                                               pb.biasCurrentMa * 0.001 * pb.emitterOhms + pb.vbeBias);
    const __m256d startSlope = leftRightTwice (a.restingSlopeInverse, b.restingSlopeInverse);
    const __m256d restingVbe = leftRightTwice (a.restingVbe, b.restingVbe);

    __m256d vs[registers], targets[registers], solving[registers];
    for (int r = 0; r < registers; ++r)
    {
        const __m256d drive = _mm256_setr_pd (driveValues[2 * r], driveValues[2 * r], driveValues[2 * r + 1], driveValues[2 * r + 1]);
        const __m256d u = clampSafeQuad (_mm256_mul_pd (_mm256_mul_pd (drive, inputScale), _mm256_loadu_pd (x + 4 * r)),
                                         _mm256_set1_pd (-1000.0), _mm256_set1_pd (1000.0));
        targets[r] = _mm256_add_pd (targetBase, u);
        vs[r] = _mm256_add_pd (_mm256_mul_pd (u, startSlope), restingVbe);
        solving[r] = _mm256_castsi256_pd (_mm256_set1_epi32 (-1));
    }

    StageQuadConstants k;
    k.thermalVoltage = leftRightTwice (pa.thermalVoltage, pb.thermalVoltage);
    k.temperatureFactor = leftRightTwice (a.temperatureFactor, b.temperatureFactor);
    k.saturationCurrent = leftRightTwice (pa.saturationCurrent, pb.saturationCurrent);
    k.emitterSlopeScale = leftRightTwice (a.emitterSlopeScale, b.emitterSlopeScale);
    k.logBiasCurrent = leftRightTwice (a.logBiasCurrent, b.logBiasCurrent);
    k.betaHighRange = leftRightTwice (a.betaHighRange, b.betaHighRange);
    k.betaLowRange = leftRightTwice (a.betaLowRange, b.betaLowRange);
    k.beta = leftRightTwice (pa.beta, pb.beta);
    k.betaToHigh = leftRightTwice (300.0 - pa.beta, 300.0 - pb.beta);
    k.betaFromLow = leftRightTwice (pa.beta - 200.0, pb.beta - 200.0);
    k.highGainSlope = leftRightTwice (a.highGainSlope, b.highGainSlope);
    k.lowGainSlope = leftRightTwice (a.lowGainSlope, b.lowGainSlope);
    k.gainPeakCurvature = leftRightTwice (a.gainPeakCurvature, b.gainPeakCurvature);
    k.twiceGainPeakCurvature = leftRightTwice (2.0 * a.gainPeakCurvature, 2.0 * b.gainPeakCurvature);
    k.emitterOhms = leftRightTwice (pa.emitterOhms, pb.emitterOhms);
    k.maxStep = leftRightTwice (4.0 * pa.thermalVoltage, 4.0 * pb.thermalVoltage);
    k.minStep = _mm256_xor_pd (k.maxStep, _mm256_set1_pd (-0.0));

    // The two-lane kernel's loop.
    for (int updates = 0; updates < maxNewtonUpdates; ++updates)
    {
        __m256d currents[registers], slopes[registers];
#pragma GCC unroll 4
        for (int r = 0; r < registers; ++r)
            currentAndSlopeQuad (vs[r], k, currents[r], slopes[r]);

        __m256d anySolving = _mm256_setzero_pd();
#pragma GCC unroll 4
        for (int r = 0; r < registers; ++r)
        {
            solving[r] = newtonUpdateQuad (vs[r], currents[r], slopes[r], targets[r], solving[r], k);
            anySolving = _mm256_or_pd (anySolving, solving[r]);
        }
        if (_mm256_movemask_pd (anySolving) == 0)
            break;
    }

    // finish: the collector and its swing lane by lane, then the coupling high-pass sample
    // after sample, both stages side by side.
    const __m256d supply = leftRightTwice (pa.supplyVolts, pb.supplyVolts);
    const __m256d collectorOhms = leftRightTwice (pa.collectorOhms, pb.collectorOhms);
    const __m256d minCollector = leftRightTwice (pa.minCollectorVolts, pb.minCollectorVolts);
    const __m256d quiescent = leftRightTwice (a.quiescentCollector, b.quiescentCollector);
    const __m256d swingDivisor = leftRightTwice (pa.collectorOhms * pa.outputScale, pb.collectorOhms * pb.outputScale);

    const __m128d coef = _mm_setr_pd (a.highPassCoef, b.highPassCoef);
    __m128d state = _mm_setr_pd (a.highPassState, b.highPassState);
    __m128d last = _mm_setr_pd (a.lastCollector, b.lastCollector);
    for (int r = 0; r < registers; ++r)
    {
        const __m256d current = _mm256_div_pd (_mm256_sub_pd (targets[r], vs[r]), k.emitterOhms);
        __m256d collector = _mm256_sub_pd (supply, _mm256_mul_pd (current, collectorOhms));
        collector = selectQuad (lessQuad (collector, minCollector), minCollector, collector);
        collector = selectQuad (greaterQuad (collector, supply), supply, collector);
        const __m256d swing = _mm256_div_pd (_mm256_sub_pd (quiescent, collector), swingDivisor);

        const __m256d out = stagequad::couplingTwoSamples (swing, coef, state, last);
        _mm256_storeu_pd (y + 4 * r, clampSafeQuad (out, _mm256_set1_pd (-2.0), _mm256_set1_pd (2.0)));
    }

    _mm_storel_pd (&a.highPassState, state);
    _mm_storeh_pd (&b.highPassState, state);
    _mm_storel_pd (&a.lastCollector, last);
    _mm_storeh_pd (&b.lastCollector, last);
    a.drive = b.drive = driveValues[7];
#else
    processPairs<8> (a, b, x, drives, y);
#endif
}

void TransistorStage::processTwoPairs (TransistorStage& a, TransistorStage& b, const double (&x)[4],
                                       double drive0, double drive1, double (&y)[4]) noexcept
{
    const double drives[2] = { drive0, drive1 };
    processPairs<2> (a, b, x, drives, y);
}

void TransistorStage::processEightPairs (TransistorStage& a, TransistorStage& b, const double (&x)[16],
                                         const double (&drives)[8], double (&y)[16]) noexcept
{
    processPairs<8> (a, b, x, drives, y);
}

} // namespace ombrix::circuits
