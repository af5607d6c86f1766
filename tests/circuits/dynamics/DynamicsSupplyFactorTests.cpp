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
        { 40.0, 18.0, 0.975, 0.95 },   // far above nominal
        { 0.0, 18.0, 1.025, 1.05 },    // collapsed rail
        { 18.0, 0.0, 1.0, 1.0 },       // no nominal rail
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
