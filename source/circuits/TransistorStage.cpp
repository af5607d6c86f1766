/*
 * Models one transistor gain stage with an emitter resistor. Each sample solves the emitter loop
 * by Newton's method for the base-emitter voltage, turns the collector current into a swing about
 * the quiescent point, and removes DC with a 20 Hz one-pole high-pass. Parameters come from a type
 * table and may be spread per seed by randomise; updateDerived must follow any change to them,
 * because the solver reads its cached values. processPair and processTwoPairs interleave
 * independent solves, and each stage runs the same update sequence as in process.
 */
#include "TransistorStage.h"

#include "FastMath.h"
#include "RandomStream.h"
#include "SafeClamp.h"
#include "SampleRate.h"

#include <cmath>

namespace ombrix::circuits
{

namespace
{
    // Has a single entry, so every type index resolves to it.
    constexpr TransistorParams transistorTypes[] = {
        // Is     Vt       beta   Ic mA  supply  Rc      Re      Vbe    in    out       Vc min
        { 1e-14, 0.02585, 500.0, 2.0,   24.0,   4700.0, 1000.0, 0.673, 0.25, 0.000125, 0.2 },
    };

    // Relative tolerances, scaled by the spread passed to randomise.
    constexpr double betaTolerance = 0.005;
    constexpr double vbeBiasTolerance = 0.04;
    constexpr double saturationCurrentTolerance = 0.003;

    constexpr double log10e = 0.4342944819032518;
    constexpr double twentyHzRadians = 125.66370614359172;  // 2 pi 20
    // Caps the loop at 8 voltage updates, so the current is evaluated at most 9 times per sample.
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
    // The first call always applies, even for the default type. A real change clears the filter
    // state, while a repeated type keeps it.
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
    // Starting again from the table means repeated calls do not compound the spread. The order of
    // the three draws fixes which stream value each parameter takes.
    params = getTransistorParams (type);

    params.beta *= 1.0 + nextBipolar (streamState) * spread * betaTolerance;
    params.vbeBias += (nextUniform (streamState) * 0.002 - 0.001) * spread * vbeBiasTolerance;
    params.saturationCurrent *= 1.0 + nextBipolar (streamState) * spread * saturationCurrentTolerance;

    // Written as a negated comparison so that a NaN is also replaced.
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
    // The one-pole high-pass coefficient exp(-2π·20/fs) is about 0.99738 at 48 kHz.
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
    // An unchanged offset skips the exponential.
    if (clamped == temperatureOffset)
        return;

