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
        { 1e-14, 0.02585, 500.0, 2.0,   24.0,   4700.0, 1000.0, 0.673, 0.25, 0.000125, 0.2 },
    };

    constexpr double betaTolerance = 0.005;
    constexpr double vbeBiasTolerance = 0.04;
    constexpr double saturationCurrentTolerance = 0.003;

    constexpr double log10e = 0.4342944819032518;
    constexpr double twentyHzRadians = 125.66370614359172;  // 2 pi 20
    constexpr int maxNewtonUpdates = 8;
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

    newtonStartSlope = p.biasCurrentMa * 0.001 / p.thermalVoltage * p.emitterOhms + 1.0;
    temperatureFactor = fastExp (-temperatureOffset / p.thermalVoltage);
}

inline double TransistorStage::transistorCurrent (double vbe) const noexcept
{
    if (! (vbe > 0.0))
        return 0.0;

    const auto& p = params;
    double exponent = vbe / p.thermalVoltage;
    if (exponent > 40.0)
        exponent = 40.0;

    const double current = (fastExp (exponent) - 1.0) * temperatureFactor * p.saturationCurrent;

    const double milliAmps = 1000.0 * current;
    const double decade = fastLog (milliAmps > 1e-6 ? milliAmps : 1e-6) * log10e;

    // The current gain rises toward 300 at 100 mA and falls toward 200 at 10 uA.
    double gain;
    if (decade > logBiasCurrent)
        gain = p.beta + (300.0 - p.beta) * clampSafe ((decade - logBiasCurrent) * betaHighRange, 0.0, 1.0);
    else
        gain = 200.0 + (p.beta - 200.0) * clampSafe ((decade + 2.0) * betaLowRange, 0.0, 1.0);

    return current * gain / p.beta;
}

inline double TransistorStage::startSolve (double x, double driveValue, double& target) const noexcept
{
    const auto& p = params;
    const double u = driveValue * p.inputScale * x;
    const double quiescentCurrent = p.biasCurrentMa * 0.001;
    target = quiescentCurrent * p.emitterOhms + p.vbeBias + u;

    // Newton on the emitter loop v + Ie(v) Re = target starts from the small-signal guess.
    return u / newtonStartSlope + p.vbeBias;
}

inline bool TransistorStage::newtonUpdate (double& v, double current, double target) const noexcept
{
    const auto& p = params;
    const double maxStep = 4.0 * p.thermalVoltage;
    const double h = current * p.emitterOhms;
    const double step = clampSafe ((h + v - target) / (h / p.thermalVoltage + 1.0), -maxStep, maxStep);
    if (std::abs (step) < 1e-6)
        return false;
    v -= step;
    return true;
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
    double current = 0.0;
    for (int updates = 0;; ++updates)
    {
        current = transistorCurrent (v);
        if (updates == maxNewtonUpdates || ! newtonUpdate (v, current, target))
            break;
    }
    return finish (current);
}

void TransistorStage::processPair (TransistorStage& a, TransistorStage& b, double xa, double xb,
                                   double& ya, double& yb) noexcept
{
    double targetA, targetB;
    double va = a.startSolve (xa, a.drive, targetA);
    double vb = b.startSolve (xb, b.drive, targetB);
    double currentA = 0.0, currentB = 0.0;
    bool solvingA = true, solvingB = true;

    for (int updates = 0; solvingA || solvingB; ++updates)
    {
        if (solvingA)
        {
            currentA = a.transistorCurrent (va);
            solvingA = updates < maxNewtonUpdates && a.newtonUpdate (va, currentA, targetA);
        }
        if (solvingB)
        {
            currentB = b.transistorCurrent (vb);
            solvingB = updates < maxNewtonUpdates && b.newtonUpdate (vb, currentB, targetB);
        }
    }

    ya = a.finish (currentA);
    yb = b.finish (currentB);
}

