#include "circuits/stages/TubeStage.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/stages/StageQuadLanes.h"

#include <algorithm>
#include <cmath>

namespace ombrix::circuits
{

namespace
{
constexpr TubeParams tubeTypes[] = {
    // mu   exp  kg1    kp     kvb   supply  Rp       bias  in   out
    { 35.0, 1.4, 780.0, 320.0, 50.0, 250.0, 27000.0, -2.0, 2.5, 0.08 },
};

constexpr double muTolerance = 0.1;
constexpr double kg1Tolerance = 0.15;
constexpr double kpTolerance = 0.08;
constexpr double gridBiasTolerance = 100.0; // times a uniform value in [-0.001, 0.001)
constexpr double exponentTolerance = 0.02;

// The re-calibration keeps a varied tube's small-signal gain within +-0.2 dB.
constexpr double calibrationLow = 0.97724;
constexpr double calibrationHigh = 1.02329;

constexpr double twentyHzRadians = 125.66370614359172; // 2 pi 20

/** sqrt(Vp^2 + kvb), the plate term of the Koren equation; 0 for a non-positive sum. */
double korenPlateRoot (double plateVolts, double kvb) noexcept
{
    const double c = plateVolts * plateVolts + kvb;
    return c > 0.0 ? fastExp (0.5 * fastLog (c)) : 0.0;
}

/** The Koren current from its pre-computed plate terms. */
double korenCurrent (double gridVolts, double plateRoot, double inverseMu, double kp,
                     double plateOverKp, double exponent, double kg1) noexcept
{
    const double b = (gridVolts / plateRoot + inverseMu) * kp;
    const double e = b > 0.0 ? b + log1pFast (fastExp (-b)) : log1pFast (fastExp (b));
    const double a = plateOverKp * e;
    if (! (a > 0.0))
        return 0.0;
    return fastExp (exponent * fastLog (a)) / kg1;
}

double transconductance (double plateVolts, const TubeParams& p) noexcept
{
    return (tubePlateCurrent (plateVolts, p.gridBias + 0.05, p)
            - tubePlateCurrent (plateVolts, p.gridBias - 0.05, p))
           * 10.0;
}

/** Plate voltage at which the load line meets the tube at the bias grid voltage. */
double solvePlate (const TubeParams& p) noexcept
{
    const auto f = [&p] (double plateVolts) {
        return plateVolts - (p.plateSupply - tubePlateCurrent (plateVolts, p.gridBias, p) * p.plateResistor);
    };

    double lo = 1.0;
    double hi = p.plateSupply;
    double fLo = f (lo);
    if (! (fLo * f (hi) <= 0.0))
        return p.plateSupply / 2.0;

    // Every sample's swing is measured from this point and its gain taken here: halve
    // until the bracket holds two neighbouring numbers (about 60 halvings, run only when
    // the type or the tolerances change), so that no stopping rule shifts either.
    for (int halving = 0; halving < 100; ++halving)
    {
        const double mid = (lo + hi) / 2.0;
        if (! (mid > lo && mid < hi))
            break;

        const double fMid = f (mid);
        if (fMid == 0.0)
            return mid;

        if ((fMid < 0.0) != (fLo < 0.0))
        {
            hi = mid;
        }
        else
        {
            lo = mid;
            fLo = fMid;
        }
    }
    return (lo + hi) / 2.0;
}
} // namespace

TubeParams getTubeParams (int type) noexcept
{
    constexpr int count = static_cast<int> (sizeof (tubeTypes) / sizeof (tubeTypes[0]));
    return tubeTypes[type >= 0 && type < count ? type : 0];
}

double log1pFast (double x) noexcept
{
    if (std::abs (x) >= 0.5)
        return fastLog (x + 1.0);

    const double s = x / (x + 2.0);
    const double s2 = s * s;
    return s * (2.0 + s2 * (0.6666666666666666 + s2 * (0.4 + s2 * (0.2857142857142857 + 0.2222222222222222 * s2))));
}

double tubePlateCurrent (double plateVolts, double gridVolts, const TubeParams& p) noexcept
{
    return korenCurrent (gridVolts, korenPlateRoot (plateVolts, p.kvb), 1.0 / p.mu, p.kp,
                         plateVolts / p.kp, p.exponent, p.kg1);
}

TubeStage::TubeStage()
{
    setType (0);
    prepare (48000.0);
    reset();
}

void TubeStage::setType (int newType)
{
    if (typeSet && newType == type)
        return;

    type = newType;
    typeSet = true;
    params = getTubeParams (type);
    solveOperatingPoint();
    lastPlateSwing = 0.0;
    highPassState = 0.0;
    gridCharge = 0.0;
}

void TubeStage::solveOperatingPoint() noexcept
{
    quiescentPlate = solvePlate (params);
    quiescentCurrent = tubePlateCurrent (quiescentPlate, params.gridBias, params);
    updatePlateTerms();
}

void TubeStage::updatePlateTerms() noexcept
{
    plateRoot = korenPlateRoot (quiescentPlate, params.kvb);
    inverseMu = 1.0 / params.mu;
    plateOverKp = quiescentPlate / params.kp;
    heatedKg1 = params.kg1 / heater;
}

void TubeStage::randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread)
{
    spread = newSpread;
    streamState = saltIndexKey (seed, salt, index, kTubeStageFallback);
    const TubeParams nominal = getTubeParams (type);
    params = nominal;

    params.mu *= 1.0 + nextBipolar (streamState) * spread * muTolerance;
    params.kg1 *= 1.0 + nextBipolar (streamState) * spread * kg1Tolerance;
    params.kp *= 1.0 + nextBipolar (streamState) * spread * kpTolerance;
    params.gridBias += spread * gridBiasTolerance * (nextUniform (streamState) * 0.002 - 0.001);
    params.exponent *= 1.0 + nextBipolar (streamState) * spread * exponentTolerance;

    if (! (params.mu >= 1.0))
        params.mu = 1.0;
    if (! (params.kg1 >= 1.0))
        params.kg1 = 1.0;
    if (! (params.kp >= 1.0))
        params.kp = 1.0;
    params.exponent = clampSafe (params.exponent, 0.5, 3.0);

    const double variedPlate = solvePlate (params);
    const double gmVaried = transconductance (variedPlate, params);
    const double gmNominal = transconductance (solvePlate (nominal), nominal);

    quiescentPlate = variedPlate;
    quiescentCurrent = tubePlateCurrent (quiescentPlate, params.gridBias, params);

    const double ratio = std::max (gmVaried, 1e-12) / std::max (gmNominal, 1e-12);
    const double k = ratio / clampSafe (ratio, calibrationLow, calibrationHigh);
    if (k > 1e-6 && std::isfinite (k))
        params.outputScale *= k;

    updatePlateTerms();
}

