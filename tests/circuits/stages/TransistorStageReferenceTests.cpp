// The transistor stage held against its formulas written out plainly in long double, its
// emitter loop v + Re Ic(v) = target solved by bisection to the last bit. With the stage's
// own fast maths the comparison shows what the stage's Newton solve adds; with the library's,
// what the fast maths add. Levels run from -100 to 0 dBFS as the input stage feeds the stage
// (-3 dB in), at the input stage's default drive and at its highest.

#include "circuits/stages/StageReference.h"
#include "circuits/stages/TransistorStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace ombrix::circuits;
using namespace ombrix::circuits::testing;

namespace
{
constexpr double transistorInputGain = 0.7079457843841379;

struct ReferenceTransistor
{
    TransistorParams p;
    real temperatureFactor;
    ReferenceMaths maths;

    real log10 (real x) const { return maths.log (x) * 0.4342944819032518L; }

    /** Collector current at a base-emitter voltage: the diode law and a current gain that
        runs along straight lines in decades of current, toward 300 at 100 mA and 200 at
        10 uA, with a parabola joining them 0.005 decades either side of the bias current. */
    real current (real v) const
    {
        if (! (v > 0))
            return 0;
        const real diode = (maths.exp (std::min<real> (v / p.thermalVoltage, 40)) - 1) * temperatureFactor * p.saturationCurrent;
        const real decade = log10 (std::max<real> (1000 * diode, 1e-6L));

        const real biasDecade = std::log10 ((real) p.biasCurrentMa);
        const real lowSlope = (p.beta - 200) / (biasDecade + 2);
        const real highSlope = (300 - p.beta) / (2 - biasDecade);
        const real offset = decade - biasDecade;
        const real halfWidth = 0.005L;
        real gain;
        if (offset > halfWidth)
            gain = p.beta + highSlope * std::min<real> (offset, 2 - biasDecade);
        else if (offset < -halfWidth)
            gain = 200 + lowSlope * std::max<real> (decade + 2, 0);
        else
            gain = p.beta + lowSlope * offset + (highSlope - lowSlope) / (4 * halfWidth) * (offset + halfWidth) * (offset + halfWidth);
        return diode * gain / p.beta;
    }

    /** The collector swing for an input sample, before the coupling high-pass. */
    real swing (real x, real drive) const
    {
        const real target = p.biasCurrentMa * 0.001L * p.emitterOhms + p.vbeBias + drive * p.inputScale * x;
        const real v = bisect ([&] (real vbe) { return vbe + p.emitterOhms * current (vbe) - target; },
                               std::min<real> (target, 0) - 1, target);
        const real ic = (target - v) / p.emitterOhms; // the loop's own reading of the solved current

        const real quiescent = p.supplyVolts - p.biasCurrentMa * 0.001L * p.collectorOhms;
        const real collector = std::clamp<real> (p.supplyVolts - ic * p.collectorOhms, p.minCollectorVolts, p.supplyVolts);
        return (quiescent - collector) / (p.collectorOhms * p.outputScale);
    }
};

/** The largest relative RMS error over one period of each level, of the swing the input
    moves (the swing minus the swing at rest), against a reference with the given maths. */
double worstRelativeError (TransistorStage& stage, double drive, double temperatureOffset, bool fastMaths, std::string& where)
{
    stage.setDrive (drive);
    stage.setTemperatureOffset (temperatureOffset);
    const ReferenceTransistor reference { stage.getParams(),
                                          fastMaths ? (real) stage.getTemperatureFactor()
                                                    : std::exp ((real) -temperatureOffset / stage.getParams().thermalVoltage),
                                          { fastMaths } };
    stage.process (0.0);
    const double stageRest = stage.getLastSwing();
    const real referenceRest = reference.swing (0, drive);

    return worstOverLevels ([&] (int dB) {
        std::vector<double> moved;
        std::vector<real> expected;
        for (const double x : sinePeriod (transistorInputGain * std::pow (10.0, dB / 20.0)))
        {
            stage.process (x);
            moved.push_back (stage.getLastSwing() - stageRest);
            expected.push_back (reference.swing (x, drive) - referenceRest);
        }
        return relativeRmsError (moved, expected);
    },
                            where);
}

struct Case
{
    const char* name;
    double spread;      // 0: nominal parts
    double temperature; // junction offset in volts
    double drive;       // 0.5 is the input stage's default, 2 its highest
};

const Case cases[] = {
    { "nominal, default drive", 0.0, 0.0, 0.5 },
    { "nominal, highest drive", 0.0, 0.0, 2.0 },
    { "toleranced and warm", 1.0, -0.0006, 0.5 },
    { "toleranced, aged and driven", 1.0, 0.0021, 2.0 },
};
} // namespace

TEST (TransistorStageReference, NewtonSolveMatchesTheConvergedLoopAtEveryLevel)
{
    for (const auto& c : cases)
    {
        TransistorStage stage;
        stage.prepare (96000.0);
        stage.randomise (0x5eed5eedull, 54046, 0, c.spread);
        std::string where;
        const double error = worstRelativeError (stage, c.drive, c.temperature, true, where);
        EXPECT_LE (error, 1e-9) << c.name << ", worst at " << where;
    }
}

TEST (TransistorStageReference, FastMathsKeepTheStageWithinTheirAccuracy)
{
    // The fast exponential is exact to about 2e-6 of its value and 4.2e-5 of its slope; the
    // emitter degeneration divides what either does to the current by about 77 (Ic Re / Vt).
    for (const auto& c : cases)
    {
        TransistorStage stage;
        stage.prepare (96000.0);
        stage.randomise (0x5eed5eedull, 54046, 0, c.spread);
        std::string where;
        const double error = worstRelativeError (stage, c.drive, c.temperature, false, where);
        EXPECT_LE (error, 2e-6) << c.name << ", worst at " << where;
    }
}