namespace
{
    /** The constants of a left and a right stage, one per lane. */
    struct StagePairConstants
    {
        __m128d thermalVoltage, temperatureFactor, saturationCurrent, logBiasCurrent, betaHighRange,
            betaLowRange, beta, betaToHigh, betaFromLow, emitterOhms, minStep, maxStep;
    };

    /** clampSafe to [0, 1] per lane for finite x: max (0, x) keeps a -0 as the scalar clamp does. */
    [[gnu::always_inline]] inline __m128d clampUnitFinite (__m128d x) noexcept
    {
        return _mm_min_pd (_mm_set1_pd (1.0), _mm_max_pd (_mm_setzero_pd(), x));
    }

    /** transistorCurrent per lane. Only conducting lanes (vbe above 0) keep their result, and
        for those the exponent lies in (0, 40] and the logarithm's argument at least 1e-6 and finite,
        so the fast maths need no range checks. */
    [[gnu::always_inline]] inline __m128d transistorCurrentPair (__m128d vbe, const StagePairConstants& k) noexcept
    {
        const __m128d conducting = _mm_cmpgt_pd (vbe, _mm_setzero_pd());
        const __m128d exponent = _mm_min_pd (_mm_div_pd (vbe, k.thermalVoltage), _mm_set1_pd (40.0));
        const __m128d current = _mm_mul_pd (_mm_mul_pd (_mm_sub_pd (fastExpPairInRange (exponent), _mm_set1_pd (1.0)),
                                                        k.temperatureFactor),
                                            k.saturationCurrent);

        const __m128d milliAmps = _mm_mul_pd (_mm_set1_pd (1000.0), current);
        const __m128d floor = _mm_set1_pd (1e-6);
        const __m128d decade = _mm_mul_pd (fastLogPairNormal (_mm_max_pd (milliAmps, floor)),
                                           _mm_set1_pd (log10e));

        const __m128d high = _mm_add_pd (k.beta, _mm_mul_pd (k.betaToHigh,
                                                             clampUnitFinite (_mm_mul_pd (_mm_sub_pd (decade, k.logBiasCurrent), k.betaHighRange))));
        const __m128d low = _mm_add_pd (_mm_set1_pd (200.0), _mm_mul_pd (k.betaFromLow,
                                                                          clampUnitFinite (_mm_mul_pd (_mm_add_pd (decade, _mm_set1_pd (2.0)), k.betaLowRange))));
        const __m128d gain = selectPair (_mm_cmpgt_pd (decade, k.logBiasCurrent), high, low);

        return _mm_and_pd (conducting, _mm_div_pd (_mm_mul_pd (current, gain), k.beta));
    }