void TubeStage::prepare (double newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    highPassCoef = std::exp (-twentyHzRadians / sampleRate);
    gridDecay = std::exp (-10.0 / sampleRate);
    gridChargeCoef = 1.0 - std::exp (-1000.0 / sampleRate);
}

void TubeStage::reset() noexcept
{
    lastPlateSwing = 0.0;
    highPassState = 0.0;
    gridCharge = 0.0;
}

void TubeStage::setDrive (double newDrive) noexcept
{
    drive = clampSafe (newDrive, 0.0, 2.0);
}

void TubeStage::setHeater (double newHeater) noexcept
{
    const double clamped = clampSafe (newHeater, 0.9, 1.1);
    if (clamped == heater)
        return;
    heater = clamped;
    heatedKg1 = params.kg1 / heater;
}

double TubeStage::process (double x) noexcept
{
    const auto& p = params;
    gridCharge *= gridDecay;

    const double grid = drive * p.inputScale * x + p.gridBias - gridCharge;
    if (grid > 0.0)
        gridCharge += grid * gridChargeCoef;

    // The plate voltage fed to the tube equation is the quiescent one (no plate feedback).
    const double plateCurrent = korenCurrent (grid, plateRoot, inverseMu, p.kp, plateOverKp, p.exponent, heatedKg1);

    double plate = p.plateSupply - plateCurrent * p.plateResistor;
    if (plate > p.plateSupply)
        plate = p.plateSupply;
    if (! (plate >= 1.0))
        plate = 1.0;

    const double swing = (plate - quiescentPlate) / (p.plateResistor * p.outputScale);

    const double y = highPassCoef * highPassState + (swing - lastPlateSwing);
    lastPlateSwing = swing;
    highPassState = y;

    return fastTanh (y);
}

