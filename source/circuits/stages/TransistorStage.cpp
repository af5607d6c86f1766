#include "circuits/stages/TransistorStage.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/stages/StageLanes.h"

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

namespace stagelanes
{
#define OMBRIX_LANE_KERNELS "circuits/stages/TransistorStageKernels.inl"
#include "circuits/core/LaneKernelSets.inl"
#undef OMBRIX_LANE_KERNELS
} // namespace stagelanes

void TransistorStage::processPair (TransistorStage& a, TransistorStage& b, double xa, double xb, double& ya, double& yb) noexcept
{
    stagelanes::runOneSample<stagelanes::narrow::TransistorStageKernels> (a, b, xa, xb, ya, yb);
}

void TransistorStage::processTwoPairs (TransistorStage& a, TransistorStage& b, const double (&x)[4],
                                       double drive0, double drive1, double (&y)[4]) noexcept
{
    const double drives[2] = { drive0, drive1 };
    stagelanes::narrow::TransistorStageKernels::run<stagelanes::PairLanes, 2> (a, b, x, drives, y);
}

void TransistorStage::processEightPairs (TransistorStage& a, TransistorStage& b, const double (&x)[16],
                                         const double (&drives)[8], double (&y)[16]) noexcept
{
    stagelanes::narrow::TransistorStageKernels::run<stagelanes::PairLanes, 8> (a, b, x, drives, y);
}

void TransistorStage::processEightPairsWide (TransistorStage& a, TransistorStage& b, const double (&x)[16],
                                             const double (&drives)[8], double (&y)[16]) noexcept
{
#if OMBRIX_HAS_WIDE_LANES
    stagelanes::wide::TransistorStageKernels::run<stagelanes::QuadLanes, 8> (a, b, x, drives, y);
#else
    processEightPairs (a, b, x, drives, y);
#endif
}

} // namespace ombrix::circuits