    /** newtonUpdate per lane: lanes still solving take their step; a lane whose step is
        below the tolerance stops (and leaves v as it is). Returns the lanes still solving. */
    [[gnu::always_inline]] inline __m128d newtonUpdatePair (__m128d& v, __m128d current, __m128d target, __m128d solving,
                                                            const StagePairConstants& k) noexcept
    {
        const __m128d h = _mm_mul_pd (current, k.emitterOhms);
        const __m128d ratio = _mm_div_pd (_mm_sub_pd (_mm_add_pd (h, v), target),
                                          _mm_add_pd (_mm_div_pd (h, k.thermalVoltage), _mm_set1_pd (1.0)));
        const __m128d step = clampSafePair (ratio, k.minStep, k.maxStep);
        const __m128d magnitude = absPair (step);
        const __m128d stepping = _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (1e-6)), solving);
        v = _mm_sub_pd (v, _mm_and_pd (stepping, step));   // v - 0 is v, signed zero and NaN included
        return stepping;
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
    k.logBiasCurrent = _mm_setr_pd (a.logBiasCurrent, b.logBiasCurrent);
    k.betaHighRange = _mm_setr_pd (a.betaHighRange, b.betaHighRange);
    k.betaLowRange = _mm_setr_pd (a.betaLowRange, b.betaLowRange);
    k.beta = _mm_setr_pd (pa.beta, pb.beta);
    k.betaToHigh = _mm_setr_pd (300.0 - pa.beta, 300.0 - pb.beta);
    k.betaFromLow = _mm_setr_pd (pa.beta - 200.0, pb.beta - 200.0);
    k.emitterOhms = _mm_setr_pd (pa.emitterOhms, pb.emitterOhms);
    k.maxStep = _mm_setr_pd (4.0 * pa.thermalVoltage, 4.0 * pb.thermalVoltage);
    k.minStep = _mm_xor_pd (k.maxStep, _mm_set1_pd (-0.0));

    __m128d vs[samples], targets[samples], currents[samples], solving[samples];
    for (int s = 0; s < samples; ++s)
    {
        vs[s] = _mm_loadu_pd (v + 2 * s);
        targets[s] = _mm_loadu_pd (target + 2 * s);
        currents[s] = _mm_setzero_pd();
        solving[s] = _mm_castsi128_pd (_mm_set1_epi32 (-1));
    }

    // A lane that has stopped keeps its v, so evaluating its current again gives the same
    // value: only a register whose lanes have both stopped is left alone.
    for (int updates = 0;; ++updates)
    {
#pragma GCC unroll 8
        for (int s = 0; s < samples; ++s)
            currents[s] = transistorCurrentPair (vs[s], k);
        if (updates == maxNewtonUpdates)
            break;

        __m128d anySolving = _mm_setzero_pd();
#pragma GCC unroll 8
        for (int s = 0; s < samples; ++s)
        {
            solving[s] = newtonUpdatePair (vs[s], currents[s], targets[s], solving[s], k);
            anySolving = _mm_or_pd (anySolving, solving[s]);
        }
        if (_mm_movemask_pd (anySolving) == 0)
            break;
    }

    double current[2 * samples];
    for (int s = 0; s < samples; ++s)
        _mm_storeu_pd (current + 2 * s, currents[s]);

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
        __m256d thermalVoltage, temperatureFactor, saturationCurrent, logBiasCurrent, betaHighRange,
            betaLowRange, beta, betaToHigh, betaFromLow, emitterOhms, minStep, maxStep;
    };

    /** clampUnitFinite in four lanes. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d clampUnitFiniteQuad (__m256d x) noexcept
    {
        return _mm256_min_pd (_mm256_set1_pd (1.0), _mm256_max_pd (_mm256_setzero_pd(), x));
    }

    /** transistorCurrentPair in four lanes, operation for operation. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d transistorCurrentQuad (__m256d vbe, const StageQuadConstants& k) noexcept
    {
        const __m256d conducting = greaterQuad (vbe, _mm256_setzero_pd());
        const __m256d exponent = _mm256_min_pd (_mm256_div_pd (vbe, k.thermalVoltage), _mm256_set1_pd (40.0));
        const __m256d current = _mm256_mul_pd (_mm256_mul_pd (_mm256_sub_pd (fastExpQuadInRange (exponent), _mm256_set1_pd (1.0)),
                                                              k.temperatureFactor),
                                               k.saturationCurrent);

        const __m256d milliAmps = _mm256_mul_pd (_mm256_set1_pd (1000.0), current);
        const __m256d floor = _mm256_set1_pd (1e-6);
        const __m256d decade = _mm256_mul_pd (fastLogQuadNormal (_mm256_max_pd (milliAmps, floor)),
                                              _mm256_set1_pd (log10e));

        const __m256d high = _mm256_add_pd (k.beta, _mm256_mul_pd (k.betaToHigh,
                                                                   clampUnitFiniteQuad (_mm256_mul_pd (_mm256_sub_pd (decade, k.logBiasCurrent), k.betaHighRange))));
        const __m256d low = _mm256_add_pd (_mm256_set1_pd (200.0), _mm256_mul_pd (k.betaFromLow,
                                                                                   clampUnitFiniteQuad (_mm256_mul_pd (_mm256_add_pd (decade, _mm256_set1_pd (2.0)), k.betaLowRange))));
        const __m256d gain = selectQuad (greaterQuad (decade, k.logBiasCurrent), high, low);

        return _mm256_and_pd (conducting, _mm256_div_pd (_mm256_mul_pd (current, gain), k.beta));
    }

    /** newtonUpdatePair in four lanes, operation for operation. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d newtonUpdateQuad (__m256d& v, __m256d current, __m256d target, __m256d solving,
                                                                               const StageQuadConstants& k) noexcept
    {
        const __m256d h = _mm256_mul_pd (current, k.emitterOhms);
        const __m256d ratio = _mm256_div_pd (_mm256_sub_pd (_mm256_add_pd (h, v), target),
                                             _mm256_add_pd (_mm256_div_pd (h, k.thermalVoltage), _mm256_set1_pd (1.0)));
        const __m256d step = clampSafeQuad (ratio, k.minStep, k.maxStep);
        const __m256d magnitude = absQuad (step);
        const __m256d stepping = _mm256_andnot_pd (lessQuad (magnitude, _mm256_set1_pd (1e-6)), solving);
        v = _mm256_sub_pd (v, _mm256_and_pd (stepping, step));
        return stepping;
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
    const __m256d startSlope = leftRightTwice (a.newtonStartSlope, b.newtonStartSlope);
    const __m256d vbeBias = leftRightTwice (pa.vbeBias, pb.vbeBias);

    __m256d vs[registers], targets[registers], currents[registers], solving[registers];
    for (int r = 0; r < registers; ++r)
    {
        const __m256d drive = _mm256_setr_pd (driveValues[2 * r], driveValues[2 * r], driveValues[2 * r + 1], driveValues[2 * r + 1]);
        const __m256d u = _mm256_mul_pd (_mm256_mul_pd (drive, inputScale), _mm256_loadu_pd (x + 4 * r));
        targets[r] = _mm256_add_pd (targetBase, u);
        vs[r] = _mm256_add_pd (_mm256_div_pd (u, startSlope), vbeBias);
        currents[r] = _mm256_setzero_pd();
        solving[r] = _mm256_castsi256_pd (_mm256_set1_epi32 (-1));
    }

    StageQuadConstants k;
    k.thermalVoltage = leftRightTwice (pa.thermalVoltage, pb.thermalVoltage);
    k.temperatureFactor = leftRightTwice (a.temperatureFactor, b.temperatureFactor);
    k.saturationCurrent = leftRightTwice (pa.saturationCurrent, pb.saturationCurrent);
    k.logBiasCurrent = leftRightTwice (a.logBiasCurrent, b.logBiasCurrent);
    k.betaHighRange = leftRightTwice (a.betaHighRange, b.betaHighRange);
    k.betaLowRange = leftRightTwice (a.betaLowRange, b.betaLowRange);
    k.beta = leftRightTwice (pa.beta, pb.beta);
    k.betaToHigh = leftRightTwice (300.0 - pa.beta, 300.0 - pb.beta);
    k.betaFromLow = leftRightTwice (pa.beta - 200.0, pb.beta - 200.0);
    k.emitterOhms = leftRightTwice (pa.emitterOhms, pb.emitterOhms);
    k.maxStep = leftRightTwice (4.0 * pa.thermalVoltage, 4.0 * pb.thermalVoltage);
    k.minStep = _mm256_xor_pd (k.maxStep, _mm256_set1_pd (-0.0));

    // The two-lane kernel's loop: stopped lanes keep their v, so their current comes out the same.
    for (int updates = 0;; ++updates)
    {
#pragma GCC unroll 4
        for (int r = 0; r < registers; ++r)
            currents[r] = transistorCurrentQuad (vs[r], k);
        if (updates == maxNewtonUpdates)
            break;

        __m256d anySolving = _mm256_setzero_pd();
#pragma GCC unroll 4
        for (int r = 0; r < registers; ++r)
        {
            solving[r] = newtonUpdateQuad (vs[r], currents[r], targets[r], solving[r], k);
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
        __m256d collector = _mm256_sub_pd (supply, _mm256_mul_pd (currents[r], collectorOhms));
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