namespace
{
/** log1pFast per lane for x in [0, 1] (what the Koren current feeds it): the two branches
    share one division, their numerators and denominators selected per lane. */
[[gnu::always_inline]] inline __m128d log1pFastPairUnit (__m128d x) noexcept
{
    const auto seriesAt = [] (__m128d s, __m128d t) {
        __m128d series = _mm_add_pd (_mm_set1_pd (0.2857142857142857), _mm_mul_pd (_mm_set1_pd (0.2222222222222222), t));
        series = _mm_add_pd (_mm_set1_pd (0.4), _mm_mul_pd (t, series));
        series = _mm_add_pd (_mm_set1_pd (0.6666666666666666), _mm_mul_pd (t, series));
        series = _mm_add_pd (_mm_set1_pd (2.0), _mm_mul_pd (t, series));
        return _mm_mul_pd (s, series);
    };

    const __m128d one = _mm_set1_pd (1.0);
    const __m128d viaLog = _mm_cmpge_pd (x, _mm_set1_pd (0.5)); // |x| >= 0.5 for x in [0, 1]

    // A conducting tube keeps the Koren argument well away from 0, so both lanes nearly
    // always take the series alone.
    if (_mm_movemask_pd (viaLog) == 0) [[likely]]
    {
        const __m128d s = _mm_div_pd (x, _mm_add_pd (x, _mm_set1_pd (2.0)));
        return seriesAt (s, _mm_mul_pd (s, s));
    }

    // fastLog (x + 1): x + 1 lies in [1.5, 2], so its exponent is 0 and its mantissa is
    // halved (to [0.75, 1]) with the exponent raised to 1 whenever it reaches sqrt 2.
    const __m128d sum = _mm_add_pd (x, one);
    const __m128d upper = _mm_cmpge_pd (sum, _mm_set1_pd (1.4142135623730951));
    const __m128d m = selectPair (upper, _mm_mul_pd (sum, _mm_set1_pd (0.5)), sum);
    const __m128d e = _mm_and_pd (upper, one);

    const __m128d s = _mm_div_pd (selectPair (viaLog, _mm_sub_pd (m, one), x),
                                  selectPair (viaLog, _mm_add_pd (m, one), _mm_add_pd (x, _mm_set1_pd (2.0))));
    const __m128d t = _mm_mul_pd (s, s);

    const __m128d logResult = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (_mm_set1_pd (2.0), s), fastLogPairSeries (t)),
                                          _mm_mul_pd (e, _mm_set1_pd (kLn2)));

    return selectPair (viaLog, logResult, seriesAt (s, t));
}

__m128d loadPair (double a, double b) noexcept { return _mm_setr_pd (a, b); }

void storePair (__m128d v, double& a, double& b) noexcept
{
    _mm_storel_pd (&a, v);
    _mm_storeh_pd (&b, v);
}
} // namespace

