/*
 * Models one triode gain stage on the Koren plate-current equation. `setType` or `randomise` first
 * finds the resting plate voltage by bisection on the load line, then caches the plate terms at
 * that point. `process` then takes each sample through the same steps: a grid voltage from drive,
 * input and bias, less a decaying grid charge; the cached current law; the load line; the swing
 * from rest; a 20 Hz coupling high-pass; and a tanh limit. `prepare` sets the rate-dependent
 * coefficients, and `randomise` rescales the output so that a varied tube keeps its nominal
 * small-signal gain within the calibration band.
 */
#include "circuits/stages/TubeStage.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/stages/StageLanes.h"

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
// At spread 1 the grid bias moves by up to 100 × 0.001 = ±0.1 V.
constexpr double gridBiasTolerance = 100.0; // times a uniform value in [-0.001, 0.001)
constexpr double exponentTolerance = 0.02;

// The re-calibration keeps a varied tube's small-signal gain within +-0.2 dB.
constexpr double calibrationLow = 0.97724;
// The band is 10^(±0.2/20): 0.97724 and 1.02329.
constexpr double calibrationHigh = 1.02329;

constexpr double twentyHzRadians = 125.66370614359172; // 2 pi 20

/** sqrt(Vp^2 + kvb), the plate term of the Koren equation; 0 for a non-positive sum. */
double korenPlateRoot (double plateVolts, double kvb) noexcept
{
    // Takes the square root through exp(0.5 log c). Example: Vp = 100 and kvb = 50 give
    // sqrt(10050) ≈ 100.25.
    const double c = plateVolts * plateVolts + kvb;
    return c > 0.0 ? fastExp (0.5 * fastLog (c)) : 0.0;
}

/** The Koren current from its pre-computed plate terms. */
double korenCurrent (double gridVolts, double plateRoot, double inverseMu, double kp,
                     double plateOverKp, double exponent, double kg1) noexcept
{
    const double b = (gridVolts / plateRoot + inverseMu) * kp;
    // The softplus ln(1 + e^b) is split on the sign of b, so the exponential's argument is never
    // positive and cannot overflow; for b > 0 it is b + ln(1 + e^-b).
    const double e = b > 0.0 ? b + log1pFast (fastExp (-b)) : log1pFast (fastExp (b));
    const double a = plateOverKp * e;
    // A non-positive or NaN base gives no current instead of a log of it.
    if (! (a > 0.0))
        return 0.0;
    return fastExp (exponent * fastLog (a)) / kg1;
}

double transconductance (double plateVolts, const TubeParams& p) noexcept
{
    // A central difference over 0.1 V of grid, so the factor 10 divides by that width; the result
    // is in amperes per volt.
    return (tubePlateCurrent (plateVolts, p.gridBias + 0.05, p)
            - tubePlateCurrent (plateVolts, p.gridBias - 0.05, p))
           * 10.0;
}

/** Plate voltage at which the load line meets the tube at the bias grid voltage. */
double solvePlate (const TubeParams& p) noexcept
{
    const auto f = [&p] (double plateVolts) {
        // This is zero where the plate voltage equals the supply less the resistor's drop: the
        // load line meets the tube's curve.
        return plateVolts - (p.plateSupply - tubePlateCurrent (plateVolts, p.gridBias, p) * p.plateResistor);
    };

    double lo = 1.0;
    double hi = p.plateSupply;
    double fLo = f (lo);
    // With no sign change between 1 V and the supply, or a NaN, the stage rests at half the
    // supply.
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

        // Keeps the half whose ends still differ in sign.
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
    // The table holds one type, so every index currently gets it.
    return tubeTypes[type >= 0 && type < count ? type : 0];
}

double log1pFast (double x) noexcept
{
    // Below 0.5 in size it uses 2 atanh(s) with s = x/(x + 2); the coefficients are 2, 2/3, 2/5,
    // 2/7 and 2/9.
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
    // `typeSet` starts false, so this always loads type 0 and solves its operating point.
    setType (0);
    prepare (48000.0);
    reset();
}

