/*
 * Checks the compressor gain curve. set takes threshold, ratio, soft flag and knee width in dB,
 * and reductionDb returns how many dB a level is reduced by.
 */
#include "circuits/KneeGainComputer.h"

#include <gtest/gtest.h>

using ombrix::circuits::KneeGainComputer;

TEST (KneeGainComputer, SoftAndHardKneeCurves)
{
    struct Case
    {
        bool soft;
        double levelDb;
        double expectedDb;
    };
    // With threshold -6, ratio 4 and width 6, the hard curve gives 0.75·(level + 6) above -6. The
    // soft knee spans -9 to -3 with 0.75·(level + 9)²/12, so -6 gives 0.5625 and -3 meets the hard
    // line at 2.25.
    const Case cases[] = {
        { true, -9.0, 0.0 },   { true, -6.0, 0.5625 }, { true, -3.0, 2.25 }, { true, 0.0, 4.5 },
        { false, -9.0, 0.0 },  { false, -6.0, 0.0 },   { false, -3.0, 2.25 }, { false, 0.0, 4.5 },
        { true, -80.0, 0.0 },  { true, 12.0, 13.5 },
    };

    KneeGainComputer curve;
    for (const auto& c : cases)
    {
        curve.set (-6.0, 4.0, c.soft, 6.0);
        EXPECT_NEAR (curve.reductionDb (c.levelDb), c.expectedDb, 1e-12) << "soft " << c.soft << " level " << c.levelDb;
    }
}

TEST (KneeGainComputer, SoftKneeJoinsBothStraightPartsWithoutStep)
{
    KneeGainComputer curve;
    // The knee runs from -14 to -6; above it the slope is 1 - 1/3, so -6 gives 4·2/3.
    curve.set (-10.0, 3.0, true, 8.0);
    const double below = curve.reductionDb (-14.0);
    const double above = curve.reductionDb (-6.0);
    EXPECT_DOUBLE_EQ (below, 0.0);
    EXPECT_NEAR (above, 4.0 * (1.0 - 1.0 / 3.0), 1e-12);
    EXPECT_NEAR (curve.reductionDb (-14.0 + 1e-9), 0.0, 1e-12);
    EXPECT_NEAR (curve.reductionDb (-6.0 - 1e-9), above, 1e-8);

    double previous = 0.0;
    for (double level = -30.0; level <= 10.0; level += 0.01)
    {
        const double r = curve.reductionDb (level);
        EXPECT_GE (r, previous - 1e-12);
        previous = r;
    }
}

TEST (KneeGainComputer, RatioOfOneNeverReduces)
{
    KneeGainComputer curve;
    // With ratio 1 the slope factor 1 - 1/ratio is zero at every level.
    curve.set (-20.0, 1.0, true, 6.0);
    for (double level = -80.0; level <= 24.0; level += 1.0)
        EXPECT_EQ (curve.reductionDb (level), 0.0);
}