template <int samples>
void TubeStage::processPairs (TubeStage& a, TubeStage& b, const double* x, const double* drives, double* y) noexcept
{
    const auto& pa = a.params;
    const auto& pb = b.params;
    const __m128d zero = _mm_setzero_pd();

    // The grid charge is the only state ahead of the plate current, and it is cheap: it runs
    // in order first, then the samples' plate currents (independent of one another) side by side.
    const __m128d inputScale = loadPair (pa.inputScale, pb.inputScale);
    const __m128d gridBias = loadPair (pa.gridBias, pb.gridBias);
    const __m128d gridDecay = loadPair (a.gridDecay, b.gridDecay);
    const __m128d gridChargeCoef = loadPair (a.gridChargeCoef, b.gridChargeCoef);
    __m128d gridCharge = loadPair (a.gridCharge, b.gridCharge);
    __m128d grid[samples];
    for (int s = 0; s < samples; ++s)
    {
        if (drives != nullptr)
            a.drive = b.drive = clampSafe (drives[s], 0.0, 2.0);
        gridCharge = _mm_mul_pd (gridCharge, gridDecay);
        grid[s] = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (_mm_mul_pd (loadPair (a.drive, b.drive), inputScale),
                                                      _mm_loadu_pd (x + 2 * s)),
                                          gridBias),
                              gridCharge);
        gridCharge = selectPair (_mm_cmpgt_pd (grid[s], zero), _mm_add_pd (gridCharge, _mm_mul_pd (grid[s], gridChargeCoef)),
                                 gridCharge);
    }
    storePair (gridCharge, a.gridCharge, b.gridCharge);

    const __m128d plateRoot = loadPair (a.plateRoot, b.plateRoot);
    const __m128d inverseMu = loadPair (a.inverseMu, b.inverseMu);
    const __m128d kp = loadPair (pa.kp, pb.kp);
    const __m128d plateOverKp = loadPair (a.plateOverKp, b.plateOverKp);
    const __m128d exponent = loadPair (pa.exponent, pb.exponent);
    const __m128d heatedKg1 = loadPair (a.heatedKg1, b.heatedKg1);
    const __m128d supply = loadPair (pa.plateSupply, pb.plateSupply);
    const __m128d resistor = loadPair (pa.plateResistor, pb.plateResistor);
    const __m128d quiescentPlate = loadPair (a.quiescentPlate, b.quiescentPlate);
    const __m128d swingScale = _mm_mul_pd (resistor, loadPair (pa.outputScale, pb.outputScale));

    __m128d swing[samples];
#pragma GCC unroll 8
    for (int s = 0; s < samples; ++s)
    {
        // korenCurrent: fastExp (-b) for b above 0, fastExp (b) otherwise, is fastExp (-|b|)
        // (fastExp of -0 and +0 are both exactly 1).
        const __m128d kb = _mm_mul_pd (_mm_add_pd (_mm_div_pd (grid[s], plateRoot), inverseMu), kp);
        const __m128d minusAbs = _mm_or_pd (kb, _mm_set1_pd (-0.0));
        const __m128d decayed = _mm_and_pd (fastExpPairInRange (minusAbs), _mm_cmpgt_pd (minusAbs, _mm_set1_pd (-700.0)));
        const __m128d softPlus = log1pFastPairUnit (decayed);
        const __m128d e = selectPair (_mm_cmpgt_pd (kb, zero), _mm_add_pd (kb, softPlus), softPlus);
        const __m128d arg = _mm_mul_pd (plateOverKp, e);
        const __m128d plateCurrent = _mm_and_pd (_mm_cmpgt_pd (arg, zero),
                                                 _mm_div_pd (fastExpPair (_mm_mul_pd (exponent, fastLogPair (arg))), heatedKg1));

        __m128d plate = _mm_sub_pd (supply, _mm_mul_pd (plateCurrent, resistor));
        plate = _mm_min_pd (supply, plate);            // supply < plate ? supply : plate, NaN kept
        plate = _mm_max_pd (plate, _mm_set1_pd (1.0)); // plate > 1 ? plate : 1, NaN to 1
        swing[s] = _mm_div_pd (_mm_sub_pd (plate, quiescentPlate), swingScale);
    }

    const __m128d highPassCoef = loadPair (a.highPassCoef, b.highPassCoef);
    __m128d highPassState = loadPair (a.highPassState, b.highPassState);
    __m128d lastSwing = loadPair (a.lastPlateSwing, b.lastPlateSwing);
    __m128d coupled[samples];
    for (int s = 0; s < samples; ++s)
    {
        highPassState = coupled[s] = _mm_add_pd (_mm_mul_pd (highPassCoef, highPassState), _mm_sub_pd (swing[s], lastSwing));
        lastSwing = swing[s];
    }
    storePair (lastSwing, a.lastPlateSwing, b.lastPlateSwing);
    storePair (highPassState, a.highPassState, b.highPassState);

