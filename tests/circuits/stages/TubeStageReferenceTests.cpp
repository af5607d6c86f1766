// The tube stage held against its formulas written out plainly in long double, its operating
// point (where the load line meets the tube at the bias voltage) bisected to the last bit.
// With the stage's own fast maths the comparison shows what the stage's solve adds; with the
// library's, what the fast maths add. Levels run from -100 to 0 dBFS as the input stage feeds
// the stage (-5 dB in), at unit drive and at the highest.

#include "circuits/stages/StageReference.h"
#include "circuits/stages/TubeStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace ombrix::circuits;
using namespace ombrix::circuits::testing;

namespace
{
constexpr double tubeInputGain = 0.5623413251903491;
constexpr double rate = 96000.0;

struct ReferenceTube
{
    TubeParams p;
    real heater;
    ReferenceMaths maths;
    real quiescentPlate = 0;
    real gridCharge = 0, lastSwing = 0, highPassState = 0;

    /** The Koren triode. */
    real plateCurrent (real plate, real grid, real kg1) const
    {
        const real root = maths.sqrt (plate * plate + p.kvb);
        const real b = (grid / root + 1 / (real) p.mu) * p.kp;
        const real e = b > 0 ? b + maths.log1p (maths.exp (-b)) : maths.log1p (maths.exp (b));
        const real a = plate / p.kp * e;
        return a > 0 ? maths.exp (p.exponent * maths.log (a)) / kg1 : 0;
    }

    void solveOperatingPoint()
    {
        quiescentPlate = bisect ([&] (real plate) { return plate - (p.plateSupply - plateCurrent (plate, p.gridBias, p.kg1) * p.plateResistor); },
                                 1, p.plateSupply);
    }

    real process (real x, real drive)
    {
        gridCharge *= std::exp (-10 / (real) rate);
        const real grid = drive * p.inputScale * x + p.gridBias - gridCharge;
        if (grid > 0)
            gridCharge += grid * (1 - std::exp (-1000 / (real) rate));
        const real plate = std::clamp<real> (p.plateSupply - plateCurrent (quiescentPlate, grid, p.kg1 / heater) * p.plateResistor,
                                             1, p.plateSupply);
        const real swing = (plate - quiescentPlate) / (p.plateResistor * p.outputScale);
        const real y = std::exp (-125.66370614359172L / (real) rate) * highPassState + (swing - lastSwing);
        lastSwing = swing;
        highPassState = y;
        return maths.tanh (y);
    }
};

/** The largest relative RMS error over two periods of each level, each from rest, against a
    reference with the given maths. */
double worstRelativeError (const TubeStage& prototype, double drive, bool fastMaths, std::string& where)
{
    ReferenceTube reference { prototype.getParams(), (real) prototype.getHeater(), { fastMaths } };
    reference.solveOperatingPoint();

    return worstOverLevels ([&] (int dB) {
        TubeStage stage = prototype;
        stage.reset();
        stage.setDrive (drive);
        reference.gridCharge = reference.lastSwing = reference.highPassState = 0;

        std::vector<double> actual;
        std::vector<real> expected;
        const auto period = sinePeriod (tubeInputGain * std::pow (10.0, dB / 20.0));
        for (int round = 0; round < 2; ++round)
            for (const double x : period)
            {
                actual.push_back (stage.process (x));
                expected.push_back (reference.process (x, drive));
            }
        return relativeRmsError (actual, expected);
    },
                            where);
}

struct Case
{
    const char* name;
    double spread; // 0: nominal parts
    double heater;
    double drive;
};

const Case cases[] = {
    { "nominal, unit drive", 0.0, 1.0, 1.0 },
    { "nominal, highest drive", 0.0, 1.0, 2.0 },
    { "toleranced, cool heater", 1.0, 0.93, 1.0 },
    { "toleranced, hot heater, driven", 1.0, 1.08, 2.0 },
};

TubeStage stageFor (const Case& c)
{
    TubeStage stage;
    stage.prepare (rate);
    stage.randomise (0x7ab1e5ull, 54046, 0, c.spread);
    stage.setHeater (c.heater);
    return stage;
}
} // namespace

TEST (TubeStageReference, OperatingPointIsSolvedToTheLastBit)
{
    for (const auto& c : cases)
    {
        std::string where;
        const double error = worstRelativeError (stageFor (c), c.drive, true, where);
        EXPECT_LE (error, 1e-9) << c.name << ", worst at " << where;
    }
}

TEST (TubeStageReference, FastMathsKeepTheStageWithinTheirAccuracy)
{
    // A small signal sees the slope of the tube's curve, and the fast exponential's slope is
    // exact to its polynomial's error slope, r^5 / 120 at |r| = ln 2 / 2: 4.2e-5.
    for (const auto& c : cases)
    {
        std::string where;
        const double error = worstRelativeError (stageFor (c), c.drive, false, where);
        EXPECT_LE (error, 4.2e-5) << c.name << ", worst at " << where;
    }
}