    temperatureOffset = clamped;
    // A positive offset lowers the current. For example, +0.026 V with Vt 0.02585 gives a factor
    // of about 0.366.
    temperatureFactor = fastExp (-temperatureOffset / params.thermalVoltage);
}

void TransistorStage::updateDerived() noexcept
{
    const auto& p = params;
    // For the table entry, 24 − 2 mA · 4700 Ω = 14.6 V, which lies inside the clamp.
    quiescentCollector = p.supplyVolts - p.biasCurrentMa * 0.001 * p.collectorOhms;
    if (quiescentCollector < p.minCollectorVolts)
        quiescentCollector = p.minCollectorVolts;
    if (quiescentCollector > p.supplyVolts)
        quiescentCollector = p.supplyVolts;

    // The gain curve spans from 10 µA (decade −2) to 100 mA (decade 2). At 2 mA the spans are
    // 2.301 and 1.699, and a zero span falls back to 1.
    logBiasCurrent = std::log10 (p.biasCurrentMa);
    const double lowSpan = logBiasCurrent + 2.0;
    const double highSpan = 2.0 - logBiasCurrent;
    betaLowRange = lowSpan > 1e-12 ? 1.0 / lowSpan : 1.0;
    betaHighRange = highSpan > 1e-12 ? 1.0 / highSpan : 1.0;

    // The small-signal loop slope gm·Re + 1 is 2e-3 / 0.02585 · 1000 + 1 ≈ 78.37. startSolve
    // divides by it for the first guess.
    newtonStartSlope = p.biasCurrentMa * 0.001 / p.thermalVoltage * p.emitterOhms + 1.0;
    temperatureFactor = fastExp (-temperatureOffset / p.thermalVoltage);
}

inline double TransistorStage::transistorCurrent (double vbe) const noexcept
{
    // A non-positive or NaN voltage conducts nothing.
    if (! (vbe > 0.0))
        return 0.0;

    const auto& p = params;
    double exponent = vbe / p.thermalVoltage;
    // Capping the exponent keeps fastExp finite.
    if (exponent > 40.0)
        exponent = 40.0;

    const double current = (fastExp (exponent) - 1.0) * temperatureFactor * p.saturationCurrent;

    const double milliAmps = 1000.0 * current;
    // The floor keeps the logarithm finite near cutoff; decade is log10 of the current in mA.
    const double decade = fastLog (milliAmps > 1e-6 ? milliAmps : 1e-6) * log10e;

    // The current gain rises toward 300 at 100 mA and falls toward 200 at 10 uA.
    double gain;
    // The gain is linear in decades: from beta at the bias current up to 300 at 100 mA, or down to
    // 200 at 10 µA. Dividing by beta leaves the current unchanged at the bias point.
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
    // For the table entry, the target is 2 V across Re plus 0.673 V plus the scaled input.
    target = quiescentCurrent * p.emitterOhms + p.vbeBias + u;

    // Newton on the emitter loop v + Ie(v) Re = target starts from the small-signal guess.
    return u / newtonStartSlope + p.vbeBias;
}

inline bool TransistorStage::newtonUpdate (double& v, double current, double target) const noexcept
{
    const auto& p = params;
    const double maxStep = 4.0 * p.thermalVoltage;
    const double h = current * p.emitterOhms;
    // A Newton step on v + I(v)·Re − target, taking the derivative as 1 + I·Re/Vt. It is clamped
    // to ±4 Vt (about ±0.103 V).
    const double step = clampSafe ((h + v - target) / (h / p.thermalVoltage + 1.0), -maxStep, maxStep);
    // A false result tells the callers the solve has converged, and v is then left as it was.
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

    // When the collector is not clamped this equals (I − Iq)/outputScale. For example, 0.125 mA
    // above quiescent gives a swing of 1.0.
    const double swing = (quiescentCollector - collector) / (p.collectorOhms * p.outputScale);

    // DC blocker y = c·y₋₁ + x − x₋₁. lastCollector holds the previous swing, not a voltage.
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
        // The current kept is the one for the final v, so finish never sees a voltage that has no
        // current worked out for it.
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

    // The loop runs until both stages stop; a stage that stops early keeps its last current.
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

void TransistorStage::processTwoPairs (TransistorStage& a, TransistorStage& b, const double (&x)[4],
                                       double drive0, double drive1, double (&y)[4]) noexcept
{
    // Lanes 0 and 2 are consecutive samples of stage a, and lanes 1 and 3 those of stage b. drive0
    // applies to the first sample and drive1 to the second.
    const TransistorStage* stages[4] = { &a, &b, &a, &b };
    const double d0 = clampSafe (drive0, 0.0, 2.0);
    const double d1 = clampSafe (drive1, 0.0, 2.0);
    const double drives[4] = { d0, d0, d1, d1 };

    double v[4], target[4], current[4] = { 0.0, 0.0, 0.0, 0.0 };
    bool solving[4] = { true, true, true, true };
    for (int k = 0; k < 4; ++k)
        v[k] = stages[k]->startSolve (x[k], drives[k], target[k]);

    for (int updates = 0; solving[0] || solving[1] || solving[2] || solving[3]; ++updates)
    {
        for (int k = 0; k < 4; ++k)
        {
            if (solving[k])
            {
                current[k] = stages[k]->transistorCurrent (v[k]);
                solving[k] = updates < maxNewtonUpdates && stages[k]->newtonUpdate (v[k], current[k], target[k]);
            }
        }
    }

    // Both stages keep the later sample's drive. The finish calls run a's samples in order, then
    // b's, so each high-pass sees them as consecutive.
    a.drive = b.drive = d1;
    y[0] = a.finish (current[0]);
    y[1] = b.finish (current[1]);
    y[2] = a.finish (current[2]);
    y[3] = b.finish (current[3]);
}

} // namespace ombrix::circuits