#pragma GCC unroll 8
    for (int s = 0; s < samples; ++s)
        _mm_storeu_pd (y + 2 * s, fastTanhPair (coupled[s]));
}

void TubeStage::processPair (TubeStage& a, TubeStage& b, double xa, double xb, double& ya, double& yb) noexcept
{
    const double x[2] = { xa, xb };
    double y[2];
    processPairs<1> (a, b, x, nullptr, y);
    ya = y[0];
    yb = y[1];
}

void TubeStage::processEightPairs (TubeStage& a, TubeStage& b, const double (&x)[16], const double (&drives)[8],
                                   double (&y)[16]) noexcept
{
    processPairs<8> (a, b, x, drives, y);
}

#if OMBRIX_HAS_WIDE_LANES
namespace
{
/** The series of log1pFastPairUnit in four lanes. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d log1pSeriesQuad (__m256d s, __m256d t) noexcept
{
    __m256d series = _mm256_add_pd (_mm256_set1_pd (0.2857142857142857), _mm256_mul_pd (_mm256_set1_pd (0.2222222222222222), t));
    series = _mm256_add_pd (_mm256_set1_pd (0.4), _mm256_mul_pd (t, series));
    series = _mm256_add_pd (_mm256_set1_pd (0.6666666666666666), _mm256_mul_pd (t, series));
    series = _mm256_add_pd (_mm256_set1_pd (2.0), _mm256_mul_pd (t, series));
    return _mm256_mul_pd (s, series);
}

/** log1pFastPairUnit in four lanes, operation for operation. */
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d log1pFastQuadUnit (__m256d x) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d viaLog = greaterEqualQuad (x, _mm256_set1_pd (0.5));

    if (_mm256_movemask_pd (viaLog) == 0) [[likely]]
    {
        const __m256d s = _mm256_div_pd (x, _mm256_add_pd (x, _mm256_set1_pd (2.0)));
        return log1pSeriesQuad (s, _mm256_mul_pd (s, s));
    }

    const __m256d sum = _mm256_add_pd (x, one);
    const __m256d upper = greaterEqualQuad (sum, _mm256_set1_pd (1.4142135623730951));
    const __m256d m = selectQuad (upper, _mm256_mul_pd (sum, _mm256_set1_pd (0.5)), sum);
    const __m256d e = _mm256_and_pd (upper, one);

    const __m256d s = _mm256_div_pd (selectQuad (viaLog, _mm256_sub_pd (m, one), x),
                                     selectQuad (viaLog, _mm256_add_pd (m, one), _mm256_add_pd (x, _mm256_set1_pd (2.0))));
    const __m256d t = _mm256_mul_pd (s, s);

    const __m256d logResult = _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (2.0), s), fastLogQuadSeries (t)),
                                             _mm256_mul_pd (e, _mm256_set1_pd (kLn2)));

    return selectQuad (viaLog, logResult, log1pSeriesQuad (s, t));
}
} // namespace
#endif

