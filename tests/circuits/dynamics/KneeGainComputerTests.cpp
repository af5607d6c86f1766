/*
 * Checks the reduction in dB of KneeGainComputer against worked numbers for soft and hard knees,
 * its smooth and rising path through a soft knee, and a ratio of one. It also checks that
 * reductionDbAtEnvelope gives the same bits as reductionDb applied to compLevelDb of the envelope.
 * set takes threshold, ratio, soft flag and knee width; the last test writes those fields directly
 * instead.
 */
#include "circuits/dynamics/KneeGainComputer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using ombrix::circuits::KneeGainComputer;

TEST (KneeGainComputer, SoftAndHardKneeCurves)
{
    struct Case
    {
        bool soft;
        double levelDb;
        double expectedDb;
    };
    // Threshold -6, ratio 4, knee 6 dB. Above the knee the reduction is (L + 6) * 0.75, so 0 dB
    // gives 4.5. Inside the soft knee, from -9 to -3, it is 0.75 * (L + 9)^2 / 12, so -6 gives
    // 0.5625. A hard knee gives 0 at -6.
    const Case cases[] = {
        // clang-format off
        { true, -9.0, 0.0 },   { true, -6.0, 0.5625 }, { true, -3.0, 2.25 }, { true, 0.0, 4.5 },
        { false, -9.0, 0.0 },  { false, -6.0, 0.0 },   { false, -3.0, 2.25 }, { false, 0.0, 4.5 },
        { true, -80.0, 0.0 },  { true, 12.0, 13.5 },
        // clang-format on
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
    curve.set (-10.0, 3.0, true, 8.0);
    const double below = curve.reductionDb (-14.0);
    const double above = curve.reductionDb (-6.0);
    EXPECT_DOUBLE_EQ (below, 0.0);
    // The knee spans -14 to -6 dB; at its top the curve meets the straight part, which at 3:1 is 4
    // dB over the threshold.
    EXPECT_NEAR (above, 4.0 * (1.0 - 1.0 / 3.0), 1e-12);
    EXPECT_NEAR (curve.reductionDb (-14.0 + 1e-9), 0.0, 1e-12);
    EXPECT_NEAR (curve.reductionDb (-6.0 - 1e-9), above, 1e-8);

    double previous = 0.0;
    for (double level = -30.0; level <= 10.0; level += 0.01)
    {
        const double r = curve.reductionDb (level);
        // Scans -30 to 10 dB in 0.01 dB steps; the reduction may fall by no more than rounding.
        EXPECT_GE (r, previous - 1e-12);
        previous = r;
    }
}

TEST (KneeGainComputer, RatioOfOneNeverReduces)
{
    KneeGainComputer curve;
    curve.set (-20.0, 1.0, true, 6.0);
    for (double level = -80.0; level <= 24.0; level += 1.0)
        EXPECT_EQ (curve.reductionDb (level), 0.0);
}

// The envelope form skips the logarithm below the knee: it must give the very same bits as
// the level form everywhere, right at the knee's lower edge too, and after the curve moves.
TEST (KneeGainComputer, EnvelopeFormMatchesTheLevelFormBitForBit)
{
    struct Setting
    {
        double thresholdDb, widthDb;
        bool soft;
    };
    const Setting settings[] = { { -6.0, 5.0, true }, { -6.0, 5.0, false }, { -36.0, 0.0, false }, { -78.0, 6.0, true }, { -60.0, 3.0, true }, { 12.0, 8.0, true } };

    KneeGainComputer curve;
    curve.ratio = 4.0;
    int compared = 0;
    for (const auto& s : settings)
    {
        curve.thresholdDb = s.thresholdDb;
        curve.kneeWidthDb = s.widthDb;
        curve.softKnee = s.soft;
        const double lower = s.thresholdDb - 0.5 * (s.soft ? s.widthDb : 0.0);
        // Below this envelope the fast path skips the logarithm. 8.685889638065037 is 20 / ln 10,
        // so exp turns the knee's lower edge in dB into a linear level. A hard knee's edge is the
        // threshold itself.
        const double edge = std::exp (lower / 8.685889638065037);

        auto check = [&] (double envelope) {
            const double expected = curve.reductionDb (ombrix::circuits::compLevelDb (envelope));
            const double actual = curve.reductionDbAtEnvelope (envelope);
            // Compares raw bits, so signed zeros and NaN results must match too, which EXPECT_EQ
            // on doubles cannot do for NaN.
            EXPECT_EQ (std::bit_cast<std::uint64_t> (actual), std::bit_cast<std::uint64_t> (expected))
                << "threshold " << s.thresholdDb << " envelope " << envelope;
            ++compared;
        };

        // 4001 envelopes within two parts per million either side of the edge.
        for (int i = -2000; i <= 2000; ++i)
            check (edge * (1.0 + i * 1.0e-9));
        for (double v = 1.0e-12; v < 10.0; v *= 1.01)
        {
            check (v);
            check (-v);
        }
        for (const double v : { 0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), 1.0e-9, 0.9999999e-9 })
            check (v);
    }
    // Roughly 10000 checks run per setting, so this guards only against the loops not running.
    EXPECT_GT (compared, 10000);
}