void TubeStage::setType (int newType)
{
    // Any other call reloads the nominal constants, dropping the tolerances applied by
    // `randomise`.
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
    // A heater above 1 lowers kg1 and so raises every current.
    heatedKg1 = params.kg1 / heater;
}

void TubeStage::randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread)
{
    spread = newSpread;
    streamState = saltIndexKey (seed, salt, index, kTubeStageFallback);
    const TubeParams nominal = getTubeParams (type);
    // Each call starts from the nominal constants, so repeated calls do not compound; the draws
    // come in a fixed order per seed.
    params = nominal;

    params.mu *= 1.0 + nextBipolar (streamState) * spread * muTolerance;
    params.kg1 *= 1.0 + nextBipolar (streamState) * spread * kg1Tolerance;
    params.kp *= 1.0 + nextBipolar (streamState) * spread * kpTolerance;
    params.gridBias += spread * gridBiasTolerance * (nextUniform (streamState) * 0.002 - 0.001);
    params.exponent *= 1.0 + nextBipolar (streamState) * spread * exponentTolerance;

    // The negated comparisons also catch NaN.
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
    // Inside the band k is 1. Example: a gm ratio of 1.1 gives k ≈ 1.1/1.02329 ≈ 1.075, and since
    // the swing is divided by `outputScale` the gain ends 1.02329 times nominal, that is +0.2 dB.
    const double k = ratio / clampSafe (ratio, calibrationLow, calibrationHigh);
    if (k > 1e-6 && std::isfinite (k))
        params.outputScale *= k;

    // Must follow the `quiescentPlate` update above, since the plate terms are read from it.
    updatePlateTerms();
}

void TubeStage::prepare (double newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    // At 48 kHz this is about 0.99738.
    highPassCoef = std::exp (-twentyHzRadians / sampleRate);
    // The grid charge decays with a 0.1 s time constant and charges with a 1 ms one.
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
    // A positive grid adds charge, which pushes later grid voltages negative.
    if (grid > 0.0)
        gridCharge += grid * gridChargeCoef;

    // The plate voltage fed to the tube equation is the quiescent one (no plate feedback).
    const double plateCurrent = korenCurrent (grid, plateRoot, inverseMu, p.kp, plateOverKp, p.exponent, heatedKg1);

    double plate = p.plateSupply - plateCurrent * p.plateResistor;
    if (plate > p.plateSupply)
        plate = p.plateSupply;
    // Also catches NaN.
    if (! (plate >= 1.0))
        plate = 1.0;

    const double swing = (plate - quiescentPlate) / (p.plateResistor * p.outputScale);

    // One-pole DC blocker: y = a·y1 + x − x1.
    const double y = highPassCoef * highPassState + (swing - lastPlateSwing);
    lastPlateSwing = swing;
    highPassState = y;

    // Soft-limits the output through tanh.
    return fastTanh (y);
}

namespace stagelanes
{
#define OMBRIX_LANE_KERNELS "circuits/stages/TubeStageKernels.inl"
#include "circuits/core/LaneKernelSets.inl"
#undef OMBRIX_LANE_KERNELS
} // namespace stagelanes

void TubeStage::processPair (TubeStage& a, TubeStage& b, double xa, double xb, double& ya, double& yb) noexcept
{
    stagelanes::runOneSample<stagelanes::narrow::TubeStageKernels> (a, b, xa, xb, ya, yb);
}

void TubeStage::processEightPairs (TubeStage& a, TubeStage& b, const double (&x)[16], const double (&drives)[8],
                                   double (&y)[16]) noexcept
{
    stagelanes::narrow::TubeStageKernels::run<stagelanes::PairLanes, 8> (a, b, x, drives, y);
}

void TubeStage::processEightPairsWide (TubeStage& a, TubeStage& b, const double (&x)[16], const double (&drives)[8],
                                       double (&y)[16]) noexcept
{
#if OMBRIX_HAS_WIDE_LANES
    stagelanes::wide::TubeStageKernels::run<stagelanes::QuadLanes, 8> (a, b, x, drives, y);
#else
    // Without wide lanes the narrow kernels produce the same results.
    processEightPairs (a, b, x, drives, y);
#endif
}

} // namespace ombrix::circuits