void TubeStage::processEightPairsWide (TubeStage& a, TubeStage& b, const double (&x)[16], const double (&drives)[8],
                                       double (&y)[16]) noexcept
{
#if OMBRIX_HAS_WIDE_LANES
    constexpr int samples = 8;
    const auto& pa = a.params;
    const auto& pb = b.params;

    // The grid charge in order, as processEightPairs runs it.
    const __m128d inputScale = loadPair (pa.inputScale, pb.inputScale);
    const __m128d gridBias = loadPair (pa.gridBias, pb.gridBias);
    const __m128d gridDecay = loadPair (a.gridDecay, b.gridDecay);
    const __m128d gridChargeCoef = loadPair (a.gridChargeCoef, b.gridChargeCoef);
    __m128d gridCharge = loadPair (a.gridCharge, b.gridCharge);
    __m128d grid[samples];
    for (int s = 0; s < samples; ++s)
    {
        a.drive = b.drive = clampSafe (drives[s], 0.0, 2.0);
        gridCharge = _mm_mul_pd (gridCharge, gridDecay);
        grid[s] = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (_mm_mul_pd (loadPair (a.drive, b.drive), inputScale),
                                                      _mm_loadu_pd (x + 2 * s)),
                                          gridBias),
                              gridCharge);
        gridCharge = selectPair (_mm_cmpgt_pd (grid[s], _mm_setzero_pd()),
                                 _mm_add_pd (gridCharge, _mm_mul_pd (grid[s], gridChargeCoef)), gridCharge);
    }
    storePair (gridCharge, a.gridCharge, b.gridCharge);

    // Plate currents two samples to a register: lanes left, right, left, right.
    using stagequad::leftRightTwice;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d plateRoot = leftRightTwice (a.plateRoot, b.plateRoot);
    const __m256d inverseMu = leftRightTwice (a.inverseMu, b.inverseMu);
    const __m256d kp = leftRightTwice (pa.kp, pb.kp);
    const __m256d plateOverKp = leftRightTwice (a.plateOverKp, b.plateOverKp);
    const __m256d exponent = leftRightTwice (pa.exponent, pb.exponent);
    const __m256d heatedKg1 = leftRightTwice (a.heatedKg1, b.heatedKg1);
    const __m256d supply = leftRightTwice (pa.plateSupply, pb.plateSupply);
    const __m256d resistor = leftRightTwice (pa.plateResistor, pb.plateResistor);
    const __m256d quiescentPlate = leftRightTwice (a.quiescentPlate, b.quiescentPlate);
    const __m256d swingScale = _mm256_mul_pd (resistor, leftRightTwice (pa.outputScale, pb.outputScale));

    __m256d swing[samples / 2];
#pragma GCC unroll 4
    for (int r = 0; r < samples / 2; ++r)
    {
        const __m256d g = _mm256_set_m128d (grid[2 * r + 1], grid[2 * r]);
        const __m256d kb = _mm256_mul_pd (_mm256_add_pd (_mm256_div_pd (g, plateRoot), inverseMu), kp);
        const __m256d minusAbs = _mm256_or_pd (kb, _mm256_set1_pd (-0.0));
        const __m256d decayed = _mm256_and_pd (fastExpQuadInRange (minusAbs), greaterQuad (minusAbs, _mm256_set1_pd (-700.0)));
        const __m256d softPlus = log1pFastQuadUnit (decayed);
        const __m256d e = selectQuad (greaterQuad (kb, zero), _mm256_add_pd (kb, softPlus), softPlus);
        const __m256d arg = _mm256_mul_pd (plateOverKp, e);
        const __m256d plateCurrent = _mm256_and_pd (greaterQuad (arg, zero),
                                                    _mm256_div_pd (fastExpQuad (_mm256_mul_pd (exponent, fastLogQuad (arg))), heatedKg1));

        __m256d plate = _mm256_sub_pd (supply, _mm256_mul_pd (plateCurrent, resistor));
        plate = _mm256_min_pd (supply, plate);
        plate = _mm256_max_pd (plate, _mm256_set1_pd (1.0));
        swing[r] = _mm256_div_pd (_mm256_sub_pd (plate, quiescentPlate), swingScale);
    }

    // The coupling in order, then the limits side by side again.
    const __m128d highPassCoef = loadPair (a.highPassCoef, b.highPassCoef);
    __m128d highPassState = loadPair (a.highPassState, b.highPassState);
    __m128d lastSwing = loadPair (a.lastPlateSwing, b.lastPlateSwing);
    __m256d coupled[samples / 2];
    for (int r = 0; r < samples / 2; ++r)
        coupled[r] = stagequad::couplingTwoSamples (swing[r], highPassCoef, highPassState, lastSwing);
    storePair (lastSwing, a.lastPlateSwing, b.lastPlateSwing);
    storePair (highPassState, a.highPassState, b.highPassState);

#pragma GCC unroll 4
    for (int r = 0; r < samples / 2; ++r)
        _mm256_storeu_pd (y + 4 * r, fastTanhQuad (coupled[r]));
#else
    processPairs<8> (a, b, x, drives, y);
#endif
}

} // namespace ombrix::circuits
