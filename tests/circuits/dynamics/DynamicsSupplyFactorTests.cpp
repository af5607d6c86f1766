#include "circuits/dynamics/DynamicsSupplyFactor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix::circuits;

TEST (DynamicsSupplyFactor, ExactlyOneAtTheNominalRailAndWithoutASupply)
{
    for (double nominal : { 16.0, 17.5, 18.0, 18.5, 24.0 })
    {
        EXPECT_EQ (dynamicsSupplyFactor (nominal, nominal, kBandSupplySwing), 1.0) << nominal;
        EXPECT_EQ (dynamicsSupplyFactor (nominal, nominal, kFullBandSupplySwing), 1.0) << nominal;
    }

    EXPECT_EQ (dynamicsSupplyFactor (nullptr, kBandSupplySwing), 1.0);

    PowerSupply supply;
    supply.reset();
    EXPECT_EQ (dynamicsSupplyFactor (&supply, kBandSupplySwing), 1.0);
    EXPECT_EQ (dynamicsSupplyFactor (&supply, kFullBandSupplySwing), 1.0);
}

TEST (DynamicsSupplyFactor, SwingsBetweenItsBoundsWithTheRail)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double rail, nominal, band, fullBand;
    };
    const Case cases[] = {
        { 40.0, 18.0, 0.975, 0.95 }, // far above nominal
        { 0.0, 18.0, 1.025, 1.05 },  // collapsed rail
        { 18.0, 0.0, 1.0, 1.0 },     // no nominal rail
        { 18.0, -18.0, 1.0, 1.0 },
        { 18.0, nan, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (dynamicsSupplyFactor (c.rail, c.nominal, kBandSupplySwing), c.band) << c.rail << " " << c.nominal;
        EXPECT_EQ (dynamicsSupplyFactor (c.rail, c.nominal, kFullBandSupplySwing), c.fullBand) << c.rail << " " << c.nominal;
    }

    // A sagging rail raises the factor, a rail above nominal lowers it, monotonically.
    double previous = 2.0;
    for (double rail = 10.0; rail <= 26.0; rail += 0.05)
    {
        const double factor = dynamicsSupplyFactor (rail, 18.0, kFullBandSupplySwing);
        EXPECT_LE (factor, previous) << rail;
        EXPECT_GE (factor, 0.95);
        EXPECT_LE (factor, 1.05);
        previous = factor;
    }
    EXPECT_GT (dynamicsSupplyFactor (17.9, 18.0, kBandSupplySwing), 1.0);
    EXPECT_LT (dynamicsSupplyFactor (18.1, 18.0, kBandSupplySwing), 1.0);
}

TEST (DynamicsSupplyFactor, SaggedSupplyRaisesTheFactor)
{
    PowerSupply supply;
    supply.prepare (48000.0);
    supply.reset();
    for (int n = 0; n < 4800; ++n)
    {
        supply.addDraw (20.0);
        supply.update();
    }
    ASSERT_LT (supply.getRailPositive(), supply.getRailPositiveNominal());
    EXPECT_GT (dynamicsSupplyFactor (&supply, kFullBandSupplySwing), 1.0);
}

// The supply derives the rail's deviation once per rail value for every section that
// follows it: whatever moved the rail last (an update under any load, a reset, a change
// of circuit with its other nominal rail), the factor read from the supply must be the
// one of the present rail, bit for bit.
TEST (DynamicsSupplyFactor, FromTheSupplyEqualsTheFactorOfItsPresentRail)
{
    PowerSupply supply;
    supply.prepare (96000.0);
    supply.reset();

    const auto expectPresentRail = [&supply] (const char* step) {
        const double rail = supply.getRailPositive(), nominal = supply.getRailPositiveNominal();
        for (const auto* swing : { &kBandSupplySwing, &kFullBandSupplySwing })
            EXPECT_EQ (dynamicsSupplyFactor (&supply, *swing), dynamicsSupplyFactor (rail, nominal, *swing))
                << step << ", rail " << rail << ", nominal " << nominal;
    };

    // Draws from none to ones that drive the deviation past the logistic's flat ends.
    const struct
    {
        int circuit;
        double draw;
        int samples;
    } loads[] = {
        { 0, 0.0, 50 },
        { 0, 3.0, 200 },
        { 0, 40.0, 400 },
        { 0, 400.0, 400 },
        { 0, 0.0, 300 },
        { 3, 1.0, 300 },
        { 1, 60.0, 300 },
        { 2, 5.0, 300 },
        { 2, 1.0e7, 50 },
    };
    for (const auto& load : loads)
    {
        supply.setCircuit (load.circuit);
        expectPresentRail ("after the circuit change");
        for (int n = 0; n < load.samples; ++n)
        {
            if (load.draw != 0.0)
                supply.addDraw (load.draw);
            supply.update();
            expectPresentRail ("after an update");
        }
    }

    supply.reset();
    expectPresentRail ("after the reset");
    EXPECT_EQ (dynamicsSupplyFactor (&supply, kFullBandSupplySwing), 1.0);
}
